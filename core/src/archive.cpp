#include "core/src/archive.h"

#include <bit>
#include <utility>

#include <fmt/format.h>

#include "core/src/unicode.h"

namespace tarv_core {

// --- Writer --------------------------------------------------------------------

bool ArchiveWriter::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

size_t ArchiveWriter::append(const void* data, size_t n) {
  const size_t at = buf_.size();
  buf_.append(static_cast<const char*>(data), n);
  return at;
}

size_t ArchiveWriter::alloc(size_t n) {
  const size_t at = buf_.size();
  buf_.resize(at + n, '\0');
  return at;
}

void ArchiveWriter::set_offset(size_t at, size_t from, size_t target) {
  const int64_t d = static_cast<int64_t>(target) - static_cast<int64_t>(from);
  if (d < INT32_MIN || d > INT32_MAX) {
    fail(fmt::format("archive offset {} from {} to {} does not fit in 32 bits", d, from, target));
    return;
  }
  const int32_t v = static_cast<int32_t>(d);
  std::memcpy(buf_.data() + at, &v, 4);
}

void ArchiveWriter::set_list(size_t at, size_t first, size_t count) {
  if (count > UINT32_MAX) {
    fail(fmt::format("archive list of {} elements exceeds the 32-bit count", count));
    return;
  }
  set_offset(at, at, first);
  set_u32(at + 4, static_cast<uint32_t>(count));
}

size_t ArchiveWriter::text_data(std::string_view s) {
  if (s.size() >= kArchiveTextLimit) {
    fail(fmt::format("text of {} bytes is too long for the archive (limit 2^30)", s.size()));
    return kNoData;
  }
  // A stored text that is not UTF-8 would make the whole archive unreadable.
  if (!unicode::is_valid_utf8(s)) {
    fail(fmt::format("text at archive byte {} is not UTF-8", buf_.size()));
    return kNoData;
  }
  if (s.size() <= 8) return kNoData;
  return append(s.data(), s.size());
}

void ArchiveWriter::set_text(size_t at, std::string_view s, size_t data) {
  if (s.size() <= 8) {
    char repr[8];
    std::memset(repr, 0xFF, 8);
    if (!s.empty()) std::memcpy(repr, s.data(), s.size());
    std::memcpy(buf_.data() + at, repr, 8);
    return;
  }
  if (data == kNoData) return;  // text_data failed; the error is kept
  set_u32(at, text_header_word(static_cast<uint32_t>(s.size())));
  set_offset(at + 4, at, data);
}

size_t ArchiveWriter::bytes_data(std::string_view b) {
  if (b.size() > UINT32_MAX) {
    fail(fmt::format("byte string of {} bytes exceeds the 32-bit length", b.size()));
    return kNoData;
  }
  return append(b.data(), b.size());
}

// --- Core records -----------------------------------------------------------------

void archive_put_cell(ArchiveWriter& w, size_t at, const Cell& c, size_t data) {
  w.set_u32(at, c.cell_type.value);
  w.set_u8(at + 4, static_cast<uint8_t>(c.payload.kind));
  if (c.payload.kind == PayloadKind::Bytes) {
    if (data == ArchiveWriter::kNoData) return;
    w.set_offset(at + 8, at + 8, data);
    w.set_u32(at + 12, static_cast<uint32_t>(c.payload.size()));
  } else {
    thread_local std::string scratch;  // a spelt payload's bytes, kept nowhere
    w.set_text(at + 8, c.payload.view_in(scratch), data);
  }
}

void archive_put_node(ArchiveWriter& w, size_t at, const Node& n, size_t cells, size_t cell_count) {
  w.set_u64(at, n.id.value);
  w.set_u64(at + 8, n.repo.value);
  w.set_u8(at + 16, static_cast<uint8_t>(n.confidence));
  w.set_list(at + 20, cells, cell_count);
}

void archive_put_edge(ArchiveWriter& w, size_t at, const Edge& e, size_t cells, size_t cell_count) {
  w.set_u64(at, e.from.value);
  w.set_u64(at + 8, e.to.value);
  w.set_u32(at + 16, e.category.value);
  w.set_u8(at + 20, static_cast<uint8_t>(e.confidence));
  w.set_list(at + 24, cells, cell_count);
}

size_t archive_cells(ArchiveWriter& w, std::span<const Cell> cells) {
  // A handful of cells per record: keep their data positions on the stack.
  constexpr size_t kInline = 16;
  size_t inline_pos[kInline];
  std::vector<size_t> heap_pos;
  size_t* data = inline_pos;
  if (cells.size() > kInline) {
    heap_pos.resize(cells.size());
    data = heap_pos.data();
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    const CellPayload& p = cells[i].payload;
    thread_local std::string scratch;  // a spelt payload's bytes, kept nowhere
    const std::string_view bytes = p.view_in(scratch);
    data[i] = p.kind == PayloadKind::Bytes ? w.bytes_data(bytes) : w.text_data(bytes);
  }
  w.pad_to(kArchivedCellAlign);
  const size_t first = w.alloc(cells.size() * kArchivedCellSize);
  for (size_t i = 0; i < cells.size(); ++i) archive_put_cell(w, first + i * kArchivedCellSize, cells[i], data[i]);
  return first;
}

namespace {

template <typename Rec, typename Put>
size_t records_with_cells(ArchiveWriter& w, std::span<const Rec> recs, Put put) {
  std::vector<size_t> cells(recs.size());
  for (size_t i = 0; i < recs.size(); ++i) cells[i] = archive_cells(w, recs[i].cells);
  w.pad_to(kArchivedRecordAlign);
  const size_t first = w.alloc(recs.size() * 32);
  for (size_t i = 0; i < recs.size(); ++i) put(w, first + i * 32, recs[i], cells[i], recs[i].cells.size());
  return first;
}

}  // namespace

size_t archive_nodes(ArchiveWriter& w, std::span<const Node> nodes) {
  return records_with_cells(w, nodes, archive_put_node);
}

size_t archive_edges(ArchiveWriter& w, std::span<const Edge> edges) {
  return records_with_cells(w, edges, archive_put_edge);
}

size_t archive_ids(ArchiveWriter& w, std::span<const NodeId> ids) {
  w.pad_to(kArchivedRecordAlign);
  const size_t first = w.alloc(ids.size() * 8);
  for (size_t i = 0; i < ids.size(); ++i) w.set_u64(first + i * 8, ids[i].value);
  return first;
}

// --- Validator ------------------------------------------------------------------------

bool ArchiveValidator::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool ArchiveValidator::header_in_bounds(size_t header) {
  if (!error_.empty()) return false;
  if (header % 4 != 0 || header > buf_.size() || buf_.size() - header < 8)
    return fail(fmt::format("list header at {} lies outside the {}-byte archive or is misaligned", header,
                            buf_.size()));
  return true;
}

namespace {

// Failure messages are formatted out of line, so that the checks every text
// and byte string passes stay small enough to be inlined into their callers.
[[gnu::cold, gnu::noinline]] std::string outside_unclaimed(const char* what, uint64_t len, int64_t start, size_t lo,
                                                           size_t hi) {
  return fmt::format("{} of {} byte(s) at {} lies outside the unclaimed range {}..{}", what, len, start, lo, hi);
}

}  // namespace

// Only the validator's own checks in this file claim ranges: inlined there.
[[gnu::always_inline]] inline bool ArchiveValidator::claim(int64_t start, uint64_t len, const char* what) {
  if (start < 0 || static_cast<uint64_t>(start) < lo_ || static_cast<uint64_t>(start) > hi_ ||
      hi_ - static_cast<uint64_t>(start) < len)
    return fail(outside_unclaimed(what, len, start, lo_, hi_));
  lo_ = static_cast<size_t>(start) + static_cast<size_t>(len);
  return true;
}

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The length of an inline text held in the 8-byte word `w`: its bytes run up
// to the first 0xFF, which no UTF-8 text holds. A byte is 0xFF where `~w`
// has a zero byte; the lowest flag the zero-byte test raises is exact.
size_t inline_text_len(uint64_t w) {
  const uint64_t inv = ~w;
  const uint64_t zero = (inv - 0x0101010101010101ull) & ~inv & kHighBits;
  return zero ? static_cast<size_t>(std::countr_zero(zero)) / 8 : 8;
}

}  // namespace

