// A snapshot's records: the cells, nodes, edges, call sites and references
// its blocks hold, the code files their CODE slices are stored against, and
// a block's bytes made from a graph or read back into its place in it.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

#include <absl/strings/string_view.h>

#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/file_parse.h"
#include "engine/src/pipeline/steps/build_snapshot_codec.h"
#include "engine/src/pipeline/steps/parallel.h"

namespace tarv_engine::build::snapshot::detail {

CodeFiles code_files_of(const tarv_graph::merged::MergedGraph& g, const FileTexts* known) {
  // Each text's first node and the file its POSITION names, found per slice
  // of the nodes on the pool; the slices' finds are then taken in node
  // order, so the files are listed as one pass over the nodes would list
  // them.
  struct Seen {
    const std::string* text;
    std::optional<std::string> file;  // the path as the walk has it, escapes read
  };
  constexpr size_t kSlice = 8192;
  std::vector<std::pair<const RepoGraph*, size_t>> slices;
  for (const RepoGraph& rg : g.repos)
    for (size_t at = 0; at < rg.nodes.size(); at += kSlice) slices.emplace_back(&rg, at);
  std::vector<std::vector<Seen>> found =
      parallel::par_map_ordered(slices, [](const std::pair<const RepoGraph*, size_t>& s) {
        std::vector<Seen> out;
        absl::flat_hash_set<const std::string*> texts;
        // Neighbouring nodes most often slice one file: the text met last
        // is known without asking the set.
        const std::string* last = nullptr;
        const auto& nodes = s.first->nodes;
        for (size_t i = s.second; i < std::min(nodes.size(), s.second + kSlice); ++i)
          for (const tarv_core::Cell& c : nodes[i].cells) {
            const std::string* text = c.cell_type == ct::CODE ? c.payload.shared_text() : nullptr;
            if (!text || text == last) continue;
            last = text;
            if (!texts.insert(text).second) continue;
            const tarv_core::Cell* pos = nodes[i].cell(ct::POSITION);
            out.push_back({text, pos ? tarv_code_domain::cells::position_file(*pos) : std::nullopt});
          }
        return out;
      });
  CodeFiles out;
  absl::flat_hash_set<std::string> paths;
  for (std::vector<Seen>& slice : found)
    for (auto& [text, file] : slice) {
      if (out.index.contains(text)) continue;
      if (!file || text->size() > UINT32_MAX || !paths.insert(*file).second) {
        out.index.emplace(text, CodeFiles::kNoFile);
        continue;
      }
      out.index.emplace(text, static_cast<uint32_t>(out.files.size()));
      out.files.push_back({text, std::move(*file), {}});
    }
  // A text the walk read carries its checksum; any other is hashed here.
  std::vector<walk::TextSum> sums = parallel::par_map_ordered(out.files, [&](const CodeFile& f) {
    std::optional<walk::TextSum> s = known ? known->sum_of(f.path, f.text) : std::nullopt;
    return s ? *s : walk::text_sum(*f.text);
  });
  for (size_t i = 0; i < sums.size(); ++i) out.files[i].sum = sums[i];
  return out;
}

namespace {

// A cell's payload kind with one of these bits set is stored in the form the
// graph holds it: a slice as its file, offset and length; a spelt payload
// as its template's number in the block (its text at its first use), its
// count of holes and each hole's place and number, so that neither is
// spelt out and parsed again.
constexpr uint32_t kSliceTag = 0x10;
constexpr uint32_t kSpeltTag = 0x20;

// The spelt form a decoding would give a cell held as plain JSON bytes, so
// that a graph gives the same file whether it was built or decoded.
std::optional<tarv_core::CellPayload> spelt_form(const tarv_core::Cell& c) {
  if (c.payload.is_spelt() || !c.payload.is_json() || (c.cell_type != ct::POSITION && c.cell_type != ct::EVIDENCE))
    return std::nullopt;
  tarv_core::CellPayload p =
      tarv_code_domain::cells::stored_payload(c.cell_type, c.payload.kind, *tarv_code_domain::cells::stored_text(c));
  if (!p.is_spelt()) return std::nullopt;
  return p;
}

// The spelt templates a block has written, numbered in the order first
// written: a template's text is written at its first use in the block and
// every later use names its number, so that a block repeats no template and
// its decoding makes each one once.
class TemplateNumbers {
 public:
  struct Number {
    uint32_t n = 0;
    bool first = false;  // the first use: the text follows the number
  };
  // Room for about `expected` templates: a block of a large graph meets
  // hundreds, and a table grown one doubling at a time would hash every
  // text again at each, reading it from memory once more.
  void reserve(size_t expected) {
    by_shared_.reserve(expected);
    by_text_.reserve(expected);
  }
  // `shared`: the template the graph holds, alive while the block is written;
  // null for a template made for this one cell.
  // The cells of a run of records most often share one template: the last
  // one asked for is kept aside.
  // A record's cells take turns among a few templates: the templates met
  // recently are kept by their address in a small table of their own,
  // asked before the map.
  Number of(std::string_view tmpl, const std::string* shared) {
    if (shared) {
      if (shared == last_) return {last_n_, false};
      last_ = shared;
      Recent& recent = recent_[(reinterpret_cast<uintptr_t>(shared) >> 4) % kRecent];
      if (recent.shared == shared) return {last_n_ = recent.n, false};
      auto [at, fresh] = by_shared_.try_emplace(shared, 0);
      if (!fresh) {
        recent = {shared, at->second};
        return {last_n_ = at->second, false};
      }
      const Number n = by_text(tmpl, false);
      at->second = last_n_ = n.n;
      recent = {shared, n.n};
      return n;
    }
    return by_text(tmpl, true);
  }

