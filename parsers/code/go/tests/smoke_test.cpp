// Every .go file of a few installed packages (gin, grpc) parses to
// a record with its module node. Skipped when the packages are absent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "parsers/code/go/src/parse.h"

namespace fs = std::filesystem;

TEST(GoSmoke, InstalledPackagesParse) {
  const fs::path roots[] = {"/usr/share/gocode/src/github.com/gin-gonic", "/usr/share/gocode/src/google.golang.org/grpc",
                            "/usr/share/gocode/src/github.com/gin-contrib"};
  std::vector<fs::path> files;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".go") files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "no Go packages under /usr/share/gocode/src";
  std::sort(files.begin(), files.end());

  // The per-file summary lines are not what this test looks at.
  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  size_t ok = 0, routes = 0;
  auto gomods = tarv_parser_go::GoModules::from_entries({{"", "google.golang.org/grpc"}});
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = tarv_parser_go::parse_file_with_modules(text, p.string(), "smoke::file", gomods, tarv_core::RepoId{1});
    auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
    if (!fp || fp->nodes.empty()) {
      ADD_FAILURE() << p;
      continue;
    }
    ++ok;
    for (const auto& [id, kind] : fp->nav.node_kinds) routes += kind == 5;  // ROUTE
  }
  dup2(saved, 2);
  close(saved);
  close(devnull);
  EXPECT_EQ(ok, files.size());
  // gin's own tests register routes; the route walk must find some.
  if (fs::is_directory("/usr/share/gocode/src/github.com/gin-gonic/gin")) {
    EXPECT_GT(routes, 100u);
  }
}
