// A Cargo workspace built end to end: crate discovery, parsing and the Rust
// build, checked for the imports and calls that need the module tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build {
namespace rust_build_test {

namespace ec = tarv_code_domain::edge_category;
using ::testing::Contains;
using ::testing::HasSubstr;

// "from -> to [rule]" for every edge of a category whose evidence names the
// emitter (any emitter when empty).
std::vector<std::string> edges(const GenerateResult& g, tarv_core::EdgeCategoryId cat, std::string_view emitter) {
  std::vector<std::string> out;
  for (const auto& repo : g.graph.repos) {
    auto name = [&](tarv_core::NodeId id) {
      auto it = repo.nav.node_qnames.find(id);
      return it == repo.nav.node_qnames.end() ? std::string("?") : std::string(it.text());
    };
    for (const auto& e : repo.edges) {
      if (e.category != cat) continue;
      auto ev = tarv_code_domain::evidence::Evidence::of(e);
      if (!ev || (!emitter.empty() && ev->emitter != emitter)) continue;
      out.push_back(name(e.from) + " -> " + name(e.to) + " [" + ev->rule.value_or("") + "]");
    }
  }
  return out;
}

TEST(RustBuildTest, CargoWorkspaceWithReexportsAndModTrees) {
  tarv_testing::TempTree t;
  t.write("Cargo.toml", "[workspace]\nmembers = [\"crates/net-core\", \"crates/app\"]\n");
  t.write("crates/net-core/Cargo.toml", "[package]\nname = \"net-core\"\nversion = \"0.1.0\"\n");
  t.write("crates/net-core/src/lib.rs",
          "pub mod transport;\npub mod codec;\npub use transport::Client;\npub use codec::*;\n");
  t.write("crates/net-core/src/transport/mod.rs",
          "mod tcp;\npub use self::tcp::Client;\npub fn default_port() -> u16 { 80 }\n");
  t.write("crates/net-core/src/transport/tcp.rs",
          "pub struct Client { port: u16 }\n"
          "impl Client {\n  pub fn connect(port: u16) -> Client { Client { port } }\n"
          "  pub fn send(&self) { super::default_port(); }\n}\n");
  t.write("crates/net-core/src/codec.rs", "pub fn encode() {}\n");
  t.write("crates/app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
  t.write("crates/app/src/main.rs",
          "mod cli;\nuse net_core::Client;\n"
          "fn main() {\n  let c = Client::connect(8080);\n  net_core::encode();\n  cli::run();\n}\n");
  t.write("crates/app/src/cli.rs",
          "mod args {\n  pub fn parse() {}\n  pub fn run() { parse(); }\n}\n"
          "pub fn run() { args::run(); crate::cli::args::parse(); }\n");

  testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(t.str(), false, {});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& g = r.value();

  auto imports = edges(g, ec::IMPORTS, "graph:rust_paths");
  EXPECT_THAT(imports, Contains("crates::app::src::main -> crates::net-core::src::lib [crate_name]"));
  EXPECT_THAT(imports, Contains("crates::net-core::src::lib -> crates::net-core::src::transport::mod [child]"));
  EXPECT_THAT(imports,
              Contains("crates::net-core::src::transport::mod -> crates::net-core::src::transport::tcp [self_mod]"));

  auto calls = edges(g, ec::CALLS, "graph:rust_paths");
  // The use reaches the struct through two re-exports (lib.rs and
  // transport/mod.rs); the generic binder then follows the binding.
  EXPECT_THAT(edges(g, ec::CALLS, ""), Contains("crates::app::src::main::main -> "
                                                "crates::net-core::src::transport::tcp::Client::connect [attribute]"));
  // A glob re-export of the other crate's root.
  EXPECT_THAT(calls, Contains("crates::app::src::main::main -> crates::net-core::src::codec::encode [crate_name]"));
  EXPECT_THAT(calls, Contains("crates::app::src::main::main -> crates::app::src::cli::run [child]"));
  EXPECT_THAT(calls, Contains("crates::net-core::src::transport::tcp::Client::send -> "
                              "crates::net-core::src::transport::mod::default_port [super]"));
  // Inline module trees.
  EXPECT_THAT(calls, Contains("crates::app::src::cli::args::run -> crates::app::src::cli::args::parse [mod_item]"));
  EXPECT_THAT(calls, Contains("crates::app::src::cli::run -> crates::app::src::cli::args::run [child]"));
  EXPECT_THAT(calls, Contains("crates::app::src::cli::run -> crates::app::src::cli::args::parse [crate]"));

  EXPECT_THAT(err, HasSubstr("[rust-uses] scopes="));
  EXPECT_THAT(err, HasSubstr(") crates=2"));
  EXPECT_THAT(err, HasSubstr("[rust-items] inline_mods=1 fns_in_inline_mods=2"));
}

}  // namespace rust_build_test
}  // namespace tarv_engine::build

namespace tarv_engine::build {
namespace rust_build_test {

// Tokio as Debian installs it: the whole crate builds, and a path call
// through `crate::` binds to the function it names.
TEST(RustBuildTest, DebianTokioCrate) {
  // Whichever tokio 1.x Debian ships today: the newest one installed.
  std::filesystem::path root;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/cargo/registry", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("tokio-1.", 0) == 0 && e.is_directory(ec) && (root.empty() || strverscmp(name.c_str(), root.filename().c_str()) > 0))
      root = e.path();
  }
  if (root.empty()) GTEST_SKIP() << "librust-tokio-dev is not installed";
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_one_opts(root.string(), false, {});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& g = r.value();
  auto calls = edges(g, ec::CALLS, "graph:rust_paths");
  EXPECT_GT(calls.size(), 500u);
  // tokio::time::sleep from an integration test: the package name, then the
  // re-export `pub use sleep::sleep` of src/time/mod.rs.
  EXPECT_THAT(calls, Contains("tests::io_async_fd::initially_writable -> src::time::sleep::sleep [crate_name]"));
  EXPECT_THAT(edges(g, ec::IMPORTS, "graph:rust_paths"), Contains("src::runtime::handle -> src::runtime::context [crate]"));
  EXPECT_THAT(err, HasSubstr("[rust-items] inline_mods="));
}

}  // namespace rust_build_test
}  // namespace tarv_engine::build
