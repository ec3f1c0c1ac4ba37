// The Rust crate sources Debian's librust-*-dev packages install under
// /usr/share/cargo/registry parse to a record with their module node.
// Skipped when the directory is absent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "code-domain/src/node_kind.h"
#include "parsers/code/rust/src/parse.h"

namespace smoke_test {

namespace fs = std::filesystem;

TEST(RustSmoke, InstalledCratesParse) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/share/cargo/registry", fs::directory_options::follow_directory_symlink,
                                           ec),
       end;
       !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".rs") files.push_back(it->path());
  if (files.empty()) GTEST_SKIP() << "no Rust crates under /usr/share/cargo/registry";
  std::sort(files.begin(), files.end());
  // Every n-th file in path order keeps the test quick under the sanitizers
  // while spreading it over the crates.
  size_t step = std::max<size_t>(1, files.size() / 600);

  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  size_t functions = 0, calls = 0, imports = 0;
  for (size_t i = 0; i < files.size(); i += step) {
    const fs::path& p = files[i];
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = tarv_parser_rust::parse_file(text, p.string(), "crate::file", tarv_core::RepoId{1});
    auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
    if (!fp || fp->nodes.empty()) {
      ADD_FAILURE() << p;
      continue;
    }
    for (const auto& [id, kind] : fp->nav.node_kinds)
      functions += kind == tarv_code_domain::node_kind::FUNCTION || kind == tarv_code_domain::node_kind::METHOD;
    calls += fp->calls.size();
    imports += fp->imports.size();
  }
  dup2(saved, 2);
  close(devnull);
  close(saved);
  EXPECT_GT(functions, 0u);
  EXPECT_GT(calls, 0u);
  EXPECT_GT(imports, 0u);
}

}  // namespace smoke_test
