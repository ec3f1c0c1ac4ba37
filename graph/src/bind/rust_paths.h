#pragma once
// Rust crates of a repository as path and use resolution sees them.
#include <optional>
#include <string>
#include <vector>

namespace tarv_graph::rust_paths {

// One crate: the name code refers to it by ("my_tool" for the package
// "my-tool"), the qname of its root directory ("" for the repository root),
// the module of its library root, and the modules of its binary-like roots
// (binaries, tests, benches, examples) in ascending order.
struct RustCrate {
  std::string name;
  std::string root_qname;
  std::optional<std::string> lib;
  std::vector<std::string> bins;

  friend bool operator==(const RustCrate&, const RustCrate&) = default;
};

}  // namespace tarv_graph::rust_paths
