#include "graph/src/resolvers/keyed_calls.h"

#include <array>

namespace tarv_graph::resolvers {

KeyedLinks::KeyedLinks(const view::GraphsView& view, std::string resolver, tarv_core::NodeKindId call_kind,
                       tarv_core::NodeKindId target_kind, tarv_core::EdgeCategoryId category,
                       const NodesByKind* kinds)
    : narrowing_(view, call_kind, target_kind, kinds),
      tally_(std::move(resolver), std::array<std::string_view, 1>{"host"}),
      category_(category) {}

size_t KeyedLinks::link(const view::NodeRef& call, std::vector<ServiceTarget> targets, bool once) {
  const bool by_host = narrowing_.narrow(call.id(), targets);
  if (by_host) narrowed_.insert(call.id());
  size_t added = 0;
  for (const ServiceTarget& target : targets) {
    if (once && !linked_.insert({call.id(), target.id}).second) continue;
    tarv_core::Edge edge{call.id(), target.id, category_, weaker(call.confidence(), target.confidence), {}};
    if (by_host) edge.cells.push_back(tally_.cell("host"));
    edges_.push_back(std::move(edge));
    ++added;
  }
  return added;
}

void KeyedLinks::finish(ResolverOutput& out) {
  tally_.report(out);
  out.edges.insert(out.edges.end(), std::make_move_iterator(edges_.begin()), std::make_move_iterator(edges_.end()));
  edges_.clear();
}

}  // namespace tarv_graph::resolvers
