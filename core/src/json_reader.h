#pragma once
// JSON reading for the engine's stored files and cell payloads, and the
// deserialiser-style messages that reading failures are reported in.
//
// The reader builds a small document tree in which every value keeps its byte
// span, every object keeps its members in input order with duplicates, and
// numbers keep integer and float apart (non-negative integers exactly up to
// 2^64 - 1). Record readers on top of it check fields the way derived
// deserialisers do (unknown, duplicate and missing fields, positional arrays)
// and report "missing field `name` at line 1 column 7" and the like; the
// message texts are shared with the TOML reader through namespace `de`.
//
// Parsing uses an explicit stack and refuses nesting deeper than 128, so no
// walk over a parsed tree needs more than bounded recursion.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/nesting.h"
#include "core/src/result.h"

namespace tarv_core::json {

// A reading failure: the message without its position, and the byte offset
// at which the reader stood (one past the last byte it had consumed, or past
// the byte it refused).
struct Error {
  std::string message;
  size_t offset = 0;
};

// The value of a reading step or its failure.
template <typename T>
using Result = tarv_core::Result<T, Error>;

// 1-based line; column = bytes from the start of the line to the offset, so
// an offset just past a byte gives that byte's 1-based column.
struct Position {
  uint32_t line = 1;
  uint32_t column = 0;
};
Position position_of(std::string_view text, size_t offset);
// "<message> at line L column C".
std::string describe(std::string_view text, const Error& e);

enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

struct Member;

// One parsed value and the bytes [start, end) it was read from.
struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t uint = 0;   // Kind::UInt: an integer literal from 0 to 2^64 - 1
  int64_t sint = 0;    // Kind::Int: a negative integer literal (or -0)
  double number = 0;   // Kind::Float: a literal with a fraction or exponent, or an integer beyond 64 bits
  std::string text;    // Kind::String, unescaped
  std::vector<Value> items;     // Kind::Array
  std::vector<Member> members;  // Kind::Object, input order, duplicates kept
  size_t start = 0;
  size_t end = 0;

  bool is_null() const { return kind == Kind::Null; }
  bool is_integer() const { return kind == Kind::UInt || kind == Kind::Int; }
  bool is_number() const { return is_integer() || kind == Kind::Float; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }

  // Integer literals within range only; floats never convert.
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  // Any number.
  std::optional<double> as_f64() const;
  const std::string* as_string() const { return kind == Kind::String ? &text : nullptr; }
  std::optional<bool> as_bool() const {
    return kind == Kind::Bool ? std::optional<bool>(boolean) : std::nullopt;
  }
  // The member value of the last member named `key` (later members win, as
  // in most JSON readers); nullptr for a non-object or no such member.
  const Value* find(std::string_view key) const;

  static Value of_null();
  static Value of_bool(bool b);
  static Value of_u64(uint64_t v);
  static Value of_i64(int64_t v);  // UInt when non-negative
  static Value of_f64(double v);
  static Value of_string(std::string s);
  static Value of_array(std::vector<Value> items);
  static Value of_object(std::vector<Member> members);
};

struct Member {
  std::string key;
  Value value;
  size_t key_start = 0;  // the key's opening quote
  size_t key_end = 0;    // one past its closing quote
};

// Defined after Member: a Value is complete only once Member is.
inline Value Value::of_null() { return Value{}; }

// Parses `text` as exactly one JSON value with nothing but white space
// around it.
Result<Value> parse(std::string_view text);
// Parses one value at the start of `text` (after white space); `end` is set
// one past its last byte. Whatever follows is left to the caller.
Result<Value> parse_value(std::string_view text, size_t& end);
// Fails with "trailing characters" when anything but white space follows
// offset `end`.
std::optional<Error> expect_end(std::string_view text, size_t end);

// Compact text of a value, members in their stored order.
std::string to_json(const Value& v);

// How a reading may go: `max_depth` is the deepest nesting of arrays and
// objects accepted (the outermost container is level 1).
struct ParseOptions {
  size_t max_depth = nesting::kMaxDepth;
};
// `parse` with other limits.
Result<Value> parse(std::string_view text, const ParseOptions& options);

// The members of an object as a map-building reader sees them: one per key,
// the last of repeated keys, in ascending byte order of the keys. Empty for
// anything but an object.
std::vector<const Member*> members_by_key(const Value& v);

// ---------------------------------------------------------------------------
// Deserialiser-style messages, shared by every reader of typed records.
namespace de {

// Descriptions of a value found where another was expected.
std::string found_string(std::string_view s);  // string "a\tb" (quoted form)
std::string found_integer(uint64_t v);         // integer `5`
std::string found_integer(int64_t v);          // integer `-5`
std::string found_float(double v);             // floating point `1.5`
std::string found_bool(bool v);                // boolean `true`
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
// The description of a parsed JSON value.
std::string found(const Value& v);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; empty for no names.
std::string one_of(std::span<const std::string_view> names);

std::string missing_field(std::string_view field);    // missing field `f`
std::string duplicate_field(std::string_view field);  // duplicate field `f`
// unknown field `x`, expected one of `a`, `b`, `c`  (or ", there are no fields")
std::string unknown_field(std::string_view field, std::span<const std::string_view> expected);
// unknown variant `x`, expected `a` or `b`  (or ", there are no variants")
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
std::string invalid_type(std::string_view found, std::string_view expected);   // invalid type: F, expected E
std::string invalid_value(std::string_view found, std::string_view expected);  // invalid value: F, expected E
std::string invalid_length(size_t len, std::string_view expected);             // invalid length N, expected E
// "<message> at line L column C".
std::string at_line_column(std::string_view message, uint64_t line, uint64_t column);

}  // namespace de

