#pragma once
// Which modules of a repository are Rust crate roots, from its Cargo project
// roots and file paths alone (no file is read).
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/repo/project_roots.h"
#include "graph/src/bind/rust_paths.h"

namespace tarv_engine::build::lang_build {

// One crate per Cargo project root with a library or binary-like root,
// sorted by root qname, then name.
std::vector<tarv_graph::rust_paths::RustCrate> rust_crates(
    std::span<const std::pair<std::string_view, std::string_view>> files,
    std::span<const tarv_code_domain::project_roots::ProjectRoot> roots);

}  // namespace tarv_engine::build::lang_build
