#pragma once
// Per-language graph builds: a repository's parse records, grouped by
// language word, each group built into one repository graph with its
// language's builder on the worker pool.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "code-domain/src/file_parse.h"
#include "core/src/result.h"
#include "engine/src/pipeline/languages/c_includes.h"
#include "engine/src/pipeline/languages/ts_aliases.h"
#include "graph/src/bind/rust_paths.h"
#include "graph/src/types.h"

namespace tarv_engine::build::group_reuse {
class GroupStore;
}

namespace tarv_engine::build::lang_build {

using tarv_graph::types::RepoGraph;

// What every group's builder may need of the repository.
struct BuildContext {
  tarv_core::RepoId repo;
  std::string_view label;
  std::span<const tarv_graph::rust_paths::RustCrate> crates = {};
  const TsAliasSet* aliases = nullptr;
  const c_includes::IncludeRoots* includes = nullptr;
  // Project root directories, and those of them that hold a go.mod.
  std::vector<std::string> project_dirs = {};
  // The names of the npm packages the project roots declare.
  std::vector<std::string> package_names = {};
  // The Dart packages the project roots declare.
  std::vector<DartPackage> dart_packages = {};
  std::vector<std::string> go_module_dirs = {};
  // Group graphs kept from the previous incremental build: a group found
  // there is not built, a group built is kept there.
  group_reuse::GroupStore* reuse = nullptr;
};

struct HeritageTally {
  std::string lang;
  uint64_t bound = 0;
  uint64_t unresolved = 0;

  static HeritageTally of(std::string_view lang, const RepoGraph& graph);
};

struct LineTally {
  uint64_t calls = 0, calls_site = 0, imports = 0, imports_site = 0, refs = 0, refs_site = 0;

  static LineTally of(const RepoGraph& graph);
};

// One group's build: the graph or the failure message.
struct LangBuild {
  std::variant<RepoGraph, std::string> graph;
  std::optional<HeritageTally> heritage;
  std::string lang;
  uint64_t recv = 0;
};

struct LanguageGraphs {
  std::vector<RepoGraph> graphs;                            // group order, failed groups left out
  std::vector<std::string> errors;                          // the failed groups' builder messages
  std::vector<std::pair<std::string, uint64_t>> injections;  // (matrix row, INJECTS references)
  size_t groups = 0;                                         // groups handed to the pool
};

// Parse records by language word, in word order.
using Groups = std::map<std::string, std::vector<tarv_code_domain::FileParse>>;

// Builds every group (consumed). A builder's refusal leaves its group out
// and its message in `errors`; an unexpected failure inside a group's build
// (an exception on a worker) fails the whole build with an internal error.
tarv_core::Result<LanguageGraphs> build_language_graphs(Groups groups, const BuildContext& ctx);

// A fault planted for tests: while set, the build of the group of this
// language word throws on its worker, as a defect in a builder would, or,
// with `out_of_memory`, as the allocator does when memory runs out. Empty
// (the default) plants nothing.
void plant_group_failure(std::string lang, bool out_of_memory = false);

// One group on a worker.
LangBuild build_one(std::string lang, std::vector<tarv_code_domain::FileParse> parses, const BuildContext& ctx);

// The row a language word is reported under: the TypeScript front ends as
// "typescript", every other word as itself.
std::string_view matrix_row(std::string_view lang);

// Edges of the parse records without an EVIDENCE cell, counted per
// (from, to, category).
using EdgeKey = std::tuple<tarv_core::NodeId, tarv_core::NodeId, tarv_core::EdgeCategoryId>;
absl::flat_hash_map<EdgeKey, uint64_t> unattributed_parse_edges(std::span<const tarv_code_domain::FileParse> parses);

// Stamps "graph:build" evidence on the graph edges without evidence that no
// parse record accounts for.
void stamp_graph_edges(std::vector<tarv_core::Edge>& edges, absl::flat_hash_map<EdgeKey, uint64_t> unattributed);

// The "[heritage]" line, when any tally is non-zero.
std::optional<std::string> heritage_marker(std::vector<HeritageTally> tallies, std::string_view repo);

}  // namespace tarv_engine::build::lang_build
