// manifest.json: writing the pretty form and the three readings.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "core/src/file_read.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"
#include "core/src/rel_path.h"
#include "store/src/layout.h"

namespace tarv_store::layout {

namespace json = tarv_core::json;
namespace fs = std::filesystem;

// --- Writing ------------------------------------------------------------------------------

namespace {

// Emits a pretty document: every element of a non-empty container on its own
// line, two spaces per level.
class Pretty {
 public:
  void open(char bracket) {
    out_.push_back(bracket);
    first_.push_back(true);
  }
  void close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_.push_back(bracket);
  }
  void key(std::string_view k) {
    element();
    json::append_string(out_, k);
    out_ += ": ";
  }
  void item() { element(); }
  void string(std::string_view s) { json::append_string(out_, s); }
  void u64(uint64_t v) { json::append_u64(out_, v); }
  std::string take() { return std::move(out_); }

 private:
  void element() {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
    newline();
  }
  void newline() {
    out_.push_back('\n');
    out_.append(2 * first_.size(), ' ');
  }

  std::string out_;
  std::vector<bool> first_;
};

void write_shard(Pretty& p, const ShardEntry& s) {
  p.open('{');
  p.key("name");
  p.string(s.name);
  p.key("path");
  p.string(s.path);
  p.key("content_hash");
  p.string(s.content_hash);
  if (s.graph_type != "code") {
    p.key("graph_type");
    p.string(s.graph_type);
  }
  p.close('}');
}

void write_map(Pretty& p, const Fingerprint& m) {
  p.open('{');
  for (const auto& [k, v] : m) {
    p.key(k);
    p.string(v);
  }
  p.close('}');
}

}  // namespace

std::string serialise_manifest(const Manifest& m) {
  Pretty p;
  p.open('{');
  p.key("schema_version");
  p.u64(m.schema_version);
  p.key("engine_version");
  p.string(m.engine_version);
  p.key("build_stamp");
  p.string(m.build_stamp);
  p.key("shards");
  p.open('[');
  for (const ShardEntry& s : m.shards) {
    p.item();
    write_shard(p, s);
  }
  p.close(']');
  if (m.cross) {
    p.key("cross");
    write_shard(p, *m.cross);
  }
  if (!m.repos.empty()) {
    p.key("repos");
    p.open('[');
    for (const RepoMeta& r : m.repos) {
      p.item();
      p.open('{');
      p.key("id");
      p.u64(r.id.value);
      p.key("label");
      p.string(r.label);
      if (r.root) {
        p.key("root");
        p.string(*r.root);
      }
      if (r.rev) {
        p.key("rev");
        p.string(*r.rev);
      }
      p.close('}');
    }
    p.close(']');
  }
  if (!m.parse_errors.empty()) {
    p.key("parse_errors");
    p.open('[');
    for (const std::string& e : m.parse_errors) {
      p.item();
      p.string(e);
    }
    p.close(']');
  }
  if (!m.external_inputs.empty()) {
    p.key("external_inputs");
    write_map(p, m.external_inputs);
  }
  if (!m.pass_undo.empty()) {
    p.key("pass_undo");
    p.open('[');
    for (const PassUndo& u : m.pass_undo) {
      p.item();
      p.open('{');
      p.key("node");
      p.u64(u.node.value);
      p.key("confidence");
      p.string(u.confidence);
      p.close('}');
    }
    p.close(']');
  }
  if (!m.external_inputs_by_repo.empty()) {
    p.key("external_inputs_by_repo");
    p.open('{');
    for (const auto& [id, map] : m.external_inputs_by_repo) {  // std::map: numeric order
      p.key(std::to_string(id.value));
      write_map(p, map);
    }
    p.close('}');
  }
  if (!m.members.empty()) {
    p.key("members");
    p.open('[');
    for (const MemberMeta& mm : m.members) {
      p.item();
      p.open('{');
      p.key("name");
      p.string(mm.name);
      p.key("source");
      p.string(mm.source);
      p.key("build_stamp");
      p.string(mm.build_stamp);
      p.close('}');
    }
    p.close(']');
  }
  p.close('}');
  return p.take();
}

// --- Reading ------------------------------------------------------------------------------

namespace {

using OptErr = std::optional<json::Error>;

template <typename T, typename Read>
OptErr read_seq(const json::Value& v, std::vector<T>& out, Read&& read) {
  if (!v.is_array()) return json::type_error(v, "a sequence");
  out.clear();
  out.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    T t;
    if (OptErr e = read(item, t)) return e;
    out.push_back(std::move(t));
  }
  return std::nullopt;
}

