#pragma once
// The compact binary form of the graph records: little-endian integers at full
// width, 8-byte length prefixes for texts, byte strings, lists, sets and maps,
// 4-byte enum ordinals, records as their fields back to back. No names, no
// alignment, no padding. It is the body encoding of the parse cache.
//
// Writers size the output exactly first (`compact_size`) and fill one
// allocation. Readers take untrusted bytes: every read is bounds-checked, and
// no list is reserved beyond about 1 MiB on the strength of a count it read,
// so a damaged count fails when the input runs out instead of exhausting
// memory.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>


#include "core/src/cell.h"
#include "core/src/codec_text.h"
#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_core {

// Writes into storage already sized by `compact_size`.
class CompactWriter {
 public:
  explicit CompactWriter(char* p) : p_(p) {}

  void u8(uint8_t v) { *p_++ = static_cast<char>(v); }
  void u32(uint32_t v) { put(v); }
  void u64(uint64_t v) { put(v); }
  void raw(const void* data, size_t n) {
    if (n) std::memcpy(p_, data, n);
    p_ += n;
  }
  // Length as 8 bytes, then the bytes.
  void text(std::string_view s) {
    u64(s.size());
    raw(s.data(), s.size());
  }
  char* ptr() const { return p_; }

 private:
  template <typename T>
  void put(T v) {
    if constexpr (std::endian::native == std::endian::big) v = byteswap(v);
    std::memcpy(p_, &v, sizeof v);
    p_ += sizeof v;
  }
  template <typename T>
  static T byteswap(T v) {
    T r = 0;
    for (size_t i = 0; i < sizeof v; ++i) r = static_cast<T>((r << 8) | ((v >> (8 * i)) & 0xFF));
    return r;
  }
  char* p_;
};

// Reads from a byte slice at a cursor. The first failure is kept in `error()`;
// every read after it fails too.
class CompactReader {
 public:
  explicit CompactReader(std::string_view buf, size_t pos = 0) : buf_(buf), pos_(pos) {}

  bool u8(uint8_t& v) {
    if (!need(1)) return false;
    v = static_cast<uint8_t>(buf_[pos_++]);
    return true;
  }
  bool u32(uint32_t& v) { return get(v); }
  bool u64(uint64_t& v) { return get(v); }
  // An 8-byte length and that many bytes, which must be UTF-8.
  bool text(std::string& out);
  // An 8-byte length and that many bytes.
  bool bytes(std::string& out);
  // As `text` and `bytes`, but `out` views the reader's input.
  bool text_view(std::string_view& out);
  bool bytes_view(std::string_view& out);
  // A 4-byte variant ordinal below `n`; otherwise "invalid value: integer `v`,
  // expected variant index 0 <= i < n".
  bool variant(uint32_t& v, uint32_t n);
  // An optional's tag byte: 0 absent, 1 present.
  bool option_tag(bool& present);

  // Records `message` unless an earlier failure is recorded; returns false.
  bool fail(std::string message);

  size_t pos() const { return pos_; }
  size_t remaining() const { return buf_.size() - pos_; }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool need(size_t n) {
    if (!error_.empty()) return false;
    if (buf_.size() - pos_ >= n) return true;
    return end_of_input(n);
  }
  bool end_of_input(size_t n);
  template <typename T>
  bool get(T& v) {
    if (!need(sizeof v)) return false;
    std::memcpy(&v, buf_.data() + pos_, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
      T r = 0;
      for (size_t i = 0; i < sizeof v; ++i) r = static_cast<T>((r << 8) | ((v >> (8 * i)) & 0xFF));
      v = r;
    }
    pos_ += sizeof v;
    return true;
  }

  std::string_view buf_;
  size_t pos_;
  std::string error_;
};

// How many elements of `elem_size` bytes to reserve for a count read from
// input: never more than about 1 MiB worth.
inline size_t capped_reserve(uint64_t count, size_t elem_size) {
  const uint64_t cap = (uint64_t{1} << 20) / std::max<size_t>(elem_size, 1);
  return static_cast<size_t>(std::min<uint64_t>(count, cap));
}

