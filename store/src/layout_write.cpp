// Writing a sharded layout: shards first, each streamed into place as it is
// encoded and replaced atomically only when its bytes changed, then
// manifest.json.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "core/src/build_stamp.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/file_read.h"
#include "core/src/huge_pages.h"
#include "store/src/layout.h"
#include "store/src/staleness.h"

namespace tarv_store::layout {

namespace fs = std::filesystem;

namespace {

bool plain_stem(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

StoreError bad_foreign(const ForeignShard& f, std::string_view reason) {
  return StoreError::io(std::make_error_code(std::errc::invalid_argument),
                        fmt::format("foreign shard {} (graph_type {}): {}", tarv_core::json::quote(f.name),
                                    tarv_core::json::quote(f.graph_type), reason));
}

// The first entry named `name` of the previous manifest, or null.
const ShardEntry* previous_entry(const std::optional<Manifest>& prev, std::string_view name) {
  if (!prev) return nullptr;
  for (const ShardEntry& e : prev->shards)
    if (e.name == name) return &e;
  return nullptr;
}

bool unchanged(const ShardEntry* prev, const std::string& hash, const fs::path& file, std::string_view bytes) {
  return prev && prev->content_hash == hash && on_disk_is(file, bytes);
}

// Staleness compares the tree's file times with the manifest's, so a manifest
// left byte for byte as it was must still carry the time of this write: a
// touched but unchanged source would otherwise keep the layout stale however
// often it is saved. Only the time moves; false when it could not (a link in
// the manifest's place, a read-only file), and the caller then rewrites.
bool refresh_manifest_time(const fs::path& manifest) {
  const int fd = ::open(manifest.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  const bool ok = ::futimens(fd, times) == 0;
  ::close(fd);
  return ok;
}

// A shard of this many records leaves tens of megabytes idle in the
// workers' arenas once written (its stored forms, its runs, its lists), and
// takes most of the pool while it is planned.
constexpr size_t kLargeShard = 100000;
bool large(const tarv_graph::types::RepoGraph& g) { return g.nodes.size() + g.edges.size() >= kLargeShard; }

}  // namespace

std::string shard_name(tarv_core::RepoId repo, size_t position, size_t count) {
  if (count == 1) return fmt::format("repo-{}", repo.value);
  return fmt::format("repo-{}-{:02}", repo.value, position);
}

StoreResult<Manifest> write_sharded_with(const std::vector<std::pair<std::string, const tarv_graph::types::RepoGraph*>>& graphs,
                                         const std::vector<tarv_core::Edge>& cross_edges, const LayoutMeta& meta,
                                         const fs::path& dir, const Recorded& recorded) {
  static const std::vector<ForeignShard> kNoForeign;
  static const std::vector<MemberMeta> kNoMembers;
  const std::vector<ForeignShard>& foreign = recorded.foreign ? *recorded.foreign : kNoForeign;
  const std::vector<MemberMeta>& members = recorded.members ? *recorded.members : kNoMembers;

  std::vector<std::string> taken;
  for (const auto& g : graphs) taken.push_back(g.first);
  for (const ForeignShard& f : foreign) {
    if (!plain_stem(f.name)) return bad_foreign(f, "the name must be a plain file stem ([A-Za-z0-9._-], no leading '.')");
    if (f.graph_type.empty() || f.graph_type == code_graph_type())
      return bad_foreign(f, "a foreign shard's graph_type must be set and not the code domain's");
    if (f.name + std::string(kShardSuffix) == kCrossFile || std::find(taken.begin(), taken.end(), f.name) != taken.end())
      return bad_foreign(f, "another shard of the layout already has this name");
    taken.push_back(f.name);
  }
  if (StoreStatus e = make_layout_dir(dir)) return *e;

  const fs::path root = write_root(dir).root;
  std::unique_ptr<code_section::FsCodeSource> source = layout_code_source(meta.repos, dir);
  std::optional<Manifest> prev;
  if (StoreResult<Manifest> m = read_manifest(dir)) prev = std::move(m).value();

  Manifest out;
  out.engine_version = std::string(tarv_core::release());
  out.build_stamp = std::string(tarv_core::build_stamp());
  size_t encoded = 0, code_sections = 0, strings_sections = 0, skipped = 0, written = 0;
  uint64_t interned = 0, kept = 0, spanned = 0, inline_ = 0;
  int64_t saved = 0;
  auto count = [&](const code_section::EncodedCodeShard& s) {
    ++encoded;
    code_sections += s.wrote_code_section;
    strings_sections += s.wrote_strings_section;
    interned += s.evidence_interned;
    kept += s.evidence_kept;
    spanned += s.spanned;
    inline_ += s.inline_;
    saved += s.saved_bytes;
  };
  auto place = [&](const std::string& name, std::string_view bytes, const ShardEntry* prev_entry,
                   std::string graph_type) -> StoreResult<ShardEntry> {
    ShardEntry e{name, name + std::string(kShardSuffix), container::hex_xxhash64(bytes), std::move(graph_type)};
    const fs::path file = dir / e.path;
    if (unchanged(prev_entry, e.content_hash, file, bytes)) {
      ++skipped;
    } else {
      if (StoreStatus err = container::write_atomic(file, bytes, root)) return *err;
      ++written;
    }
    return e;
  };

  // A code shard is synced and put in place on a thread of its own while
  // the next one is planned. Each waits for the one before it, so the
  // shards still come into place one after another, in order, before any
  // foreign shard and the manifest.
  std::unique_ptr<container::StreamedFile> settling;
  ShardEntry settling_entry;
  bool settling_cross = false;
  std::optional<StoreResult<container::StreamedFile::Finished>> settled;
  std::jthread syncer;
  auto settle = [&]() -> StoreStatus {
    if (!settling) return std::nullopt;
    syncer.join();
    const std::unique_ptr<container::StreamedFile> file = std::move(settling);
    StoreResult<container::StreamedFile::Finished> done = std::move(*settled);
    settled.reset();
    if (!done) return done.error();
    settling_entry.content_hash = std::move(done->hash);
    if (done->replaced)
      ++written;
    else
      ++skipped;
    if (settling_cross)
      out.cross = std::move(settling_entry);
    else
      out.shards.push_back(std::move(settling_entry));
    return std::nullopt;
  };

  // A code shard's bytes go to its file as they are made, one shard at a
  // time, so the layout is never held in memory beside the graph.
  using Encode = std::function<StoreResult<code_section::EncodedCodeShard>(const container::ByteSink&)>;
  auto stream = [&](const std::string& name, const ShardEntry* prev_entry, const Encode& encode,
                    const BytesMade& made, bool cross) -> StoreStatus {
    ShardEntry e{name, name + std::string(kShardSuffix), std::string(), std::string(code_graph_type())};
    auto file = std::make_unique<container::StreamedFile>();
    // A shard before this one that failed to be placed is the failure.
    auto fail = [&](StoreError err) -> StoreStatus {
      if (StoreStatus before = settle()) return before;
      return err;
    };
    std::optional<std::string> prev_hash;
    if (prev_entry) prev_hash = prev_entry->content_hash;
    if (StoreStatus err = file->open(dir / e.path, root, std::move(prev_hash))) return fail(*err);
    StoreResult<code_section::EncodedCodeShard> shard = encode([&](std::string_view b) { return file->write(b); });
    if (!shard) return fail(shard.error());
    count(*shard);
    if (made) made();
    if (StoreStatus err = settle()) return err;
    settling = std::move(file);
    settling_entry = std::move(e);
    settling_cross = cross;
    syncer = std::jthread([&settled, f = settling.get()] { settled = f->finish(); });
    return std::nullopt;
  };

  // Once the first large shard has its bytes, its idle pages are handed back
  // on a thread of its own while the rest is written, so that they do not
  // stay resident beside what the caller does next with the layout.
  std::jthread trim;
  // The caller's hook runs once the last large shard's bytes are made (the
  // last shard's, when none is large): what is left to plan is small.
  static const BytesMade kNone;
  size_t last_large = graphs.empty() ? 0 : graphs.size() - 1;
  for (size_t i = graphs.size(); i-- > 0;)
    if (large(*graphs[i].second)) {
      last_large = i;
      break;
    }
  for (size_t i = 0; i < graphs.size(); ++i) {
    const auto& [name, graph] = graphs[i];
    const tarv_graph::types::RepoGraph& g = *graph;
    const BytesMade& made = i == last_large ? recorded.graphs_made : kNone;
    StoreStatus e = stream(name, previous_entry(prev, name), [&](const container::ByteSink& sink) {
      return code_section::encode_repo_graph_to(g, source.get(), sink);
    }, made, false);
    if (e) return *e;
    if (!trim.joinable() && large(g))
      trim = std::jthread(tarv_core::huge_pages::give_back_free_pages);
  }
  if (StoreStatus e = settle()) return *e;
  for (const ForeignShard& f : foreign) {
    StoreResult<ShardEntry> e = place(f.name, f.bytes, previous_entry(prev, f.name), f.graph_type);
    if (!e) return e.error();
    out.shards.push_back(std::move(e).value());
  }
  if (!cross_edges.empty()) {
    const ShardEntry* prev_cross = prev && prev->cross ? &*prev->cross : nullptr;
    StoreStatus e = stream(std::string(kCrossShard), prev_cross, [&](const container::ByteSink& sink) {
      return code_section::encode_cross_edges_to(cross_edges, sink);
    }, kNone, true);
    if (e) return *e;
  }
  if (StoreStatus e = settle()) return *e;

  out.repos = meta.repos;
  std::stable_sort(out.repos.begin(), out.repos.end(), [](const RepoMeta& a, const RepoMeta& b) {
    if (a.id != b.id) return a.id < b.id;
    return std::string_view(a.label) < std::string_view(b.label);
  });
  out.parse_errors = meta.parse_errors;
  out.external_inputs = recorded.external_inputs;
  out.pass_undo = recorded.pass_undo;
  out.external_inputs_by_repo = recorded.external_inputs_by_repo;
  out.members = members;

  const std::string bytes = serialise_manifest(out);
  const fs::path manifest = dir / kManifestFile;
  const bool manifest_same = on_disk_is(manifest, bytes) && refresh_manifest_time(manifest);
  if (!manifest_same)
    if (StoreStatus e = container::write_atomic(manifest, bytes, root)) return *e;

  const size_t shard_count = graphs.size() + (out.cross ? 1 : 0);
  tarv_core::diag::line(fmt::format("[gmap] layout {}: shards={} format={} sections=code:{} strings:{} evidence={}/{}",
                                    dir.string(), shard_count, container::kFormatVersion, code_sections,
                                    strings_sections, interned, kept));
  if (spanned != 0 || inline_ != 0)
    tarv_core::diag::line(fmt::format("[gmap] code spans: spanned={} inline={} saved={} bytes", spanned, inline_, saved));
  if (store_verbose())
    tarv_core::diag::line(fmt::format("[store] write_sharded: {} shards skipped (unchanged), {} written, manifest {}",
                                      skipped, written, manifest_same ? "unchanged" : "rewritten"));
  (void)encoded;
  return out;
}

StoreResult<Manifest> write_merged_with(const MergedGraph& graph, const LayoutMeta& meta, const fs::path& dir,
                                        Recorded recorded) {
  std::vector<std::pair<std::string, const tarv_graph::types::RepoGraph*>> named;
  named.reserve(graph.repos.size());
  for (size_t i = 0; i < graph.repos.size(); ++i)
    named.emplace_back(shard_name(graph.repos[i].repo, i, graph.repos.size()), &graph.repos[i]);
  recorded.pass_undo = pass_undo_entries(graph.pass_undo);
  return write_sharded_with(named, graph.cross_edges, meta, dir, recorded);
}

namespace {

StoreResult<Manifest> write_extras(const MergedGraph& graph, const LayoutMeta& meta,
                                   const std::vector<ForeignShard>& foreign, const std::vector<MemberMeta>& members,
                                   const fs::path& dir, BytesMade graphs_made) {
  if (StoreStatus e = make_layout_dir(dir)) return *e;
  std::optional<fs::path> root = repo_root_of_gmap_dir(dir);
  if (!root && meta.repos.size() == 1 && meta.repos[0].root) root = dir / *meta.repos[0].root;
  Recorded recorded;
  recorded.graphs_made = std::move(graphs_made);
  recorded.foreign = &foreign;
  recorded.members = &members;
  if (root) recorded.external_inputs = external_inputs_fingerprint(*root);
  recorded.external_inputs_by_repo = inputs_by_repo(meta.repos, dir);
  return write_merged_with(graph, meta, dir, std::move(recorded));
}

}  // namespace

StoreResult<Manifest> write_merged_sharded_extras(const MergedGraph& graph, const LayoutMeta& meta,
                                                  const std::vector<ForeignShard>& foreign,
                                                  const std::vector<MemberMeta>& members, const fs::path& dir) {
  return write_extras(graph, meta, foreign, members, dir, {});
}

StoreResult<Manifest> write_merged_sharded_meta(const MergedGraph& graph, const LayoutMeta& meta, const fs::path& dir,
                                                BytesMade graphs_made) {
  return write_extras(graph, meta, {}, {}, dir, std::move(graphs_made));
}

StoreResult<Manifest> write_merged_sharded_for_repo(const MergedGraph& graph, const LayoutMeta& meta,
                                                    const fs::path& dir, const fs::path& repo_root,
                                                    BytesMade graphs_made) {
  Recorded recorded;
  recorded.graphs_made = std::move(graphs_made);
  recorded.external_inputs = external_inputs_fingerprint(repo_root);
  return write_merged_with(graph, meta, dir, std::move(recorded));
}

}  // namespace tarv_store::layout