// ---------------------------------------------------------------------------
// Typed reading of parsed values. A failure's offset follows the reader's
// position: past a scalar, at the start of a container, past the key of a
// bad member, past the end of a record for missing fields.

// Where a type or value error about `v` is located.
size_t error_offset(const Value& v);
Error type_error(const Value& v, std::string_view expected);   // invalid type: <found v>, expected E
Error value_error(const Value& v, std::string_view expected);  // invalid value: <found v>, expected E

// Expected texts as derived readers name them: "a string", "a boolean",
// "u8" ... "u64", "usize", "i32", "i64", "f64".
Result<std::string> read_string(const Value& v);
Result<bool> read_bool(const Value& v);
Result<uint64_t> read_u64(const Value& v, std::string_view expected = "u64", uint64_t max = UINT64_MAX);
Result<uint32_t> read_u32(const Value& v);
Result<int64_t> read_i64(const Value& v, std::string_view expected = "i64", int64_t min = INT64_MIN,
                         int64_t max = INT64_MAX);
Result<double> read_f64(const Value& v);

// Field readers for `read_record` callbacks: store what was read in `out`
// and return the failure, if any. The optional forms take null as absent.
std::optional<Error> read_string_into(const Value& v, std::string& out);
std::optional<Error> read_opt_string_into(const Value& v, std::optional<std::string>& out);
std::optional<Error> read_opt_u32_into(const Value& v, std::optional<uint32_t>& out);

// An enumeration spelt as a string naming a variant, or as an object with
// exactly one member, the variant's name, whose value is null. Returns the
// variant's index in `variants`. A string that names no variant fails with
// the unknown-variant message; any other value with an invalid type and
// `expected`.
Result<size_t> read_variant(const Value& v, std::span<const std::string_view> variants,
                            std::string_view expected = "variant identifier");

// The fields of a record, in declaration order.
struct Field {
  std::string_view name;
  bool required = true;  // absent from an object: "missing field"
};

struct RecordShape {
  RecordShape(std::string_view name, std::span<const Field> fields, bool deny_unknown_fields = false,
              std::optional<size_t> min_array_len = std::nullopt)
      : name(name), fields(fields), deny_unknown_fields(deny_unknown_fields), min_array_len(min_array_len) {}

  std::string_view name;  // "struct DocRecord": the expected text of a wrong value
  std::span<const Field> fields;
  bool deny_unknown_fields = false;
  // Elements an array form must hold (every field, as derived readers want,
  // unless trailing fields may be left out).
  std::optional<size_t> min_array_len;
};

namespace detail {
std::optional<Error> record_type_error(const Value& v, const RecordShape& shape);
std::optional<size_t> field_index(const RecordShape& shape, std::string_view key);
}  // namespace detail

// Reads `v` as a record of `shape`: an object read member by member in input
// order (unknown members skipped or refused, a field given twice refused,
// required fields absent afterwards reported in declaration order), or an
// array whose elements are the fields in declaration order (too few:
// "invalid length", too many: "trailing characters"). `on_field(index,
// value)` reads one field and returns its failure, if any; the first failure
// ends the reading.
template <typename OnField>
std::optional<Error> read_record(const Value& v, const RecordShape& shape, OnField&& on_field) {
  const size_t n = shape.fields.size();
  if (v.kind == Kind::Object) {
    std::vector<bool> seen(n, false);
    for (const Member& m : v.members) {
      std::optional<size_t> idx = detail::field_index(shape, m.key);
      if (!idx) {
        if (!shape.deny_unknown_fields) continue;
        std::vector<std::string_view> names;
        names.reserve(n);
        for (const Field& f : shape.fields) names.push_back(f.name);
        return Error{de::unknown_field(m.key, names), m.key_end};
      }
      if (seen[*idx]) return Error{de::duplicate_field(m.key), m.key_end};
      seen[*idx] = true;
      if (std::optional<Error> e = on_field(*idx, m.value)) return e;
    }
    for (size_t i = 0; i < n; ++i)
      if (!seen[i] && shape.fields[i].required) return Error{de::missing_field(shape.fields[i].name), v.end};
    return std::nullopt;
  }
  if (v.kind == Kind::Array) {
    const size_t need = shape.min_array_len.value_or(n);
    if (v.items.size() < need) {
      return Error{de::invalid_length(v.items.size(), std::string(shape.name) + " with " + std::to_string(n) +
                                                          " elements"),
                   v.end};
    }
    if (v.items.size() > n) return Error{"trailing characters", v.items[n].start + 1};
    for (size_t i = 0; i < v.items.size(); ++i)
      if (std::optional<Error> e = on_field(i, v.items[i])) return e;
    return std::nullopt;
  }
  return detail::record_type_error(v, shape);
}

// Parses `text` as one value, reads it with `read(const Value&) ->
// Result<T>`, then refuses trailing text: failures come in the order a
// streaming reader meets them.
template <typename T, typename Read>
Result<T> read_document(std::string_view text, Read&& read) {
  size_t end = 0;
  Result<Value> v = parse_value(text, end);
  if (!v) return v.error();
  Result<T> r = read(*v);
  if (!r) return r;
  if (std::optional<Error> e = expect_end(text, end)) return *e;
  return r;
}

}  // namespace tarv_core::json
