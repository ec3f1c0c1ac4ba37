// The Go build over real code: the gin and grpc sources Debian installs,
// parsed by the Go parser with their go.mod module table and bound in one
// build. Skipped where the sources are not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "graph/tests/go_fixture.h"

namespace tarv_graph::testing {
namespace go_real_code_test {

namespace fs = std::filesystem;

const fs::path kGoSrc = "/usr/share/gocode/src";

struct SourceSet {
  std::vector<std::pair<std::string, std::string>> files;  // (path under kGoSrc, text)
};

SourceSet collect(const std::vector<std::string>& roots) {
  SourceSet out;
  std::vector<fs::path> paths;
  for (const auto& r : roots) {
    std::error_code ec;
    fs::path root = kGoSrc / r;
    if (!fs::is_directory(root, ec)) continue;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      auto name = it->path().filename().string();
      if (name.ends_with(".go") || name == "go.mod") paths.push_back(it->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.files.emplace_back(fs::relative(p, kGoSrc).generic_string(), std::move(text));
  }
  return out;
}

std::vector<FileParse> parse_set(const SourceSet& set) {
  std::vector<std::pair<std::string_view, std::string_view>> views;
  for (const auto& [p, t] : set.files) views.emplace_back(p, t);
  auto modules = tarv_parser_go::load_modules(views);
  std::vector<FileParse> out;
  for (const auto& [path, text] : set.files) {
    if (!path.ends_with(".go")) continue;
    auto r = tarv_parser_go::parse_file_with_modules(text, path, go_qname(path), modules, kRepo);
    if (auto* fp = std::get_if<FileParse>(&r)) out.push_back(std::move(*fp));
  }
  return out;
}

TEST(GoRealCode, GinAndGrpc) {
  auto set = collect({"github.com/gin-gonic/gin", "google.golang.org/grpc"});
  if (set.files.empty()) GTEST_SKIP() << "no Go sources under " << kGoSrc;
  auto parses = parse_set(set);
  size_t files = parses.size();
  auto [g, report] = build::build_go_passes(kRepo, std::move(parses));
  EXPECT_GT(files, 300u);
  EXPECT_GT(report.dirs, 50u);
  const std::string gin = "github.com::gin-gonic::gin::";
  auto handled = render(g, ec::HANDLED_BY);
  EXPECT_THAT(handled, ::testing::Contains("GET /favicon.ico -> " + gin + "gin_test::handlerTest1 [module_symbol]"));
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, ::testing::Contains(gin + "gin::Default -> " + gin + "debug::debugPrintWARNINGDefault [package_sibling]"));
  EXPECT_THAT(calls, ::testing::Contains(gin + "gin::Default -> " + gin + "gin::Engine::Use [receiver_local]"));
  EXPECT_THAT(calls, ::testing::Contains("google.golang.org::grpc::balancer::roundrobin::roundrobin_test::startTestServers -> "
                                         "google.golang.org::grpc::server::NewServer [package_import]"));
  // No mount marker survives the build.
  for (const auto& [id, q] : g.nav.node_qnames) EXPECT_EQ(q.find("<mount:"), std::string::npos) << q;
  EXPECT_GT(report.implicit.value_or(build::ImplicitReport{}).implements, 100u);
}

}  // namespace go_real_code_test
}  // namespace tarv_graph::testing
