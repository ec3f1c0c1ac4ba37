// A snapshot's records: the cells, nodes, edges, call sites and references
// its blocks hold, the code files their CODE slices are stored against, and
// a block's bytes made from a graph or read back into its place in it.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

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
        const auto& nodes = s.first->nodes;
        for (size_t i = s.second; i < std::min(nodes.size(), s.second + kSlice); ++i)
          for (const tarv_core::Cell& c : nodes[i].cells) {
            const std::string* text = c.cell_type == ct::CODE ? c.payload.shared_text() : nullptr;
            if (!text || !texts.insert(text).second) continue;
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
// graph holds it: a slice as file, offset and length (three 4-byte words);
// a spelt payload as its template's number in the block (its text after
// the number at its first use), its count of holes and each hole's place
// and number (4-byte words), so that neither is spelt out and parsed again.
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
  // `shared`: the template the graph holds, alive while the block is written;
  // null for a template made for this one cell.
  // The cells of a run of records most often share one template: the last
  // one asked for is kept aside.
  Number of(std::string_view tmpl, const std::string* shared) {
    if (shared) {
      if (shared == last_) return {last_n_, false};
      auto [at, fresh] = by_shared_.try_emplace(shared, 0);
      last_ = shared;
      if (!fresh) return {last_n_ = at->second, false};
      const Number n = by_text(tmpl, false);
      at->second = last_n_ = n.n;
      return n;
    }
    return by_text(tmpl, true);
  }

 private:
  Number by_text(std::string_view tmpl, bool temporary) {
    auto found = by_text_.find(tmpl);
    if (found != by_text_.end()) return {found->second, false};
    // A template made for one cell dies with it: its key is kept here.
    const std::string_view key = temporary ? std::string_view(kept_.emplace_back(tmpl)) : tmpl;
    const auto n = static_cast<uint32_t>(by_text_.size());
    by_text_.emplace(key, n);
    return {n, true};
  }
  absl::flat_hash_map<const std::string*, uint32_t> by_shared_;
  const std::string* last_ = nullptr;
  uint32_t last_n_ = 0;
  absl::flat_hash_map<std::string_view, uint32_t> by_text_;
  std::deque<std::string> kept_;
};

// A graph's edges come in runs from one source: the last source's reference
// is kept, and the index is asked only when the source changes.
class LastRef {
 public:
  void write(CompactWriter& w, NodeId id, const NodeIndex* index) {
    if (!known_ || id != id_) {
      id_ = id;
      known_ = true;
      place_ = place_of(id, index);
    }
    write_place(w, id, place_);
  }

 private:
  NodeId id_;
  uint32_t place_ = NodeIndex::kNone;
  bool known_ = false;
};

// What a block's cells are written against: the files the code slices read
// (none for edges), the block's templates and the graph's nodes; for the
// block's edges, their last source.
struct CellSinks {
  const CodeFiles* files = nullptr;
  TemplateNumbers* templates = nullptr;
  const NodeIndex* index = nullptr;
  tarv_core::RepoId repo;
  LastRef* sources = nullptr;
};

