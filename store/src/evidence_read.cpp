#include "store/src/evidence_read.h"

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
using tarv_core::Cell;
using tarv_core::CellPayload;

namespace {

// Entry `index` of the table into `out` (its buffer reused); false with the
// message in `error` when there is none.
bool text_at(const ArchivedStringTable& table, uint64_t index, std::string_view what, std::string& out,
             std::string& error) {
  std::optional<std::string_view> s = table.lookup(index);
  if (!s) {
    error = fmt::format("{} index {} outside the {}-entry strings table", what, index, table.size());
    return false;
  }
  out.assign(s->data(), s->size());
  return true;
}

// An optional entry: 0 is none, else entry `ix - 1`.
bool opt_text_at(const ArchivedStringTable& table, uint64_t ix, std::string_view what, std::optional<std::string>& out,
                 std::string& error) {
  if (ix == 0) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return text_at(table, ix - 1, what, *out, error);
}

bool is_interned(tarv_core::CellTypeId cell_type, tarv_core::PayloadKind kind, std::string_view data) {
  return cell_type == tarv_code_domain::cell_type::EVIDENCE && kind == tarv_core::PayloadKind::Bytes && !data.empty() &&
         static_cast<uint8_t>(data[0]) == kEvidenceTag;
}

bool is_interned(const Cell& c) { return is_interned(c.cell_type, c.payload.kind, c.payload.view()); }

StoreError edge_error(size_t i, const tarv_core::Edge& e, const std::string& inner) {
  return StoreError::corrupt(
      fmt::format("interned EVIDENCE of edge {} ({} -> {}): {}", i, e.from.value, e.to.value, inner));
}

}  // namespace

