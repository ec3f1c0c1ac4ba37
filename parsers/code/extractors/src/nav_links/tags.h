#pragma once
// Links written as markup: JSX `<Link>` / `<NavLink>` / `<Navigate>`, Vue
// `<router-link>`, Angular `routerLink` and plain `href` attributes, read
// from every tag of a text. The same scan serves script and JSX files (with
// a router context) and Angular component templates (without one).
#include <string_view>
#include <vector>

#include "parsers/code/extractors/src/nav_links/sites.h"

namespace tarv_code_extractors::nav_links {

// The window a tag must end in.
inline constexpr size_t kTagWindow = 4096;

// One attribute value as written.
struct AttrVal {
  enum class Kind { Quoted, Braced, Bare, Missing };
  Kind kind = Kind::Missing;
  std::string_view text;  // between the quotes or braces; the bare value
};

// Reads every tag of `text` and records its link sites.
void scan_tags(std::string_view text, const Ctx& ctx, Emitter& emitter);

std::vector<Target> attr_targets(const AttrVal& value);

}  // namespace tarv_code_extractors::nav_links
