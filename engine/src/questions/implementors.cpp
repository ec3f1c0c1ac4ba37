#include "engine/src/questions/implementors.h"

#include <algorithm>
#include <limits>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "activation/src/algo/reach.h"
#include "activation/src/traversal.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/warm.h"
#include "engine/src/questions/names.h"
#include "graph/src/view.h"

namespace tarv_engine::implementors {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace algo = tarv_activation::algo;
using tarv_graph::view::GraphView;

namespace {

constexpr tarv_core::NodeKindId kTypeLike[] = {nk::CLASS,     nk::INTERFACE, nk::STRUCT, nk::ENUM, nk::SERVICE,
                                               nk::COMPONENT, nk::DIRECTIVE, nk::PIPE,   nk::GUARD};

bool type_like(std::optional<tarv_core::NodeKindId> k) {
  return k && std::find(std::begin(kTypeLike), std::end(kTypeLike), *k) != std::end(kTypeLike);
}

// The name the first repository graph that records one gives.
std::optional<std::string> name_of(const GraphView& view, NodeId id) {
  if (auto name = view.name_of(id)) return std::string(*name);
  return std::nullopt;
}

struct MethodTables {
  absl::flat_hash_map<NodeId, NodeId> owner;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> methods;
};

// The heritage confidences and the methods of type-like owners: one scan,
// once per graph (the tables depend on the graph alone).
struct HeritageTables {
  Confidences confidences;
  MethodTables methods;
};

HeritageTables scan(const MergedGraph& graph) {
  const GraphView view(graph);
  HeritageTables out;
  // A DEFINES edge's target is read first, and only a method's owner then:
  // targets mostly come once, while owners repeat and are remembered.
  absl::flat_hash_map<NodeId, bool> owners;
  auto take = [&](size_t gi, const tarv_core::Edge& e) {
    if (e.category == ec::IMPLEMENTS || e.category == ec::INHERITS_FROM) {
      out.confidences.try_emplace(HeritageKey{e.from, e.to, e.category}, e.confidence);
      return;
    }
    if (e.category != ec::DEFINES || view.kind_of_met_in(gi, e.to) != nk::METHOD) return;
    auto [owner, fresh] = owners.try_emplace(e.from, false);
    if (fresh) owner->second = type_like(view.kind_of_met_in(gi, e.from));
    if (!owner->second) return;
    out.methods.owner.try_emplace(e.to, e.from);
    auto& list = out.methods.methods[e.from];
    if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
  };
  // Graph by graph, then the cross edges: the order of `edges()`.
  constexpr size_t kAhead = 16;
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    const std::span<const tarv_core::Edge> edges = view.edges_of(gi);
    for (size_t i = 0; i < edges.size(); ++i) {
      if (i + kAhead < edges.size() && edges[i + kAhead].category == ec::DEFINES)
        view.prefetch_kind_in(gi, edges[i + kAhead].to);
      take(gi, edges[i]);
    }
  }
  for (const auto& e : view.cross_edges()) take(view.graph_count(), e);
  return out;
}

std::shared_ptr<const HeritageTables> heritage_tables(const MergedGraph& graph) {
  const GraphView view(graph);
  return view.derived().get<HeritageTables>("questions.implementors.heritage", view.shape(),
                                            [&] { return scan(graph); });
}


std::string no_edges_note(const answers::Located& target, HierarchyDirection d, const std::optional<std::string>& owner,
                          const std::optional<std::string>& method_name) {
  std::string detail;
  if (owner && method_name)
    detail = d == HierarchyDirection::Down
                 ? fmt::format("nothing implements or overrides it: no heritage edge reaches it, and no type that "
                               "implements or extends its owner `{}` declares a `{}`",
                               *owner, *method_name)
                 : fmt::format("it implements or overrides nothing: no heritage edge leaves it, and no supertype of "
                               "its owner `{}` declares a `{}`",
                               *owner, *method_name);
  else
    detail = d == HierarchyDirection::Down
                 ? "no IMPLEMENTS / INHERITS_FROM edge reaches it, so nothing implements or extends it"
                 : "no IMPLEMENTS / INHERITS_FROM edge leaves it, so it has no supertype";
  return fmt::format("`{}` ({}) in this graph: {}", target.qname, target.kind, detail);
}

const std::vector<std::string> kMechanisms = {"IMPLEMENTS", "INHERITS_FROM"};

}  // namespace

