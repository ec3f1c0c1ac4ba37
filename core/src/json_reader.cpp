#include "core/src/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/src/json_writer.h"
#include "core/src/unicode.h"

namespace tarv_core::json {

Position position_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  Position p;
  size_t line_start = 0;
  const char* base = text.data();
  const char* cur = base;
  const char* stop = base + offset;
  while (cur < stop) {
    const void* nl = std::memchr(cur, '\n', static_cast<size_t>(stop - cur));
    if (!nl) break;
    cur = static_cast<const char*>(nl) + 1;
    line_start = static_cast<size_t>(cur - base);
    if (p.line < UINT32_MAX) ++p.line;
  }
  const size_t col = offset - line_start;
  p.column = col > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(col);
  return p;
}

std::string describe(std::string_view text, const Error& e) {
  Position p = position_of(text, e.offset);
  return de::at_line_column(e.message, p.line, p.column);
}

// ---------------------------------------------------------------------------
// Value

std::optional<uint64_t> Value::as_u64() const {
  if (kind == Kind::UInt) return uint;
  if (kind == Kind::Int && sint == 0) return 0;
  return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const {
  if (kind == Kind::Int) return sint;
  if (kind == Kind::UInt && uint <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(uint);
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind) {
    case Kind::UInt: return static_cast<double>(uint);
    case Kind::Int: return static_cast<double>(sint);
    case Kind::Float: return number;
    default: return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::of_u64(uint64_t n) {
  Value v;
  v.kind = Kind::UInt;
  v.uint = n;
  return v;
}

Value Value::of_i64(int64_t n) {
  if (n >= 0) return of_u64(static_cast<uint64_t>(n));
  Value v;
  v.kind = Kind::Int;
  v.sint = n;
  return v;
}

Value Value::of_f64(double d) {
  Value v;
  v.kind = Kind::Float;
  v.number = d;
  return v;
}

Value Value::of_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::of_array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::of_object(std::vector<Member> members) {
  Value v;
  v.kind = Kind::Object;
  v.members = std::move(members);
  return v;
}

// ---------------------------------------------------------------------------
// Parser

namespace {

constexpr size_t kMaxDepth = nesting::kMaxDepth;

class Parser {
 public:
  explicit Parser(std::string_view text, size_t max_depth = kMaxDepth) : s_(text), max_depth_(max_depth) {}

  // Parses one value starting at `pos_` into `root`.
  std::optional<Error> value(Value& root);
  size_t pos() const { return pos_; }
  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  // An error about the byte at `pos_`, which the reader has looked at.
  Error at_peek(std::string msg) const { return Error{std::move(msg), std::min(pos_ + 1, s_.size())}; }
  Error at_eof(std::string msg) const { return Error{std::move(msg), s_.size()}; }

  std::optional<Error> scalar(Value& v);
  std::optional<Error> string(std::string& out);
  std::optional<Error> number(Value& v);
  std::optional<Error> literal(std::string_view word);
  std::optional<Error> hex4(uint32_t& out);

  std::string_view s_;
  size_t pos_ = 0;
  size_t max_depth_ = kMaxDepth;
};

std::optional<Error> Parser::literal(std::string_view word) {
  // The first byte was seen; every later byte must match.
  ++pos_;
  for (size_t k = 1; k < word.size(); ++k) {
    if (at_end()) return at_eof("EOF while parsing a value");
    if (peek() != word[k]) return at_peek("expected ident");
    ++pos_;
  }
  return std::nullopt;
}

std::optional<Error> Parser::hex4(uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return at_eof("EOF while parsing a string");
    char c = peek();
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return at_peek("invalid escape");
    out = out * 16 + d;
    ++pos_;
  }
  return std::nullopt;
}

std::optional<Error> Parser::string(std::string& out) {
  ++pos_;  // opening quote
  out.clear();
  size_t run = pos_;
  for (;;) {
    if (at_end()) return at_eof("EOF while parsing a string");
    const auto c = static_cast<uint8_t>(peek());
    if (c == '"') {
      out.append(s_.data() + run, pos_ - run);
      ++pos_;
      return std::nullopt;
    }
    if (c < 0x20) return at_peek("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      unicode::Decoded d = unicode::decode(s_, pos_);
      if (!d.ok) return at_peek("invalid unicode code point");
      pos_ += d.len;
      continue;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    out.append(s_.data() + run, pos_ - run);
    ++pos_;
    if (at_end()) return at_eof("EOF while parsing a string");
    const char e = peek();
    ++pos_;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t cp;
        if (auto err = hex4(cp)) return err;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Error{"lone trailing surrogate in hex escape", pos_};
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A leading surrogate must be followed by an escaped trailing one.
          if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            pos_ += 2;
            uint32_t lo;
            if (auto err = hex4(lo)) return err;
            if (lo < 0xDC00 || lo > 0xDFFF) return Error{"lone leading surrogate in hex escape", pos_};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else {
            if (pos_ >= s_.size()) return at_eof("EOF while parsing a string");
            return Error{"lone leading surrogate in hex escape", pos_};
          }
        }
        unicode::append_utf8(out, cp);
        break;
      }
      default:
        return Error{"invalid escape", pos_};
    }
    run = pos_;
  }
}

std::optional<Error> Parser::number(Value& v) {
  const size_t begin = pos_;
  bool neg = false;
  if (peek() == '-') {
    neg = true;
    ++pos_;
  }
  auto digit_at = [&](size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
  if (at_end()) return at_eof("EOF while parsing a value");
  if (!digit_at(pos_)) return at_peek("invalid number");
  if (peek() == '0') {
    ++pos_;
    if (digit_at(pos_)) return at_peek("invalid number");
  } else {
    while (digit_at(pos_)) ++pos_;
  }
  const size_t int_end = pos_;
  bool is_float = false;
  if (!at_end() && peek() == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) return at_eof("EOF while parsing a value");
    if (!digit_at(pos_)) return at_peek("invalid number");
    while (digit_at(pos_)) ++pos_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (at_end()) return at_eof("EOF while parsing a value");
    if (!digit_at(pos_)) return at_peek("invalid number");
    while (digit_at(pos_)) ++pos_;
  }
  const char* first = s_.data() + begin;
  const char* last = s_.data() + pos_;

  if (!is_float) {
    const char* digits = s_.data() + (neg ? begin + 1 : begin);
    uint64_t mag = 0;
    auto r = std::from_chars(digits, s_.data() + int_end, mag);
    if (r.ec == std::errc()) {
      if (!neg) {
        v.kind = Kind::UInt;
        v.uint = mag;
        return std::nullopt;
      }
      if (mag <= static_cast<uint64_t>(INT64_MAX) + 1) {
        v.kind = Kind::Int;
        v.sint = mag == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
        return std::nullopt;
      }
    }
    // Beyond 64 bits: kept as the nearest double, like any other reader.
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range either way: too small reads as zero, too large fails.
    // The decimal magnitude is that of the first significant digit.
    const char* p = first + (neg ? 1 : 0);
    const char* e = std::find_if(p, last, [](char ch) { return ch == 'e' || ch == 'E'; });
    long exp10 = 0;
    if (e != last) {
      const char* q = e + 1;
      bool eneg = false;
      if (*q == '+' || *q == '-') eneg = *q++ == '-';
      for (; q < last && exp10 < 100000000; ++q) exp10 = exp10 * 10 + (*q - '0');
      if (eneg) exp10 = -exp10;
    }
    long int_digits = 0, idx = 0, first_nz = -1;
    bool in_frac = false;
    for (const char* q = p; q < e; ++q) {
      if (*q == '.') {
        in_frac = true;
        continue;
      }
      if (!in_frac) ++int_digits;
      if (*q != '0' && first_nz < 0) first_nz = idx;
      ++idx;
    }
    if (first_nz >= 0 && int_digits - first_nz - 1 + exp10 >= 0) return Error{"number out of range", pos_};
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return Error{"invalid number", pos_};
  }
  v.kind = Kind::Float;
  v.number = d;
  return std::nullopt;
}

std::optional<Error> Parser::scalar(Value& v) {
  switch (peek()) {
    case '"':
      v.kind = Kind::String;
      return string(v.text);
    case 't':
      v.kind = Kind::Bool;
      v.boolean = true;
      return literal("true");
    case 'f':
      v.kind = Kind::Bool;
      v.boolean = false;
      return literal("false");
    case 'n':
      v.kind = Kind::Null;
      return literal("null");
    default:
      if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(v);
      return at_peek("expected value");
  }
}

std::optional<Error> Parser::value(Value& root) {
  // Open containers, innermost last. A child is always the last element of
  // its parent, and a parent only grows once the child is closed, so the
  // pointers stay valid.
  std::vector<Value*> stack;
  Value* slot = &root;
  for (;;) {
    // A value goes into `slot`.
    skip_ws();
    if (at_end()) return at_eof("EOF while parsing a value");
    slot->start = pos_;
    const char c = peek();
    bool opened_empty = false;
    if (c == '{' || c == '[') {
      if (stack.size() >= max_depth_) return at_peek("recursion limit exceeded");
      slot->kind = c == '{' ? Kind::Object : Kind::Array;
      ++pos_;
      stack.push_back(slot);
      skip_ws();
      const char close = c == '{' ? '}' : ']';
      if (!at_end() && peek() == close) {
        ++pos_;
        slot->end = pos_;
        stack.pop_back();
        opened_empty = true;
      } else if (c == '[') {
        slot = &slot->items.emplace_back();
        continue;
      }
    } else {
      if (auto err = scalar(*slot)) return err;
      slot->end = pos_;
    }

    // After a value (or right after an object opened): close containers and
    // find where the next value goes.
    bool need_key = !opened_empty && c == '{';
    for (;;) {
      if (stack.empty()) return std::nullopt;
      Value* top = stack.back();
      if (!need_key) {
        skip_ws();
        const bool obj = top->kind == Kind::Object;
        if (at_end()) return at_eof(obj ? "EOF while parsing an object" : "EOF while parsing a list");
        const char d = peek();
        if (d == (obj ? '}' : ']')) {
          ++pos_;
          top->end = pos_;
          stack.pop_back();
          continue;
        }
        if (d != ',') return at_peek(obj ? "expected `,` or `}`" : "expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == (obj ? '}' : ']')) return at_peek("trailing comma");
        if (!obj) {
          slot = &top->items.emplace_back();
          break;
        }
      }
      need_key = false;
      // A member: key, colon, then its value.
      skip_ws();
      if (at_end()) return at_eof("EOF while parsing an object");
      if (peek() != '"') return at_peek("key must be a string");
      Member& m = top->members.emplace_back();
      m.key_start = pos_;
      if (auto err = string(m.key)) return err;
      m.key_end = pos_;
      skip_ws();
      if (at_end()) return at_eof("EOF while parsing an object");
      if (peek() != ':') return at_peek("expected `:`");
      ++pos_;
      slot = &m.value;
      break;
    }
  }
}

}  // namespace

Result<Value> parse_value(std::string_view text, size_t& end) {
  Parser p(text);
  Value v;
  if (std::optional<Error> e = p.value(v)) return *e;
  end = p.pos();
  return v;
}

std::optional<Error> expect_end(std::string_view text, size_t end) {
  for (size_t i = end; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return Error{"trailing characters", i + 1};
  }
  return std::nullopt;
}

Result<Value> parse(std::string_view text) {
  size_t end = 0;
  Result<Value> v = parse_value(text, end);
  if (!v) return v;
  if (std::optional<Error> e = expect_end(text, end)) return *e;
  return v;
}

namespace {

// Depth is bounded by the parser's limit for parsed values.
void write(Writer& w, const Value& v) {
  switch (v.kind) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(v.boolean); break;
    case Kind::UInt: w.u64(v.uint); break;
    case Kind::Int: w.i64(v.sint); break;
    case Kind::Float: w.f64(v.number); break;
    case Kind::String: w.string(v.text); break;
    case Kind::Array:
      w.begin_array();
      for (const Value& item : v.items) write(w, item);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const Member& m : v.members) {
        w.key(m.key);
        write(w, m.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace

std::string to_json(const Value& v) {
  Writer w;
  write(w, v);
  return w.take();
}

// ---------------------------------------------------------------------------
// Messages

namespace de {

std::string found_string(std::string_view s) {
  std::string out = "string ";
  unicode::append_quoted(out, s);
  return out;
}

std::string found_integer(uint64_t v) { return fmt::format("integer `{}`", v); }
std::string found_integer(int64_t v) { return fmt::format("integer `{}`", v); }

std::string found_float(double v) {
  std::string out = "floating point `";
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    append_f64(out, v);
  }
  out.push_back('`');
  return out;
}

std::string found_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }

std::string found(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return std::string(kFoundNull);
    case Kind::Bool: return found_bool(v.boolean);
    case Kind::UInt: return found_integer(v.uint);
    case Kind::Int: return found_integer(v.sint);
    case Kind::Float: return found_float(v.number);
    case Kind::String: return found_string(v.text);
    case Kind::Array: return std::string(kFoundSequence);
    case Kind::Object: return std::string(kFoundMap);
  }
  return {};
}

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return {};
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
      }
      return out;
    }
  }
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", field);
  return fmt::format("unknown field `{}`, expected {}", field, one_of(expected));
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}", variant, one_of(expected));
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

