#include "store/src/strings.h"

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/cells/code_span.h"
#include "code-domain/src/evidence.h"
#include "core/src/huge_pages.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "store/src/chunks.h"

namespace tarv_store::code_section {

using tarv_code_domain::evidence::Basis;
using tarv_code_domain::evidence::Evidence;
using tarv_core::ArchiveValidator;
using tarv_core::ArchiveWriter;
using tarv_core::Cell;
using tarv_core::CellPayload;

Interner::Interner(std::vector<std::string>& strings) : strings_(&strings) {
  index_.reserve(strings.size());
  for (size_t i = 0; i < strings.size(); ++i) index_.try_emplace(strings[i], i);
}

uint64_t Interner::ix(std::string_view text) {
  auto it = index_.find(absl::string_view(text.data(), text.size()));
  if (it != index_.end()) return it->second;
  const uint64_t i = strings_->size();
  strings_->emplace_back(text);
  index_.emplace(std::string(text), i);
  return i;
}

std::optional<uint64_t> take_varint(std::string_view data, size_t& pos, std::string_view what, std::string& error) {
  tarv_code_domain::code_span::VarintOrError r = tarv_code_domain::code_span::take_varint(data, pos, what);
  if (std::string* e = std::get_if<std::string>(&r)) {
    error = std::move(*e);
    return std::nullopt;
  }
  return std::get<uint64_t>(r);
}

void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

std::string archive_string_table(const StringTable& table) {
  ArchiveWriter w;
  std::vector<size_t> data;
  data.reserve(table.strings.size());
  for (const std::string& s : table.strings) data.push_back(w.text_data(s));
  w.pad_to(8);
  const size_t first = w.alloc(table.strings.size() * 8);
  for (size_t i = 0; i < table.strings.size(); ++i) w.set_text(first + i * 8, table.strings[i], data[i]);
  // The root (one list header, then 8 zero bytes) ends a 16-byte multiple.
  w.pad_to(16);
  const size_t root = w.alloc(16);
  w.set_list(root, first, table.strings.size());
  return w.ok() ? w.take() : std::string();
}

namespace {

// The root's list header stands 16 bytes before the end.
constexpr size_t kStringsRootFromEnd = 16;

}  // namespace

std::optional<std::string> validate_string_table(std::string_view bytes) {
  if (bytes.size() < kStringsRootFromEnd || bytes.size() % 16 != 0) return std::string("bad string table size");
  const size_t root = bytes.size() - kStringsRootFromEnd;
  ArchiveValidator v(bytes, root);
  if (!v.list(root, 8, 8, [&](size_t at) { return v.text(at); })) return v.error();
  for (size_t i = root + 8; i < bytes.size(); ++i)
    if (bytes[i] != 0) return std::string("non-zero padding after the root");
  return std::nullopt;
}

ArchivedStringTable::ArchivedStringTable(std::string_view bytes) : view_(bytes) {
  static std::atomic<uint64_t> tables{0};
  const tarv_core::ArchivedList l = view_.list(bytes.size() - kStringsRootFromEnd);
  first_ = l.first;
  count_ = l.count;
  identity_ = tables.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

uint8_t basis_byte(Basis b) {
  switch (b) {
    case Basis::none: return 0;
    case Basis::site: return 1;
    case Basis::from_node: return 2;
    case Basis::to_node: return 3;
    case Basis::file: return 4;
  }
  return 0;
}

// One EVIDENCE payload read as the record it spells: its texts, as views
// into the payload or its template, or into the caller's `json` when it had
// to be read as JSON; and whether its template stands for every payload
// spelt from it, whatever their lines.
struct PayloadRead {
  std::string_view emitter;
  std::optional<std::string_view> rule, file;
  std::optional<uint32_t> line;
  uint8_t basis = 0;
  bool names_template = false;
};

// Whether the spelling of a payload read as `ev` has its line, and nothing
// else, in its one hole (or, without a hole, no line at all): a second
// spelling with another line must read back to that line with the same
// texts and write back byte for byte.
bool line_alone_in_hole(const CellPayload::Spelling& s, const Evidence& ev) {
  if (s.holes == 0) return !ev.line;
  if (s.holes != 1 || !ev.line || *ev.line != s.hole[0].value) return false;
  const uint32_t other = s.hole[0].value == 0 ? 1 : s.hole[0].value - 1;
  std::string probe(s.tmpl.substr(0, s.hole[0].at));
  probe += std::to_string(other);
  probe += s.tmpl.substr(s.hole[0].at);
  const std::optional<Evidence> back = Evidence::parse(probe);
  return back && back->line == std::optional<uint32_t>(other) && back->emitter == ev.emitter &&
         back->rule == ev.rule && back->file == ev.file && back->basis == ev.basis && back->to_json() == probe;
}

// False for a payload that does not write back byte for byte, which is kept
// as it is.
bool read_payload(const Cell& c, Evidence& json, PayloadRead& out) {
  const CellPayload& p = c.payload;
  // Most payloads are spelt exactly as the record writes them, and are read
  // in place; writing such a record back gives the same bytes, so it needs
  // no check. Its one hole, if it has one, stands for any line when it is
  // the line's.
  if (std::optional<tarv_code_domain::cells::EvidenceView> v = tarv_code_domain::cells::read_view(c)) {
    out.emitter = v->emitter;
    out.rule = v->rule;
    out.file = v->file;
    out.line = v->line;
    out.basis = basis_byte(v->basis);
    if (p.is_spelt()) {
      const uint32_t holes = p.spelling().holes;
      out.names_template = holes == 1 ? tarv_code_domain::cells::line_is_only_hole(p, *v) : holes == 0 && !v->line;
    }
    return true;
  }
  thread_local std::string scratch;  // a spelt payload's bytes, kept nowhere
  const std::string_view text = p.view_in(scratch);
  std::optional<Evidence> ev = Evidence::parse(text);
  if (!ev || ev->to_json() != text) return false;
  json = std::move(*ev);
  out.emitter = json.emitter;
  out.rule = json.rule ? std::optional<std::string_view>(*json.rule) : std::nullopt;
  out.file = json.file ? std::optional<std::string_view>(*json.file) : std::nullopt;
  out.line = json.line;
  out.basis = basis_byte(json.basis);
  out.names_template = p.is_spelt() && line_alone_in_hole(p.spelling(), json);
  return true;
}

// What the payloads spelt from one template name, their lines aside: a
// shard's EVIDENCE comes from tens of thousands of templates, each shared by
// records scattered over the whole edge list, so each is read once for the
// shard, from the first of its payloads met, and numbered once.
struct TemplateEvidence {
  PayloadRead read;  // the first payload's
  bool kept = false;  // the first payload does not write back
  Evidence json;      // the texts of a payload read as JSON
  // Set once the template's texts are in the shard's table: their indexes
  // (rule and file: 0 for none, else index + 1).
  bool numbered = false;
  uint64_t emitter = 0, rule = 0, file = 0;

  // Its payloads are interned from this record with their own lines.
  bool stands_for_payloads() const { return !kept && read.names_template; }
};

// A template with the place of its one hole (none: no hole). Templates are
// told apart by address: the edges hold them for as long as a plan runs.
using TemplateKey = std::pair<const std::string*, uint32_t>;

std::optional<TemplateKey> template_key(const CellPayload& p, const CellPayload::Spelling& s) {
  if (!p.is_spelt() || s.holes > 1) return std::nullopt;
  return TemplateKey{p.template_text(), s.holes ? s.hole[0].at : UINT32_MAX};
}

// The templates of one plan, shared by the slices read at once. Records keep
// their place for the whole plan, so the slices hold them by address.
class TemplateTable {
 public:
  // The record of `key`, read from `c` (one of its payloads) when new.
  TemplateEvidence& of(const TemplateKey& key, const Cell& c) {
    Shard& s = shards_[shard_of(key)];
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto it = s.index.find(key); it != s.index.end()) return *it->second;
    if (!s.records) s.records.emplace();
    TemplateEvidence& made = s.records->emplace_back();
    s.index.emplace(key, &made);
    made.kept = !read_payload(c, made.json, made.read);
    return made;
  }

  static size_t shard_of(const TemplateKey& key) {
    const auto a = reinterpret_cast<uintptr_t>(key.first);
    return static_cast<size_t>(((a >> 4) ^ key.second) * 0x9E3779B97F4A7C15ull >> 58);
  }

 private:
  static constexpr size_t kShards = 64;
  struct Shard {
    std::mutex mutex;
    absl::flat_hash_map<TemplateKey, TemplateEvidence*> index;
    std::optional<std::deque<TemplateEvidence>> records;  // made on first use: most shards plan few templates
  };
  std::array<Shard, kShards> shards_;
};

// The templates the calling thread met last, in front of the shared table:
// a slot names its plan, so that one left by another plan (whose templates
// may have been freed, their addresses reused) is never taken, and the
// slice that last met it there, with the template's place in that slice's
// list.
class MetTemplates {
 public:
  struct Slot {
    const std::string* tmpl = nullptr;
    uint64_t plan = 0;
    TemplateEvidence* record = nullptr;
    uint32_t at = 0;
    uint32_t slice = UINT32_MAX;
    uint32_t met = 0;
    bool stands = false;  // `record->stands_for_payloads()`, kept here with the basis
    uint8_t basis = 0;
  };
  Slot& slot(const TemplateKey& key) {
    const auto a = reinterpret_cast<uintptr_t>(key.first);
    return slots_[static_cast<size_t>(((a >> 4) ^ key.second) * 0x9E3779B97F4A7C15ull >> 52)];
  }

