#pragma once
// Who serves a channel: an HTTP request ("POST /orders", a bare path, a full
// URL) or a queue topic. The answer lists the server routes (or queue
// consumers) the channel reaches with the handlers they are HANDLED_BY, then
// the client endpoints the build marked as served outside it. An empty
// answer says why and suggests near misses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "core/src/confidence.h"
#include "core/src/result.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"
#include "graph/src/resolvers/http_route.h"
#include "graph/src/view.h"

namespace tarv_engine::serves {

using tarv_core::Confidence;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;
using tarv_graph::view::GraphView;

struct Server {
  NodeId id;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  bool live = false;
  std::string match;
  std::string confidence;
  std::vector<answers::Located> handlers;
  std::vector<std::string> external_hosts;
};

void write_server(tarv_core::json::Writer& w, const Server& row);

struct RouteHit {
  NodeId id;
  std::string tier;
  Confidence confidence = Confidence::Strong;
};

struct OutsideServer {
  NodeId id;
  Confidence confidence = Confidence::Strong;
  std::vector<std::string> hosts;
};

// True for a queue topic, false for an HTTP request.
tarv_core::Result<bool> mechanism_of(std::string_view channel, std::string_view mechanism);
// (upper-case verb, rest) when the text starts with an HTTP verb word and
// something follows it.
std::optional<std::pair<std::string, std::string_view>> split_verb(std::string_view text);
// (id, topic, confidence) of every node of `kind` whose qname, owner removed,
// starts with `prefix`; each id once.
std::vector<std::tuple<NodeId, std::string, Confidence>> queue_nodes(const MergedGraph& graph,
                                                                    tarv_core::NodeKindId kind,
                                                                    std::string_view prefix);
std::vector<Server> servers(const MergedGraph& graph, const answers::LiveSet& live, const std::vector<RouteHit>& hits,
                            const std::vector<OutsideServer>& externals);
// The sorted hosts of a node the build marked external; none when unmarked.
std::optional<std::vector<std::string>> external_hosts(const std::vector<const tarv_core::Cell*>& cells);
std::vector<std::string> http_near_misses(const MergedGraph& graph,
                                          const tarv_graph::resolvers::http::HttpRouteMatcher& matcher,
                                          const std::vector<std::string>& verbs, std::string_view path);
// The qname the first repository graph that records one gives.
std::optional<std::string> qname_of(const GraphView& view, NodeId id);
std::string fold_topic(std::string_view topic);

absence::Answer<Server> answer(const MergedGraph& graph, const answers::LiveSet& live, std::string_view channel,
                               bool is_queue);
tarv_core::Result<absence::Answer<Server>> serves_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                                            std::string_view channel, std::string_view mechanism);

}  // namespace tarv_engine::serves
