#pragma once
// Service-level links: the cross edges of a merged graph folded into one
// link per (from service, to service, mechanism, channel), for the service
// map. Which service a node belongs to is the caller's decision.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/confidence.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_graph::merged {

struct CrossLink {
  std::string from;        // service key (the smaller one for a symmetric category)
  std::string to;
  std::string mechanism;   // edge category name
  std::string channel;
  uint64_t count = 0;      // cross edges folded in
  tarv_core::Confidence confidence = tarv_core::Confidence::Strong;  // the weakest of them
  std::string example_from_qname;  // of the first edge folded in
  std::string example_to_qname;

  friend bool operator==(const CrossLink&, const CrossLink&) = default;
};

struct CrossLinks {
  std::vector<CrossLink> links;  // by (from, to, mechanism, channel)
  uint64_t unplaced = 0;         // edges with an end that has no service
};

// The channel one end of a cross edge names: "METHOD /path" for an endpoint
// qname, the rest after a known prefix ("queue_producer:", "grpc:", ...),
// else `fallback`, else the qname without its owner.
std::string channel_of(std::string_view qname, std::string_view fallback);

// Called for each end of a folded edge, from several threads at once when
// there are many cross edges.
using ServiceOf = std::function<std::optional<std::string>(tarv_core::NodeId)>;

// Folds every cross edge; prints "[cross-links] buckets=.. unplaced=.. cross_edges=..".
CrossLinks cross_links(const MergedGraph& graph, const ServiceOf& service_of);
// The same for the cross edges of the categories in `only`; prints nothing.
CrossLinks cross_links(const MergedGraph& graph, const ServiceOf& service_of,
                       std::span<const tarv_core::EdgeCategoryId> only);

}  // namespace tarv_graph::merged
