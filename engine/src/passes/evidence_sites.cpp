#include "engine/src/passes/evidence_sites.h"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/text.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "engine/src/passes/chunks.h"
#include "graph/src/view.h"

namespace tarv_engine::passes {
namespace {

namespace ev = tarv_code_domain::evidence;
namespace cells = tarv_code_domain::cells;
using tarv_core::NodeId;

constexpr uint32_t kNoFile = UINT32_MAX;

// Where an edge end is, with its file as an index into the pass's file list
// (many nodes share a file, so each file text is kept once).
struct Site {
  uint32_t file = kNoFile;
  uint32_t line = 0;
  tarv_core::NodeKindId kind;
  // A MODULE with neither a location nor IMPORTS whose qname ends in its own
  // name: its qname read as a path, as an index into the file list.
  uint32_t module_file = kNoFile;
  bool has_line = false;
  bool has_kind = false;
};

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(from, start);
    out.append(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    out.append(to);
    start = at + from.size();
  }
}

// File texts by first use; the indexes a run hands out are its own. Each
// text is held once, by the list, and the table looks it up through a view
// into it (a deque keeps the texts in place as it grows).
struct FileList {
  std::deque<std::string> texts;
  absl::flat_hash_map<std::string_view, uint32_t> index;

  // Nodes come file by file, so the last file given is checked before the
  // table.
  uint32_t last = kNoFile;

  uint32_t intern(std::string_view text) {
    return intern_with(text, [&] { texts.emplace_back(text); });
  }
  uint32_t intern(std::string&& text) {
    return intern_with(text, [&] { texts.push_back(std::move(text)); });
  }

 private:
  template <typename Add>
  uint32_t intern_with(std::string_view text, Add&& add) {
    if (last != kNoFile && texts[last] == text) return last;
    auto it = index.find(text);
    if (it == index.end()) {
      const uint32_t at = static_cast<uint32_t>(texts.size());
      add();
      it = index.emplace(texts.back(), at).first;
    }
    last = it->second;
    return last;
  }
};

// Node ids, spread: the top bits pick a region of the site index, lower
// bits a slot within it.
uint64_t spread(NodeId id) { return (id.value ^ (id.value >> 29)) * 0x9E3779B97F4A7C15ull; }

constexpr size_t kRegionBits = 6;
constexpr size_t kRegions = size_t{1} << kRegionBits;
size_t region_of(uint64_t spread_id) { return static_cast<size_t>(spread_id >> (64 - kRegionBits)); }

struct NodeRun {
  std::vector<Site> sites;
  // The id of each record, beside its site: the regions read them in their
  // own order, and the node records are far larger.
  std::vector<NodeId> ids;
  FileList files;
  // Positions within the run of the records of each region, in order:
  // region k's are [region_start[k], region_start[k + 1]) of `by_region`,
  // one list for all regions rather than one growing list each.
  std::vector<uint32_t> by_region;
  std::array<uint32_t, kRegions + 1> region_start{};

  std::span<const uint32_t> region(size_t k) const {
    return std::span<const uint32_t>(by_region).subspan(region_start[k], region_start[k + 1] - region_start[k]);
  }
  // Sorts the records into their regions, keeping their order within each.
  void place_regions() {
    std::array<uint32_t, kRegions> next{};
    for (NodeId id : ids) ++next[region_of(spread(id))];
    uint32_t at = 0;
    for (size_t k = 0; k < kRegions; ++k) {
      region_start[k] = at;
      at += next[k];
      next[k] = region_start[k];
    }
    region_start[kRegions] = at;
    by_region.resize(ids.size());
    for (uint32_t i = 0; i < ids.size(); ++i) by_region[next[region_of(spread(ids[i]))]++] = i;
  }
};

// What the POSITION cells of one spelt template say of a node's place,
// learnt once per template: whether the file is usable and, when it is, the
// file (an index into the run's file list) and the line, fixed or the
// payload's first hole. `ok` is false for a template read the long way.
struct PlaceEntry {
  tarv_core::CellPayload keep;  // holds the template
  uint32_t holes = 0;
  uint32_t at[2] = {0, 0};
  uint32_t file = kNoFile;
  uint32_t line = 0;  // without holes
  bool ok = false;
  bool usable = false;
  bool has_line = false;
};

class PlaceMemo {
 public:
  // The entry of a spelt POSITION payload's template, when it applies to
  // this payload, spelt as `s`.
  const PlaceEntry* get(const tarv_core::Cell& cell, const tarv_core::CellPayload::Spelling& s, FileList& files) {
    const std::string* tmpl = cell.payload.template_text();
    const PlaceEntry* e = last_;
    if (tmpl != last_tmpl_) {
      auto [it, fresh] = entries_.try_emplace(tmpl);
      if (fresh) it->second = learn(cell, files);
      last_tmpl_ = tmpl;
      e = last_ = &it->second;
    }
    if (!e->ok) return nullptr;
    if (s.holes != e->holes) return nullptr;
    for (uint32_t i = 0; i < s.holes; ++i)
      if (s.hole[i].at != e->at[i]) return nullptr;
    return e;
  }

