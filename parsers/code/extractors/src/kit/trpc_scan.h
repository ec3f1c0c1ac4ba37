#pragma once
// A lexical mask for the tRPC scanners: one byte per byte of a TypeScript or
// JavaScript text telling code from string literals and comments, so that a
// needle inside a string or a commented-out router entry is never taken for
// code. Regular-expression literals are not recognised.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace tarv_code_extractors::trpc {

class Scan {
 public:
  enum : uint8_t { kCode = 0, kString = 1, kComment = 2 };

  explicit Scan(std::string_view text);

  std::string_view text() const { return text_; }
  // Positions past the end are not code.
  bool is_code(size_t pos) const { return pos < mask_.size() && mask_[pos] == kCode; }
  // The bracket closing the first bracket at or after `start`, counting all
  // three kinds over code positions; none when a closer comes first at depth
  // 0 or the text ends.
  std::optional<size_t> close_of(size_t start) const;
  // The bytes of [start, end) outside comments, each with its offset.
  std::vector<std::pair<char, size_t>> text_mapped(size_t start, size_t end) const;

 private:
  std::string_view text_;
  std::vector<uint8_t> mask_;
};

// The bracket that closes each opening bracket of a text's code, as
// `Scan::close_of` finds it from that bracket (any closer closes any
// opener), found for all of them in one pass: a file of unclosed calls or
// router literals would otherwise be read to its end once per opener asked.
class Closers {
 public:
  explicit Closers(const Scan& scan);
  std::optional<size_t> of(size_t opener) const;

 private:
  absl::flat_hash_map<size_t, size_t> close_;
};

// [A-Za-z_$].
bool ident_start(char c);
// [A-Za-z0-9_$].
bool ident_byte(char c);
// End of the identifier starting at `pos`, or `pos` when none starts there.
size_t ident_end(std::string_view text, size_t pos);
// Space, tab, line feed, carriage return.
bool is_space(char c);
size_t skip_space(std::string_view text, size_t pos);

}  // namespace tarv_code_extractors::trpc
