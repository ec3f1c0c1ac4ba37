#pragma once
// Communities: a seeded partition of the (scoped) code graph into groups
// that belong together, each summarised from observed edges: strongest
// members, entry points, a label, cohesion, kinds, services, effect sinks and
// the strongest links to other communities.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "activation/src/algo/community/partition.h"
#include "activation/src/algo/community/weighted_graph.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/locator.h"
#include "engine/src/structure/arch.h"
#include "graph/src/merged.h"

namespace tarv_engine::communities {

namespace algo = tarv_activation::algo::community;

struct ViewNode {
  std::optional<std::string> file;
  std::optional<tarv_core::NodeKindId> kind;
  std::string qname;
  tarv_core::NodeId id;
  tarv_core::RepoId repo;
  bool entry = false;
};

enum class MethodChoice { Auto, Leiden, LabelPropagation };

// None, "", "auto" -> Auto; "leiden"; "lpa" / "label_propagation"; anything
// else (after trimming and ASCII lower-casing) names no method.
std::optional<MethodChoice> method_choice(const std::optional<std::string>& method);

// The whole graph's view rows, built once per graph (see communities.cpp).
struct ViewBase;

struct ScopedPartition {
  std::vector<uint32_t> rows;          // per rank: its row of `base`
  std::vector<algo::DenseEdge> edges;  // rank edges, in scan order
  std::shared_ptr<const ViewBase> base;
  std::vector<uint32_t> rank_of_row;  // per row of `base`: its rank, or none
  algo::WeightedGraph graph;
  algo::CommunityPartition partition;

  // The nodes in rank order, read from the view's rows; `node` makes an
  // owned copy.
  size_t node_count() const { return rows.size(); }
  std::string_view qname(uint32_t rank) const;
  tarv_core::NodeId id(uint32_t rank) const;
  bool entry(uint32_t rank) const;
  std::optional<std::string_view> file(uint32_t rank) const;
  std::optional<tarv_core::NodeKindId> kind(uint32_t rank) const;
  tarv_core::RepoId repo(uint32_t rank) const;
  ViewNode node(uint32_t rank) const;

  // Communities of nodes with weight, largest first, ties by smallest member.
  std::vector<std::vector<uint32_t>> groups() const;
};

// The nodes of the graph (each id once, from its first repository graph)
// that pass the scope, in rank order: qname, kind, file, repository label, id.
std::vector<ViewNode> view_nodes(const tarv_graph::merged::MergedGraph& graph, const answers::Locator& locator,
                                 const arch::Labels& labels, const std::optional<std::string>& scope);

ScopedPartition partition_of(const tarv_graph::merged::MergedGraph& graph, const answers::Locator& locator,
                             const arch::Labels& labels, const std::optional<std::string>& scope,
                             const algo::CommunityOptions& params, const std::optional<std::string>& method);

using Counted = std::vector<std::pair<std::string, uint64_t>>;
// Count descending, ties by name ascending.
Counted by_count(const std::map<std::string, uint64_t>& counts);

struct CommunityLink {
  uint32_t to = 0;
  uint64_t weight = 0;
  uint64_t edges = 0;
  Counted categories;
};

struct CommunityMember {
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  uint64_t weight = 0;
};

struct CommunitySummary {
  uint32_t id = 0;
  uint64_t size = 0;
  std::string label;
  std::string tier = "heuristic";
  double cohesion = 0;
  uint64_t files = 0;
  Counted kinds;
  std::vector<CommunityMember> top_members;
  std::vector<answers::Located> entries;
  Counted services;
  Counted sinks;
  std::vector<CommunityLink> links;
};

// The "::"-separated segments of a qname (empty ones kept).
std::vector<std::string_view> qname_segments(std::string_view qname);

// The label of a community from its top members' qnames.
std::string label_of(const std::vector<std::string>& qnames);

struct CommunityArgs {
  std::optional<std::string> scope;
  std::optional<std::string> method;
  std::string surface = "engine";
  uint64_t seed = 42;
  double resolution = 1.0;
  size_t top = 30;
  size_t members = 10;
  size_t min_size = 2;
};

struct CommunitiesAnswer {
  std::string method;
  uint64_t seed = 0;
  double resolution = 1.0;
  double modularity = 0.0;
  uint64_t total = 0;
  uint64_t nodes = 0;
  uint64_t isolated = 0;
  std::vector<CommunitySummary> communities;
  std::optional<absence::Absence> absence;

  std::string to_json() const;
};

// Summaries of the listed communities of one partition.
class Summariser {
 public:
  Summariser(const ScopedPartition& sp, const std::vector<std::vector<uint32_t>>& groups,
             const tarv_graph::merged::MergedGraph& graph, const answers::Locator& locator,
             const arch::Labels& labels);

  std::vector<CommunitySummary> summarise(const std::vector<uint32_t>& listed, size_t members) const;

 private:
  std::map<uint32_t, std::vector<CommunityLink>> links(const std::vector<uint32_t>& listed) const;
  std::map<uint32_t, std::map<std::string, uint64_t>> sinks(const std::vector<uint32_t>& listed) const;
  CommunitySummary summary(uint32_t c, size_t members, std::vector<CommunityLink> links,
                           const std::map<std::string, uint64_t>* sinks) const;

  const ScopedPartition& sp_;
  const std::vector<std::vector<uint32_t>>& groups_;
  const answers::Locator& locator_;
  const arch::Labels& labels_;
  arch::ServiceKeying keying_;
  std::vector<uint32_t> community_of_;
  std::vector<uint64_t> inner_;
};

// "method={} seed={} resolution={} min_size={}{}".
std::string query(const CommunityArgs& args);
// Shortest round-trip text without exponent; whole numbers without fraction.
std::string float_text(double v);

CommunitiesAnswer communities(const tarv_graph::merged::MergedGraph& graph, const arch::Labels& labels,
                              const CommunityArgs& args);

}  // namespace tarv_engine::communities