namespace {

// The basis a payload's basis byte names (`basis_byte` read back).
std::optional<Basis> basis_of(uint8_t b) {
  switch (b) {
    case 0: return Basis::none;
    case 1: return Basis::site;
    case 2: return Basis::from_node;
    case 3: return Basis::to_node;
    case 4: return Basis::file;
  }
  return std::nullopt;
}

// One interned payload into `ev` (its texts' buffers reused); false with the
// inner failure message in `error`.
bool read_interned(std::string_view payload, const ArchivedStringTable& table, Evidence& ev, std::string& error) {
  size_t pos = 1;
  std::optional<uint64_t> emitter = take_varint(payload, pos, "emitter", error);
  if (!emitter || !text_at(table, *emitter, "emitter", ev.emitter, error)) return false;
  std::optional<uint64_t> rule = take_varint(payload, pos, "rule", error);
  if (!rule || !opt_text_at(table, *rule, "rule", ev.rule, error)) return false;
  std::optional<uint64_t> file = take_varint(payload, pos, "file", error);
  if (!file || !opt_text_at(table, *file, "file", ev.file, error)) return false;
  std::optional<uint64_t> line = take_varint(payload, pos, "line", error);
  if (!line) return false;
  ev.line.reset();
  if (*line != 0) {
    if (*line - 1 > UINT32_MAX) {
      error = fmt::format("line {} past u32", *line - 1);
      return false;
    }
    ev.line = static_cast<uint32_t>(*line - 1);
  }
  if (pos >= payload.size()) {
    error = fmt::format("truncated payload: no basis byte at byte {}", pos);
    return false;
  }
  const auto basis = static_cast<uint8_t>(payload[pos++]);
  const std::optional<Basis> b = basis_of(basis);
  if (!b) {
    error = fmt::format("unknown basis byte {}", basis);
    return false;
  }
  ev.basis = *b;
  if (pos < payload.size()) {
    error = fmt::format("{} trailing byte(s)", payload.size() - pos);
    return false;
  }
  return true;
}

// What an interned payload names, read without its texts: the table it
// indexes, its text indexes and basis byte, and its line.
struct EvidenceKey {
  uint64_t table = 0, emitter = 0, rule = 0, file = 0;
  uint8_t basis = 0;
  bool has_line = false;
  friend bool operator==(const EvidenceKey&, const EvidenceKey&) = default;
};

// The key and line of a payload read_interned would read, varint by varint;
// none for any other (which read_interned then reads and refuses).
std::optional<EvidenceKey> scan_interned(std::string_view payload, uint64_t table, uint32_t& line) {
  size_t pos = 1;
  uint64_t v[4];
  for (uint64_t& out : v)
    if (!quick_varint(payload, pos, out)) return std::nullopt;
  if (v[3] != 0 && v[3] - 1 > UINT32_MAX) return std::nullopt;
  if (pos + 1 != payload.size() || static_cast<uint8_t>(payload[pos]) > 4) return std::nullopt;
  line = v[3] == 0 ? 0 : static_cast<uint32_t>(v[3] - 1);
  return EvidenceKey{table, v[0], v[1], v[2], static_cast<uint8_t>(payload[pos]), v[3] != 0};
}

// The record a key names with `line`, its texts views into `table`; false
// when an index lies outside it (which read_interned then reports).
bool view_of(const EvidenceKey& key, uint32_t line, const ArchivedStringTable& table,
             tarv_code_domain::cells::EvidenceView& out) {
  const std::optional<std::string_view> emitter = table.lookup(key.emitter);
  if (!emitter) return false;
  out.emitter = *emitter;
  out.rule.reset();
  out.file.reset();
  if (key.rule != 0 && !(out.rule = table.lookup(key.rule - 1))) return false;
  if (key.file != 0 && !(out.file = table.lookup(key.file - 1))) return false;
  out.line = key.has_line ? std::optional<uint32_t>(line) : std::nullopt;
  const std::optional<Basis> basis = basis_of(key.basis);
  if (!basis) return false;
  out.basis = *basis;
  return true;
}

// The template the payloads of one key are spelt around, and the place of
// its hole (0 without a line).
struct KeyTemplate {
  tarv_core::SharedText tmpl;
  uint32_t at = 0;
  uint32_t size = 0;  // of the template
};

// The templates made for one string table, shared by the threads that read
// its evidence. A thread's slots see records in no order and most keys come
// to every thread, so without it each key is read and written as JSON once
// per thread; with it once per table, the other threads taking the template
// made. Only keys whose payloads are spelt around their line alone are held.
// The template is a function of the key's texts, so which thread made it
// changes no byte.
class TableTemplates {
 public:
  std::optional<KeyTemplate> find(const EvidenceKey& key) {
    Shard& s = shards_[shard_of(key)];
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.index.find(key);
    if (it == s.index.end()) return std::nullopt;
    return it->second;
  }
  void put(const EvidenceKey& key, const KeyTemplate& t) {
    Shard& s = shards_[shard_of(key)];
    std::lock_guard<std::mutex> lock(s.mutex);
    s.index.try_emplace(key, t);
  }

 private:
  struct KeyHash {
    size_t operator()(const EvidenceKey& k) const {
      uint64_t h = (k.emitter * 0x9E3779B97F4A7C15ull) ^ k.rule;
      h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull ^ k.file;
      h = (h ^ (h >> 29)) * 0x94D049BB133111EBull;
      return static_cast<size_t>(h ^ (h >> 32) ^ (uint64_t{k.basis} << 1 | (k.has_line ? 1 : 0)));
    }
  };
  static size_t shard_of(const EvidenceKey& k) { return KeyHash()(k) * 0x9E3779B97F4A7C15ull >> 58; }

