#pragma once
// The archive form of the graph records: an aligned, pointer-relative layout
// that a reader validates once and then uses in place. Layout files keep their
// sections in it.
//
// Rules every part follows:
// - integers little-endian at full width, each at a multiple of its width;
// - relative pointers are signed 32-bit; a list header is (offset from the
//   offset's own position, u32 count);
// - a text is 8 bytes: inline (0-8 bytes, padded with 0xFF) or out of line
//   (word (len & 0x3F) | 0x80 | ((len >> 6) << 8), then an offset from the
//   start of the 8 bytes); the first byte tells them apart, since UTF-8 never
//   starts with 0x80-0xBF;
// - an object's out-of-line parts are written before it, depth first, so every
//   pointer points backwards; the validator claims ranges in increasing order,
//   which rules out overlaps and forward pointers;
// - every padding byte is zero.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "core/src/codec_text.h"
#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_core {

// Texts must be shorter than this to be stored.
inline constexpr uint64_t kArchiveTextLimit = uint64_t{1} << 30;

// Sizes and alignments of the archived records.
inline constexpr size_t kArchivedCellSize = 16, kArchivedCellAlign = 4;
inline constexpr size_t kArchivedNodeSize = 32, kArchivedEdgeSize = 32, kArchivedPairSize = 16;
inline constexpr size_t kArchivedRecordAlign = 8;

// The out-of-line header word of a text of `len` bytes, and back.
constexpr uint32_t text_header_word(uint32_t len) { return (len & 0x3F) | 0x80 | ((len >> 6) << 8); }
constexpr uint32_t text_header_len(uint32_t word) { return (word & 0x3F) | ((word >> 8) << 6); }

// Loads from unaligned-safe positions of a buffer (plain loads on x86).
namespace archive_bytes {
inline uint32_t u32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline int32_t i32(const char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t u64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
}  // namespace archive_bytes

static_assert(std::endian::native == std::endian::little, "the archive is read in place: little-endian hosts only");

// Appends parts to one growing buffer. The first failure (an over-long text,
// non-UTF-8 text, an offset or count that does not fit) is kept, and the
// finished buffer must not be used then.
class ArchiveWriter {
 public:
  static constexpr size_t kNoData = SIZE_MAX;

  ArchiveWriter() = default;
  explicit ArchiveWriter(size_t reserve) { buf_.reserve(reserve); }

  size_t pos() const { return buf_.size(); }
  void pad_to(size_t align) { buf_.resize((buf_.size() + align - 1) / align * align, '\0'); }
  // Appends bytes where the writer stands; returns their position.
  size_t append(const void* data, size_t n);
  // Appends `n` zero bytes; returns their position.
  size_t alloc(size_t n);

  void set_u8(size_t at, uint8_t v) { buf_[at] = static_cast<char>(v); }
  void set_u32(size_t at, uint32_t v) { std::memcpy(buf_.data() + at, &v, 4); }
  void set_u64(size_t at, uint64_t v) { std::memcpy(buf_.data() + at, &v, 8); }
  // Stores `target - from` as a signed 32-bit value at `at`.
  void set_offset(size_t at, size_t from, size_t target);
  // A list header at `at`: offset from `at` to `first`, then `count`.
  void set_list(size_t at, size_t first, size_t count);

  // Writes a text's out-of-line bytes, or nothing for an inline text (then
  // returns kNoData).
  size_t text_data(std::string_view s);
  // Fills the 8-byte text field at `at`; `data` is what `text_data` returned.
  void set_text(size_t at, std::string_view s, size_t data);
  // Writes a byte string's bytes (always out of line, even when empty).
  size_t bytes_data(std::string_view b);

  bool fail(std::string message);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& bytes() const { return buf_; }
  std::string take() { return std::move(buf_); }

