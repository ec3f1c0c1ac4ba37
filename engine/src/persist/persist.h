#pragma once
// Writing a build's graph as a layout directory. The store's writer puts the
// shards and the manifest down; this module adds what a layout needs around
// them: the repository records (label, root relative to the layout, the
// checkout's commit), the self-ignoring `.gitignore` of the default layout,
// the removal of shards no manifest names any more, and the lines that
// report a write.
//
// Every file is replaced whole through a unique temporary file and a rename,
// so two savers racing on one directory never publish a file mixed from both.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "store/src/layout.h"
#include "store/src/staleness.h"

namespace tarv_engine::persist {

using tarv_graph::merged::MergedGraph;
using tarv_store::layout::LayoutMeta;

// Success, or the message that says why the write failed.
using Status = std::optional<std::string>;

// "# written by tarv - this directory is regenerated\n*\n", 52 bytes.
extern const std::string_view kSelfIgnore;

// A path as valid UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& p);

// `<repo>/.tarv/graph`.
std::filesystem::path default_layout_dir(const std::filesystem::path& repo);

// Writes the repository default layout `dir`: the directory, its
// `.gitignore`, the shards and manifest, the orphan cleanup, and the notice
// for a legacy layout directory (which is only noticed, never read or
// changed). On success `written_manifest`, when given, receives the bytes
// of the manifest written.
Status persist_graph(const MergedGraph& graph, const std::map<tarv_core::RepoId, std::string>& labels,
                     const std::map<tarv_core::RepoId, std::string>& roots, const std::vector<std::string>& parse_errors,
                     const std::filesystem::path& dir, std::string_view writer,
                     std::string* written_manifest = nullptr);

// Writes a layout into any directory, without `.gitignore` or cleanup.
Status persist_layout(const MergedGraph& graph, const LayoutMeta& meta, const std::filesystem::path& dir,
                      std::string_view writer);

// Prints the "[gmap] meta:" line and writes through the store.
struct WriteOutcome {
  std::optional<tarv_store::layout::Manifest> manifest;
  std::string error;
};
WriteOutcome write_layout(const MergedGraph& graph, const LayoutMeta& meta, const std::filesystem::path& dir,
                          std::string_view writer);

// Writes the layout whose manifest names its roots relative to `repo_root`,
// with the answers' index beside it, as `write_layout` does; prints nothing.
tarv_store::layout::StoreResult<tarv_store::layout::Manifest> write_layout_for_repo(
    const MergedGraph& graph, const LayoutMeta& meta, const std::filesystem::path& dir,
    const std::filesystem::path& repo_root);

LayoutMeta layout_meta(const std::map<tarv_core::RepoId, std::string>& labels,
                       const std::map<tarv_core::RepoId, std::string>& roots,
                       const std::vector<std::string>& parse_errors, const std::filesystem::path& dir);

// `target` relative to `base` ("." when equal), or nothing when no relative
// form made of plain UTF-8 names exists.
std::optional<std::string> relative_root(const std::filesystem::path& base, const std::filesystem::path& target);

// The canonical form of the longest existing ancestor with the rest of the
// path re-applied lexically; the path made absolute when nothing exists.
std::filesystem::path lenient_absolute(const std::filesystem::path& path);

// The commit the checkout holding `root` stands at, found by walking up from
// the root to its git directory; nothing when there is none or git would be
// refused on its files (a `.git` borrowing another checkout's history).
std::optional<std::string> checkout_rev(const std::filesystem::path& root);

// The commit a git directory's HEAD names, read from the files themselves
// (loose refs, packed refs, a worktree's common directory); no git process.
std::optional<std::string> commit_of_gitdir(const std::filesystem::path& gitdir);

// Writes `kSelfIgnore` as `dir/.gitignore` unless it is already there.
Status write_self_ignore(const std::filesystem::path& dir);

// Whether a file name is one the layout writer gives shards:
// "cross_stack.gmap", "repo-<digits>.gmap", "repo-<digits>-<digits>.gmap".
bool is_shard_name(std::string_view name);

// Removes the regular files of the directory `rel` under `root` named like
// shards and not in `keep`; no link below `root` is followed.
void remove_orphan_shards(const std::filesystem::path& root, const std::filesystem::path& rel,
                          const std::set<std::string>& keep);

// Moves the manifest's modification time forward to `time`, never back.
void settle_manifest_mtime(const std::filesystem::path& dir, const struct timespec& time);

// The time from which a build about to start reads its sources: a file
// written before it never carries a later time. (One written within the
// clock tick after it may carry an earlier one, where the file system
// stamps from the coarse clock.)
struct timespec sources_clock();

// The repository roots' own entries when a graph's sources were read, by
// root path as the graph records it.
using RootNotes = std::map<std::string, tarv_store::layout::RootNote>;

// Adds the note of each root of `roots` not noted yet.
void note_roots(RootNotes& notes, const std::vector<std::string>& roots);

// A graph written after its sources were read: when a file under one of
// `roots` changed since `read_from`, the time its build began reading, or an
// entry of a root changed since `notes` were taken, the manifest's
// modification time is set back to `read_from`, so the layout reads as stale
// instead of standing for sources it never saw. When a root's `.tarv/`
// inputs differ from those noted, the manifest is removed instead. True when
// it was set back or removed.
bool backdate_for_later_edits(const std::filesystem::path& dir, const std::map<tarv_core::RepoId, std::string>& roots,
                              const struct timespec& read_from, const RootNotes& notes = {});

// "[timing] persist writer=<w> <ms>ms dir=<dir>", the duration with one decimal.
std::string persist_marker(std::string_view writer, std::chrono::steady_clock::duration elapsed,
                           const std::filesystem::path& dir);

// A name between double quotes, with quotes, backslashes and control
// characters escaped, as error messages show names.
std::string debug_quoted(std::string_view s);

// The file names a manifest lists: every shard and the cross shard.
std::set<std::string> manifest_files(const tarv_store::layout::Manifest& manifest);

}  // namespace tarv_engine::persist