void build_heritage_index(const MergedGraph& graph) {
  // Scanned before the graph's index lock is taken (see build_live_set).
  HeritageTables made = scan(graph);
  const GraphView view(graph);
  (void)view.derived().get<HeritageTables>("questions.implementors.heritage", view.shape(),
                                           [&] { return std::move(made); });
  (void)tarv_activation::traversal::adjacency_of(graph, algo::CategorySet::of({ec::IMPLEMENTS, ec::INHERITS_FROM}));
}

std::string_view direction_name(HierarchyDirection d) { return d == HierarchyDirection::Down ? "Down" : "Up"; }

std::optional<HierarchyDirection> parse_direction(std::string_view text) {
  std::string t = tarv_core::ascii::lower(tarv_core::unicode::trim(text));
  if (t == "down") return HierarchyDirection::Down;
  if (t == "up") return HierarchyDirection::Up;
  return std::nullopt;
}

std::string_view tier_word(uint8_t level) {
  switch (level) {
    case 0: return "FACT";
    case 1: return "DERIVED";
    default: return "HEURISTIC";
  }
}

void write_implementor(tarv_core::json::Writer& w, const Implementor& row) {
  w.begin_object();
  w.member_u64("id", row.at.id.value).member("qname", row.at.qname).member("name", row.at.name);
  w.member("kind", row.at.kind).key("file");
  w.value_or_null(row.at.file);
  w.member_or_null("line", row.at.line);
  w.member_bool("live", row.live).member("relation", row.relation).member_u64("depth", row.depth).key("via");
  w.value_or_null(row.via);
  w.member("tier", row.tier).end_object();
}

std::vector<Row> rows(const algo::Adjacency& adjacency, const Confidences& confidences, NodeId start,
                      HierarchyDirection direction, uint64_t max_depth) {
  NodeId seed[1] = {start};
  bool down = direction == HierarchyDirection::Down;
  auto reached = algo::reach::bfs(adjacency, seed, down ? algo::Walk::Backward : algo::Walk::Forward, max_depth);
  absl::flat_hash_map<NodeId, uint8_t> levels;
  levels[start] = 0;
  std::vector<Row> out;
  out.reserve(reached.size());
  for (const auto& r : reached) {
    HeritageKey key = down ? HeritageKey{r.node, r.parent, r.category} : HeritageKey{r.parent, r.node, r.category};
    auto it = confidences.find(key);
    uint8_t level = it == confidences.end() ? 2 : static_cast<uint8_t>(tarv_core::ordinal(it->second));
    if (auto p = levels.find(r.parent); p != levels.end()) level = std::max(level, p->second);
    levels[r.node] = level;
    out.push_back(Row{r.node, r.depth, r.parent, r.category, level});
  }
  return out;
}

