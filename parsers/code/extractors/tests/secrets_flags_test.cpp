// Secret-manager references and feature-flag evaluations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/code/extractors/src/secrets_flags/secrets_flags.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors::secrets_flags {
namespace secrets_flags_test {

const NodeId kModule{7};
const RepoId kRepo{3};

std::vector<std::string> qnames(const ConfigNodes& r) {
  std::vector<std::string> out;
  for (const auto& n : r.nodes) out.push_back(std::string(r.nav.node_qnames.at(n.id)));
  return out;
}

TEST(SecretRefsTest, Providers) {
  struct Case {
    std::string path;
    std::string text;
    std::vector<std::string> qnames;
  };
  const Case cases[] = {
      {"a.py", "import hvac\nc.secrets.kv.v2.read_secret_version(path='app/db', mount_point='kv')",
       {"config:secret:vault/kv/app/db"}},
      {"a.py", "import hvac\nc.secrets.kv.v2.read_secret_version(path='app/db')", {"config:secret:vault/app/db"}},
      {"a.go", "import vault \"github.com/hashicorp/vault/api\"\nc.Logical().Read(\"app\")", {}},
      {"a.go", "import vault \"github.com/hashicorp/vault/api\"\nc.Logical().Read(\"/secret/data/app\")",
       {"config:secret:vault/secret/data/app"}},
      {"a.go", "import vault \"github.com/hashicorp/vault/api\"\nc.KVv2(\"secret\").Get(ctx, \"app\")",
       {"config:secret:vault/secret/app"}},
      {"a.py", "import boto3 # secretsmanager\nc.get_secret_value(SecretId='arn:aws:secretsmanager:eu:1:secret:prod/db-x')",
       {"config:secret:aws_sm/prod/db-x"}},
      {"a.go", "import \"github.com/aws/aws-sdk-go/service/secretsmanager\"\n"
               "in := &secretsmanager.GetSecretValueInput{SecretId: aws.String(\"prod/api\")}",
       {"config:secret:aws_sm/prod/api"}},
      {"a.py", "from google.cloud import secretmanager\n"
               "c.access_secret_version(name='projects/p/secrets/s/versions/latest')",
       {"config:secret:gcp_sm/projects/p/secrets/s"}},
      {"a.py", "c.get_secret_value(SecretId='prod/db')", {}},  // no hint of the client library
      {"a.py", "import hvac\nc.read_secret(path='app/${env}')", {}},
      {"a.py", "import hvac\nc.read_secret(path='app/db'", {}},  // never closed
  };
  for (const Case& c : cases) EXPECT_EQ(qnames(extract_secret_refs(c.text, c.path, kModule, kRepo)), c.qnames) << c.text;

  tarv_testing::StderrCapture err;
  EXPECT_TRUE(extract_secret_refs("import hvac\n# c.read_secret(path='a/b')\n", "x.py", kModule, kRepo).nodes.empty());
  EXPECT_EQ(err.take(), "[code-guard] secrets lang=python dropped=1 path=x.py\n");
}

TEST(FeatureFlagsTest, ProvidersAndMarker) {
  const std::string ld =
      "import * as LaunchDarkly from 'launchdarkly-node-server-sdk';\n"
      "if (client.variation('new-checkout', user, false)) {}\n"
      "client.variation('new-checkout', user, false);\n"
      "client.variation('ab', user, false);\n";
  ConfigNodes r = extract_feature_flags(ld, "a.js", kModule, kRepo);
  EXPECT_EQ(qnames(r), std::vector<std::string>{"config:flag:new-checkout"});
  EXPECT_EQ(r.edges.size(), 1u);
  EXPECT_EQ(r.anchors.size(), 2u);
  ConfigNodes none;
  EXPECT_EQ(marker({&none, &r}, "js"), "[secrets] refs=0 providers=0 flags=1 flag_defs=0 src=js");
  EXPECT_EQ(marker({&none}, "js"), std::nullopt);

  struct Case {
    std::string text;
    std::vector<std::string> qnames;
  };
  const Case cases[] = {
      {"import \"github.com/open-feature/go-sdk/openfeature\"\nc.BooleanValue(ctx, \"beta-ui\", false, ec)",
       {"config:flag:beta-ui"}},
      {"import \"github.com/open-feature/go-sdk/openfeature\"\nc.BooleanValue(ctx, name, false, ec)", {}},
      {"import splitio\nc.getTreatment(key, 'split-flag')", {"config:flag:split-flag"}},
      {"import splitio\nc.getTreatment('user', 'second')", {"config:flag:second"}},
  };
  for (const Case& c : cases) EXPECT_EQ(qnames(extract_feature_flags(c.text, "a.go", kModule, kRepo)), c.qnames) << c.text;
}

TEST(SecretRefsTest, MarkerCountsProviders) {
  const std::string text =
      "import hvac\nfrom azure.keyvault.secrets import SecretClient\n"
      "c.read_secret(path='a/b')\nc.read_secret(path='a/c')\nk.get_secret('db')\n";
  ConfigNodes r = extract_secret_refs(text, "a.py", kModule, kRepo);
  EXPECT_EQ(marker({&r}, "python"), "[secrets] refs=3 providers=2 flags=0 flag_defs=0 src=python");
}

TEST(SecretRefsTest, ArgumentHelpers) {
  auto args = split_args("(a, \"b,c\", f(x, y))rest");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->first, (std::vector<std::string_view>{"a", " \"b,c\"", " f(x, y)"}));
  EXPECT_EQ(args->second, 19u);
  EXPECT_EQ(split_args("()")->first.size(), 0u);
  EXPECT_FALSE(split_args("(" + std::string(3000, 'a') + ")"));
  constexpr std::string_view names[] = {"SecretId"};
  EXPECT_EQ(named_literal("{\"SecretId\": \"x\"}", names), "x");
  EXPECT_EQ(named_literal("SecretId == \"x\"", names), std::nullopt);
  EXPECT_EQ(named_literal("MySecretId: \"x\"", names), std::nullopt);
  // A wrapping call is a dotted name right before `(`; anything else before
  // the first `(` leaves the value as written.
  EXPECT_EQ(named_literal("SecretId: aws.String(\"y\")", names), "y");
  EXPECT_EQ(named_literal("SecretId: &x(\"y\")", names), "y");
  EXPECT_EQ(named_literal("SecretId: \"z\", f(1)", names), "z");
  EXPECT_EQ(named_literal("SecretId: a b(\"y\")", names), std::nullopt);
  EXPECT_EQ(named_literal("SecretId: (\"y\")", names), std::nullopt);
}

}  // namespace secrets_flags_test
}  // namespace tarv_code_extractors::secrets_flags
