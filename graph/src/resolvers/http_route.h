#pragma once
// Server routes indexed by method and normal path, and the ladder of probes a
// client (method, path) is looked up through. Each probe names the match
// tier it stands for, so a caller knows how much the pairing is worth: the
// exact path, the client carrying an API prefix the route lacks, an ANY
// route, the route carrying a prefix the client lacks. The same index serves
// the HTTP resolver and, through `HttpRouteMatcher`, every other question of
// which routes serve a method and path.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "core/src/cell.h"
#include "core/src/confidence.h"
#include "core/src/node_id.h"
#include "graph/src/resolvers/host.h"
#include "graph/src/resolvers/http_path.h"
#include "graph/src/types.h"
#include "graph/src/view.h"

namespace tarv_graph::resolvers::http {

using tarv_core::Confidence;
using tarv_core::NodeId;
using tarv_core::RepoId;

// One indexed route entry.
struct RouteTarget {
  std::optional<uint32_t> owner;  // id in the index's `Owners`
  NodeId node;
  RepoId repo;
  bool mounted = false;  // made under an overlay mount prefix
  Confidence confidence = Confidence::Strong;
  CatchAll catchall = CatchAll::none;  // of the route's last segment as declared
  friend bool operator==(const RouteTarget&, const RouteTarget&) = default;
};

// In ladder order; the names are evidence rule names and answer words.
enum class MatchTier : uint8_t { exact, endpoint_prefix, any, route_prefix, base_fold, suffix };
std::string_view tier_name(MatchTier tier);
// The most a pairing at `tier` is worth.
Confidence tier_floor(MatchTier tier);

// (upper-case method, path) -> entries in insertion order, one per node.
using RouteKey = std::pair<std::string, std::string>;
using RouteMap = absl::flat_hash_map<RouteKey, std::vector<RouteTarget>>;

struct RouteIndex {
  RouteMap by_path;   // normal paths, mounted paths included
  RouteMap stripped;  // paths with one or two leading API prefixes removed
  host::Owners owners;
};

// Mount prefixes an overlay declares for routes (route id -> (prefix,
// confidence) in insertion order, each prefix once per route).
class RouteMounts {
 public:
  // A prefix already recorded for the route keeps the stronger confidence.
  void add(NodeId route, std::string_view prefix, Confidence confidence);
  const std::vector<std::pair<std::string, Confidence>>* of(NodeId route) const;
  size_t routes() const { return mounts_.size(); }
  bool empty() const { return mounts_.empty(); }

 private:
  std::map<uint64_t, std::vector<std::pair<std::string, Confidence>>> mounts_;
  // (route, prefix) -> its place in the route's list, so a route that takes
  // many prefixes finds a repeated one at once.
  absl::flat_hash_map<std::pair<uint64_t, std::string>, size_t> slots_;
};

// Qnames looked at while indexing and resolving, and the odd ones among them.
struct QnameCensus {
  std::vector<std::string> noncanonical;  // path part not canonical
  std::vector<std::string> pathonly;      // routes of the "route:<path>" form
  uint64_t routes = 0;
  uint64_t endpoints = 0;

  void judge(std::string_view qname, std::optional<std::string_view> path);
};

struct HttpMatchStats {
  QnameCensus census;
  uint64_t routes = 0, nav_excluded = 0, endpoints = 0, paired = 0;
  uint64_t exact = 0, any = 0, eprefix = 0, rprefix = 0, base = 0, suffix = 0;
  uint64_t angle = 0, splat = 0, bracket = 0;
  uint64_t host = 0, query = 0;
  uint64_t host_narrowed = 0, owner_narrowed = 0;
  uint64_t owner_routes = 0, owner_endpoints = 0;
  uint64_t mount_routes = 0, mount_keys = 0, mount_paired = 0;
  uint64_t external = 0;

