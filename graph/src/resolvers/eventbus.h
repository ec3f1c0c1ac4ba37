#pragma once
// Pairs in-process event emitters with the handlers of the same event. An
// in-process bus only joins code of one process, so two sides owned by
// different projects pair only when one side crosses a transport or the
// repository's manifests put both projects in one process. A side without an
// owner pairs with every owner: it may run anywhere.
#include <string>
#include <string_view>

#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class EventBusResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

// The comparison form of an event name: a type name ('OrderCreatedEvent',
// 'UserEvents') is lower-cased and loses an "event"/"events" suffix; every
// other name is kept as written.
std::string normalise_event_key(std::string_view name);

}  // namespace tarv_graph::resolvers