bool ArchiveValidator::text(size_t at) {
  const char* p = buf_.data() + at;
  const uint64_t w = archive_bytes::u64(p);
  const auto first = static_cast<uint8_t>(w);
  if (first >= 0x80 && first <= 0xBF) {
    const uint32_t len = text_header_len(static_cast<uint32_t>(w));
    if (len <= 8) return fail(fmt::format("out-of-line text at {} claims {} byte(s); at most 8 are stored inline", at, len));
    if (len >= kArchiveTextLimit) return fail(fmt::format("text at {} claims {} bytes", at, len));
    const int64_t start = static_cast<int64_t>(at) + static_cast<int32_t>(w >> 32);
    if (!claim(start, len, "text")) return false;
    if (!unicode::is_valid_utf8({buf_.data() + start, len})) return fail(fmt::format("text at {} is not UTF-8", start));
    return true;
  }
  // Inline texts are nearly all ASCII names: the word answers for them.
  const size_t n = inline_text_len(w);
  const uint64_t held = n == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
  if ((w & held & kHighBits) != 0 && !unicode::is_valid_utf8({p, n}))
    return fail(fmt::format("inline text at {} is not UTF-8", at));
  return true;
}

bool ArchiveValidator::byte_string(size_t at) {
  const char* p = buf_.data() + at;
  return claim(static_cast<int64_t>(at) + archive_bytes::i32(p), archive_bytes::u32(p + 4), "byte string");
}

bool ArchiveValidator::root_text(size_t at) {
  if (!header_in_bounds(at)) return false;
  return text(at);
}