  // Counts the angle, star and bracket placeholders of a raw path.
  void count_folds(std::string_view raw_path);
};

// `kinds`, when given, is the nodes-by-kind index of `view`.
RouteIndex build_route_index(const view::GraphsView& view, const std::vector<std::string>& prefixes,
                             const RouteMounts* mounts, HttpMatchStats& stats, const NodesByKind* kinds = nullptr);
void push_route(RouteMap& by_path, RouteMap& stripped, std::string_view method, const std::string& path,
                const RouteTarget& target, const std::vector<std::string>& prefixes);
// The method a ROUTE_METHOD cell names: a text payload whole, the "method"
// string of a JSON payload.
std::optional<std::string> cell_method(const tarv_core::Cell& cell);

using Hits = std::vector<std::pair<RouteTarget, MatchTier>>;
// The routes of the service a client names by host. A probe none of whose
// targets lives there gives way to the first later probe that holds one:
// a client of 'billing' reaches billing's ANY route, not another service's
// only route with the exact method. With no later such probe the first
// probe that hits still answers.
using NamedService = absl::FunctionRef<bool(const RouteTarget&)>;
// The targets of the first probe that hits, tagged with its tier; `path` is
// a normal path.
std::optional<Hits> lookup_direct(const RouteMap& by_path, const RouteMap& stripped, std::string_view method,
                                  const std::string& path, const std::vector<std::string>& prefixes,
                                  std::optional<NamedService> named = std::nullopt);

// One client endpoint; a node met in several graphs is one entry.
struct EndpointNode {
  std::vector<const tarv_core::Cell*> cells;
  std::string qname;
  NodeId id;
  Confidence confidence = Confidence::Strong;
};
std::vector<EndpointNode> collect_endpoints(const view::GraphsView& view, const NodesByKind* kinds = nullptr);

struct RouteHit {
  std::string tier;
  NodeId node;
  Confidence confidence = Confidence::Strong;
  bool exact = false;
  friend bool operator==(const RouteHit&, const RouteHit&) = default;
};

// Routes whose path holds a placeholder, per method, in a trie of their
// segments, so a concrete request path ('/orders/42') finds the templates
// that serve it ('/orders/{}') by walking its own segments, each taking the
// literal branch that spells it and the placeholder branch. A route ending in
// a catch-all ('/static/*filepath') is a template of its fixed part that
// takes whatever follows, so the walk meets it on the way and never goes back.
struct RouteTemplate {
  std::string path;
  size_t literals = 0;             // fixed segments that are not "{}"
  CatchAll tail = CatchAll::none;  // serves the routes of `path` with this catch-all
};
struct TemplateTrie {
  struct Node {
    absl::flat_hash_map<std::string, uint32_t> literal;
    uint32_t placeholder = 0;     // child index; 0 is none (the root is no child)
    std::vector<uint32_t> ends;   // templates that end here
    std::vector<uint32_t> tails;  // catch-all templates whose fixed part ends here
  };
  std::vector<Node> nodes{1};
  std::vector<RouteTemplate> templates;
};
using TemplateMap = absl::flat_hash_map<std::string, TemplateTrie>;
TemplateMap route_templates(const RouteMap& map);

// The probe ladder of `lookup_direct`, each probe asking which templates of
// its map `path` fills; `path` is a normal path.
std::optional<Hits> lookup_templates(const RouteMap& by_path, const RouteMap& stripped,
                                    const TemplateMap& by_path_templates, const TemplateMap& stripped_templates,
                                    std::string_view method, const std::string& path,
                                    const std::vector<std::string>& prefixes,
                                    std::optional<NamedService> named = std::nullopt);

// The route index for callers outside the HTTP resolver; built once per
// answer or pass, silent. A request path that no probe finds as written is
// tried against the templates: each of its segments may fill a placeholder
// or a lone "*", a catch-all takes the rest, the templates with the most
// literal segments win (then the one that spells more of the path, then one
// without a catch-all), and a template made of placeholders alone serves
// nothing. Such a hit keeps its probe's tier name but is never exact, and is
// worth at most medium: the request names one value the route takes, not
// the route.
class HttpRouteMatcher {
 public:
  explicit HttpRouteMatcher(const view::GraphsView& view);
  // `path` in any spelling; no hit gives an empty list.
  std::vector<RouteHit> lookup(std::string_view method, std::string_view path) const;

 private:
  std::vector<std::string> prefixes_;
  RouteMap by_path_;
  RouteMap stripped_;
  TemplateMap by_path_templates_;
  TemplateMap stripped_templates_;
};

}  // namespace tarv_graph::resolvers::http

namespace tarv_graph::resolvers::host {
template <>
struct ScopedCandidate<std::pair<http::RouteTarget, http::MatchTier>> {
  static RepoId repo(const std::pair<http::RouteTarget, http::MatchTier>& c) { return c.first.repo; }
  static std::optional<uint32_t> owner(const std::pair<http::RouteTarget, http::MatchTier>& c) {
    return c.first.owner;
  }
};
}  // namespace tarv_graph::resolvers::host