 private:
  std::string buf_;
  std::string error_;
};

// --- Writing the core records -------------------------------------------------
// A list writer writes the out-of-line parts of every element in order, pads
// to the element alignment, writes the elements, and returns the position of
// the first element: what the enclosing list header points at.

size_t archive_cells(ArchiveWriter& w, std::span<const Cell> cells);
size_t archive_nodes(ArchiveWriter& w, std::span<const Node> nodes);
size_t archive_edges(ArchiveWriter& w, std::span<const Edge> edges);
size_t archive_ids(ArchiveWriter& w, std::span<const NodeId> ids);

// The fixed parts, given the positions of their out-of-line parts.
void archive_put_cell(ArchiveWriter& w, size_t at, const Cell& c, size_t data);
void archive_put_node(ArchiveWriter& w, size_t at, const Node& n, size_t cells, size_t cell_count);
void archive_put_edge(ArchiveWriter& w, size_t at, const Edge& e, size_t cells, size_t cell_count);

// Tables of 16-byte pairs. Each takes any sized range of pair-like elements
// (`.first`, `.second`), such as a vector of pairs or an ordered map.
template <typename R>
size_t archive_id_kind_pairs(ArchiveWriter& w, const R& pairs);  // (NodeId, NodeKindId)
template <typename R>
size_t archive_id_id_pairs(ArchiveWriter& w, const R& pairs);  // (NodeId, NodeId)
template <typename R>
size_t archive_id_text_pairs(ArchiveWriter& w, const R& pairs);  // (NodeId, text)
template <typename R>
size_t archive_text_id_pairs(ArchiveWriter& w, const R& pairs);  // (text, NodeId)
template <typename R>
size_t archive_id_ids_pairs(ArchiveWriter& w, const R& pairs);  // (NodeId, list of NodeId)
template <typename R>
size_t archive_id_text_ids_pairs(ArchiveWriter& w, const R& pairs);  // (NodeId, list of (text, NodeId))

// --- Validation -----------------------------------------------------------------
// Carries a lower bound (end of everything claimed so far) and an upper bound
// (start of the object whose parts are being checked). Validate the root
// object's lists in the order they were written. Any failure rejects the whole
// archive.

class ArchiveValidator {
 public:
  // `root` is the position of the root object, which stands last.
  ArchiveValidator(std::string_view buf, size_t root) : buf_(buf), lo_(0), hi_(root <= buf.size() ? root : 0) {}
  // The same, carrying on where a validator of the same archive left off
  // once it had claimed everything below `lo`: the lists checked after that
  // point can be checked apart from the ones before it.
  ArchiveValidator(std::string_view buf, size_t root, size_t lo) : ArchiveValidator(buf, root) {
    lo_ = lo <= hi_ ? lo : hi_;
  }

  // Each takes the position of an 8-byte list header.
  bool cells(size_t header);
  bool nodes(size_t header);
  bool edges(size_t header);
  bool ids(size_t header);
  bool id_kind_pairs(size_t header);
  bool id_id_pairs(size_t header);
  bool id_text_pairs(size_t header);
  bool text_id_pairs(size_t header);
  bool id_ids_pairs(size_t header);
  bool id_text_ids_pairs(size_t header);
  // An 8-byte text field of the root object.
  bool root_text(size_t at);

  // A list of `size`-byte records aligned to `align`; `each(pos)` checks one
  // record while the upper bound is the array's start. For record types
  // defined elsewhere.
  template <typename F>
  bool list(size_t header, size_t size, size_t align, F&& each);
  // A text field inside a record being checked.
  bool text(size_t at);
  // A byte string header (offset from `at`, u32 length) inside a record.
  bool byte_string(size_t at);

  bool fail(std::string message);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string_view buffer() const { return buf_; }

 private:
  bool header_in_bounds(size_t header);
  bool claim(int64_t start, uint64_t len, const char* what);
  bool cell(size_t at);
  bool record_cells(size_t header);

  std::string_view buf_;
  size_t lo_;
  size_t hi_;
  std::string error_;
};

// --- Reading in place -------------------------------------------------------------
// Only on a validated archive: these trust the bounds the validator checked.

struct ArchivedList {
  size_t first = 0;  // position of the first element
  uint32_t count = 0;
};

class ArchiveView {
 public:
  explicit ArchiveView(std::string_view buf) : buf_(buf) {}

