// The row collector: the graph index, the node loop with the three node
// categories that need nothing but the graph, then the co-change rows, the
// suspected edges and the overlay rot of every root.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "engine/src/answers/live.h"
#include "engine/src/rules/gap_view.h"
#include "engine/src/rules/suspected.h"
#include "engine/src/structure/arch.h"
#include "graph/src/build_tasks.h"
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

namespace {

constexpr size_t kNodeBlock = 8192;  // graph records a block
constexpr size_t kRowBlock = 4096;   // view nodes a block of the row loop

}  // namespace

View View::build(const MergedGraph& graph) {
  View v;
  const tarv_graph::view::GraphView view(graph);
  const auto& tables = tarv_activation::profile::code_tables();
  bool methods = false;
  // The node records and the three edge tables are read side by side, each
  // into tables of its own; each table takes its entries in graph order.
  auto read_nodes = [&] {
    // A block's records with a kind and a qname, in order; an id's first of
    // them is kept.
    std::vector<std::vector<NodeView>> blocks = tarv_core::pool::par_map_ordered(
        view.node_blocks(kNodeBlock), [&](const tarv_graph::view::GraphView::NodeBlock& b) {
          std::vector<NodeView> out;
          out.reserve(b.end - b.first);
          for (size_t row = b.first; row < b.end; ++row) {
            const tarv_graph::view::NodeRef n = view.node_at(b.graph, row);
            const std::optional<tarv_core::NodeKindId> k = n.kind();
            const std::optional<std::string_view> q = n.qname_if();
            if (!k || !q) continue;
            out.push_back({*q, n.cells(), n.id(), *k, view.repo_of(n.graph())});
          }
          return out;
        });
    size_t total = 0;
    for (const auto& b : blocks) total += b.size();
    v.nodes.reserve(total);
    v.row_of.reserve(total);
    for (const auto& b : blocks) {
      for (const NodeView& n : b) {
        if (!v.row_of.try_emplace(n.id, static_cast<uint32_t>(v.nodes.size())).second) continue;
        v.nodes.push_back(n);
        if (n.kind == nk::METHOD) methods = true;
        if (n.kind == nk::PROJECT && n.qname.starts_with("project:")) {
          std::string_view path = n.qname.substr(8);
          if (!path.empty() && path != ".") v.projects[n.repo].emplace_back(path);
        }
      }
    }
  };
  auto read_callers = [&] {
    for (const tarv_core::Edge& e : graph.all_edges())
      if (e.category == ec::CALLS || e.category == ec::USES) v.callers[e.to].push_back(e.from);
  };
  auto read_http = [&] {
    for (const tarv_core::Edge& e : graph.all_edges()) {
      if (e.category == ec::HANDLED_BY) {
        v.handlers[e.from].push_back(e.to);
      } else if (e.category == ec::HTTP_CALLS) {
        v.http_out[e.from].push_back(e.to);
        v.http_targets.insert(e.to);
      }
    }
  };
  auto read_carried = [&] {
    for (const tarv_core::Edge& e : graph.all_edges())
      if (e.from != e.to && tables.carries(e.category)) v.carried_targets.insert(e.to);
  };
  tarv_graph::build::tasks::run_all(read_nodes, read_callers, read_http, read_carried);
  if (methods) {
    auto is_method = [&](NodeId id) {
      const NodeView* n = v.find(id);
      return n && n->kind == nk::METHOD;
    };
    for (const tarv_core::Edge& e : graph.all_edges()) {
      if (e.category != ec::IMPLEMENTS || !is_method(e.from) || !is_method(e.to)) continue;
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
  const NodeView* n = find(id);
  return n ? n->qname : std::string_view("?");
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
  const NodeView* n = view.find(id);
  return n ? n->repo : RepoId(0);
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
  const std::map<RepoId, std::string> labels = tarv_engine::arch::repo_label_map(roots);
  auto computes = [&](std::string_view category) {
    return std::find(categories.begin(), categories.end(), category) != categories.end();
  };
  bool endpoints = computes("unpaired_endpoint") || computes("ambiguous_endpoint") ||
                   computes("unresolved_endpoint") || computes("wrapped_sink");
  std::vector<ServerRoute> routes;
  if (endpoints) routes = server_routes(view);
  Collect c{graph, view, locator, categories, wrappers, labels, routes, {}, {}, {}, {}, {}, {}};
  bool dead = c.computes("dead_symbol");
  std::shared_ptr<const answers::LiveSet> live;
  if (dead) live = answers::entrypoint_reachable_shared(graph);
  bool routes_too = c.computes("unpaired_route"), queues = c.computes("tag_only_queue");

  // The node rows are made in blocks on the pool, beside the suspected
  // edges. Each takes ids of its own: a node gives at most one row, no other
  // row takes these categories, and an id depends only on the (category,
  // key) pairs issued before it, so these are the ids one list would issue.
  // The same holds for the suspected edges' category.
  struct Block {
    std::vector<GapRow> rows;
    uint64_t withheld = 0;
  };
  auto node_rows = [&](size_t first) {
    Collect own{graph, view, locator, categories, wrappers, labels, routes, {}, {}, {}, {}, {}, {}};
    Block out;
    const size_t end = std::min(first + kRowBlock, view.nodes.size());
    for (size_t i = first; i < end; ++i) {
      const NodeView& n = view.nodes[i];
      if (n.kind == nk::ROUTE) {
        if (routes_too) unpaired_route(own, n);
      } else if (n.kind == nk::ENDPOINT) {
        if (endpoints) endpoint_rows(own, n);
      } else if (n.kind == nk::CLASS || n.kind == nk::FUNCTION || n.kind == nk::METHOD) {
        if (dead) dead_symbol(own, n, *live, out.withheld);
      } else if (n.kind == nk::QUEUE_CONSUMER || n.kind == nk::QUEUE_PRODUCER) {
        if (queues) tag_only_queue(own, n);
      }
    }
    out.rows = std::move(own.rows);
    return out;
  };
  std::vector<Block> blocks;
  std::vector<GapRow> suspected_rows;
  suspected::SuspectedStats stats;
  const bool suspected_too = c.computes("suspected_edge");
  tarv_graph::build::tasks::run_all(
      [&] {
        blocks = tarv_core::pool::par_map_ordered(tarv_core::pool::block_starts(view.nodes.size(), kRowBlock),
                                                  node_rows);
      },
      [&] {
        if (!suspected_too) return;
        Ids ids;
        suspected_rows = suspected::compute(graph, locator, ids, stats);
      });
  uint64_t withheld = 0;
  {
    size_t room = suspected_rows.size();
    for (const Block& b : blocks) room += b.rows.size();
    c.rows.reserve(room);
  }
  for (Block& b : blocks) {
    withheld += b.withheld;
    for (GapRow& r : b.rows) c.rows.push_back(std::move(r));
  }
  blocks.clear();
  if (dead && withheld > 0)
    tarv_core::diag::linef("[dead-dispatch] dead_symbol rows withheld: {} (implementations of a called method)",
                           withheld);
  if (c.computes("cochange_no_edge")) cochange_rows(c);
  if (suspected_too) {
    tarv_core::diag::line(stats.text());
    for (GapRow& r : suspected_rows) c.rows.push_back(std::move(r));
  }
  if (c.computes("orphaned_rule") || c.computes("redundant_rule") || c.computes("orphaned_cell"))
    for (const auto& [repo, root] : roots) overlay_rot(c, repo, root);
  return std::move(c.rows);
}

}  // namespace tarv_engine::gaps
