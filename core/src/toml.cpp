#include "core/src/toml.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/src/unicode.h"
#include <utility>

namespace tarv_core::toml {

const Entry* Document::find(const Node& table, std::string_view key) const {
  for (const Entry& e : table.entries)
    if (e.key == key) return &e;
  return nullptr;
}

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::String: return "string";
    case Kind::Integer: return "integer";
    case Kind::Float: return "float";
    case Kind::Boolean: return "boolean";
    case Kind::OffsetDateTime: return "offset date-time";
    case Kind::LocalDateTime: return "local date-time";
    case Kind::LocalDate: return "local date";
    case Kind::LocalTime: return "local time";
    case Kind::Array: return "array";
    case Kind::Table: return "table";
  }
  return "value";
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}
// Characters that may make up a number, date, time or boolean literal.
bool is_token_char(char c) {
  return is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
}
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

struct KeyPart {
  std::string key;
  Span span;
};

std::string dotted(const std::vector<KeyPart>& parts, size_t upto) {
  std::string out;
  for (size_t i = 0; i <= upto && i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i].key;
  }
  return out;
}

class Parser {
 public:
  Parser(std::string_view text, Document& doc) : s_(text), n_(text.size()), d_(doc) {}

  bool run();
  Error error;

 private:
  std::string_view s_;
  size_t n_;
  size_t pos_ = 0;
  Document& d_;
  NodeIndex current_ = 0;  // the table that takes top-level key/value pairs

  bool fail(std::string message, size_t at, size_t len = 1) {
    if (at > n_) at = n_;
    error = Error{std::move(message), Span{at, std::min(at + len, n_)}};
    return false;
  }
  bool fail(std::string message, Span span) {
    error = Error{std::move(message), span};
    return false;
  }

  bool at_newline() const {
    return pos_ < n_ && (s_[pos_] == '\n' || (s_[pos_] == '\r' && pos_ + 1 < n_ && s_[pos_ + 1] == '\n'));
  }
  void skip_newline() { pos_ += s_[pos_] == '\r' ? 2 : 1; }
  void skip_ws() {
    while (pos_ < n_ && is_ws(s_[pos_])) ++pos_;
  }

  NodeIndex new_node(Kind kind, Span span) {
    d_.nodes.emplace_back();
    d_.nodes.back().kind = kind;
    d_.nodes.back().span = span;
    return static_cast<NodeIndex>(d_.nodes.size() - 1);
  }
  NodeIndex new_table(TableOrigin origin, Span span) {
    NodeIndex i = new_node(Kind::Table, span);
    d_.nodes[i].origin = origin;
    return i;
  }
  void add_entry(NodeIndex table, const KeyPart& part, NodeIndex value) {
    auto& entries = d_.nodes[table].entries;
    index_.emplace(index_key(table, part.key), static_cast<uint32_t>(entries.size()));
    entries.push_back(Entry{part.key, part.span, value});
  }
  // Entry lookups go through one index so that a table with many keys
  // costs no more than a small one.
  const Entry* find(NodeIndex table, std::string_view key) {
    auto it = index_.find(index_key(table, key));
    return it == index_.end() ? nullptr : &d_.nodes[table].entries[it->second];
  }
  static std::string index_key(NodeIndex table, std::string_view key) {
    std::string k(reinterpret_cast<const char*>(&table), sizeof table);
    k += key;
    return k;
  }
  std::unordered_map<std::string, uint32_t> index_;

  bool skip_comment();
  bool expect_line_end(const char* after);
  bool skip_array_trivia();

  bool parse_key(std::vector<KeyPart>& parts);
  bool parse_value(NodeIndex& out, size_t depth);
  bool parse_string(std::string& out, char quote, bool multiline);
  bool parse_escape(std::string& out);
  bool parse_array(NodeIndex& out, size_t depth);
  bool parse_inline_table(NodeIndex& out, size_t depth);
  bool parse_scalar(NodeIndex& out);
  bool parse_number(std::string_view t, size_t at, NodeIndex& out);
  bool parse_datetime(std::string_view t, size_t at, NodeIndex& out);

  bool insert_dotted(NodeIndex table, const std::vector<KeyPart>& parts, NodeIndex value);
  bool open_header(const std::vector<KeyPart>& parts, bool array, Span header, NodeIndex& out);
  bool statement_header(Statement& st);
  bool statement_keyvalue(Statement& st);
};

