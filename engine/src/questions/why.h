#pragma once
// Why two names are connected: every edge from a node of the first name to a
// node of the second (optionally of one category), each explained from its
// evidence and graded; without one, a shortest carry path as a witness that
// they connect, and a `no_edges` absence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/src/result.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/locator.h"
#include "engine/src/questions/names.h"
#include "engine/src/answers/tier.h"

namespace tarv_engine::why {

using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct Site {
  std::string file;
  std::optional<int64_t> line;  // 1-based
};

struct EdgeWhy {
  NodeId from_id;
  std::string from_qname;
  NodeId to_id;
  std::string to_qname;
  std::string category;
  std::string confidence;
  std::string_view tier;
  std::optional<std::string> emitter;
  std::optional<std::string> rule;
  std::optional<std::string> basis;
  std::optional<Site> site;
  bool cross_repo = false;
  std::optional<std::string> note;
};

struct WhyAnswer {
  bool found = false;
  std::vector<EdgeWhy> edges;
  std::vector<EdgeWhy> path;
  std::vector<std::string> from_nodes;
  std::vector<std::string> to_nodes;
  std::optional<std::string> note;
  std::optional<absence::Absence> absence;

  std::string to_json() const;
};

// The nodes one name means: at most 8, and whether the search had more.
struct Side {
  std::vector<NodeId> nodes;
  bool more = false;
};

inline constexpr size_t kSideCap = 8;
inline constexpr uint64_t kWitnessHops = 6;

tarv_core::Result<Side> resolve_side(const MergedGraph& graph, std::string_view name);
EdgeWhy explain_edge(const MergedGraph& graph, const answers::Locator& locator, questions::QnameMemo& qnames,
                     const tarv_core::Edge& edge);

using Hop = std::tuple<NodeId, NodeId, EdgeCategoryId>;
// The first start that reaches a target within 6 carry hops decides; empty
// when none does.
std::vector<Hop> witness_path(const MergedGraph& graph, const std::vector<NodeId>& starts,
                              const std::vector<NodeId>& targets);
// Each hop explained by the first edge with its ends and category; a hop
// without one is dropped.
std::vector<EdgeWhy> explain_hops(const MergedGraph& graph, const answers::Locator& locator,
                                  questions::QnameMemo& qnames, const std::vector<Hop>& hops);

tarv_core::Result<WhyAnswer> why_edge(const MergedGraph& graph, std::string_view from, std::string_view to,
                                      const std::optional<std::string>& category);

}  // namespace tarv_engine::why
