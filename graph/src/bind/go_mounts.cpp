#include "graph/src/bind/go_mounts.h"

#include <algorithm>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/bind/go_scan.h"
#include "graph/src/build.h"
#include "graph/src/build_tasks.h"
#include "graph/src/lookups.h"

namespace tarv_graph::go_mounts {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ep = tarv_code_domain::endpoint;
using calls::kind_of;
using tarv_code_domain::NavFact;
using tarv_code_domain::UnresolvedRef;

namespace {

struct Provisional {
  std::string verb;
  std::string path;
  std::optional<std::string> owner;
  Mount mount;
  NodeId id;
  std::vector<tarv_core::Cell> cells;
  tarv_core::Confidence confidence = tarv_core::Confidence::Strong;
  std::vector<tarv_core::Edge> edges;
  std::vector<UnresolvedRef> refs;
};

struct Final {
  std::string qname;
  std::string route;
  NodeId id;
};

const std::string& suffix_of(const Mount& m) {
  static const std::string empty;
  if (const auto* p = std::get_if<Mount::Param>(&m.v)) return p->suffix;
  if (const auto* f = std::get_if<Mount::Field>(&m.v)) return f->suffix;
  return empty;
}

}  // namespace

absl::flat_hash_map<NodeId, size_t> position_map(const std::vector<tarv_core::Node>& nodes) {
  absl::flat_hash_map<NodeId, size_t> pos;
  pos.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) pos.insert_or_assign(nodes[i].id, i);
  return pos;
}

std::optional<Slot> slot_of(const Mount& mount, const Functions& functions) {
  if (const auto* p = std::get_if<Mount::Param>(&mount.v)) {
    auto it = functions.find(p->fn_qname);
    if (it == functions.end()) return std::nullopt;
    Slot s;
    s.function = it->second;
    s.index = p->index;
    return s;
  }
  if (const auto* f = std::get_if<Mount::Field>(&mount.v)) {
    Slot s;
    s.is_field = true;
    s.owner = f->owner;
    s.field = f->field;
    return s;
  }
  return std::nullopt;
}

std::set<std::string> resolve(const Mount& mount, const Prefixes& prefixes, const Functions& functions) {
  if (const auto* l = std::get_if<Mount::Literal>(&mount.v)) return {l->prefix};
  auto slot = slot_of(mount, functions);
  if (!slot) return {};
  auto it = prefixes.find(*slot);
  if (it == prefixes.end()) return {};
  const std::string& suffix = suffix_of(mount);
  if (suffix.empty()) return it->second;
  std::set<std::string> out;
  for (const auto& p : it->second) out.insert(ep::join_path(p, suffix));
  return out;
}

std::set<Slot> round(Prefixes& prefixes, const std::vector<Flow>& flows, const Functions& functions,
                     std::set<Slot>& capped) {
  std::set<Slot> changed;
  for (const auto& flow : flows) {
    std::set<std::string> offered = resolve(flow.from, prefixes, functions);
    auto& target = prefixes[flow.to];
    for (const auto& text : offered) {
      if (target.contains(text)) continue;
      if (target.size() >= kMaxPrefixes) {
        capped.insert(flow.to);
        break;
      }
      target.insert(text);
      changed.insert(flow.to);
    }
  }
  return changed;
}