bool Parser::skip_comment() {
  // At '#': runs to the end of the line.
  ++pos_;
  while (pos_ < n_ && s_[pos_] != '\n') {
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '\r' && pos_ + 1 < n_ && s_[pos_ + 1] == '\n') break;
    if (is_control(c)) return fail("control character in a comment", pos_);
    ++pos_;
  }
  return true;
}

bool Parser::expect_line_end(const char* after) {
  skip_ws();
  if (pos_ < n_ && s_[pos_] == '#' && !skip_comment()) return false;
  if (pos_ == n_) return true;
  if (at_newline()) {
    skip_newline();
    return true;
  }
  return fail(std::string("expected a newline after ") + after, pos_);
}

// White space, line feeds and comments between array elements.
bool Parser::skip_array_trivia() {
  for (;;) {
    skip_ws();
    if (pos_ >= n_) return true;
    if (at_newline()) {
      skip_newline();
    } else if (s_[pos_] == '#') {
      if (!skip_comment()) return false;
    } else {
      return true;
    }
  }
}

bool Parser::parse_key(std::vector<KeyPart>& parts) {
  for (;;) {
    if (parts.size() >= kMaxDepth) return fail("key has too many dotted parts", pos_);
    if (pos_ >= n_) return fail("expected a key", pos_);
    KeyPart part;
    size_t start = pos_;
    char c = s_[pos_];
    if (is_bare_key_char(c)) {
      while (pos_ < n_ && is_bare_key_char(s_[pos_])) ++pos_;
      part.key.assign(s_.substr(start, pos_ - start));
    } else if (c == '"' || c == '\'') {
      if (!parse_string(part.key, c, false)) return false;
    } else {
      return fail("expected a key", pos_);
    }
    part.span = Span{start, pos_};
    parts.push_back(std::move(part));
    skip_ws();
    if (pos_ < n_ && s_[pos_] == '.') {
      ++pos_;
      skip_ws();
      continue;
    }
    return true;
  }
}

bool Parser::parse_escape(std::string& out) {
  // At '\'.
  size_t at = pos_;
  if (pos_ + 1 >= n_) return fail("unterminated escape sequence", at);
  char e = s_[pos_ + 1];
  pos_ += 2;
  switch (e) {
    case 'b': out += '\b'; return true;
    case 't': out += '\t'; return true;
    case 'n': out += '\n'; return true;
    case 'f': out += '\f'; return true;
    case 'r': out += '\r'; return true;
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case 'u':
    case 'U': {
      size_t digits = e == 'u' ? 4 : 8;
      if (pos_ + digits > n_) return fail("incomplete unicode escape", at, 2);
      uint32_t cp = 0;
      for (size_t k = 0; k < digits; ++k) {
        char h = s_[pos_ + k];
        uint32_t v;
        if (is_digit(h)) v = static_cast<uint32_t>(h - '0');
        else if (h >= 'a' && h <= 'f') v = static_cast<uint32_t>(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F') v = static_cast<uint32_t>(h - 'A' + 10);
        else return fail("invalid unicode escape", at, 2 + digits);
        cp = cp * 16 + v;
      }
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return fail("unicode escape is not a scalar value", at, 2 + digits);
      pos_ += digits;
      tarv_core::unicode::append_utf8(out, cp);
      return true;
    }
    default:
      return fail("invalid escape sequence", at, 2);
  }
}

// Basic strings open with `"` and take escapes; literal strings open with
// `'` and take their text as it stands.
bool Parser::parse_string(std::string& out, char quote, bool multiline) {
  size_t start = pos_;
  pos_ += multiline ? 3 : 1;
  if (multiline && at_newline()) skip_newline();  // a newline right after the opening is trimmed
  for (;;) {
    if (pos_ >= n_) return fail("unterminated string", start, multiline ? 3 : 1);
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == quote) {
      if (!multiline) {
        ++pos_;
        return true;
      }
      size_t q = 0;
      while (pos_ + q < n_ && s_[pos_ + q] == quote) ++q;
      if (q < 3) {
        out.append(q, quote);
        pos_ += q;
        continue;
      }
      if (q > 5) return fail("too many quotes at the end of a multi-line string", pos_, q);
      out.append(q - 3, quote);
      pos_ += q;
      return true;
    }
    if (c == '\\' && quote == '"') {
      if (multiline) {
        // A backslash ending a line trims the line break and the white space after it.
        size_t j = pos_ + 1;
        while (j < n_ && is_ws(s_[j])) ++j;
        if (j < n_ && (s_[j] == '\n' || (s_[j] == '\r' && j + 1 < n_ && s_[j + 1] == '\n'))) {
          pos_ = j;
          while (pos_ < n_ && (is_ws(s_[pos_]) || at_newline())) {
            if (at_newline()) skip_newline();
            else ++pos_;
          }
          continue;
        }
      }
      if (!parse_escape(out)) return false;
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (!multiline) return fail("unterminated string (line break inside a single-line string)", pos_);
      if (c == '\r' && !(pos_ + 1 < n_ && s_[pos_ + 1] == '\n')) return fail("carriage return without line feed", pos_);
      pos_ += c == '\r' ? 2 : 1;
      out += '\n';
      continue;
    }
    if (is_control(c)) return fail("control character in a string", pos_);
    out += static_cast<char>(c);
    ++pos_;
  }
}

