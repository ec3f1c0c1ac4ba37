#pragma once
// The build driver: identity, walk, parse routing and the parse cache of one
// or several repositories, in the phase order of a build. Later phases
// (graph assembly, extractors, passes) extend `generate_one_inner` and the
// result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"
#include "core/src/result.h"
#include "engine/src/answers/kept_file.h"
#include "engine/src/pipeline/steps/cache.h"
#include "engine/src/pipeline/steps/route.h"
#include "engine/src/pipeline/steps/walk.h"
#include "graph/src/merged.h"
#include "parsers/code/extractors/src/constants/constants.h"

namespace tarv_engine::build {

// What a caller may change about a build.
struct BuildOptions {
  // Built in place of the repository's `.tarv/overlay.toml` when set.
  std::optional<std::string> overlay_text;
  // Whether the overlay's declarations are applied at all.
  bool overlay = true;
  // Keeps every file's parse record, as extracted and before the graph
  // build consumes it, in `RepoBuild::parses` (otherwise only the file and
  // language stay there).
  bool keep_parses = false;
  // Called once the files are routed, with the parse cache the build was
  // given: the build reads and changes it no more after that.
  std::function<void(const cache::ParseCache&)> routed;
  // Whether an incremental build writes back what it keeps on disk (the
  // parse caches it changed, their RPC search verdicts, the build snapshot).
  // Off, each repository's cache is read and used in memory only and nothing
  // is written: a build of another tree under a repository's identity.
  bool write_back = true;
};

// Wall time of the phases of one repository, in milliseconds.
struct RepoTimes {
  double walk_ms = 0;
  double parse_ms = 0;
  double consts_ms = 0;
  double grafts_ms = 0;
  double graphs_ms = 0;
  double docs_ms = 0;        // the documentation graph
  double cache_load_ms = 0;  // reading and decoding the parse cache
};

// What pinning the overlay's constants changed in the constant table.
struct PinStats {
  uint64_t pinned = 0;    // names now pinned
  uint64_t overrode = 0;  // of those, names whose scanned values the pin replaced
  uint64_t rejected = 0;  // secret names and values that are no constants
};

// What one repository's build produced.
struct RepoBuild {
  tarv_core::RepoId repo;
  std::string root;   // the repository path as given
  std::string label;
  // The walk; its code files' texts are let go once the records are made
  // (kept with `keep_parses`).
  walk::WalkResult walk;
  uint64_t source_bytes = 0;  // the walked files' text bytes
  route::ModuleQnames plan;
  std::vector<route::RoutedParse> parses;  // walk order; records only with `keep_parses`
  tarv_code_domain::FileParse projects;    // PROJECT nodes
  tarv_code_domain::FileParse regions;     // REGION nodes
  route::RouteStats route;
  // The repository's string constants, pinned from the overlay.
  tarv_code_extractors::constants::ConstTable consts;
  PinStats pins;
  RepoTimes times;
};

struct GenerateResult {
  // The repository graphs of every repository, in input order, with the
  // edges between them.
  tarv_graph::merged::MergedGraph graph;
  std::vector<RepoBuild> repos;
  std::map<tarv_core::RepoId, std::string> labels;
  std::map<tarv_core::RepoId, std::string> roots;
  std::vector<std::string> parse_errors;  // "<path>: <reason>", walk order
  uint64_t node_count = 0;  // node records of the graph (a record held by two graphs counts twice)
  uint64_t edge_count = 0;
  double passes_ms = 0;      // the code passes over the merged graph
  double external_cells_ms = 0;  // the repositories' side files and declared cells, after the passes
  double cache_save_ms = 0;  // encoding and writing the changed parse caches and the build snapshot
  // The build snapshot of a single incremental build, when the graph was
  // served from it or written to it: the answers' file kept beside it.
  std::optional<answers::KeptFile> snapshot;
};

// A build's result, or why there is none: a refused input (a path that is
// no directory, a build of parse errors only) or an internal failure inside
// the build (a worker's exception), never an exception.
using BuildOutcome = tarv_core::Result<GenerateResult>;

// The single-repository build: identity and labels from `repo_path`, files
// from `tree_path` (the same path for a working tree). With a cache, its
// entries are consulted and refreshed in memory; the file is never written
// here.
BuildOutcome generate_one_inner(std::string_view repo_path, std::string_view tree_path,
                                cache::ParseCache* cache, const BuildOptions& options);

// `generate(repo_path, incremental, overlay)`: with `incremental` the parse
// cache is loaded first and its changed entries saved after; a failed save
// prints a warning and the build still succeeds.
BuildOutcome generate_one_opts(std::string_view repo_path, bool incremental, const BuildOptions& options);

// Several repositories built into one result, one RepoId per path; with
// `incremental` each has its own cache. Fails only when no repository
// produced a graph.
BuildOutcome generate_many_opts(const std::vector<std::string>& repo_paths, bool incremental,
                                const BuildOptions& options);

// Each pair: (directory whose files are read, repository path).
BuildOutcome generate_many_inner(const std::vector<std::pair<std::string, std::string>>& inputs, bool incremental,
                                 const BuildOptions& options);

// The repository constant table: every walked file of a known language
// scanned on the pool, merged in walk order. A file whose table `known`
// holds (by walk index: the parse cache kept it) is not scanned again.
tarv_code_extractors::constants::ConstTable scan_constants(
    const std::vector<walk::WalkedFile>& files,
    const std::vector<std::optional<tarv_code_extractors::constants::ConstTable>>* known = nullptr);

// Pins each declared constant (name to value) into `table`.
PinStats pin_constants(tarv_code_extractors::constants::ConstTable& table,
                       const std::vector<std::pair<std::string, std::string>>& declared);

// The "[parse]" line for `errors` parse errors.
std::string parse_errors_line(size_t errors);

}  // namespace tarv_engine::build