  static constexpr size_t kShards = 64;
  struct Shard {
    std::mutex mutex;
    absl::flat_hash_map<EvidenceKey, KeyTemplate, KeyHash> index;
  };
  std::array<Shard, kShards> shards_;
};

// An interned payload of a few bytes may name texts of any length: each cell
// is charged the template it is spelt from (its line left out), found in a
// slot or not. Even a 4 KiB path under the smallest payload (six bytes)
// spells under a thousand bytes for each of them.
constexpr std::string_view kOverspent = "evidence texts spell more than their records could hold";

// The EVIDENCE payloads of one emitter, rule, file and basis differ only in
// their line: a slot keeps the template the last such record was spelt
// around, and the next one with the same texts takes it with its own line
// put in, instead of looking up its texts, writing its JSON and spelling it
// again. The bytes are those the JSON gives either way. Edges are stored in
// id order, not by file, so the Go tree's 830k records come back to tens
// of thousands of templates in no order; 16k slots miss one record in
// sixteen where 1k missed one in eight.
class EvidenceTemplates {
 public:
  // The payload handed to `put` as it is made, for the caller to move into
  // its place in its list; false with the message in `error` (`put` then not
  // called). `shared` holds the templates other threads made for `table`.
  template <typename Put>
  bool payload_into(Put&& put, std::string_view payload, const ArchivedStringTable& table, TableTemplates& shared,
                    SpellAllowance& budget, std::string& error) {
    uint32_t line = 0;
    const std::optional<EvidenceKey> key = scan_interned(payload, table.identity(), line);
    Slot* slot = key ? &slots_[slot_of(*key)] : nullptr;
    budget.earn(payload.size());
    auto overspent = [&] {
      error = kOverspent;
      return false;
    };
    if (slot && slot->tmpl && slot->key == *key) {
      if (!budget.spend(slot->size)) return overspent();
      put(templated(*slot, line));
      return true;
    }
    // Charged as the cell that made the template was: a record read whole
    // would spend as much on the same texts, or fail as this one does.
    if (std::optional<KeyTemplate> known = slot ? shared.find(*key) : std::nullopt) {
      if (!budget.spend(known->size)) return overspent();
      slot->tmpl = std::move(known->tmpl);
      slot->at = known->at;
      slot->size = known->size;
      slot->key = *key;
      put(templated(*slot, line));
      return true;
    }
    // A new key's template is written straight from the table's texts, as
    // the record's JSON is spelt around its line; a record no template
    // spells is read and made whole below. Either way the texts are
    // afforded before anything is written.
    tarv_code_domain::cells::EvidenceView view;
    if (slot && view_of(*key, line, table, view)) {
      const size_t texts =
          view.emitter.size() + (view.rule ? view.rule->size() : 0) + (view.file ? view.file->size() : 0);
      if (!budget.affords(texts)) return overspent();
      if (const std::optional<uint32_t> at = tarv_code_domain::cells::view_template(view, writer_)) {
        const std::string_view tmpl = writer_.text();
        // Charged as a cell that finds the template in its slot is.
        if (!budget.spend(tmpl.size())) return overspent();
        slot->tmpl = tarv_core::make_shared_text(tmpl);
        slot->at = *at;
        slot->size = static_cast<uint32_t>(std::min<size_t>(tmpl.size(), UINT32_MAX));
        slot->key = *key;
        shared.put(*key, KeyTemplate{slot->tmpl, slot->at, slot->size});
        put(templated(*slot, line));
        return true;
      }
    }
    if (!read_interned(payload, table, ev_, error)) return false;
    // The texts alone are shorter than any spelling of them: a cell that
    // could not be afforded is refused before its JSON is written.
    const size_t texts = ev_.emitter.size() + (ev_.rule ? ev_.rule->size() : 0) + (ev_.file ? ev_.file->size() : 0);
    if (!budget.affords(texts)) return overspent();
    CellPayload made = tarv_code_domain::cells::to_cell(ev_).payload;
    // A payload kept whole is charged its whole text.
    auto whole = [&] {
      if (!budget.spend(made.size())) return overspent();
      put(std::move(made));
      return true;
    };
    if (!slot) return whole();
    // Only a payload spelt around its line alone (or, without a line, around
    // nothing) is kept as a template.
    slot->tmpl.reset();
    if (!made.is_spelt()) return whole();
    const CellPayload::Spelling spelling = made.spelling();
    if (spelling.holes != (key->has_line ? 1u : 0u) || (key->has_line && spelling.hole[0].value != line))
      return whole();
    // Charged as a cell that finds the template in its slot is.
    if (!budget.spend(spelling.tmpl.size())) return overspent();
    slot->tmpl = tarv_core::make_shared_text(spelling.tmpl);
    slot->at = key->has_line ? spelling.hole[0].at : 0;
    slot->size = static_cast<uint32_t>(std::min<size_t>(spelling.tmpl.size(), UINT32_MAX));
    slot->key = *key;
    shared.put(*key, KeyTemplate{slot->tmpl, slot->at, slot->size});
    put(templated(*slot, line));
    return true;
  }