 private:
  Number by_text(std::string_view tmpl, bool temporary) {
    const auto n = static_cast<uint32_t>(by_text_.size());
    if (!temporary) {
      // The graph's template outlives the block: it is its own key, and the
      // text is hashed once whether it is new or not.
      auto [at, fresh] = by_text_.try_emplace(absl::string_view(tmpl.data(), tmpl.size()), n);
      return {at->second, fresh};
    }
    auto found = by_text_.find(absl::string_view(tmpl.data(), tmpl.size()));
    if (found != by_text_.end()) return {found->second, false};
    // A template made for one cell dies with it: its key is kept here.
    const std::string& key = kept_.emplace_back(tmpl);
    by_text_.emplace(absl::string_view(key.data(), key.size()), n);
    return {n, true};
  }
  struct Recent {
    const std::string* shared = nullptr;
    uint32_t n = 0;
  };
  static constexpr size_t kRecent = 64;
  std::array<Recent, kRecent> recent_{};
  absl::flat_hash_map<const std::string*, uint32_t> by_shared_;
  const std::string* last_ = nullptr;
  uint32_t last_n_ = 0;
  // Keyed by absl's own view, which absl hashes itself: the standard one
  // would be hashed by the standard library's slower hash.
  absl::flat_hash_map<absl::string_view, uint32_t> by_text_;
  std::deque<std::string> kept_;
};

// A graph's edges come in runs from one source: the last source's reference
// is kept, and the index is asked only when the source changes.
// A graph's edges come in runs from one source: the last source's place is
// kept, and the index is asked only when the source changes.
class LastRef {
 public:
  uint32_t place(NodeId id, const NodeIndex* index) {
    if (!known_ || id != id_) {
      id_ = id;
      known_ = true;
      place_ = place_of(id, index);
    }
    return place_;
  }

 private:
  NodeId id_;
  uint32_t place_ = NodeIndex::kNone;
  bool known_ = false;
};

// A slice of the lists is laid out by column: each field of its records in
// a stream of its own, the streams one after another behind their lengths,
// so that LZ4 finds like beside like. The nodes a record names and the
// numbers that run on from record to record (lines, holes, offsets) are
// written as steps from the last of their stream.
enum Column : uint8_t {
  kHeads,         // the lists' lengths; the nodes' confidences and repositories
  kNodeCells,     // a node's count of cells, each cell's type and tag
  kEdgeCells,
  kSliceFiles,    // a code slice's file, its offset (a step from the end of
  kSliceOffsets,  // the slice before it) and its length
  kSliceLengths,
  kTemplateNumbers,
  kTemplateTexts,
  kHoleSpots,     // a spelt cell's count of holes and their places, or 0
  kNodeHoles,     // hole values: the first a step from the last cell's first,
  kNodeHoles2,    // the second a step from its cell's first
  kEdgeHoles,
  kEdgeHoles2,
  kDocTexts,
  kTexts,
  kEdgeFrom,
  kEdgeTo,
  kEdgeKinds,     // an edge's category and confidence
  kCallFrom,
  kQualifiers,
  kLines,
  kRefFrom,
  kRefModules,
  kRefCategories,
  kColumns
};

// The last number of each stream written as steps.
struct Steps {
  uint64_t slice_end = 0;
  uint64_t node_hole = 0, edge_hole = 0;
  uint64_t edge_from = 0, edge_to = 0;
  uint64_t call_from = 0, ref_from = 0, ref_module = 0;
  uint64_t line = 0;
};

// Where a spelt cell's holes sit in its template: most often where they sat
// the last time the block used that template, which is then not written
// again.
struct Spots {
  static constexpr uint32_t kUnused = UINT32_MAX;
  uint32_t holes = kUnused;  // kUnused: the template not used yet
  std::array<uint32_t, 2> at{};
  // Compared field by field: the defaulted comparison calls memcmp for the
  // array, once for every spelt cell of a block.
  friend bool operator==(const Spots& a, const Spots& b) {
    return a.holes == b.holes && a.at[0] == b.at[0] && a.at[1] == b.at[1];
  }
};

// The streams a cell's fields go to, a node's or an edge's.
struct CellColumns {
  Column cells, holes, holes2;
  uint64_t Steps::*last_hole;
};
constexpr CellColumns kOfNodes{kNodeCells, kNodeHoles, kNodeHoles2, &Steps::node_hole};
constexpr CellColumns kOfEdges{kEdgeCells, kEdgeHoles, kEdgeHoles2, &Steps::edge_hole};

// A slice's columns written into a worker's buffers, room made for each
// record as it comes: a record's bound is taken just before it is written,
// while its cells are at hand, and any column that lacks room for it grows
// (keeping what is written).
class ColumnSink {
 public:
  explicit ColumnSink(std::vector<Buffers::Buf>& bufs) : bufs_(bufs) {
    bufs_.resize(kColumns);
    w_.reserve(kColumns);
    for (Buffers::Buf& b : bufs_) w_.emplace_back(b.get(64));
  }
  // Room for `n` bytes after those written, in every column. A record
  // writes at most its bound into any one column, so the columns are only
  // looked at once the bounds asked for since the last look exceed the
  // least room any of them had then.
  void room(size_t n) {
    if (n <= slack_) {
      slack_ -= n;
      return;
    }
    size_t least = SIZE_MAX;
    for (size_t c = 0; c < kColumns; ++c) {
      Buffers::Buf& b = bufs_[c];
      const auto at = static_cast<size_t>(w_[c].ptr() - b.p.get());
      if (b.size - at < n) {
        b.grow(at, std::max(at + n, 2 * b.size));
        w_[c] = CompactWriter(b.p.get() + at);
      }
      least = std::min(least, b.size - at);
    }
    slack_ = least - n;
  }
  CompactWriter& operator[](Column c) { return w_[c]; }
  // The columns' lengths, then the columns, in `out`.
  std::string_view join(Buffers::Buf& out) {
    size_t total = kColumns * kMaxVarint;
    for (size_t c = 0; c < kColumns; ++c) total += size(c);
    char* begin = out.get(total);
    CompactWriter w(begin);
    for (size_t c = 0; c < kColumns; ++c) put_varint(w, size(c));
    for (size_t c = 0; c < kColumns; ++c) w.raw(bufs_[c].p.get(), size(c));
    return {begin, static_cast<size_t>(w.ptr() - begin)};
  }
  Steps steps;
  std::vector<Spots> spots;  // by template number

