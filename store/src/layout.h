#pragma once
// The layout directory: one container shard per repository graph, the cross
// edges in `cross_stack.gmap`, foreign shards carried along, and
// `manifest.json`, the index that names every shard with its content hash.
// The manifest is written last and read first, so a reader sees either the
// old layout or the new one, and a shard that does not hash to its entry is
// never decoded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "graph/src/types.h"
#include "store/src/code_section.h"
#include "store/src/container.h"
#include "store/src/error.h"

namespace tarv_store::layout {

using error::StoreError;
using error::StoreResult;
using error::StoreStatus;

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr uint32_t kManifestSchema = 2;
inline constexpr std::string_view kCrossShard = "cross_stack";
inline constexpr std::string_view kCrossFile = "cross_stack.gmap";
inline constexpr std::string_view kShardSuffix = ".gmap";

using Fingerprint = std::map<std::string, std::string>;

struct ShardEntry {
  std::string name;
  std::string path;
  std::string content_hash;
  std::string graph_type = "code";
  friend bool operator==(const ShardEntry&, const ShardEntry&) = default;
};

struct RepoMeta {
  tarv_core::RepoId id;
  std::string label;
  std::optional<std::string> root;  // relative to the layout directory
  std::optional<std::string> rev;
  friend bool operator==(const RepoMeta&, const RepoMeta&) = default;
};

struct MemberMeta {
  std::string name;
  std::string source;  // "gmap" or "repo"
  std::string build_stamp;
  friend bool operator==(const MemberMeta&, const MemberMeta&) = default;
};

struct PassUndo {
  tarv_core::NodeId node;
  std::string confidence;
  friend bool operator==(const PassUndo&, const PassUndo&) = default;
};

struct Manifest {
  uint32_t schema_version = kManifestSchema;
  std::string engine_version;
  std::string build_stamp;
  std::vector<ShardEntry> shards;
  std::optional<ShardEntry> cross;
  std::vector<RepoMeta> repos;
  std::vector<std::string> parse_errors;
  Fingerprint external_inputs;
  std::vector<PassUndo> pass_undo;
  std::map<tarv_core::RepoId, Fingerprint> external_inputs_by_repo;
  std::vector<MemberMeta> members;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

struct LenientManifest {
  uint32_t schema_version = 0;
  std::string build_stamp;
  std::vector<RepoMeta> repos;
};

// What crosses between a layout's writer and its reader beside the graph.
struct LayoutMeta {
  std::vector<RepoMeta> repos;
  std::vector<std::string> parse_errors;
  friend bool operator==(const LayoutMeta&, const LayoutMeta&) = default;
};

// A shard of another graph type, carried along byte for byte.
struct ForeignShard {
  std::string name;
  std::string graph_type;
  std::string bytes;
  friend bool operator==(const ForeignShard&, const ForeignShard&) = default;
};

// The pass-undo log of a merged graph: (node, confidence before the pass).
using PassUndoLog = std::vector<std::pair<tarv_core::NodeId, tarv_core::Confidence>>;

// A layout keeps the merged graph's repository graphs (in order), its
// cross edges and its pass-undo log; nothing else of it is stored.
using tarv_graph::merged::MergedGraph;

// --- The manifest document --------------------------------------------------------------

// Pretty-printed, keys in record order, optional keys left out when empty.
std::string serialise_manifest(const Manifest& m);
// The strict reading of a document's bytes (probe, schema, full parse).
StoreResult<Manifest> parse_manifest(std::string_view bytes);
// The schema version alone, or the reader's message.
StoreResult<uint32_t> probe_schema(std::string_view bytes);
// The full record without the schema test; "manifest json: ..." errors.
StoreResult<Manifest> parse_manifest_record(std::string_view bytes);
std::optional<LenientManifest> parse_manifest_lenient(std::string_view bytes);

StoreResult<Manifest> read_manifest(const std::filesystem::path& dir);
std::optional<LenientManifest> read_manifest_lenient(const std::filesystem::path& dir);

// The strict reading of the bytes last read. A load reads the manifest at
// each of its steps (it may be replaced meanwhile), but parses it again only
// when the bytes changed.
struct ManifestMemo {
  std::string bytes;
  std::optional<StoreResult<Manifest>> read;
};
StoreResult<Manifest> parse_manifest(std::string_view bytes, ManifestMemo& memo);
StoreResult<Manifest> read_manifest(const std::filesystem::path& dir, ManifestMemo& memo);
std::optional<LenientManifest> read_manifest_lenient(const std::filesystem::path& dir, ManifestMemo& memo);

std::vector<PassUndo> pass_undo_entries(const PassUndoLog& log);
StoreResult<PassUndoLog> pass_undo_from_entries(const std::vector<PassUndo>& rows);

// --- Directory helpers -------------------------------------------------------------------

std::string_view code_graph_type();
std::filesystem::path default_gmap_dir(const std::filesystem::path& repo);
std::optional<std::filesystem::path> repo_root_of_gmap_dir(const std::filesystem::path& dir);
bool on_disk_is(const std::filesystem::path& file, std::string_view bytes);
// Where writes into the layout `dir` are confined: a default layout's
// repository, so that neither `.tarv` nor `.tarv/graph` may be a link that
// carries the write elsewhere; any other layout's own directory (which the
// caller named, links and all).
struct WriteRoot {
  std::filesystem::path root;
  std::filesystem::path rel;  // the layout directory below `root`: ".tarv/graph" or empty
};
WriteRoot write_root(const std::filesystem::path& dir);
// Creates `dir` and its missing parents below its write root.
StoreStatus make_layout_dir(const std::filesystem::path& dir);
// The directory a manifest's `root` text names for the layout `dir`,
// resolved; nothing when there is none or when, `dir` being a repository's
// default layout, it lies outside that repository: a layout shipped inside
// a cloned tree cannot send the reading of its sources elsewhere.
std::optional<std::filesystem::path> recorded_root(const std::filesystem::path& dir, const std::string& root);
// The sources of `repos` for a load of `dir`, at their recorded roots.
std::unique_ptr<code_section::FsCodeSource> layout_code_source(const std::vector<RepoMeta>& repos,
                                                               const std::filesystem::path& dir);

// --- Writing ------------------------------------------------------------------------------

// Called once on the writing thread when the last large repository graph's
// shard (the last graph's, when none is large) has all its bytes made,
// before that shard is synced and put in place: work that needs only the
// graph can start there, beside the sync and the small shards left, without
// taking the pool from the large shards' planning. Not called when a shard
// fails before it, nor for a layout of no graphs.
using BytesMade = std::function<void()>;

struct Recorded {
  BytesMade graphs_made;
  std::vector<PassUndo> pass_undo;
  const std::vector<ForeignShard>* foreign = nullptr;
  const std::vector<MemberMeta>* members = nullptr;
  Fingerprint external_inputs;
  std::map<tarv_core::RepoId, Fingerprint> external_inputs_by_repo;
};

// The shard name of the graph at `position` of `count` graphs.
std::string shard_name(tarv_core::RepoId repo, size_t position, size_t count);

StoreResult<Manifest> write_sharded_with(
    const std::vector<std::pair<std::string, const tarv_graph::types::RepoGraph*>>& graphs,
    const std::vector<tarv_core::Edge>& cross_edges, const LayoutMeta& meta, const std::filesystem::path& dir,
    const Recorded& recorded);
StoreResult<Manifest> write_merged_with(const MergedGraph& graph, const LayoutMeta& meta,
                                        const std::filesystem::path& dir, Recorded recorded);
StoreResult<Manifest> write_merged_sharded_extras(const MergedGraph& graph, const LayoutMeta& meta,
                                                  const std::vector<ForeignShard>& foreign,
                                                  const std::vector<MemberMeta>& members,
                                                  const std::filesystem::path& dir);
StoreResult<Manifest> write_merged_sharded_meta(const MergedGraph& graph, const LayoutMeta& meta,
                                                const std::filesystem::path& dir, BytesMade graphs_made = {});
StoreResult<Manifest> write_merged_sharded_for_repo(const MergedGraph& graph, const LayoutMeta& meta,
                                                    const std::filesystem::path& dir,
                                                    const std::filesystem::path& repo_root,
                                                    BytesMade graphs_made = {});

// --- Reading -------------------------------------------------------------------------------

// The file's bytes after its hash matched the entry; `MissingShard` when it
// is not there.
StoreResult<std::string> verified_bytes(const ShardEntry& entry, const std::filesystem::path& file);
// The same with at most `cap` bytes read: a larger file is refused as
// taking the layout's foreign shards past their budget.
StoreResult<std::string> verified_bytes(const ShardEntry& entry, const std::filesystem::path& file, size_t cap);

struct ShardedMmap {
  Manifest manifest;
  std::vector<std::pair<std::string, container::MmapContainer>> shards;
  std::optional<container::MmapContainer> cross;

  static StoreResult<ShardedMmap> open(const std::filesystem::path& dir);
  static StoreResult<ShardedMmap> open(const std::filesystem::path& dir, ManifestMemo& memo);
};

struct LayoutExtras {
  std::vector<ForeignShard> foreign;
  std::vector<MemberMeta> members;
};

StoreResult<LayoutExtras> read_layout_extras(const std::filesystem::path& dir);
StoreResult<std::pair<MergedGraph, LayoutMeta>> read_merged_sharded_meta(const std::filesystem::path& dir);

// The same read with the number of code spans that no longer resolve
// against the current sources (their CODE cells are left out).
struct LayoutRead {
  MergedGraph graph;
  LayoutMeta meta;
  uint64_t unresolved_spans = 0;
};
StoreResult<LayoutRead> read_merged_sharded_counted(const std::filesystem::path& dir);
StoreResult<LayoutRead> read_merged_sharded_counted(const std::filesystem::path& dir, ManifestMemo& memo);

}  // namespace tarv_store::layout