bool ArchiveValidator::cell(size_t at) {
  const auto kind = static_cast<uint8_t>(buf_[at + 4]);
  if (kind >= kPayloadKindCount)
    return fail(fmt::format("cell at {} has payload ordinal {}; expected 0, 1 or 2", at, kind));
  return kind == static_cast<uint8_t>(PayloadKind::Bytes) ? byte_string(at + 8) : text(at + 8);
}

bool ArchiveValidator::cells(size_t header) {
  return list(header, kArchivedCellSize, kArchivedCellAlign, [this](size_t at) { return cell(at); });
}

bool ArchiveValidator::record_cells(size_t header) { return cells(header); }

bool ArchiveValidator::nodes(size_t header) {
  return list(header, kArchivedNodeSize, kArchivedRecordAlign, [this](size_t at) {
    const auto conf = static_cast<uint8_t>(buf_[at + 16]);
    if (conf >= kConfidenceCount)
      return fail(fmt::format("node at {} has confidence ordinal {}; expected 0, 1 or 2", at, conf));
    return record_cells(at + 20);
  });
}

bool ArchiveValidator::edges(size_t header) {
  return list(header, kArchivedEdgeSize, kArchivedRecordAlign, [this](size_t at) {
    const auto conf = static_cast<uint8_t>(buf_[at + 20]);
    if (conf >= kConfidenceCount)
      return fail(fmt::format("edge at {} has confidence ordinal {}; expected 0, 1 or 2", at, conf));
    return record_cells(at + 24);
  });
}

bool ArchiveValidator::ids(size_t header) {
  return list(header, 8, kArchivedRecordAlign, [](size_t) { return true; });
}

bool ArchiveValidator::id_kind_pairs(size_t header) {
  return list(header, kArchivedPairSize, kArchivedRecordAlign, [](size_t) { return true; });
}

bool ArchiveValidator::id_id_pairs(size_t header) {
  return list(header, kArchivedPairSize, kArchivedRecordAlign, [](size_t) { return true; });
}

bool ArchiveValidator::id_text_pairs(size_t header) {
  return list(header, kArchivedPairSize, kArchivedRecordAlign, [this](size_t at) { return text(at + 8); });
}

bool ArchiveValidator::text_id_pairs(size_t header) {
  return list(header, kArchivedPairSize, kArchivedRecordAlign, [this](size_t at) { return text(at); });
}

bool ArchiveValidator::id_ids_pairs(size_t header) {
  return list(header, kArchivedPairSize, kArchivedRecordAlign, [this](size_t at) { return ids(at + 8); });
}

bool ArchiveValidator::id_text_ids_pairs(size_t header) {
  return list(header, kArchivedPairSize, kArchivedRecordAlign, [this](size_t at) { return text_id_pairs(at + 8); });
}

// --- In-place reading ----------------------------------------------------------------

std::string_view ArchiveView::text(size_t at) const {
  const char* p = this->at(at);
  const auto first = static_cast<uint8_t>(p[0]);
  if (first >= 0x80 && first <= 0xBF)
    return {buf_.data() + (static_cast<int64_t>(at) + archive_bytes::i32(p + 4)), text_header_len(archive_bytes::u32(p))};
  return {p, inline_text_len(archive_bytes::u64(p))};
}

Node ArchivedNode::to_owned() const {
  Node n{id(), repo(), confidence(), {}};
  const ArchivedList l = cells();
  n.cells.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) n.cells.push_back(cell(i).to_owned());
  return n;
}

Edge ArchivedEdge::to_owned() const {
  Edge e{from(), to(), category(), confidence(), {}};
  const ArchivedList l = cells();
  e.cells.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) e.cells.push_back(cell(i).to_owned());
  return e;
}

namespace {

// Owned copies of the `stride`-byte records of the list at `header`.
template <typename Archived>
auto read_owned_list(const ArchiveView& a, size_t header, size_t stride) {
  const ArchivedList l = a.list(header);
  std::vector<decltype(std::declval<Archived>().to_owned())> out;
  out.reserve(l.count);
  for (uint32_t i = 0; i < l.count; ++i) out.push_back(Archived{&a, l.first + i * stride}.to_owned());
  return out;
}

}  // namespace

std::vector<Cell> archive_read_cells(const ArchiveView& a, size_t header) {
  return read_owned_list<ArchivedCell>(a, header, kArchivedCellSize);
}

std::vector<Node> archive_read_nodes(const ArchiveView& a, size_t header) {
  return read_owned_list<ArchivedNode>(a, header, kArchivedNodeSize);
}

std::vector<Edge> archive_read_edges(const ArchiveView& a, size_t header) {
  return read_owned_list<ArchivedEdge>(a, header, kArchivedEdgeSize);
}

std::vector<NodeId> archive_read_ids(const ArchiveView& a, size_t header) {
  const ArchivedList l = a.list(header);
  std::vector<NodeId> out(l.count);
  for (uint32_t i = 0; i < l.count; ++i) out[i] = NodeId(a.u64(l.first + i * 8));
  return out;
}

}  // namespace tarv_core