 private:
  size_t size(size_t c) const { return static_cast<size_t>(w_[c].ptr() - bufs_[c].p.get()); }
  std::vector<Buffers::Buf>& bufs_;
  std::vector<CompactWriter> w_;
  size_t slack_ = 0;  // bytes every column can still take unlooked
};

// What a block's cells are written against: the files the code slices read
// (none for edges), the block's templates and the graph's nodes; for the
// block's edges, their last source.
// The cross edges join graphs: their ends are named by their places among
// all the graphs' nodes, one graph's after the other's.
class AllPlaces {
 public:
  AllPlaces(const std::vector<NodeIndex>& indexes, const tarv_graph::merged::MergedGraph& g) : indexes_(indexes) {
    uint64_t at = 0;
    for (const RepoGraph& rg : g.repos) {
      base_.push_back(at);
      at += rg.nodes.size();
    }
  }
  // The place of `id` in the first graph that holds it; kNone for none.
  uint32_t find(NodeId id) const {
    for (size_t i = 0; i < indexes_.size(); ++i) {
      const uint32_t place = indexes_[i].find(id);
      if (place == NodeIndex::kNone) continue;
      const uint64_t at = base_[i] + place;
      return at < NodeIndex::kNone ? static_cast<uint32_t>(at) : NodeIndex::kNone;
    }
    return NodeIndex::kNone;
  }

