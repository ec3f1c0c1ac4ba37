#pragma once
// Compact JSON output. Every JSON text the engine writes (cells, answers,
// manifests, side-file rows) goes through one escaping routine, so every text
// is valid JSON: control characters are always escaped and bytes that are not
// UTF-8 come out as U+FFFD. The few byte-exact spellings that stored payloads
// depend on are options of that routine, not separate escapers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarv_core::json {

// How characters below U+0020 are spelt. `"` and `\` are always escaped with
// a backslash; U+007F and non-ASCII characters are always written as they are.
enum class ControlEscape : uint8_t {
  // \b \t \n \f \r, every other one \u00xx (lower-case hex): the usual form.
  Short,
  // \n alone, every other one \u00xx.
  NewlineOnly,
  // Every one \u00xx.
  Unicode,
};

// Appends `text` between double quotes, escaped.
void append_string(std::string& out, std::string_view text, ControlEscape controls = ControlEscape::Short);
// Appends `text` escaped, without the quotes.
void append_escaped(std::string& out, std::string_view text, ControlEscape controls = ControlEscape::Short);
// `text` as a JSON string literal.
std::string quote(std::string_view text, ControlEscape controls = ControlEscape::Short);

void append_u64(std::string& out, uint64_t v);
void append_i64(std::string& out, int64_t v);
// The shortest decimal form that reads back to the same double: 1.0, 0.5,
// 1e20, 1.5e-7 (plain notation for magnitudes from 1e-5 up to 1e16, else an
// exponent; a whole number keeps ".0"). NaN and infinities, which JSON cannot
// hold, are written as null.
void append_f64(std::string& out, double v);
// The shortest decimal digits that read back to the same double, always in
// plain notation and without a fraction for whole numbers: 1, 1000, 0.0025,
// 18446744073709552000. NaN and infinities are written as null.
void append_f64_plain(std::string& out, double v);

// Builds one compact JSON text (no whitespace between tokens). Commas and
// colons are placed by the writer; the caller supplies a well-formed sequence
// of calls (a key before every member value, matching begin and end calls).
class Writer {
 public:
  explicit Writer(ControlEscape controls = ControlEscape::Short) : controls_(controls) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& string(std::string_view v);
  Writer& u64(uint64_t v);
  Writer& i64(int64_t v);
  Writer& f64(double v);
  Writer& boolean(bool v);
  Writer& null();
  // A value that is already JSON text, inserted unchanged.
  Writer& raw(std::string_view json_text);

  // Shorthands for `key(k)` followed by the value.
  Writer& member(std::string_view k, std::string_view v) { return key(k).string(v); }
  Writer& member(std::string_view k, const char* v) { return key(k).string(v); }
  Writer& member_u64(std::string_view k, uint64_t v) { return key(k).u64(v); }
  Writer& member_i64(std::string_view k, int64_t v) { return key(k).i64(v); }
  Writer& member_bool(std::string_view k, bool v) { return key(k).boolean(v); }

  // The value `v` holds, or null when it holds none: text as a string, a
  // signed integer with `i64`, an unsigned one with `u64`.
  template <typename T>
  Writer& value_or_null(const std::optional<T>& v) {
    static_assert(!std::is_same_v<T, bool>, "a flag is written with boolean()");
    if (!v) return null();
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
      return i64(*v);
    else if constexpr (std::is_integral_v<T>)
      return u64(*v);
    else
      return string(*v);
  }
  template <typename T>
  Writer& member_or_null(std::string_view k, const std::optional<T>& v) {
    return key(k).value_or_null(v);
  }

  const std::string& text() const { return out_; }
  std::string take() { need_comma_ = false; return std::move(out_); }
  void clear() { out_.clear(); need_comma_ = false; }
  void reserve(size_t n) { out_.reserve(n); }

 private:
  void before_value() {
    if (need_comma_) out_.push_back(',');
  }

  std::string out_;
  ControlEscape controls_;
  bool need_comma_ = false;
};

}  // namespace tarv_core::json
