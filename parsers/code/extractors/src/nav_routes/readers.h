#pragma once
// The text readers of the route-table extractor: values written in a route
// object or a JSX attribute (literal, dotted identifier, element, lazy
// import), one JSX opening tag, and client paths (normalising, composing,
// judging). Pure and bounded: values are read over at most 1024 bytes and a
// tag within 4096 bytes of its `<`.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "parsers/code/extractors/src/kit/nav_route_emit.h"
#include "parsers/code/extractors/src/kit/nav_targets.h"

namespace tarv_code_extractors::nav_routes {

inline constexpr size_t kValueWindow = 1024;
inline constexpr size_t kTagWindow = 4096;
inline constexpr size_t kMaxRoutePath = 256;

// One JSX opening tag.
struct Tag {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> attrs;  // raw values
  size_t end = 0;  // just past the tag
  bool self_closing = false;

  // The first attribute of that name: present without value gives an empty
  // optional inside.
  const std::optional<std::string_view>* attr(std::string_view name) const;
};

std::string normalize(std::string_view path);
std::string compose(const std::optional<std::string>& parent, std::string_view child);
bool is_route_path(std::string_view path);
bool is_catchall(std::string_view path);
std::optional<std::string> absolute_link(std::string_view base, std::string_view link);

std::optional<std::string_view> literal(std::string_view text);
std::optional<std::string_view> ident_path(std::string_view text);

// What an `element` value renders: a component, a `<Navigate>` redirect, or
// nothing.
struct ElementComponent {
  std::string name;
};
struct ElementRedirect {
  std::string to;
};
using Element = std::variant<std::monostate, ElementComponent, ElementRedirect>;
Element jsx_element(std::string_view text);

// The component a route renders, with the module a lazy import takes it
// from: none for a plain name, or a name a lazy import's callback returns
// bare.
struct RouteHandler {
  std::string handler;
  std::optional<LazySource> source;
};
std::optional<RouteHandler> lazy_import(std::string_view text);
std::optional<std::string> lazy_import_handler(std::string_view text);
// `user.page` gives `UserPage`.
std::string stem_name(std::string_view stem);

std::optional<Tag> parse_tag(std::string_view text, size_t offset);
size_t skip_quoted(std::string_view text, size_t offset);
// The offset past a `"` or `'` string closed on its line; none when its
// line or the text ends first.
std::optional<size_t> closed_string_end(std::string_view text, size_t offset);
std::optional<size_t> skip_braces(std::string_view text, size_t offset, size_t bound);

// A text cut to at most `max` bytes at a character boundary.
std::string_view capped(std::string_view text, size_t max);
// An attribute value trimmed, with one pair of enclosing braces removed.
std::string_view unbraced(std::string_view value);

using nav_links::is_ident_byte;

}  // namespace tarv_code_extractors::nav_routes
