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
// A decoded span whose path is a view into the table it was looked up in.
struct SpanRef {
  std::string_view file;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t xxh64 = 0;
};
using SpanRefOrError = std::variant<SpanRef, std::string>;
using VarintOrError = std::variant<uint64_t, std::string>;

struct CodeSpan {
  std::string file;  // relative to the repository root
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  uint64_t xxh64 = 0;

  // The span of `bytes` found at `start` of `file`; `end` saturates at 2^64-1.
  static CodeSpan of(std::string_view file, uint64_t start, std::string_view bytes);

  // Bytes [start, end) of the whole file `source` when they are in range, hash
  // to `xxh64` and are UTF-8; otherwise nothing. `source_utf8` says the whole
  // file is UTF-8 already: the bytes then are exactly when they are empty or
  // neither start nor end inside a character, and need no scan of their own.
  std::optional<std::string_view> slice(std::string_view source, bool source_utf8 = false) const;

  // 0x02, varints of the file index, start and length (0 when end < start),
  // then the hash as 8 bytes little-endian.
  std::string encode(uint64_t file_index) const;
  // The same bytes written into `buffer`, for a writer making many spans
  // without a string apiece; the view is of `buffer`.
  static constexpr size_t kEncodedMax = 1 + 3 * 10 + 8;
  static std::string_view encode_to(char (&buffer)[kEncodedMax], uint64_t file_index, uint64_t start, uint64_t end,
                                    uint64_t hash);

  // The span of a binary payload, or the message of the first check that
  // fails. `lookup(index)` gives the strings-table entry or nothing; a path
  // that would leave the repository is refused.
  template <typename Lookup>
  static SpanOrError decode(std::string_view payload, uint64_t table_size, Lookup&& lookup);
  // The same without copying the path. A reader decoding many spans of one
  // table passes the index whose path it has seen pass the confinement
  // check (`confined`), which is then not checked again, and gets the
  // decoded span's index back in it.
  template <typename Lookup>
  static SpanRefOrError decode_ref(std::string_view payload, uint64_t table_size, Lookup&& lookup,
                                   std::optional<uint64_t>* confined = nullptr);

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
// Everything after a successful lookup; the confinement check of `file`
// only when `check_file`.
SpanRefOrError decode_tail(std::string_view payload, size_t cursor, uint64_t index, std::string_view file,
                           bool check_file = true);
std::string index_outside(uint64_t index, uint64_t table_size);
}  // namespace detail

template <typename Lookup>
SpanRefOrError CodeSpan::decode_ref(std::string_view payload, uint64_t table_size, Lookup&& lookup,
                                    std::optional<uint64_t>* confined) {
  size_t cursor = 0;
  uint64_t index = 0;
  if (auto err = detail::decode_head(payload, cursor, index)) return std::move(*err);
  std::optional<std::string_view> file = lookup(index);
  if (!file) return detail::index_outside(index, table_size);
  const bool known = confined && *confined == index;
  SpanRefOrError out = detail::decode_tail(payload, cursor, index, *file, !known);
  if (confined && std::holds_alternative<SpanRef>(out)) *confined = index;
  return out;
}

template <typename Lookup>
SpanOrError CodeSpan::decode(std::string_view payload, uint64_t table_size, Lookup&& lookup) {
  SpanRefOrError r = decode_ref(payload, table_size, std::forward<Lookup>(lookup));
  if (std::string* err = std::get_if<std::string>(&r)) return std::move(*err);
  const SpanRef& s = std::get<SpanRef>(r);
  return CodeSpan{std::string(s.file), s.start, s.end, s.xxh64};
}

}  // namespace tarv_code_domain::code_span
