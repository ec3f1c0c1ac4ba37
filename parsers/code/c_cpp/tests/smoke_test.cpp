// The C and C++ headers installed under /usr/include (glibc, libstdc++ and
// the other -dev packages) parse to a record with their module node. Skipped
// when the directory is absent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "code-domain/src/node_kind.h"
#include "parsers/code/c_cpp/src/parse.h"

namespace smoke_test {

namespace fs = std::filesystem;

TEST(CCppSmoke, InstalledHeadersParse) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/include", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string ext = it->path().extension().string();
    if (ext == ".h" || ext == ".hpp" || ext == ".tcc" || ext == ".hh") files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "no headers under /usr/include";
  std::sort(files.begin(), files.end());
  // Some hundreds of headers keep the test quick under the sanitizers; every
  // n-th file in path order spreads them over the packages.
  size_t step = std::max<size_t>(1, files.size() / 600);

  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  size_t parsed = 0, types = 0, functions = 0;
  for (size_t i = 0; i < files.size(); i += step) {
    const fs::path& p = files[i];
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = tarv_parser_c_cpp::parse_routed(text, p.string(), "usr::include::x.h", tarv_core::RepoId{1});
    auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
    if (!fp || fp->nodes.empty()) {
      ADD_FAILURE() << p;
      continue;
    }
    ++parsed;
    for (const auto& [id, kind] : fp->nav.node_kinds) {
      types += kind == tarv_code_domain::node_kind::STRUCT || kind == tarv_code_domain::node_kind::CLASS;
      functions += kind == tarv_code_domain::node_kind::FUNCTION || kind == tarv_code_domain::node_kind::METHOD;
    }
  }
  dup2(saved, 2);
  close(devnull);
  close(saved);
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(types, 0u);
  EXPECT_GT(functions, 0u);
}

}  // namespace smoke_test
