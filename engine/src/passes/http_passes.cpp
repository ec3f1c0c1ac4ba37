#include "engine/src/passes/http_passes.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/view.h"

namespace tarv_engine::passes {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace cells = tarv_code_domain::cells;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::NodeId;

Confidence weaker(Confidence a, Confidence b) { return std::max(a, b); }

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::optional<std::string> http_method(std::string_view m) {
  std::string up(m);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view ok : {"GET", "PUT", "POST", "HEAD", "PATCH", "TRACE", "DELETE", "OPTIONS"})
    if (up == ok) return up;
  return std::nullopt;
}

struct ContractOp {
  NodeId node;
  std::string method;
  std::string path;
  std::optional<std::string> raw_path;
};

struct ChannelOp {
  NodeId node;
  std::string channel;
  bool publish = false;
};

Edge documents(NodeId from, NodeId to, Confidence c, std::string_view emitter, std::string_view rule) {
  return Edge{from, to, ec::DOCUMENTS, c, {}}.with_cell(
      tarv_code_domain::evidence::Evidence(std::string(emitter)).with_rule(rule).to_cell());
}

}  // namespace

void demote_unmatched_http_nodes(tarv_graph::merged::MergedGraph& graph) {
  tarv_graph::view::GraphWriter writer(graph);
  const tarv_graph::view::GraphView view = writer.view();
  absl::flat_hash_set<NodeId> touched;
  for (const Edge& e : view.cross_edges())
    if (e.category == ec::HTTP_CALLS) {
      touched.insert(e.from);
      touched.insert(e.to);
    }
  struct Flags {
    bool demoted = false;
    bool other = false;
  };
  absl::flat_hash_map<NodeId, Flags> instances;
  for (const tarv_graph::view::NodeRef node : view.nodes()) {
    const std::optional<tarv_core::NodeKindId> k = node.kind();
    if (k != nk::ROUTE && k != nk::ENDPOINT) continue;
    if (touched.contains(node.id())) continue;
    Flags& f = instances[node.id()];
    if (node.confidence() == Confidence::Strong) {
      writer.set_confidence(node, Confidence::Medium);
      f.demoted = true;
    } else {
      f.other = true;
    }
  }
  std::vector<std::pair<NodeId, Confidence>> undo;
  uint64_t not_undoable = 0;
  for (const auto& [id, f] : instances) {
    if (!f.demoted) continue;
    if (f.other) ++not_undoable;
    else undo.emplace_back(id, Confidence::Strong);
  }
  if (!undo.empty()) tarv_core::diag::linef("[passes] http demotions: {} (undo recorded)", undo.size());
  if (not_undoable != 0) tarv_core::diag::linef("[passes] http demotions: {} not undoable (instances disagree)", not_undoable);
  writer.log_undo(undo);
  if (!instances.empty()) writer.invalidate_but_nodes();
}

