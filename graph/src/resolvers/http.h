#pragma once
// The HTTP resolver: every client endpoint (ENDPOINT node) paired with the
// server routes (ROUTE nodes) it reaches, across every repository of the
// build, one HTTP_CALLS edge per pair with the evidence of its match tier.
//
// A concrete client path that no probe finds as written reaches the routes
// whose templates it fills, at most at medium confidence, as the route
// matcher answers it. When the probe ladder finds nothing for a path whose
// first segment is a placeholder (an unresolved base URL), three fallbacks follow: the path
// without that segment, a route mounted under an unknown segment, and a
// literal suffix. Candidates are then narrowed by the hosts the call sites
// name; a client whose hosts all name known services looks past a probe that
// holds none of their routes to the first that does, so it never pairs with
// another service's nearer route while the service it names serves the path.
// Endpoints whose every call site names a host outside the build are not
// paired at all.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/src/cell.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "graph/src/resolvers/host.h"
#include "graph/src/resolvers/http_route.h"
#include "graph/src/resolvers/resolver.h"
#include "graph/src/types.h"

namespace tarv_graph::resolvers::http {

class HttpStackResolver {
 public:
  // Adds the HTTP_CALLS edges and the "[http...]" lines to `out`.
  static void resolve_with_mounts(const merged::MergedGraph& graph, const RouteMounts& mounts, ResolverOutput& out);
  // The endpoints whose every call site names a host outside the build.
  // `kinds`, when given, is the nodes-by-kind index of `view`.
  static absl::flat_hash_set<NodeId> third_party_endpoints(const view::GraphsView& view,
                                                           const NodesByKind* kinds = nullptr);
};

// The resolver of the "http" pass, with the overlay's route mounts.
class MountedHttpResolver : public CrossGraphResolver {
 public:
  MountedHttpResolver() = default;
  explicit MountedHttpResolver(RouteMounts mounts) : mounts_(std::move(mounts)) {}
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override {
    HttpStackResolver::resolve_with_mounts(graph, mounts_, out);
  }
  const RouteMounts& mounts() const { return mounts_; }

 private:
  RouteMounts mounts_;
};

// The hosts of an endpoint every one of whose call sites is marked external
// and none of whose hosts names a service of the build; none otherwise.
std::optional<std::vector<std::string>> third_party_hosts(const host::AliasMap& aliases,
                                                          std::span<const tarv_core::Cell* const> cells);

}  // namespace tarv_graph::resolvers::http
