// Import directives. Export, part and part-of directives record nothing.
#include <algorithm>

#include "core/src/unicode.h"
#include "parsers/code/dart/src/steps.h"

namespace tarv_parser_dart {
namespace {

using tarv_code_domain::ImportStmt;
using tarv_code_domain::ImportTarget;

std::optional<std::string> import_uri(Node spec, std::string_view src) {
  Node uri = first_named_child_of_kind(spec, "configurable_uri");
  if (!uri.is_null()) {
    uri = first_named_child_of_kind(uri, "uri");
  } else {
    uri = first_named_child_of_kind(spec, "uri");
  }
  if (uri.is_null()) return std::nullopt;
  std::string_view t = tarv_core::unicode::trim(text_of(uri, src));
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The prefix after `as`.
std::optional<std::string> import_alias(Node spec, std::string_view src) {
  bool after_as = false;
  for (Node k : all_children(spec)) {
    if (after_as && k.kind() == "identifier") {
      std::string_view t = text_of(k, src);
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    after_as = !k.is_named() && k.kind() == "as";
  }
  return std::nullopt;
}

std::vector<std::string> shown_names(Node combinator, std::string_view src) {
  std::vector<std::string> out;
  for (Node k : named_children(combinator))
    if (k.kind() == "identifier") out.emplace_back(text_of(k, src));
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

void import_rule(Node directive, FileCtx& f) {
  Node library = first_named_child_of_kind(directive, "library_import");
  if (library.is_null()) return;
  Node spec = first_named_child_of_kind(library, "import_specification");
  if (spec.is_null()) return;
  auto uri = import_uri(spec, f.src);
  if (!uri) return;
  auto alias = import_alias(spec, f.src);
  uint32_t line = directive.start_row();
  std::optional<std::vector<std::string>> shown;
  for (Node c : named_children(spec)) {
    if (c.kind() != "combinator" || c.child_count() == 0) continue;
    std::vector<std::string> names = shown_names(c, f.src);
    std::string_view keyword = c.child(0).kind();
    if (keyword == "show") {
      if (!shown) {
        shown = std::move(names);
      } else {
        std::erase_if(*shown, [&](const std::string& s) { return !contains(names, s); });
      }
    } else if (keyword == "hide" && shown) {
      std::erase_if(*shown, [&](const std::string& s) { return contains(names, s); });
    }
  }
  std::string from(f.file_qname);
  if (!alias && shown && !shown->empty()) {
    for (std::string& name : *shown)
      f.st.imports.push_back(ImportStmt{from, ImportTarget::Symbol{*uri, std::move(name), std::nullopt, 0}, line});
    return;
  }
  f.st.imports.push_back(ImportStmt{from, ImportTarget::Module{*uri, alias}, line});
}

}  // namespace tarv_parser_dart
