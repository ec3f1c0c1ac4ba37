#pragma once
// Small C and C++ repositories read by the real C/C++ parser, for the C/C++
// build tests: files are given as (repository path, source); modules keep
// their extension ("a/b.cpp" is "a::b.cpp").
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graph/src/bind/c_cpp_build.h"
#include "graph/tests/fixture.h"
#include "parsers/code/c_cpp/src/parse.h"

namespace tarv_graph::testing {

using Files = std::vector<std::pair<std::string, std::string>>;

// "a/b.cpp" -> "a::b.cpp": C and C++ modules keep their extension.
inline std::string c_qname(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/') {
      out += "::";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::vector<FileParse> parse_c(const Files& files) {
  std::vector<FileParse> out;
  for (const auto& [path, src] : files) {
    auto r = tarv_parser_c_cpp::parse_routed(src, path, c_qname(path), kRepo);
    if (auto* fp = std::get_if<FileParse>(&r)) out.push_back(std::move(*fp));
  }
  return out;
}

// Quoted includes relative to the including file, then under each root
// (qnames), then from the repository root; <x.h> without the first step.
inline PathResolver includes_of(const Files& files, std::vector<std::string> roots = {}) {
  std::set<std::string, std::less<>> known;
  for (const auto& f : files) known.insert(c_qname(f.first));
  roots.emplace_back();
  return [known, roots](std::string_view from, std::string_view spec) -> std::optional<std::string> {
    std::string inner(spec);
    bool angle = inner.starts_with('<');
    if (angle) inner = inner.substr(1, inner.size() - 2);
    std::string dir(from.substr(0, from.rfind("::") == std::string_view::npos ? 0 : from.rfind("::")));
    std::vector<std::string> bases = roots;
    if (!angle) bases.insert(bases.begin(), dir);
    for (const std::string& base : bases) {
      std::string q = base;
      for (std::string_view rest = inner; !rest.empty();) {
        size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg == "..") {
          size_t up = q.rfind("::");
          q = up == std::string::npos ? std::string() : q.substr(0, up);
        } else {
          q = q.empty() ? std::string(seg) : q + "::" + std::string(seg);
        }
      }
      if (known.contains(q)) return q;
    }
    return std::nullopt;
  };
}

inline types::RepoGraph build_files(const Files& files, std::vector<std::string> roots = {}) {
  return build::build_c_cpp(parse_c(files), kRepo, includes_of(files, std::move(roots)));
}

}  // namespace tarv_graph::testing