  const char* at(size_t pos) const { return buf_.data() + pos; }
  uint32_t u32(size_t pos) const { return archive_bytes::u32(at(pos)); }
  uint64_t u64(size_t pos) const { return archive_bytes::u64(at(pos)); }
  uint8_t u8(size_t pos) const { return static_cast<uint8_t>(buf_[pos]); }
  ArchivedList list(size_t header) const {
    return {static_cast<size_t>(static_cast<int64_t>(header) + archive_bytes::i32(at(header))), u32(header + 4)};
  }
  std::string_view text(size_t at) const;
  std::string_view byte_string(size_t at) const {
    return {buf_.data() + (static_cast<int64_t>(at) + archive_bytes::i32(this->at(at))), u32(at + 4)};
  }
  std::string_view buffer() const { return buf_; }

 private:
  std::string_view buf_;
};

struct ArchivedCell {
  const ArchiveView* a;
  size_t pos;
  CellTypeId cell_type() const { return CellTypeId(a->u32(pos)); }
  PayloadKind kind() const { return static_cast<PayloadKind>(a->u8(pos + 4)); }
  std::string_view data() const { return kind() == PayloadKind::Bytes ? a->byte_string(pos + 8) : a->text(pos + 8); }
  Cell to_owned() const { return {cell_type(), {kind(), data()}}; }
};

struct ArchivedNode {
  const ArchiveView* a;
  size_t pos;
  NodeId id() const { return NodeId(a->u64(pos)); }
  RepoId repo() const { return RepoId(a->u64(pos + 8)); }
  Confidence confidence() const { return static_cast<Confidence>(a->u8(pos + 16)); }
  ArchivedList cells() const { return a->list(pos + 20); }
  ArchivedCell cell(uint32_t i) const { return {a, cells().first + i * kArchivedCellSize}; }
  Node to_owned() const;
};

struct ArchivedEdge {
  const ArchiveView* a;
  size_t pos;
  NodeId from() const { return NodeId(a->u64(pos)); }
  NodeId to() const { return NodeId(a->u64(pos + 8)); }
  EdgeCategoryId category() const { return EdgeCategoryId(a->u32(pos + 16)); }
  Confidence confidence() const { return static_cast<Confidence>(a->u8(pos + 20)); }
  ArchivedList cells() const { return a->list(pos + 24); }
  ArchivedCell cell(uint32_t i) const { return {a, cells().first + i * kArchivedCellSize}; }
  Edge to_owned() const;
};

// Owned copies of validated lists.
std::vector<Cell> archive_read_cells(const ArchiveView& a, size_t header);
std::vector<Node> archive_read_nodes(const ArchiveView& a, size_t header);
std::vector<Edge> archive_read_edges(const ArchiveView& a, size_t header);
std::vector<NodeId> archive_read_ids(const ArchiveView& a, size_t header);

// ------------------------------------------------------------------------------
// Pair-table writers.

namespace archive_detail {

template <typename R>
size_t range_size(const R& r) {
  return static_cast<size_t>(std::ranges::distance(r));
}

// Reads of the pair `ahead` places on start that far before it is
// written: a long table's texts lie each in an allocation of its own.
inline constexpr size_t kReadAhead = 16;

struct NoReadAhead {
  void operator()(const auto&) const {}
};

// Out-of-line parts of each pair, then the aligned array of 16-byte pairs.
// `ahead(pair)` asks for a pair's bytes kReadAhead pairs before they are
// read, where the range allows it.
template <typename R, typename Part, typename Put, typename Ahead = NoReadAhead>
size_t pairs(ArchiveWriter& w, const R& r, Part&& part, Put&& put, Ahead&& ahead = {}) {
  constexpr bool kIndexed = std::ranges::random_access_range<const R>;
  const size_t n = range_size(r);
  std::vector<size_t> parts;
  parts.reserve(n);
  size_t i = 0;
  for (const auto& p : r) {
    if constexpr (kIndexed)
      if (i + kReadAhead < n) ahead(std::ranges::begin(r)[static_cast<std::ptrdiff_t>(i + kReadAhead)]);
    parts.push_back(part(p));
    ++i;
  }
  w.pad_to(kArchivedRecordAlign);
  const size_t first = w.alloc(parts.size() * kArchivedPairSize);
  i = 0;
  for (const auto& p : r) {
    if constexpr (kIndexed)
      if (i + kReadAhead < n) ahead(std::ranges::begin(r)[static_cast<std::ptrdiff_t>(i + kReadAhead)]);
    put(first + i * kArchivedPairSize, p, parts[i]);
    ++i;
  }
  return first;
}

inline void read_ahead(std::string_view text) {
  if (!text.empty()) __builtin_prefetch(text.data());
}

inline size_t no_part(const auto&) { return 0; }

}  // namespace archive_detail

template <typename R>
size_t archive_id_kind_pairs(ArchiveWriter& w, const R& pairs) {
  return archive_detail::pairs(w, pairs, [](const auto& p) { return archive_detail::no_part(p); },
                               [&](size_t at, const auto& p, size_t) {
                                 w.set_u64(at, NodeId(p.first).value);
                                 w.set_u32(at + 8, NodeKindId(p.second).value);
                               });
}

template <typename R>
size_t archive_id_id_pairs(ArchiveWriter& w, const R& pairs) {
  return archive_detail::pairs(w, pairs, [](const auto& p) { return archive_detail::no_part(p); },
                               [&](size_t at, const auto& p, size_t) {
                                 w.set_u64(at, NodeId(p.first).value);
                                 w.set_u64(at + 8, NodeId(p.second).value);
                               });
}

template <typename R>
size_t archive_id_text_pairs(ArchiveWriter& w, const R& pairs) {
  return archive_detail::pairs(
      w, pairs, [&](const auto& p) { return w.text_data(std::string_view(p.second)); },
      [&](size_t at, const auto& p, size_t data) {
        w.set_u64(at, NodeId(p.first).value);
        w.set_text(at + 8, std::string_view(p.second), data);
      },
      [](const auto& p) { archive_detail::read_ahead(std::string_view(p.second)); });
}

template <typename R>
size_t archive_text_id_pairs(ArchiveWriter& w, const R& pairs) {
  return archive_detail::pairs(
      w, pairs, [&](const auto& p) { return w.text_data(std::string_view(p.first)); },
      [&](size_t at, const auto& p, size_t data) {
        w.set_text(at, std::string_view(p.first), data);
        w.set_u64(at + 8, NodeId(p.second).value);
      },
      [](const auto& p) { archive_detail::read_ahead(std::string_view(p.first)); });
}

template <typename R>
size_t archive_id_ids_pairs(ArchiveWriter& w, const R& pairs) {
  return archive_detail::pairs(
      w, pairs,
      [&](const auto& p) {
        return archive_ids(w, std::span<const NodeId>(std::data(p.second), std::size(p.second)));
      },
      [&](size_t at, const auto& p, size_t list) {
        w.set_u64(at, NodeId(p.first).value);
        w.set_list(at + 8, list, std::size(p.second));
      });
}

template <typename R>
size_t archive_id_text_ids_pairs(ArchiveWriter& w, const R& pairs) {
  return archive_detail::pairs(
      w, pairs, [&](const auto& p) { return archive_text_id_pairs(w, p.second); },
      [&](size_t at, const auto& p, size_t list) {
        w.set_u64(at, NodeId(p.first).value);
        w.set_list(at + 8, list, archive_detail::range_size(p.second));
      });
}

template <typename F>
bool ArchiveValidator::list(size_t header, size_t size, size_t align, F&& each) {
  if (!header_in_bounds(header)) return false;
  const int64_t start = static_cast<int64_t>(header) + archive_bytes::i32(buf_.data() + header);
  const uint32_t count = archive_bytes::u32(buf_.data() + header + 4);
  if (start < 0 || static_cast<uint64_t>(start) % align != 0)
    return fail("misaligned array at " + std::to_string(start) + " (from the list header at " +
                std::to_string(header) + ")");
  const uint64_t len = uint64_t{count} * size;
  if (static_cast<uint64_t>(start) < lo_ || static_cast<uint64_t>(start) + len > hi_)
    return fail("array of " + std::to_string(count) + " record(s) at " + std::to_string(start) +
                " lies outside the unclaimed range " + std::to_string(lo_) + ".." + std::to_string(hi_));
  const size_t saved_hi = hi_;
  hi_ = static_cast<size_t>(start);
  for (uint32_t i = 0; i < count; ++i)
    if (!each(static_cast<size_t>(start) + i * size)) return false;
  lo_ = static_cast<size_t>(start + static_cast<int64_t>(len));
  hi_ = saved_hi;
  return true;
}

}  // namespace tarv_core
