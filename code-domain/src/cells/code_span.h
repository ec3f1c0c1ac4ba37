#pragma once
// Code span references: a CODE cell's source text replaced by where it lives
// (file, byte range) and a hash of those bytes. Layout files store the binary
// payload; a load turns it back into text only while the file still hashes to
// the stored value, and otherwise hands the caller the JSON form so it knows
// where the code was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/src/cell.h"

namespace tarv_code_domain::code_span {

// XXH64, seed 0: the same function node ids use.
uint64_t xxh64(std::string_view bytes);

struct CodeSpan;
using SpanOrError = std::variant<CodeSpan, std::string>;
using VarintOrError = std::variant<uint64_t, std::string>;

struct CodeSpan {
  std::string file;  // relative to the repository root
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  uint64_t xxh64 = 0;

  // The span of `bytes` found at `start` of `file`; `end` saturates at 2^64-1.
  static CodeSpan of(std::string_view file, uint64_t start, std::string_view bytes);

  // Bytes [start, end) of the whole file `source` when they are in range, hash
  // to `xxh64` and are UTF-8; otherwise nothing.
  std::optional<std::string_view> slice(std::string_view source) const;

  // 0x02, varints of the file index, start and length (0 when end < start),
  // then the hash as 8 bytes little-endian.
  std::string encode(uint64_t file_index) const;

  // The span of a binary payload, or the message of the first check that
  // fails. `lookup(index)` gives the strings-table entry or nothing; a path
  // that would leave the repository is refused.
  template <typename Lookup>
  static SpanOrError decode(std::string_view payload, uint64_t table_size, Lookup&& lookup);

  // {"code_span":{"file":F,"start":S,"end":E,"xxh64":"<16 hex>"}}
  std::string to_json() const;
  tarv_core::CellPayload to_payload() const;
  // The span of a Json payload in the JSON form; nothing for anything else.
  static std::optional<CodeSpan> from_payload(const tarv_core::CellPayload& payload);

  friend bool operator==(const CodeSpan&, const CodeSpan&) = default;
};

bool is_span_payload(const tarv_core::CellPayload& payload);

// An unsigned LEB128 value at `cursor` (advanced past every byte read).
// Messages: "truncated varint (<what>) at byte N", "varint (<what>) overflows u64".
VarintOrError take_varint(std::string_view bytes, size_t& cursor, std::string_view what);

namespace detail {
// Checks the tag and reads the file index (steps before the lookup).
std::optional<std::string> decode_head(std::string_view payload, size_t& cursor, uint64_t& index);
// Everything after a successful lookup.
SpanOrError decode_tail(std::string_view payload, size_t cursor, uint64_t index, std::string_view file);
std::string index_outside(uint64_t index, uint64_t table_size);
}  // namespace detail

template <typename Lookup>
SpanOrError CodeSpan::decode(std::string_view payload, uint64_t table_size, Lookup&& lookup) {
  size_t cursor = 0;
  uint64_t index = 0;
  if (auto err = detail::decode_head(payload, cursor, index)) return std::move(*err);
  std::optional<std::string_view> file = lookup(index);
  if (!file) return detail::index_outside(index, table_size);
  return detail::decode_tail(payload, cursor, index, *file);
}

}  // namespace tarv_code_domain::code_span