 private:
  // The file of a template in the compact form producers write,
  // {"file":F,"start_line":S,"end_line":E} with both lines in holes and a
  // file spelt as it stands, which the reader takes as written with the
  // holes' numbers as its lines; none for any other template.
  static std::optional<std::string_view> compact_file(const tarv_core::CellPayload::Spelling& s) {
    constexpr std::string_view kHead = "{\"file\":\"", kStart = "\",\"start_line\":", kEnd = ",\"end_line\":";
    if (s.holes != 2 || !s.tmpl.starts_with(kHead)) return std::nullopt;
    const size_t start = s.hole[0].at, end = s.hole[1].at;
    if (start < kHead.size() + kStart.size() || end != start + kEnd.size() || s.tmpl.size() != end + 1 ||
        s.tmpl.substr(start - kStart.size(), kStart.size()) != kStart || s.tmpl.substr(start, kEnd.size()) != kEnd ||
        s.tmpl.back() != '}')
      return std::nullopt;
    const std::string_view file = s.tmpl.substr(kHead.size(), start - kStart.size() - kHead.size());
    for (const char ch : file) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return std::nullopt;
    }
    return file;
  }

  static PlaceEntry learn(const tarv_core::Cell& cell, FileList& files) {
    PlaceEntry e;
    const tarv_core::CellPayload::Spelling spelt = cell.payload.spelling();
    if (const std::optional<std::string_view> file = compact_file(spelt)) {
      e.holes = 2;
      e.at[0] = spelt.hole[0].at;
      e.at[1] = spelt.hole[1].at;
      e.keep = cell.payload;
      e.ok = true;
      e.usable = !file->empty();
      if (e.usable) {
        e.file = files.intern(*file);
        e.has_line = true;
      }
      return e;
    }
    const std::optional<cells::Position> pos = cells::read<cells::Position>(cell);
    if (!pos) return e;
    const tarv_core::CellPayload::Spelling s = cell.payload.spelling();
    e.holes = s.holes;
    std::optional<uint32_t> line;
    if (pos->start_line && *pos->start_line >= 0 && *pos->start_line <= int64_t{UINT32_MAX})
      line = static_cast<uint32_t>(*pos->start_line);
    if (s.holes == 2) {
      // The line is the first hole's when the same template with other
      // numbers reads as the same file with those numbers' start line.
      e.at[0] = s.hole[0].at;
      e.at[1] = s.hole[1].at;
      const uint32_t other[2] = {s.hole[0].value == 1 ? 2u : 1u, s.hole[1].value == 1 ? 2u : 1u};
      const tarv_core::Cell probe{cell.cell_type,
                                  tarv_core::CellPayload::spelt(cell.payload.kind, tarv_core::make_shared_text(s.tmpl),
                                                                {tarv_core::Hole{e.at[0], other[0]}, tarv_core::Hole{e.at[1], other[1]}})};
      const std::optional<cells::Position> moved = cells::read<cells::Position>(probe);
      if (!moved || moved->file != pos->file || pos->start_line != int64_t{s.hole[0].value} ||
          moved->start_line != int64_t{other[0]})
        return e;
    } else if (s.holes != 0) {
      return e;
    }
    e.keep = cell.payload;
    e.ok = true;
    e.usable = pos->file && !pos->file->empty();
    if (e.usable) {
      e.file = files.intern(*pos->file);
      e.has_line = line.has_value();
      e.line = line.value_or(0);
    }
    return e;
  }

  absl::flat_hash_map<const std::string*, PlaceEntry> entries_;
  const std::string* last_tmpl_ = nullptr;
  const PlaceEntry* last_ = nullptr;
};

// Where the node's POSITION cells place it, as `evidence::locate` reads
// them, for cells spelt on known templates: false when it could not tell
// (the node is then located the long way).
bool place_of(std::span<const tarv_core::Cell> cells, FileList& files, PlaceMemo& memo, Site& e) {
  for (const tarv_core::Cell& c : cells) {
    // A cell the POSITION reader refuses is passed over.
    if (c.cell_type != tarv_code_domain::cell_type::POSITION || c.payload.is_bytes()) continue;
    if (!c.payload.is_spelt()) return false;
    const tarv_core::CellPayload::Spelling s = c.payload.spelling();
    const PlaceEntry* p = memo.get(c, s, files);
    if (!p) return false;
    if (!p->usable) continue;
    e.file = p->file;
    e.has_line = p->holes ? true : p->has_line;
    e.line = p->holes ? s.hole[0].value : p->line;
    return true;
  }
  return false;
}

