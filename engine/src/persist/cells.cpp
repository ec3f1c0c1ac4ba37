#include "engine/src/persist/cells.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/entries.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/redact.h"
#include "core/src/atomic_file.h"
#include "core/src/base64.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"
#include "engine/src/persist/persist.h"
#include "graph/src/identity.h"
#include "graph/src/view.h"
#include "store/src/staleness.h"

namespace tarv_store::cells {

namespace fs = std::filesystem;
namespace ei = tarv_code_domain::external_inputs;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::json::Value;

namespace {

constexpr tarv_core::CellTypeId kWritable[] = {ct::CONSTRAINT, ct::DECISION, ct::CONV, ct::VECTOR};
constexpr int kLockAttempts = 20;
constexpr auto kLockPause = std::chrono::milliseconds(25);

std::string path_text(const fs::path& p) { return tarv_core::unicode::to_valid_utf8(p.native()); }

std::string string_member(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  const std::string* s = m ? m->as_string() : nullptr;
  return s ? *s : std::string();
}

Value* member_of(Value& obj, std::string_view key) {
  Value* found = nullptr;
  for (auto& m : obj.members)
    if (m.key == key) found = &m.value;
  return found;
}

void set_member(Value& obj, std::string_view key, Value v) {
  if (Value* m = member_of(obj, key)) {
    *m = std::move(v);
    return;
  }
  obj.members.push_back({std::string(key), std::move(v)});
}

// Whether a member's value is a secret by its name alone (`password`,
// `api-key`), as the credential mask reads an assignment in text.
bool secret_member(std::string_view key) {
  std::string name(key);
  std::replace(name.begin(), name.end(), '-', '_');
  return tarv_code_domain::snapshots::is_secret_name(name);
}

size_t redact_value(Value& v, const Redactor& redact);

// A string under a secret-looking name is masked whole; any other value is
// searched for credentials.
size_t redact_member(std::string_view key, Value& v, const Redactor& redact) {
  if (v.is_string() && secret_member(key)) {
    if (v.text.empty() || v.text == tarv_code_domain::snapshots::kMask) return 0;
    v.text = std::string(tarv_code_domain::snapshots::kMask);
    return 1;
  }
  return redact_value(v, redact);
}

// Strings of any depth; parsed values nest at most 128 deep.
size_t redact_value(Value& v, const Redactor& redact) {
  size_t n = 0;
  if (v.is_string()) {
    auto [text, count] = redact(v.text);
    if (count) {
      v.text = std::move(text);
      n += count;
    }
  } else if (v.is_array()) {
    for (Value& item : v.items) n += redact_value(item, redact);
  } else if (v.is_object()) {
    for (auto& m : v.members) n += redact_member(m.key, m.value, redact);
  }
  return n;
}

StoreError invalid(std::string message) { return StoreError::invalid_cell_write(std::move(message)); }

StoreError io_error(const std::string& message, int err) {
  return StoreError::io(std::error_code(err, std::generic_category()), message);
}

}  // namespace

const Redactor& default_redactor() {
  static const Redactor kMask = [](std::string_view s) {
    tarv_code_domain::snapshots::Redaction r = tarv_code_domain::snapshots::redact_untrusted(s);
    return std::pair<std::string, size_t>(std::move(r.text), r.count);
  };
  return kMask;
}

size_t redact_entry(Value& entry, const Redactor& redact) {
  if (!entry.is_object()) return redact_value(entry, redact);
  size_t n = 0;
  for (auto& m : entry.members) {
    if (m.key == "id" || m.key == "source" || m.key == "status") continue;
    n += redact_member(m.key, m.value, redact);
  }
  return n;
}

bool is_writable(tarv_core::CellTypeId type) {
  return std::find(std::begin(kWritable), std::end(kWritable), type) != std::end(kWritable);
}

std::string cell_name(tarv_core::CellTypeId type) {
  if (type.value < 1 || type.value > ct::kTable.size()) return "?";
  return std::string(ct::kTable[type.value - 1].name);
}

StoreError not_writable(tarv_core::CellTypeId type) {
  return invalid(fmt::format(
      "cell type {} is not writable (WRITABLE: CONSTRAINT | DECISION | CONV | VECTOR); every other type is owned by "
      "an extractor or a build pass",
      cell_name(type)));
}

std::array<std::string, 4> row_key(const CellRow& row) {
  return {row.qname, row.cell, string_member(row.entry, "source"), string_member(row.entry, "id")};
}

std::string next_conv_id(const std::vector<CellRow>& rows, std::string_view qname, std::string_view source) {
  std::optional<uint64_t> top;
  for (const CellRow& r : rows) {
    if (r.qname != qname || r.cell != "CONV") continue;
    const Value* s = r.entry.find("source");
    if (!s || !s->is_string() || s->text != source) continue;
    const Value* id = r.entry.find("id");
    if (!id || !id->is_string() || id->text.empty()) continue;
    uint64_t v = 0;
    bool ok = true;
    for (char c : id->text) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      const uint64_t d = static_cast<uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) {
        ok = false;
        break;
      }
      v = v * 10 + d;
    }
    if (ok && (!top || v > *top)) top = v;
  }
  if (!top) return "1";
  return std::to_string(*top == UINT64_MAX ? *top : *top + 1);
}

