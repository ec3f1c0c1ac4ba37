#pragma once
// Small Rust repositories parsed by the real Rust parser, for the Rust build
// tests: files are given as (repository path, source), crates as the engine
// would find them.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graph/src/bind/rust_paths.h"
#include "graph/src/build.h"
#include "graph/tests/fixture.h"
#include "parsers/code/rust/src/parse.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {

using rust_paths::RustCrate;
using RustFiles = std::vector<std::pair<std::string, std::string>>;

// "crates/app/src/lib.rs" -> "crates::app::src::lib".
inline std::string rust_qname(std::string_view path) {
  std::string out;
  for (char c : path.substr(0, path.rfind('.'))) {
    if (c == '/')
      out += "::";
    else
      out += c;
  }
  return out;
}

inline std::vector<FileParse> parse_rust(const RustFiles& files) {
  std::vector<FileParse> out;
  for (const auto& [path, src] : files) {
    auto r = tarv_parser_rust::parse_file(src, path, rust_qname(path), kRepo);
    if (auto* fp = std::get_if<FileParse>(&r)) out.push_back(std::move(*fp));
  }
  return out;
}

// A crate whose library root is `<dir>/src/lib.rs` (when `lib`) plus binary roots.
inline RustCrate crate(std::string name, std::string dir, bool lib, std::vector<std::string> bins = {}) {
  std::string prefix = dir.empty() ? "" : dir + "::";
  std::optional<std::string> l;
  if (lib) l = prefix + "src::lib";
  return RustCrate{std::move(name), std::move(dir), std::move(l), std::move(bins)};
}

// The graph after merge and symbol table, with its index: for the index and walk tests.
struct RustModel {
  types::RepoGraph graph;
  rust_paths::RustIndex index;
  std::vector<tarv_code_domain::ImportStmt> imports;
  std::vector<tarv_code_domain::CallSite> calls;
};

inline RustModel rust_model(const RustFiles& files, const std::vector<RustCrate>& crates = {}) {
  auto merged = build::merge_parses(kRepo, parse_rust(files));
  build::build_symbol_table(merged.graph);
  auto index = rust_paths::RustIndex::build(merged.graph, crates);
  return {std::move(merged.graph), std::move(index), std::move(merged.imports), std::move(merged.calls)};
}

// A finished build and what it printed.
struct RustBuilt {
  types::RepoGraph graph;
  std::string err;
};

inline RustBuilt build_rust_files(const RustFiles& files, const std::vector<RustCrate>& crates = {}) {
  auto parses = parse_rust(files);
  tarv_testing::StderrCapture cap;
  auto g = build::build_rust(kRepo, std::move(parses), crates);
  return {std::move(g), cap.take()};
}

// The stderr lines beginning with `tag`.
inline std::vector<std::string> lines_with(const std::string& err, std::string_view tag) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    std::string_view line(err.data() + at, end - at);
    if (line.starts_with(tag)) out.emplace_back(line);
    at = end + 1;
  }
  return out;
}

}  // namespace tarv_graph::testing
