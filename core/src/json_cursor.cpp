#include "core/src/json_cursor.h"

#include <algorithm>

#include "core/src/nesting.h"

namespace tarv_core::json {

void Cursor::skip_ws() {
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

void Cursor::fail_at_peek(std::string msg) {
  syntax_ = json::Error{std::move(msg), std::min(pos_ + 1, s_.size())};
}

void Cursor::fail_at_eof(std::string msg) { syntax_ = json::Error{std::move(msg), s_.size()}; }

char Cursor::value_start() {
  if (syntax_) return 0;
  skip_ws();
  if (at_end()) {
    fail_at_eof("EOF while parsing a value");
    return 0;
  }
  return peek();
}

bool Cursor::plain_scalar() {
  json::Value& v = scalar_;
  const size_t start = pos_;
  const char c = s_[start];
  size_t i = start;
  if (c >= '0' && c <= '9') {
    // At most 19 digits always fit 64 bits; a leading zero, a fraction or
    // an exponent goes to the core reader.
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
    if (i - start > 19 || (c == '0' && i - start > 1)) return false;
    if (i < s_.size() && (s_[i] == '.' || s_[i] == 'e' || s_[i] == 'E')) return false;
    uint64_t n = 0;
    for (size_t k = start; k < i; ++k) n = n * 10 + static_cast<uint64_t>(s_[k] - '0');
    v.kind = json::Kind::UInt;
    v.uint = n;
  } else if (c == '"') {
    // Printable ASCII up to the closing quote; an escape, a control
    // character or a multi-byte character goes to the core reader.
    for (++i;; ++i) {
      if (i >= s_.size()) return false;
      const auto b = static_cast<unsigned char>(s_[i]);
      if (b == '"') break;
      if (b < 0x20 || b >= 0x80 || b == '\\') return false;
    }
    v.kind = json::Kind::String;
    v.text.assign(s_.data() + start + 1, i - start - 1);
    ++i;
  } else {
    const std::string_view rest = s_.substr(start);
    if (rest.starts_with("true") || rest.starts_with("false")) {
      v.kind = json::Kind::Bool;
      v.boolean = c == 't';
      i += c == 't' ? 4 : 5;
    } else if (rest.starts_with("null")) {
      v.kind = json::Kind::Null;
      i += 4;
    } else {
      return false;
    }
  }
  v.start = start;
  v.end = i;
  pos_ = i;
  return true;
}

json::Value* Cursor::scalar() {
  if (plain_scalar()) return &scalar_;
  // The core reader parses the scalar from here; its spans and offsets are
  // relative to the cursor and are moved back into the whole text.
  size_t end = 0;
  json::Result<json::Value> v = json::parse_value(s_.substr(pos_), end);
  if (!v) {
    json::Error e = v.error();
    e.offset += pos_;
    syntax_ = std::move(e);
    return nullptr;
  }
  scalar_ = std::move(*v);
  scalar_.start += pos_;
  scalar_.end += pos_;
  pos_ += end;
  return &scalar_;
}

Cursor::Step Cursor::open() {
  if (depth_ >= tarv_core::nesting::kMaxDepth) {
    fail_at_peek("recursion limit exceeded");
    return Step::Failed;
  }
  const char close = peek() == '{' ? '}' : ']';
  ++pos_;
  ++depth_;
  skip_ws();
  if (!at_end() && peek() == close) {
    ++pos_;
    --depth_;
    return Step::End;
  }
  return Step::Next;
}

Cursor::Step Cursor::member(bool first, std::string& key, size_t& key_end) {
  if (syntax_) return Step::Failed;
  if (!first) {
    skip_ws();
    if (at_end()) {
      fail_at_eof("EOF while parsing an object");
      return Step::Failed;
    }
    if (peek() == '}') {
      ++pos_;
      --depth_;
      return Step::End;
    }
    if (peek() != ',') {
      fail_at_peek("expected `,` or `}`");
      return Step::Failed;
    }
    ++pos_;
    skip_ws();
    if (!at_end() && peek() == '}') {
      fail_at_peek("trailing comma");
      return Step::Failed;
    }
  }
  skip_ws();
  if (at_end()) {
    fail_at_eof("EOF while parsing an object");
    return Step::Failed;
  }
  if (peek() != '"') {
    fail_at_peek("key must be a string");
    return Step::Failed;
  }
  json::Value* k = scalar();
  if (!k) return Step::Failed;
  key = std::move(k->text);
  key_end = pos_;
  skip_ws();
  if (at_end()) {
    fail_at_eof("EOF while parsing an object");
    return Step::Failed;
  }
  if (peek() != ':') {
    fail_at_peek("expected `:`");
    return Step::Failed;
  }
  ++pos_;
  return Step::Next;
}

Cursor::Step Cursor::next_item() {
  if (syntax_) return Step::Failed;
  skip_ws();
  if (at_end()) {
    fail_at_eof("EOF while parsing a list");
    return Step::Failed;
  }
  if (peek() == ']') {
    ++pos_;
    --depth_;
    return Step::End;
  }
  if (peek() != ',') {
    fail_at_peek("expected `,` or `]`");
    return Step::Failed;
  }
  ++pos_;
  skip_ws();
  if (!at_end() && peek() == ']') {
    fail_at_peek("trailing comma");
    return Step::Failed;
  }
  return Step::Next;
}

json::Value Cursor::shell(json::Kind kind, size_t start) const {
  json::Value v;
  v.kind = kind;
  v.start = start;
  v.end = pos_;
  return v;
}

void Cursor::skip() {
  // The open containers of the skipped value, innermost last: true for an
  // object. Nothing else is kept, whatever the value holds.
  std::vector<bool> open_objects;
  std::string key;
  size_t key_end = 0;
  for (;;) {
    const char c = value_start();
    if (syntax_) return;
    if (c == '{' || c == '[') {
      const Step s = open();
      if (s == Step::Failed) return;
      if (s == Step::Next) {
        open_objects.push_back(c == '{');
        if (c == '{' && member(true, key, key_end) == Step::Failed) return;
        continue;
      }
    } else if (!scalar()) {
      return;
    }
    // After a value: close what ends here, then on to the next value.
    for (;;) {
      if (open_objects.empty()) return;
      const Step s = open_objects.back() ? member(false, key, key_end) : next_item();
      if (s == Step::Failed) return;
      if (s == Step::Next) break;
      open_objects.pop_back();
    }
  }
}

}  // namespace tarv_core::json
