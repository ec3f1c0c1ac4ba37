#include "engine/src/passes/http_passes.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "engine/src/passes/chunks.h"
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
  for_each_of_kinds(graph, {nk::ROUTE, nk::ENDPOINT}, [&](const tarv_graph::view::NodeRef node) {
    if (touched.contains(node.id())) return;
    Flags& f = instances[node.id()];
    if (node.confidence() == Confidence::Strong) {
      writer.set_confidence(node, Confidence::Medium);
      f.demoted = true;
    } else {
      f.other = true;
    }
  });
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

ContractLinks find_contract_links(const tarv_graph::merged::MergedGraph& graph, const RouteIndex* routes) {
  ContractLinks out;
  std::vector<ContractOp> ops;
  std::vector<ChannelOp> channels;
  const tarv_graph::view::GraphView view(graph);
  for_each_of_kinds(graph, {nk::DOC_SECTION}, [&](const tarv_graph::view::NodeRef node) {
    const tarv_core::Cell* origin = nullptr;
    for (const auto& c : node.cells())
      if (c.cell_type == tarv_code_domain::cell_type::ORIGIN && c.payload.is_json()) {
        origin = &c;
        break;
      }
    if (!origin || !cells::origin_says(*origin, "provenance", "contract")) return;
    auto parsed = cells::read<cells::Origin>(*origin);
    if (!parsed) return;
    if (const std::string* method = parsed->get("method")) {
      const std::string* path = parsed->get("path");
      if (!path) return;
      auto m = http_method(*method);
      if (!m) return;
      ContractOp op{node.id(), *m, *path, std::nullopt};
      if (const std::string* raw = parsed->get("raw_path")) op.raw_path = *raw;
      ops.push_back(std::move(op));
    } else {
      const std::string* action = parsed->get("action");
      const std::string* channel = parsed->get("channel");
      if (!action || !channel) return;
      const std::string& a = *action;
      if (a != "publish" && a != "subscribe") return;
      if (trim_slashes(*channel).empty()) return;
      channels.push_back(ChannelOp{node.id(), *channel, a == "publish"});
    }
  });

  std::vector<Edge> channel_edges;
  std::string channel_line;
  if (!channels.empty()) {
    using Sides = absl::flat_hash_map<std::string, std::vector<std::pair<NodeId, Confidence>>>;
    Sides producers, consumers;
    for_each_of_kinds(graph, {nk::QUEUE_PRODUCER, nk::QUEUE_CONSUMER}, [&](const tarv_graph::view::NodeRef node) {
      const bool producer = node.kind() == nk::QUEUE_PRODUCER;
      auto q = view.qname_in(node.graph(), node.id());
      if (!q) return;
      std::string_view rest = tarv_code_domain::endpoint::split_owner(*q).route;
      std::string_view prefix = producer ? "queue_producer:" : "queue_consumer:";
      if (!rest.starts_with(prefix)) return;
      rest.remove_prefix(prefix.size());
      if (rest.starts_with("unresolved:")) return;
      std::string_view topic = trim_slashes(rest);
      if (topic.empty()) return;
      (producer ? producers : consumers)[std::string(topic)].emplace_back(node.id(), node.confidence());
    });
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
    out.lines.push_back(fmt::format("[contract-link] ops={} exact={} prefix={} unmatched={} edges={}", ops.size(),
                                    exact, prefix, unmatched, http_edges.size()));
  }
  if (!channel_line.empty()) out.lines.push_back(std::move(channel_line));
  out.edges = std::move(channel_edges);
  out.edges.insert(out.edges.end(), std::make_move_iterator(http_edges.begin()), std::make_move_iterator(http_edges.end()));
  return out;
}

void append_contract_links(tarv_graph::merged::MergedGraph& graph, ContractLinks links) {
  for (const std::string& line : links.lines) tarv_core::diag::line(line);
  tarv_graph::view::GraphWriter writer(graph);
  for (auto& e : links.edges) writer.append_cross_edge(std::move(e));
}

void link_contract_routes(tarv_graph::merged::MergedGraph& graph, const RouteIndex* routes) {
  append_contract_links(graph, find_contract_links(graph, routes));
}

}  // namespace tarv_engine::passes
