#pragma once
// Django URL configurations spread over modules. A pattern
// `path('orders/', include('shop.orders.urls'))` serves every pattern of the
// included module under its own route, joined in front as Django joins
// them. The parser records each include on the including module as a mount
// of the included module's `urlpatterns` (the module as code names it:
// dotted, with leading dots when relative). Here the prefixes flow down the
// includes, nested ones joined, and the routes of every included module are
// renamed to their full paths, one route per prefix the module is reachable
// under. This runs on the parse records before they are merged, so that
// patterns of two included modules that share a path stay two routes.
//
// Routers fare alike: a FastAPI `include_router` or a Flask
// `register_blueprint` of a router another module makes is recorded on the
// mounting module as a mount of that module's router variable with a
// literal prefix, and each route of such a router records, as a mount with
// no owner, the router's variable and the path it is served at below a
// mount; a route declared on a router its file imports records that
// router's module as written too. The module that makes a router records
// the router's own prefix as a mount of the variable with no owner: a
// literal one for a Flask blueprint, which a `url_prefix` replaces, a field
// one for a FastAPI router, whose prefix stays below the mount's. A mount
// made on a chain of routers whose top router the mounting module makes is
// a field mount instead: that router's variable, and the path below it,
// so the mounted router is served below wherever other modules mount that
// one in turn (`main.py` includes `api_router`, which `api/main.py` makes
// by including `users.router`); the field `kKeepsOwn` marks a blueprint
// registered without a `url_prefix`, whose own prefix stays below the
// mount. Routes declared on a router that their file mounts on such a top
// router record that router. The routes of a mounted router are renamed to
// their paths under every mount of it, and those of an imported router
// under its own prefix otherwise.
#include <cstdint>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"

namespace tarv_graph::django_urls {

// The field a Django include mounts.
inline constexpr std::string_view kUrlPatterns = "urlpatterns";
// The field of a router mount below a router of the mounting module that
// keeps the mounted blueprint's own prefix below it.
inline constexpr std::string_view kKeepsOwn = "own";

// Chains of includes deeper than this are cut, and a module takes at most
// this many prefixes (a cycle of includes must end).
inline constexpr size_t kMaxRounds = 16;
inline constexpr size_t kMaxPrefixes = 32;

struct Stats {
  uint64_t includes = 0, unbound = 0, modules = 0, routes = 0, copies = 0;
  uint64_t router_mounts = 0;
};

// Renames the routes of the included modules and of the mounted routers of
// `parses` in place.
Stats apply(std::vector<tarv_code_domain::FileParse>& parses);

}  // namespace tarv_graph::django_urls