// At most what a cell takes in any of its forms: its type and either the
// slice (four numbers), the spelt form (the tag, the number, the template
// as a text, the count of holes and the two holes a payload may have) or
// its bytes (the tag, a length or the compact form's kind and length, the
// bytes). A spelt form made for the cell has a template no longer than the
// cell's bytes, a number being cut out of them for each hole, so the cell's
// size stands in for it, and no cell's form need be found for its bound.
size_t cells_size(const std::vector<tarv_core::Cell>& cells) {
  size_t size = kMaxVarint;
  for (const tarv_core::Cell& c : cells) {
    const std::string* tmpl = c.payload.template_text();
    size += 8 * kMaxVarint + 12 + (tmpl ? tmpl->size() : c.payload.size());
  }
  return size;
}
void write_spelt(CompactWriter& w, const tarv_core::CellPayload& p, TemplateNumbers& templates, bool temporary) {
  const tarv_core::CellPayload::Spelling sp = p.spelling();
  put_varint(w, static_cast<uint32_t>(p.kind) | kSpeltTag);
  const TemplateNumbers::Number n = templates.of(sp.tmpl, temporary ? nullptr : p.template_text());
  put_varint(w, n.n);
  if (n.first) put_text(w, sp.tmpl);
  put_varint(w, sp.holes);
  for (uint32_t i = 0; i < sp.holes; ++i) {
    put_varint(w, sp.hole[i].at);
    put_varint(w, sp.hole[i].value);
  }
}
void write_cells(CompactWriter& w, const std::vector<tarv_core::Cell>& cells, const CellSinks& to) {
  put_varint(w, cells.size());
  for (const tarv_core::Cell& c : cells) {
    put_varint(w, c.cell_type.value);
    const uint32_t kind = static_cast<uint32_t>(c.payload.kind);
    const uint32_t file = to.files && c.cell_type == ct::CODE ? to.files->find(c.payload) : CodeFiles::kNoFile;
    if (file != CodeFiles::kNoFile) {
      // A payload found among the files slices one of them.
      const tarv_code_domain::cells::SlicePlace place = *tarv_code_domain::cells::slice_place(c.payload);
      put_varint(w, kind | kSliceTag);
      put_varint(w, file);
      put_varint(w, place.offset);
      put_varint(w, place.length);
    } else if (c.payload.is_spelt()) {
      write_spelt(w, c.payload, *to.templates, false);
    } else if (auto spelt = spelt_form(c)) {
      write_spelt(w, *spelt, *to.templates, true);
    } else if (std::optional<std::string_view> text = tarv_code_domain::cells::stored_text(c)) {
      put_varint(w, kind);
      put_text(w, *text);
    } else {
      // Bytes follow in the compact form: the kind again, 8-byte length.
      put_varint(w, kind);
      tarv_core::compact_write(w, c.payload);
    }
  }
}

// A node's first byte: its confidence, and this bit when its repository is
// not its graph's (the repository's id follows).
constexpr uint8_t kOtherRepo = 0x10;

