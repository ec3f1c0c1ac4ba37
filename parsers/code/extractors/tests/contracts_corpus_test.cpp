// Real contract documents from the installed corpora (.ci/corpora): every
// YAML and JSON file is read without failure, and the OpenAPI documents
// among them give operations. Skips when no corpus is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "parsers/code/extractors/src/contracts/contracts.h"
#include "parsers/code/extractors/src/contracts/ynode.h"

namespace tarv_code_extractors::contracts {
namespace contracts_corpus_test {

namespace fs = std::filesystem;

TEST(ContractCorpus, InstalledDocumentsRead) {
  const fs::path roots[] = {"/usr/share/gocode/src/github.com/getkin/kin-openapi"};
  size_t files = 0, with_ops = 0, ops = 0;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec || !it->is_regular_file()) continue;
      const std::string ext = it->path().extension().string();
      if (ext != ".yaml" && ext != ".yml" && ext != ".json") continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      const std::string rel = fs::relative(it->path(), root).generic_string();
      ContractNodes r;
      if (ext == ".json") {
        r = extract_json_contract(text, rel, tarv_core::NodeId{}, tarv_core::RepoId(1));
      } else {
        (void)yaml_document(text);
        r = extract_yaml_contracts(text, rel, tarv_core::NodeId{}, tarv_core::RepoId(1));
      }
      ++files;
      if (!r.nodes.empty()) ++with_ops;
      ops += r.nodes.size();
    }
  }
  if (files == 0) GTEST_SKIP() << "no contract corpus installed";
  RecordProperty("files", static_cast<int>(files));
  EXPECT_GT(with_ops, 10u) << files << " files";
  EXPECT_GT(ops, with_ops);
}

}  // namespace contracts_corpus_test
}  // namespace tarv_code_extractors::contracts
