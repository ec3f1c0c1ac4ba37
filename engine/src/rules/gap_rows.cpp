// The row collector: the graph index, the node loop with the three node
// categories that need nothing but the graph, then the co-change rows, the
// suspected edges and the overlay rot of every root.
#include <algorithm>

#include <fmt/format.h>

#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "engine/src/answers/live.h"
#include "engine/src/rules/gap_view.h"
#include "engine/src/rules/suspected.h"
#include "engine/src/structure/arch.h"
#include "graph/src/nav.h"
#include "graph/src/resolvers/http_path.h"
#include "graph/src/view.h"
#include "parsers/code/extractors/src/queues/queues.h"

namespace tarv_engine::gaps {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

bool provenance_is(std::span<const tarv_core::Cell> cells, std::string_view word) {
  std::string needle = "\"provenance\":\"";
  needle.append(word);
  needle.push_back('"');
  for (const tarv_core::Cell& c : cells) {
    if (c.cell_type != tarv_code_domain::cell_type::ORIGIN) continue;
    auto text = tarv_code_domain::cells::stored_text(c);
    if (text && text->find(needle) != std::string_view::npos) return true;
  }
  return false;
}

View View::build(const MergedGraph& graph) {
  View v;
  absl::flat_hash_set<NodeId> methods;
  const tarv_graph::view::GraphView view(graph);
  for (const tarv_graph::view::NodeRef n : view.nodes()) {
    if (v.repo_of.contains(n.id())) continue;
    const std::optional<tarv_core::NodeKindId> k = n.kind();
    const std::optional<std::string_view> q = n.qname_if();
    if (!k || !q) continue;
    const tarv_core::RepoId repo = view.repo_of(n.graph());
    v.nodes.push_back({*q, n.cells(), n.id(), *k});
    v.repo_of.emplace(n.id(), repo);
    v.qname_of.emplace(n.id(), *q);
    if (*k == nk::METHOD) methods.insert(n.id());
    if (*k == nk::PROJECT && q->starts_with("project:")) {
      std::string_view path = q->substr(8);
      if (!path.empty() && path != ".") v.projects[repo].emplace_back(path);
    }
  }
  const auto& tables = tarv_activation::profile::code_tables();
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.category == ec::CALLS || e.category == ec::USES) v.callers[e.to].push_back(e.from);
    else if (e.category == ec::HANDLED_BY) v.handlers[e.from].push_back(e.to);
    else if (e.category == ec::HTTP_CALLS) {
      v.http_out[e.from].push_back(e.to);
      v.http_targets.insert(e.to);
    }
    if (e.from != e.to && tables.carries(e.category)) v.carried_targets.insert(e.to);
  }
  if (!methods.empty()) {
    for (const tarv_core::Edge& e : graph.all_edges()) {
      if (e.category != ec::IMPLEMENTS || !methods.contains(e.from) || !methods.contains(e.to)) continue;
      auto it = v.callers.find(e.to);
      if (it == v.callers.end()) continue;
      for (NodeId caller : it->second)
        if (caller != e.to && caller != e.from) {
          v.dispatch_impls.insert(e.from);
          break;
        }
    }
  }
  return v;
}

std::string_view View::qname_or_unknown(NodeId id) const {
  auto it = qname_of.find(id);
  return it == qname_of.end() ? std::string_view("?") : it->second;
}