Site site_of(const tarv_graph::view::GraphView& view, const tarv_graph::view::NodeRef& node, FileList& files,
             PlaceMemo& memo) {
  Site e;
  bool located = place_of(node.cells(), files, memo, e);
  if (!located) {
    std::optional<ev::Location> location = ev::locate(node.cells());
    if (location) {
      e.file = files.intern(std::move(location->file));
      e.has_line = location->line.has_value();
      e.line = location->line.value_or(0);
      located = true;
    }
  }
  if (auto k = view.kind_in(node.graph(), node.id())) {
    e.kind = *k;
    e.has_kind = true;
  }
  if (!located && e.has_kind && e.kind == tarv_code_domain::node_kind::MODULE &&
      !node.cell(tarv_code_domain::cell_type::IMPORTS)) {
    auto q = view.qname_in(node.graph(), node.id());
    auto n = view.name_in(node.graph(), node.id());
    if (q && n) {
      size_t at = q->rfind("::");
      std::string_view last = at == std::string_view::npos ? *q : q->substr(at + 2);
      if (!last.empty() && last == *n) e.module_file = files.intern(replace_all(*q, "::", "/"));
    }
  }
  return e;
}

// What one run of edges counted. Emitters are numbered by first use, their
// counts kept by number, so that a template read once keeps its emitter's
// number for every record spelt on it.
struct EdgeRun {
  static constexpr uint32_t kNoEmitter = UINT32_MAX;

  FillStats counts;
  absl::flat_hash_map<std::string, uint32_t> emitter_ids;
  std::vector<uint64_t> emitter_counts;

  void count(ev::Basis basis, std::string_view emitter) { count_at(basis, id_of(emitter)); }

  void count_at(ev::Basis basis, uint32_t emitter) {
    switch (basis) {
      case ev::Basis::site: ++counts.site; break;
      case ev::Basis::from_node: ++counts.from_node; break;
      case ev::Basis::to_node: ++counts.to_node; break;
      case ev::Basis::file: ++counts.file; break;
      case ev::Basis::none: ++counts.none; break;
    }
    ++emitter_counts[emitter];
  }

  // The number of `emitter`. Edges of a few emitters mostly come
  // interleaved: the last emitters met are kept at hand before the table.
  uint32_t id_of(std::string_view emitter) {
    for (const Recent& r : recent_)
      if (r.id != kNoEmitter && r.emitter == emitter) return r.id;
    auto [it, fresh] =
        emitter_ids.try_emplace(absl::string_view(emitter.data(), emitter.size()), static_cast<uint32_t>(emitter_counts.size()));
    if (fresh) {
      emitter_counts.push_back(0);
      // The table may have moved its keys, and a short key's text with it.
      recent_ = {};
    }
    recent_[next_] = Recent{it->first, it->second};
    next_ = (next_ + 1) % recent_.size();
    return it->second;
  }

 private:
  struct Recent {
    std::string_view emitter;  // the table's key
    uint32_t id = kNoEmitter;
  };
  std::array<Recent, 4> recent_{};
  size_t next_ = 0;
};

// The site of every node id: open-addressed tables of (id, site), one per
// region of ids, each filled by one task and sized from its count of rows.
// The first row of an id keeps its slot. A lookup lands on one slot, the
// site beside the id. Id 0 marks a free slot, so the site of a node whose id
// is 0 is kept beside the tables.
class SiteIndex {
 public:
  // Region `k` holding `count` records, which `feed(put)` hands over in
  // order as `put(id, site)`.
  template <typename Feed>
  void fill(size_t k, size_t count, Feed&& feed) {
    Table& t = tables_[k];
    if (count == 0) return;
    t.slots.assign(count + count / 2 + 1, Slot{});
    feed([&](NodeId id, const Site& site) {
      if (id.value == 0) {
        // Ids of one value share a region: one task writes this.
        if (!zero_) zero_ = site;
        return;
      }
      for (size_t i = t.start(spread(id));; i = t.next(i)) {
        Slot& s = t.slots[i];
        if (s.id() == 0) {
          s.set_id(id.value);
          s.site = site;
          return;
        }
        if (s.id() == id.value) return;
      }
    });
  }

  // The slot where `find(id)` starts looking, for the caller to prefetch. The
  // caller prefetches it itself: the compiler takes a function that only
  // prefetches for one without effects and drops its calls.
  const void* first_slot(NodeId id) const {
    const uint64_t h = spread(id);
    const Table& t = tables_[region_of(h)];
    return t.slots.empty() ? nullptr : &t.slots[t.start(h)];
  }

  const Site* find(NodeId id) const {
    if (id.value == 0) return zero_ ? &*zero_ : nullptr;
    const uint64_t h = spread(id);
    const Table& t = tables_[region_of(h)];
    if (t.slots.empty()) return nullptr;
    for (size_t i = t.start(h);; i = t.next(i)) {
      const Slot& s = t.slots[i];
      const uint64_t at = s.id();
      if (at == 0) return nullptr;
      if (at == id.value) return &s.site;
    }
  }