void link_contract_routes(tarv_graph::merged::MergedGraph& graph, const RouteIndex* routes) {
  std::vector<ContractOp> ops;
  std::vector<ChannelOp> channels;
  tarv_graph::view::GraphWriter writer(graph);
  const tarv_graph::view::GraphView view = writer.view();
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    for (const tarv_graph::view::NodeRef node : view.nodes_of(gi)) {
      if (view.kind_in(gi, node.id()) != nk::DOC_SECTION) continue;
      const tarv_core::Cell* origin = nullptr;
      for (const auto& c : node.cells())
        if (c.cell_type == tarv_code_domain::cell_type::ORIGIN && c.payload.is_json()) {
          origin = &c;
          break;
        }
      if (!origin || !cells::origin_says(*origin, "provenance", "contract")) continue;
      auto parsed = cells::read<cells::Origin>(*origin);
      if (!parsed) continue;
      if (const std::string* method = parsed->get("method")) {
        const std::string* path = parsed->get("path");
        if (!path) continue;
        auto m = http_method(*method);
        if (!m) continue;
        ContractOp op{node.id(), *m, *path, std::nullopt};
        if (const std::string* raw = parsed->get("raw_path")) op.raw_path = *raw;
        ops.push_back(std::move(op));
      } else {
        const std::string* action = parsed->get("action");
        const std::string* channel = parsed->get("channel");
        if (!action || !channel) continue;
        const std::string& a = *action;
        if (a != "publish" && a != "subscribe") continue;
        if (trim_slashes(*channel).empty()) continue;
        channels.push_back(ChannelOp{node.id(), *channel, a == "publish"});
      }
    }
  }

  std::vector<Edge> channel_edges;
  std::string channel_line;
  if (!channels.empty()) {
    using Sides = absl::flat_hash_map<std::string, std::vector<std::pair<NodeId, Confidence>>>;
    Sides producers, consumers;
    for (size_t gi = 0; gi < view.graph_count(); ++gi)
      for (const tarv_graph::view::NodeRef node : view.nodes_of(gi)) {
        auto k = view.kind_in(gi, node.id());
        if (!k) continue;
        bool producer = *k == nk::QUEUE_PRODUCER;
        if (!producer && *k != nk::QUEUE_CONSUMER) continue;
        auto q = view.qname_in(gi, node.id());
        if (!q) continue;
        std::string_view rest = tarv_code_domain::endpoint::split_owner(*q).route;
        std::string_view prefix = producer ? "queue_producer:" : "queue_consumer:";
        if (!rest.starts_with(prefix)) continue;
        rest.remove_prefix(prefix.size());
        if (rest.starts_with("unresolved:")) continue;
        std::string_view topic = trim_slashes(rest);
        if (topic.empty()) continue;
        (producer ? producers : consumers)[std::string(topic)].emplace_back(node.id(), node.confidence());
      }
    uint64_t paired = 0, crossed = 0, unmatched = 0;
    for (const ChannelOp& op : channels) {
      std::string topic(trim_slashes(op.channel));
      const Sides& same = op.publish ? producers : consumers;
      const Sides& other = op.publish ? consumers : producers;
      const std::vector<std::pair<NodeId, Confidence>>* list = nullptr;
      std::string_view rule;
      Confidence floor = Confidence::Strong;
      if (auto it = same.find(topic); it != same.end()) {
        list = &it->second;
        rule = "same_side";
      } else if (auto ot = other.find(topic); ot != other.end()) {
        list = &ot->second;
        rule = "other_side";
        floor = Confidence::Medium;
        ++crossed;
      } else {
        ++unmatched;
        continue;
      }
      for (const auto& [id, conf] : *list)
        channel_edges.push_back(documents(op.node, id, weaker(conf, floor), "pass:contract_channel", rule));
      ++paired;
    }
    channel_line = fmt::format("[contract-link] channels={} paired={} crossed={} unmatched={} edges={}",
                               channels.size(), paired, crossed, unmatched, channel_edges.size());
  }

  std::vector<Edge> http_edges;
  if (!ops.empty()) {
    uint64_t exact = 0, prefix = 0, unmatched = 0;
    bool usable = routes && routes->has_routes && routes->lookup;
    for (const ContractOp& op : ops) {
      if (!usable) {
        ++unmatched;
        continue;
      }
      std::vector<RouteMatch> matches = routes->lookup(op.method, op.path);
      bool is_exact = false;
      if (!matches.empty()) {
        is_exact = matches.front().exact;
      } else if (op.raw_path && *op.raw_path != op.path) {
        matches = routes->lookup(op.method, *op.raw_path);
      }
      if (matches.empty()) {
        ++unmatched;
        continue;
      }
      (is_exact ? exact : prefix) += 1;
      absl::flat_hash_set<NodeId> linked;
      for (const RouteMatch& m : matches) {
        if (!linked.insert(m.route).second) continue;
        Confidence c = is_exact ? m.confidence : weaker(m.confidence, Confidence::Medium);
        http_edges.push_back(documents(op.node, m.route, c, "pass:contract_link", is_exact ? "exact" : "prefix"));
      }
    }
    tarv_core::diag::linef("[contract-link] ops={} exact={} prefix={} unmatched={} edges={}", ops.size(), exact, prefix,
                           unmatched, http_edges.size());
  }
  if (!channel_line.empty()) tarv_core::diag::line(channel_line);
  for (auto& e : channel_edges) writer.append_cross_edge(std::move(e));
  for (auto& e : http_edges) writer.append_cross_edge(std::move(e));
}

}  // namespace tarv_engine::passes