// ---- the lock ------------------------------------------------------------------

std::variant<CellsLock, StoreError> CellsLock::take(const fs::path& repo_path) {
  const fs::path lock_path = repo_path / ".tarv" / "cells.lock";
  // `.tarv` is reached without following a link out of the repository.
  tarv_core::under_root::Opened dir = tarv_core::under_root::open_dir(repo_path, ".tarv", true);
  if (!dir.dir) {
    const int err = dir.fault && dir.fault->error ? dir.fault->error : ELOOP;
    return io_error(dir.fault ? dir.fault->text() : path_text(lock_path), err);
  }
  const int fd = ::openat(dir.dir.fd(), "cells.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return io_error(fmt::format("{}: {}", path_text(lock_path), std::strerror(errno)), errno);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Diagnostics only: who holds it.
      const std::string pid = fmt::format("{}\n", ::getpid());
      if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
      // Writers killed mid-write leave their temporary files; the holder
      // clears those whose writer is gone.
      tarv_core::atomic_file::remove_dead_temps(repo_path, ".tarv");
      tarv_core::atomic_file::remove_dead_temps(repo_path, fs::path(".tarv") / "graph");
      return CellsLock(fd);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return io_error(fmt::format("{}: {}", path_text(lock_path), std::strerror(err)), err);
    }
    if (attempt + 1 < kLockAttempts) std::this_thread::sleep_for(kLockPause);
  }
  ::close(fd);
  return io_error(
      fmt::format("{} is held by another writer (retry, or remove it if no writer is running)", path_text(lock_path)),
      EWOULDBLOCK);
}

CellsLock::~CellsLock() {
  // Closing the descriptor releases the lock; the file stays, so a waiter
  // that opened it is never left holding a lock on an unlinked file.
  if (fd_ >= 0) ::close(fd_);
}

// ---- side files ------------------------------------------------------------------

std::variant<Sidecar, StoreError> Sidecar::read(const fs::path& repo_path, tarv_core::CellTypeId type) {
  Sidecar s;
  s.vectors = type == ct::VECTOR;
  s.repo_path = repo_path;
  s.path = repo_path / ".tarv" / (s.vectors ? "vectors.jsonl" : "cells.jsonl");
  std::vector<std::string> problems;
  if (s.vectors) {
    auto r = ei::read_rows<VectorRow>(s.path, repo_path);
    s.vector_rows = std::move(r.rows);
    problems = std::move(r.problems);
  } else {
    auto r = ei::read_rows<CellRow>(s.path, repo_path);
    s.cells = std::move(r.rows);
    problems = std::move(r.problems);
  }
  if (!problems.empty())
    return invalid(fmt::format("{} has {} unreadable line(s) (first: {}); fix or remove them", path_text(s.path),
                               problems.size(), problems.front()));
  return s;
}