 private:
  // The id in two halves, so that the slot takes the site's alignment and
  // no padding.
  struct Slot {
    uint32_t id_low = 0;
    uint32_t id_high = 0;
    Site site;
    uint64_t id() const { return uint64_t{id_high} << 32 | id_low; }
    void set_id(uint64_t id) {
      id_low = static_cast<uint32_t>(id);
      id_high = static_cast<uint32_t>(id >> 32);
    }
  };
  struct Table {
    std::vector<Slot> slots;
    // 32 bits of the spread id below the region's, scaled to the table's size.
    size_t start(uint64_t spread_id) const {
      return static_cast<size_t>((((spread_id >> 20) & 0xFFFFFFFFu) * slots.size()) >> 32);
    }
    size_t next(size_t i) const { return i + 1 == slots.size() ? 0 : i + 1; }
  };
  static_assert(sizeof(Slot) == 8 + sizeof(Site));
  std::array<Table, kRegions> tables_;
  std::optional<Site> zero_;
};

// The texts of spelt EVIDENCE templates the pass writes, shared by every
// record that spells the same way; each text is held once, by the records'
// shared string, and the table looks it up through a view into it. The
// table is cut into shards by the text's hash, each with its own lock, so
// that the runs rarely wait on one another.
class Templates {
 public:
  tarv_core::SharedText get(std::string_view text) {
    const absl::string_view key(text.data(), text.size());
    const size_t h = absl::HashOf(key);
    Shard& shard = shards_[(h >> 7) % kShards];
    {
      std::lock_guard<std::mutex> lock(shard.mu);
      auto it = shard.table.find(key);
      if (it != shard.table.end()) return it->second;
    }
    // Copied outside the lock; a run that stored the same text meanwhile
    // wins, and this copy is dropped.
    tarv_core::SharedText made = tarv_core::make_shared_text(text);
    std::lock_guard<std::mutex> lock(shard.mu);
    return shard.table.try_emplace(absl::string_view(made->data(), made->size()), made).first->second;
  }

 private:
  static constexpr size_t kShards = 64;
  struct Shard {
    std::mutex mu;
    absl::flat_hash_map<absl::string_view, tarv_core::SharedText> table;
  };
  std::array<Shard, kShards> shards_;
};

// A spelt record's template as read once: the record, its texts pointing
// into the spelling `keep` holds of its own, its line (when it has one) in
// the payload's one hole. `ok` is false for a template read the long way.
struct ReadEntry {
  tarv_core::Cell keep;
  cells::EvidenceView view;
  uint32_t holes = 0;
  uint32_t at = 0;
  bool ok = false;
  // The run's number for the view's emitter, once counted.
  uint32_t emitter = EdgeRun::kNoEmitter;
};

// A record's completed form, per template it was read from: the new
// template and the place of its line.
struct WriteKey {
  const std::string* from = nullptr;
  uint32_t file = kNoFile;
  ev::Basis basis = ev::Basis::none;
  bool line = false;

  friend bool operator==(const WriteKey&, const WriteKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const WriteKey& k) {
    return H::combine(std::move(h), k.from, k.file, static_cast<uint8_t>(k.basis), k.line);
  }
};
struct WriteEntry {
  tarv_core::SharedText tmpl;
  uint32_t at = 0;
  bool ok = false;
};

// The completed forms every run has made, by key, so that a form is made
// once per pass rather than once per run that meets it. Each entry keeps the
// payload it was read from: its template, the key's `from`, stays alive and
// its address is not reused while the pass runs. Sharded by key like
// `Templates`.
class Writes {
 public:
  // The entry of `key`, made by `make()` the first time any run asks for
  // it. The entry is made outside the shard's lock, so that runs making other
  // forms of the shard do not wait on it; when two runs make one form at
  // once, the first one stored is kept, and both make the same entry anyway.
  template <typename Make>
  WriteEntry get(const WriteKey& key, const tarv_core::CellPayload& from, Make&& make) {
    const size_t h = absl::HashOf(key);
    Shard& shard = shards_[(h >> 7) % kShards];
    {
      std::lock_guard<std::mutex> lock(shard.mu);
      auto it = shard.table.find(key);
      if (it != shard.table.end()) return it->second.entry;
    }
    WriteEntry made = make();
    std::lock_guard<std::mutex> lock(shard.mu);
    auto [it, fresh] = shard.table.try_emplace(key);
    if (fresh) {
      it->second.keep = from;
      it->second.entry = std::move(made);
    }
    return it->second.entry;
  }

 private:
  static constexpr size_t kShards = 64;
  struct Kept {
    tarv_core::CellPayload keep;
    WriteEntry entry;
  };
  struct Shard {
    std::mutex mu;
    absl::flat_hash_map<WriteKey, Kept> table;
  };
  std::array<Shard, kShards> shards_;
};