size_t record_size(const tarv_core::Node& n) { return 9 + cells_size(n.cells); }
// A node's id is its graph's list of ids' at its position.
void write_record(CompactWriter& w, const tarv_core::Node& n, const CellSinks& to) {
  const bool other = n.repo != to.repo;
  w.u8(static_cast<uint8_t>(tarv_core::ordinal(n.confidence) | (other ? kOtherRepo : 0)));
  if (other) w.u64(n.repo.value);
  write_cells(w, n.cells, to);
}
size_t record_size(const tarv_core::Edge& e) { return 2 * kMaxRef + kMaxVarint + 1 + cells_size(e.cells); }
void write_record(CompactWriter& w, const tarv_core::Edge& e, const CellSinks& to) {
  if (to.sources) to.sources->write(w, e.from, to.index);
  else write_ref(w, e.from, to.index);
  write_ref(w, e.to, to.index);
  put_varint(w, e.category.value);
  w.u8(static_cast<uint8_t>(tarv_core::ordinal(e.confidence)));
  write_cells(w, e.cells, CellSinks{nullptr, to.templates, to.index, to.repo});
}
// A call site and a reference as the blocks write them: their nodes as
// references, their qualifier as its variant number and texts, their
// numbers as varints.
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
size_t record_size(const tarv_code_domain::CallSite& c) {
  return kMaxRef + qualifier_size(c.qualifier) + kMaxVarint;
}
void write_record(CompactWriter& w, const tarv_code_domain::CallSite& c, const CellSinks& to) {
  write_ref(w, c.from, to.index);
  write_qualifier(w, c.qualifier);
  put_varint(w, c.line);
}
size_t record_size(const tarv_code_domain::UnresolvedRef& u) {
  return 2 * kMaxRef + qualifier_size(u.qualifier) + 2 * kMaxVarint;
}
void write_record(CompactWriter& w, const tarv_code_domain::UnresolvedRef& u, const CellSinks& to) {
  write_ref(w, u.from, to.index);
  write_ref(w, u.from_module, to.index);
  write_qualifier(w, u.qualifier);
  put_varint(w, u.category.value);
  put_varint(w, u.line);
}
// The places in the graph's index of the nodes a record names, fetched a
// few records ahead of its writing: the lookups are at random places in a
// table far larger than the caches.
void fetch_refs(const tarv_core::Node&, const NodeIndex&) {}
void fetch_refs(const tarv_core::Edge& e, const NodeIndex& index) {
  index.prefetch(e.from);
  index.prefetch(e.to);
}
void fetch_refs(const tarv_code_domain::CallSite& c, const NodeIndex& index) { index.prefetch(c.from); }
void fetch_refs(const tarv_code_domain::UnresolvedRef& u, const NodeIndex& index) {
  index.prefetch(u.from);
  index.prefetch(u.from_module);
}
// The cells of a record a few records ahead, then, once they are at hand,
// the template of the first cell of a nearer one: both lie at random places
// on the heap, and each record's bound and form read them.
void fetch_cells(const std::vector<tarv_core::Cell>& cells) { __builtin_prefetch(cells.data()); }
void fetch_template(const std::vector<tarv_core::Cell>& cells) {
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
// A block's bytes written into a worker's buffer, room made for each record
// as it comes: a record's bound is taken just before it is written, while
// its cells are at hand, and the buffer grows (keeping what is written)
// when the bound does not fit.
class BlockSink {
 public:
  explicit BlockSink(Buffers::Buf& buf) : buf_(buf) {}
  // A writer with room for `n` bytes after those written.
  CompactWriter room(size_t n) {
    if (buf_.size - at_ < n) buf_.grow(at_, std::max(at_ + n, 2 * buf_.size));
    return CompactWriter(buf_.p.get() + at_);
  }
  void wrote(const CompactWriter& w) { at_ = static_cast<size_t>(w.ptr() - buf_.p.get()); }
  std::string_view bytes() const { return {buf_.p.get(), at_}; }

 private:
  Buffers::Buf& buf_;
  size_t at_ = 0;
};

// A slice of a list's records, its length first. Defined after every
// record's size and writer: the records' own types lead no lookup here.
template <typename T>
void write_records(BlockSink& out, const std::vector<T>& v, Range r, const CellSinks& to) {
  CompactWriter head = out.room(8);
  head.u64(r.size());
  out.wrote(head);
  for (size_t i = r.begin; i < r.end; ++i) {
    if (to.index && i + kFetchAhead < r.end) fetch_refs(v[i + kFetchAhead], *to.index);
    fetch_ahead(v, i, r.end);
    CompactWriter w = out.room(record_size(v[i]));
    write_record(w, v[i], to);
    out.wrote(w);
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
    if (!slot || *slot != text) slot = std::make_shared<const std::string>(text);
    return slot;
  }

 private:
  static constexpr size_t kSlots = 4096;
  std::vector<tarv_core::SharedText> slots_ = std::vector<tarv_core::SharedText>(kSlots);
};

bool read_spelt(BlockReader& r, tarv_core::PayloadKind kind, tarv_core::CellPayload& p, CellSources& from) {
  uint32_t number = 0;
  if (!get_varint(r, number)) return false;
  if (number > from.templates.size()) return r.fail("a spelt cell's template out of order");
  if (number == from.templates.size()) {
    std::string_view text;
    if (!get_text_view(r, text)) return false;
    // On the heap, made by the threads that decode only.
    thread_local std::unique_ptr<SharedTemplates> t_shared;
    if (!t_shared) t_shared = std::make_unique<SharedTemplates>();
    from.templates.push_back(t_shared->get(text));
  }
  const tarv_core::SharedText& shared = from.templates[number];
  const std::string_view tmpl = *shared;
  uint32_t holes = 0;
  tarv_core::Hole hole[2];
  if (!get_varint(r, holes)) return false;
  if (holes > 2) return r.fail("a spelt cell with more than two holes");
  for (uint32_t i = 0; i < holes; ++i) {
    if (!get_varint(r, hole[i].at) || !get_varint(r, hole[i].value)) return false;
    // In order, inside the template and between its characters.
    if (hole[i].at > tmpl.size() || (i && hole[i].at < hole[i - 1].at) ||
        (hole[i].at < tmpl.size() && (static_cast<unsigned char>(tmpl[hole[i].at]) & 0xC0) == 0x80))
      return r.fail("a spelt cell's hole out of place");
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
bool read_cells(BlockReader& r, std::vector<tarv_core::Cell>& cells, CellSources& from) {
  uint64_t count = 0;
  if (!get_varint(r, count)) return false;
  // Three bytes are the least a cell takes.
  if (count > r.remaining() / 3) return r.fail("more cells than the block holds");
  cells.clear();
  cells.reserve(tarv_core::capped_reserve(count, sizeof(tarv_core::Cell)));
  for (uint64_t i = 0; i < count; ++i) {
    tarv_core::Cell& c = cells.emplace_back();
    uint32_t tag = 0;
    if (!get_varint(r, c.cell_type.value) || !get_varint(r, tag)) return false;
    const uint32_t form = tag & (kSliceTag | kSpeltTag);
    const uint32_t ordinal = tag & ~form;
    if (ordinal >= tarv_core::kPayloadKindCount || form == (kSliceTag | kSpeltTag) ||
        (form == kSliceTag && c.cell_type != ct::CODE))
      return r.fail(fmt::format("invalid cell tag {}", tag));
    const auto kind = static_cast<tarv_core::PayloadKind>(ordinal);
    if (form == kSliceTag) {
      uint64_t file = 0, offset = 0, length = 0;
      if (!get_varint(r, file) || !get_varint(r, offset) || !get_varint(r, length)) return false;
      if (file >= from.texts.size() || offset > from.texts[file]->size() ||
          length > from.texts[file]->size() - offset)
        return r.fail("a code slice outside its file");
      c.payload = tarv_core::CellPayload::slice(kind, from.texts[static_cast<size_t>(file)], static_cast<size_t>(offset),
                                                static_cast<size_t>(length));
      continue;
    }
    if (form == kSpeltTag) {
      if (!read_spelt(r, kind, c.payload, from)) return false;
      continue;
    }
    std::string_view view;
    if (kind == tarv_core::PayloadKind::Bytes) {
      uint32_t again = 0;
      if (!r.u32(again) || !r.bytes_view(view)) return false;
      if (again != ordinal) return r.fail("a byte cell's kind differs");
    } else if (!get_text_view(r, view)) {
      return false;
    }
    if (c.cell_type == ct::CODE) {
      c.payload = tarv_core::CellPayload(kind, std::string(view));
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
bool read_record(BlockReader& r, tarv_core::Node& n, CellSources* from) {
  uint8_t head = 0;
  if (!r.u8(head)) return false;
  if (head & kOtherRepo) {
    if (!r.u64(n.repo.value)) return false;
  } else {
    n.repo = from->repo;
  }
  return read_confidence(r, static_cast<uint8_t>(head & ~kOtherRepo), n.confidence) && read_cells(r, n.cells, *from);
}
bool read_record(BlockReader& r, tarv_core::Edge& e, CellSources* from) {
  uint8_t conf = 0;
  return read_ref(r, e.from, from->ids) && read_ref(r, e.to, from->ids) && get_varint(r, e.category.value) &&
         r.u8(conf) && read_confidence(r, conf, e.confidence) && read_cells(r, e.cells, *from);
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
bool read_record(BlockReader& r, tarv_code_domain::CallSite& c, CellSources* from) {
  return read_ref(r, c.from, from->ids) && read_qualifier(r, c.qualifier) && get_varint(r, c.line);
}
bool read_record(BlockReader& r, tarv_code_domain::UnresolvedRef& u, CellSources* from) {
  return read_ref(r, u.from, from->ids) && read_ref(r, u.from_module, from->ids) &&
         read_qualifier(r, u.qualifier) && get_varint(r, u.category.value) && get_varint(r, u.line);
}

// Reads a slice written by `write_records` into its place in `v`; `more` are
// passed on to each record's reader.
template <typename T, typename... More>
bool read_span(BlockReader& r, std::vector<T>& v, Range at, More... more) {
  uint64_t n = 0;
  if (!r.u64(n)) return false;
  if (n != at.size()) return r.fail("slice length differs from the table");
  for (size_t i = at.begin; i < at.end; ++i)
    if (!read_record(r, v[i], more...)) return false;
  return true;
}
// The same for nodes, whose ids the graph's list of ids holds.
bool read_nodes(BlockReader& r, std::vector<tarv_core::Node>& v, Range at, CellSources* from) {
  if (!read_span(r, v, at, from)) return false;
  for (size_t i = at.begin; i < at.end; ++i) v[i].id = (*from->ids)[i];
  return true;
}
}  // namespace

std::string_view raw_block(const Job& job, const tarv_graph::merged::MergedGraph& g, const std::vector<Shape>& shapes,
                           const std::vector<NodeIndex>& indexes, const std::vector<TextOrders>& texts,
                           const CodeFiles& files, Buffers::Buf& buf) {
  TemplateNumbers templates;
  if (job.kind == Job::Cross) {
    // Cross edges join graphs: their ends are named in full.
    const CellSinks to{&files, &templates, nullptr, {}};
    BlockSink out(buf);
    write_records(out, g.cross_edges, Range{0, g.cross_edges.size()}, to);
    return out.bytes();
  }
  const RepoGraph& rg = g.repos[job.graph];
  const NodeIndex& index = indexes[job.graph];
  if (job.kind == Job::Ids) {
    char* begin = buf.get(8 * rg.nodes.size() + 1);
    CompactWriter w(begin);
    for (const tarv_core::Node& n : rg.nodes) w.u64(n.id.value);
    return {begin, static_cast<size_t>(w.ptr() - begin)};
  }
  if (job.kind == Job::Tables) {
    const TableWrite table{table_part(shapes[job.graph], job.piece), texts[job.graph]};
    char* begin = buf.get(table_size(rg, table));
    CompactWriter w(begin);
    write_table(w, rg, table, TableSinks{rg.nodes, index});
    return {begin, static_cast<size_t>(w.ptr() - begin)};
  }
  LastRef sources;
  const CellSinks to{&files, &templates, &index, rg.repo, &sources};
  const PieceRanges r = PieceRanges::of(shapes[job.graph], job.piece);
  BlockSink out(buf);
  write_records(out, rg.nodes, r.nodes, to);
  write_records(out, rg.edges, r.edges, to);
  write_records(out, rg.unresolved_calls, r.calls, to);
  write_records(out, rg.unresolved_refs, r.refs, to);
  return out.bytes();
}

std::string read_ids(std::string_view raw, NodeIds& ids, const Shape& shape) {
  if (raw.size() != 8 * shape.nodes) return "an ids block of another length than its graph's";
  ids.resize(static_cast<size_t>(shape.nodes));
  BlockReader r(raw);
  for (NodeId& id : ids) r.u64(id.value);
  return {};
}
std::string read_block(const Job& job, std::string_view raw, tarv_graph::merged::MergedGraph& g,
                       const std::vector<Shape>& shapes, const std::vector<NodeIds>& ids, const CodeTexts& texts,
                       GraphTexts* graph_texts) {
  BlockReader r(raw);
  bool ok = false;
  if (job.kind == Job::Cross) {
    CellSources from{texts, nullptr, {}, {}};
    ok = read_span(r, g.cross_edges, Range{0, g.cross_edges.size()}, &from);
  } else if (job.kind == Job::Tables) {
    ok = read_table(r, g.repos[job.graph], table_part(shapes[job.graph], job.piece), TableSources{ids[job.graph]},
                    graph_texts[job.graph]);
  } else {
    RepoGraph& rg = g.repos[job.graph];
    const PieceRanges p = PieceRanges::of(shapes[job.graph], job.piece);
    CellSources from{texts, &ids[job.graph], rg.repo, {}};
    ok = read_nodes(r, rg.nodes, p.nodes, &from) && read_span(r, rg.edges, p.edges, &from) &&
         read_span(r, rg.unresolved_calls, p.calls, &from) && read_span(r, rg.unresolved_refs, p.refs, &from);
  }
  if (!ok) return r.error().empty() ? std::string("damaged block") : r.error();
  if (r.remaining() != 0) return "trailing bytes in a block";
  return {};
}

}  // namespace tarv_engine::build::snapshot::detail