OptErr read_u64_into(const json::Value& v, uint64_t& out) {
  json::Result<uint64_t> r = json::read_u64(v);
  if (!r) return r.error();
  out = *r;
  return std::nullopt;
}

OptErr read_u32_into(const json::Value& v, uint32_t& out) {
  json::Result<uint32_t> r = json::read_u32(v);
  if (!r) return r.error();
  out = *r;
  return std::nullopt;
}

OptErr read_fingerprint(const json::Value& v, Fingerprint& out) {
  if (!v.is_object()) return json::type_error(v, "a map");
  out.clear();
  for (const json::Member& m : v.members) {
    std::string s;
    if (OptErr e = json::read_string_into(m.value, s)) return e;
    out.insert_or_assign(m.key, std::move(s));
  }
  return std::nullopt;
}

constexpr json::Field kShardFields[] = {{"name"}, {"path"}, {"content_hash"}, {"graph_type", false}};
constexpr json::Field kRepoFields[] = {{"id"}, {"label"}, {"root", false}, {"rev", false}};
constexpr json::Field kMemberFields[] = {{"name"}, {"source"}, {"build_stamp", false}};
constexpr json::Field kUndoFields[] = {{"node"}, {"confidence"}};
constexpr json::Field kProbeFields[] = {{"schema_version"}};
constexpr json::Field kLenientFields[] = {{"schema_version"}, {"build_stamp", false}, {"repos", false}};
constexpr json::Field kManifestFields[] = {
    {"schema_version"},   {"engine_version", false}, {"build_stamp", false}, {"shards"},
    {"cross", false},     {"repos", false},          {"parse_errors", false}, {"external_inputs", false},
    {"pass_undo", false}, {"external_inputs_by_repo", false}, {"members", false}};

OptErr read_shard(const json::Value& v, ShardEntry& s) {
  return json::read_record(v, json::RecordShape("struct ShardEntry", kShardFields), [&](size_t i, const json::Value& f) -> OptErr {
    switch (i) {
      case 0: return json::read_string_into(f, s.name);
      case 1: return json::read_string_into(f, s.path);
      case 2: return json::read_string_into(f, s.content_hash);
      default: {
        std::optional<std::string> t;
        if (OptErr e = json::read_opt_string_into(f, t)) return e;
        s.graph_type = t.value_or("code");
        return std::nullopt;
      }
    }
  });
}

OptErr read_repo(const json::Value& v, RepoMeta& r) {
  return json::read_record(v, json::RecordShape("struct RepoMeta", kRepoFields), [&](size_t i, const json::Value& f) -> OptErr {
    switch (i) {
      case 0: return read_u64_into(f, r.id.value);
      case 1: return json::read_string_into(f, r.label);
      case 2: return json::read_opt_string_into(f, r.root);
      default: return json::read_opt_string_into(f, r.rev);
    }
  });
}

OptErr read_member(const json::Value& v, MemberMeta& m) {
  return json::read_record(v, json::RecordShape("struct MemberMeta", kMemberFields), [&](size_t i, const json::Value& f) -> OptErr {
    switch (i) {
      case 0: return json::read_string_into(f, m.name);
      case 1: return json::read_string_into(f, m.source);
      default: return json::read_string_into(f, m.build_stamp);
    }
  });
}

OptErr read_undo(const json::Value& v, PassUndo& u) {
  return json::read_record(v, json::RecordShape("struct PassUndo", kUndoFields), [&](size_t i, const json::Value& f) -> OptErr {
    if (i == 0) return read_u64_into(f, u.node.value);
    return json::read_string_into(f, u.confidence);
  });
}

OptErr read_by_repo(const json::Value& v, std::map<tarv_core::RepoId, Fingerprint>& out) {
  if (!v.is_object()) return json::type_error(v, "a map");
  out.clear();
  for (const json::Member& m : v.members) {
    uint64_t id = 0;
    const char* b = m.key.data();
    const char* e = b + m.key.size();
    auto [p, ec] = std::from_chars(b, e, id);
    if (m.key.empty() || ec != std::errc() || p != e)
      return json::Error{m.key.empty() ? "cannot parse integer from empty string" : "invalid digit found in string",
                         m.key_end};
    Fingerprint fp;
    if (OptErr err = read_fingerprint(m.value, fp)) return err;
    out.insert_or_assign(tarv_core::RepoId(id), std::move(fp));
  }
  return std::nullopt;
}