// What a run of edges learnt of the templates it met.
class TemplateMemo {
 public:
  // The entry of a spelt payload's template.
  ReadEntry& read(const tarv_core::Cell& cell) {
    const std::string* tmpl = cell.payload.template_text();
    if (tmpl == last_tmpl_) return *last_read_;
    auto [it, fresh] = reads_.try_emplace(tmpl);
    if (fresh) it->second = learn(cell);
    last_tmpl_ = tmpl;
    last_read_ = &it->second;
    return it->second;
  }

  // The entry of `rec` (read from `from`, the payload `key.from` belongs to)
  // with `file` (an index into the pass's file list) spelt as `write_view`
  // spells it. The key fixes the form: its texts come from the template and
  // the file, and the template leaves the line's digits out.
  const WriteEntry& write(const WriteKey& key, const tarv_core::CellPayload& from, const cells::EvidenceView& rec,
                          Writes& made_forms, Templates& shared, tarv_core::json::Writer& w) {
    // Neighbouring edges mostly come from one file and template.
    if (last_write_ && key == last_key_) return *last_write_;
    auto [it, fresh] = writes_.try_emplace(key);
    last_key_ = key;
    last_write_ = &it->second;
    if (!fresh) return it->second;
    it->second = made_forms.get(key, from, [&] { return make(key, rec, shared, w); });
    return it->second;
  }

 private:
  // A form's text around its file: the record spelt with an empty file,
  // and where the file's text goes in it.
  struct Skeleton {
    std::string text;
    size_t file_at = 0;
    uint32_t at = 0;
    bool ok = false;
  };
  struct SkeletonKey {
    const std::string* from = nullptr;
    ev::Basis basis = ev::Basis::none;
    bool line = false;
    bool file = false;

    friend bool operator==(const SkeletonKey&, const SkeletonKey&) = default;
    template <typename H>
    friend H AbslHashValue(H h, const SkeletonKey& k) {
      return H::combine(std::move(h), k.from, static_cast<uint8_t>(k.basis), k.line, k.file);
    }
  };

  // A text the writer copies into a string as it stands.
  static bool spelt_as_is(std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
  }

  // The form of `rec` under `key`. The record's other texts are spelt as
  // they stand (they were read so) and the members keep their order, so a
  // file spelt as it stands goes into the text of the record with an empty
  // file, and every later place moves by its length; any other file is
  // spelt the long way.
  WriteEntry make(const WriteKey& key, const cells::EvidenceView& rec, Templates& shared, tarv_core::json::Writer& w) {
    WriteEntry out;
    const std::string_view file = rec.file.value_or(std::string_view());
    if (!spelt_as_is(file)) {
      if (const std::optional<uint32_t> at = cells::view_template(rec, w)) {
        out.tmpl = shared.get(w.text());
        out.at = *at;
        out.ok = true;
      }
      return out;
    }
    const Skeleton& skel = skeleton(SkeletonKey{key.from, rec.basis, rec.line.has_value(), rec.file.has_value()}, rec, w);
    if (!skel.ok) return out;
    // A line past the payload's reach keeps the record whole, as the writer
    // does.
    const size_t at = skel.at == 0 ? 0 : skel.at + file.size();
    if (at > UINT16_MAX) return out;
    text_.assign(skel.text, 0, skel.file_at);
    text_.append(file);
    text_.append(skel.text, skel.file_at, std::string::npos);
    out.tmpl = shared.get(text_);
    out.at = static_cast<uint32_t>(at);
    out.ok = true;
    return out;
  }

  const Skeleton& skeleton(const SkeletonKey& key, const cells::EvidenceView& rec, tarv_core::json::Writer& w) {
    auto [it, fresh] = skeletons_.try_emplace(key);
    if (!fresh) return it->second;
    Skeleton& skel = it->second;
    cells::EvidenceView bare = rec;
    if (bare.file) bare.file = std::string_view();
    const std::optional<uint32_t> at = cells::view_template(bare, w);
    if (!at) return skel;
    skel.text = w.text();
    skel.at = *at;
    if (bare.file) {
      // The other texts hold no quote: the first file key is the record's.
      constexpr std::string_view kFile = ",\"file\":\"";
      const size_t found = skel.text.find(kFile);
      if (found == std::string::npos) return skel;
      skel.file_at = found + kFile.size();
    } else {
      skel.file_at = skel.text.size();
    }
    skel.ok = true;
    return skel;
  }

 private:
  static ReadEntry learn(const tarv_core::Cell& cell) {
    ReadEntry e;
    // The view is read from a copy that keeps its spelling (reading its
    // stored text spells it once and keeps it), so its texts outlive the
    // reader's scratch and the edge's payload.
    e.keep = cell;
    (void)cells::stored_text(e.keep);
    const std::optional<cells::LineTemplate> read = cells::read_line_template(e.keep);
    if (!read) return e;
    e.view = read->view;
    e.holes = read->holes;
    e.at = read->at;
    e.ok = true;
    return e;
  }

