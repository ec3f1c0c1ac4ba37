#pragma once
// Records read straight from their bytes into what the caller keeps: no
// document tree is built. An untrusted file (a snapshot row) may be near its
// size cap in a single line, and a tree costs tens of bytes per input byte;
// the cursor holds one scalar at a time, so the memory of a read follows the
// records it returns.
//
// The cursor walks arrays and objects itself and hands every scalar to the
// core JSON reader, so scalars, numbers and their messages are that
// reader's. Failures come as a tree reader reports them: any syntax failure
// in the text first, then the first failure of reading, then trailing text;
// each container is walked to its end even after a reading failure, to find
// a later syntax failure. The nesting bound is the core reader's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json_reader.h"

namespace tarv_core::json {

using FieldError = std::optional<Error>;

class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  // The first syntax failure met; once set, every step does nothing.
  const FieldError& syntax() const { return syntax_; }
  // One past the last byte consumed.
  size_t pos() const { return pos_; }

  // One value read with `read(json::Value&) -> FieldError`, which may take
  // the value's text. A scalar is parsed and handed over; an array or object is skipped and handed over
  // as an empty value of its kind (with its span), which a scalar reader
  // refuses with a type error.
  template <typename Read>
  FieldError value(Read&& read);

  // A record of `shape`, as `json::read_record` reads one: an object member
  // by member, or an array of the fields in order. `on_field(index)` reads
  // that field's value from the cursor and returns its failure.
  template <typename OnField>
  FieldError record(const json::RecordShape& shape, OnField&& on_field);

  // An array whose every element `on_item()` reads; anything else is a type
  // error naming `expected`.
  template <typename OnItem>
  FieldError list(std::string_view expected, OnItem&& on_item);

  // An array of exactly `n` elements, `on_item(index)` reading each; another
  // length is "invalid length" naming `expected`.
  template <typename OnItem>
  FieldError tuple(size_t n, std::string_view expected, OnItem&& on_item);

  // Walks one value, checking only its syntax.
  void skip();

 private:
  enum class Step { Next, End, Failed };

  // The fields of a record met so far: a word for every record shape here,
  // with no allocation per row.
  class Seen {
   public:
    explicit Seen(size_t n) {
      if (n > 64) more_.assign(n, false);
    }
    bool test(size_t i) const { return more_.empty() ? (bits_ >> i) & 1 : more_[i]; }
    void set(size_t i) {
      if (more_.empty()) bits_ |= uint64_t{1} << i;
      else more_[i] = true;
    }

   private:
    uint64_t bits_ = 0;
    std::vector<bool> more_;
  };

  void skip_ws();
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void fail_at_peek(std::string msg);
  void fail_at_eof(std::string msg);
  // Skips white space before a value; the value's first byte, or 0 at the
  // end of the text (a syntax failure).
  char value_start();
  // The scalar at the cursor, or null after a syntax failure. The value
  // lives in the cursor until the next scalar is read.
  json::Value* scalar();
  // Plain unsigned integers, strings without escapes and the three words,
  // which most of a snapshot is made of, read in place; false for anything
  // the core reader must read.
  bool plain_scalar();
  // Opens the container at the cursor: Next when it has content, End when it
  // was empty and is closed again.
  Step open();
  // A member's key and colon; after the object opened (`first`) or after a
  // member's value, where it also takes the comma or the closing brace.
  Step member(bool first, std::string& key, size_t& key_end);
  // After an array element: the comma before the next one, or the close.
  Step next_item();
  template <typename OnItem>
  FieldError array_of(std::string_view expected, std::optional<size_t> exact, OnItem&& on_item);
  // An empty value of `kind` spanning [start, pos_): what a scalar reader
  // is shown for a container it does not take.
  json::Value shell(json::Kind kind, size_t start) const;

  std::string_view s_;
  size_t pos_ = 0;
  size_t depth_ = 0;  // containers open
  FieldError syntax_;
  json::Value scalar_;
};

