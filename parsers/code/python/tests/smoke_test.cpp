// Every .py file of the interpreter's standard library and of the installed
// flask and requests packages parses to a record with its module node, and
// the parser finds declarations, imports and calls in them. Skipped when
// none of them is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "parsers/code/python/tests/py_parse.h"

namespace smoke_test {

namespace fs = std::filesystem;

TEST(PySmoke, InstalledPackagesParse) {
  const fs::path roots[] = {"/usr/lib/python3.11", "/usr/lib/python3/dist-packages/flask",
                            "/usr/lib/python3/dist-packages/requests"};
  std::vector<fs::path> files;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->path().extension() == ".py")
        files.push_back(it->path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no Python packages installed";
  std::sort(files.begin(), files.end());

  size_t ok = 0, classes = 0, methods = 0, imports = 0, calls = 0, bases = 0, routes = 0;
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto fp = py_test::parse(text, p.string(), "smoke::file").fp;
    if (fp.nodes.empty()) {
      ADD_FAILURE() << p;
      continue;
    }
    ++ok;
    for (const auto& [id, kind] : fp.nav.node_kinds) {
      classes += kind == tarv_code_domain::node_kind::CLASS;
      methods += kind == tarv_code_domain::node_kind::METHOD;
      routes += kind == tarv_code_domain::node_kind::ROUTE;
    }
    imports += fp.imports.size();
    calls += fp.calls.size();
    bases += fp.unresolved.size();
  }
  EXPECT_EQ(ok, files.size());
  if (fs::is_directory("/usr/lib/python3.11/json")) {
    EXPECT_GT(classes, 1000u);
    EXPECT_GT(methods, 5000u);
    EXPECT_GT(imports, 3000u);
    EXPECT_GT(calls, 30000u);
    EXPECT_GT(bases, 1000u);
  }
  std::cerr << "files=" << files.size() << " classes=" << classes << " methods=" << methods << " imports=" << imports
            << " calls=" << calls << " refs=" << bases << " routes=" << routes << "\n";
}

}  // namespace smoke_test
