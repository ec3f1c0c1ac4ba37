// Rust crate discovery from Cargo roots and paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/src/pipeline/languages/rust_crates.h"

namespace tarv_engine::build::lang_build {
namespace rust_crates_test {

using tarv_code_domain::project_roots::ProjectRoot;
using tarv_graph::rust_paths::RustCrate;
using ::testing::ElementsAre;

std::vector<std::pair<std::string_view, std::string_view>> files_of(const std::vector<std::string_view>& paths) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (auto p : paths) out.emplace_back(p, "");
  return out;
}

TEST(RustCrates, RootsLibsBinsAndOrder) {
  auto files = files_of({"src/lib.rs", "src/main.rs", "tests/it.rs", "src/util.rs", "crates/my-tool/src/lib.rs",
                         "crates/my-tool/src/bin/tool/main.rs", "crates/my-tool/src/bin/other.rs",
                         "crates/my-tool/src/bin/tool/util.rs", "crates/my-tool/examples/demo.rs", "only/build.rs",
                         "npm/src/lib.rs", "crates/b/src/main.rs", "crates/my-tool/tests/suite/main.rs",
                         "crates/my-tool/tests/suite/helpers.rs", "crates/my-tool/benches/deep/x/main.rs"});
  std::vector<ProjectRoot> roots{{"", "top", "cargo", "Cargo.toml"},
                                 {"crates/my-tool", "my-tool", "cargo", "crates/my-tool/Cargo.toml"},
                                 {"only", "only", "cargo", "only/Cargo.toml"},
                                 {"npm", "npm", "npm", "npm/package.json"},
                                 {"crates/b", "zed", "cargo", "crates/b/Cargo.toml"},
                                 {"crates/b", "alpha", "cargo", "crates/b/Cargo.toml"}};
  auto got = rust_crates(files, roots);
  EXPECT_THAT(got, ElementsAre(RustCrate{"top", "", "src::lib", {"src::main", "tests::it"}},
                               RustCrate{"alpha", "crates::b", std::nullopt, {"crates::b::src::main"}},
                               RustCrate{"zed", "crates::b", std::nullopt, {"crates::b::src::main"}},
                               RustCrate{"my_tool", "crates::my-tool", "crates::my-tool::src::lib",
                                         {"crates::my-tool::examples::demo", "crates::my-tool::src::bin::other",
                                          "crates::my-tool::src::bin::tool::main", "crates::my-tool::tests::suite::main"}}));
}

}  // namespace rust_crates_test
}  // namespace tarv_engine::build::lang_build
