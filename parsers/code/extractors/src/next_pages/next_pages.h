#pragma once
// Next.js pages: a Next.js application has no route table, its pages are
// files and a file's place under `pages/` or `app/` is its URL. A page file
// becomes a client route of the same shape as the route tables' ("page:"
// qname, navigation-route mark), handled by the component it exports by
// default. The project roots that decide which files are pages are the
// build's (they need the whole file list); this module reads one file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/node_id.h"
#include "parsers/code/extractors/src/kit/nav_route_emit.h"

namespace tarv_code_extractors::next_pages {

struct PageRoute {
  std::string path;  // begins with "/"
  bool catchall = false;
  bool app_router = false;  // under `app/` rather than `pages/`
};

struct PageGraft {
  PageRoute route;
  nav_routes::NavRouteOut out;  // the route node and, with a default export, its handler
};

struct DefaultExport {
  std::string name;
  uint32_t line = 0;  // of the deciding `export`
};

// The route of a path relative to its Next.js root; none for a file that is
// no page.
std::optional<PageRoute> page_route(std::string_view rel);
// The stem of a page file name: a script extension removed; none for
// declarations, tests and stories.
std::optional<std::string_view> page_stem(std::string_view file_name);
// The component a file exports by default, when it can be named.
std::optional<DefaultExport> default_export(std::string_view text);
// Whether `text` declares `name` with function, class, const, let or var.
bool declared_in(std::string_view text, std::string_view name);

std::optional<PageGraft> graft_page(std::string_view rel, std::string_view text, tarv_core::NodeId module,
                                    tarv_core::RepoId repo);

}  // namespace tarv_code_extractors::next_pages
