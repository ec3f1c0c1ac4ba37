#pragma once
// Merging separately built layouts into the graph one build of all of them
// would give. Each member is loaded, the confidence changes its own passes
// made are undone, the cross edges its resolvers and passes made are
// dropped, and the resolvers and passes run again over the union. What a
// merge cannot reproduce (per-member gRPC needles, graphs of another engine
// build) is reported as caveats rather than failing it.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/node_id.h"
#include "core/src/result.h"
#include "engine/src/persist/load.h"
#include "graph/src/merged.h"
#include "store/src/layout.h"

namespace tarv_engine::merge {

struct MergeMember {
  enum class Kind { Gmap, Repo };
  Kind kind = Kind::Gmap;
  std::string name;
  std::string path;
};

struct Loaded {
  build::GenerateResult result;
  tarv_store::layout::LayoutExtras extras;
  std::string build_stamp;
};

struct MergeResult {
  tarv_graph::merged::MergedGraph graph;
  std::vector<std::string> parse_errors;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  std::map<tarv_core::RepoId, std::string> labels;
  std::map<tarv_core::RepoId, std::string> roots;
  std::vector<tarv_store::layout::ForeignShard> foreign;
  std::vector<std::string> caveats;
  std::vector<tarv_store::layout::MemberMeta> members;
};

// Nothing, or the first name problem.
std::optional<std::string> check_names(const std::vector<MergeMember>& members);
// The ids a member holds: its graphs', then its roots', then its labels', each once.
std::vector<tarv_core::RepoId> member_repos(const Loaded& loaded);

// A bad member name or two members holding one repository is an invalid
// argument; a member that could not be loaded an io error.
tarv_core::Result<MergeResult> merge_layouts(const std::vector<MergeMember>& members);

// Writes a merge as a layout that records its members; removes only files
// the directory's previous manifest named.
std::optional<std::string> persist_merge(const MergeResult& result, const std::filesystem::path& out,
                                         std::string_view writer);

}  // namespace tarv_engine::merge
