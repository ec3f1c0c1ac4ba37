// Every .sol file of the installed OpenZeppelin contracts parses to a record
// with its module node, contracts and call sites. Skipped when the package
// is absent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/solidity/src/parse.h"

namespace smoke_test {

namespace fs = std::filesystem;

TEST(SoliditySmoke, OpenZeppelinContractsParse) {
  fs::path dir = fs::path(TARV_SOURCE_DIR) / "node_modules/@openzeppelin/contracts";
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(dir, ec))
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".sol") files.push_back(it->path());
  if (files.empty()) GTEST_SKIP() << "no Solidity sources under node_modules/@openzeppelin/contracts";
  std::sort(files.begin(), files.end());

  // The per-file NatSpec lines are not what this test looks at.
  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  size_t contracts = 0, calls = 0, imports = 0, tags = 0;
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = tarv_parser_solidity::parse_file(text, p.string(), "oz::File", tarv_core::RepoId{1});
    auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
    if (!fp || fp->nodes.empty()) {
      ADD_FAILURE() << p;
      continue;
    }
    for (const auto& [id, kind] : fp->nav.node_kinds)
      contracts += kind == tarv_code_domain::node_kind::CLASS || kind == tarv_code_domain::node_kind::INTERFACE;
    for (const auto& n : fp->nodes)
      for (const auto& c : n.cells) tags += c.cell_type == tarv_code_domain::cell_type::DOC_TAGS;
    calls += fp->calls.size();
    imports += fp->imports.size();
    for (const auto& i : fp->imports) {
      const auto& path = std::get<tarv_code_domain::ImportTarget::Module>(i.target.v).path;
      EXPECT_TRUE(path.ends_with(".sol") && path.find('"') == std::string::npos) << p << ": " << path;
    }
  }
  dup2(saved, 2);
  close(devnull);
  close(saved);
  EXPECT_GT(contracts, 100u);
  EXPECT_GT(calls, 100u);
  EXPECT_GT(imports, 100u);
  EXPECT_GT(tags, 100u);
}

}  // namespace smoke_test