absence::Answer<Implementor> implementors_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                                    std::string_view qname, HierarchyDirection direction,
                                                    bool transitive) {
  std::string_view trimmed = tarv_core::unicode::trim(qname);
  std::optional<NodeId> target;
  find::FindOptions typed;
  typed.kinds = std::vector<tarv_core::NodeKindId>(std::begin(kTypeLike), std::end(kTypeLike));
  typed.kinds->push_back(nk::METHOD);
  typed.top_k = 1;
  auto first = find::search(graph, trimmed, typed).rows;
  std::vector<find::FoundNode> second;
  if (!first.empty() && questions::is_exact(first.front())) {
    target = first.front().id;
    // A bare name shared by a type and a method (the interface Schedule and
    // Cron.Schedule) asks who implements the type, however busy the method.
    if (first.front().match == "exact_name" && first.front().kind == "METHOD") {
      find::FindOptions types_only;
      types_only.kinds = std::vector<tarv_core::NodeKindId>(std::begin(kTypeLike), std::end(kTypeLike));
      types_only.top_k = 1;
      auto type = find::search(graph, trimmed, types_only).rows;
      if (!type.empty() && questions::is_exact(type.front())) target = type.front().id;
    }
  } else {
    find::FindOptions any;
    any.top_k = 3;
    second = find::search(graph, trimmed, any).rows;
    if (!second.empty() && questions::is_exact(second.front())) target = second.front().id;
  }

  absence::Answer<Implementor> answer;
  if (!target) {
    answers::log_live_annotation("implementors", 0, 0);
    std::vector<std::string> suggestions;
    for (const auto& r : second) suggestions.push_back(r.qname);
    answer.absence = absence::unknown_symbol(graph, "implementors", qname, kMechanisms, suggestions);
  } else {
    auto adjacency = tarv_activation::traversal::adjacency_of(
        graph, algo::CategorySet::of({ec::IMPLEMENTS, ec::INHERITS_FROM}));
    const GraphView view(graph);
    bool method_target = view.kind_of(*target) == nk::METHOD;
    auto heritage = heritage_tables(graph);
    const Confidences& confidences = heritage->confidences;
    const MethodTables& tables = heritage->methods;
    uint64_t max_depth = transitive ? std::numeric_limits<uint64_t>::max() : 1;

    std::optional<NodeId> owner;
    std::optional<std::string> method_name;
    std::vector<Row> all;
    if (method_target) {
      if (auto it = tables.owner.find(*target); it != tables.owner.end()) owner = it->second;
      method_name = name_of(view, *target);
      if (owner && method_name) {
        for (const Row& o : rows(*adjacency, confidences, *owner, direction, max_depth)) {
          auto ms = tables.methods.find(o.node);
          if (ms == tables.methods.end()) continue;
          for (NodeId m : ms->second)
            if (m != *target && view.name_of(m) == method_name)
              all.push_back(Row{m, o.depth, o.via, o.relation, o.level});
        }
      }
    }
    absl::flat_hash_set<NodeId> listed;
    for (const Row& r : all) listed.insert(r.node);
    for (const Row& r : rows(*adjacency, confidences, *target, direction, max_depth))
      if (!listed.contains(r.node)) all.push_back(r);

    answers::Locator locator(graph);
    std::vector<Implementor> out;
    size_t live_count = 0;
    for (const Row& r : all) {
      auto at = locator.locate(r.node);
      if (at.kind == "UNKNOWN") continue;
      Implementor row;
      row.at = std::move(at);
      if (r.depth >= 2) {
        auto via = locator.locate(r.via);
        if (via.kind != "UNKNOWN") row.via = via.qname;
      }
      row.live = live.contains(r.node);
      live_count += row.live;
      row.relation = std::string(ec::name(r.relation));
      row.depth = r.depth;
      row.tier = std::string(tier_word(r.level));
      out.push_back(std::move(row));
    }
    answers::log_live_annotation("implementors", out.size(), live_count);
    answer = absence::Answer<Implementor>::from_results(std::move(out), [&] {
      auto located = locator.locate(*target);
      std::optional<std::string> owner_q;
      if (owner) owner_q = locator.locate(*owner).qname;
      auto abs = absence::build(graph, qname, "no_edges", no_edges_note(located, direction, owner_q, method_name),
                                kMechanisms, locator.file_of(*target));
      absence::log(abs, "implementors");
      return abs;
    });
  }

  uint64_t counts[3] = {0, 0, 0};
  for (const auto& r : answer.results) counts[r.tier == "FACT" ? 0 : r.tier == "DERIVED" ? 1 : 2]++;
  tarv_core::diag::linef("[implementors] target={} direction={} transitive={} found={} fact={} derived={} heuristic={}",
                         trimmed, direction_name(direction), transitive, answer.results.size(), counts[0], counts[1],
                         counts[2]);
  return answer;
}

}  // namespace tarv_engine::implementors
