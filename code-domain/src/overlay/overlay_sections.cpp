#include "code-domain/src/overlay/overlay_sections.h"

#include <fmt/format.h>

#include "core/src/json_reader.h"
#include "core/src/unicode.h"

namespace tarv_code_domain::tarv_config {

using toml::Field;
using toml::Node;
using toml::ReadError;
using toml::ReadResult;

std::string_view origin_name(Origin o) { return o == Origin::human ? "human" : "llm"; }

namespace {

constexpr std::string_view kOriginNames[] = {"llm", "human"};

ReadResult origin_variant(std::string_view name, toml::Span span, Origin& out) {
  if (name == "llm") out = Origin::llm;
  else if (name == "human") out = Origin::human;
  else return ReadError{tarv_core::json::de::unknown_variant(name, kOriginNames), span};
  return std::nullopt;
}

ReadResult read_usize_opt(const Node& n, std::optional<size_t>& out) {
  size_t v = 0;
  if (auto e = toml::read_usize(n, v)) return e;
  out = v;
  return std::nullopt;
}

}  // namespace

ReadResult read_origin(const toml::Document& d, const Node& n, Origin& out) {
  if (n.kind == toml::Kind::String) return origin_variant(n.text, n.span, out);
  if (n.kind == toml::Kind::Table) {
    if (n.entries.size() != 1) {
      if (n.entries.empty()) return ReadError{"wanted exactly 1 element, found 0 elements", n.span};
      return ReadError{"wanted exactly 1 element, more than 1 element", n.span};
    }
    const toml::Entry& e = n.entries.front();
    if (auto err = origin_variant(e.key, e.key_span, out)) return err;
    // The variant carries no data: its body is an empty table.
    const Node& body = d.node(e.value);
    if (body.kind != toml::Kind::Table || !body.entries.empty()) return toml::invalid_type(body, "an empty table");
    return std::nullopt;
  }
  return ReadError{"wanted string or table", n.span};
}

std::string_view rel_path_of(std::string_view t) {
  t = tarv_core::unicode::trim(t);
  if (t.starts_with("./")) t.remove_prefix(2);
  while (t.starts_with('/')) t.remove_prefix(1);
  while (t.ends_with('/')) t.remove_suffix(1);
  return t;
}

bool TestPaths::matches(std::string_view path) const {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string_view v = p;
  while (v.starts_with("./")) v.remove_prefix(2);
  while (v.starts_with('/')) v.remove_prefix(1);
  if (v.empty()) return false;
  return matcher_.matched_path_or_any_parents(v, false) == glob::Match::Ignore;
}

std::optional<TestPaths> WalkConfig::tests_matcher() const {
  if (tests.empty()) return std::nullopt;
  glob::Gitignore g;
  // Validation has already reported (and dropped) lines that do not compile.
  for (const std::string& line : tests) (void)g.add_line(line);
  if (g.empty()) return std::nullopt;
  return TestPaths(std::move(g));
}

std::optional<std::string_view> WrapperDecl::entity_flavor() const {
  static constexpr std::string_view kFlavors[] = {"sql", "nosql", "graph"};
  std::string_view f = flavor ? std::string_view(*flavor) : kFlavors[1];
  for (std::string_view k : kFlavors)
    if (f == k) return k;
  return std::nullopt;
}

ReadResult read_walk(const toml::Document& d, const Node& n, WalkConfig& out) {
  const Field fields[] = {
      {"skip", false, [&](const Node& v) { return toml::read_strings(d, v, out.skip); }},
      {"tests", false, [&](const Node& v) { return toml::read_strings(d, v, out.tests); }},
  };
  return toml::read_struct(d, n, "struct WalkConfig", fields);
}

ReadResult read_entrypoints(const toml::Document& d, const Node& n, EntrypointsConfig& out) {
  const Field fields[] = {
      {"qnames", false,
       [&](const Node& v) {
         return toml::read_seq(d, v, out.qnames, [](const Node& item, WithSpan<std::string>& q) {
           q.start = item.span.start;
           q.end = item.span.end;
           return toml::read_value(item, q.value);
         });
       }},
  };
  return toml::read_struct(d, n, "struct EntrypointsConfig", fields);
}

ReadResult read_projects(const toml::Document& d, const Node& n, std::vector<WithSpan<ProjectDecl>>& out) {
  return read_stanzas(d, n, out, [](const toml::Document& doc, const Node& item, ProjectDecl& p) {
    const Field fields[] = {
        {"path", true, [&](const Node& v) { return read_text(v, p.path); }},
        {"label", false, [&](const Node& v) { return read_opt_text(v, p.label); }},
    };
    return toml::read_struct(doc, item, "struct ProjectDecl", fields);
  });
}

ReadResult read_route_prefixes(const toml::Document& d, const Node& n, std::vector<WithSpan<RoutePrefixDecl>>& out) {
  return read_stanzas(d, n, out, [](const toml::Document& doc, const Node& item, RoutePrefixDecl& r) {
    const Field fields[] = {
        {"scope", true, [&](const Node& v) { return read_text(v, r.scope); }},
        {"prefix", true, [&](const Node& v) { return read_text(v, r.prefix); }},
        {"origin", false, [&](const Node& v) { return read_origin(doc, v, r.origin); }},
    };
    return toml::read_struct(doc, item, "struct RoutePrefixDecl", fields);
  });
}

ReadResult read_wrappers(const toml::Document& d, const Node& n, std::vector<WithSpan<WrapperDecl>>& out) {
  return read_stanzas(d, n, out, [](const toml::Document& doc, const Node& item, WrapperDecl& w) {
    const Field fields[] = {
        {"call", true, [&](const Node& v) { return read_text(v, w.call); }},
        {"receiver", false, [&](const Node& v) { return toml::read_value(v, w.receiver); }},
        {"kind", true, [&](const Node& v) { return read_text(v, w.kind); }},
        {"method", false, [&](const Node& v) { return read_opt_text(v, w.method); }},
        {"method_arg", false, [&](const Node& v) { return read_usize_opt(v, w.method_arg); }},
        {"path_arg", false, [&](const Node& v) { return read_usize_opt(v, w.path_arg); }},
        {"topic_arg", false, [&](const Node& v) { return read_usize_opt(v, w.topic_arg); }},
        {"broker", false, [&](const Node& v) { return read_opt_text(v, w.broker); }},
        {"flavor", false, [&](const Node& v) { return read_opt_text(v, w.flavor); }},
        {"name_arg", false, [&](const Node& v) { return read_usize_opt(v, w.name_arg); }},
        {"languages", false, [&](const Node& v) { return toml::read_strings(doc, v, w.languages); }},
        {"origin", false, [&](const Node& v) { return read_origin(doc, v, w.origin); }},
    };
    return toml::read_struct(doc, item, "struct WrapperDecl", fields);
  });
}

}  // namespace tarv_code_domain::tarv_config
