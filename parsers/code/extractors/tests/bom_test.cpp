// A UTF-8 byte-order mark before a YAML or JSON document is no content: the
// contract, CronJob and deployment readers see the document behind it.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/contracts/contracts.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/iac/iac.h"
#include "parsers/code/extractors/tests/contracts_fixture.h"

namespace tarv_code_extractors {
namespace bom_test {

const std::string kBom = "\xEF\xBB\xBF";

TEST(ByteOrderMark, YamlAndJsonDocumentsAreReadBehindIt) {
  using contracts::testing::rows;
  const std::string openapi = "openapi: 3.0.0\npaths:\n  /a:\n    get:\n";
  const std::string asyncapi = "asyncapi: 2.6.0\nchannels:\n  orders:\n    publish:\n      operationId: send\n";
  const std::string json = R"({"openapi": "3.0.0", "paths": {"/a": {"get": {}}}})";
  for (const std::string& prefix : {std::string(), kBom}) {
    const auto yaml = contracts::extract_yaml_contracts(prefix + openapi, "api/spec.yaml", {}, tarv_core::RepoId(3));
    ASSERT_EQ(rows(yaml).size(), 1u) << prefix.size();
    EXPECT_TRUE(rows(yaml)[0].starts_with("contract::api::spec::GET:/a @3 ")) << rows(yaml)[0];
    EXPECT_EQ(contracts::extract_yaml_contracts(prefix + asyncapi, "api/events.yaml", {}, tarv_core::RepoId(3))
                  .nodes.size(),
              1u)
        << prefix.size();
    EXPECT_EQ(contracts::extract_json_contract(prefix + json, "api/spec.json", {}, tarv_core::RepoId(3)).nodes.size(),
              1u)
        << prefix.size();

    const std::string cronjob = prefix + "kind: CronJob\nspec:\n  schedule: '0 1 * * *'\n  image: team/reporter:2\n";
    ::testing::internal::CaptureStderr();
    const cron::K8sScan scan = cron::extract_k8s_cronjobs(cronjob);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(scan.jobs.size(), 1u) << prefix.size();
    EXPECT_EQ(scan.jobs[0].handler, "reporter");

    // A mark before the leading separator still leaves the first document empty.
    const std::string deployments =
        prefix + "---\nkind: Deployment\nmetadata:\n  name: api\n---\nkind: Service\nmetadata:\n  name: web\n";
    EXPECT_EQ(iac::extract_yaml(deployments, {}, tarv_core::RepoId(3)).nodes.size(), 2u) << prefix.size();
  }
}

}  // namespace bom_test
}  // namespace tarv_code_extractors
