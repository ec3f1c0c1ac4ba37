// The streamed container writer. A shard's core is most of its bytes; it is
// never made whole. Its size is worked out first from the records (every
// part's length follows from the payload lengths and the alignments), then
// the records are archived a run at a time on the pool, each run in a
// buffer of its own whose first byte stands at the same position modulo 16
// as in the file, so the padding and the relative offsets inside it come
// out as one buffer would have them. Offsets that reach back into earlier
// runs (a record's cell list, the root's lists) are set from the positions
// the sizing gave.
#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/src/pool.h"
#include "store/src/chunks.h"
#include "store/src/container.h"

namespace tarv_store::container {

using tarv_core::ArchiveWriter;
using tarv_core::Cell;
using tarv_core::PayloadKind;
using namespace detail::root;

namespace {

constexpr uint64_t round_to(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

constexpr size_t kRecordSize = tarv_core::kArchivedNodeSize;
static_assert(tarv_core::kArchivedEdgeSize == kRecordSize);

// Part of the core archived in a buffer of its own: the buffer's byte
// `lead + k` is the core's byte `base + k`.
class Piece {
 public:
  Piece(uint64_t base, size_t reserve) : w_(reserve + kAlign), base_(base), lead_(base % kAlign) { w_.alloc(lead_); }

  ArchiveWriter& w() { return w_; }
  uint64_t global(size_t local) const { return base_ + local - lead_; }
  // An offset field at `at` (local) to the core position `target`.
  void offset_to(size_t at, uint64_t target) {
    const int64_t d = static_cast<int64_t>(target) - static_cast<int64_t>(global(at));
    if (d < INT32_MIN || d > INT32_MAX) {
      w_.fail(fmt::format("archive offset {} from {} to {} does not fit in 32 bits", d, global(at), target));
      return;
    }
    w_.set_u32(at, static_cast<uint32_t>(static_cast<int32_t>(d)));
  }
  void list_to(size_t at, uint64_t first, size_t count) {
    if (count > UINT32_MAX) {
      w_.fail(fmt::format("archive list of {} elements exceeds the 32-bit count", count));
      return;
    }
    offset_to(at, first);
    w_.set_u32(at + 4, static_cast<uint32_t>(count));
  }
  // Core bytes made so far.
  uint64_t size() const { return w_.pos() - lead_; }
  std::string_view bytes() const { return std::string_view(w_.bytes()).substr(lead_); }
  StoreStatus status() const {
    if (!w_.ok()) return StoreError::archive(w_.error());
    return std::nullopt;
  }

 private:
  ArchiveWriter w_;
  uint64_t base_;
  size_t lead_;
};

// One list of records (the nodes or the edges) with its overrides, which
// are walked by their index in the list.
template <typename Rec>
struct RecordList {
  std::span<const Rec> recs;
  const CellOverrides& overrides;

  // The first override at or after record `i`.
  size_t overrides_from(size_t i) const {
    const auto& places = overrides.places;
    return static_cast<size_t>(
        std::lower_bound(places.begin(), places.end(), i,
                         [](const CellOverrides::Place& o, size_t r) { return o.record < r; }) -
        places.begin());
  }
};

// Moves `ov` to the first override of record `r` or later.
void skip_to(size_t r, const CellOverrides& list, size_t& ov) {
  while (ov != list.size() && list.places[ov].record < r) ++ov;
}

// Calls `f(cell, override's bytes or none)` for each cell of record `r` in
// order, moving `ov` past the record's overrides.
template <typename F>
void each_stored(std::span<const Cell> cells, size_t r, const CellOverrides& list, size_t& ov, F&& f) {
  skip_to(r, list, ov);
  const size_t end = list.size();
  for (size_t k = 0; k < cells.size(); ++k) {
    std::optional<std::string_view> mine;
    while (ov != end && list.places[ov].record == r && list.places[ov].cell < k) ++ov;
    if (ov != end && list.places[ov].record == r && list.places[ov].cell == k) mine = list.bytes_of(ov++);
    f(cells[k], mine);
  }
}

// The bytes a record's cells take (data, padding, cell records) for each
// start position modulo 4, over a run of records: [begin, end).
template <typename Rec>
std::array<uint64_t, 4> run_sizes(const RecordList<Rec>& list, size_t begin, size_t end) {
  std::array<uint64_t, 4> at = {0, 1, 2, 3};
  size_t ov = list.overrides_from(begin);
  for (size_t r = begin; r < end; ++r) {
    const auto& cells = list.recs[r].cells;
    uint64_t data = 0;
    each_stored(cells, r, list.overrides, ov, [&](const Cell& c, const std::optional<std::string_view>& o) {
      if (o) {
        data += o->size();
        return;
      }
      const size_t n = c.payload.size();
      if (c.payload.kind == PayloadKind::Bytes || n > 8) data += n;
    });
    for (uint64_t& p : at) p = round_to(p + data, tarv_core::kArchivedCellAlign) + cells.size() * tarv_core::kArchivedCellSize;
  }
  for (uint64_t i = 0; i < 4; ++i) at[i] -= i;
  return at;
}

// A run's cells archived: its bytes and where each record's cell list starts.
struct Run {
  std::string bytes;
  size_t lead = 0;
  std::vector<uint64_t> cells_at;
  std::optional<StoreError> error;
};

template <typename Rec>
Run archive_run(const RecordList<Rec>& list, size_t begin, size_t end, uint64_t base, uint64_t size) {
  Piece p(base, static_cast<size_t>(size));
  ArchiveWriter& w = p.w();
  Run out;
  out.cells_at.reserve(end - begin);
  size_t ov = list.overrides_from(begin);
  struct Stored {
    size_t data = ArchiveWriter::kNoData;
    uint32_t size = 0;
    char inline_text[8];
  };
  std::vector<Stored> stored;
  std::string scratch;  // a spelt payload's bytes, kept nowhere
  for (size_t r = begin; r < end; ++r) {
    const auto& cells = list.recs[r].cells;
    stored.assign(cells.size(), Stored{});
    skip_to(r, list.overrides, ov);
    size_t mark = ov;
    size_t k = 0;
    each_stored(cells, r, list.overrides, ov, [&](const Cell& c, const std::optional<std::string_view>& o) {
      Stored& s = stored[k++];
      const PayloadKind kind = o ? PayloadKind::Bytes : c.payload.kind;
      const std::string_view bytes = o ? *o : c.payload.view_in(scratch);
      s.size = static_cast<uint32_t>(std::min<size_t>(bytes.size(), UINT32_MAX));
      if (kind == PayloadKind::Bytes) {
        s.data = w.bytes_data(bytes);
      } else {
        s.data = w.text_data(bytes);
        if (!bytes.empty() && bytes.size() <= 8) std::memcpy(s.inline_text, bytes.data(), bytes.size());
      }
    });
    w.pad_to(tarv_core::kArchivedCellAlign);
    const size_t first = w.alloc(cells.size() * tarv_core::kArchivedCellSize);
    k = 0;
    each_stored(cells, r, list.overrides, mark, [&](const Cell& c, const std::optional<std::string_view>& o) {
      const Stored& s = stored[k];
      const size_t at = first + k++ * tarv_core::kArchivedCellSize;
      const PayloadKind kind = o ? PayloadKind::Bytes : c.payload.kind;
      w.set_u32(at, c.cell_type.value);
      w.set_u8(at + 4, static_cast<uint8_t>(kind));
      if (kind == PayloadKind::Bytes) {
        if (s.data == ArchiveWriter::kNoData) return;
        w.set_offset(at + 8, at + 8, s.data);
        w.set_u32(at + 12, s.size);
      } else if (s.size <= 8) {
        w.set_text(at + 8, std::string_view(s.inline_text, s.size), ArchiveWriter::kNoData);
      } else if (s.data != ArchiveWriter::kNoData) {
        w.set_text(at + 8, std::string_view(w.bytes()).substr(s.data, s.size), s.data);
      }
    });
    out.cells_at.push_back(p.global(first));
  }
  if (StoreStatus e = p.status()) {
    out.error = *e;
    return out;
  }
  if (p.size() != size) {
    out.error = StoreError::archive(
        fmt::format("records {}..{} took {} bytes where {} were laid out", begin, end, p.size(), size));
    return out;
  }
  out.lead = static_cast<size_t>(base % kAlign);
  out.bytes = p.w().take();
  return out;
}

void put_record(ArchiveWriter& w, size_t at, const tarv_core::Node& n) {
  w.set_u64(at, n.id.value);
  w.set_u64(at + 8, n.repo.value);
  w.set_u8(at + 16, static_cast<uint8_t>(n.confidence));
}
void put_record(ArchiveWriter& w, size_t at, const tarv_core::Edge& e) {
  w.set_u64(at, e.from.value);
  w.set_u64(at + 8, e.to.value);
  w.set_u32(at + 16, e.category.value);
  w.set_u8(at + 20, static_cast<uint8_t>(e.confidence));
}
constexpr size_t list_field(const tarv_core::Node*) { return 20; }
constexpr size_t list_field(const tarv_core::Edge*) { return 24; }

// Where one record list lies in the core.
struct ListPlan {
  uint64_t cells_at = 0;                 // its first run's position
  std::vector<uint64_t> run_at;          // each run's position
  std::vector<uint64_t> run_size;
  uint64_t records_at = 0;               // the 8-aligned record array
  uint64_t end = 0;
};

template <typename Rec>
ListPlan plan_list(const RecordList<Rec>& list, uint64_t at) {
  const size_t n = list.recs.size();
  std::vector<std::array<uint64_t, 4>> sizes =
      chunks::map_slices(n, [&](size_t b, size_t e) { return run_sizes(list, b, e); });
  ListPlan plan;
  plan.cells_at = at;
  for (const auto& s : sizes) {
    plan.run_at.push_back(at);
    plan.run_size.push_back(s[at % 4]);
    at += s[at % 4];
  }
  plan.records_at = round_to(at, tarv_core::kArchivedRecordAlign);
  plan.end = plan.records_at + n * kRecordSize;
  return plan;
}

// The runs made at once, one per thread: the window made before them is
// handed over beside them, so two windows are held at most.
size_t window() { return std::max<size_t>(2, tarv_core::pool::global().size()); }

class CoreSink {
 public:
  explicit CoreSink(const ByteSink& sink) : sink_(sink) {}
  uint64_t at() const { return at_; }
  StoreStatus put(std::string_view bytes) {
    at_ += bytes.size();
    return bytes.empty() ? std::nullopt : sink_(bytes);
  }
  StoreStatus zeros_to(uint64_t to) {
    static constexpr char kZeros[64] = {};
    while (at_ < to)
      if (StoreStatus e = put(std::string_view(kZeros, std::min<uint64_t>(sizeof kZeros, to - at_)))) return e;
    return std::nullopt;
  }

 private:
  const ByteSink& sink_;
  uint64_t at_ = 0;
};

// The list's cells run by run, then its record array, to `out`. A window of
// runs is handed to `out` by one task while the others make the next, so
// the writing overlaps the archiving; the runs still reach `out` in order.
template <typename Rec>
StoreStatus write_list(const RecordList<Rec>& list, const ListPlan& plan, CoreSink& out) {
  const size_t n = list.recs.size();
  std::vector<uint64_t> cells_at;
  cells_at.reserve(n);
  auto hand_over = [&](std::vector<Run>& made) -> StoreStatus {
    for (Run& run : made) {
      if (run.error) return *run.error;
      if (StoreStatus e = out.put(std::string_view(run.bytes).substr(run.lead))) return e;
      cells_at.insert(cells_at.end(), run.cells_at.begin(), run.cells_at.end());
      std::string().swap(run.bytes);
    }
    made.clear();
    return std::nullopt;
  };
  constexpr size_t kHandOver = SIZE_MAX;
  std::vector<Run> ready;
  StoreStatus handed;
  const size_t runs = plan.run_at.size();
  for (size_t first = 0; first < runs; first += window()) {
    std::vector<size_t> tasks{kHandOver};
    for (size_t r = first; r < std::min(runs, first + window()); ++r) tasks.push_back(r);
    std::vector<std::optional<Run>> made = tarv_core::pool::par_map_ordered(tasks, [&](size_t r) -> std::optional<Run> {
      if (r == kHandOver) {
        handed = hand_over(ready);
        return std::nullopt;
      }
      const size_t b = r * chunks::kSlice;
      return archive_run(list, b, std::min(n, b + chunks::kSlice), plan.run_at[r], plan.run_size[r]);
    });
    if (handed) return handed;
    for (std::optional<Run>& run : made)
      if (run) ready.push_back(std::move(*run));
  }
  if (StoreStatus e = hand_over(ready)) return e;
  if (StoreStatus e = out.zeros_to(plan.records_at)) return e;
  // The record array, a window of slices made side by side and handed over
  // in order.
  auto records = [&](size_t b) {
    const size_t e = std::min(n, b + chunks::kSlice);
    Piece p(plan.records_at + b * kRecordSize, (e - b) * kRecordSize);
    const size_t first = p.w().alloc((e - b) * kRecordSize);
    for (size_t i = b; i < e; ++i) {
      const size_t at = first + (i - b) * kRecordSize;
      put_record(p.w(), at, list.recs[i]);
      p.list_to(at + list_field(static_cast<const Rec*>(nullptr)), cells_at[i], list.recs[i].cells.size());
    }
    return p;
  };
  std::vector<size_t> starts;
  const size_t step = window() * chunks::kSlice;
  for (size_t first = 0; first < n; first += step) {
    starts.clear();
    for (size_t b = first; b < std::min(n, first + step); b += chunks::kSlice) starts.push_back(b);
    std::vector<Piece> made = tarv_core::pool::par_map_ordered(starts, records);
    for (const Piece& p : made) {
      if (StoreStatus err = p.status()) return err;
      if (StoreStatus err = out.put(p.bytes())) return err;
    }
  }
  return std::nullopt;
}

}  // namespace

bool CellOverrides::join(std::vector<CellOverrides>& parts, CellOverrides& out) {
  size_t places = 0, bytes = 0;
  for (const CellOverrides& p : parts) {
    places += p.places.size();
    bytes += p.bytes.size();
  }
  if (out.bytes.size() + bytes > UINT32_MAX) return false;
  out.places.reserve(out.places.size() + places);
  out.bytes.reserve(out.bytes.size() + bytes);
  for (CellOverrides& p : parts) {
    const auto base = static_cast<uint32_t>(out.bytes.size());
    for (const Place& at : p.places) out.places.push_back({at.record, at.cell, base + at.end});
    out.bytes.append(p.bytes);
    p = CellOverrides();
  }
  return true;
}

namespace detail {

StoreStatus write_section(const EncodedSection& section, const ByteSink& sink) {
  if (!section.make) return section.bytes.empty() ? std::nullopt : sink(section.bytes);
  uint64_t made = 0;
  if (StoreStatus e = section.make([&](std::string_view b) {
        made += b.size();
        return made > section.made_size || b.empty() ? StoreStatus() : sink(b);
      }))
    return e;
  if (made != section.made_size)
    return StoreError::archive(fmt::format("section '{}' took {} bytes where {} were laid out", section.name, made,
                                           section.made_size));
  return std::nullopt;
}

}  // namespace detail

StoreStatus write_records_to(const RecordsToWrite& records, std::vector<EncodedSection>& sections,
                             const ByteSink& sink) {
  if (!records.header) return StoreError::archive("no header to write");
  const Header& h = *records.header;
  if (records.nodes.size() > UINT32_MAX || records.edges.size() > UINT32_MAX)
    return StoreError::archive("a shard of more than 2^32 records");
  StoreResult<detail::SectionLayout> laid = detail::lay_out_sections(sections);
  if (!laid) return laid.error();
  const uint64_t core_offset = laid->core_offset;

  // The head: the domain and the three registries.
  Piece head(0, 4096);
  const size_t domain = head.w().text_data(h.domain);
  const size_t cell_types = detail::archive_registry(head.w(), h.cell_types);
  const size_t edge_categories = detail::archive_registry(head.w(), h.edge_categories);
  const size_t node_kinds = detail::archive_registry(head.w(), h.node_kinds);
  if (StoreStatus e = head.status()) return e;

  // Every list's place, sized before anything is made.
  static const CellOverrides kNone;
  const RecordList<tarv_core::Node> nodes{records.nodes, records.node_cells ? *records.node_cells : kNone};
  const RecordList<tarv_core::Edge> edges{records.edges, records.edge_cells ? *records.edge_cells : kNone};
  const ListPlan node_plan = plan_list(nodes, head.size());
  const ListPlan edge_plan = plan_list(edges, node_plan.end);

  // The tail: the kinds, the section table and the root.
  Piece tail(edge_plan.end, records.kinds.size() * tarv_core::kArchivedPairSize + 1024);
  ArchiveWriter& t = tail.w();
  const size_t kinds = tarv_core::archive_id_kind_pairs(t, records.kinds);
  const size_t section_table = detail::archive_sections(t, laid->entries);
  t.pad_to(16);
  const size_t root = t.alloc(kContainerRootSize);
  for (size_t i = 0; i < 4; ++i) t.set_u8(root + kMagic + i, h.magic[i]);
  t.set_u32(root + kVersion, h.version);
  if (h.domain.size() <= 8) {
    t.set_text(root + kDomain, h.domain, ArchiveWriter::kNoData);
  } else if (domain != ArchiveWriter::kNoData) {
    t.set_u32(root + kDomain, tarv_core::text_header_word(static_cast<uint32_t>(h.domain.size())));
    tail.offset_to(root + kDomain + 4, domain);
  }
  tail.list_to(root + kCellTypes, cell_types, h.cell_types.size());
  tail.list_to(root + kEdgeCategories, edge_categories, h.edge_categories.size());
  tail.list_to(root + kNodeKinds, node_kinds, h.node_kinds.size());
  t.set_u64(root + kRepo, records.repo.value);
  tail.list_to(root + kNodes, node_plan.records_at, records.nodes.size());
  tail.list_to(root + kEdges, edge_plan.records_at, records.edges.size());
  tail.list_to(root + kKinds, tail.global(kinds), records.kinds.size());
  tail.list_to(root + kSections, tail.global(section_table), laid->entries.size());
  if (StoreStatus e = tail.status()) return e;
  // The tail holds the kinds from here on.
  if (records.release_kinds)
    std::vector<std::pair<tarv_core::NodeId, tarv_core::NodeKindId>>().swap(*records.release_kinds);
  const uint64_t core_len = edge_plan.end + tail.size();

  char preamble[kPreambleSize] = {};
  std::memcpy(preamble, kFileMagic.data(), 8);
  const uint32_t version = kFormatVersion;
  std::memcpy(preamble + 8, &version, 4);
  std::memcpy(preamble + 16, &core_offset, 8);
  std::memcpy(preamble + 24, &core_len, 8);
  CoreSink file(sink);
  if (StoreStatus e = file.put(std::string_view(preamble, kPreambleSize))) return e;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (StoreStatus e = file.zeros_to(laid->entries[i].offset)) return e;
    if (StoreStatus e = detail::write_section(sections[i], [&](std::string_view b) { return file.put(b); })) return e;
    // Written: its bytes, or what its maker holds, are not needed again.
    std::string().swap(sections[i].bytes);
    sections[i].make = nullptr;
  }
  if (StoreStatus e = file.zeros_to(core_offset)) return e;

  CoreSink core(sink);
  if (StoreStatus e = core.put(head.bytes())) return e;
  if (StoreStatus e = write_list(nodes, node_plan, core)) return e;
  if (StoreStatus e = write_list(edges, edge_plan, core)) return e;
  return core.put(tail.bytes());
}

}  // namespace tarv_store::container