std::variant<size_t, StoreError> Sidecar::save(Sidecar& s) {
  std::optional<std::string> err;
  size_t n = 0;
  if (s.vectors) {
    std::stable_sort(s.vector_rows.begin(), s.vector_rows.end(),
                     [](const VectorRow& a, const VectorRow& b) { return a.qname < b.qname; });
    err = ei::write_rows(s.path, s.vector_rows, s.repo_path);
    n = s.vector_rows.size();
  } else {
    std::stable_sort(s.cells.begin(), s.cells.end(),
                     [](const CellRow& a, const CellRow& b) { return row_key(a) < row_key(b); });
    err = ei::write_rows(s.path, s.cells, s.repo_path);
    n = s.cells.size();
  }
  if (err) return io_error(*err, EIO);
  return n;
}

// ---- the layout write-through ------------------------------------------------------

std::string_view write_through_word(WriteThrough w) {
  switch (w) {
    case WriteThrough::Applied: return "applied";
    case WriteThrough::NoGmap: return "no_gmap";
    case WriteThrough::GmapStale: return "gmap_stale";
    case WriteThrough::NodeMissing: return "node_missing";
    case WriteThrough::MultiRepo: return "multi_repo";
  }
  return "no_gmap";
}

Layout Layout::open(const fs::path& repo_path, const std::optional<fs::path>& layout_dir,
                    std::optional<tarv_core::RepoId> repo) {
  if (!layout_dir) return {WriteThrough::NoGmap};
  // A default layout reached through a link is not this repository's to
  // write: the write-through would land wherever the link points.
  const layout::WriteRoot where = layout::write_root(*layout_dir);
  if (!where.rel.empty() && tarv_core::under_root::open_dir(where.root, where.rel, false).fault)
    return {WriteThrough::NoGmap};
  struct stat st {};
  const fs::path manifest = *layout_dir / layout::kManifestFile;
  if (::stat(manifest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {WriteThrough::NoGmap};
  // A layout behind its side files is stale too: rows may have left them
  // (a hand edit, another branch, a writer stopped before its layout write)
  // that the layout still holds, and only a rebuild drops those.
  if (layout::is_gmap_stale(*layout_dir, repo_path)) return {WriteThrough::GmapStale};
  auto read = layout::read_merged_sharded_counted(*layout_dir);
  if (!read) return {WriteThrough::GmapStale};
  // A code span that no longer resolves is a source changed since the
  // layout was written, as a load counts it: written back, its CODE cell
  // would stay span-only in a layout that then reads as current.
  if (read->unresolved_spans != 0) return {WriteThrough::GmapStale};
  auto& graph = read->graph;
  auto& meta = read->meta;
  if (!repo) {
    if (tarv_graph::view::GraphView(graph).repo_ids().size() > 1) return {WriteThrough::MultiRepo};
  }
  Opened o{*layout_dir, repo_path, std::move(graph), std::move(meta), {}};
  o.index = tarv_graph::cells::QnameIndex::build(o.graph, repo.has_value(), repo.value_or(tarv_core::RepoId(0)));
  return {std::move(o)};
}

std::variant<WriteThrough, StoreError> Layout::finish(Layout& layout, const std::optional<CellTarget>& target) {
  if (auto* reason = std::get_if<WriteThrough>(&layout.state)) return *reason;
  // A write whose node the layout lacks changes no shard, but the layout is
  // written all the same: it records the side files' new fingerprint, which
  // keeps it current for loads and later writes.
  const bool missing = !target || std::holds_alternative<tarv_graph::cells::Orphaned>(*target) ||
                       std::holds_alternative<tarv_graph::cells::Rejected>(*target);
  const WriteThrough done = missing ? WriteThrough::NodeMissing : WriteThrough::Applied;
  Opened& o = std::get<Opened>(layout.state);
  const bool any_root =
      std::any_of(o.meta.repos.begin(), o.meta.repos.end(), [](const layout::RepoMeta& r) { return r.root.has_value(); });
  if (!layout::repo_root_of_gmap_dir(o.dir) && !any_root) {
    auto w = layout::write_merged_sharded_for_repo(o.graph, o.meta, o.dir, o.repo_path);
    if (!w) return w.error();
    return done;
  }
  auto extras = layout::read_layout_extras(o.dir);
  if (!extras) return extras.error();
  auto w = layout::write_merged_sharded_extras(o.graph, o.meta, extras->foreign, extras->members, o.dir);
  if (!w) return w.error();
  return done;
}

// ---- the outcome -------------------------------------------------------------------

void CellWriteOutcome::set_target(const CellTarget& t) {
  namespace gc = tarv_graph::cells;
  tier.reset();
  node.reset();
  if (auto* b = std::get_if<gc::Bound>(&t)) {
    target = "bound";
    node = b->id.value;
  } else if (auto* r = std::get_if<gc::Rekeyed>(&t)) {
    target = "rekeyed";
    node = r->id.value;
    tier = std::string(tarv_graph::identity::tier_word(r->tier));
  } else if (auto* a = std::get_if<gc::Ambiguous>(&t)) {
    target = "ambiguous";
    node = a->id.value;
  } else if (std::holds_alternative<gc::Orphaned>(t)) {
    target = "orphaned";
  } else {
    target = "rejected";
  }
}

std::string CellWriteOutcome::to_json() const {
  auto str = [](const std::optional<std::string>& s) {
    return s ? tarv_core::json::to_json(Value::of_string(*s)) : std::string("null");
  };
  return fmt::format(
      R"({{"qname":{},"cell":{},"kind":{},"hint":{},"entry_id":{},"entry":{},"rows":{},"target":{},"tier":{},)"
      R"("node":{},"write_through":"{}","redacted":{}}})",
      str(qname), str(cell), str(kind), str(hint), str(entry_id), entry ? *entry : std::string("null"), rows,
      str(target), str(tier), node ? std::to_string(*node) : std::string("null"), write_through_word(write_through),
      redacted);
}

// ---- writing ---------------------------------------------------------------------

std::variant<CellWriteOutcome, StoreError> write_cell(const fs::path& repo_path, const std::optional<fs::path>& layout_dir,
                                                      std::optional<tarv_core::RepoId> repo, const CellWrite& write,
                                                      const Redactor& redact) {
  if (!is_writable(write.cell)) return not_writable(write.cell);
  if (write.kind && !tarv_code_domain::node_kind::kind_id(*write.kind))
    return invalid(fmt::format("unknown node kind {}", tarv_engine::persist::debug_quoted(*write.kind)));
  const bool vector = write.cell == ct::VECTOR;
  const auto* bytes = std::get_if<CellWrite::Vector>(&write.payload);
  const auto* json = std::get_if<CellWrite::Entry>(&write.payload);
  if (vector != (bytes != nullptr))
    return invalid(fmt::format(
        "cell type {} does not take this payload: VECTOR takes bytes, CONSTRAINT / DECISION / CONV a JSON entry",
        cell_name(write.cell)));

  CellWriteOutcome out;
  out.qname = write.qname;
  out.cell = cell_name(write.cell);
  out.kind = write.kind;
  Value entry;
  if (vector) {
    if (auto e = ei::check_vector(bytes->bytes, bytes->dims)) return invalid(*e);
  } else {
    if (!json->entry.is_object()) return invalid(fmt::format("a {} entry must be a JSON object", out.cell));
    entry = json->entry;
    const Value* source = entry.find("source");
    if (!source || source->is_null()) set_member(entry, "source", Value::of_string("api"));
    out.redacted = redact_entry(entry, redact);
  }

  auto lock = CellsLock::take(repo_path);
  if (auto* e = std::get_if<StoreError>(&lock)) return std::move(*e);
  auto side = Sidecar::read(repo_path, write.cell);
  if (auto* e = std::get_if<StoreError>(&side)) return std::move(*e);
  Sidecar& sidecar = std::get<Sidecar>(side);

  CellWrite stored = write;
  if (!vector) {
    if (write.cell == ct::CONV) {
      const Value* id = entry.find("id");
      if (!id || id->is_null())
        set_member(entry, "id", Value::of_string(next_conv_id(sidecar.cells, write.qname, string_member(entry, "source"))));
    }
    entry = ei::canonical(entry);
    if (auto e = ei::validate_entry(write.cell, entry)) return invalid(*e);
    stored = CellWrite{write.qname, write.kind, std::nullopt, CellWrite::Entry{entry}, write.cell};
  }

  Layout layout = Layout::open(repo_path, layout_dir, repo);
  std::optional<std::string> hint = write.hint;
  std::optional<CellTarget> target;
  if (auto* o = std::get_if<Layout::Opened>(&layout.state)) {
    if (!hint) {
      CellTarget t = o->index.resolve(write.qname, write.kind, std::nullopt);
      if (auto* b = std::get_if<tarv_graph::cells::Bound>(&t))
        if (auto ident = tarv_graph::identity::identity_of(o->graph, b->id)) hint = ident->hint();
    }
    stored.hint = hint;
    auto applied = tarv_graph::cells::apply_cell_write(o->graph, o->index, stored);
    if (!applied) return invalid(applied.error().message);
    if (auto* r = std::get_if<tarv_graph::cells::Rejected>(&applied.value())) return invalid(r->message);
    target = applied.value();
  }

  if (vector) {
    std::erase_if(sidecar.vector_rows, [&](const VectorRow& r) { return r.qname == write.qname; });
    sidecar.vector_rows.push_back(VectorRow{write.qname, write.kind, hint, bytes->model, bytes->dims,
                                            tarv_core::base64::encode(bytes->bytes)});
  } else {
    CellRow row{write.qname, write.kind, hint, out.cell, entry};
    const auto key = row_key(row);
    std::erase_if(sidecar.cells, [&](const CellRow& r) { return row_key(r) == key; });
    sidecar.cells.push_back(std::move(row));
    const Value* id = entry.find("id");
    if (id && id->is_string()) out.entry_id = id->text;
    out.entry = tarv_core::json::to_json(entry);
  }
  auto saved = Sidecar::save(sidecar);
  if (auto* e = std::get_if<StoreError>(&saved)) return std::move(*e);
  out.rows = std::get<size_t>(saved);
  auto finished = Layout::finish(layout, target);
  if (auto* e = std::get_if<StoreError>(&finished)) return std::move(*e);
  out.write_through = std::get<WriteThrough>(finished);
  out.hint = hint;
  if (target) out.set_target(*target);
  return out;
}

// ---- removal ---------------------------------------------------------------------

CellRemoval CellRemoval::entry(std::string_view qname, tarv_core::CellTypeId type, std::string_view source,
                               std::string_view entry_id) {
  return CellRemoval{std::string(qname), std::string(source), std::string(entry_id), std::nullopt, std::nullopt, type};
}

CellRemoval CellRemoval::with_hint(CellRemoval removal, std::optional<std::string> hint) {
  removal.hint = std::move(hint);
  return removal;
}

CellRemoval CellRemoval::with_kind(CellRemoval removal, std::optional<std::string> kind) {
  removal.kind = std::move(kind);
  return removal;
}

tarv_core::Result<CellTarget> apply_cell_removal(tarv_graph::merged::MergedGraph& graph,
                                                 const tarv_graph::cells::QnameIndex& index,
                                                 const CellRemoval& removal) {
  if (!is_writable(removal.cell_type))
    return tarv_core::Error::invalid_argument(
        fmt::format("cell type {} is not externally writable", cell_name(removal.cell_type)));
  CellTarget target = index.resolve(removal.qname, removal.kind, removal.hint);
  std::optional<tarv_core::NodeId> id;
  if (auto* b = std::get_if<tarv_graph::cells::Bound>(&target)) id = b->id;
  if (auto* r = std::get_if<tarv_graph::cells::Rekeyed>(&target)) id = r->id;
  if (!id) return target;
  tarv_graph::view::GraphWriter writer(graph);
  for (const tarv_graph::view::NodeRef n : writer.view().nodes()) {
    if (n.id() != *id) continue;
    const tarv_core::Cell* cell = n.cell(removal.cell_type);
    if (!cell) continue;
    if (removal.cell_type == ct::VECTOR) {
      writer.erase_cell(n, removal.cell_type);
      continue;
    }
    if (auto left = ei::remove_entry(cell->payload, removal.source, removal.entry_id))
      writer.put_cell(n, removal.cell_type, std::move(*left));
    else
      writer.erase_cell(n, removal.cell_type);
  }
  graph.invalidate_derived();
  return target;
}

std::variant<std::optional<CellWriteOutcome>, StoreError> remove_cell_entry(const fs::path& repo_path,
                                                                            const std::optional<fs::path>& layout_dir,
                                                                            std::optional<tarv_core::RepoId> repo,
                                                                            const CellRemoval& removal) {
  if (!is_writable(removal.cell_type)) return not_writable(removal.cell_type);
  auto lock = CellsLock::take(repo_path);
  if (auto* e = std::get_if<StoreError>(&lock)) return std::move(*e);
  auto side = Sidecar::read(repo_path, removal.cell_type);
  if (auto* e = std::get_if<StoreError>(&side)) return std::move(*e);
  Sidecar& sidecar = std::get<Sidecar>(side);

  CellWriteOutcome out;
  out.qname = removal.qname;
  out.cell = cell_name(removal.cell_type);
  CellRemoval readdressed = removal;
  if (sidecar.vectors) {
    auto it = std::find_if(sidecar.vector_rows.begin(), sidecar.vector_rows.end(),
                           [&](const VectorRow& r) { return r.qname == removal.qname; });
    if (it == sidecar.vector_rows.end()) return std::optional<CellWriteOutcome>();
    readdressed.kind = it->kind;
    readdressed.hint = it->hint;
    sidecar.vector_rows.erase(it);
  } else {
    const std::array<std::string, 4> key{removal.qname, out.cell, removal.source, removal.entry_id};
    auto it = std::find_if(sidecar.cells.begin(), sidecar.cells.end(),
                           [&](const CellRow& r) { return row_key(r) == key; });
    if (it == sidecar.cells.end()) return std::optional<CellWriteOutcome>();
    readdressed.kind = it->kind;
    readdressed.hint = it->hint;
    out.entry_id = removal.entry_id;
    out.entry = tarv_core::json::to_json(it->entry);
    sidecar.cells.erase(it);
  }
  out.kind = readdressed.kind;
  out.hint = readdressed.hint;

  Layout layout = Layout::open(repo_path, layout_dir, repo);
  std::optional<CellTarget> target;
  if (auto* o = std::get_if<Layout::Opened>(&layout.state)) {
    auto applied = apply_cell_removal(o->graph, o->index, readdressed);
    if (applied) target = applied.value();
  }
  auto saved = Sidecar::save(sidecar);
  if (auto* e = std::get_if<StoreError>(&saved)) return std::move(*e);
  out.rows = std::get<size_t>(saved);
  auto finished = Layout::finish(layout, target);
  if (auto* e = std::get_if<StoreError>(&finished)) return std::move(*e);
  out.write_through = std::get<WriteThrough>(finished);
  if (target) out.set_target(*target);
  return std::optional<CellWriteOutcome>(std::move(out));
}

}  // namespace tarv_store::cells