 private:
  const std::vector<NodeIndex>& indexes_;
  std::vector<uint64_t> base_;
};

struct CellSinks {
  const CodeFiles* files = nullptr;
  TemplateNumbers* templates = nullptr;
  const NodeIndex* index = nullptr;
  tarv_core::RepoId repo;
  LastRef* sources = nullptr;
  const AllPlaces* all = nullptr;  // for the cross edges
  uint32_t place(NodeId id) const { return all ? all->find(id) : place_of(id, index); }
};

// At most what a cell takes in any of its forms, in any one column: its
// type and either the slice (four numbers), the spelt form (the tag, the
// number, the template as a text, the count of holes and the two holes a
// payload may have) or its bytes (the tag, a length or the compact form's
// kind and length, the bytes). A spelt form made for the cell has a
// template no longer than the cell's bytes, a number being cut out of them
// for each hole, so the cell's size stands in for it, and no cell's form
// need be found for its bound.
size_t cells_size(std::span<const tarv_core::Cell> cells) {
  size_t size = kMaxVarint;
  for (const tarv_core::Cell& c : cells) {
    const std::string* tmpl = c.payload.template_text();
    size += 8 * kMaxVarint + 12 + (tmpl ? tmpl->size() : c.payload.size());
  }
  return size;
}
void write_spelt(ColumnSink& out, const CellColumns& cols, const tarv_core::CellPayload& p,
                 TemplateNumbers& templates, bool temporary) {
  const tarv_core::CellPayload::Spelling sp = p.spelling();
  put_varint(out[cols.cells], static_cast<uint32_t>(p.kind) | kSpeltTag);
  const TemplateNumbers::Number n = templates.of(sp.tmpl, temporary ? nullptr : p.template_text());
  put_varint(out[kTemplateNumbers], n.n);
  if (n.first) put_text(out[kTemplateTexts], sp.tmpl);
  // 0: where the template's holes sat last; else the count plus one and
  // the places.
  if (n.n >= out.spots.size()) out.spots.resize(n.n + 1);
  Spots now{sp.holes, {}};
  for (uint32_t i = 0; i < sp.holes; ++i) now.at[i] = sp.hole[i].at;
  CompactWriter& spots = out[kHoleSpots];
  if (out.spots[n.n] == now) {
    put_varint(spots, 0);
  } else {
    put_varint(spots, uint64_t{sp.holes} + 1);
    for (uint32_t i = 0; i < sp.holes; ++i) put_varint(spots, sp.hole[i].at);
    out.spots[n.n] = now;
  }
  if (sp.holes > 0) put_step(out[cols.holes], sp.hole[0].value, out.steps.*cols.last_hole);
  if (sp.holes > 1) {
    uint64_t first = sp.hole[0].value;
    put_step(out[cols.holes2], sp.hole[1].value, first);
  }
}
void write_cells(ColumnSink& out, const CellColumns& cols, std::span<const tarv_core::Cell> cells,
                 const CellSinks& to) {
  CompactWriter& head = out[cols.cells];
  put_varint(head, cells.size());
  for (const tarv_core::Cell& c : cells) {
    put_varint(head, c.cell_type.value);
    const uint32_t kind = static_cast<uint32_t>(c.payload.kind);
    const uint32_t file = to.files && c.cell_type == ct::CODE ? to.files->find(c.payload) : CodeFiles::kNoFile;
    if (file != CodeFiles::kNoFile) {
      // A payload found among the files slices one of them.
      const tarv_code_domain::cells::SlicePlace place = *tarv_code_domain::cells::slice_place(c.payload);
      put_varint(head, kind | kSliceTag);
      put_varint(out[kSliceFiles], file);
      put_step(out[kSliceOffsets], place.offset, out.steps.slice_end);
      out.steps.slice_end += place.length;
      put_varint(out[kSliceLengths], place.length);
    } else if (c.payload.is_spelt()) {
      write_spelt(out, cols, c.payload, *to.templates, false);
    } else if (auto spelt = spelt_form(c)) {
      write_spelt(out, cols, *spelt, *to.templates, true);
    } else if (std::optional<std::string_view> text = tarv_code_domain::cells::stored_text(c)) {
      put_varint(head, kind);
      put_text(out[c.cell_type == ct::DOC ? kDocTexts : kTexts], *text);
    } else {
      // Bytes follow in the compact form: the kind again, 8-byte length.
      put_varint(head, kind);
      tarv_core::compact_write(out[kTexts], c.payload);
    }
  }
}

// A node's first byte: its confidence, and this bit when its repository is
// not its graph's (the repository's id follows).
constexpr uint8_t kOtherRepo = 0x10;

size_t record_size(const tarv_core::Node& n) { return 9 + cells_size(n.cells); }
// A node's id is its graph's list of ids' at its position.
void write_record(ColumnSink& out, const tarv_core::Node& n, const CellSinks& to) {
  const bool other = n.repo != to.repo;
  CompactWriter& head = out[kHeads];
  head.u8(static_cast<uint8_t>(tarv_core::ordinal(n.confidence) | (other ? kOtherRepo : 0)));
  if (other) head.u64(n.repo.value);
  write_cells(out, kOfNodes, n.cells, to);
}
size_t record_size(const tarv_core::Edge& e) { return 2 * kMaxRef + kMaxVarint + 1 + cells_size(e.cells); }
void write_record(ColumnSink& out, const tarv_core::Edge& e, const CellSinks& to) {
  const uint32_t from = to.sources ? to.sources->place(e.from, to.index) : to.place(e.from);
  write_step(out[kEdgeFrom], e.from, from, out.steps.edge_from);
  write_step(out[kEdgeTo], e.to, to.place(e.to), out.steps.edge_to);
  put_varint(out[kEdgeKinds], e.category.value);
  out[kEdgeKinds].u8(static_cast<uint8_t>(tarv_core::ordinal(e.confidence)));
  write_cells(out, kOfEdges, e.cells, CellSinks{nullptr, to.templates, to.index, to.repo});
}
// A reference as the blocks write it: its nodes as steps, its qualifier as
// its variant number and texts, its line as a step and its other numbers as
// varints. A call site is written the same way, from its compact list.
size_t qualifier_size(const tarv_code_domain::CallQualifier& q) {
  size_t n = kMaxVarint;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, tarv_code_domain::CallQualifier::Attribute>)
          n += 2 * kMaxVarint + x.base.size() + x.name.size();
        else if constexpr (std::is_same_v<T, tarv_code_domain::CallQualifier::ComplexReceiver>)
          n += 2 * kMaxVarint + x.receiver.size() + x.name.size();
        else
          n += kMaxVarint + x.name.size();
      },
      q.v);
  return n;
}
void write_qualifier(CompactWriter& w, const tarv_code_domain::CallQualifier& q) {
  put_varint(w, q.index());
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, tarv_code_domain::CallQualifier::Attribute>) {
          put_text(w, x.base);
          put_text(w, x.name);
        } else if constexpr (std::is_same_v<T, tarv_code_domain::CallQualifier::ComplexReceiver>) {
          put_text(w, x.receiver);
          put_text(w, x.name);
        } else {
          put_text(w, x.name);
        }
      },
      q.v);
}
size_t record_size(const tarv_code_domain::UnresolvedRef& u) {
  return 2 * kMaxRef + qualifier_size(u.qualifier) + 2 * kMaxVarint;
}
void write_record(ColumnSink& out, const tarv_code_domain::UnresolvedRef& u, const CellSinks& to) {
  write_step(out[kRefFrom], u.from, to.place(u.from), out.steps.ref_from);
  write_step(out[kRefModules], u.from_module, to.place(u.from_module), out.steps.ref_module);
  write_qualifier(out[kQualifiers], u.qualifier);
  put_varint(out[kRefCategories], u.category.value);
  put_step(out[kLines], u.line, out.steps.line);
}
// The places in the graph's index of the nodes a record names, fetched a
// few records ahead of its writing: the lookups are at random places in a
// table far larger than the caches.
void fetch_refs(const tarv_core::Node&, const NodeIndex&) {}
void fetch_refs(const tarv_core::Edge& e, const NodeIndex& index) {
  index.prefetch(e.from);
  index.prefetch(e.to);
}
void fetch_refs(const tarv_code_domain::UnresolvedRef& u, const NodeIndex& index) {
  index.prefetch(u.from);
  index.prefetch(u.from_module);
}
// The cells of a record a few records ahead, then, once they are at hand,
// the template of the first cell of a nearer one: both lie at random places
// on the heap, and each record's bound and form read them.
void fetch_cells(std::span<const tarv_core::Cell> cells) { __builtin_prefetch(cells.data()); }
void fetch_template(std::span<const tarv_core::Cell> cells) {
  if (cells.empty()) return;
  if (const std::string* tmpl = cells.front().payload.template_text()) __builtin_prefetch(tmpl);
}
template <typename T>
void fetch_ahead(const std::vector<T>& v, size_t i, size_t end) {
  if constexpr (std::is_same_v<T, tarv_core::Edge> || std::is_same_v<T, tarv_core::Node>) {
    if (i + kFetchAhead < end) fetch_cells(v[i + kFetchAhead].cells);
    if (i + kFetchAhead / 2 < end) fetch_template(v[i + kFetchAhead / 2].cells);
  }
}
// A slice of a list's records, its length first. Defined after every
// record's size and writer: the records' own types lead no lookup here.
template <typename T>
void write_records(ColumnSink& out, const std::vector<T>& v, Range r, const CellSinks& to) {
  out.room(8);
  out[kHeads].u64(r.size());
  for (size_t i = r.begin; i < r.end; ++i) {
    // The index's places are fetched further ahead than the cells: each
    // probe waits on memory well beyond the caches.
    if (to.index && i + 2 * kFetchAhead < r.end) fetch_refs(v[i + 2 * kFetchAhead], *to.index);
    fetch_ahead(v, i, r.end);
    out.room(record_size(v[i]));
    write_record(out, v[i], to);
  }
}