 private:
  struct Slot {
    tarv_core::SharedText tmpl;  // none while the slot is empty
    uint32_t at = 0;
    uint32_t size = 0;  // of the template
    EvidenceKey key;
  };
  static constexpr size_t kSlots = 16384;

  static CellPayload templated(const Slot& slot, uint32_t line) {
    if (!slot.key.has_line) return CellPayload::spelt(tarv_core::PayloadKind::Json, slot.tmpl, {});
    return CellPayload::spelt(tarv_core::PayloadKind::Json, slot.tmpl, {tarv_core::Hole{slot.at, line}});
  }

  static size_t slot_of(const EvidenceKey& k) {
    uint64_t h = k.emitter * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ k.rule) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 31) ^ k.file) * 0x94D049BB133111EBull;
    h ^= (h >> 32) ^ (uint64_t{k.basis} << 1 | (k.has_line ? 1 : 0));
    return static_cast<size_t>(h % kSlots);
  }

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  Evidence ev_;  // the last record read whole, its texts' buffers reused
  tarv_core::json::Writer writer_;  // the last template written
};

// The calling thread's templates for interned EVIDENCE payloads, each read
// as the EVIDENCE payload a build gives its JSON text (spelt around its
// line). On the heap, made by the threads that read evidence only: the table
// is too large for every thread's static storage.
EvidenceTemplates& thread_templates() {
  thread_local std::unique_ptr<EvidenceTemplates> templates;
  if (!templates) templates = std::make_unique<EvidenceTemplates>();
  return *templates;
}

}  // namespace

std::optional<std::string> decode_evidence(std::string_view payload, const ArchivedStringTable& table,
                                           std::string& error) {
  Evidence ev;
  if (!read_interned(payload, table, ev, error)) return std::nullopt;
  return ev.to_json();
}

StoreStatus expand_evidence(std::vector<tarv_core::Edge>& edges, const ArchivedStringTable& table) {
  TableTemplates shared;
  return chunks::first_error<error::StoreError>(edges.size(), [&](size_t b, size_t e) -> StoreStatus {
    SpellAllowance budget;
    EvidenceTemplates& templates = thread_templates();
    for (size_t i = b; i < e; ++i) {
      for (Cell& c : edges[i].cells) {
        if (!is_interned(c)) continue;
        // Read from the cell's own bytes, so made apart before it replaces them.
        std::string err;
        CellPayload json;
        auto put = [&](CellPayload&& p) { json = std::move(p); };
        if (!templates.payload_into(put, c.payload.view(), table, shared, budget, err))
          return edge_error(i, edges[i], err);
        c.payload = std::move(json);
      }
    }
    return std::nullopt;
  });
}

error::StoreResult<std::vector<tarv_core::Edge>> owned_edges_expanded(const container::ArchivedContainer& core,
                                                                     const ArchivedStringTable& table) {
  // Sized once under huge pages: a few faults for the whole list instead of
  // one per page.
  std::vector<tarv_core::Edge> edges;
  tarv_core::huge_pages::resize_on_huge_pages(edges, core.edge_count());
  TableTemplates shared;
  std::optional<StoreError> err = chunks::first_error<StoreError>(edges.size(), [&](size_t b, size_t e) -> StoreStatus {
    RunSpeller speller;
    SpellAllowance budget;
    EvidenceTemplates& templates = thread_templates();
    std::string why;  // the first failure's message
    for (size_t i = b; i < e; ++i) {
      const tarv_core::ArchivedEdge a = core.edge(i);
      tarv_core::Edge& out = edges[i];
      out.from = a.from();
      out.to = a.to();
      out.category = a.category();
      out.confidence = a.confidence();
      const tarv_core::ArchivedList cells = a.cells();
      // Most edges hold one cell, which the list keeps inline.
      if (cells.count > 1) out.cells.reserve(cells.count);
      for (uint32_t k = 0; k < cells.count; ++k) {
        const tarv_core::ArchivedCell cell = a.cell(k);
        const tarv_core::PayloadKind kind = cell.kind();
        const std::string_view data = cell.data();
        // Each cell's payload is moved into the list's cell, not assigned
        // over an empty one.
        const tarv_core::CellTypeId type = cell.cell_type();
        if (is_interned(type, kind, data)) {
          auto put = [&](CellPayload&& p) { out.cells.push_back(Cell{type, std::move(p)}); };
          if (!templates.payload_into(put, data, table, shared, budget, why)) return edge_error(i, out, why);
        } else {
          out.cells.push_back(Cell{type, speller.payload(type, kind, data)});
        }
      }
    }
    return std::nullopt;
  });
  if (err) return *err;
  return edges;
}