 private:
  static constexpr size_t kSlots = 4096;  // the 12 bits `slot` takes
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

// On the heap, made by the threads that plan evidence only.
MetTemplates& thread_met_templates() {
  thread_local std::unique_ptr<MetTemplates> met;
  if (!met) met = std::make_unique<MetTemplates>();
  return *met;
}

// One interned EVIDENCE cell of a slice. Every interned cell of a window is
// held at once between the reading and the payloads, so the record is kept
// small.
struct SliceEvidence {
  uint32_t edge = 0, cell = 0;
  // From a template: its place in the slice's `met`. Read on its own: its
  // emitter's place in the slice's own texts.
  uint32_t ref = 0;
  uint32_t rule = 0, file = 0;  // read on its own: 0 for none, else own text + 1
  uint32_t line = 0;            // when `has_line`
  bool has_line = false;
  bool from_template = false;
  uint8_t basis = 0;

  void set_line(std::optional<uint32_t> l) {
    has_line = l.has_value();
    line = l.value_or(0);
  }
  // The payload's line field: 0 for none, else line + 1.
  uint64_t line_field() const { return has_line ? uint64_t{line} + 1 : 0; }
};
static_assert(sizeof(SliceEvidence) <= 28);

// A template the slice met, or (no template) a text of its own first met.
// Once numbered, a template's text indexes are copied here, beside the
// slice's other templates, for its payloads to be written from.
struct Met {
  TemplateEvidence* tmpl = nullptr;
  uint32_t text = 0;
  uint64_t emitter = 0, rule = 0, file = 0;
};

struct EvidenceSlice {
  // Templates and own texts in the order the slice first met them; a
  // template may stand more than once.
  std::vector<Met> met;
  std::vector<std::string> texts;  // of the payloads read on their own
  std::vector<SliceEvidence> cells;
  uint64_t kept = 0;
  std::vector<uint64_t> global;  // each own text's index in the shard's table
};

// One slice's evidence cells. A payload spelt from a template that stands
// for its payloads takes the template's record with its own line; any other
// is read on its own and numbers its texts within the slice.
EvidenceSlice read_evidence_slice(std::span<const tarv_core::Edge> edges, size_t b, size_t e, uint32_t slice,
                                  size_t evidence, uint64_t plan, TemplateTable& table) {
  EvidenceSlice out;
  out.cells.reserve(evidence);
  Interner local(out.texts);
  auto own = [&](std::string_view t) {
    const size_t before = out.texts.size();
    const auto i = static_cast<uint32_t>(local.ix(t));
    if (out.texts.size() != before) out.met.push_back(Met{nullptr, i});
    return i;
  };
  MetTemplates& recent = thread_met_templates();
  Evidence json;
  for (size_t i = b; i < e; ++i) {
    const auto& cells = edges[i].cells;
    for (size_t k = 0; k < cells.size(); ++k) {
      const Cell& c = cells[k];
      if (c.cell_type != tarv_code_domain::cell_type::EVIDENCE) continue;
      if (!c.payload.is_json()) {
        ++out.kept;
        continue;
      }
      SliceEvidence r;
      r.edge = static_cast<uint32_t>(i - b);
      r.cell = static_cast<uint32_t>(k);
      const CellPayload::Spelling s = c.payload.spelling();
      if (const std::optional<TemplateKey> key = template_key(c.payload, s)) {
        MetTemplates::Slot& slot = recent.slot(*key);
        if (slot.plan != plan || slot.tmpl != key->first || slot.at != key->second) {
          TemplateEvidence& t = table.of(*key, c);
          slot = MetTemplates::Slot{key->first, plan, &t, key->second, UINT32_MAX, 0, t.stands_for_payloads(),
                                    t.read.basis};
        }
        if (slot.stands) {
          if (slot.slice != slice) {
            slot.slice = slice;
            slot.met = static_cast<uint32_t>(out.met.size());
            out.met.push_back(Met{slot.record});
          }
          r.from_template = true;
          r.ref = slot.met;
          r.basis = slot.basis;
          r.set_line(s.holes ? std::optional<uint32_t>(s.hole[0].value) : std::nullopt);
          out.cells.push_back(r);
          continue;
        }
      }
      PayloadRead v;
      if (!read_payload(c, json, v)) {
        ++out.kept;
        continue;
      }
      r.ref = own(v.emitter);
      r.rule = v.rule ? own(*v.rule) + 1 : 0;
      r.file = v.file ? own(*v.file) + 1 : 0;
      r.set_line(v.line);
      r.basis = v.basis;
      out.cells.push_back(r);
    }
  }
  return out;
}

// The slice's texts into the shard's table, in the order the slice met
// them; a template's texts only the first time any slice met it.
void number_slice(EvidenceSlice& slice, Interner& interner) {
  slice.global.resize(slice.texts.size());
  for (Met& m : slice.met) {
    if (!m.tmpl) {
      slice.global[m.text] = interner.ix(slice.texts[m.text]);
      continue;
    }
    TemplateEvidence& t = *m.tmpl;
    if (!t.numbered) {
      t.emitter = interner.ix(t.read.emitter);
      t.rule = t.read.rule ? interner.ix(*t.read.rule) + 1 : 0;
      t.file = t.read.file ? interner.ix(*t.read.file) + 1 : 0;
      t.numbered = true;
    }
    m.emitter = t.emitter;
    m.rule = t.rule;
    m.file = t.file;
  }
  std::vector<std::string>().swap(slice.texts);
}

}  // namespace

// The cells are read slice by slice on the pool. The slices' texts then
// join the table one slice after another, each slice's in the order it met
// them, which is the order a single pass over the edges gives, so the table
// and the payloads are the same bytes. The slices are read a window at a
// time, and each window's payloads are made before the next is read: only
// one window's cells are held beside the payloads, which grow in place
// behind the ones before them.
EvidencePlan plan_evidence(std::span<const tarv_core::Edge> edges, std::vector<std::string>& strings) {
  static std::atomic<uint64_t> plans{0};
  const uint64_t plan_id = plans.fetch_add(1, std::memory_order_relaxed) + 1;
  const size_t n = edges.size();
  const size_t slice_count = (n + chunks::kSlice - 1) / chunks::kSlice;
  const size_t window = 2 * std::max<size_t>(2, tarv_core::pool::global().size());
  Interner interner(strings);
  TemplateTable table;
  EvidencePlan plan;
  container::CellOverrides& out = plan.overrides;
  // Room for every EVIDENCE cell's place and its longest payload (a tag, four
  // varints, a basis); pages never written stay unbacked.
  const std::vector<size_t> counts = chunks::map_slices(n, [&](size_t b, size_t e) {
    size_t c = 0;
    for (size_t i = b; i < e; ++i)
      for (const Cell& cell : edges[i].cells) c += cell.cell_type == tarv_code_domain::cell_type::EVIDENCE;
    return c;
  });
  {
    size_t cells = 0;
    for (size_t c : counts) cells += c;
    out.places.reserve(cells);
    out.bytes.reserve(std::min<size_t>(cells * 42, UINT32_MAX));
  }
  auto payload = [&](const EvidenceSlice& slice, const SliceEvidence& r, auto&& put) {
    if (r.from_template) {
      const Met& m = slice.met[r.ref];
      put(m.emitter);
      put(m.rule);
      put(m.file);
    } else {
      put(slice.global[r.ref]);
      put(r.rule ? slice.global[r.rule - 1] + 1 : 0);
      put(r.file ? slice.global[r.file - 1] + 1 : 0);
    }
    put(r.line_field());
  };
  uint64_t total = 0;
  for (size_t first = 0; first < slice_count; first += window) {
    std::vector<size_t> order;
    for (size_t k = first; k < std::min(slice_count, first + window); ++k) order.push_back(k);
    std::vector<EvidenceSlice> slices = tarv_core::pool::par_map_ordered(order, [&](size_t k) {
      return read_evidence_slice(edges, k * chunks::kSlice, std::min(n, (k + 1) * chunks::kSlice),
                                 static_cast<uint32_t>(k), counts[k], plan_id, table);
    });
    for (EvidenceSlice& slice : slices) {
      number_slice(slice, interner);
      plan.counts.kept += slice.kept;
      plan.counts.interned += slice.cells.size();
    }
    if (plan.too_large) continue;  // the texts are still numbered, as one pass would
    // The payloads are sized slice by slice, then each slice writes its own
    // in its place behind the window before: the bytes are held at their
    // size, in one buffer, and each cell costs its place and its end.
    std::vector<size_t> at(slices.size());
    for (size_t i = 0; i < at.size(); ++i) at[i] = i;
    const std::vector<uint64_t> sizes = tarv_core::pool::par_map_ordered(at, [&](size_t s) {
      uint64_t bytes = 0;
      for (const SliceEvidence& r : slices[s].cells) {
        bytes += 2;  // the tag and the basis
        payload(slices[s], r, [&](uint64_t v) {
          do {
            ++bytes;
            v >>= 7;
          } while (v != 0);
        });
      }
      return bytes;
    });
    std::vector<uint64_t> bytes_at(slices.size() + 1, total);
    std::vector<size_t> places_at(slices.size() + 1, out.places.size());
    for (size_t k = 0; k < slices.size(); ++k) {
      bytes_at[k + 1] = bytes_at[k] + sizes[k];
      places_at[k + 1] = places_at[k] + slices[k].cells.size();
    }
    if (bytes_at.back() > UINT32_MAX) {
      plan.too_large = true;
      continue;
    }
    total = bytes_at.back();
    out.places.resize(places_at.back());
    out.bytes.resize(total);
    tarv_core::pool::par_map_ordered(at, [&](size_t s) {
      EvidenceSlice& slice = slices[s];
      const size_t base = order[s] * chunks::kSlice;
      char* at = out.bytes.data() + bytes_at[s];
      char* const from = out.bytes.data();
      for (size_t i = 0; i < slice.cells.size(); ++i) {
        const SliceEvidence& r = slice.cells[i];
        *at++ = static_cast<char>(kEvidenceTag);
        payload(slice, r, [&](uint64_t v) {
          while (v >= 0x80) {
            *at++ = static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
          }
          *at++ = static_cast<char>(v);
        });
        *at++ = static_cast<char>(r.basis);
        out.places[places_at[s] + i] = {static_cast<uint32_t>(base + r.edge), r.cell, static_cast<uint32_t>(at - from)};
      }
      std::vector<SliceEvidence>().swap(slice.cells);
      return true;
    });
  }
  if (plan.too_large) {
    plan.counts.kept += plan.counts.interned;
    plan.counts.interned = 0;
    plan.overrides = container::CellOverrides();
  }
  return plan;
}

EvidenceCounts intern_evidence(std::vector<tarv_core::Edge>& edges, std::vector<std::string>& strings) {
  const EvidencePlan plan = plan_evidence(edges, strings);
  const container::CellOverrides& o = plan.overrides;
  for (size_t i = 0; i < o.size(); ++i)
    edges[o.places[i].record].cells[o.places[i].cell].payload = CellPayload::bytes(o.bytes_of(i));
  return plan.counts;
}

error::StoreResult<ArchivedStringTable> file_strings(const container::MmapContainer& file) {
  auto section = file.section(kStringsSection, validate_string_table);
  if (!section) return section.error();
  if (!section.value()) return ArchivedStringTable();
  return ArchivedStringTable(**section);
}

}  // namespace tarv_store::code_section
