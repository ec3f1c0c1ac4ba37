#pragma once
// Language-group graphs kept between incremental builds. A group's graph is
// a function of its post-graft parse records and of what the group builders
// read beside them (the repository's identity and label, project roots,
// manifests, path aliases, include roots, crates, the overlay, the engine
// and its environment). A re-run whose edit leaves a group's records and
// that context as they were takes the group's graph from the store instead
// of binding it again; every other group is built, and stored for the next
// run.
//
// Each group lives in its own file, `.tarv/graph/groups/<group>.bin`, in the
// build snapshot's form with the group's key as its fingerprint, so a group
// that was reused is not written again. The group holding nearly all of a
// repository's records is neither kept nor looked up: an edit almost always
// lands in it, and storing it would cost every re-run a second snapshot.
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "engine/src/pipeline/steps/build_snapshot.h"
#include "graph/src/types.h"

namespace tarv_engine::build::group_reuse {

inline constexpr std::string_view kGroupsDir = ".tarv/graph/groups";

// The store file of `group`; none when the word is no plain file name.
std::optional<std::string> group_rel(std::string_view group);

// The key of a group's graph: the context fingerprint, the group word and
// every record in order.
snapshot::Fingerprint group_key(const snapshot::Fingerprint& context, std::string_view group,
                                std::span<const tarv_code_domain::FileParse> records);

// The walk as the context fingerprint sees it: source files, whose texts
// reach the group builds only through their records, are left out; the
// manifests, configuration and documents stay.
walk::WalkResult context_walk(const walk::WalkResult& walk);

// The binders' working tables, taken out of a graph's navigation: nothing
// after the group builds reads them, and no stored graph keeps them.
struct BinderTables {
  decltype(tarv_code_domain::CodeNav::field_types) field_types;
  decltype(tarv_code_domain::CodeNav::local_types) local_types;
  decltype(tarv_code_domain::CodeNav::facts) facts;
  decltype(tarv_code_domain::CodeNav::return_types) return_types;
  decltype(tarv_code_domain::CodeNav::method_sigs) method_sigs;
};

// Leaves `nav` without the binders' working tables, as a graph that never
// had them; the caller frees them when and where it likes.
BinderTables take_binder_tables(tarv_code_domain::CodeNav& nav);

// Drops the binders' working tables now, side by side.
void drop_binder_tables(tarv_code_domain::CodeNav& nav);

// Whether a group of `records` out of `total` is the dominant one.
bool dominant(size_t records, size_t total);

// A group builder's own kept output, `.tarv/graph/groups/<name>.bin`, for
// a step whose inputs the builder digests into `key`: the context and the
// key are written beside the bytes, so a file kept under another context,
// key or form reads as nothing. The name holds a dot, so it never meets a
// group's file.
std::optional<std::string> kept_rel(std::string_view name);
std::string encode_kept(const snapshot::Fingerprint& context, const snapshot::Fingerprint& key,
                        std::string_view payload);
// The payload of `file` when it was kept under `context` and `key`; none
// for a short, damaged or other file.
std::optional<std::string> decode_kept(std::string_view file, const snapshot::Fingerprint& context,
                                       const snapshot::Fingerprint& key);

// One build's use of the store. Safe to call from the group builds' workers.
class GroupStore {
 public:
  // `total`: the repository's parse records, for the dominance rule.
  // `walk`: the repository's walk, while it still holds the files' texts; a
  // reused graph's code cells slice those texts, as a built graph's do. The
  // store shares them (no copy) for as long as it lives, and borrows the
  // walk's paths.
  GroupStore(std::string repo_path, snapshot::Fingerprint context, size_t total, const walk::WalkResult& walk)
      : repo_path_(std::move(repo_path)), context_(context), total_(total), texts_(walk) {}

  // The stored graph of `group` when it was built from `records` under this
  // context; otherwise none, and the key is remembered for `keep`.
  std::optional<tarv_graph::types::RepoGraph> reuse(std::string_view group,
                                                    std::span<const tarv_code_domain::FileParse> records);

  // Stores a graph built this run for a group `reuse` keyed. The binders'
  // working tables are dropped first, as the build drops them before its
  // passes. A failed write only costs the next run its shortcut.
  void keep(std::string_view group, tarv_graph::types::RepoGraph& graph);

  // A builder's kept output `name` ("go.implements"), when kept under
  // `key`; the file stays for `prune` either way.
  std::optional<std::string> read_kept(std::string_view name, const snapshot::Fingerprint& key);
  // Whether a file of `name` is there to read.
  bool holds_kept(std::string_view name) const;
  // Keeps `payload` as `name` under `key`.
  void write_kept(std::string_view name, const snapshot::Fingerprint& key, std::string_view payload);

  // Removes the stored graphs of groups this build neither reused nor kept
  // (groups gone from the repository, or grown dominant), and the kept
  // outputs no builder asked for whose group was not reused either.
  void prune() const;

  // The groups served from the store and those built and kept, by word.
  std::vector<std::string> reused() const;
  std::vector<std::string> kept() const;

 private:
  std::string repo_path_;
  snapshot::Fingerprint context_;
  size_t total_ = 0;
  snapshot::FileTexts texts_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, snapshot::Fingerprint>> keys_;
  std::set<std::string> reused_, kept_;
  std::set<std::string> outputs_;  // the kept outputs asked for, by name
};

// Removes every stored group graph; missing ones are no error.
void purge(std::string_view repo_path);

}  // namespace tarv_engine::build::group_reuse