bool Parser::parse_value(NodeIndex& out, size_t depth) {
  if (pos_ >= n_) return fail("expected a value", pos_);
  size_t start = pos_;
  char c = s_[pos_];
  if (c == '"' || c == '\'') {
    bool ml = s_.substr(pos_, 3) == (c == '"' ? "\"\"\"" : "'''");
    std::string text;
    if (!parse_string(text, c, ml)) return false;
    out = new_node(Kind::String, Span{start, pos_});
    d_.nodes[out].text = std::move(text);
    return true;
  }
  if (c == '[' || c == '{') {
    if (depth >= kMaxDepth) return fail("arrays and inline tables are nested too deeply", pos_);
    return c == '[' ? parse_array(out, depth + 1) : parse_inline_table(out, depth + 1);
  }
  if (is_token_char(c)) return parse_scalar(out);
  return fail("expected a value", pos_);
}

bool Parser::parse_array(NodeIndex& out, size_t depth) {
  size_t start = pos_;
  ++pos_;
  NodeIndex arr = new_node(Kind::Array, Span{start, start});
  for (;;) {
    if (!skip_array_trivia()) return false;
    if (pos_ >= n_) return fail("unterminated array", start);
    if (s_[pos_] == ']') {
      ++pos_;
      break;
    }
    NodeIndex item;
    if (!parse_value(item, depth)) return false;
    d_.nodes[arr].items.push_back(item);
    if (!skip_array_trivia()) return false;
    if (pos_ >= n_) return fail("unterminated array", start);
    if (s_[pos_] == ',') {
      ++pos_;
      continue;
    }
    if (s_[pos_] == ']') {
      ++pos_;
      break;
    }
    return fail("expected `,` or `]` in an array", pos_);
  }
  d_.nodes[arr].span.end = pos_;
  out = arr;
  return true;
}

bool Parser::parse_inline_table(NodeIndex& out, size_t depth) {
  size_t start = pos_;
  ++pos_;
  NodeIndex tab = new_table(TableOrigin::Inline, Span{start, start});
  skip_ws();
  if (pos_ < n_ && s_[pos_] == '}') {
    ++pos_;
  } else {
    for (;;) {
      std::vector<KeyPart> parts;
      if (!parse_key(parts)) return false;
      if (pos_ >= n_ || s_[pos_] != '=') return fail("expected `=` after a key", pos_);
      ++pos_;
      skip_ws();
      NodeIndex value;
      if (!parse_value(value, depth)) return false;
      if (!insert_dotted(tab, parts, value)) return false;
      skip_ws();
      if (pos_ < n_ && s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < n_ && s_[pos_] == '}') return fail("trailing comma in an inline table", pos_ - 1);
        continue;
      }
      if (pos_ < n_ && s_[pos_] == '}') {
        ++pos_;
        break;
      }
      return fail("expected `,` or `}` in an inline table", pos_);
    }
  }
  d_.nodes[tab].span.end = pos_;
  // Tables made by dotted keys inside an inline table close with it.
  std::vector<NodeIndex> stack{tab};
  while (!stack.empty()) {
    NodeIndex t = stack.back();
    stack.pop_back();
    for (const Entry& e : d_.nodes[t].entries) {
      Node& child = d_.nodes[e.value];
      if (child.kind == Kind::Table && child.origin == TableOrigin::Dotted) {
        child.origin = TableOrigin::Inline;
        stack.push_back(e.value);
      }
    }
  }
  out = tab;
  return true;
}

