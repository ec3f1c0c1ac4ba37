#pragma once
// The closing bracket of every opening one that a manifest reader asks for,
// with quoted text (double, single or back quotes, a backslash escaping the
// byte after it) passed over. A walk from one bracket meets each bracket
// nested in it in the lexical state a walk from that bracket starts in, so it
// records their closers too: a file of thousands of nested lists or objects
// that never close is walked once, not once per bracket.
#include <cstddef>
#include <string_view>

#include <absl/container/flat_hash_map.h>

namespace tarv_code_extractors::packages {

class Closers {
 public:
  Closers(std::string_view text, char open, char close) : text_(text), open_(open), close_(close) {}
  // The offset of the bracket that closes the one at `at`, or npos when the
  // text ends first.
  size_t of(size_t at);

 private:
  std::string_view text_;
  char open_, close_;
  absl::flat_hash_map<size_t, size_t> known_;
};

}  // namespace tarv_code_extractors::packages