// A slice of the unbound call sites, its length first: each site's caller
// as a step, its qualifier as its variant number and texts, its line as a
// step.
void write_records(ColumnSink& out, const tarv_code_domain::SiteList& v, Range r, const CellSinks& to) {
  out.room(8);
  out[kHeads].u64(r.size());
  auto it = v.iterator_at(r.begin);
  auto ahead = v.iterator_at(std::min(r.end, r.begin + 2 * kFetchAhead));
  for (size_t i = r.begin; i < r.end; ++i, ++it) {
    if (to.index && i + 2 * kFetchAhead < r.end) {
      to.index->prefetch((*ahead).from);
      ++ahead;
    }
    const tarv_code_domain::SiteList::View c = *it;
    out.room(kMaxRef + kMaxVarint + (c.two_texts() ? 2 : 1) * kMaxVarint + c.first.size() + c.second.size() +
             kMaxVarint);
    write_step(out[kCallFrom], c.from, to.place(c.from), out.steps.call_from);
    put_varint(out[kQualifiers], c.kind);
    put_text(out[kQualifiers], c.first);
    if (c.two_texts()) put_text(out[kQualifiers], c.second);
    put_step(out[kLines], c.line, out.steps.line);
  }
}

// What a block's cells are read against: the files' texts, and the spelt
// templates met so far in the block by their numbers, shared as a build
// shares them.
struct CellSources {
  const CodeTexts& texts;
  const NodeIds* ids = nullptr;
  tarv_core::RepoId repo;
  std::vector<tarv_core::SharedText> templates;
};

// The templates this thread made last, by their text: a template every
// block of a graph uses is made once per thread rather than once per block.
// A fixed set of slots keeps the table from growing with the graph.
class SharedTemplates {
 public:
  tarv_core::SharedText get(std::string_view text) {
    tarv_core::SharedText& slot = slots_[std::hash<std::string_view>()(text) % kSlots];
    if (!slot || *slot != text) slot = tarv_core::make_shared_text(text);
    return slot;
  }

 private:
  static constexpr size_t kSlots = 4096;
  std::vector<tarv_core::SharedText> slots_ = std::vector<tarv_core::SharedText>(kSlots);
};

// This thread's table; on the heap, made by the threads that decode only.
SharedTemplates& thread_templates() {
  thread_local std::unique_ptr<SharedTemplates> t_shared;
  if (!t_shared) t_shared = std::make_unique<SharedTemplates>();
  return *t_shared;
}


// A slice's columns as they are read: a reader over each, and the last
// number of each stream read as steps.
struct Columns {
  std::vector<BlockReader> in;
  Steps steps;
  std::vector<Spots> spots;  // by template number
  BlockReader& operator[](Column c) { return in[c]; }
  // The first fault met in any column.
  std::string error() const {
    for (const BlockReader& r : in)
      if (!r.error().empty()) return r.error();
    return {};
  }
};

// Cuts a slice's bytes into its columns; the fault, if any.
std::string split_columns(std::string_view raw, Columns& cols) {
  BlockReader r(raw);
  std::array<uint64_t, kColumns> sizes{};
  uint64_t total = 0;
  for (uint64_t& n : sizes) {
    if (!get_varint(r, n)) return r.error();
    if (n > r.remaining()) return "a column runs past its block";
    total += n;
  }
  if (total != r.remaining()) return "a block's columns do not fill it";
  cols.in.reserve(kColumns);
  for (uint64_t n : sizes) {
    std::string_view bytes;
    r.take(static_cast<size_t>(n), bytes);
    cols.in.emplace_back(bytes);
  }
  return {};
}

bool read_spelt(Columns& in, const CellColumns& cols, tarv_core::PayloadKind kind, tarv_core::CellPayload& p,
                CellSources& from) {
  BlockReader& numbers = in[kTemplateNumbers];
  uint32_t number = 0;
  if (!get_varint(numbers, number)) return false;
  if (number > from.templates.size()) return numbers.fail("a spelt cell's template out of order");
  if (number == from.templates.size()) {
    std::string_view text;
    if (!get_text_view(in[kTemplateTexts], text)) return false;
    from.templates.push_back(thread_templates().get(text));
  }
  const tarv_core::SharedText& shared = from.templates[number];
  const std::string_view tmpl = *shared;
  BlockReader& spots = in[kHoleSpots];
  if (number >= in.spots.size()) in.spots.resize(from.templates.size());
  Spots& last = in.spots[number];
  uint32_t given = 0;
  if (!get_varint(spots, given)) return false;
  if (given == 0) {
    if (last.holes == Spots::kUnused) return spots.fail("a spelt cell's holes not given");
  } else {
    if (given > 3) return spots.fail("a spelt cell with more than two holes");
    Spots now{given - 1, {}};
    for (uint32_t i = 0; i < now.holes; ++i) {
      if (!get_varint(spots, now.at[i])) return false;
      // In order, inside the template and between its characters.
      if (now.at[i] > tmpl.size() || (i && now.at[i] < now.at[i - 1]) ||
          (now.at[i] < tmpl.size() && (static_cast<unsigned char>(tmpl[now.at[i]]) & 0xC0) == 0x80))
        return spots.fail("a spelt cell's hole out of place");
    }
    last = now;
  }
  const uint32_t holes = last.holes;
  tarv_core::Hole hole[2];
  for (uint32_t i = 0; i < holes; ++i) hole[i].at = last.at[i];
  if (holes > 0 && !get_step(in[cols.holes], hole[0].value, in.steps.*cols.last_hole)) return false;
  if (holes > 1) {
    uint64_t first = hole[0].value;
    if (!get_step(in[cols.holes2], hole[1].value, first)) return false;
  }
  switch (holes) {
    case 0: p = tarv_core::CellPayload::spelt(kind, shared, {}); break;
    case 1: p = tarv_core::CellPayload::spelt(kind, shared, {hole[0]}); break;
    default: p = tarv_core::CellPayload::spelt(kind, shared, {hole[0], hole[1]}); break;
  }
  return true;
}