bool Parser::parse_scalar(NodeIndex& out) {
  size_t start = pos_;
  while (pos_ < n_ && is_token_char(s_[pos_])) ++pos_;
  // A date followed by a blank and a time is one date-time.
  if (pos_ - start == 10 && s_[start + 4] == '-' && pos_ + 3 < n_ && s_[pos_] == ' ' && is_digit(s_[pos_ + 1]) &&
      is_digit(s_[pos_ + 2]) && s_[pos_ + 3] == ':') {
    ++pos_;
    while (pos_ < n_ && is_token_char(s_[pos_])) ++pos_;
  }
  std::string_view t = s_.substr(start, pos_ - start);
  if (t == "true" || t == "false") {
    out = new_node(Kind::Boolean, Span{start, pos_});
    d_.nodes[out].boolean = t == "true";
    return true;
  }
  if (t.size() >= 10 && t[4] == '-' && is_digit(t[0])) return parse_datetime(t, start, out);
  if (t.size() >= 3 && t[2] == ':' && is_digit(t[0])) return parse_datetime(t, start, out);
  return parse_number(t, start, out);
}

// Digits of `base` with single underscores between them; appends the digits
// to `clean`. Returns the number of characters consumed (0 on failure).
size_t scan_digits(std::string_view t, size_t i, int base, std::string& clean) {
  auto ok = [base](char c) {
    if (base == 16) return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (base == 8) return c >= '0' && c <= '7';
    if (base == 2) return c == '0' || c == '1';
    return is_digit(c);
  };
  size_t start = i;
  bool last_digit = false;
  while (i < t.size()) {
    char c = t[i];
    if (ok(c)) {
      clean += c;
      last_digit = true;
    } else if (c == '_' && last_digit && i + 1 < t.size() && ok(t[i + 1])) {
      last_digit = false;
    } else {
      break;
    }
    ++i;
  }
  if (i == start || !last_digit) return 0;
  return i - start;
}

bool Parser::parse_number(std::string_view t, size_t at, NodeIndex& out) {
  Span span{at, at + t.size()};
  auto bad = [&] { return fail("invalid number `" + std::string(t) + "`", span); };
  if (t.empty()) return fail("expected a value", at);
  size_t i = 0;
  bool neg = false;
  bool sign = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    sign = true;
    i = 1;
  }
  std::string_view body = t.substr(i);
  if (body == "inf" || body == "nan") {
    out = new_node(Kind::Float, span);
    double v = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    d_.nodes[out].floating = neg ? -v : v;
    return true;
  }
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    if (sign) return bad();
    int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    std::string clean;
    size_t used = scan_digits(t, 2, base, clean);
    if (used == 0 || 2 + used != t.size()) return bad();
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v, base);
    if (ec != std::errc() || p != clean.data() + clean.size() ||
        v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return fail("integer `" + std::string(t) + "` is out of range", span);
    out = new_node(Kind::Integer, span);
    d_.nodes[out].integer = static_cast<int64_t>(v);
    return true;
  }
  std::string clean;
  if (neg) clean += '-';
  size_t int_start = i;
  size_t used = scan_digits(t, i, 10, clean);
  if (used == 0) return bad();
  if (t[int_start] == '0' && used > 1) return fail("leading zeros are not allowed in `" + std::string(t) + "`", span);
  i += used;
  bool is_float = false;
  if (i < t.size() && t[i] == '.') {
    clean += '.';
    used = scan_digits(t, i + 1, 10, clean);
    if (used == 0) return bad();
    i += 1 + used;
    is_float = true;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    clean += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) clean += t[i++];
    used = scan_digits(t, i, 10, clean);
    if (used == 0) return bad();
    i += used;
    is_float = true;
  }
  if (i != t.size()) return bad();
  if (is_float) {
    double v = 0;
    auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    if (ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: keep the nearest value.
      v = std::strtod(clean.c_str(), nullptr);
    } else if (ec != std::errc() || p != clean.data() + clean.size()) {
      return bad();
    }
    out = new_node(Kind::Float, span);
    d_.nodes[out].floating = v;
    return true;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (ec != std::errc() || p != clean.data() + clean.size())
    return fail("integer `" + std::string(t) + "` is out of range", span);
  out = new_node(Kind::Integer, span);
  d_.nodes[out].integer = v;
  return true;
}

int two_digits(std::string_view t, size_t i) {
  if (i + 2 > t.size() || !is_digit(t[i]) || !is_digit(t[i + 1])) return -1;
  return (t[i] - '0') * 10 + (t[i + 1] - '0');
}

