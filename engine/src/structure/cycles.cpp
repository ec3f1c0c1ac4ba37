#include "engine/src/structure/cycles.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <tuple>

#include <absl/container/flat_hash_set.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/cycles.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/endpoint.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "engine/src/answers/scope.h"
#include "engine/src/structure/module_imports.h"
#include "graph/src/cross_links.h"
#include "graph/src/view.h"

namespace tarv_engine::cycles {

using tarv_activation::algo::Adjacency;
using tarv_activation::algo::CategorySet;
using tarv_code_domain::evidence::Evidence;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
namespace ec = tarv_code_domain::edge_category;
namespace algo_cycles = tarv_activation::algo::cycles;

namespace {

constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();

const std::vector<EdgeCategoryId>& flow_categories() {
  static const std::vector<EdgeCategoryId> k{ec::QUEUE_FLOWS, ec::EVENT_FLOWS,   ec::HTTP_CALLS, ec::GRPC_CALLS,
                                             ec::RPC_CALLS,   ec::WS_CONNECTS,   ec::GRAPHQL_CALLS,
                                             ec::HANDLED_BY,  ec::CALLS,         ec::USES,       ec::INJECTS};
  return k;
}

bool is_flow(EdgeCategoryId c) {
  const auto& f = flow_categories();
  return std::find(f.begin(), f.end(), c) != f.end();
}

bool is_mechanism(EdgeCategoryId c) {
  return c == ec::HTTP_CALLS || c == ec::GRPC_CALLS || c == ec::QUEUE_FLOWS || c == ec::GRAPHQL_CALLS ||
         c == ec::WS_CONNECTS || c == ec::EVENT_FLOWS || c == ec::CLI_INVOKES || c == ec::RPC_CALLS;
}

int crossing_class(EdgeCategoryId c) {
  if (c == ec::QUEUE_FLOWS || c == ec::EVENT_FLOWS) return 0;
  if (c == ec::HTTP_CALLS || c == ec::GRPC_CALLS || c == ec::GRAPHQL_CALLS || c == ec::WS_CONNECTS ||
      c == ec::CLI_INVOKES || c == ec::RPC_CALLS)
    return 1;
  return 2;
}

std::string category_name(EdgeCategoryId c) { return std::string(ec::name(c)); }

void site_from(CycleHop& hop, const Evidence* ev, const answers::Located& source) {
  if (ev && ev->file) {
    hop.file = *ev->file;
    if (ev->line) hop.line = static_cast<int64_t>(*ev->line) + 1;
    return;
  }
  hop.file = source.file;
  hop.line = source.line;
}

template <typename T>
std::vector<T> sorted_unique(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Shortest paths between two members of one qualifying component, over the
// flow adjacency. Every node on a path between two members of a strongly
// connected component lies in that component, and each of its nodes is first
// reached from another of its nodes, so a breadth-first walk kept inside the
// component and stopped at the target records the hops an unbounded walk over
// the whole graph would. The walk state is sized to the adjacency once and
// reused: one walk per component costs only what the component holds.
class ComponentPaths {
 public:
  explicit ComponentPaths(const Adjacency& adj)
      : adj_(adj), component_(adj.node_count(), kNoComponent), stamp_(adj.node_count(), 0),
        pred_(adj.node_count()) {}

  void add(const algo_cycles::Component& members, uint32_t k) {
    for (NodeId id : members)
      if (auto i = adj_.index_of(id)) component_[*i] = k;
  }

  // The hops of one shortest path s -> t, both members of one component;
  // empty when s = t or no path joins them.
  std::vector<algo_cycles::Hop> path(NodeId s, NodeId t) {
    if (s == t) return {};
    const std::optional<uint32_t> from = adj_.index_of(s), to = adj_.index_of(t);
    if (!from || !to || component_[*from] == kNoComponent) return {};
    const uint32_t within = component_[*from];
    ++walk_;
    stamp_[*from] = walk_;
    queue_.assign(1, *from);
    bool found = false;
    for (size_t head = 0; head < queue_.size() && !found; ++head) {
      const uint32_t u = queue_[head];
      for (const auto& e : adj_.out_run(u)) {
        const uint32_t v = e.node;
        if (component_[v] != within || stamp_[v] == walk_) continue;
        stamp_[v] = walk_;
        pred_[v] = Pred{u, e.category};
        if (v == *to) {
          found = true;
          break;
        }
        queue_.push_back(v);
      }
    }
    if (!found) return {};
    std::vector<algo_cycles::Hop> back;
    for (uint32_t at = *to; at != *from; at = pred_[at].node)
      back.push_back({adj_.ids[pred_[at].node], pred_[at].category, adj_.ids[at]});
    std::reverse(back.begin(), back.end());
    return back;
  }

 private:
  static constexpr uint32_t kNoComponent = std::numeric_limits<uint32_t>::max();
  struct Pred {
    uint32_t node = 0;
    EdgeCategoryId category = 0;
  };
  const Adjacency& adj_;
  std::vector<uint32_t> component_;
  std::vector<uint32_t> stamp_;  // the walk that last reached each node
  std::vector<Pred> pred_;
  std::vector<uint32_t> queue_;
  uint32_t walk_ = 0;
};

CycleHop flow_hop(Ctx& ctx, const algo_cycles::Hop& h, const Evidence* ev) {
  answers::Located f = ctx.locator.locate(h.from);
  answers::Located t = ctx.locator.locate(h.to);
  CycleHop hop{f.qname, t.qname, category_name(h.category), std::nullopt, std::nullopt, std::nullopt};
  if (is_mechanism(h.category)) {
    std::string ch = tarv_graph::merged::channel_of(f.qname, f.name);
    if (ch.empty()) ch = tarv_graph::merged::channel_of(t.qname, t.name);
    hop.channel = std::move(ch);
  }
  site_from(hop, ev, f);
  return hop;
}

}  // namespace

Ctx::Ctx(const tarv_graph::merged::MergedGraph& g, const arch::Labels& l)
    : graph(g), locator(g), labels(l), keying(arch::default_keying(g)), view_(g) {}

std::optional<std::string> Ctx::service(NodeId id) {
  auto it = memo_.find(id);
  if (it != memo_.end()) return it->second;
  std::optional<std::string> file = locator.file_of(id);
  if (!file) {
    answers::Located l = locator.locate(id);
    auto split = tarv_code_domain::endpoint::split_owner(l.qname);
    if (split.owner) file = std::string(*split.owner);
  }
  std::optional<std::string> out;
  if (file) {
    const std::optional<tarv_graph::view::NodeRef> first = view_.node(id);
    out = arch::service_of(*file, first ? view_.repo_of(first->graph()) : tarv_core::RepoId(0), keying, labels);
  }
  memo_.emplace(id, out);
  return out;
}

std::vector<NodeId> Ctx::by_qname(std::span<const NodeId> nodes) const {
  std::vector<std::pair<std::string, NodeId>> keyed;
  keyed.reserve(nodes.size());
  for (NodeId n : nodes) keyed.emplace_back(locator.locate(n).qname, n);
  std::sort(keyed.begin(), keyed.end());
  std::vector<NodeId> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(k.second);
  return out;
}

std::vector<std::string> Ctx::member_qnames(std::span<const NodeId> nodes) const {
  std::vector<std::pair<std::string, NodeId>> keyed;
  keyed.reserve(nodes.size());
  for (NodeId n : nodes) keyed.emplace_back(locator.locate(n).qname, n);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.first));
  return out;
}

