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

}  // namespace tarv_graph::testing