  absl::flat_hash_map<const std::string*, ReadEntry> reads_;
  absl::flat_hash_map<WriteKey, WriteEntry> writes_;
  absl::flat_hash_map<SkeletonKey, Skeleton> skeletons_;
  std::string text_;
  WriteKey last_key_;
  const WriteEntry* last_write_ = nullptr;
  const std::string* last_tmpl_ = nullptr;
  ReadEntry* last_read_ = nullptr;
};

// Drops the EVIDENCE cells after the first one (`first`), as
// `evidence::attach` does.
void drop_later_evidence(tarv_core::EdgeCells& list, size_t first) {
  // Mostly there is none: the list is left as it is.
  size_t out = first + 1;
  while (out < list.size() && list[out].cell_type != tarv_code_domain::cell_type::EVIDENCE) ++out;
  if (out == list.size()) return;
  for (size_t i = out + 1; i < list.size(); ++i) {
    if (list[i].cell_type == tarv_code_domain::cell_type::EVIDENCE) continue;
    if (out != i) list[out] = std::move(list[i]);
    ++out;
  }
  list.resize(out);
}

// Makes `rec` the payload of the first EVIDENCE cell (`first`) and drops any
// later EVIDENCE cells.
void replace_evidence(tarv_core::EdgeCells& list, size_t first, const cells::EvidenceView& rec,
                      tarv_core::json::Writer& w) {
  cells::write_view(list[first], rec, w);
  drop_later_evidence(list, first);
}

constexpr size_t kNodeGrain = 4096;
// Runs of edges are long: each run learns the templates it meets anew.
constexpr size_t kEdgeGrain = 16384;

}  // namespace