json::Result<Manifest> read_manifest_value(const json::Value& v) {
  Manifest m;
  OptErr e = json::read_record(v, json::RecordShape("struct Manifest", kManifestFields), [&](size_t i, const json::Value& f) -> OptErr {
    switch (i) {
      case 0: return read_u32_into(f, m.schema_version);
      case 1: return json::read_string_into(f, m.engine_version);
      case 2: return json::read_string_into(f, m.build_stamp);
      case 3: return read_seq(f, m.shards, read_shard);
      case 4: {
        if (f.is_null()) {
          m.cross.reset();
          return std::nullopt;
        }
        ShardEntry s;
        if (OptErr err = read_shard(f, s)) return err;
        m.cross = std::move(s);
        return std::nullopt;
      }
      case 5: return read_seq(f, m.repos, read_repo);
      case 6: return read_seq(f, m.parse_errors, [](const json::Value& x, std::string& s) { return json::read_string_into(x, s); });
      case 7: return read_fingerprint(f, m.external_inputs);
      case 8: return read_seq(f, m.pass_undo, read_undo);
      case 9: return read_by_repo(f, m.external_inputs_by_repo);
      default: return read_seq(f, m.members, read_member);
    }
  });
  if (e) return *e;
  return m;
}

}  // namespace

namespace {

json::Result<uint32_t> probe_value(const json::Value& v) {
  uint32_t version = 0;
  OptErr e = json::read_record(v, json::RecordShape("struct SchemaProbe", kProbeFields),
                               [&](size_t, const json::Value& f) { return read_u32_into(f, version); });
  if (e) return *e;
  return version;
}

// Shards are read from where the manifest says: never from outside the
// layout directory, and each file once (no writer names a file twice, and a
// file named twice would load its nodes or edges twice). Every shard lies
// directly in the layout directory, so a path through a subdirectory is
// refused too: that directory could be a link out of the layout.
StoreResult<Manifest> confined(Manifest m) {
  std::set<std::string> seen;
  auto check = [&](const ShardEntry& e) -> StoreStatus {
    if (!tarv_core::rel_path::is_confined(e.path))
      return StoreError::damaged(fmt::format("manifest.json: shard {} has the path {}, which leaves the layout directory",
                                             json::quote(e.name), json::quote(e.path)));
    if (e.path.find_first_of("/\\") != std::string::npos)
      return StoreError::damaged(
          fmt::format("manifest.json: shard {} has the path {}, which is not a file directly in the layout directory",
                      json::quote(e.name), json::quote(e.path)));
    if (!seen.insert(std::filesystem::path(e.path).lexically_normal().string()).second)
      return StoreError::damaged(fmt::format(
          "manifest.json: shard {} has the path {}, which another entry of the manifest names too",
          json::quote(e.name), json::quote(e.path)));
    return std::nullopt;
  };
  for (const ShardEntry& e : m.shards)
    if (StoreStatus bad = check(e)) return *bad;
  if (m.cross)
    if (StoreStatus bad = check(*m.cross)) return *bad;
  return m;
}

}  // namespace

StoreResult<uint32_t> probe_schema(std::string_view bytes) {
  json::Result<uint32_t> r = json::read_document<uint32_t>(bytes, probe_value);
  if (!r) return StoreError::manifest_json(json::describe(bytes, r.error()));
  return *r;
}

StoreResult<Manifest> parse_manifest_record(std::string_view bytes) {
  json::Result<Manifest> r = json::read_document<Manifest>(bytes, read_manifest_value);
  if (!r) return StoreError::manifest_json(json::describe(bytes, r.error()));
  return confined(std::move(r).value());
}

// The probe and the record read one parse of the document, failing where
// the probe and then the record, each reading the bytes, would.
StoreResult<Manifest> parse_manifest(std::string_view bytes) {
  auto fail = [&](const json::Error& e) { return StoreError::manifest_json(json::describe(bytes, e)); };
  size_t end = 0;
  json::Result<json::Value> doc = json::parse_value(bytes, end);
  if (!doc) return fail(doc.error());
  json::Result<uint32_t> version = probe_value(*doc);
  if (!version) return fail(version.error());
  if (std::optional<json::Error> e = json::expect_end(bytes, end)) return fail(*e);
  if (*version != kManifestSchema) return StoreError::unsupported_manifest_schema(*version, kManifestSchema);
  json::Result<Manifest> m = read_manifest_value(*doc);
  if (!m) return fail(m.error());
  return confined(std::move(m).value());
}

