// Reading a sharded layout. Every shard is mapped once; the hash that the
// manifest recorded is checked over the mapped bytes, and the same mapping is
// then validated and decoded, so a file replaced between the check and the
// decode cannot slip in unchecked bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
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

// A shard read whole into memory (a foreign one) or hashed is refused past
// this size.
constexpr size_t kShardCap = size_t{16} << 30;

// Foreign shards are held whole by whoever carries them along (a merge, a
// cell write's rewrite), so all of a layout's together stay under this; one
// that would take them past it is refused before it is read or hashed.
constexpr uint64_t kForeignBudget = uint64_t{1} << 30;

StoreError over_budget(const ShardEntry& entry) {
  return StoreError::damaged(fmt::format("foreign shard {} takes the layout's foreign shards past {} GiB", entry.name,
                                         kForeignBudget >> 30));
}

// Every code shard and the cross shard are hashed whole, so all of them
// together are held to what one shard may be: many large files in one
// manifest cannot make a read hash without end.
StoreError over_hash_budget(const ShardEntry& entry) {
  return StoreError::damaged(
      fmt::format("shard {} takes the layout's shards past {} GiB", entry.name, kShardCap >> 30));
}

// Which shards of the manifest take their kind's sizes, summed in manifest
// order (the cross shard last), past the budget: foreign ones past theirs,
// code ones past what hashing may cover. A file that cannot be looked at
// counts nothing here: its read names what is wrong.
struct OverBudget {
  std::vector<bool> shards;
  bool cross = false;
};