template <typename Read>
FieldError Cursor::value(Read&& read) {
  const char c = value_start();
  if (syntax_) return std::nullopt;
  if (c == '{' || c == '[') {
    const size_t start = pos_;
    skip();
    if (syntax_) return std::nullopt;
    json::Value v = shell(c == '{' ? json::Kind::Object : json::Kind::Array, start);
    return read(v);
  }
  json::Value* v = scalar();
  if (!v) return std::nullopt;
  return read(*v);
}

template <typename OnField>
FieldError Cursor::record(const json::RecordShape& shape, OnField&& on_field) {
  const char c = value_start();
  if (syntax_) return std::nullopt;
  if (c != '{' && c != '[') {
    json::Value* v = scalar();
    if (!v) return std::nullopt;
    return json::detail::record_type_error(*v, shape);
  }
  const size_t n = shape.fields.size();
  FieldError first;
  Step step = open();
  if (c == '{') {
    Seen seen(n);
    std::string key;
    size_t key_end = 0;
    if (step == Step::Next) step = member(true, key, key_end);
    while (step == Step::Next) {
      std::optional<size_t> idx = first ? std::nullopt : json::detail::field_index(shape, key);
      if (first || (!idx && !shape.deny_unknown_fields)) {
        skip();
      } else if (!idx) {
        std::vector<std::string_view> names;
        names.reserve(n);
        for (const json::Field& f : shape.fields) names.push_back(f.name);
        first = json::Error{json::de::unknown_field(key, names), key_end};
        skip();
      } else if (seen.test(*idx)) {
        first = json::Error{json::de::duplicate_field(key), key_end};
        skip();
      } else {
        seen.set(*idx);
        first = on_field(*idx);
      }
      if (syntax_) return std::nullopt;
      step = member(false, key, key_end);
    }
    if (syntax_) return std::nullopt;
    if (first) return first;
    for (size_t i = 0; i < n; ++i)
      if (!seen.test(i) && shape.fields[i].required) return json::Error{json::de::missing_field(shape.fields[i].name), pos_};
    return std::nullopt;
  }
  size_t count = 0;
  size_t extra_start = 0;  // where the first element past the fields begins
  while (step == Step::Next) {
    skip_ws();
    if (count == n) extra_start = pos_;
    if (count < n && !first) first = on_field(count);
    else skip();
    if (syntax_) return std::nullopt;
    ++count;
    step = next_item();
  }
  if (syntax_) return std::nullopt;
  if (count < shape.min_array_len.value_or(n)) {
    return json::Error{
        json::de::invalid_length(count, std::string(shape.name) + " with " + std::to_string(n) + " elements"), pos_};
  }
  if (count > n) return json::Error{"trailing characters", extra_start + 1};
  return first;
}

template <typename OnItem>
FieldError Cursor::list(std::string_view expected, OnItem&& on_item) {
  return array_of(expected, std::nullopt, [&](size_t) { return on_item(); });
}

template <typename OnItem>
FieldError Cursor::tuple(size_t n, std::string_view expected, OnItem&& on_item) {
  return array_of(expected, n, on_item);
}

template <typename OnItem>
FieldError Cursor::array_of(std::string_view expected, std::optional<size_t> exact, OnItem&& on_item) {
  const char c = value_start();
  if (syntax_) return std::nullopt;
  if (c != '[') {
    if (c == '{') {
      const size_t start = pos_;
      skip();
      if (syntax_) return std::nullopt;
      return json::type_error(shell(json::Kind::Object, start), expected);
    }
    json::Value* v = scalar();
    if (!v) return std::nullopt;
    return json::type_error(*v, expected);
  }
  FieldError first;
  size_t count = 0;
  Step step = open();
  while (step == Step::Next) {
    if (!first && (!exact || count < *exact)) first = on_item(count);
    else skip();
    if (syntax_) return std::nullopt;
    ++count;
    step = next_item();
  }
  if (syntax_) return std::nullopt;
  if (exact && count != *exact) return json::Error{json::de::invalid_length(count, expected), pos_};
  return first;
}

}  // namespace tarv_core::json