// HH:MM:SS with an optional fraction; returns the end, or 0 when malformed.
size_t scan_time(std::string_view t, size_t i) {
  int h = two_digits(t, i), m = two_digits(t, i + 3), sec = two_digits(t, i + 6);
  if (h < 0 || h > 23 || i + 2 >= t.size() || t[i + 2] != ':' || m < 0 || m > 59 || i + 5 >= t.size() ||
      t[i + 5] != ':' || sec < 0 || sec > 60)
    return 0;
  i += 8;
  if (i < t.size() && t[i] == '.') {
    size_t j = i + 1;
    while (j < t.size() && is_digit(t[j])) ++j;
    if (j == i + 1) return 0;
    i = j;
  }
  return i;
}

bool Parser::parse_datetime(std::string_view t, size_t at, NodeIndex& out) {
  Span span{at, at + t.size()};
  auto bad = [&] { return fail("invalid date or time `" + std::string(t) + "`", span); };
  Kind kind;
  if (t[2] == ':') {
    if (scan_time(t, 0) != t.size()) return bad();
    kind = Kind::LocalTime;
  } else {
    int y1 = two_digits(t, 0), y2 = two_digits(t, 2), mo = two_digits(t, 5), day = two_digits(t, 8);
    if (y1 < 0 || y2 < 0 || t[7] != '-' || mo < 1 || mo > 12 || day < 1) return bad();
    int year = y1 * 100 + y2;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max_day = kDays[mo - 1];
    if (mo == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) max_day = 29;
    if (day > max_day) return bad();
    if (t.size() == 10) {
      kind = Kind::LocalDate;
    } else {
      char sep = t[10];
      if (sep != 'T' && sep != 't' && sep != ' ') return bad();
      size_t end = scan_time(t, 11);
      if (end == 0) return bad();
      if (end == t.size()) {
        kind = Kind::LocalDateTime;
      } else if ((t[end] == 'Z' || t[end] == 'z') && end + 1 == t.size()) {
        kind = Kind::OffsetDateTime;
      } else if ((t[end] == '+' || t[end] == '-') && end + 6 == t.size()) {
        int oh = two_digits(t, end + 1), om = two_digits(t, end + 4);
        if (oh < 0 || oh > 23 || t[end + 3] != ':' || om < 0 || om > 59) return bad();
        kind = Kind::OffsetDateTime;
      } else {
        return bad();
      }
    }
  }
  out = new_node(kind, span);
  d_.nodes[out].text.assign(t);
  return true;
}

bool Parser::insert_dotted(NodeIndex table, const std::vector<KeyPart>& parts, NodeIndex value) {
  NodeIndex t = table;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const Entry* e = find(t, parts[i].key);
    if (!e) {
      NodeIndex sub = new_table(TableOrigin::Dotted, parts[i].span);
      add_entry(t, parts[i], sub);
      t = sub;
      continue;
    }
    const Node& n = d_.nodes[e->value];
    if (n.kind == Kind::Table && n.origin == TableOrigin::Dotted) {
      t = e->value;
      continue;
    }
    if (n.kind == Kind::Table && n.origin == TableOrigin::Inline)
      return fail("inline table `" + dotted(parts, i) + "` cannot be extended", parts[i].span);
    if (n.kind == Kind::Table)
      return fail("table `" + dotted(parts, i) + "` is defined elsewhere; a dotted key cannot extend it", parts[i].span);
    return fail("duplicate key `" + dotted(parts, i) + "`", parts[i].span);
  }
  const KeyPart& last = parts.back();
  if (find(t, last.key)) return fail("duplicate key `" + dotted(parts, parts.size() - 1) + "`", last.span);
  add_entry(t, last, value);
  return true;
}