std::string at_line_column(std::string_view message, uint64_t line, uint64_t column) {
  return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace de

// ---------------------------------------------------------------------------
// Typed reading

size_t error_offset(const Value& v) {
  return v.kind == Kind::Array || v.kind == Kind::Object ? v.start : v.end;
}

Error type_error(const Value& v, std::string_view expected) {
  return Error{de::invalid_type(de::found(v), expected), error_offset(v)};
}

Error value_error(const Value& v, std::string_view expected) {
  return Error{de::invalid_value(de::found(v), expected), error_offset(v)};
}

Result<std::string> read_string(const Value& v) {
  if (v.kind != Kind::String) return type_error(v, "a string");
  return v.text;
}

Result<bool> read_bool(const Value& v) {
  if (v.kind != Kind::Bool) return type_error(v, "a boolean");
  return v.boolean;
}

Result<uint64_t> read_u64(const Value& v, std::string_view expected, uint64_t max) {
  if (!v.is_integer()) return type_error(v, expected);
  std::optional<uint64_t> u = v.as_u64();
  if (!u || *u > max) return value_error(v, expected);
  return *u;
}

Result<uint32_t> read_u32(const Value& v) {
  Result<uint64_t> r = read_u64(v, "u32", UINT32_MAX);
  if (!r) return r.error();
  return static_cast<uint32_t>(*r);
}

std::optional<Error> read_string_into(const Value& v, std::string& out) {
  Result<std::string> s = read_string(v);
  if (!s) return s.error();
  out = std::move(*s);
  return std::nullopt;
}

std::optional<Error> read_opt_string_into(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  Result<std::string> s = read_string(v);
  if (!s) return s.error();
  out = std::move(*s);
  return std::nullopt;
}

std::optional<Error> read_opt_u32_into(const Value& v, std::optional<uint32_t>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  Result<uint32_t> n = read_u32(v);
  if (!n) return n.error();
  out = *n;
  return std::nullopt;
}

Result<int64_t> read_i64(const Value& v, std::string_view expected, int64_t min, int64_t max) {
  if (!v.is_integer()) return type_error(v, expected);
  std::optional<int64_t> i = v.as_i64();
  if (!i || *i < min || *i > max) return value_error(v, expected);
  return *i;
}

Result<double> read_f64(const Value& v) {
  std::optional<double> d = v.as_f64();
  if (!d) return type_error(v, "f64");
  return *d;
}

Result<size_t> read_variant(const Value& v, std::span<const std::string_view> variants,
                            std::string_view expected) {
  const std::string* name = nullptr;
  size_t at = v.end;
  if (v.kind == Kind::String) {
    name = &v.text;
  } else if (v.kind == Kind::Object && v.members.size() == 1) {
    const Member& m = v.members.front();
    name = &m.key;
    at = m.key_end;
  } else {
    return type_error(v, expected);
  }
  for (size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == *name) {
      if (v.kind == Kind::Object && !v.members.front().value.is_null())
        return type_error(v.members.front().value, "unit variant");
      return i;
    }
  }
  return Error{de::unknown_variant(*name, variants), at};
}

namespace detail {

std::optional<Error> record_type_error(const Value& v, const RecordShape& shape) {
  return type_error(v, shape.name);
}

std::optional<size_t> field_index(const RecordShape& shape, std::string_view key) {
  for (size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].name == key) return i;
  return std::nullopt;
}

}  // namespace detail

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  Parser p(text, options.max_depth);
  Value v;
  if (std::optional<Error> e = p.value(v)) return *e;
  if (std::optional<Error> e = expect_end(text, p.pos())) return *e;
  return v;
}

std::vector<const Member*> members_by_key(const Value& v) {
  std::vector<const Member*> out;
  if (v.kind != Kind::Object) return out;
  out.reserve(v.members.size());
  for (const Member& m : v.members) out.push_back(&m);
  // Stable: among equal keys the later member stays behind, then wins.
  std::stable_sort(out.begin(), out.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  std::vector<const Member*> last;
  last.reserve(out.size());
  for (const Member* m : out) {
    if (!last.empty() && last.back()->key == m->key) last.back() = m;
    else last.push_back(m);
  }
  return last;
}

}  // namespace tarv_core::json