// The text is the run's template with a number in each hole: the stretch
// before each hole ends with its key, which the same stretch of the last
// text held at its first place, so a search for the keys would find them
// there again and read the same numbers.
bool RunSpeller::spelt_again(const Run& run, std::string_view bytes, tarv_core::Hole (&holes)[2]) const {
  if (!run.tmpl) return false;
  // Compared by pointer: a run's holes stand in ascending places inside its
  // template, so no stretch needs a bounds check of its own.
  const char* const t = run.tmpl->data();
  const size_t t_size = run.tmpl->size();
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  size_t from = 0;  // in the template
  for (uint32_t i = 0; i < run.holes; ++i) {
    const size_t piece = run.at[i] - from;
    if (static_cast<size_t>(end - at) < piece || std::memcmp(at, t + from, piece) != 0) return false;
    at += piece;
    from = run.at[i];
    uint32_t value = 0;
    const size_t digits =
        tarv_code_domain::cells::plain_u32(std::string_view(at, static_cast<size_t>(end - at)), value);
    if (digits == 0) return false;
    holes[i] = tarv_core::Hole{run.at[i], value};
    at += digits;
  }
  return static_cast<size_t>(end - at) == t_size - from && std::memcmp(at, t + from, t_size - from) == 0;
}

CellPayload RunSpeller::spelt(const Run& run, const tarv_core::Hole (&holes)[2]) {
  switch (run.holes) {
    case 0: return CellPayload::spelt(tarv_core::PayloadKind::Json, run.tmpl, {});
    case 1: return CellPayload::spelt(tarv_core::PayloadKind::Json, run.tmpl, {holes[0]});
    default: return CellPayload::spelt(tarv_core::PayloadKind::Json, run.tmpl, {holes[0], holes[1]});
  }
}

CellPayload RunSpeller::payload(tarv_core::CellTypeId type, tarv_core::PayloadKind kind, std::string_view bytes) {
  if (kind == tarv_core::PayloadKind::Json && type == tarv_code_domain::cell_type::IMPORTS) {
    if (!imports_ || *imports_ != bytes) imports_ = tarv_core::make_shared_text(bytes);
    return CellPayload::slice(kind, imports_, 0, imports_->size());
  }
  const bool position = type == tarv_code_domain::cell_type::POSITION;
  if (kind != tarv_core::PayloadKind::Json || (!position && type != tarv_code_domain::cell_type::EVIDENCE))
    return tarv_code_domain::cells::stored_payload(type, kind, bytes);
  Run& run = runs_[position ? 0 : 1];
  // A cell of the run is made straight into the caller's place: most cells
  // of a shard continue a run, and a payload moved on the way costs as much
  // as making it.
  tarv_core::Hole holes[2];
  if (spelt_again(run, bytes, holes)) return spelt(run, holes);
  CellPayload made = tarv_code_domain::cells::stored_payload(type, kind, bytes);
  const CellPayload::Spelling s = made.spelling();
  if (!made.is_spelt()) return made;
  // A run holds a copy of its own, made as the run starts.
  run.tmpl.reset();
  run.holes = s.holes;
  for (uint32_t i = 0; i < s.holes; ++i) run.at[i] = s.hole[i].at;
  run.tmpl = tarv_core::make_shared_text(s.tmpl);
  if (spelt_again(run, bytes, holes)) return spelt(run, holes);
  run.tmpl.reset();
  return made;
}

StoreStatus expand_file_evidence(const container::MmapContainer& file, std::vector<tarv_core::Edge>& edges) {
  auto table = file_strings(file);
  if (!table) return table.error();
  // Without a section the table is empty, so the first interned cell fails
  // on its emitter index.
  return expand_evidence(edges, table.value());
}

}  // namespace tarv_store::code_section