// --- Core records -----------------------------------------------------------

inline size_t compact_size(NodeId) { return 8; }
inline size_t compact_size(RepoId) { return 8; }
inline size_t compact_size(const CellPayload& p) { return 12 + p.size(); }
inline size_t compact_size(const Cell& c) { return 4 + compact_size(c.payload); }
size_t compact_size(std::span<const Cell> cells);
inline size_t compact_size(const std::vector<Cell>& cells) { return compact_size(std::span<const Cell>(cells)); }
inline size_t compact_size(const EdgeCells& cells) { return compact_size(std::span<const Cell>(cells)); }
inline size_t compact_size(const Node& n) { return 20 + compact_size(n.cells); }
inline size_t compact_size(const Edge& e) { return 24 + compact_size(e.cells); }

inline void compact_write(CompactWriter& w, NodeId id) { w.u64(id.value); }
inline void compact_write(CompactWriter& w, RepoId id) { w.u64(id.value); }
inline void compact_write(CompactWriter& w, Confidence c) { w.u32(ordinal(c)); }
void compact_write(CompactWriter& w, const CellPayload& p);
void compact_write(CompactWriter& w, const Cell& c);
void compact_write(CompactWriter& w, const Node& n);
void compact_write(CompactWriter& w, const Edge& e);

bool compact_read(CompactReader& r, NodeId& id);
bool compact_read(CompactReader& r, RepoId& id);
bool compact_read(CompactReader& r, Confidence& c);
bool compact_read(CompactReader& r, CellPayload& p);
bool compact_read(CompactReader& r, Cell& c);
bool compact_read(CompactReader& r, Node& n);
bool compact_read(CompactReader& r, Edge& e);

// --- Lists ------------------------------------------------------------------
// A list is an 8-byte count and its elements. The element operations are found
// by argument-dependent lookup, so records of other components list the same
// way.

template <typename T>
size_t compact_size(const std::vector<T>& v) {
  size_t n = 8;
  for (const T& e : v) n += compact_size(e);
  return n;
}

template <typename T>
void compact_write(CompactWriter& w, const std::vector<T>& v) {
  w.u64(v.size());
  for (const T& e : v) compact_write(w, e);
}

// `min_size` is the least number of bytes one element's encoding takes: no
// more elements are reserved than the remaining input could hold.
template <typename T>
bool compact_read(CompactReader& r, std::vector<T>& v, size_t min_size = sizeof(T));

namespace detail {
template <typename List>
bool compact_read_list(CompactReader& r, List& v, size_t min_size) {
  using T = typename List::value_type;
  uint64_t n;
  if (!r.u64(n)) return false;
  v.clear();
  v.reserve(capped_reserve(std::min<uint64_t>(n, r.remaining() / std::max<size_t>(min_size, 1)), sizeof(T)));
  for (uint64_t i = 0; i < n; ++i) {
    T e;
    if (!compact_read(r, e)) return false;
    v.push_back(std::move(e));
  }
  return true;
}
}  // namespace detail

template <typename T>
bool compact_read(CompactReader& r, std::vector<T>& v, size_t min_size) {
  return detail::compact_read_list(r, v, min_size);
}
inline void compact_write(CompactWriter& w, const EdgeCells& v) {
  w.u64(v.size());
  for (const Cell& c : v) compact_write(w, c);
}
inline bool compact_read(CompactReader& r, EdgeCells& v, size_t min_size = sizeof(Cell)) {
  return detail::compact_read_list(r, v, min_size);
}

// A list of ids is read with one bounds check.
bool compact_read_ids(CompactReader& r, std::vector<NodeId>& ids);

// The whole value in a fresh buffer of exactly its size.
template <typename T>
std::string compact_encode(const T& v) {
  std::string out(compact_size(v), '\0');
  CompactWriter w(out.data());
  compact_write(w, v);
  return out;
}

// Appends the value to `out`, growing it once.
template <typename T>
void compact_append(std::string& out, const T& v) {
  const size_t at = out.size();
  out.resize(at + compact_size(v));
  CompactWriter w(out.data() + at);
  compact_write(w, v);
}

}  // namespace tarv_core