OverBudget over_budget_entries(const fs::path& dir, const Manifest& manifest) {
  OverBudget out{std::vector<bool>(manifest.shards.size(), false), false};
  uint64_t foreign = 0, code = 0;
  auto size_of = [&](const ShardEntry& e) -> uint64_t {
    struct stat st {};
    if (::lstat((dir / e.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
  };
  for (size_t i = 0; i < manifest.shards.size(); ++i) {
    const ShardEntry& e = manifest.shards[i];
    const bool is_foreign = e.graph_type != code_graph_type();
    uint64_t& total = is_foreign ? foreign : code;
    total += size_of(e);
    out.shards[i] = total > (is_foreign ? kForeignBudget : uint64_t{kShardCap});
  }
  if (manifest.cross) out.cross = code + size_of(*manifest.cross) > kShardCap;
  return out;
}

StoreError read_failure(const ShardEntry& entry, const fs::path& file, tarv_core::file_read::ReadStatus status,
                        uint32_t mode, int error) {
  namespace fr = tarv_core::file_read;
  switch (status) {
    case fr::ReadStatus::Missing: return StoreError::missing_shard(entry.name);
    case fr::ReadStatus::NotRegular: return StoreError::not_regular(fmt::format("shard {}", entry.name), mode);
    case fr::ReadStatus::TooLarge:
      return StoreError::damaged(fmt::format("shard {} is larger than {} GiB", entry.name, kShardCap >> 30));
    case fr::ReadStatus::Ok:
    case fr::ReadStatus::Unreadable: break;
  }
  return StoreError::io_errno(error ? error : EIO, file.string());
}

// Whether the file's bytes hash to the entry's recorded hash, read piece by
// piece: a shard only checked, never kept, costs no buffer of its size.
StoreStatus verify_file(const ShardEntry& entry, const fs::path& file) {
  namespace fr = tarv_core::file_read;
  const int fd = ::open(file.c_str(), fr::open_flags(false));
  if (fd < 0) {
    // Told apart as the shared reader tells them apart.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return read_failure(entry, file, fr::ReadStatus::Missing, 0, err);
    if (err == ELOOP || err == ENXIO)
      return read_failure(entry, file, fr::ReadStatus::NotRegular, err == ELOOP ? S_IFLNK : 0, err);
    return read_failure(entry, file, fr::ReadStatus::Unreadable, 0, err);
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_failure(entry, file, fr::ReadStatus::Unreadable, 0, errno);
  if (!S_ISREG(st.st_mode))
    return read_failure(entry, file, fr::ReadStatus::NotRegular, static_cast<uint32_t>(st.st_mode), 0);
  if (static_cast<uint64_t>(st.st_size) > kShardCap)
    return read_failure(entry, file, fr::ReadStatus::TooLarge, 0, 0);
  std::unique_ptr<XXH64_state_t, decltype(&XXH64_freeState)> state(XXH64_createState(), &XXH64_freeState);
  if (!state || XXH64_reset(state.get(), 0) != XXH_OK)
    return read_failure(entry, file, fr::ReadStatus::Unreadable, 0, ENOMEM);
  std::string piece(size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t r = ::read(fd, piece.data(), piece.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return read_failure(entry, file, fr::ReadStatus::Unreadable, 0, errno);
    if (r == 0) break;
    XXH64_update(state.get(), piece.data(), static_cast<size_t>(r));
  }
  const std::string actual = fmt::format("{:016x}", XXH64_digest(state.get()));
  if (actual != entry.content_hash) return StoreError::content_hash_mismatch(entry.name, entry.content_hash, actual);
  return std::nullopt;
}

// A code shard mapped once and its container validated. The hash the
// manifest recorded is compared apart (`hash_status`), so that a caller may
// start on the validated bytes while they are hashed; nothing read from them
// is handed on before it matched.
StoreResult<container::MmapContainer> open_checked(const ShardEntry& entry, const fs::path& file) {
  StoreResult<container::MmapContainer> m = container::MmapContainer::open(file);
  if (m) return m;
  // The file is looked up again only when it could not be opened: one whose
  // metadata cannot be read is the missing shard, any other the failed open.
  if (m.error().kind == error::StoreErrorKind::Io) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return StoreError::missing_shard(entry.name);
    return m;
  }
  // A damaged container whose bytes also miss the recorded hash is
  // reported as the mismatch: that is what the manifest can vouch for.
  if (StoreStatus e = verify_file(entry, file)) return *e;
  return m;
}

StoreStatus hash_status(const ShardEntry& entry, const container::MmapContainer& m) {
  // The core is the last thing the writer puts in a file, so bytes after it
  // (a file grown, say a sparse tail a terabyte long) are damage found
  // without hashing them.
  if (m.bytes().size() > m.core_end())
    return StoreError::damaged(
        fmt::format("shard {} runs {} byte(s) past its core", entry.name, m.bytes().size() - m.core_end()));
  const std::string actual = container::hex_xxhash64(m.bytes());
  if (actual != entry.content_hash) return StoreError::content_hash_mismatch(entry.name, entry.content_hash, actual);
  return std::nullopt;
}

// Every shard of the manifest opened side by side: a foreign one read whole
// and verified, a code one mapped and validated with its hash not yet
// compared (`code` names each one's entry, `cross` the cross shard's).
struct Opened {
  std::vector<std::pair<std::string, container::MmapContainer>> shards;
  std::vector<const ShardEntry*> code;
  std::optional<container::MmapContainer> cross;
};

// The hashes of `entries[i]` over `files[i]`, side by side, each status at
// its entry's place.
std::vector<StoreStatus> hash_all(const std::vector<const ShardEntry*>& entries,
                                  const std::vector<const container::MmapContainer*>& files) {
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  return tarv_core::pool::par_map_ordered(order, [&](size_t i) { return hash_status(*entries[i], *files[i]); });
}

// The first failure in manifest order is the one reported, a code shard's
// mismatched hash included: when a later shard fails to open, the hashes of
// the code shards before it are compared first.
StoreResult<Opened> open_unhashed(const fs::path& dir, const Manifest& manifest) {
  using Result = std::variant<std::monostate, container::MmapContainer, StoreError>;
  std::vector<const ShardEntry*> entries;
  for (const ShardEntry& e : manifest.shards) entries.push_back(&e);
  const OverBudget over = over_budget_entries(dir, manifest);
  std::vector<Result> opened = tarv_core::pool::par_map_owned(std::move(entries), [&](const ShardEntry* e) -> Result {
    const fs::path file = dir / e->path;
    const bool past = over.shards[static_cast<size_t>(e - manifest.shards.data())];
    if (e->graph_type != code_graph_type()) {
      if (past) return over_budget(*e);
      if (StoreStatus err = verify_file(*e, file)) return *err;
      return std::monostate();
    }
    if (past) return over_hash_budget(*e);
    StoreResult<container::MmapContainer> m = open_checked(*e, file);
    if (!m) return m.error();
    return std::move(m).value();
  });
  Opened out;
  auto earlier_mismatch = [&]() -> StoreStatus {
    std::vector<const container::MmapContainer*> files;
    for (const auto& shard : out.shards) files.push_back(&shard.second);
    for (StoreStatus& s : hash_all(out.code, files))
      if (s) return s;
    return std::nullopt;
  };
  for (size_t i = 0; i < opened.size(); ++i) {
    if (StoreError* err = std::get_if<StoreError>(&opened[i])) {
      if (StoreStatus earlier = earlier_mismatch()) return *earlier;
      return *err;
    }
    if (auto* m = std::get_if<container::MmapContainer>(&opened[i])) {
      out.shards.emplace_back(manifest.shards[i].name, std::move(*m));
      out.code.push_back(&manifest.shards[i]);
    }
  }
  if (manifest.cross) {
    StoreResult<container::MmapContainer> m = over.cross
                                                  ? StoreResult<container::MmapContainer>(over_hash_budget(*manifest.cross))
                                                  : open_checked(*manifest.cross, dir / manifest.cross->path);
    if (!m) {
      if (StoreStatus earlier = earlier_mismatch()) return *earlier;
      return m.error();
    }
    out.cross = std::move(m).value();
  }
  return out;
}

// The files of `opened` and their entries in manifest order, the cross
// shard last.
std::pair<std::vector<const ShardEntry*>, std::vector<const container::MmapContainer*>> hashed_files(
    const Opened& opened, const Manifest& manifest) {
  std::pair<std::vector<const ShardEntry*>, std::vector<const container::MmapContainer*>> out{opened.code, {}};
  for (const auto& shard : opened.shards) out.second.push_back(&shard.second);
  if (opened.cross) {
    out.first.push_back(&*manifest.cross);
    out.second.push_back(&*opened.cross);
  }
  return out;
}

StoreStatus first_failure(const std::vector<StoreStatus>& statuses) {
  for (const StoreStatus& s : statuses)
    if (s) return s;
  return std::nullopt;
}

StoreError with_shard(StoreError e, std::string_view shard) {
  if (e.kind == error::StoreErrorKind::Corrupt) e.message = fmt::format("shard {}: {}", shard, e.message);
  return e;
}

}  // namespace

StoreResult<std::string> verified_bytes(const ShardEntry& entry, const fs::path& file) {
  return verified_bytes(entry, file, kShardCap);
}

StoreResult<std::string> verified_bytes(const ShardEntry& entry, const fs::path& file, size_t cap) {
  namespace fr = tarv_core::file_read;
  fr::ReadResult r = fr::read_unlinked(file, std::min(cap, kShardCap));
  if (r.status == fr::ReadStatus::TooLarge && cap < kShardCap) return over_budget(entry);
  if (r.status != fr::ReadStatus::Ok) return read_failure(entry, file, r.status, r.mode, r.error);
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
  StoreResult<Opened> opened = open_unhashed(dir, out.manifest);
  if (!opened) return opened.error();
  const auto [entries, files] = hashed_files(opened.value(), out.manifest);
  if (StoreStatus e = first_failure(hash_all(entries, files))) return *e;
  out.shards = std::move(opened->shards);
  out.cross = std::move(opened->cross);
  return out;
}

StoreResult<LayoutExtras> read_layout_extras(const fs::path& dir) {
  StoreResult<Manifest> manifest = read_manifest(dir);
  if (!manifest) return manifest.error();
  LayoutExtras out;
  uint64_t held = 0;
  for (const ShardEntry& e : manifest->shards) {
    if (e.graph_type == code_graph_type()) continue;
    StoreResult<std::string> bytes = verified_bytes(e, dir / e.path, static_cast<size_t>(kForeignBudget - held));
    if (!bytes) return bytes.error();
    held += bytes->size();
    out.foreign.push_back({e.name, e.graph_type, std::move(bytes).value()});
  }
  out.members = manifest->members;
  return out;
}

namespace {

StoreResult<LayoutRead> read_inner(const fs::path& dir, ManifestMemo& memo) {
  load_clock::Phase open_phase("open");
  StoreResult<Manifest> read_manifest_result = read_manifest(dir, memo);
  if (!read_manifest_result) return read_manifest_result.error();
  const Manifest& manifest = read_manifest_result.value();
  StoreResult<Opened> opened = open_unhashed(dir, manifest);
  open_phase.end();
  if (!opened) return opened.error();
  const Opened& layout = opened.value();
  std::unique_ptr<code_section::FsCodeSource> source = layout_code_source(manifest.repos, dir);
  // The shards' hashes are compared while the shards and the cross edges
  // are decoded, all side by side (each shard's long lists sliced further
  // inside): the bytes were validated, so decoding them is safe, and nothing
  // decoded is served unless every hash matched. A mismatch is reported
  // before any failure of the decoding, and the first failure of each kind
  // in manifest order is the one reported.
  // Named apart rather than bound: the tasks below capture them.
  const auto hashed = hashed_files(layout, manifest);
  const std::vector<const ShardEntry*>& entries = hashed.first;
  const std::vector<const container::MmapContainer*>& files = hashed.second;
  std::vector<StoreStatus> hashes(files.size());
  using Decoded = StoreResult<std::pair<tarv_graph::types::RepoGraph, code_section::CodeLoadCounts>>;
  std::vector<std::optional<Decoded>> decoded(layout.shards.size());
  std::optional<StoreResult<std::vector<tarv_core::Edge>>> cross;
  const size_t tasks = 2 * files.size();
  std::vector<size_t> order(tasks);
  for (size_t i = 0; i < tasks; ++i) order[i] = i;
  load_clock::Phase decode_phase("decode");
  tarv_core::pool::par_map_ordered(order, [&](size_t task) {
    if (task < files.size()) {
      hashes[task] = hash_status(*entries[task], *files[task]);
      return true;
    }
    const size_t i = task - files.size();
    if (i < layout.shards.size()) {
      decoded[i].emplace(code_section::decode_repo_graph_counted(layout.shards[i].second, source.get()));
      return true;
    }
    cross.emplace([&]() -> StoreResult<std::vector<tarv_core::Edge>> {
      StoreResult<container::ArchivedContainer> core = layout.cross->archived();
      if (!core) return core.error();
      // Without a strings section the table is empty, so the first interned
      // cell fails on its emitter index.
      StoreResult<code_section::ArchivedStringTable> strings = code_section::file_strings(*layout.cross);
      if (!strings) return with_shard(strings.error(), kCrossShard);
      StoreResult<std::vector<tarv_core::Edge>> edges = code_section::owned_edges_expanded(*core, strings.value());
      if (!edges) return with_shard(edges.error(), kCrossShard);
      return edges;
    }());
    return true;
  });
  decode_phase.end();
  if (StoreStatus e = first_failure(hashes)) return *e;
  MergedGraph graph;
  uint64_t rehydrated = 0, unresolved = 0;
  graph.repos.reserve(decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    Decoded& d = *decoded[i];
    if (!d) return with_shard(d.error(), layout.shards[i].first);
    rehydrated += d->second.rehydrated;
    unresolved += d->second.unresolved;
    graph.repos.push_back(std::move(d->first));
  }
  if (rehydrated != 0 || unresolved != 0)
    tarv_core::diag::line(fmt::format("[gmap] code spans: rehydrated={} unresolved={}", rehydrated, unresolved));
  for (const ShardEntry& e : manifest.shards)
    if (e.graph_type != code_graph_type())
      tarv_core::diag::line(fmt::format("[gmap] skipped foreign shard {} graph_type={}", e.name, e.graph_type));
  if (cross) {
    if (!*cross) return cross->error();
    graph.cross_edges = std::move(cross->value());
  }
  LayoutMeta meta{manifest.repos, manifest.parse_errors};
  StoreResult<PassUndoLog> undo = pass_undo_from_entries(manifest.pass_undo);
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
