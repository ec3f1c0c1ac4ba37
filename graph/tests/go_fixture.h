#pragma once
// Small Go repositories parsed by the real Go parser, for the Go build tests:
// files are given as (repository path, source) and parsed under the module
// path "example.com/app" at the repository root.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graph/src/bind/go_build.h"
#include "graph/src/build.h"
#include "graph/src/imports.h"
#include "graph/tests/fixture.h"
#include "parsers/code/go/src/parse.h"

namespace tarv_graph::testing {

using GoFiles = std::vector<std::pair<std::string, std::string>>;

// "a/b/c.go" -> "a::b::c".
inline std::string go_qname(std::string_view path) {
  std::string q(path.substr(0, path.rfind('.')));
  std::string out;
  for (char c : q) {
    if (c == '/') {
      out += "::";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::vector<FileParse> parse_go(const GoFiles& files) {
  auto modules = tarv_parser_go::GoModules::root_only("example.com/app");
  std::vector<FileParse> out;
  for (const auto& [path, src] : files) {
    auto r = tarv_parser_go::parse_file_with_modules(src, path, go_qname(path), modules, kRepo);
    if (auto* fp = std::get_if<FileParse>(&r)) out.push_back(std::move(*fp));
  }
  return out;
}

inline std::pair<types::RepoGraph, build::GoBuildReport> build_go_files(const GoFiles& files) {
  return build::build_go_passes(kRepo, parse_go(files));
}

// "package main" for root files, else the directory's last segment.
inline std::string pkg_line(std::string_view file, std::string_view body = "") {
  size_t slash = file.rfind('/');
  std::string pkg = slash == std::string_view::npos ? "main" : std::string(file.substr(0, slash));
  if (size_t s = pkg.rfind('/'); s != std::string::npos) pkg = pkg.substr(s + 1);
  return "package " + pkg + "\n\n" + std::string(body);
}

// The graph and package model as call binding sees them: merged, symbol
// table built, embeds promoted and imports bound.
struct GoModel {
  types::RepoGraph graph;
  build::GoPackages packages;
  std::vector<tarv_code_domain::CallSite> calls;
  std::vector<tarv_code_domain::UnresolvedRef> refs;
};

inline GoModel go_model(const GoFiles& files) {
  auto merged = build::merge_parses(kRepo, parse_go(files));
  auto& g = merged.graph;
  build::build_symbol_table(g);
  std::vector<tarv_code_domain::UnresolvedRef> embeds, others;
  for (auto& r : merged.refs) {
    auto k = g.nav.node_kinds.find(r.from);
    bool embed = r.category == ec::INHERITS_FROM && k != g.nav.node_kinds.end() &&
                 (k->second == nk::STRUCT || k->second == nk::INTERFACE);
    (embed ? embeds : others).push_back(r);
  }
  auto binds = build::bind_go_embeds(g, embeds, merged.imports);
  auto p = build::GoPackages::build(g, merged.imports);
  p.promoted = build::GoPromoted::build(g, binds.bound);
  imports::resolve_imports_go(g, merged.imports, p);
  return {std::move(merged.graph), std::move(p), std::move(merged.calls), std::move(others)};
}

// "callee [rule]" of what the Go hook answers for a site, "-" for nothing.
inline std::string hook_answer(const GoModel& m, NodeId from, CallQualifier q) {
  auto a = m.packages.resolve(m.graph, tarv_code_domain::CallSite{from, std::move(q), 3});
  if (!a) return "-";
  return name_of(m.graph, a->first) + " [" + a->second.rule.value_or("") + "]";
}

}  // namespace tarv_graph::testing
