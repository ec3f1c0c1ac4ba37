// A UTF-8 byte-order mark before a YAML or JSON document is no content: the
// contract, CronJob and deployment readers see the document behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/code/extractors/src/config/config.h"
#include "parsers/code/extractors/src/contracts/contracts.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/iac/iac.h"
#include "parsers/code/extractors/tests/contracts_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors {
namespace bom_test {

const std::string kBom = "\xEF\xBB\xBF";

// What every reader finds in one text: contract rows, CronJobs and deployment resources.
std::vector<std::string> found(const std::string& text) {
  std::vector<std::string> out;
  for (std::string s : contracts::testing::rows(contracts::extract_yaml_contracts(text, "api/spec.yaml", {},
                                                                                  tarv_core::RepoId(3))))
    out.push_back("yaml " + s);
  for (std::string s : contracts::testing::rows(contracts::extract_json_contract(text, "api/spec.json", {},
                                                                                  tarv_core::RepoId(3))))
    out.push_back("json " + s);
  ::testing::internal::CaptureStderr();
  const cron::K8sScan scan = cron::extract_k8s_cronjobs(text);
  ::testing::internal::GetCapturedStderr();
  for (const cron::CronJob& j : scan.jobs) out.push_back("cron " + j.schedule + " " + j.handler);
  if (const size_t n = iac::extract_yaml(text, {}, tarv_core::RepoId(3)).nodes.size(); n > 0)
    out.push_back("resources " + std::to_string(n));
  return out;
}

TEST(ByteOrderMark, YamlAndJsonDocumentsAreReadBehindIt) {
  const std::string texts[] = {
      "openapi: 3.0.0\npaths:\n  /a:\n    get:\n",
      "asyncapi: 2.6.0\nchannels:\n  orders:\n    publish:\n      operationId: send\n",
      R"({"openapi": "3.0.0", "paths": {"/a": {"get": {}}}})",
      "kind: CronJob\nspec:\n  schedule: '0 1 * * *'\n  image: team/reporter:2\n",
      // A mark before the leading separator still leaves the first document empty.
      "---\nkind: Deployment\nmetadata:\n  name: api\n---\nkind: Service\nmetadata:\n  name: web\n",
      "kind: Deployment\nmetadata:\n  name: api\n",
      "services:\n  web:\n    image: nginx:1.25\n",
  };
  for (const std::string& text : texts) {
    const std::vector<std::string> plain = found(text);
    ASSERT_FALSE(plain.empty()) << text;
    EXPECT_EQ(found(kBom + text), plain) << text;
  }
}

// Editors on Windows save Dockerfiles and .env files with the mark too.
TEST(ByteOrderMark, DockerfilesAndEnvFilesAreReadBehindIt) {
  auto qnames = [](const auto& r) {
    std::vector<std::string> out;
    for (const auto& n : r.nodes) out.push_back(std::string(r.nav.node_qnames.at(n.id)));
    return out;
  };
  const std::string dockerfile = "FROM node:20 AS build\nENV NODE_ENV=production\nFROM nginx:1.25\n";
  const std::string env = "APP_MODE=dev\nOTHER=1\n";
  tarv_testing::StderrCapture quiet;
  for (const std::string& mark : {std::string(), kBom}) {
    EXPECT_EQ(qnames(iac::extract_dockerfile(mark + dockerfile, "api/Dockerfile", {}, tarv_core::RepoId(3))),
              (std::vector<std::string>{"infra:image:api", "infra:image:node"}));
    EXPECT_EQ(qnames(config::extract_dockerfile_defs(mark + "ENV NODE_ENV=production\n", {}, tarv_core::RepoId(3))),
              (std::vector<std::string>{"config:env:NODE_ENV"}));
    EXPECT_EQ(qnames(config::extract_dotenv_defs(mark + env, {}, tarv_core::RepoId(3))),
              (std::vector<std::string>{"config:env:APP_MODE", "config:env:OTHER"}));
  }
}

}  // namespace bom_test
}  // namespace tarv_code_extractors
