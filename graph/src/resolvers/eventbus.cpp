#include "graph/src/resolvers/eventbus.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/resolvers/process_closure.h"

namespace tarv_graph::resolvers {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace naming = tarv_code_domain::naming;
namespace uni = tarv_core::unicode;

bool is_upper_cp(char32_t cp) { return uni::general_category(cp) == "Lu"; }
bool is_alnum_cp(char32_t cp) {
  if (cp < 0x80) return tarv_core::ascii::is_alnum(static_cast<char>(cp));
  std::string_view gc = uni::general_category(cp);
  // Alphabetic or numeric: the letter and number categories.
  return !gc.empty() && (gc[0] == 'L' || gc[0] == 'N');
}

// A type-like name: an upper-case first character, then only alphanumerics
// and "_".
bool is_type_name(std::string_view s) {
  if (s.empty()) return false;
  bool first = true;
  for (size_t i = 0; i < s.size();) {
    auto d = uni::decode(s, i);
    if (!d.ok) return false;
    if (first ? !is_upper_cp(d.cp) : !(d.cp == '_' || is_alnum_cp(d.cp))) return false;
    first = false;
    i += d.len;
  }
  return true;
}

struct Side {
  std::optional<std::string_view> owner;
  std::string_view raw_key;
  bool prefixed = false;
  bool transport = false;
};

std::optional<Side> read_side(const view::NodeRef& node, std::string_view prefix) {
  const std::optional<std::string_view> q = node.qname_if();
  if (!q) return std::nullopt;
  auto split = tarv_code_domain::endpoint::split_owner(*q);
  Side side;
  side.owner = split.owner;
  if (split.route.starts_with(prefix)) {
    side.raw_key = split.route.substr(prefix.size());
    side.prefixed = true;
  } else if (const std::optional<std::string_view> n = node.name_if()) {
    side.raw_key = *n;
  } else {
    return std::nullopt;
  }
  side.transport = tarv_code_domain::cells::any_origin_says(node.cells(), "delivery", "transport");
  return side;
}

struct HandlerEntry {
  NodeId id;
  Confidence confidence;
  RepoId repo;
  std::optional<std::string_view> owner;
  bool transport = false;
};

}  // namespace

std::string normalise_event_key(std::string_view name) {
  if (!is_type_name(name)) return std::string(name);
  std::string lower = uni::to_lower(name);
  std::string_view l = lower;
  // The stem that must remain is counted in characters, not bytes: "ÉtEvent"
  // keeps its suffix as "AbEvent" does.
  auto stem_of = [&](size_t suffix) { return l.substr(0, l.size() - suffix); };
  if (l.ends_with("events")) {
    if (uni::char_count(stem_of(6)) >= 3) return std::string(stem_of(6));
  } else if (l.ends_with("event") && uni::char_count(stem_of(5)) >= 3) {
    return std::string(stem_of(5));
  }
  return lower;
}

void EventBusResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  absl::flat_hash_map<std::string, std::vector<HandlerEntry>> handlers;
  uint64_t prefixed = 0, by_name = 0;
  bool owner_seen = false;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (uint32_t at : kinds->positions(r, nk::EVENT_HANDLER)) {
      const view::NodeRef node = view.node_at(r, at);
      auto side = read_side(node, naming::kEventHandlePrefix);
      if (!side) continue;
      ++(side->prefixed ? prefixed : by_name);
      owner_seen = owner_seen || side->owner.has_value();
      handlers[normalise_event_key(side->raw_key)].push_back(
          {node.id(), node.confidence(), view.repo_of(r), side->owner, side->transport});
    }
  }

  RuleTally tally("eventbus", std::array<std::string_view, 3>{"exact", "folded", "same_process"});
  LazyProcess process(view);
  uint64_t exact = 0, folded = 0;
  uint64_t same_owner = 0, unowned_side = 0, transport = 0, same_process = 0, cross_owner_dropped = 0;
  std::vector<tarv_core::Edge> edges;
  LinkedPairs linked;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    const RepoId repo = view.repo_of(r);
    for (uint32_t at : kinds->positions(r, nk::EVENT_EMITTER)) {
      const view::NodeRef node = view.node_at(r, at);
      auto side = read_side(node, naming::kEventEmitPrefix);
      if (!side) continue;
      std::string key = normalise_event_key(side->raw_key);
      auto hit = handlers.find(key);
      if (hit == handlers.end()) continue;
      owner_seen = owner_seen || side->owner.has_value();
      const bool unchanged = key == side->raw_key;
      for (const auto& handler : hit->second) {
        if (linked.contains({node.id(), handler.id})) continue;
        bool through_process = false;
        if (!side->owner || !handler.owner) {
          ++unowned_side;
        } else if (*side->owner == *handler.owner && repo == handler.repo) {
          ++same_owner;
        } else if (side->transport || handler.transport) {
          ++transport;
        } else if (repo == handler.repo && process.shares_process(repo, *side->owner, *handler.owner)) {
          ++same_process;
          through_process = true;
        } else {
          ++cross_owner_dropped;
          continue;
        }
        linked.insert({node.id(), handler.id});
        ++(unchanged ? exact : folded);
        std::string_view rule = through_process ? "same_process" : unchanged ? "exact" : "folded";
        edges.push_back(tarv_core::Edge{node.id(), handler.id, tarv_code_domain::edge_category::EVENT_FLOWS,
                                        weaker(node.confidence(), handler.confidence), {}}
                            .with_cell(tally.cell(rule)));
      }
    }
  }
  out.edges.insert(out.edges.end(), std::make_move_iterator(edges.begin()), std::make_move_iterator(edges.end()));
  tally.report(out);
  if (exact + folded != 0 || by_name != 0)
    out.linef("[eventbus] {} pairs (exact={} type-folded={}); handlers indexed: prefixed={} by-name={}", exact + folded,
              exact, folded, prefixed, by_name);
  if (owner_seen)
    out.linef("[eventbus-owner] same-owner={} unowned-side={} transport={} same-process={} cross-owner-dropped={}",
              same_owner, unowned_side, transport, same_process, cross_owner_dropped);
}

}  // namespace tarv_graph::resolvers