StoreResult<Manifest> parse_manifest(std::string_view bytes, ManifestMemo& memo) {
  if (!memo.read || memo.bytes != bytes) {
    memo.bytes = std::string(bytes);
    memo.read = parse_manifest(bytes);
  }
  return *memo.read;
}

std::optional<LenientManifest> parse_manifest_lenient(std::string_view bytes) {
  json::Result<LenientManifest> r =
      json::read_document<LenientManifest>(bytes, [](const json::Value& v) -> json::Result<LenientManifest> {
        LenientManifest m;
        OptErr e = json::read_record(v, json::RecordShape("struct LenientManifest", kLenientFields),
                                     [&](size_t i, const json::Value& f) -> OptErr {
                                       if (i == 0) return read_u32_into(f, m.schema_version);
                                       if (i == 1) return json::read_string_into(f, m.build_stamp);
                                       return read_seq(f, m.repos, read_repo);
                                     });
        if (e) return *e;
        return m;
      });
  if (!r) return std::nullopt;
  return std::move(r).value();
}

namespace {

// Manifests are small; anything larger is not one.
constexpr size_t kManifestCap = size_t{64} << 20;

StoreResult<std::string> read_file(const fs::path& path) {
  tarv_core::file_read::ReadResult r = tarv_core::file_read::read_unlinked(path, kManifestCap);
  switch (r.status) {
    case tarv_core::file_read::ReadStatus::Ok: return std::move(r.text);
    case tarv_core::file_read::ReadStatus::Missing: return StoreError::io_errno(ENOENT, path.string());
    // Damage, like a manifest that does not parse: the layout is rebuilt.
    case tarv_core::file_read::ReadStatus::NotRegular: return StoreError::not_regular(path.string(), r.mode);
    case tarv_core::file_read::ReadStatus::TooLarge:
      return StoreError::damaged(fmt::format("{} is larger than the {} MiB a manifest may take", path.string(),
                                             kManifestCap >> 20));
    case tarv_core::file_read::ReadStatus::Unreadable: return StoreError::io_errno(r.error ? r.error : EIO, path.string());
  }
  return StoreError::io_errno(EIO, path.string());
}

}  // namespace

StoreResult<Manifest> read_manifest(const fs::path& dir) {
  StoreResult<std::string> bytes = read_file(dir / kManifestFile);
  if (!bytes) return bytes.error();
  return parse_manifest(*bytes);
}

StoreResult<Manifest> read_manifest(const fs::path& dir, ManifestMemo& memo) {
  StoreResult<std::string> bytes = read_file(dir / kManifestFile);
  if (!bytes) return bytes.error();
  return parse_manifest(*bytes, memo);
}

std::optional<LenientManifest> read_manifest_lenient(const fs::path& dir, ManifestMemo& memo) {
  StoreResult<std::string> bytes = read_file(dir / kManifestFile);
  if (!bytes) return std::nullopt;
  // A manifest that reads strictly reads leniently to the same fields.
  if (StoreResult<Manifest> m = parse_manifest(*bytes, memo))
    return LenientManifest{m->schema_version, m->build_stamp, m->repos};
  return parse_manifest_lenient(*bytes);
}

std::optional<LenientManifest> read_manifest_lenient(const fs::path& dir) {
  StoreResult<std::string> bytes = read_file(dir / kManifestFile);
  if (!bytes) return std::nullopt;
  return parse_manifest_lenient(*bytes);
}

std::vector<PassUndo> pass_undo_entries(const PassUndoLog& log) {
  std::vector<PassUndo> rows;
  rows.reserve(log.size());
  for (const auto& [node, conf] : log) rows.push_back({node, std::string(tarv_core::confidence_text(conf))});
  std::stable_sort(rows.begin(), rows.end(), [](const PassUndo& a, const PassUndo& b) { return a.node < b.node; });
  return rows;
}

StoreResult<PassUndoLog> pass_undo_from_entries(const std::vector<PassUndo>& rows) {
  PassUndoLog log;
  log.reserve(rows.size());
  for (const PassUndo& r : rows) {
    std::optional<tarv_core::Confidence> c = tarv_core::confidence_from_text(r.confidence);
    if (!c)
      return StoreError::manifest_json(
          fmt::format("pass_undo: node {} has unknown confidence {}", r.node.value, json::quote(r.confidence)));
    log.emplace_back(r.node, *c);
  }
  std::stable_sort(log.begin(), log.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  log.erase(std::unique(log.begin(), log.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            log.end());
  return log;
}

}  // namespace tarv_store::layout