FillStats fill_evidence_sites(tarv_graph::merged::MergedGraph& graph) {
  // Sites are read on the pool, run by run; the runs' file lists are then
  // numbered in run order and the first record of an id keeps its site.
  tarv_graph::view::GraphWriter writer(graph);
  const tarv_graph::view::GraphView view = writer.view();
  const std::vector<Run> node_runs = runs_of(node_list_sizes(view), kNodeGrain);
  std::vector<NodeRun> runs = map_runs(node_runs, [&](const Run& r) {
    NodeRun out;
    PlaceMemo memo;
    out.sites.reserve(r.end - r.begin);
    out.ids.reserve(r.end - r.begin);
    for (size_t i = r.begin; i < r.end; ++i) {
      if (i + kPrefetchAhead < r.end) view.prefetch_kind_in(r.list, view.node_at(r.list, i + kPrefetchAhead).id());
      const tarv_graph::view::NodeRef node = view.node_at(r.list, i);
      out.sites.push_back(site_of(view, node, out.files, memo));
      out.ids.push_back(node.id());
    }
    out.place_regions();
    // Only the texts are kept: the run's table is freed here, beside the
    // other runs.
    out.files.index = {};
    return out;
  });
  // The runs' file lists are kept as they are, numbered one after another:
  // a file is named by its place in the list of every run's texts, the
  // sites renumbered by their run's offset as the regions take them, on the
  // pool. A file a few runs share gets a number in each; a number only names
  // a text (the completed forms of two numbers of one text are the same
  // shared template), so nothing is interned here. A deque moved keeps its
  // texts in place, so the views stay good.
  std::vector<std::deque<std::string>> run_texts;
  run_texts.reserve(runs.size());
  std::vector<uint32_t> file_base(runs.size());
  std::vector<std::string_view> file_texts;
  for (size_t run = 0; run < runs.size(); ++run) {
    file_base[run] = static_cast<uint32_t>(file_texts.size());
    run_texts.push_back(std::move(runs[run].files.texts));
    for (const std::string& text : run_texts.back()) file_texts.push_back(text);
  }
  SiteIndex index;
  // Each region takes its rows in run order, so the first record of an id
  // keeps its site, as in one table filled in graph order.
  std::vector<size_t> region_ids(kRegions);
  for (size_t k = 0; k < kRegions; ++k) region_ids[k] = k;
  tarv_core::pool::par_map_ordered(region_ids, [&](size_t k) {
    size_t count = 0;
    for (const NodeRun& part : runs) count += part.region(k).size();
    index.fill(k, count, [&](auto&& put) {
      for (size_t run = 0; run < runs.size(); ++run) {
        const uint32_t base = file_base[run];
        for (uint32_t at : runs[run].region(k)) {
          Site site = runs[run].sites[at];
          if (site.file != kNoFile) site.file += base;
          if (site.module_file != kNoFile) site.module_file += base;
          put(runs[run].ids[at], site);
        }
      }
    });
    return 0;
  });
  runs.clear();
  auto find_site = [&](NodeId id) { return index.find(id); };
  auto location = [&](const Site* s) -> std::optional<ev::Location> {
    if (!s || s->file == kNoFile) return std::nullopt;
    ev::Location loc{std::string(file_texts[s->file]), std::nullopt};
    if (s->has_line) loc.line = s->line;
    return loc;
  };

  // The full reader and writer: any record the plain path leaves.
  auto visit_full = [&](tarv_core::Edge& edge, EdgeRun& out) {
    FillStats& stats = out.counts;
    std::optional<ev::Evidence> read = ev::Evidence::of(edge);
    if (!read) {
      ++stats.missing;
      return;
    }
    ev::Evidence rec = *read;
    if (!rec.file) {
      const Site* f = find_site(edge.from);
      const Site* t = find_site(edge.to);
      std::optional<tarv_core::NodeKindId> to_kind;
      if (t && t->has_kind) to_kind = t->kind;
      rec.fill(edge.category, to_kind, location(f), location(t));
      if (rec.basis == ev::Basis::none && !rec.line) {
        uint32_t mf = kNoFile;
        if (f && f->module_file != kNoFile) mf = f->module_file;
        else if (t && t->module_file != kNoFile) mf = t->module_file;
        if (mf != kNoFile) {
          rec.file = std::string(file_texts[mf]);
          rec.basis = ev::Basis::file;
          ++stats.synthetic_module;
        }
      }
      if (!(rec == *read)) ev::attach(edge.cells, rec);
    }
    out.count(rec.basis, rec.emitter);
  };
  Templates templates;
  Writes forms;
  // The common case, without allocating: a plainly spelt record is read in
  // place (a spelt one once per template), its location completed by
  // `Evidence::fill` over stand-in files ("f" for the source's, "t" for the
  // target's), and written back: a spelt one as the template its completed
  // form spells to (made once per form), with its line.
  //
  // The edges of one source mostly come together: the site of the last
  // source looked up is kept in `from` with its id.
  struct LastFrom {
    std::optional<NodeId> id;
    const Site* site = nullptr;
  };
  auto visit = [&](tarv_core::Edge& edge, EdgeRun& out, TemplateMemo& memo, tarv_core::json::Writer& w,
                   LastFrom& from, std::optional<cells::EvidenceView>& scratch) {
    FillStats& stats = out.counts;
    ++stats.edges;
    size_t first = edge.cells.size();
    for (size_t i = 0; i < edge.cells.size(); ++i)
      if (edge.cells[i].cell_type == tarv_code_domain::cell_type::EVIDENCE) {
        first = i;
        break;
      }
    if (first == edge.cells.size() || edge.cells[first].payload.is_bytes()) {
      ++stats.missing;
      return;
    }
    const tarv_core::CellPayload& payload = edge.cells[first].payload;
    // The record: its template's, with the payload's line, or one read from
    // the payload into the run's scratch.
    ReadEntry* known = nullptr;
    const cells::EvidenceView* read = nullptr;
    std::optional<uint32_t> line;
    if (payload.is_spelt()) {
      ReadEntry& entry = memo.read(edge.cells[first]);
      const tarv_core::CellPayload::Spelling s = payload.spelling();
      if (entry.ok && s.holes == entry.holes && (s.holes == 0 || s.hole[0].at == entry.at)) {
        known = &entry;
        read = &entry.view;
        line = s.holes ? std::optional<uint32_t>(s.hole[0].value) : entry.view.line;
      }
    }
    if (!known) {
      scratch = cells::read_view(edge.cells[first]);
      if (!scratch) {
        visit_full(edge, out);
        return;
      }
      read = &*scratch;
      line = scratch->line;
    }
    // `rec.line` is the template's: the record's own is `line`.
    const cells::EvidenceView& rec = *read;
    // Counts the record under its emitter; a template's emitter is looked up
    // once for the run. The texts of the record may point into the payload:
    // this comes before any writing.
    auto count = [&](ev::Basis basis) {
      if (!known) return out.count(basis, rec.emitter);
      if (known->emitter == EdgeRun::kNoEmitter) known->emitter = out.id_of(rec.emitter);
      out.count_at(basis, known->emitter);
    };
    if (!rec.file) {
      if (edge.from != from.id) {
        from.id = edge.from;
        from.site = find_site(edge.from);
      }
      const Site* f = from.site;
      const Site* t = find_site(edge.to);
      std::optional<tarv_core::NodeKindId> to_kind;
      if (t && t->has_kind) to_kind = t->kind;
      const bool from_placed = f && f->file != kNoFile, to_placed = t && t->file != kNoFile;
      const ev::FillChoice choice = ev::choose_fill(edge.category, to_kind, line.has_value(), rec.basis, from_placed,
                                                    from_placed && f->has_line, to_placed, to_placed && t->has_line);
      cells::EvidenceView done = rec;
      done.line = line;
      done.basis = choice.basis;
      uint32_t file = kNoFile;
      if (choice.end != ev::FillEnd::none) {
        const Site& end = choice.end == ev::FillEnd::from ? *f : *t;
        file = end.file;
        if (!done.line && end.has_line) done.line = end.line;
      }
      if (done.basis == ev::Basis::none && !done.line) {
        if (f && f->module_file != kNoFile) file = f->module_file;
        else if (t && t->module_file != kNoFile) file = t->module_file;
        if (file != kNoFile) {
          done.basis = ev::Basis::file;
          ++stats.synthetic_module;
        }
      }
      if (file != kNoFile) done.file = file_texts[file];
      count(done.basis);
      if (done.file || done.line != line || done.basis != rec.basis) {
        const WriteEntry* made = nullptr;
        if (known)
          made = &memo.write(WriteKey{payload.template_text(), file, done.basis, done.line.has_value()}, payload, done,
                             forms, templates, w);
        if (made && made->ok) {
          edge.cells[first].payload =
              done.line ? tarv_core::CellPayload::spelt(tarv_core::PayloadKind::Json, made->tmpl, {tarv_core::Hole{made->at, *done.line}})
                        : tarv_core::CellPayload::spelt(tarv_core::PayloadKind::Json, made->tmpl, {});
          if (first + 1 != edge.cells.size()) drop_later_evidence(edge.cells, first);
        } else {
          replace_evidence(edge.cells, first, done, w);
        }
      }
      return;
    }
    count(rec.basis);
  };
  // Each edge is read and rewritten on its own, so the runs are independent;
  // the counts are sums, whatever order the runs finish in.
  const size_t graphs = view.graph_count();
  std::vector<EdgeRun> parts = map_runs(runs_of(edge_list_sizes(view), kEdgeGrain), [&](const Run& r) {
    const std::span<tarv_core::Edge> list =
        writer.edge_list(r.list < graphs ? std::optional<size_t>(r.list) : std::nullopt);
    EdgeRun out;
    TemplateMemo memo;
    LastFrom from;
    std::optional<cells::EvidenceView> scratch;
    tarv_core::json::Writer w;
    w.reserve(256);
    for (size_t i = r.begin; i < r.end; ++i) {
      // The slots (with the sites) of the ends two strides ahead and the
      // cells one stride ahead, so that no miss is waited on.
      if (i + 2 * kPrefetchAhead < r.end) {
        const tarv_core::Edge& ahead = list[i + 2 * kPrefetchAhead];
        __builtin_prefetch(index.first_slot(ahead.from));
        __builtin_prefetch(index.first_slot(ahead.to));
      }
      if (i + kPrefetchAhead < r.end) __builtin_prefetch(list[i + kPrefetchAhead].cells.data());
      visit(list[i], out, memo, w, from, scratch);
    }
    return out;
  });
  FillStats stats;
  for (const EdgeRun& p : parts) {
    stats.edges += p.counts.edges;
    stats.missing += p.counts.missing;
    stats.site += p.counts.site;
    stats.from_node += p.counts.from_node;
    stats.to_node += p.counts.to_node;
    stats.file += p.counts.file;
    stats.none += p.counts.none;
    stats.synthetic_module += p.counts.synthetic_module;
    for (const auto& [emitter, id] : p.emitter_ids) stats.emitters[emitter] += p.emitter_counts[id];
  }
  writer.invalidate_but_nodes();
  return stats;
}

