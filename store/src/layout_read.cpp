// Reading a sharded layout. Every shard is mapped once; the hash that the
// manifest recorded is checked over the mapped bytes, and the same mapping is
// then validated and decoded, so a file replaced between the check and the
// decode cannot slip in unchecked bytes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/pool.h"
#include "store/src/layout.h"
#include "store/src/load_clock.h"

namespace tarv_store::layout {

namespace fs = std::filesystem;

namespace {

// A shard read whole into memory (a foreign one) is refused past this size.
constexpr size_t kShardCap = size_t{16} << 30;

// A shard mapped once and checked against its manifest entry.
StoreResult<container::MmapContainer> open_verified(const ShardEntry& entry, const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return StoreError::missing_shard(entry.name);
  // The file is hashed while its core is validated.
  std::string actual;
  StoreResult<container::MmapContainer> m =
      container::MmapContainer::open(file, [&](std::string_view bytes) { actual = container::hex_xxhash64(bytes); });
  if (!m) {
    // A damaged container whose bytes also miss the recorded hash is
    // reported as the mismatch: that is what the manifest can vouch for.
    if (m.error().kind == error::StoreErrorKind::Io) return m;
    StoreResult<std::string> bytes = verified_bytes(entry, file);
    if (!bytes) return bytes.error();
    return m;
  }
  if (actual != entry.content_hash) return StoreError::content_hash_mismatch(entry.name, entry.content_hash, actual);
  return m;
}

StoreError with_shard(StoreError e, std::string_view shard) {
  if (e.kind == error::StoreErrorKind::Corrupt) e.message = fmt::format("shard {}: {}", shard, e.message);
  return e;
}

}  // namespace

StoreResult<std::string> verified_bytes(const ShardEntry& entry, const fs::path& file) {
  namespace fr = tarv_core::file_read;
  fr::ReadResult r = fr::read_regular(file, kShardCap);
  switch (r.status) {
    case fr::ReadStatus::Ok: break;
    case fr::ReadStatus::Missing: return StoreError::missing_shard(entry.name);
    case fr::ReadStatus::NotRegular: return StoreError::not_regular(fmt::format("shard {}", entry.name), r.mode);
    case fr::ReadStatus::TooLarge:
      return StoreError::damaged(fmt::format("shard {} is larger than {} GiB", entry.name, kShardCap >> 30));
    case fr::ReadStatus::Unreadable: return StoreError::io_errno(r.error ? r.error : EIO, file.string());
  }
  const std::string actual = container::hex_xxhash64(r.text);
  if (actual != entry.content_hash) return StoreError::content_hash_mismatch(entry.name, entry.content_hash, actual);
  return std::move(r.text);
}

StoreResult<ShardedMmap> ShardedMmap::open(const fs::path& dir) {
  ManifestMemo memo;
  return open(dir, memo);
}

StoreResult<ShardedMmap> ShardedMmap::open(const fs::path& dir, ManifestMemo& memo) {
  StoreResult<Manifest> manifest = read_manifest(dir, memo);
  if (!manifest) return manifest.error();
  ShardedMmap out{std::move(manifest).value(), {}, std::nullopt};
  // Every shard is opened and checked side by side; the first failure in
  // manifest order is the one reported.
  using Opened = std::variant<std::monostate, container::MmapContainer, StoreError>;
  std::vector<const ShardEntry*> entries;
  for (const ShardEntry& e : out.manifest.shards) entries.push_back(&e);
  std::vector<Opened> opened = tarv_core::pool::par_map_owned(std::move(entries), [&](const ShardEntry* e) -> Opened {
    const fs::path file = dir / e->path;
    if (e->graph_type != code_graph_type()) {
      StoreResult<std::string> bytes = verified_bytes(*e, file);
      if (!bytes) return bytes.error();
      return std::monostate();
    }
    StoreResult<container::MmapContainer> m = open_verified(*e, file);
    if (!m) return m.error();
    return std::move(m).value();
  });
  for (size_t i = 0; i < opened.size(); ++i) {
    if (StoreError* err = std::get_if<StoreError>(&opened[i])) return *err;
    if (auto* m = std::get_if<container::MmapContainer>(&opened[i]))
      out.shards.emplace_back(out.manifest.shards[i].name, std::move(*m));
  }
  if (out.manifest.cross) {
    StoreResult<container::MmapContainer> m = open_verified(*out.manifest.cross, dir / out.manifest.cross->path);
    if (!m) return m.error();
    out.cross = std::move(m).value();
  }
  return out;
}

StoreResult<LayoutExtras> read_layout_extras(const fs::path& dir) {
  StoreResult<Manifest> manifest = read_manifest(dir);
  if (!manifest) return manifest.error();
  LayoutExtras out;
  for (const ShardEntry& e : manifest->shards) {
    if (e.graph_type == code_graph_type()) continue;
    StoreResult<std::string> bytes = verified_bytes(e, dir / e.path);
    if (!bytes) return bytes.error();
    out.foreign.push_back({e.name, e.graph_type, std::move(bytes).value()});
  }
  out.members = manifest->members;
  return out;
}

namespace {

StoreResult<LayoutRead> read_inner(const fs::path& dir, ManifestMemo& memo) {
  load_clock::Phase open_phase("open");
  StoreResult<ShardedMmap> opened = ShardedMmap::open(dir, memo);
  open_phase.end();
  if (!opened) return opened.error();
  const ShardedMmap& layout = opened.value();
  std::unique_ptr<code_section::FsCodeSource> source = layout_code_source(layout.manifest.repos, dir);
  MergedGraph graph;
  uint64_t rehydrated = 0, unresolved = 0;
  // The shards are decoded side by side (each one's long lists sliced
  // further inside); the first failure in manifest order is the one reported.
  std::vector<const container::MmapContainer*> files;
  files.reserve(layout.shards.size());
  for (const auto& shard : layout.shards) files.push_back(&shard.second);
  load_clock::Phase decode_phase("decode");
  auto decoded = tarv_core::pool::par_map_ordered(files, [&](const container::MmapContainer* file) {
    return code_section::decode_repo_graph_counted(*file, source.get());
  });
  graph.repos.reserve(decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (!decoded[i]) return with_shard(decoded[i].error(), layout.shards[i].first);
    rehydrated += decoded[i]->second.rehydrated;
    unresolved += decoded[i]->second.unresolved;
    graph.repos.push_back(std::move(decoded[i]->first));
  }
  decode_phase.end();
  load_clock::Phase cross_phase("cross");
  if (rehydrated != 0 || unresolved != 0)
    tarv_core::diag::line(fmt::format("[gmap] code spans: rehydrated={} unresolved={}", rehydrated, unresolved));
  for (const ShardEntry& e : layout.manifest.shards)
    if (e.graph_type != code_graph_type())
      tarv_core::diag::line(fmt::format("[gmap] skipped foreign shard {} graph_type={}", e.name, e.graph_type));
  if (layout.cross) {
    StoreResult<container::ArchivedContainer> core = layout.cross->archived();
    if (!core) return core.error();
    // Without a strings section the table is empty, so the first interned
    // cell fails on its emitter index.
    StoreResult<code_section::ArchivedStringTable> strings = code_section::file_strings(*layout.cross);
    if (!strings) return with_shard(strings.error(), kCrossShard);
    StoreResult<std::vector<tarv_core::Edge>> cross = code_section::owned_edges_expanded(*core, strings.value());
    if (!cross) return with_shard(cross.error(), kCrossShard);
    graph.cross_edges = std::move(cross).value();
  }
  LayoutMeta meta{layout.manifest.repos, layout.manifest.parse_errors};
  StoreResult<PassUndoLog> undo = pass_undo_from_entries(layout.manifest.pass_undo);
  if (!undo) return undo.error();
  graph.pass_undo = std::move(undo).value();
  return LayoutRead{std::move(graph), std::move(meta), unresolved};
}

}  // namespace

StoreResult<LayoutRead> read_merged_sharded_counted(const fs::path& dir) {
  ManifestMemo memo;
  return read_merged_sharded_counted(dir, memo);
}

StoreResult<LayoutRead> read_merged_sharded_counted(const fs::path& dir, ManifestMemo& memo) {
  StoreResult<LayoutRead> r = read_inner(dir, memo);
  if (!r)
    if (std::optional<std::string> reason = r.error().rebuild_reason())
      tarv_core::diag::line(fmt::format("[gmap] needs rebuild: {}: {}", dir.string(), *reason));
  return r;
}

StoreResult<std::pair<MergedGraph, LayoutMeta>> read_merged_sharded_meta(const fs::path& dir) {
  StoreResult<LayoutRead> r = read_merged_sharded_counted(dir);
  if (!r) return r.error();
  return std::pair<MergedGraph, LayoutMeta>(std::move(r->graph), std::move(r->meta));
}

}  // namespace tarv_store::layout