// Reads cells written by `write_cells`: slices into the files' texts, spelt
// payloads as they were, other CODE owned, and the rest as a build makes
// them from their bytes.
template <typename Cells>
bool read_cells(Columns& in, const CellColumns& cols, Cells& cells, CellSources& from) {
  BlockReader& head = in[cols.cells];
  uint64_t count = 0;
  if (!get_varint(head, count)) return false;
  // A cell's type and tag take two bytes or more.
  if (count > head.remaining() / 2) return head.fail("more cells than the block holds");
  cells.clear();
  cells.reserve(tarv_core::capped_reserve(count, sizeof(tarv_core::Cell)));
  for (uint64_t i = 0; i < count; ++i) {
    tarv_core::Cell& c = cells.emplace_back();
    uint32_t tag = 0;
    if (!get_varint(head, c.cell_type.value) || !get_varint(head, tag)) return false;
    const uint32_t form = tag & (kSliceTag | kSpeltTag);
    const uint32_t ordinal = tag & ~form;
    if (ordinal >= tarv_core::kPayloadKindCount || form == (kSliceTag | kSpeltTag) ||
        (form == kSliceTag && c.cell_type != ct::CODE))
      return head.fail(fmt::format("invalid cell tag {}", tag));
    const auto kind = static_cast<tarv_core::PayloadKind>(ordinal);
    if (form == kSliceTag) {
      uint64_t file = 0, length = 0;
      uint32_t offset = 0;
      if (!get_varint(in[kSliceFiles], file) || !get_step(in[kSliceOffsets], offset, in.steps.slice_end) ||
          !get_varint(in[kSliceLengths], length))
        return false;
      in.steps.slice_end += length;
      if (file >= from.texts.size() || offset > from.texts[file]->size() ||
          length > from.texts[file]->size() - offset)
        return in[kSliceFiles].fail("a code slice outside its file");
      c.payload = tarv_core::CellPayload::slice(kind, from.texts[static_cast<size_t>(file)], static_cast<size_t>(offset),
                                                static_cast<size_t>(length));
      continue;
    }
    if (form == kSpeltTag) {
      if (!read_spelt(in, cols, kind, c.payload, from)) return false;
      continue;
    }
    std::string_view view;
    BlockReader& texts = in[c.cell_type == ct::DOC && kind != tarv_core::PayloadKind::Bytes ? kDocTexts : kTexts];
    if (kind == tarv_core::PayloadKind::Bytes) {
      uint32_t again = 0;
      if (!texts.u32(again) || !texts.bytes_view(view)) return false;
      if (again != ordinal) return texts.fail("a byte cell's kind differs");
    } else if (!get_text_view(texts, view)) {
      return false;
    }
    if (c.cell_type == ct::CODE) {
      c.payload = tarv_core::CellPayload(kind, std::string(view));
      continue;
    }
    if (c.cell_type == ct::IMPORTS && kind == tarv_core::PayloadKind::Json) {
      // Every node of a file lists the same libraries: the nodes share one
      // text, as the build gave them.
      c.payload = tarv_core::CellPayload::slice(kind, thread_templates().get(view), 0, view.size());
      continue;
    }
    c.payload = tarv_code_domain::cells::stored_payload(c.cell_type, kind, view);
  }
  return true;
}

bool read_confidence(BlockReader& r, uint8_t byte, tarv_core::Confidence& c) {
  const std::optional<tarv_core::Confidence> conf = tarv_core::confidence_from_ordinal(byte);
  if (!conf) return r.fail(fmt::format("invalid confidence {}", byte));
  c = *conf;
  return true;
}
// A node; its id is set from the graph's ids by the caller.
bool read_record(Columns& in, tarv_core::Node& n, CellSources* from) {
  BlockReader& head = in[kHeads];
  uint8_t byte = 0;
  if (!head.u8(byte)) return false;
  if (byte & kOtherRepo) {
    if (!head.u64(n.repo.value)) return false;
  } else {
    n.repo = from->repo;
  }
  return read_confidence(head, static_cast<uint8_t>(byte & ~kOtherRepo), n.confidence) &&
         read_cells(in, kOfNodes, n.cells, *from);
}
bool read_record(Columns& in, tarv_core::Edge& e, CellSources* from) {
  BlockReader& kinds = in[kEdgeKinds];
  uint8_t conf = 0;
  return read_step(in[kEdgeFrom], e.from, from->ids, in.steps.edge_from) &&
         read_step(in[kEdgeTo], e.to, from->ids, in.steps.edge_to) && get_varint(kinds, e.category.value) &&
         kinds.u8(conf) && read_confidence(kinds, conf, e.confidence) && read_cells(in, kOfEdges, e.cells, *from);
}
bool read_text(BlockReader& r, std::string& out) {
  std::string_view v;
  if (!get_text_view(r, v)) return false;
  out.assign(v);
  return true;
}
bool read_qualifier(BlockReader& r, tarv_code_domain::CallQualifier& q) {
  using Q = tarv_code_domain::CallQualifier;
  uint32_t i = 0;
  if (!get_varint(r, i)) return false;
  switch (i) {
    case 0: return read_text(r, q.v.emplace<Q::Bare>().name);
    case 1: return read_text(r, q.v.emplace<Q::SelfMethod>().name);
    case 2: return read_text(r, q.v.emplace<Q::SuperMethod>().name);
    case 3: {
      auto& x = q.v.emplace<Q::Attribute>();
      return read_text(r, x.base) && read_text(r, x.name);
    }
    case 4: {
      auto& x = q.v.emplace<Q::ComplexReceiver>();
      return read_text(r, x.receiver) && read_text(r, x.name);
    }
    default:
      return r.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", i,
                                tarv_code_domain::kCallQualifierVariants));
  }
}
bool read_record(Columns& in, tarv_code_domain::UnresolvedRef& u, CellSources* from) {
  return read_step(in[kRefFrom], u.from, from->ids, in.steps.ref_from) &&
         read_step(in[kRefModules], u.from_module, from->ids, in.steps.ref_module) &&
         read_qualifier(in[kQualifiers], u.qualifier) && get_varint(in[kRefCategories], u.category.value) &&
         get_step(in[kLines], u.line, in.steps.line);
}

