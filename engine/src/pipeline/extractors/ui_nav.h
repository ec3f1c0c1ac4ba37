#pragma once
// The UI navigation extractors as the build runs them: client route tables,
// navigation links and Vue, React and Angular component nodes over every
// front-end source file after its parser; the links of Angular component
// templates, routed by file name; and the counters the repository build
// prints.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_engine::ui_nav {

// What the navigation extractors counted, summed over a repository.
struct NavCounters {
  // Navigation links, of source files and component templates alike.
  uint64_t router = 0, href = 0, origin = 0, template_links = 0, dynamic_skipped = 0;
  // Client route tables.
  uint64_t marked = 0, bound = 0, redirects = 0, children = 0, rejected = 0, catchall = 0;

  NavCounters& operator+=(const NavCounters& o);
};

// Whether a language word is one of the front ends the extractors read.
bool serves_ui_nav(std::string_view lang);

// Route tables, then links, then the React, Angular and Vue component nodes
// (by language word) of one parsed source file, appended to its record.
void apply_ui_nav(tarv_code_domain::FileParse& parse, std::string_view source, std::string_view path,
                  std::string_view lang, tarv_core::NodeId module, tarv_core::RepoId repo, NavCounters& counters);

// The component source an Angular template belongs to
// ("a/x.component.html" gives "a/x.component.ts"); none for any other file.
std::optional<std::string> template_component(std::string_view path);

// The record of an Angular component template: only its links, as
// unresolved references from the component's module. None when it has none.
std::optional<tarv_code_domain::FileParse> template_links(std::string_view text, tarv_core::NodeId component_module,
                                                          NavCounters& counters);

// The client routes a record's navigation index names "page:...".
uint64_t page_qnamed(const tarv_code_domain::FileParse& parse);

// Prints the repository's "[nav-links]" and "[extract] nav-routes" lines
// when they have anything to say.
void report(const NavCounters& counters, uint64_t page_qnamed);

}  // namespace tarv_engine::ui_nav