namespace {

// Every route the parser marked with a mount, with its record, in node order.
std::vector<Provisional> provisional_routes(const RepoGraph& graph) {
  const auto& nav = graph.nav;
  return build::scan_in_order<Provisional>(graph.nodes.size(), [&](size_t i, std::vector<Provisional>& provs) {
    build::prefetch_ahead(graph.nodes, i, nav.node_kinds);
    const auto& n = graph.nodes[i];
    if (kind_of(nav, n.id) != nk::ROUTE) return;
    auto q = nav.node_qnames.find(n.id);
    if (q == nav.node_qnames.end()) return;
    auto split = ep::split_owner(q.text());
    auto parsed = ep::parse_mount_route_qname(split.route);
    if (!parsed) return;
    Provisional p;
    p.verb = std::string(parsed->verb);
    p.path = std::string(parsed->path);
    if (split.owner) p.owner = std::string(*split.owner);
    p.mount = parsed->mount;
    p.id = n.id;
    p.cells = n.cells;
    p.confidence = n.confidence;
    provs.push_back(std::move(p));
  });
}

// Gives every marked route the edges that touch it (a self edge once) and
// the held-back references that leave it, so that each extra route node
// gets copies.
void attach_edges_and_refs(const RepoGraph& graph, const std::vector<UnresolvedRef>& refs,
                           std::vector<Provisional>& provs) {
  absl::flat_hash_map<NodeId, size_t> by_id;
  for (size_t i = 0; i < provs.size(); ++i) by_id.emplace(provs[i].id, i);
  // The few edges that touch a route are picked out on the pool, in edge
  // order, with the route each one goes to.
  struct Touch {
    size_t edge, prov;
  };
  const auto touches = build::scan_in_order<Touch>(graph.edges.size(), [&](size_t i, std::vector<Touch>& out) {
    const auto& e = graph.edges[i];
    auto from = by_id.find(e.from);
    if (from != by_id.end()) out.push_back({i, from->second});
    auto to = by_id.find(e.to);
    if (to != by_id.end() && (from == by_id.end() || to->second != from->second)) out.push_back({i, to->second});
  });
  for (const auto& t : touches) provs[t.prov].edges.push_back(graph.edges[t.edge]);
  for (const auto& r : refs)
    if (auto it = by_id.find(r.from); it != by_id.end()) provs[it->second].refs.push_back(r);
}

// The functions and methods that Param mounts name, by qname.
Functions mounted_functions(const RepoGraph& graph, const std::vector<Provisional>& provs) {
  const auto& nav = graph.nav;
  absl::flat_hash_set<std::string> wanted;
  auto want = [&](const Mount& m) {
    if (const auto* p = std::get_if<Mount::Param>(&m.v)) wanted.insert(p->fn_qname);
  };
  for (const auto& p : provs) want(p.mount);
  for (const auto& [node, facts] : nav.facts) {
    for (const auto& f : facts) {
      if (const auto* a = std::get_if<NavFact::MountArg>(&f.v)) want(a->mount);
      if (const auto* fm = std::get_if<NavFact::FieldMount>(&f.v)) want(fm->mount);
    }
  }
  Functions functions;
  if (wanted.empty()) return functions;
  // Few qnames are wanted: the qname table is read straight through, those
  // of another length passed over unhashed, rather than looked up node by
  // node; only the functions it finds are then placed in node order.
  std::vector<bool> lengths;
  for (const auto& q : wanted) {
    if (lengths.size() <= q.size()) lengths.resize(q.size() + 1, false);
    lengths[q.size()] = true;
  }
  absl::flat_hash_map<NodeId, std::string_view> found;
  for (const auto& [id, qname] : nav.node_qnames) {
    if (qname.size() >= lengths.size() || !lengths[qname.size()] || !wanted.contains(types::key(qname))) continue;
    auto k = kind_of(nav, id);
    if (k == nk::FUNCTION || k == nk::METHOD) found.emplace(id, qname);
  }
  if (found.empty()) return functions;
  // The first node of a qname wins, as in one pass over the nodes.
  struct Named {
    std::string_view qname;
    NodeId id;
  };
  auto named = build::scan_in_order<Named>(graph.nodes.size(), [&](size_t i, std::vector<Named>& out) {
    NodeId id = graph.nodes[i].id;
    if (auto f = found.find(id); f != found.end()) out.push_back({f->second, id});
  });
  for (const auto& n : named) functions.emplace(n.qname, n.id);
  return functions;
}

// The flows of router values, in node and fact order: a mount passed as an
// argument flows into the parameter of the one function its call reaches; a
// mount stored in a field flows into that field.
std::vector<Flow> mount_flows(const RepoGraph& graph, MountStats& stats) {
  const auto& nav = graph.nav;
  absl::flat_hash_set<NodeId> callers;
  for (const auto& [node, facts] : nav.facts)
    for (const auto& f : facts)
      if (std::holds_alternative<NavFact::MountArg>(f.v)) {
        callers.insert(node);
        break;
      }
  // The callees of each caller's calls, by line and callee name.
  absl::flat_hash_map<std::tuple<NodeId, uint32_t, std::string>, std::vector<NodeId>> calls_at;
  if (!callers.empty()) {
    // The callers' calls are picked out on the pool, in edge order.
    const auto picked = build::scan_in_order<size_t>(graph.edges.size(), [&](size_t i, std::vector<size_t>& out) {
      const auto& e = graph.edges[i];
      if (e.category == ec::CALLS && callers.contains(e.from)) out.push_back(i);
    });
    for (size_t i : picked) {
      const auto& e = graph.edges[i];
      auto ev = tarv_code_domain::evidence::Evidence::of(e);
      if (!ev || !ev->line) continue;
      auto name = nav.node_names.find(e.to);
      if (name == nav.node_names.end()) continue;
      auto& list = calls_at[std::make_tuple(e.from, *ev->line, std::string(name.text()))];
      if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
    }
  }
  // The few nodes with facts are picked out on the pool, in node order.
  const auto with_facts = build::scan_in_order<std::pair<NodeId, const std::vector<NavFact>*>>(
      graph.nodes.size(), [&](size_t i, std::vector<std::pair<NodeId, const std::vector<NavFact>*>>& out) {
        NodeId id = graph.nodes[i].id;
        if (auto facts = nav.facts.find(id); facts != nav.facts.end()) out.emplace_back(id, &facts->second);
      });
  std::vector<Flow> flows;
  for (const auto& [id, facts] : with_facts) {
    for (const auto& f : *facts) {
      if (const auto* a = std::get_if<NavFact::MountArg>(&f.v)) {
        ++stats.mount_args;
        auto it = calls_at.find(std::make_tuple(id, a->line, a->callee));
        if (it == calls_at.end() || it->second.size() != 1) {
          ++stats.unbound_args;
          continue;
        }
        Slot to;
        to.function = it->second.front();
        to.index = a->arg;
        flows.push_back({std::move(to), a->mount});
      } else if (const auto* fm = std::get_if<NavFact::FieldMount>(&f.v)) {
        ++stats.field_mounts;
        Slot to;
        to.is_field = true;
        to.owner = fm->owner;
        to.field = fm->field;
        flows.push_back({std::move(to), fm->mount});
      }
    }
  }
  return flows;
}

// Runs the flows until nothing changes or the rounds run out; when they run
// out, the slots one more round would still change count as capped.
Prefixes settle(const std::vector<Flow>& flows, const Functions& functions, MountStats& stats) {
  Prefixes prefixes;
  std::set<Slot> capped;
  bool settled = false;
  for (size_t i = 0; i < kMaxRounds; ++i) {
    if (round(prefixes, flows, functions, capped).empty()) {
      settled = true;
      break;
    }
  }
  if (!settled) {
    Prefixes scratch = prefixes;
    std::set<Slot> scratch_capped;
    auto changed = round(scratch, flows, functions, scratch_capped);
    capped.insert(changed.begin(), changed.end());
    capped.insert(scratch_capped.begin(), scratch_capped.end());
  }
  stats.capped = capped.size();
  return prefixes;
}

// The full paths of every marked route, one per prefix its mount stands for
// (the bare path when it stands for none), in path order.
std::vector<std::vector<Final>> full_paths(const RepoGraph& graph, const std::vector<Provisional>& provs,
                                           const Prefixes& prefixes, const Functions& functions,
                                           MountStats& stats) {
  std::vector<std::vector<Final>> finals(provs.size());
  for (size_t i = 0; i < provs.size(); ++i) {
    const auto& p = provs[i];
    std::set<std::string> paths;
    auto slot = slot_of(p.mount, functions);
    const std::set<std::string>* pre = nullptr;
    if (slot) {
      auto it = prefixes.find(*slot);
      if (it != prefixes.end() && !it->second.empty()) pre = &it->second;
    }
    if (pre) {
      for (const auto& prefix : *pre) paths.insert(ep::canonical_http_path(ep::join_path(prefix, p.path)));
      ++stats.mounted;
    } else {
      paths.insert(ep::canonical_http_path(p.path));
      ++stats.unmounted;
    }
    stats.extra_mounts += paths.size() - 1;
    for (const auto& path : paths) {
      Final f;
      f.route = ep::route_qname(p.verb, path);
      f.qname = ep::with_owner(f.route, p.owner.value_or(""));
      f.id = NodeId::from_parts("code", graph.repo, nk::ROUTE, f.qname);
      finals[i].push_back(std::move(f));
    }
  }
  return finals;
}

// Renames every marked route to its first full path, then adds a route node
// for each further path (or joins the one already there) with copies of the
// route's cells, edges and held-back references.
void rename_and_copy(RepoGraph& graph, std::vector<UnresolvedRef>& refs, const std::vector<Provisional>& provs,
                     const std::vector<std::vector<Final>>& finals) {
  auto& nav = graph.nav;
  std::vector<std::pair<NodeId, NodeId>> renames;
  for (size_t i = 0; i < provs.size(); ++i) renames.emplace_back(provs[i].id, finals[i].front().id);
  std::vector<tarv_code_domain::CallSite> no_calls;
  auto merged = build::rename_nodes(graph, no_calls, refs, renames);
  for (size_t i = 0; i < provs.size(); ++i) {
    if (merged.contains(provs[i].id)) continue;
    const Final& f = finals[i].front();
    nav.node_qnames.insert_or_assign(f.id, f.qname);
    nav.node_names.insert_or_assign(f.id, f.route);
  }

  // Only a route mounted under further paths adds nodes: the node positions
  // are wanted for those alone.
  if (std::none_of(finals.begin(), finals.end(), [](const auto& f) { return f.size() > 1; })) return;
  auto pos = position_map(graph.nodes);
  absl::flat_hash_map<NodeId, NodeId> renamed(renames.begin(), renames.end());
  for (size_t i = 0; i < provs.size(); ++i) {
    const auto& p = provs[i];
    for (size_t k = 1; k < finals[i].size(); ++k) {
      const Final& f = finals[i][k];
      if (auto at = pos.find(f.id); at != pos.end()) {
        auto& cells = graph.nodes[at->second].cells;
        cells.insert(cells.end(), p.cells.begin(), p.cells.end());
      } else {
        pos.emplace(f.id, graph.nodes.size());
        graph.nodes.push_back(tarv_core::Node{f.id, graph.repo, p.confidence, p.cells});
        nav.record(f.id, f.route, f.qname, nk::ROUTE, std::nullopt);
      }
      auto remap = [&](NodeId end) {
        if (end == p.id) return f.id;
        if (auto it = renamed.find(end); it != renamed.end()) return it->second;
        return end;
      };
      for (const auto& e : p.edges) {
        tarv_core::Edge copy = e;
        copy.from = remap(e.from);
        copy.to = remap(e.to);
        graph.edges.push_back(std::move(copy));
      }
      for (const auto& r : p.refs) {
        UnresolvedRef copy = r;
        copy.from = f.id;
        refs.push_back(std::move(copy));
      }
    }
  }
}

}  // namespace

MountStats bind(RepoGraph& graph, std::vector<UnresolvedRef>& refs) {
  MountStats stats;
  if (graph.nodes.empty() || graph.nav.node_kinds.empty()) return stats;
  std::vector<Provisional> provs = provisional_routes(graph);
  if (provs.empty()) return stats;
  stats.provisional = provs.size();
  // The three only read the graph, and each fills its own: the routes'
  // edges and references, which the functions' lookup (reading only the
  // routes' mounts) leaves alone, the functions and the flows with their
  // counters. They are made side by side.
  Functions functions;
  std::vector<Flow> flows;
  build::tasks::run_all([&] { attach_edges_and_refs(graph, refs, provs); },
                        [&] { functions = mounted_functions(graph, provs); },
                        [&] { flows = mount_flows(graph, stats); });
  const Prefixes prefixes = settle(flows, functions, stats);
  const std::vector<std::vector<Final>> finals = full_paths(graph, provs, prefixes, functions, stats);
  rename_and_copy(graph, refs, provs, finals);
  return stats;
}

}  // namespace tarv_graph::go_mounts
