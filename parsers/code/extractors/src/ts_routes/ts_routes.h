#pragma once
// HTTP routes a JavaScript or TypeScript back end serves, read from the text
// of one file: router calls (app.get('/users', list)), Next.js and SvelteKit
// route files, NestJS decorators, `.route({...})` objects and Bun route
// tables. Every scan feeds one route table keyed by (path, verb), so a route
// declared twice in a file is one node with a position cell per site.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/code/extractors/src/kit/decorator_paths.h"

namespace tarv_code_extractors::ts_routes {

struct TsRouteNodes {
  std::vector<tarv_core::Node> nodes;                      // route-table order
  std::vector<tarv_code_domain::UnresolvedRef> unresolved;  // HANDLED_BY, handler-table order
  tarv_code_domain::CodeNav nav;
  uint64_t client_calls_skipped = 0;
  uint64_t positioned = 0;
  uint64_t any = 0;
};

TsRouteNodes extract_ts_backend_routes(std::string_view source, std::string_view path, tarv_core::NodeId module,
                                       tarv_core::RepoId repo);

// ---- The route table --------------------------------------------------------

struct RouteEntry {
  std::string handler;  // the first non-empty handler added
  std::vector<uint32_t> lines;
};

using RouteKey = std::pair<std::string, std::string>;  // (path, verb)
using RouteTable = std::map<RouteKey, RouteEntry>;

// Adds one sighting of a route; nothing when the path holds "${" or the
// method word is not an HTTP method.
std::optional<RouteKey> add_method(RouteTable& table, std::string_view path, std::string_view method_word,
                                   std::string_view handler, uint32_t line);

struct TrailingArgs {
  std::vector<std::string_view> args;  // raw slices, untrimmed
  bool closed = false;                 // a ')' ended the list
};
// The arguments after a call's first one: the text must open with a comma.
std::optional<TrailingArgs> trailing_args(std::string_view text);

// An identifier, or two joined by one dot (controller.create).
bool is_handler_reference(std::string_view text);
// The identifier test of `is_handler_reference`: ASCII letters, digits, '_'
// and '$', not starting with a digit, and no keyword such as this or async.
bool is_handler_reference_ident(std::string_view text);

// ---- Scans that yield (path, method word, line) -----------------------------

struct RouteHit {
  std::string path;
  std::string method;  // lower-case word, "any", or an upper-case verb of a route file
  uint32_t line = 0;
  friend bool operator==(const RouteHit&, const RouteHit&) = default;
};

std::vector<RouteHit> route_file_routes(std::string_view file_path, std::string_view source);
std::optional<std::string> next_api_path(std::string_view file_path);
std::optional<std::string> svelte_server_path(std::string_view file_path);
std::string nextjs_params_to_colon(std::string_view text);
std::vector<std::pair<std::string, uint32_t>> nextjs_methods_from_source(std::string_view source);

std::vector<RouteHit> scan_decorator_routes(std::string_view source);
std::vector<RouteHit> scan_route_objects(std::string_view source);
std::vector<RouteHit> scan_bun_routes(std::string_view source);
std::vector<std::string> obj_method_field(std::string_view body);
std::optional<std::string> canonical_http_method(std::string_view text);

}  // namespace tarv_code_extractors::ts_routes
