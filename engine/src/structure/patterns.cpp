#include "engine/src/structure/patterns.h"

#include <algorithm>
#include <limits>
#include <span>

#include "activation/src/algo/graph_source.h"
#include "activation/src/algo/reach.h"
#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/route_method.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "engine/src/answers/scope.h"
#include "graph/src/nav.h"
#include "graph/src/roles.h"
#include "graph/src/view.h"

namespace tarv_engine::patterns {

using tarv_activation::algo::Adjacency;
using tarv_activation::algo::CategorySet;
using tarv_graph::merged::MergedGraph;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

namespace {

// Edges and kind table entries are read on the pool in blocks of these
// sizes.
constexpr size_t kEdgeBlock = 32768;
constexpr size_t kFactBlock = 8192;

constexpr std::string_view kBlind = "(no effect)";

bool origin_contains(std::span<const tarv_core::Cell> cells, std::string_view needle) {
  for (const tarv_core::Cell& c : cells) {
    if (c.cell_type != ct::ORIGIN) continue;
    auto text = tarv_code_domain::cells::stored_text(c);
    if (text && text->find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

const Fact* Facts::fact(NodeId node) const {
  auto it = places.find(node);
  return it == places.end() ? nullptr : &facts[it->second];
}

Facts Facts::build(const MergedGraph& graph) {
  Facts out;
  const tarv_graph::view::GraphView view(graph);
  out.places.reserve(view.node_count());
  out.facts.reserve(view.node_count());
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    // The graph's kind table in its order, each entry's fact read on the
    // pool block by block, then taken in that order.
    std::vector<std::pair<NodeId, tarv_core::NodeKindId>> kinds;
    kinds.reserve(view.kind_count_in(gi));
    view.each_kind_in(gi, [&](NodeId id, tarv_core::NodeKindId kind) { kinds.emplace_back(id, kind); });
    const tarv_core::RepoId repo = view.repo_of(gi);
    std::vector<size_t> starts;
    for (size_t at = 0; at < kinds.size(); at += kFactBlock) starts.push_back(at);
    // The cells of an id's first record in this graph: mostly its first
    // record of all, which the view's row index finds; an id an earlier
    // graph holds too is marked and found in the graph's own table below.
    struct Read {
      Fact fact;
      bool earlier = false;  // the id's first record is in an earlier graph
    };
    std::vector<std::vector<Read>> read = tarv_core::pool::par_map_ordered(starts, [&](size_t begin) {
      const tarv_graph::view::GraphView own(graph);  // its row index fetched for this block alone
      std::vector<Read> block;
      const size_t end = std::min(kinds.size(), begin + kFactBlock);
      block.reserve(end - begin);
      for (size_t i = begin; i < end; ++i) {
        const auto [id, kind] = kinds[i];
        Read r;
        r.fact.owner = view.parent_in(gi, id);
        r.fact.qname = view.qname_in(gi, id).value_or(std::string_view());
        r.fact.name = view.name_in(gi, id).value_or(std::string_view());
        if (const std::optional<tarv_graph::view::NodeRef> first = own.node(id)) {
          if (first->graph() == gi) r.fact.cells = first->cells();
          r.earlier = first->graph() < gi;
        }
        r.fact.repo = repo;
        r.fact.kind = kind;
        block.push_back(r);
      }
      return block;
    });
    std::optional<absl::flat_hash_map<NodeId, std::span<const tarv_core::Cell>>> records;
    for (size_t k = 0; k < read.size(); ++k)
      for (size_t j = 0; j < read[k].size(); ++j) {
        const NodeId id = kinds[starts[k] + j].first;
        if (out.places.contains(id)) continue;
        Fact f = read[k][j].fact;
        if (read[k][j].earlier) {
          if (!records) {
            records.emplace();
            for (const tarv_graph::view::NodeRef n : view.nodes_of(gi)) records->try_emplace(n.id(), n.cells());
          }
          auto r = records->find(id);
          f.cells = r != records->end() ? r->second : std::span<const tarv_core::Cell>();
        }
        out.places.emplace(id, static_cast<uint32_t>(out.facts.size()));
        out.facts.push_back(f);
      }
  }
  std::vector<std::pair<NodeId, NodeId>> contains;
  for (const tarv_core::Edge& e : view.edges()) {
    if (e.category == ec::CONTAINS) {
      if (out.is_service(e.from)) contains.emplace_back(e.from, e.to);
    } else if (e.category == ec::INJECTS) {
      out.injected.insert(e.to);
    } else if (e.category == ec::HANDLED_BY) {
      const Fact* route = out.fact(e.from);
      if (route && route->kind == nk::ROUTE && !tarv_graph::nav::is_nav_route(route->cells) &&
          !out.handlers.contains(e.to)) {
        out.handlers.insert(e.to);
        out.handler_routes.emplace_back(e.to, e.from);
      }
    } else if (e.category == ec::ACCESSES_DATA) {
      out.data_accessors.insert(e.from);
    }
  }
  for (NodeId h : out.handlers) {
    const Fact* f = out.fact(h);
    if (f && f->owner) out.handler_hosts.insert(*f->owner);
  }
  for (const auto& [from, to] : contains)
    if (out.handlers.contains(to)) out.handler_hosts.insert(from);
  for (const auto& [from, to] : contains)
    if (!out.handler_hosts.contains(from)) out.service_members.insert(to);
  auto qname_of = [&](NodeId id) -> std::string_view {
    const Fact* f = out.fact(id);
    return f ? f->qname : std::string_view();
  };
  std::sort(out.handler_routes.begin(), out.handler_routes.end(), [&](const auto& a, const auto& b) {
    std::string_view qa = qname_of(a.first), qb = qname_of(b.first);
    if (qa != qb) return qa < qb;
    return a.first < b.first;
  });
  return out;
}

bool Facts::is_service(NodeId node) const {
  const Fact* f = fact(node);
  if (!f) return false;
  auto roles = tarv_graph::roles::roles_in(true, f->kind, f->cells);
  return std::find(roles.begin(), roles.end(), nk::SERVICE) != roles.end();
}

std::optional<std::string_view> segment_role(std::string_view s) {
  auto lower_suffix = [&](std::string_view suf) {
    if (!s.ends_with(suf)) return false;
    return s.size() == suf.size() || s[s.size() - suf.size() - 1] == '_';
  };
  for (std::string_view suf : {"repo", "repository", "repositories", "store", "dao"})
    if (lower_suffix(suf)) return "repository";
  for (std::string_view suf : {"Repository", "Repo", "Dao", "Store"})
    if (s.ends_with(suf)) return "repository";
  for (std::string_view suf : {"service", "services"})
    if (lower_suffix(suf)) return "service";
  if (s.ends_with("Service")) return "service";
  return std::nullopt;
}

std::optional<std::string_view> name_role(std::string_view qname, std::string_view name) {
  if (!name.empty())
    if (auto r = segment_role(name)) return r;
  std::vector<std::string_view> segs;
  size_t start = 0;
  for (size_t i = 0; i <= qname.size(); ++i) {
    if (i == qname.size() || qname[i] == ':' || qname[i] == '/' || qname[i] == '.') {
      if (i > start) segs.push_back(qname.substr(start, i - start));
      start = i + 1;
    }
  }
  for (auto it = segs.rbegin(); it != segs.rend(); ++it)
    if (auto r = segment_role(*it)) return r;
  return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string_view>> role_of(NodeId t, const Facts& facts) {
  if (facts.handlers.contains(t)) return std::make_pair("handler", "edge");
  const Fact* f = facts.fact(t);
  if (!f) return std::nullopt;
  std::optional<NodeId> o = f->owner;
  bool service_like = facts.is_service(t) || facts.service_members.contains(t);
  if (o && !facts.handler_hosts.contains(*o)) {
    if (service_like || facts.is_service(*o)) return std::make_pair("service", "kind");
  } else if (service_like) {
    return std::make_pair("service", "kind");
  }
  const Fact* of = o ? facts.fact(*o) : nullptr;
  if (of && (of->kind == nk::CLASS || of->kind == nk::STRUCT)) {
    if (facts.data_accessors.contains(*o) || facts.data_accessors.contains(t))
      return std::make_pair("repository", "edge");
  } else if (facts.data_accessors.contains(t)) {
    return std::make_pair("repository", "edge");
  }
  if (facts.injected.contains(t) || (o && facts.injected.contains(*o))) return std::make_pair("service", "edge");
  if (f->kind == nk::CLASS || f->kind == nk::FUNCTION || f->kind == nk::METHOD || f->kind == nk::INTERFACE ||
      f->kind == nk::STRUCT)
    if (auto r = name_role(f->qname, f->name)) return std::make_pair(*r, std::string_view("name"));
  return std::nullopt;
}

WalkGraph WalkGraph::build(const MergedGraph& graph, const Facts& facts) {
  const auto& tables = tarv_activation::profile::code_tables();
  WalkGraph out;
  // A sink's made-up id is neither a node's nor an edge end's: the ends
  // that are no node's are kept for that check. The targets given a sink
  // are kept in first-use order, and the edges into a sink point at its
  // target until the ids are made, once every edge end is known.
  // The edges are read on the pool block by block; each block's walk
  // edges, the sink targets they meet and the loose ends are then taken in
  // edge order.
  struct Block {
    std::vector<tarv_core::Edge> edges;
    std::vector<std::pair<size_t, std::pair<NodeId, std::string_view>>> into_sinks;  // (edge, (target, class))
    std::vector<NodeId> loose;
  };
  const tarv_graph::view::GraphView view(graph);
  std::vector<Block> blocks =
      tarv_core::pool::par_map_ordered(view.edge_blocks(kEdgeBlock), [&](std::span<const tarv_core::Edge> edges) {
        Block b;
        for (const tarv_core::Edge& e : edges) {
          const Fact* f = facts.fact(e.from);
          const Fact* t = facts.fact(e.to);
          if (!f) b.loose.push_back(e.from);
          if (!t) b.loose.push_back(e.to);
          if ((f && f->kind == nk::MODULE) || (t && t->kind == nk::MODULE)) continue;
          if (e.category == ec::CALLS || e.category == ec::USES || e.category == ec::INJECTS ||
              e.category == ec::ACCESSES_DATA) {
            auto sink = t ? tables.effect_sink(t->kind, e.category) : std::nullopt;
            if (sink) b.into_sinks.push_back({b.edges.size(), {e.to, sink->first->name}});
            b.edges.push_back({e.from, e.to, e.category, e.confidence, {}});
          } else if (e.category == ec::IMPLEMENTS) {
            b.edges.push_back({e.to, e.from, ec::IMPLEMENTS, e.confidence, {}});
          }
        }
        return b;
      });
  absl::flat_hash_set<NodeId> loose;
  absl::flat_hash_map<NodeId, uint32_t> sink_place;
  std::vector<std::pair<NodeId, std::string_view>> sink_targets;
  std::vector<std::pair<size_t, uint32_t>> into_sinks;  // (edge, sink)
  {
    size_t n = 0;
    for (const Block& b : blocks) n += b.edges.size();
    out.edges.reserve(n);
  }
  for (Block& b : blocks) {
    const size_t base = out.edges.size();
    for (const auto& [at, target] : b.into_sinks) {
      auto [it, fresh] = sink_place.try_emplace(target.first, static_cast<uint32_t>(sink_targets.size()));
      if (fresh) sink_targets.push_back(target);
      into_sinks.emplace_back(base + at, it->second);
    }
    out.edges.insert(out.edges.end(), std::make_move_iterator(b.edges.begin()), std::make_move_iterator(b.edges.end()));
    loose.insert(b.loose.begin(), b.loose.end());
  }
  blocks.clear();
  absl::flat_hash_set<NodeId> made;
  std::vector<NodeId> sink_ids;
  sink_ids.reserve(sink_targets.size());
  for (const auto& [target, cls] : sink_targets) {
    uint64_t id = target.value ^ 0x7a77e44c0f0ea11dULL;
    while (facts.places.contains(NodeId(id)) || loose.contains(NodeId(id)) || made.contains(NodeId(id)))
      id -= 0x61c8864680b583ebULL;
    made.insert(NodeId(id));
    out.sinks.emplace(NodeId(id), std::make_pair(target, std::string(cls)));
    sink_ids.push_back(NodeId(id));
  }
  for (const auto& [at, sink] : into_sinks) out.edges[at].to = sink_ids[sink];
  return out;
}

Adjacency WalkGraph::adjacency() const {
  return Adjacency::build_capped(tarv_activation::algo::ListSource{{}, edges}, CategorySet::all(), std::numeric_limits<uint32_t>::max());
}

Signature signature(NodeId handler, const Adjacency& adj, const WalkGraph& walk, const Facts& facts, uint64_t depth) {
  NodeId seeds[] = {handler};
  auto reached = tarv_activation::algo::reach::bfs(adj, seeds, tarv_activation::algo::Walk::Forward, depth);
  Signature sig;
  const tarv_activation::algo::reach::Reached* sink = nullptr;
  for (const auto& r : reached)
    if (walk.sinks.contains(r.node)) {
      sink = &r;
      break;
    }
  if (!sink) {
    sig.text = "handler>" + std::string(kBlind);
    return sig;
  }
  absl::flat_hash_map<NodeId, std::pair<NodeId, tarv_core::EdgeCategoryId>> parent;
  for (const auto& r : reached) parent.try_emplace(r.node, r.parent, r.category);
  auto real = [&](NodeId id) {
    auto s = walk.sinks.find(id);
    return s == walk.sinks.end() ? id : s->second.first;
  };
  NodeId at = sink->node;
  while (true) {
    auto p = parent.find(at);
    if (p == parent.end()) break;
    sig.hops.push_back({real(p->second.first), real(at), p->second.second, p->second.second == ec::IMPLEMENTS});
    if (p->second.first == handler) break;
    at = p->second.first;
  }
  std::reverse(sig.hops.begin(), sig.hops.end());
  for (size_t i = 0; i + 1 < sig.hops.size(); ++i)
    if (auto r = role_of(sig.hops[i].to, facts))
      sig.roles.push_back({sig.hops[i].to, std::string(r->first), std::string(r->second)});
  std::vector<std::string> parts{"handler"};
  for (const RoleOf& r : sig.roles)
    if (r.role != parts.back()) parts.push_back(r.role);
  parts.push_back(walk.sinks.at(sink->node).second);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) sig.text += ">";
    sig.text += parts[i];
  }
  return sig;
}

std::pair<std::optional<std::string>, std::optional<std::string>> route_of(std::string_view qname,
                                                                           std::span<const tarv_core::Cell> cells) {
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  if (auto path = tarv_graph::nav::nav_route_path(qname)) out.second = std::string(*path);
  std::string_view rest = tarv_code_domain::endpoint::split_owner(qname).route;
  size_t sp = rest.find(' ');
  if (sp != std::string_view::npos) {
    std::string_view verb = rest.substr(0, sp);
    std::string_view after = rest.substr(sp + 1);
    bool upper = !verb.empty() && std::all_of(verb.begin(), verb.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (upper && after.starts_with('/')) {
      out.first = std::string(verb);
      return out;
    }
  }
  std::vector<std::string> values;
  for (const tarv_core::Cell& c : cells) {
    if (c.cell_type != ct::ROUTE_METHOD) continue;
    auto v = tarv_code_domain::cells::route_verb(c);
    if (!v) continue;
    std::string upper;
    for (char ch : tarv_core::unicode::trim(*v)) upper.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
    if (upper.empty() || std::find(values.begin(), values.end(), upper) != values.end()) continue;
    values.push_back(std::move(upper));
  }
  if (!values.empty()) {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? "," : "") + values[i];
    out.first = std::move(joined);
  }
  return out;
}

std::optional<std::pair<std::string, std::optional<int64_t>>> site_of(const answers::Locator& locator,
                                                                      const tarv_core::Edge& edge) {
  auto ev = tarv_code_domain::evidence::Evidence::of(edge);
  if (!ev) return std::nullopt;
  if (ev->line) {
    std::optional<std::string> file = ev->file;
    if (!file) file = locator.file_of(edge.from);
    if (!file) return std::nullopt;
    return std::make_pair(*file, std::optional<int64_t>(static_cast<int64_t>(*ev->line) + 1));
  }
  if (ev->file) return std::make_pair(*ev->file, std::optional<int64_t>());
  return std::nullopt;
}

std::string package_of(std::string_view path) {
  size_t at = path.rfind('/');
  if (at == std::string_view::npos || at == 0) return ".";
  return std::string(path.substr(0, at));
}

namespace {

struct Member {
  Signature signature;
  NodeId handler;
  NodeId route;
};

bool is_blind(const std::string& text) { return std::string_view(text).ends_with(kBlind); }

uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<uint64_t>::max();
  return r;
}

using EdgeKey = std::tuple<NodeId, NodeId, tarv_core::EdgeCategoryId>;

EdgeKey key_of(const Hop& h) {
  return h.backward ? EdgeKey{h.to, h.from, h.category} : EdgeKey{h.from, h.to, h.category};
}

// What one run reads the graph through.
struct Lookups {
  const MergedGraph& graph;
  const Facts& facts;
  const answers::Locator& locator;
  const WalkGraph& walk;
  const Adjacency& adj;

  std::string_view fact_qname(NodeId id) const {
    const Fact* f = facts.fact(id);
    return f ? f->qname : std::string_view();
  }
};

// The handlers in populations by service (and package, when grouped so),
// each with its signature; the ones left out are counted by reason.
using Populations = std::map<std::pair<std::string, std::optional<std::string>>, std::vector<Member>>;

Populations gather(const Lookups& at, const arch::Labels& labels, const PatternOptions& options,
                   std::map<std::string, uint64_t>& excluded) {
  arch::ServiceKeying keying = arch::default_keying(at.graph);
  std::optional<answers::Scope> scope_path;
  if (options.scope) scope_path = answers::scope_of(at.graph, *options.scope);
  Populations pops;
  for (const auto& [handler, route] : at.facts.handler_routes) {
    const Fact* f = at.facts.fact(handler);
    if (!f) {
      ++excluded["unplaced"];
      continue;
    }
    if (origin_contains(f->cells, "\"provenance\":\"test_fixture\"")) {
      ++excluded["test_fixture"];
      continue;
    }
    if (origin_contains(f->cells, "\"provenance\":\"generated\"")) {
      ++excluded["generated"];
      continue;
    }
    if (origin_contains(f->cells, "\"provenance\":\"generated_proto\"")) {
      ++excluded["generated_proto"];
      continue;
    }
    std::optional<std::string> file = at.locator.file_of(handler);
    if (!file) {
      ++excluded["unplaced"];
      continue;
    }
    if (scope_path && !answers::in_scope(at.locator, handler, *file, *scope_path)) {
      ++excluded["out_of_scope"];
      continue;
    }
    std::string service = arch::service_of(*file, f->repo, keying, labels);
    std::optional<std::string> package;
    if (options.group_by_package) package = package_of(*file);
    pops[{service, package}].push_back(
        Member{signature(handler, at.adj, at.walk, at.facts, options.depth), handler, route});
  }
  return pops;
}

// In delta mode, what the change touched: a member is reported when its
// handler or a hop of its signature was touched or added.
struct Touched {
  bool delta = false;
  absl::flat_hash_set<NodeId> nodes;
  absl::flat_hash_set<EdgeKey> added;

  explicit Touched(const PatternDelta* d) : delta(d != nullptr) {
    if (!d) return;
    nodes.insert(d->added.begin(), d->added.end());
    nodes.insert(d->modified.begin(), d->modified.end());
    for (const auto& [_, now] : d->moved) nodes.insert(now);
    added.insert(d->added_edges.begin(), d->added_edges.end());
  }
  bool passes(const Member& m) const {
    if (!delta) return true;
    if (nodes.contains(m.handler)) return true;
    for (const Hop& h : m.signature.hops)
      if (nodes.contains(h.from) || nodes.contains(h.to) || added.contains(key_of(h))) return true;
    return false;
  }
};

// A population's verdict: its convention when one signature holds enough
// of it, the members that depart from it and the members the walk could
// not see past (as positions in the population).
struct Judged {
  std::string status;
  std::optional<std::string> convention;
  uint64_t matching = 0;
  uint64_t sighted = 0;
  std::vector<std::pair<std::string, uint64_t>> signatures;
  std::vector<size_t> exceptions;
  std::vector<size_t> blind;
};

Judged judge(const std::vector<Member>& members, const PatternOptions& options, const Lookups& at) {
  Judged j;
  std::map<std::string, uint64_t> counts;
  uint64_t b = 0;
  for (const Member& m : members) {
    ++counts[m.signature.text];
    if (is_blind(m.signature.text)) ++b;
  }
  j.signatures.assign(counts.begin(), counts.end());
  std::stable_sort(j.signatures.begin(), j.signatures.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  uint64_t n = members.size();
  j.sighted = n - b;
  const std::pair<std::string, uint64_t>* candidate = nullptr;
  for (const auto& s : j.signatures)
    if (!is_blind(s.first)) {
      candidate = &s;
      break;
    }
  if (n < options.min_support)
    j.status = "too_small";
  else if (n == b || j.sighted < options.min_support)
    j.status = "blind";
  else if (candidate && sat_mul(candidate->second, 100) >= sat_mul(j.sighted, options.min_share))
    j.status = "judged";
  else
    j.status = "no_convention";
  if (j.status == "judged") {
    j.convention = candidate->first;
    j.matching = candidate->second;
    for (size_t i = 0; i < members.size(); ++i)
      if (!is_blind(members[i].signature.text) && members[i].signature.text != *j.convention)
        j.exceptions.push_back(i);
    std::stable_sort(j.exceptions.begin(), j.exceptions.end(), [&](size_t x, size_t y) {
      const auto& a = members[x];
      const auto& c = members[y];
      if (a.signature.text != c.signature.text) return a.signature.text < c.signature.text;
      return at.fact_qname(a.handler) < at.fact_qname(c.handler);
    });
  }
  for (size_t i = 0; i < members.size(); ++i)
    if (is_blind(members[i].signature.text)) j.blind.push_back(i);
  std::sort(j.blind.begin(), j.blind.end(), [&](size_t x, size_t y) {
    std::string_view qa = at.fact_qname(members[x].handler), qb = at.fact_qname(members[y].handler);
    if (qa != qb) return qa < qb;
    return members[x].handler < members[y].handler;
  });
  return j;
}

// Edge sites of the exceptions' hops: the first edge with the hop's key.
absl::flat_hash_map<EdgeKey, const tarv_core::Edge*> exception_sites(const MergedGraph& graph,
                                                                       const Populations& pops,
                                                                       const std::vector<Judged>& judged) {
  absl::flat_hash_map<EdgeKey, const tarv_core::Edge*> sites;
  size_t k = 0;
  for (const auto& [_, members] : pops) {
    for (size_t i : judged[k].exceptions)
      for (const Hop& h : members[i].signature.hops) sites.try_emplace(key_of(h), nullptr);
    ++k;
  }
  if (!sites.empty())
    for (const tarv_core::Edge& e : graph.all_edges()) {
      auto it = sites.find(EdgeKey{e.from, e.to, e.category});
      if (it != sites.end() && !it->second) it->second = &e;
    }
  return sites;
}

// Located qnames and route fields, each looked up once per run.
class Names {
 public:
  explicit Names(const Lookups& at) : at_(at) {}

  const std::string& qname(NodeId id) {
    auto it = qnames_.find(id);
    if (it == qnames_.end()) it = qnames_.emplace(id, at_.locator.locate(id).qname).first;
    return it->second;
  }
  std::pair<std::optional<std::string>, std::optional<std::string>> route_fields(NodeId route) const {
    const Fact* rf = at_.facts.fact(route);
    if (!rf) return std::pair<std::optional<std::string>, std::optional<std::string>>{};
    return route_of(rf->qname, rf->cells);
  }

 private:
  const Lookups& at_;
  absl::flat_hash_map<NodeId, std::string> qnames_;
};

// The divergence of an exception `m` from its population's convention, with
// each hop's edge site and where each role came from.
Divergence divergence_of(const Member& m, const Population& p, const Judged& j, const Lookups& at, Names& names,
                         const absl::flat_hash_map<EdgeKey, const tarv_core::Edge*>& sites) {
  answers::Located h = at.locator.locate(m.handler);
  auto [method, path] = names.route_fields(m.route);
  Divergence d;
  d.service = p.service;
  d.handler = h.qname;
  d.file = h.file;
  d.line = h.line;
  d.route_method = method;
  d.route_path = path;
  d.signature = m.signature.text;
  d.convention = *j.convention;
  d.matching = j.matching;
  d.population = p.size;
  for (const Hop& hop : m.signature.hops) {
    PatternHop ph{names.qname(hop.from), names.qname(hop.to), std::string(ec::name(hop.category)), hop.backward,
                  std::nullopt, std::nullopt};
    auto s = sites.find(key_of(hop));
    if (s != sites.end() && s->second)
      if (auto site = site_of(at.locator, *s->second)) {
        ph.site_file = site->first;
        ph.site_line = site->second;
      }
    d.path.push_back(std::move(ph));
  }
  d.role_sources.push_back({h.qname, "handler", "edge"});
  for (const RoleOf& r : m.signature.roles) d.role_sources.push_back({names.qname(r.node), r.role, r.source});
  return d;
}

}  // namespace

PatternReport report(const MergedGraph& graph, const arch::Labels& labels, const PatternOptions& options,
                     const PatternDelta* delta) {
  Facts facts = Facts::build(graph);
  answers::Locator locator(graph);
  WalkGraph walk = WalkGraph::build(graph, facts);
  Adjacency adj = walk.adjacency();
  const Lookups at{graph, facts, locator, walk, adj};

  PatternReport out;
  out.delta_mode = delta != nullptr;
  const Populations pops = gather(at, labels, options, out.excluded);
  const Touched touched(delta);
  std::vector<Judged> judged;
  for (const auto& pop : pops) judged.push_back(judge(pop.second, options, at));
  const auto sites = exception_sites(graph, pops, judged);
  Names names(at);

  absl::flat_hash_map<NodeId, std::string> report_sources;
  uint64_t exceptions_total = 0;
  size_t k = 0;
  for (const auto& [key, members] : pops) {
    const Judged& j = judged[k++];
    Population p;
    p.service = key.first;
    p.package = key.second;
    p.size = members.size();
    p.sighted = j.sighted;
    p.status = j.status;
    p.convention = j.convention;
    p.matching = j.matching;
    p.signatures = j.signatures;
    absl::flat_hash_set<NodeId> counted;
    for (const Member& m : members)
      for (const RoleOf& r : m.signature.roles)
        if (counted.insert(r.node).second) {
          ++p.role_sources[r.role][r.source];
          report_sources.try_emplace(r.node, r.source);
        }
    for (size_t i : j.exceptions) {
      const Member& m = members[i];
      ++exceptions_total;
      Divergence d = divergence_of(m, p, j, at, names, sites);
      if (touched.passes(m)) out.divergences.push_back(d);
      p.exceptions.push_back(std::move(d));
    }
    for (size_t i : j.blind) {
      const Member& m = members[i];
      if (!touched.passes(m)) continue;
      answers::Located h = locator.locate(m.handler);
      auto [method, path] = names.route_fields(m.route);
      p.blind.push_back(BlindHandler{h.qname, h.file, h.line, method, path});
      ++out.blind;
    }
    out.handlers += p.size;
    if (p.status == "judged") ++out.judged;
    if (p.status == "too_small") ++out.skipped_small;
    out.populations.push_back(std::move(p));
  }
  for (const auto& [_, source] : report_sources) ++out.role_sources[source];

  tarv_core::diag::linef(
      "[patterns] populations={} judged={} handlers={} divergences={} skipped_small={} role_sources edge={} kind={} "
      "name={} blind={} group_by={}",
      out.populations.size(), out.judged, out.handlers, out.divergences.size(), out.skipped_small,
      out.role_sources["edge"], out.role_sources["kind"], out.role_sources["name"], out.blind,
      options.group_by_package ? "package" : "service");
  if (delta)
    tarv_core::diag::linef("[patterns] delta touched_nodes={} added_edges={} exceptions={} divergences={}",
                           touched.nodes.size(), touched.added.size(), exceptions_total, out.divergences.size());
  return out;
}

PatternReport pattern_conformance(const MergedGraph& graph, const arch::Labels& labels,
                                  const PatternOptions& options) {
  return report(graph, labels, options, nullptr);
}

PatternReport pattern_conformance_delta(const MergedGraph& graph, const arch::Labels& labels,
                                        const PatternDelta& delta, const PatternOptions& options) {
  return report(graph, labels, options, &delta);
}

namespace {

void write_divergence(tarv_core::json::Writer& w, const Divergence& d) {
  w.begin_object().member("verdict", "DIVERGENCE").member("tier", "heuristic").member("service", d.service);
  w.member("handler", d.handler).key("file");
  w.value_or_null(d.file);
  w.member_or_null("line", d.line);
  w.member_or_null("route_method", d.route_method);
  w.member_or_null("route_path", d.route_path);
  w.member("signature", d.signature).member("convention", d.convention).member_u64("matching", d.matching);
  w.member_u64("population", d.population).key("path").begin_array();
  for (const PatternHop& h : d.path) {
    w.begin_object().member("from_qname", h.from_qname).member("to_qname", h.to_qname).member("category", h.category);
    w.member_bool("backward", h.backward).key("site_file");
    w.value_or_null(h.site_file);
    w.member_or_null("site_line", h.site_line);
    w.end_object();
  }
  w.end_array().key("role_sources").begin_array();
  for (const RoleSource& r : d.role_sources)
    w.begin_object().member("qname", r.qname).member("role", r.role).member("source", r.source).end_object();
  w.end_array().end_object();
}

}  // namespace

std::string PatternReport::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().member_bool("delta_mode", delta_mode).member_u64("handlers", handlers);
  w.member_u64("judged", judged).member_u64("skipped_small", skipped_small).key("excluded").begin_object();
  for (const auto& [k, v] : excluded) w.member_u64(k, v);
  w.end_object().key("role_sources").begin_object();
  for (const auto& [k, v] : role_sources) w.member_u64(k, v);
  w.end_object().key("populations").begin_array();
  for (const Population& p : populations) {
    w.begin_object().member("service", p.service).key("package");
    w.value_or_null(p.package);
    w.member("role", "handler").member_u64("size", p.size).member_u64("sighted", p.sighted);
    w.member("status", p.status).key("convention");
    w.value_or_null(p.convention);
    w.member_u64("matching", p.matching).key("verdict");
    if (p.status == "judged")
      w.string(std::to_string(p.matching) + "/" + std::to_string(p.sighted));
    else
      w.null();
    w.key("signatures").begin_array();
    for (const auto& [text, n] : p.signatures) w.begin_array().string(text).u64(n).end_array();
    w.end_array().key("role_sources").begin_object();
    for (const auto& [role, by_source] : p.role_sources) {
      w.key(role).begin_object();
      for (const auto& [source, n] : by_source) w.member_u64(source, n);
      w.end_object();
    }
    w.end_object().key("exceptions").begin_array();
    for (const Divergence& d : p.exceptions) write_divergence(w, d);
    w.end_array().key("blind").begin_array();
    for (const BlindHandler& b : p.blind) {
      w.begin_object().member("handler", b.handler).key("file");
      w.value_or_null(b.file);
      w.member_or_null("line", b.line);
      w.member_or_null("route_method", b.route_method);
      w.member_or_null("route_path", b.route_path);
      w.end_object();
    }
    w.end_array().end_object();
  }
  w.end_array().key("divergences").begin_array();
  for (const Divergence& d : divergences) write_divergence(w, d);
  w.end_array().member_u64("blind", blind).end_object();
  return w.take();
}

}  // namespace tarv_engine::patterns
