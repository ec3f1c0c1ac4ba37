#pragma once
// Client route tables: React Router route objects and `<Route>` elements,
// Vue Router arrays and Angular `Routes`, read from raw text with a light
// lexer (no syntax tree, so TypeScript, JSX and single-file components read
// alike). Nested paths are composed into absolute client paths; every route
// becomes a ROUTE node "page:<path>" marked as a navigation route, with
// references to the component that renders it (HANDLED_BY) and the path it
// redirects to (NAVIGATES_TO). The Next.js page graft emits its pages
// through the same `emit_nav_routes`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/node_id.h"
#include "parsers/code/extractors/src/kit/nav_route_emit.h"

namespace tarv_code_extractors::nav_routes {

// The route tables of one source file.
NavRouteOut extract_route_tables(std::string_view text, tarv_core::NodeId module, tarv_core::RepoId repo);

}  // namespace tarv_code_extractors::nav_routes