// Reads a slice of call sites written by `write_records` as part `piece` of
// `list`.
bool read_calls(Columns& in, tarv_code_domain::SiteList& list, size_t piece, Range at, CellSources* from) {
  uint64_t n = 0;
  if (!in[kHeads].u64(n)) return false;
  if (n != at.size()) return in[kHeads].fail("slice length differs from the table");
  tarv_code_domain::SiteList part;
  part.reserve(at.size(), 0);
  for (size_t i = 0; i < at.size(); ++i) {
    tarv_code_domain::SiteList::View c;
    uint32_t kind = 0;
    BlockReader& q = in[kQualifiers];
    if (!read_step(in[kCallFrom], c.from, from->ids, in.steps.call_from) || !get_varint(q, kind)) return false;
    if (kind >= tarv_code_domain::kCallQualifierVariants)
      return q.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", kind,
                                tarv_code_domain::kCallQualifierVariants));
    c.kind = static_cast<uint8_t>(kind);
    if (!get_text_view(q, c.first) || (c.two_texts() && !get_text_view(q, c.second)) ||
        !get_step(in[kLines], c.line, in.steps.line))
      return false;
    part.push_back(c);
  }
  part.shrink_texts();
  list.put_part(piece, std::move(part));
  return true;
}

// Reads a slice written by `write_records` into its place in `v`; `more` are
// passed on to each record's reader.
template <typename T, typename... More>
bool read_span(Columns& in, std::vector<T>& v, Range at, More... more) {
  uint64_t n = 0;
  if (!in[kHeads].u64(n)) return false;
  if (n != at.size()) return in[kHeads].fail("slice length differs from the table");
  for (size_t i = at.begin; i < at.end; ++i)
    if (!read_record(in, v[i], more...)) return false;
  return true;
}
// The same for nodes, whose ids the graph's list of ids holds.
bool read_nodes(Columns& in, std::vector<tarv_core::Node>& v, Range at, CellSources* from) {
  if (!read_span(in, v, at, from)) return false;
  for (size_t i = at.begin; i < at.end; ++i) v[i].id = (*from->ids)[i];
  return true;
}

// A graph's ids block: each node's kind plus one when its id is the code
// domain's hash of the graph's repository, that kind and its qname, as
// `made` marks it; else 0 and the id. The hashes are taken before the
// blocks are made, while the qnames table's order is found, so that this
// block only writes them out.
std::string_view write_ids(const RepoGraph& rg, const std::vector<uint32_t>& made, Buffers::Buf& buf) {
  const auto& nodes = rg.nodes;
  char* begin = buf.get(9 * nodes.size() + 1);
  CompactWriter w(begin);
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (made[i]) {
      put_varint(w, made[i]);
    } else {
      w.u8(0);
      w.u64(nodes[i].id.value);
    }
  }
  return {begin, static_cast<size_t>(w.ptr() - begin)};
}

// About how many spelt templates a block of this many nodes and edges
// meets: a built Go tree's blocks meet one for every ten to fifteen.
size_t expected_templates(size_t records) { return records / 8; }

}  // namespace

std::string_view raw_block(const Job& job, const tarv_graph::merged::MergedGraph& g, const std::vector<Shape>& shapes,
                           const std::vector<NodeIndex>& indexes, const std::vector<TextOrders>& texts,
                           const CodeFiles& files, Buffers::Pair& bufs) {
  TemplateNumbers templates;
  if (job.kind == Job::Cross) {
    const AllPlaces all(indexes, g);
    const CellSinks to{&files, &templates, nullptr, {}, nullptr, &all};
    ColumnSink out(bufs.columns);
    write_records(out, g.cross_edges, Range{0, g.cross_edges.size()}, to);
    return out.join(bufs.raw);
  }
  const RepoGraph& rg = g.repos[job.graph];
  const NodeIndex& index = indexes[job.graph];
  if (job.kind == Job::Ids) return write_ids(rg, texts[job.graph].made, bufs.raw);
  if (job.kind == Job::Tables) {
    const TableWrite table{table_part(shapes[job.graph], job.piece), texts[job.graph]};
    return write_table(bufs.raw, rg, table, TableSinks{rg.nodes, index});
  }
  LastRef sources;
  const CellSinks to{&files, &templates, &index, rg.repo, &sources};
  const PieceRanges r = PieceRanges::of(shapes[job.graph], job.piece);
  templates.reserve(expected_templates(r.nodes.size() + r.edges.size()));
  ColumnSink out(bufs.columns);
  out.spots.reserve(expected_templates(r.nodes.size() + r.edges.size()));
  write_records(out, rg.nodes, r.nodes, to);
  write_records(out, rg.edges, r.edges, to);
  write_records(out, rg.unresolved_calls, r.calls, to);
  write_records(out, rg.unresolved_refs, r.refs, to);
  return out.join(bufs.raw);
}