std::optional<std::string> View::named(std::span<const NodeId> ids) const {
  if (ids.empty()) return std::nullopt;
  std::vector<std::string_view> names;
  for (NodeId id : ids) {
    std::string_view n = qname_or_unknown(id);
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
  std::string out;
  for (size_t i = 0; i < names.size() && i < 5; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  if (names.size() > 5) out += fmt::format(" (+{} more)", names.size() - 5);
  return out;
}

bool Collect::computes(std::string_view category) const {
  return std::find(categories.begin(), categories.end(), category) != categories.end();
}

std::string Collect::label(RepoId repo) const {
  auto it = labels.find(repo);
  return it != labels.end() ? it->second : fmt::format("repo{}", repo.value);
}

RepoId Collect::repo_of(NodeId id) const {
  auto it = view.repo_of.find(id);
  return it == view.repo_of.end() ? RepoId(0) : it->second;
}

void Collect::node_row(std::string_view category, const NodeView& node, std::string detail,
                       std::string_view suggest, std::string_view tier) {
  auto located = locator.locate(node.id);
  GapRow row;
  row.id = ids.id(category, std::to_string(node.id.value));
  row.category = category;
  row.qname = std::string(node.qname);
  row.kind = std::move(located.kind);
  row.file = std::move(located.file);
  row.line = located.line;
  row.detail = std::move(detail);
  row.suggest = suggest;
  row.tier = tier;
  rows.push_back(std::move(row));
}

namespace {

std::vector<ServerRoute> server_routes(const View& v) {
  std::vector<ServerRoute> out;
  for (const NodeView& n : v.nodes) {
    if (n.kind != nk::ROUTE || tarv_graph::nav::is_nav_route(n.cells)) continue;
    auto path = tarv_graph::nav::nav_route_path(n.qname);
    if (!path) continue;
    ServerRoute r{std::nullopt, tarv_graph::resolvers::http::normalise_http_path(*path), n.id};
    std::string_view route = tarv_code_domain::endpoint::split_owner(n.qname).route;
    size_t blank = route.find(' ');
    if (blank != std::string_view::npos && blank > 0 &&
        std::all_of(route.begin(), route.begin() + blank, [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
      r.verb = std::string(route.substr(0, blank));
    out.push_back(std::move(r));
  }
  return out;
}

void unpaired_route(Collect& c, const NodeView& n) {
  if (tarv_graph::nav::is_nav_route(n.cells) || c.view.http_targets.contains(n.id)) return;
  auto names = c.view.named(list_of(c.view.handlers, n.id));
  std::string detail = names ? "no incoming HTTP_CALLS; handler=" + *names : "no incoming HTTP_CALLS";
  c.node_row("unpaired_route", n, std::move(detail), "route_prefix|edge", "heuristic");
}

void tag_only_queue(Collect& c, const NodeView& n) {
  std::string_view route = tarv_code_domain::endpoint::split_owner(n.qname).route;
  size_t colon = route.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view topic = route.substr(colon + 1);
  if (!tarv_code_extractors::queues::is_framework_tag(topic)) return;
  std::vector<NodeId> owners = list_of(c.view.callers, n.id);
  const auto& h = list_of(c.view.handlers, n.id);
  owners.insert(owners.end(), h.begin(), h.end());
  std::string detail = fmt::format("topic={}", topic);
  if (auto names = c.view.named(owners)) detail += "; owner=" + *names;
  c.node_row("tag_only_queue", n, std::move(detail), "constants|wrapper", "fact");
}

void dead_symbol(Collect& c, const NodeView& n, const answers::LiveSet& live, uint64_t& withheld) {
  if (live.contains(n.id) || c.view.carried_targets.contains(n.id)) return;
  if (provenance_is(n.cells, "test_fixture")) return;
  if (c.view.dispatch_impls.contains(n.id)) {
    ++withheld;
    return;
  }
  c.node_row("dead_symbol", n, "no entrypoint reaches it; no incoming call or use", "entrypoints", "heuristic");
}

}  // namespace

std::vector<GapRow> collect_rows(const MergedGraph& graph, const Roots& roots,
                                 std::span<const std::string_view> categories, const Wrappers& wrappers) {
  View view = View::build(graph);
  answers::Locator locator(graph);
  Collect c{graph, view, locator, categories, wrappers, tarv_engine::arch::repo_label_map(roots), {}, {}, {}, {}, {}, {}};
  bool endpoints = c.computes("unpaired_endpoint") || c.computes("ambiguous_endpoint") ||
                   c.computes("unresolved_endpoint") || c.computes("wrapped_sink");
  if (endpoints) c.routes = server_routes(view);
  bool dead = c.computes("dead_symbol");
  std::shared_ptr<const answers::LiveSet> live;
  if (dead) live = answers::entrypoint_reachable_shared(graph);
  bool routes = c.computes("unpaired_route"), queues = c.computes("tag_only_queue");

  // Room for a row per node the loop below may report: untouched room
  // costs no memory, and the rows are not moved as the list grows.
  size_t room = 0;
  for (const NodeView& n : view.nodes) {
    if (n.kind == nk::ROUTE) room += routes;
    else if (n.kind == nk::ENDPOINT) room += endpoints;
    else if (n.kind == nk::CLASS || n.kind == nk::FUNCTION || n.kind == nk::METHOD) room += dead;
    else if (n.kind == nk::QUEUE_CONSUMER || n.kind == nk::QUEUE_PRODUCER) room += queues;
  }
  c.rows.reserve(room);
  uint64_t withheld = 0;
  for (const NodeView& n : view.nodes) {
    if (n.kind == nk::ROUTE) {
      if (routes) unpaired_route(c, n);
    } else if (n.kind == nk::ENDPOINT) {
      if (endpoints) endpoint_rows(c, n);
    } else if (n.kind == nk::CLASS || n.kind == nk::FUNCTION || n.kind == nk::METHOD) {
      if (dead) dead_symbol(c, n, *live, withheld);
    } else if (n.kind == nk::QUEUE_CONSUMER || n.kind == nk::QUEUE_PRODUCER) {
      if (queues) tag_only_queue(c, n);
    }
  }
  if (dead && withheld > 0)
    tarv_core::diag::linef("[dead-dispatch] dead_symbol rows withheld: {} (implementations of a called method)",
                           withheld);
  if (c.computes("cochange_no_edge")) cochange_rows(c);
  if (c.computes("suspected_edge")) {
    suspected::SuspectedStats stats;
    auto rows = suspected::compute(graph, locator, c.ids, stats);
    tarv_core::diag::line(stats.text());
    for (GapRow& r : rows) c.rows.push_back(std::move(r));
  }
  if (c.computes("orphaned_rule") || c.computes("redundant_rule") || c.computes("orphaned_cell"))
    for (const auto& [repo, root] : roots) overlay_rot(c, repo, root);
  return std::move(c.rows);
}

}  // namespace tarv_engine::gaps
