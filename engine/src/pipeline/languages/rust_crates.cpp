#include "engine/src/pipeline/languages/rust_crates.h"

#include <algorithm>

#include "engine/src/pipeline/steps/extract.h"

namespace tarv_engine::build::lang_build {

using tarv_graph::rust_paths::RustCrate;

namespace {

enum class Root { None, Lib, Bin };

// What a path below a crate's directory is: `rest` split on '/'.
Root classify(std::string_view rest) {
  std::string_view seg[5];
  size_t n = 0;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '/') {
      if (n == 5) return Root::None;
      seg[n++] = rest.substr(start, i - start);
      start = i + 1;
    }
  }
  if (n == 2 && seg[0] == "src") return seg[1] == "lib.rs" ? Root::Lib : seg[1] == "main.rs" ? Root::Bin : Root::None;
  if (n == 3 && seg[0] == "src" && seg[1] == "bin") return Root::Bin;
  if (n == 4 && seg[0] == "src" && seg[1] == "bin" && seg[3] == "main.rs") return Root::Bin;
  // Test, bench and example targets, each one file or, as a binary of
  // src/bin, a directory holding a main.rs.
  const bool target_dir = n >= 2 && (seg[0] == "tests" || seg[0] == "benches" || seg[0] == "examples");
  if (target_dir && (n == 2 || (n == 3 && seg[2] == "main.rs"))) return Root::Bin;
  return Root::None;
}

std::string replaced(std::string_view s, char from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

}  // namespace

std::vector<RustCrate> rust_crates(std::span<const std::pair<std::string_view, std::string_view>> files,
                                   std::span<const tarv_code_domain::project_roots::ProjectRoot> roots) {
  std::vector<RustCrate> out;
  // The Rust paths in order, so that each crate reads only those under its
  // directory: a workspace of thousands of crates costs no square.
  std::vector<std::string_view> sources;
  for (const auto& file : files)
    if (file.first.ends_with(".rs")) sources.push_back(file.first);
  std::sort(sources.begin(), sources.end());
  for (const auto& root : roots) {
    if (root.ecosystem != "cargo") continue;
    const std::string prefix = root.dir.empty() ? std::string() : root.dir + "/";
    std::optional<std::string> lib;
    std::vector<std::string> bins;
    for (auto at = std::lower_bound(sources.begin(), sources.end(), std::string_view(prefix));
         at != sources.end() && at->starts_with(prefix); ++at) {
      const std::string_view path = *at;
      if (path.size() - prefix.size() < 3) continue;
      switch (classify(path.substr(prefix.size()))) {
        case Root::Lib:
          lib = tarv_engine::extract::path_to_qname(path);
          break;
        case Root::Bin:
          bins.push_back(tarv_engine::extract::path_to_qname(path));
          break;
        case Root::None:
          break;
      }
    }
    if (!lib && bins.empty()) continue;
    std::sort(bins.begin(), bins.end());
    out.push_back(RustCrate{replaced(root.label, '-', "_"), replaced(root.dir, '/', "::"), std::move(lib),
                            std::move(bins)});
  }
  std::stable_sort(out.begin(), out.end(), [](const RustCrate& a, const RustCrate& b) {
    if (a.root_qname != b.root_qname) return a.root_qname < b.root_qname;
    return a.name < b.name;
  });
  return out;
}

}  // namespace tarv_engine::build::lang_build
