// Every .php file of the installed Laravel, Symfony HttpKernel and Guzzle
// sources parses to a record with its module node. Skipped when the
// packages are absent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "code-domain/src/node_kind.h"
#include "parsers/code/php/src/parse.h"

namespace smoke_test {

namespace fs = std::filesystem;

TEST(PhpSmoke, InstalledFrameworksParse) {
  std::vector<fs::path> files;
  for (const char* dir :
       {"/usr/share/php/Illuminate", "/usr/share/php/Symfony/Component/HttpKernel", "/usr/share/php/GuzzleHttp"}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".php") files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "no PHP framework sources installed";
  std::sort(files.begin(), files.end());

  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  size_t classes = 0, calls = 0, imports = 0;
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = tarv_parser_php::parse_file(text, p.string(), "vendor::File", tarv_core::RepoId{1});
    auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
    if (!fp || fp->nodes.empty()) {
      ADD_FAILURE() << p;
      continue;
    }
    for (const auto& [id, kind] : fp->nav.node_kinds) classes += kind == tarv_code_domain::node_kind::CLASS;
    calls += fp->calls.size();
    imports += fp->imports.size();
  }
  dup2(saved, 2);
  close(devnull);
  close(saved);
  EXPECT_GT(classes, 100u);
  EXPECT_GT(calls, 1000u);
  EXPECT_GT(imports, 100u);
}

}  // namespace smoke_test