TextOrder qname_order_met(const RepoGraph& rg, std::span<const tarv_core::Node> nodes, size_t first,
                          std::vector<uint32_t>& made, std::vector<uint32_t>& kinds) {
  const TextMap& qnames = rg.nav.node_qnames;
  const auto& kind_of = rg.nav.node_kinds;
  TextOrder order;
  order.reserve(std::min(qnames.size(), nodes.size()));
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i + kFetchAhead < nodes.size()) {
      const NodeId ahead = nodes[i + kFetchAhead].id;
      qnames.prefetch(ahead);
      kind_of.prefetch(ahead);
    }
    const NodeId id = nodes[i].id;
    const auto place = static_cast<uint32_t>(first + i);
    const auto kind = kind_of.find(id);
    const bool marked = kind != kind_of.end() && kind->second.value < UINT32_MAX;
    if (marked) kinds[place] = kind->second.value + 1;
    auto it = qnames.find(id);
    if (it == qnames.end()) continue;
    order.emplace_back(it.place(), place);
    if (marked && NodeId::from_parts("code", rg.repo, kind->second, it.text()) == id)
      made[place] = kind->second.value + 1;
  }
  return order;
}

void mark_made_ids(const RepoGraph& rg, std::span<const TextOrder::value_type> met, std::vector<uint32_t>& made) {
  const auto& nodes = rg.nodes;
  const auto& kinds = rg.nav.node_kinds;
  for (size_t k = 0; k < met.size(); ++k) {
    if (k + kFetchAhead < met.size() && met[k + kFetchAhead].second != KeyWriter::kNone)
      kinds.prefetch(nodes[met[k + kFetchAhead].second].id);
    const uint32_t place = met[k].second;
    if (place == KeyWriter::kNone) continue;
    const NodeId id = nodes[place].id;
    const auto kind = kinds.find(id);
    if (kind != kinds.end() && kind->second.value < UINT32_MAX &&
        NodeId::from_parts("code", rg.repo, kind->second, met[k].first.text()) == id)
      made[place] = kind->second.value + 1;
  }
}

std::string read_ids(std::string_view raw, ReadIds& out, const Shape& shape) {
  const auto n = static_cast<size_t>(shape.nodes);
  if (out.ids.size() != n || out.made.size() != n) return "an ids block of another length than its graph's";
  BlockReader r(raw);
  for (size_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    if (!get_varint(r, v)) break;
    if (v == 0) {
      r.u64(out.ids[i].value);
    } else if (v > UINT32_MAX) {
      r.fail("a node kind past 32 bits");
    } else {
      out.made[i] = static_cast<uint32_t>(v);
    }
  }
  if (!r.error().empty()) return r.error();
  if (r.remaining() != 0) return "trailing bytes in an ids block";
  return {};
}

std::string make_ids(ReadIds& ids, tarv_core::RepoId repo, const std::vector<TextEntries>& qnames) {
  // Each slice names its nodes by ascending position; the slices follow one
  // another, so that each is made on its own.
  size_t last = 0;
  bool any = false;
  for (const TextEntries& texts : qnames) {
    const std::vector<TextEntry>& slice = texts.entries;
    auto first = std::find_if(slice.begin(), slice.end(), [](const TextEntry& e) { return e.place != KeyReader::kNone; });
    if (first == slice.end()) continue;
    if (any && first->place <= last) return "qnames slices that overlap";
    auto back = std::find_if(slice.rbegin(), slice.rend(), [](const TextEntry& e) { return e.place != KeyReader::kNone; });
    last = back->place;
    any = true;
  }
  std::vector<size_t> slices(qnames.size());
  std::iota(slices.begin(), slices.end(), size_t{0});
  const std::vector<size_t> made = parallel::par_map_ordered(slices, [&](size_t k) {
    size_t n = 0;
    qnames[k].each([&](const TextEntry& e, NodeId, std::string_view text) {
      if (e.place == KeyReader::kNone || ids.made[e.place] == 0) return;
      ids.ids[e.place] = NodeId::from_parts("code", repo, tarv_core::NodeKindId(ids.made[e.place] - 1), text);
      ++n;
    });
    return n;
  });
  const size_t wanted = ids.made.size() - static_cast<size_t>(std::count(ids.made.begin(), ids.made.end(), 0u));
  if (std::accumulate(made.begin(), made.end(), size_t{0}) != wanted) return "a node's id lacks its qname";
  return {};
}

std::string read_block(const Job& job, std::string_view raw, uint64_t packed, tarv_graph::merged::MergedGraph& g,
                       const std::vector<Shape>& shapes, const std::vector<NodeIds>& ids, const CodeTexts& texts,
                       GraphTexts* graph_texts) {
  if (job.kind == Job::Tables) {
    BlockReader r(raw, packed);
    if (!read_table(r, g.repos[job.graph], table_part(shapes[job.graph], job.piece), TableSources{ids[job.graph]},
                    graph_texts[job.graph]))
      return r.error().empty() ? std::string("damaged block") : r.error();
    if (r.remaining() != 0) return "trailing bytes in a block";
    return {};
  }
  Columns in;
  if (std::string fault = split_columns(raw, in); !fault.empty()) return fault;
  bool ok = false;
  if (job.kind == Job::Cross) {
    NodeIds all;
    size_t n = 0;
    for (const NodeIds& graph : ids) n += graph.size();
    all.reserve(n);
    for (const NodeIds& graph : ids) all.insert(all.end(), graph.begin(), graph.end());
    CellSources from{texts, &all, {}, {}};
    ok = read_span(in, g.cross_edges, Range{0, g.cross_edges.size()}, &from);
  } else {
    RepoGraph& rg = g.repos[job.graph];
    const PieceRanges p = PieceRanges::of(shapes[job.graph], job.piece);
    CellSources from{texts, &ids[job.graph], rg.repo, {}};
    ok = read_nodes(in, rg.nodes, p.nodes, &from) && read_span(in, rg.edges, p.edges, &from) &&
         read_calls(in, rg.unresolved_calls, job.piece, p.calls, &from) &&
         read_span(in, rg.unresolved_refs, p.refs, &from);
  }
  if (!ok) {
    std::string fault = in.error();
    return fault.empty() ? std::string("damaged block") : fault;
  }
  for (const BlockReader& r : in.in)
    if (r.remaining() != 0) return "trailing bytes in a block";
  return {};
}

}  // namespace tarv_engine::build::snapshot::detail
