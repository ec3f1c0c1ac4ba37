#pragma once
// Loops of a system: event and call loops between services (node-level
// strongly connected components of the flow edges), possible loops (services
// that publish to and consume from each other with no node-level loop shown)
// and module import cycles. Each row carries one located witness loop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "activation/src/algo/graph_source.h"
#include "core/src/result.h"
#include "engine/src/answers/locator.h"
#include "engine/src/structure/arch.h"
#include "graph/src/merged.h"
#include "graph/src/view.h"

namespace tarv_engine::cycles {

struct CycleArgs {
  std::vector<std::string> kinds{"event", "import"};
  std::optional<std::string> scope;
  size_t members = 50;  // 0: no cap
};

struct CycleHop {
  std::string from_qname;
  std::string to_qname;
  std::string category;
  std::optional<std::string> channel;
  std::optional<std::string> file;
  std::optional<int64_t> line;
};

struct CycleRow {
  std::string kind;
  std::string tier;
  std::vector<std::string> services;
  std::vector<std::string> mechanisms;
  std::vector<std::string> channels;
  uint64_t size = 0;
  std::vector<std::string> members;
  std::vector<CycleHop> witness;
  std::optional<std::string> note;
};

struct Pending {
  CycleRow row;
  std::vector<tarv_core::NodeId> scope_nodes;
};

// The context of one call: locator, keying, labels and a service memo.
class Ctx {
 public:
  Ctx(const tarv_graph::merged::MergedGraph& graph, const arch::Labels& labels);

  const tarv_graph::merged::MergedGraph& graph;
  answers::Locator locator;
  const arch::Labels& labels;
  arch::ServiceKeying keying;

  std::optional<std::string> service(tarv_core::NodeId id);
  std::vector<std::string> member_qnames(std::span<const tarv_core::NodeId> nodes) const;
  // The nodes ordered by (qname, id).
  std::vector<tarv_core::NodeId> by_qname(std::span<const tarv_core::NodeId> nodes) const;
  // The distinct services of the nodes, ascending.
  std::vector<std::string> services_of(std::span<const tarv_core::NodeId> nodes);

  uint64_t sccs = 0;
  uint64_t scc_nodes = 0;

 private:
  // A node's repository is its first record's.
  tarv_graph::view::GraphView view_;
  absl::flat_hash_map<tarv_core::NodeId, std::optional<std::string>> memo_;
};

// A small graph over numbered nodes 0..n-1 (services, parts), one edge per
// link in the caller's order.
struct ServiceGraph {
  std::vector<tarv_core::NodeId> nodes;
  std::vector<tarv_core::Edge> edges;

  static ServiceGraph numbered(uint64_t n) {
    ServiceGraph g;
    for (uint64_t i = 0; i < n; ++i) g.nodes.push_back(tarv_core::NodeId(i));
    return g;
  }
  tarv_activation::algo::ListSource view() const { return {nodes, edges}; }
};

// "all" -> event and import; "event"; "import"; anything else an error text.
tarv_core::Result<std::vector<std::string>> kinds_for(std::string_view kind);

std::vector<Pending> flow_loops(Ctx& ctx);
std::vector<Pending> possible_loops(Ctx& ctx, const std::vector<std::vector<std::string>>& covered);
std::vector<Pending> import_cycles(Ctx& ctx);

std::vector<CycleRow> cycles(const tarv_graph::merged::MergedGraph& graph, const arch::Labels& labels,
                             const CycleArgs& args);

std::string rows_json(const std::vector<CycleRow>& rows);

}  // namespace tarv_engine::cycles