bool Parser::open_header(const std::vector<KeyPart>& parts, bool array, Span header, NodeIndex& out) {
  NodeIndex t = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const Entry* e = find(t, parts[i].key);
    if (!e) {
      NodeIndex sub = new_table(TableOrigin::Implicit, parts[i].span);
      add_entry(t, parts[i], sub);
      t = sub;
      continue;
    }
    const Node& n = d_.nodes[e->value];
    if (n.kind == Kind::Table && n.origin != TableOrigin::Inline) {
      t = e->value;
    } else if (n.kind == Kind::Table) {
      return fail("inline table `" + dotted(parts, i) + "` cannot be extended", parts[i].span);
    } else if (n.kind == Kind::Array && n.array_of_tables) {
      t = n.items.back();
    } else if (n.kind == Kind::Array) {
      return fail("array `" + dotted(parts, i) + "` cannot be extended by a table header", parts[i].span);
    } else {
      return fail("key `" + dotted(parts, i) + "` is not a table", parts[i].span);
    }
  }
  const KeyPart& last = parts.back();
  std::string name = dotted(parts, parts.size() - 1);
  const Entry* e = find(t, last.key);
  if (!array) {
    if (!e) {
      out = new_table(TableOrigin::Header, header);
      add_entry(t, last, out);
      return true;
    }
    Node& n = d_.nodes[e->value];
    if (n.kind == Kind::Table && n.origin == TableOrigin::Implicit) {
      n.origin = TableOrigin::Header;
      n.span = header;
      out = e->value;
      return true;
    }
    if (n.kind == Kind::Table) return fail("table `" + name + "` is defined twice", header);
    if (n.kind == Kind::Array && n.array_of_tables)
      return fail("`" + name + "` is an array of tables; its elements are written [[" + name + "]]", header);
    return fail("duplicate key `" + name + "`", header);
  }
  NodeIndex arr;
  if (!e) {
    arr = new_node(Kind::Array, header);
    d_.nodes[arr].array_of_tables = true;
    add_entry(t, last, arr);
  } else {
    const Node& n = d_.nodes[e->value];
    if (!(n.kind == Kind::Array && n.array_of_tables)) {
      if (n.kind == Kind::Array) return fail("array `" + name + "` cannot be extended by [[" + name + "]]", header);
      return fail("`" + name + "` is already defined and is not an array of tables", header);
    }
    arr = e->value;
  }
  out = new_table(TableOrigin::Header, header);
  d_.nodes[arr].items.push_back(out);
  return true;
}

bool Parser::statement_header(Statement& st) {
  size_t start = pos_;
  bool array = pos_ + 1 < n_ && s_[pos_ + 1] == '[';
  pos_ += array ? 2 : 1;
  skip_ws();
  size_t key_start = pos_;
  std::vector<KeyPart> parts;
  if (!parse_key(parts)) return false;
  size_t key_end = parts.back().span.end;
  if (pos_ >= n_ || s_[pos_] != ']') return fail(array ? "expected `]]` to close the header" : "expected `]` to close the header", pos_);
  ++pos_;
  if (array) {
    if (pos_ >= n_ || s_[pos_] != ']') return fail("expected `]]` to close the header", pos_);
    ++pos_;
  }
  Span header{start, pos_};
  NodeIndex table{};
  if (!open_header(parts, array, header, table)) return false;
  current_ = table;
  st.kind = array ? StatementKind::ArrayTable : StatementKind::Table;
  st.key = Span{key_start, key_end};
  st.body = header;
  st.node = table;
  st.table = table;
  return expect_line_end("a table header");
}

bool Parser::statement_keyvalue(Statement& st) {
  size_t start = pos_;
  std::vector<KeyPart> parts;
  if (!parse_key(parts)) return false;
  size_t key_end = parts.back().span.end;
  if (pos_ >= n_ || s_[pos_] != '=') return fail("expected `=` after a key", pos_);
  ++pos_;
  skip_ws();
  NodeIndex value;
  if (!parse_value(value, 0)) return false;
  if (!insert_dotted(current_, parts, value)) return false;
  st.kind = StatementKind::KeyValue;
  st.key = Span{start, key_end};
  st.body = Span{start, pos_};
  st.node = value;
  st.table = current_;
  return expect_line_end("a value");
}

bool Parser::run() {
  if (auto bad = tarv_core::unicode::validate_utf8(s_)) return fail("invalid UTF-8", bad->valid_up_to);
  d_.nodes.clear();
  new_table(TableOrigin::Root, Span{0, n_});
  while (pos_ < n_) {
    Statement st;
    size_t start = pos_;
    skip_ws();
    if (pos_ >= n_ || at_newline()) {
      if (pos_ < n_) skip_newline();
      st.kind = StatementKind::Blank;
    } else if (s_[pos_] == '#') {
      if (!skip_comment() || !expect_line_end("a comment")) return false;
      st.kind = StatementKind::Comment;
    } else if (s_[pos_] == '[') {
      if (!statement_header(st)) return false;
    } else if (s_[pos_] == '\r') {
      return fail("carriage return without line feed", pos_);
    } else {
      if (!statement_keyvalue(st)) return false;
    }
    st.span = Span{start, pos_};
    d_.statements.push_back(st);
  }
  return true;
}

}  // namespace

ParseResult parse(std::string_view text) {
  Document doc;
  doc.text.assign(text);
  Parser p(doc.text, doc);
  if (!p.run()) return std::move(p.error);
  return ParseResult(std::move(doc));
}

}  // namespace tarv_core::toml