std::vector<std::string> Ctx::services_of(std::span<const NodeId> nodes) {
  std::vector<std::string> out;
  for (NodeId n : nodes)
    if (auto s = service(n)) out.push_back(std::move(*s));
  return sorted_unique(std::move(out));
}

tarv_core::Result<std::vector<std::string>> kinds_for(std::string_view kind) {
  if (kind == "all") return std::vector<std::string>{"event", "import"};
  if (kind == "event" || kind == "import") return std::vector<std::string>{std::string(kind)};
  return tarv_core::Error::invalid_argument("unknown cycle kind `" + std::string(kind) +
                                            "` (expected event, import or all)");
}

std::vector<Pending> flow_loops(Ctx& ctx) {
  // The edges are read in blocks on the pool, in graph order.
  constexpr size_t kEdgeBlock = 65536;
  const Adjacency adj = Adjacency::build_from_blocks(
      ctx.graph.node_ids(), tarv_graph::view::GraphView(ctx.graph).edge_blocks(kEdgeBlock),
      CategorySet::of(flow_categories()), kLimit);
  std::vector<algo_cycles::Component> comps = algo_cycles::strongly_connected(adj);
  ctx.sccs += comps.size();
  for (const auto& c : comps) ctx.scc_nodes += c.size();

  struct Qualified {
    size_t pos;
    std::vector<std::string> services;
    std::vector<algo_cycles::Hop> witness;
  };
  std::vector<Qualified> q;
  for (size_t i = 0; i < comps.size(); ++i) {
    std::vector<std::string> services = ctx.services_of(comps[i]);
    if (services.size() >= 2) q.push_back({i, std::move(services), {}});
  }
  if (q.empty()) return {};
  absl::flat_hash_map<NodeId, size_t> member;
  for (size_t k = 0; k < q.size(); ++k)
    for (NodeId n : comps[q[k].pos]) member.try_emplace(n, k);

  struct Crossing {
    int cls;
    std::string from_q, to_q;
    EdgeCategoryId cat;
    NodeId from, to;
  };
  absl::flat_hash_map<size_t, Crossing> crossing;
  for (const tarv_core::Edge& e : ctx.graph.all_edges()) {
    if (!is_flow(e.category)) continue;
    auto f = member.find(e.from);
    auto t = member.find(e.to);
    if (f == member.end() || t == member.end() || f->second != t->second) continue;
    auto sf = ctx.service(e.from);
    auto st = ctx.service(e.to);
    if (!sf || !st || *sf == *st) continue;
    Crossing c{crossing_class(e.category), ctx.locator.locate(e.from).qname, ctx.locator.locate(e.to).qname,
               e.category, e.from, e.to};
    auto [it, fresh] = crossing.try_emplace(f->second, c);
    if (!fresh && std::tie(c.cls, c.from_q, c.to_q, c.cat) <
                      std::tie(it->second.cls, it->second.from_q, it->second.to_q, it->second.cat))
      it->second = std::move(c);
  }

  ComponentPaths paths(adj);
  for (size_t k = 0; k < q.size(); ++k) paths.add(comps[q[k].pos], static_cast<uint32_t>(k));
  for (size_t k = 0; k < q.size(); ++k) {
    auto c = crossing.find(k);
    if (c != crossing.end()) {
      q[k].witness.push_back({c->second.from, c->second.cat, c->second.to});
      for (auto& h : paths.path(c->second.to, c->second.from)) q[k].witness.push_back(h);
      continue;
    }
    std::vector<NodeId> ordered = ctx.by_qname(comps[q[k].pos]);
    std::optional<NodeId> a, b;
    std::string sa;
    for (NodeId n : ordered) {
      auto s = ctx.service(n);
      if (!s) continue;
      if (!a) {
        a = n;
        sa = *s;
      } else if (*s != sa) {
        b = n;
        break;
      }
    }
    if (!a || !b) continue;
    q[k].witness = paths.path(*a, *b);
    for (auto& h : paths.path(*b, *a)) q[k].witness.push_back(h);
  }

  // First evidence per (from, to, category) in scan order.
  absl::flat_hash_map<std::tuple<NodeId, NodeId, EdgeCategoryId>, std::optional<Evidence>> evidence;
  for (const auto& item : q)
    for (const auto& h : item.witness) evidence.try_emplace(std::make_tuple(h.from, h.to, h.category), std::nullopt);
  absl::flat_hash_map<std::tuple<NodeId, NodeId, EdgeCategoryId>, bool> recorded;
  for (const tarv_core::Edge& e : ctx.graph.all_edges()) {
    auto key = std::make_tuple(e.from, e.to, e.category);
    auto it = evidence.find(key);
    if (it == evidence.end() || !recorded.try_emplace(key, true).second) continue;
    it->second = Evidence::of(e);
  }

  std::vector<Pending> out;
  for (auto& item : q) {
    Pending p;
    CycleRow& r = p.row;
    bool event = false;
    std::vector<std::string> mech, all;
    for (const auto& h : item.witness) {
      if (h.category == ec::QUEUE_FLOWS || h.category == ec::EVENT_FLOWS) event = true;
      all.push_back(category_name(h.category));
      if (is_mechanism(h.category)) mech.push_back(category_name(h.category));
      auto ev = evidence.find(std::make_tuple(h.from, h.to, h.category));
      const Evidence* e = ev != evidence.end() && ev->second ? &*ev->second : nullptr;
      r.witness.push_back(flow_hop(ctx, h, e));
      if (r.witness.back().channel) r.channels.push_back(*r.witness.back().channel);
    }
    r.kind = event ? "event_loop" : "call_loop";
    r.tier = "derived";
    r.services = std::move(item.services);
    r.mechanisms = sorted_unique(mech.empty() ? std::move(all) : std::move(mech));
    r.channels = sorted_unique(std::move(r.channels));
    const auto& comp = comps[item.pos];
    r.size = comp.size();
    r.members = ctx.member_qnames(comp);
    p.scope_nodes = comp;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Pending> possible_loops(Ctx& ctx, const std::vector<std::vector<std::string>>& covered) {
  // The service map's queue and event links, with only their edges' ends
  // placed in their services.
  constexpr std::array<EdgeCategoryId, 2> kLinked{ec::QUEUE_FLOWS, ec::EVENT_FLOWS};
  absl::flat_hash_set<NodeId> ends;
  for (const tarv_core::Edge& e : tarv_graph::view::GraphView(ctx.graph).cross_edges())
    if (std::find(kLinked.begin(), kLinked.end(), e.category) != kLinked.end()) {
      ends.insert(e.from);
      ends.insert(e.to);
    }
  if (ends.empty()) return {};
  const absl::flat_hash_map<NodeId, std::string> placed = arch::services_of(ctx.graph, ctx.labels, ctx.keying, ends);
  const tarv_graph::merged::CrossLinks links = tarv_graph::merged::cross_links(
      ctx.graph,
      [&](NodeId id) -> std::optional<std::string> {
        auto it = placed.find(id);
        if (it == placed.end()) return std::nullopt;
        return it->second;
      },
      kLinked);
  std::vector<std::pair<const tarv_graph::merged::CrossLink*, EdgeCategoryId>> selected;
  for (const auto& l : links.links) {
    // A service's links to itself are none of the map's.
    if (l.from == l.to) continue;
    if (l.mechanism == "QUEUE_FLOWS") selected.emplace_back(&l, ec::QUEUE_FLOWS);
    if (l.mechanism == "EVENT_FLOWS") selected.emplace_back(&l, ec::EVENT_FLOWS);
  }
  if (selected.empty()) return {};
  std::vector<std::string> services;
  for (const auto& [l, c] : selected) {
    services.push_back(l->from);
    services.push_back(l->to);
  }
  services = sorted_unique(std::move(services));
  auto pos = [&](const std::string& s) {
    return static_cast<uint64_t>(std::lower_bound(services.begin(), services.end(), s) - services.begin());
  };
  ServiceGraph sg = ServiceGraph::numbered(services.size());
  for (const auto& [l, c] : selected)
    sg.edges.push_back(tarv_core::Edge{NodeId(pos(l->from)), NodeId(pos(l->to)), c, tarv_core::Confidence::Strong, {}});
  Adjacency adj = Adjacency::build_capped(sg.view(), CategorySet::all(), kLimit);
  std::vector<algo_cycles::Component> comps = algo_cycles::strongly_connected(adj);
  // The first link, in link order, of each (category, from service, to
  // service): a witness hop shows that link.
  absl::flat_hash_map<std::tuple<EdgeCategoryId, uint64_t, uint64_t>, const tarv_graph::merged::CrossLink*> first_link;
  for (size_t i = 0; i < selected.size(); ++i)
    first_link.try_emplace(std::make_tuple(selected[i].second, sg.edges[i].from.value, sg.edges[i].to.value),
                           selected[i].first);

  std::optional<absl::flat_hash_map<std::string, NodeId>> qnames;
  std::vector<Pending> out;
  for (const auto& comp : comps) {
    std::vector<std::string> members;
    for (NodeId n : comp) members.push_back(services[n.value]);
    if (std::find(covered.begin(), covered.end(), members) != covered.end()) continue;
    if (!qnames) {
      qnames.emplace();
      for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(ctx.graph).nodes())
        if (const std::optional<std::string_view> q = n.qname_if()) qnames->try_emplace(tarv_graph::types::key(*q), n.id());
    }
    Pending p;
    CycleRow& r = p.row;
    for (const auto& h : algo_cycles::witness_cycle(adj, comp, comp.front())) {
      auto found = first_link.find(std::make_tuple(h.category, h.from.value, h.to.value));
      if (found == first_link.end()) continue;
      const tarv_graph::merged::CrossLink* link = found->second;
      CycleHop hop{link->from, link->to, link->mechanism, link->channel, std::nullopt, std::nullopt};
      auto from_node = qnames->find(link->example_from_qname);
      if (from_node != qnames->end()) {
        answers::Located l = ctx.locator.locate(from_node->second);
        hop.file = l.file;
        hop.line = l.line;
        p.scope_nodes.push_back(from_node->second);
      }
      auto to_node = qnames->find(link->example_to_qname);
      if (to_node != qnames->end()) p.scope_nodes.push_back(to_node->second);
      r.mechanisms.push_back(hop.category);
      r.channels.push_back(*hop.channel);
      r.witness.push_back(std::move(hop));
    }
    r.kind = "possible_loop";
    r.tier = "heuristic";
    r.services = members;
    r.mechanisms = sorted_unique(std::move(r.mechanisms));
    r.channels = sorted_unique(std::move(r.channels));
    r.size = members.size();
    r.members = std::move(members);
    r.note =
        "each service both publishes to and consumes from the others, but no consumer-handler -> producer path is in "
        "the graph (callback registration and cross-module dispatch may be unextracted)";
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Pending> import_cycles(Ctx& ctx) {
  ModuleImports m = module_import_graph(ctx.graph);
  Adjacency adj = Adjacency::build_capped(view_of(m), CategorySet::of({ec::IMPORTS}), kLimit);
  std::vector<algo_cycles::Component> comps = algo_cycles::strongly_connected(adj);
  ctx.sccs += comps.size();
  std::vector<Pending> out;
  for (const auto& comp : comps) {
    ctx.scc_nodes += comp.size();
    NodeId start = ctx.by_qname(comp).front();
    Pending p;
    CycleRow& r = p.row;
    for (const auto& h : algo_cycles::witness_cycle(adj, comp, start)) {
      answers::Located f = ctx.locator.locate(h.from);
      CycleHop hop{f.qname, ctx.locator.locate(h.to).qname, "IMPORTS", std::nullopt, std::nullopt, std::nullopt};
      site_from(hop, m.evidence_of(h.from, h.to), f);
      r.witness.push_back(std::move(hop));
    }
    r.kind = "import_cycle";
    r.tier = "derived";
    r.services = ctx.services_of(comp);
    r.mechanisms = {"IMPORTS"};
    r.members = ctx.member_qnames(comp);
    r.size = comp.size();
    p.scope_nodes = comp;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<CycleRow> cycles(const tarv_graph::merged::MergedGraph& graph, const arch::Labels& labels,
                             const CycleArgs& args) {
  Ctx ctx(graph, labels);
  auto wants = [&](std::string_view k) {
    return std::any_of(args.kinds.begin(), args.kinds.end(), [&](const std::string& s) { return s == k || s == "all"; });
  };
  std::vector<Pending> pending;
  if (wants("event")) {
    std::vector<Pending> flows = flow_loops(ctx);
    std::vector<std::vector<std::string>> covered;
    for (const auto& p : flows) covered.push_back(p.row.services);
    std::vector<Pending> possible = possible_loops(ctx, covered);
    for (auto& p : flows) pending.push_back(std::move(p));
    for (auto& p : possible) pending.push_back(std::move(p));
  }
  if (wants("import"))
    for (auto& p : import_cycles(ctx)) pending.push_back(std::move(p));

  if (args.scope) {
    const answers::Scope scope = answers::scope_of(graph, *args.scope);
    size_t before = pending.size();
    std::erase_if(pending, [&](const Pending& p) {
      for (NodeId n : p.scope_nodes) {
        auto f = ctx.locator.file_of(n);
        if (f && !answers::in_scope(ctx.locator, n, *f, scope)) return true;
      }
      return false;
    });
    tarv_core::diag::linef("[scope] cycles scope={}: {} -> {}", scope.path, before, pending.size());
  }
  std::vector<CycleRow> rows;
  rows.reserve(pending.size());
  for (auto& p : pending) rows.push_back(std::move(p.row));
  auto rank = [](const std::string& k) {
    if (k == "event_loop") return 0;
    if (k == "call_loop") return 1;
    if (k == "possible_loop") return 2;
    return 3;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const CycleRow& a, const CycleRow& b) {
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind);
    if (a.size != b.size) return a.size > b.size;
    return a.members < b.members;
  });
  uint64_t counts[4] = {0, 0, 0, 0};
  for (auto& r : rows) {
    if (args.members > 0 && r.members.size() > args.members) r.members.resize(args.members);
    ++counts[rank(r.kind)];
  }
  tarv_core::diag::linef("[cycles] event_loops={} call_loops={} possible={} import_cycles={} (sccs={} nodes={})",
                         counts[0], counts[1], counts[2], counts[3], ctx.sccs, ctx.scc_nodes);
  return rows;
}

std::string rows_json(const std::vector<CycleRow>& rows) {
  tarv_core::json::Writer w;
  auto strings = [&](const std::vector<std::string>& v) {
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
  };
  w.begin_array();
  for (const CycleRow& r : rows) {
    w.begin_object().member("kind", r.kind).member("tier", r.tier);
    w.key("services");
    strings(r.services);
    w.key("mechanisms");
    strings(r.mechanisms);
    w.key("channels");
    strings(r.channels);
    w.member_u64("size", r.size).key("members");
    strings(r.members);
    w.key("witness").begin_array();
    for (const CycleHop& h : r.witness) {
      w.begin_object().member("from_qname", h.from_qname).member("to_qname", h.to_qname).member("category", h.category);
      w.member_or_null("channel", h.channel);
      w.member_or_null("file", h.file);
      w.member_or_null("line", h.line);
      w.end_object();
    }
    w.end_array().key("note");
    w.value_or_null(r.note);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace tarv_engine::cycles
