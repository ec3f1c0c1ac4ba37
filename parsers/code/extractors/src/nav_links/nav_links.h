#pragma once
// Navigation links of client code: router calls, link elements, location
// assignments and URLs built from the page origin, found in the text of one
// TypeScript, JavaScript, JSX, Vue or Angular file (or an Angular component
// template) and returned as NAVIGATES_TO references from the file's module,
// for the graph build to bind to the client routes. A file without any
// router or origin marker costs a few substring tests.
#include <string>
#include <string_view>
#include <vector>

#include "core/src/node_id.h"
#include "parsers/code/extractors/src/nav_links/sites.h"
#include "parsers/code/extractors/src/nav_links/tags.h"
#include "parsers/code/extractors/src/kit/nav_targets.h"

namespace tarv_code_extractors::nav_links {

// The links of a source file whose language word is "typescript", "react",
// "vue" or "angular" (Angular files get no JSX, Vue or router-name rules).
NavLinkOut extract_nav_links(std::string_view text, std::string_view language, tarv_core::NodeId module);

// The links of an Angular component template, recorded from the module of
// the component source it belongs to; `template_` counts them.
NavLinkOut extract_template_links(std::string_view text, tarv_core::NodeId module);

// Whether a file name is an Angular component template.
bool is_component_template(std::string_view file_name);

// The names bound by `name = <needle>...` assignments, in order, once each.
std::vector<std::string> bindings_of(std::string_view text, std::string_view needle);

// Whether the expression at `pos` is the first argument of an HTTP request
// (`fetch(`, `axios.get(`, ...), so that an origin URL there is no link.
bool in_http_call(std::string_view text, size_t pos);

// Records a link built from the page origin: `rest` is what follows it.
void origin_site(std::string_view rest, size_t pos, Emitter& emitter);

}  // namespace tarv_code_extractors::nav_links