void FillStats::report() const {
  std::string list;
  for (const auto& [emitter, count] : emitters) {
    if (!list.empty()) list += ',';
    list += emitter + "=" + std::to_string(count);
  }
  tarv_core::diag::linef("[evidence] edges={} missing={} site={} from_node={} to_node={} file={} none={} emitters={}",
               edges, missing,
               site, from_node,
               to_node, file,
               none, list);
  if (synthetic_module != 0)
    tarv_core::diag::linef("[evidence-file] synthetic MODULE edges placed at their file: {}",
                 synthetic_module);
}

std::string edge_cells_line(const tarv_graph::merged::MergedGraph& graph) {
  const tarv_graph::view::GraphView view(graph);
  uint64_t intra = 0, with_cells = 0;
  for (size_t g = 0; g < view.graph_count(); ++g) intra += view.edges_of(g).size();
  // Counted run by run on the pool; the counts are sums.
  for (uint64_t n : map_runs(runs_of(edge_list_sizes(view), 65536), [&](const Run& r) {
         const std::span<const tarv_core::Edge> list = edge_list_at(view, r.list);
         uint64_t out = 0;
         for (size_t i = r.begin; i < r.end; ++i) out += list[i].cells.empty() ? 0 : 1;
         return out;
       }))
    with_cells += n;
  return "[edge-cells] intra=" + std::to_string(intra) + " cross=" + std::to_string(view.cross_edges().size()) +
         " with_cells=" + std::to_string(with_cells);
}

void edge_cells_marker(const tarv_graph::merged::MergedGraph& graph) {
  tarv_core::diag::linef("{}", edge_cells_line(graph));
}

}  // namespace tarv_engine::passes
