// Every .swift file that installed npm packages of mobile frameworks ship
// (expo-modules-core) parses to a record with its module node. Skipped when
// the packages are absent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "code-domain/src/node_kind.h"
#include "parsers/code/swift/src/parse.h"

namespace smoke_test {

namespace fs = std::filesystem;

TEST(SwiftSmoke, InstalledPackagesParse) {
  fs::path root = fs::path(TARV_SOURCE_DIR) / "node_modules";
  std::vector<fs::path> files;
  for (const char* pkg : {"expo-modules-core", "react-native", "expo"}) {
    std::error_code ec;
    fs::path dir = root / pkg;
    if (!fs::is_directory(dir, ec)) continue;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".swift") files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "no Swift sources under node_modules";
  std::sort(files.begin(), files.end());

  // The per-file summary lines are not what this test looks at.
  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  size_t types = 0, calls = 0;
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = tarv_parser_swift::parse_file(text, p.string(), "Expo::File", tarv_core::RepoId{1});
    auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
    if (!fp || fp->nodes.empty()) {
      ADD_FAILURE() << p;
      continue;
    }
    for (const auto& [id, kind] : fp->nav.node_kinds)
      types += kind == tarv_code_domain::node_kind::CLASS || kind == tarv_code_domain::node_kind::STRUCT;
    calls += fp->calls.size();
  }
  dup2(saved, 2);
  close(devnull);
  close(saved);
  EXPECT_GT(types, 0u);
  EXPECT_GT(calls, 0u);
}

}  // namespace smoke_test
