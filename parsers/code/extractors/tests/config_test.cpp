// Configuration keys: the node builder's redaction and override rules, the
// definition readers (.env, Dockerfile, YAML, appsettings) and reads in code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "parsers/code/extractors/src/config/config.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors::config {
namespace config_test {

namespace ec = tarv_code_domain::edge_category;

const NodeId kModule{7};
const RepoId kRepo{3};

std::string qname_of(const ConfigNodes& r, NodeId id) {
  auto q = r.nav.node_qnames.find(id);
  return q == r.nav.node_qnames.end() ? "?" : std::string(q.text());
}

// One line per node: "<qname> <cell json>" ("-" without a cell).
std::vector<std::string> nodes(const ConfigNodes& r) {
  std::vector<std::string> out;
  for (const auto& n : r.nodes) {
    const tarv_core::Cell* c = n.cell(tarv_code_domain::cell_type::ENV);
    out.push_back(qname_of(r, n.id) + " " + (c ? c->payload.str() : "-"));
  }
  return out;
}

// One line per edge: "R <qname>" or "D <qname>".
std::vector<std::string> edges(const ConfigNodes& r) {
  std::vector<std::string> out;
  for (const auto& e : r.edges) out.push_back((e.category == ec::READS_CONFIG ? "R " : "D ") + qname_of(r, e.to));
  return out;
}

ConfigDef env(std::string key, std::optional<std::string> value, std::string source = "dotenv") {
  return {std::move(key), std::move(value), std::move(source), Flavor::Env};
}

TEST(ConfigNodesTest, ValueCellsAndRedaction) {
  struct Case {
    ConfigDef def;
    std::string node;
  };
  const std::string long_value(250, 'v');
  const Case cases[] = {
      {env("API_TOKEN", "abc"), R"(config:env:API_TOKEN {"source":"dotenv","redacted":true})"},
      {env("DB_PASS", "hunter2"), R"(config:env:DB_PASS {"source":"dotenv","redacted":true})"},
      {env("STRIPE_KEY", "sk"), R"(config:env:STRIPE_KEY {"source":"dotenv","redacted":true})"},
      // Every URL of a list has its user information masked.
      {env("BROKERS", "amqp://u:p1@h1;amqp://u:p2@h2,redis://:p3@h3 http://t@h4"),
       R"(config:env:BROKERS {"value":"amqp://***@h1;amqp://***@h2,redis://***@h3 http://***@h4","source":"dotenv","redacted":true})"},
      // A well-known service key or web token is masked whatever its name.
      {env("DEPLOY", "ghp_16C7e42F292c6912E7710c838347Ae178B4a"),
       R"(config:env:DEPLOY {"value":"***","source":"dotenv","redacted":true})"},
      // So is a private-key block; a certificate is kept.
      {env("TLS_PEM", "-----BEGIN RSA PRIVATE KEY-----\\nMIIEowIBAAKCAQEA\\n-----END RSA PRIVATE KEY-----"),
       R"(config:env:TLS_PEM {"value":"***","source":"dotenv","redacted":true})"},
      {env("CA_PEM", "-----BEGIN CERTIFICATE-----MIIB-----END CERTIFICATE-----"),
       R"(config:env:CA_PEM {"value":"-----BEGIN CERTIFICATE-----MIIB-----END CERTIFICATE-----","source":"dotenv","redacted":false})"},
      {env("GITHUB_PAT", "abc"), R"(config:env:GITHUB_PAT {"source":"dotenv","redacted":true})"},
      {env("PGPASS", "hunter2"), R"(config:env:PGPASS {"source":"dotenv","redacted":true})"},
      {env("BLOB_URL", "https://a.blob.core.windows.net/c?sp=r&sig=q2Ab%2Bcd%3D"),
       R"(config:env:BLOB_URL {"value":"https://a.blob.core.windows.net/c?sp=r&sig=***","source":"dotenv","redacted":true})"},
      {env("STRIPE_SK", "sk_live_4eC39HqLyjWDarjtT1zdp7dc"),
       R"(config:env:STRIPE_SK {"value":"***","source":"dotenv","redacted":true})"},
      {env("HOOK", "https://h/p?k=xoxb-123456789012-AbCdEfGhIj"),
       R"(config:env:HOOK {"value":"https://h/p?k=***","source":"dotenv","redacted":true})"},
      {env("SLACK_WEBHOOK", "https://hooks.slack.com/services/T000/B000/XXXXXXXX"),
       R"(config:env:SLACK_WEBHOOK {"value":"https://hooks.slack.com/services/T000/B000/***","source":"dotenv","redacted":true})"},
      {env("DB_URL", "postgres://app:pw@db:5432/x"),
       R"(config:env:DB_URL {"value":"postgres://***@db:5432/x","source":"dotenv","redacted":true})"},
      // The value is one whole value: a quote or a space in a password is
      // part of the user information, not the end of the URL.
      {env("QUOTE_URL", "postgres://u:p\\\"w@h/db"),
       R"(config:env:QUOTE_URL {"value":"postgres://***@h/db","source":"dotenv","redacted":true})"},
      {env("SPACE_URL", "postgres://u:pa ss@h/db"),
       R"(config:env:SPACE_URL {"value":"postgres://***@h/db","source":"dotenv","redacted":true})"},
      {env("PROSE", "see http://h or mail a@b"),
       R"(config:env:PROSE {"value":"see http://h or mail a@b","source":"dotenv","redacted":false})"},
      // A bare token before the host is a credential too.
      {env("REPO_URL", "https://ghp_abc@github.com/o/r.git"),
       R"(config:env:REPO_URL {"value":"https://***@github.com/o/r.git","source":"dotenv","redacted":true})"},
      // Credentials under neutral names: connection-string keywords and a
      // `password=` parameter withhold the value whatever the key.
      {env("ConnStr", "Server=db;Password=x"), R"(config:env:ConnStr {"source":"dotenv","redacted":true})"},
      {env("STORAGE", "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=k", "compose"),
       R"(config:env:STORAGE {"source":"compose","redacted":true})"},
      {env("DB_URL", "jdbc:postgresql://db/app?user=app&password=pw", "k8s"),
       R"(config:env:DB_URL {"source":"k8s","redacted":true})"},
      {env("DATABASE_URL", "postgres://db/app?sslmode=require&Password=pw"),
       R"(config:env:DATABASE_URL {"source":"dotenv","redacted":true})"},
      // So does a JSON text with a member named like a secret.
      {env("JSON_CFG", R"({"user": "app", "password" : "pw"})"), R"(config:env:JSON_CFG {"source":"dotenv","redacted":true})"},
      {env("JSON_ESC", R"({\"api_key\":\"k\"})"), R"(config:env:JSON_ESC {"source":"dotenv","redacted":true})"},
      {env("JSON_SQ", "{'a': 1, 'auth_token' : 'k'}"), R"(config:env:JSON_SQ {"source":"dotenv","redacted":true})"},
      {env("JSON_PLAIN", R"({"user":"password"})"),
       R"(config:env:JSON_PLAIN {"value":"{\"user\":\"password\"}","source":"dotenv","redacted":false})"},
      // Names the environment test withholds beyond the shared one.
      {env("GPG_PASSPHRASE", "p"), R"(config:env:GPG_PASSPHRASE {"source":"dotenv","redacted":true})"},
      {env("BASIC_AUTH", "user:pw"), R"(config:env:BASIC_AUTH {"source":"dotenv","redacted":true})"},
      {env("OAUTH_CLIENT", "c"), R"(config:env:OAUTH_CLIENT {"source":"dotenv","redacted":true})"},
      {env("AUTHORIZATION", "Basic x"), R"(config:env:AUTHORIZATION {"source":"dotenv","redacted":true})"},
      {env("PASS", "p"), R"(config:env:PASS {"source":"dotenv","redacted":true})"},
      {env("AUTHOR_EMAIL", "a@b.c"), R"(config:env:AUTHOR_EMAIL {"value":"a@b.c","source":"dotenv","redacted":false})"},
      {env("PASSENGER_APP_ENV", "prod"),
       R"(config:env:PASSENGER_APP_ENV {"value":"prod","source":"dotenv","redacted":false})"},
      {env("PLAIN_URL", "http://svc:8080/a"),
       R"(config:env:PLAIN_URL {"value":"http://svc:8080/a","source":"dotenv","redacted":false})"},
      {env("LONG", long_value),
       "config:env:LONG {\"value\":\"" + std::string(200, 'v') + "\",\"source\":\"dotenv\",\"redacted\":true}"},
      {env("ESC", "a\"b\\c\td"), R"(config:env:ESC {"value":"a\"b\\c d","source":"dotenv","redacted":false})"},
      {{"Storage:AccountKey", "k", "appsettings", Flavor::Setting},
       R"(config:setting:Storage:AccountKey {"source":"appsettings","redacted":true})"},
      {{"Ui:Keyboard", "qwerty", "appsettings", Flavor::Setting},
       R"(config:setting:Ui:Keyboard {"value":"qwerty","source":"appsettings","redacted":false})"},
      // A setting withholds what the variable overriding it withholds.
      {{"Smtp:Pass", "hunter2", "appsettings", Flavor::Setting},
       R"(config:setting:Smtp:Pass {"source":"appsettings","redacted":true})"},
      {{"Db:Pwd", "hunter2", "appsettings", Flavor::Setting},
       R"(config:setting:Db:Pwd {"source":"appsettings","redacted":true})"},
      {{"Db:Main", "Server=x;Password=y", "appsettings", Flavor::Setting},
       R"(config:setting:Db:Main {"source":"appsettings","redacted":true})"},
      {{"prod/db", std::nullopt, "aws_sm", Flavor::Secret}, R"(config:secret:aws_sm/prod/db {"source":"aws_sm","redacted":true})"},
  };
  for (const Case& c : cases) {
    tarv_testing::StderrCapture quiet;
    ConfigNodes r = build_nodes({c.def}, Side::Define, kModule, kRepo);
    EXPECT_EQ(nodes(r), std::vector<std::string>{c.node}) << c.def.key;
  }
  // A multi-byte character at the cut stays whole.
  tarv_testing::StderrCapture quiet;
  ConfigNodes r = build_nodes({env("U", std::string(199, 'a') + "\xC3\xA9xyz")}, Side::Define, kModule, kRepo);
  EXPECT_NE(nodes(r)[0].find(std::string(199, 'a') + "\xC3\xA9\""), std::string::npos);
}

TEST(ConfigNodesTest, KeyShapes) {
  struct Case {
    ConfigDef def;
    bool kept;
  };
  const Case cases[] = {
      {{"PATH", {}, "", Flavor::Env}, true},
      {{"1PATH", {}, "", Flavor::Env}, false},
      {{"my-key", {}, "", Flavor::Env}, false},
      {{"A:B", {}, "", Flavor::Setting}, true},
      {{"A::B", {}, "", Flavor::Setting}, false},
      {{"ab", {}, "ld", Flavor::Flag}, false},
      {{"a-b", {}, "ld", Flavor::Flag}, true},
      {{"new ui", {}, "ld", Flavor::Flag}, false},
      {{"app/", {}, "vault", Flavor::Secret}, false},
      {{"app/${env}", {}, "vault", Flavor::Secret}, false},
      {{"app/db", {}, "", Flavor::Secret}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_nodes({c.def}, Side::Read, kModule, kRepo).nodes.size(), c.kept ? 1u : 0u) << c.def.key;
}

TEST(ConfigNodesTest, MergesByQnameAndSide) {
  tarv_testing::StderrCapture err;
  std::vector<std::pair<ConfigDef, Side>> pairs;
  pairs.emplace_back(env("HOST", std::nullopt), Side::Define);
  pairs.emplace_back(env("HOST", "a"), Side::Define);
  pairs.emplace_back(env("HOST", "b"), Side::Define);
  pairs.emplace_back(ConfigDef{"HOST", {}, "", Flavor::Env}, Side::Read);
  ConfigNodes r = build_sided(std::move(pairs), kModule, kRepo);
  EXPECT_EQ(nodes(r), (std::vector<std::string>{R"(config:env:HOST {"value":"a","source":"dotenv","redacted":false})"}));
  EXPECT_EQ(edges(r), (std::vector<std::string>{"D config:env:HOST", "R config:env:HOST"}));
  EXPECT_EQ(err.take(), "[config] defined=1 valued=1 redacted=0\n");
}

TEST(ConfigNodesTest, DotnetEnvironmentOverride) {
  tarv_testing::StderrCapture err;
  // The environment value is withheld like its setting twin: it holds a
  // password.
  ConfigNodes r = build_nodes({env("ConnectionStrings__Default", "Server=db;Password=x")}, Side::Define, kModule, kRepo);
  EXPECT_EQ(nodes(r), (std::vector<std::string>{
                          R"(config:env:ConnectionStrings__Default {"source":"dotenv","redacted":true})",
                          R"(config:setting:ConnectionStrings:Default {"source":"dotenv","redacted":true})"}));
  ASSERT_EQ(r.edges.size(), 2u);
  EXPECT_TRUE(r.edges[0].cells.empty());
  auto ev = tarv_code_domain::evidence::Evidence::of(r.edges[1]);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->emitter, "extractor:dotenv");
  EXPECT_EQ(ev->rule, "dotnet_env_override");
  EXPECT_EQ(err.take(),
            "[config] defined=1 valued=1 redacted=1\n"
            "[config] env overrides -> settings=1 source=dotenv\n");
  // The setting an environment name overrides withholds what that name
  // withholds, though the setting's own path holds no secret word.
  tarv_testing::StderrCapture quiet;
  for (const char* key : {"Smtp__Pass", "Db__Pwd", "Stripe__Api_KEY", "Gateway__Auth"}) {
    ConfigNodes t = build_nodes({env(key, "hunter2")}, Side::Define, kModule, kRepo);
    ASSERT_EQ(t.nodes.size(), 2u) << key;
    for (const std::string& line : nodes(t)) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
  }
  EXPECT_EQ(nodes(build_nodes({env("Smtp__Host", "mail")}, Side::Define, kModule, kRepo))[1],
            R"(config:setting:Smtp:Host {"value":"mail","source":"dotenv","redacted":false})");
  // Leading, trailing and lone double underscores give no override.
  for (const char* key : {"__A", "A__", "PLAIN"})
    EXPECT_EQ(build_nodes({env(key, "v")}, Side::Define, kModule, kRepo).nodes.size(), 1u) << key;
}

TEST(DefinitionFilesTest, DotenvLines) {
  const std::string text =
      "DB_HOST=db\r\n"
      "export API_BASE=\"/api/base\"\r\n"
      " # comment\r\n"
      "\r\n"
      "BROKEN\r\n"
      "A=bar # note\r\n"
      "B=\"bar # note\"\r\n"
      "C='bar' # note\r\n"
      "D=   \r\n"
      "E=a=b\r\n"
      "=x\r\n"
      "exported=1\r\n"
      "SECRET_KEY=s3cr3t\r\n";
  tarv_testing::StderrCapture err;
  ConfigNodes r = extract_dotenv_defs(text, kModule, kRepo);
  EXPECT_EQ(nodes(r), (std::vector<std::string>{
                          R"(config:env:DB_HOST {"value":"db","source":"dotenv","redacted":false})",
                          R"(config:env:API_BASE {"value":"/api/base","source":"dotenv","redacted":false})",
                          R"(config:env:A {"value":"bar","source":"dotenv","redacted":false})",
                          R"(config:env:B {"value":"bar # note","source":"dotenv","redacted":false})",
                          R"(config:env:C {"value":"'bar'","source":"dotenv","redacted":false})",
                          "config:env:D -",
                          R"(config:env:E {"value":"a=b","source":"dotenv","redacted":false})",
                          R"(config:env:exported {"value":"1","source":"dotenv","redacted":false})",
                          R"(config:env:SECRET_KEY {"source":"dotenv","redacted":true})"}));
  EXPECT_EQ(err.take(), "[config] defined=9 valued=8 redacted=1\n");
  // A carriage return alone ends a line as well: the definition after it is
  // no part of the value before it.
  tarv_testing::StderrCapture quiet;
  ConfigNodes cr = extract_dotenv_defs("A=1\rAPI_TOKEN=hunter2\rB=2\r", kModule, kRepo);
  EXPECT_EQ(nodes(cr), (std::vector<std::string>{
                           R"(config:env:A {"value":"1","source":"dotenv","redacted":false})",
                           R"(config:env:API_TOKEN {"source":"dotenv","redacted":true})",
                           R"(config:env:B {"value":"2","source":"dotenv","redacted":false})"}));
}

// A quoted value may run over several lines (a PEM key, a JSON blob): its
// lines are the value, never keys of their own.
TEST(DefinitionFilesTest, DotenvQuotedValueOverLines) {
  const std::string text =
      "PRIVATE_KEY=\"-----BEGIN PRIVATE KEY-----\n"
      "MIIBOgIBAAJBAKj34GkxFhD90vcNLYLI\n"
      "KUpRKfFLfRYC9AIKjbJTWitw==\n"
      "-----END PRIVATE KEY-----\"\n"
      "NOTE='first\r\n"
      "second=line' # c\r\n"
      "ESCAPED=\"a \\\" b\n"
      "c\"\n"
      "OPEN=\"never closed\n"
      "AFTER=1\n";
  tarv_testing::StderrCapture quiet;
  ConfigNodes r = extract_dotenv_defs(text, kModule, kRepo);
  EXPECT_EQ(nodes(r), (std::vector<std::string>{
                          R"(config:env:PRIVATE_KEY {"source":"dotenv","redacted":true})",
                          R"(config:env:NOTE {"value":"'first second=line'","source":"dotenv","redacted":false})",
                          R"(config:env:ESCAPED {"value":"a \\\" b c","source":"dotenv","redacted":false})",
                          R"(config:env:OPEN {"value":"\"never closed","source":"dotenv","redacted":false})",
                          R"(config:env:AFTER {"value":"1","source":"dotenv","redacted":false})"}));

  // A stray quote that takes in the definition of a secret stores no value,
  // so the secret is not kept as part of another value.
  for (const char* text : {"GREETING=\"hello\nAPI_TOKEN=\"hunter2\"\n",
                           "GREETING=\"hello\nexport DB_PASS=hunter2\nend\"\n"}) {
    ConfigNodes s = extract_dotenv_defs(text, kModule, kRepo);
    EXPECT_EQ(nodes(s), (std::vector<std::string>{"config:env:GREETING -"})) << text;
  }
}

TEST(DefinitionFilesTest, DockerfileEnv) {
  struct Case {
    std::string line;
    std::vector<std::string> defs;  // "KEY=value" or "KEY" without value
  };
  const Case cases[] = {
      {"ENV A=1 B=\"two words\" C='x'", {"A=1", "B=two words", "C=x"}},
      {"ENV JAVA_OPTS -Xmx1g -Xms1g", {"JAVA_OPTS=-Xmx1g -Xms1g"}},
      {"ENV ONLY", {"ONLY"}},
      {"env path=/usr/bin:$PATH", {"path=/usr/bin:$PATH"}},
      {"ENV TAG=stable#beta", {"TAG=stable"}},
      {"ENV A=1 B-C=2", {"A=1", "B"}},
      // An escaped space is part of the value, not the start of a key.
      {"ENV MY_DOG=Rex\\ The\\ Dog B=2", {"MY_DOG=Rex\\\\ The\\\\ Dog", "B=2"}},
      {"ENV =x B=2", {"B=2"}},
      {"ENV A=1 \\\n    B=2", {"A=1"}},
      {"ARG VERSION=1\nENV\tA=1\nENVA=1", {}},
      {"ENV A='unclosed B=2", {"A='unclosed B=2"}},
  };
  for (const Case& c : cases) {
    tarv_testing::StderrCapture quiet;
    ConfigNodes r = extract_dockerfile_defs(c.line, kModule, kRepo);
    std::vector<std::string> got;
    for (const auto& n : r.nodes) {
      std::string q = qname_of(r, n.id).substr(11);
      const tarv_core::Cell* cell = n.cell(tarv_code_domain::cell_type::ENV);
      if (cell) {
        const std::string& j = cell->payload.str();
        size_t v = j.find("\"value\":\"") + 9;
        q += "=" + j.substr(v, j.find("\",\"source\"") - v);
      }
      got.push_back(q);
    }
    EXPECT_EQ(got, c.defs) << c.line;
  }
}

TEST(DefinitionFilesTest, KubernetesEnvAndSecrets) {
  const std::string text =
      "apiVersion: apps/v1\n"
      "kind: Deployment\n"
      "metadata:\n"
      "  name: payments\n"
      "spec:\n"
      "  template:\n"
      "    spec:\n"
      "      containers:\n"
      "      - name: app\n"
      "        env:\n"
      "        - name: LOG_LEVEL\n"
      "          value: \"debug\"\n"
      "        - name: PORT\n"
      "          value: 8080\n"
      "        - name: CA_CERT\n"
      "          value: |-\n"
      "            -----BEGIN CERTIFICATE-----\n"
      "        - name: DB_PASSWORD\n"
      "          valueFrom:\n"
      "            secretKeyRef:\n"
      "              name: db-secret\n"
      "              key: password\n"
      "        - name: MODE\n"
      "          valueFrom:\n"
      "            configMapKeyRef: {name: app-config, key: mode}\n"
      "        - name: TOKEN_REF\n"
      "          valueFrom:\n"
      "            secretKeyRef: {name: \"api-secret\", key: token}\n"
      "        envFrom:\n"
      "        - secretRef:\n"
      "            name: shared-secrets\n"
      "        - configMapRef:\n"
      "            name: shared-config\n"
      "---\n"
      "apiVersion: v1\n"
      "kind: Secret\n"
      "metadata:\n"
      "  name: db-secret\n"
      "data:\n"
      "  password: aHVudGVyMg==\n";
  tarv_testing::StderrCapture err;
  ConfigNodes r = extract_yaml_env_defs(text, kModule, kRepo);
  EXPECT_EQ(nodes(r), (std::vector<std::string>{
                          R"(config:env:LOG_LEVEL {"value":"debug","source":"k8s","redacted":false})",
                          R"(config:env:PORT {"value":"8080","source":"k8s","redacted":false})",
                          "config:env:CA_CERT -",  // a block scalar's value is not its header
                          "config:env:DB_PASSWORD -",
                          "config:env:MODE -",
                          "config:env:TOKEN_REF -",
                          R"(config:secret:k8s/db-secret {"source":"k8s","redacted":true})",
                          R"(config:secret:k8s/api-secret {"source":"k8s","redacted":true})",
                          R"(config:secret:k8s/shared-secrets {"source":"k8s","redacted":true})"}));
  EXPECT_EQ(edges(r), (std::vector<std::string>{"D config:env:LOG_LEVEL", "D config:env:PORT", "D config:env:CA_CERT",
                                                "D config:env:DB_PASSWORD",
                                                "D config:env:MODE", "D config:env:TOKEN_REF",
                                                "R config:secret:k8s/db-secret", "R config:secret:k8s/api-secret",
                                                "R config:secret:k8s/shared-secrets", "D config:secret:k8s/db-secret"}));
  EXPECT_EQ(err.take(),
            "[config] defined=6 valued=2 redacted=0\n"
            "[secrets] refs=3 providers=1 flags=0 flag_defs=0 src=yaml\n");
}

// A list item standing left of `env:` belongs to an outer list (the next
// container, the next workflow step): its name is no variable.
TEST(DefinitionFilesTest, KubernetesEnvEndsAtAnOuterListItem) {
  const std::string text =
      "      containers:\n"
      "        - name: app\n"
      "          env:\n"
      "            - name: LOG_LEVEL\n"
      "              value: debug\n"
      "        - name: sidecar\n"
      "          env:\n"
      "          - name: PORT\n"
      "            value: \"8080\"\n"
      "    steps:\n"
      "      - name: miri\n"
      "        env:\n"
      "          MIRIFLAGS: '-Zmiri-tag-raw-pointers'\n"
      "      - name: fuzz\n"
      "        run: ./fuzz.sh\n"
      // kubectl writes a container's keys sorted, `env` first.
      "      containers:\n"
      "      - env:\n"
      "        - name: MODE\n"
      "          value: fast\n"
      "        image: acme/web:1\n"
      "        name: web\n";
  tarv_testing::StderrCapture err;
  ConfigNodes r = extract_yaml_env_defs(text, kModule, kRepo);
  EXPECT_EQ(nodes(r), (std::vector<std::string>{
                          R"(config:env:LOG_LEVEL {"value":"debug","source":"k8s","redacted":false})",
                          R"(config:env:PORT {"value":"8080","source":"k8s","redacted":false})",
                          R"(config:env:MODE {"value":"fast","source":"k8s","redacted":false})"}));
}

// A GitHub Actions job's `environment:` names the deployment environment it
// runs in; its `name:` and `url:` are no variables. A CircleCI job's
// `environment:` sets variables, as a compose service's does.
TEST(DefinitionFilesTest, WorkflowDeploymentEnvironmentIsNoVariables) {
  const std::string github =
      "on: push\n"
      "jobs:\n"
      "  publish:\n"
      "    runs-on: ubuntu-latest\n"
      "    environment:\n"
      "      name: pypi\n"
      "      url: https://pypi.org/p/idna\n"
      "    steps:\n"
      "      - run: make\n";
  const std::string circleci =
      "jobs:\n"
      "  build:\n"
      "    docker:\n"
      "    - image: rust:1.33.0\n"
      "    environment:\n"
      "      RUSTFLAGS: -D warnings\n"
      "    steps:\n"
      "    - checkout\n";
  tarv_testing::StderrCapture err;
  EXPECT_TRUE(extract_yaml_env_defs(github, kModule, kRepo).nodes.empty());
  EXPECT_EQ(nodes(extract_yaml_env_defs(circleci, kModule, kRepo)),
            (std::vector<std::string>{
                R"(config:env:RUSTFLAGS {"value":"-D warnings","source":"compose","redacted":false})"}));
}

// Comments are no part of a name or a value, a comment line stands outside
// every block, and a chart's template actions neither open nor close one. A
// flow mapping's name, value or Secret counts as a block's.
TEST(DefinitionFilesTest, YamlCommentsAndTemplateActions) {
  const std::string k8s =
      "kind: Secret # generated\n"
      "metadata:\n"
      "  name: app-keys # rotated monthly\n"
      "---\n"
      "kind: SealedSecret\n"
      "metadata: {labels: {name: x}, name: \"sealed-keys\"}\n"
      "---\n"
      "        env: # from the chart\n"
      "        # - name: OLD_FLAG\n"
      "{{- if .Values.debug }}\n"
      "        - name: DEBUG # verbose\n"
      "          value: \"1\" # string, not a number\n"
      "{{- end }}\n"
      "        - name: COLOR\n"
      "          value: \"#fff # not a comment\"\n"
      "        - name: UNSET\n"
      "          value: # nothing yet\n"
      "        {{- toYaml .Values.extraEnv | nindent 8 }}\n"
      "        - name: MODE\n"
      "          valueFrom:\n"
      "            secretKeyRef:\n"
      "              name: app-keys # the Secret above\n"
      "        - {name: PORT, value: \"8080\"}\n"
      "        - {name: API_TOKEN, valueFrom: {secretKeyRef: {key: t, name: api-keys}}}\n";
  const std::string compose =
      "services:\n"
      "  web:\n"
      "    environment: # see .env\n"
      "      - DEBUG # turn on\n"
      "      - \"PORT=80\" # web\n"
      "  {{- if .Values.x }}\n"
      "      - LATE=1\n";
  tarv_testing::StderrCapture err;
  ConfigNodes r = extract_yaml_env_defs(k8s, kModule, kRepo);
  EXPECT_EQ(nodes(r), (std::vector<std::string>{
                          R"(config:env:DEBUG {"value":"1","source":"k8s","redacted":false})",
                          R"(config:env:COLOR {"value":"#fff # not a comment","source":"k8s","redacted":false})",
                          "config:env:UNSET -", "config:env:MODE -",
                          R"(config:env:PORT {"value":"8080","source":"k8s","redacted":false})",
                          "config:env:API_TOKEN -",
                          R"(config:secret:k8s/app-keys {"source":"k8s","redacted":true})",
                          R"(config:secret:k8s/api-keys {"source":"k8s","redacted":true})",
                          R"(config:secret:k8s/sealed-keys {"source":"k8s","redacted":true})"}));
  EXPECT_EQ(edges(r), (std::vector<std::string>{"D config:env:DEBUG", "D config:env:COLOR", "D config:env:UNSET",
                                                "D config:env:MODE", "D config:env:PORT", "D config:env:API_TOKEN",
                                                "R config:secret:k8s/app-keys", "R config:secret:k8s/api-keys",
                                                "D config:secret:k8s/app-keys", "D config:secret:k8s/sealed-keys"}));
  EXPECT_EQ(nodes(extract_yaml_env_defs(compose, kModule, kRepo)),
            (std::vector<std::string>{"config:env:DEBUG -",
                                      R"(config:env:PORT {"value":"80","source":"compose","redacted":false})",
                                      R"(config:env:LATE {"value":"1","source":"compose","redacted":false})"}));
}

// The items of a List are manifests of their own; a Secret's name nested in
// another kind's item is none.
TEST(DefinitionFilesTest, SecretManifestsInAList) {
  const std::string text =
      "apiVersion: v1\n"
      "items:\n"
      "- apiVersion: v1\n"
      "  data:\n"
      "    password: aHVudGVyMg==\n"
      "  kind: Secret\n"
      "  metadata:\n"
      "    creationTimestamp: null\n"
      "    name: db-secret\n"
      "- kind: ConfigMap\n"
      "  metadata:\n"
      "    name: settings\n"
      "- kind: SealedSecret\n"
      "  metadata: {name: sealed}\n"
      "kind: List\n"
      "metadata:\n"
      "  resourceVersion: \"\"\n";
  tarv_testing::StderrCapture err;
  EXPECT_EQ(edges(extract_yaml_env_defs(text, kModule, kRepo)),
            (std::vector<std::string>{"D config:secret:k8s/db-secret", "D config:secret:k8s/sealed"}));
}

TEST(DefinitionFilesTest, ComposeAndFliptAndNothing) {
  const std::string compose =
      "services:\n"
      "  web:\n"
      "    environment:\n"
      "      - NODE_ENV=production\n"
      "      - DEBUG\n"
      "      - \"QUOTED=a b\"\n"
      "      - 'SINGLE'\n"
      "      LATE: ignored\n"
      "  api:\n"
      "    environment:\n"
      "      RETRIES: 3\n"
      "      INIT_SQL: >2\n"
      "        select 1\n"
      "      PIPE: a|b\n"
      "      DB_PWD: pw\n"
      "    environment_x: 1\n"
      "  db:\n"
      "    environment: &dbenv\n"
      "      POSTGRES_USER: app\n"
      "    environment: &a b\n"
      "      IGNORED: 1\n";
  tarv_testing::StderrCapture err;
  ConfigNodes r = extract_yaml_env_defs(compose, kModule, kRepo);
  EXPECT_EQ(nodes(r), (std::vector<std::string>{
                          R"(config:env:NODE_ENV {"value":"production","source":"compose","redacted":false})",
                          "config:env:DEBUG -",
                          R"(config:env:QUOTED {"value":"a b","source":"compose","redacted":false})",
                          "config:env:SINGLE -",
                          R"(config:env:RETRIES {"value":"3","source":"compose","redacted":false})",
                          "config:env:INIT_SQL -",
                          R"(config:env:PIPE {"value":"a|b","source":"compose","redacted":false})",
                          R"(config:env:DB_PWD {"source":"compose","redacted":true})",
                          R"(config:env:POSTGRES_USER {"value":"app","source":"compose","redacted":false})"}));
  const std::string flipt =
      "flags:\n"
      "  - key: new-ui\n"
      "    name: New UI\n"
      "    variants:\n"
      "    - key: blue\n"
      "  - key: beta\n";
  ConfigNodes f = extract_yaml_env_defs(flipt, kModule, kRepo);
  EXPECT_EQ(edges(f), (std::vector<std::string>{"D config:flag:new-ui", "D config:flag:beta"}));
  ConfigNodes none = extract_yaml_env_defs("kind: ConfigMap\nmetadata:\n  name: x\n", kModule, kRepo);
  EXPECT_TRUE(none.nodes.empty());
  EXPECT_EQ(err.take(),
            "[config] defined=9 valued=6 redacted=1\n"
            "[secrets] refs=0 providers=0 flags=0 flag_defs=2 src=yaml\n");
}

// The lines of a value written over several lines (a block scalar, a quoted
// or plain scalar continued deeper) are that value's text, never entries; an
// anchor on a block's key is no value of it.
TEST(DefinitionFilesTest, YamlMultiLineValuesAndAnchoredBlocks) {
  struct Case {
    std::string text;
    std::vector<std::string> nodes;
  };
  const Case cases[] = {
      {"environment:\n  MULTI: |\n    postgres://u:pw@h\n    name: x\n  NEXT: 1\n",
       {"config:env:MULTI -", R"(config:env:NEXT {"value":"1","source":"compose","redacted":false})"}},
      {"environment:\n  QUOTED: \"a\n    HOST: b\"\n  NEXT: 1\n",
       {R"(config:env:QUOTED {"value":"\"a","source":"compose","redacted":false})",
        R"(config:env:NEXT {"value":"1","source":"compose","redacted":false})"}},
      {"env:\n- name: CONFIG\n  value: |\n    name: INNER\n    value: hunter2\n- name: NEXT\n  value: \"1\"\n",
       {"config:env:CONFIG -", R"(config:env:NEXT {"value":"1","source":"k8s","redacted":false})"}},
      {"env:\n- name: A\n  value: >-\n    x\n\n    y\n  # note\n- name: B\n",
       {"config:env:A -", "config:env:B -"}},
      {"env: &common\n- name: LOG_LEVEL\n  value: debug\n",
       {R"(config:env:LOG_LEVEL {"value":"debug","source":"k8s","redacted":false})"}},
  };
  for (const Case& c : cases) {
    tarv_testing::StderrCapture quiet;
    EXPECT_EQ(nodes(extract_yaml_env_defs(c.text, kModule, kRepo)), c.nodes) << c.text;
  }
}

TEST(DefinitionFilesTest, AppSettings) {
  tarv_testing::StderrCapture err;
  ConfigNodes r = extract_settings_json_defs(
      "\xEF\xBB\xBF{\n"
      "  // comment\n"
      "  \"Logging\": {\"LogLevel\": {\"Default\": \"Information\"}}, /* block */\n"
      "  \"AllowedHosts\": \"*\",\n"
      "  \"Url\": \"//not-a-comment\",\n"
      "  \"Hosts\": [\"a\", \"b\"],\n"
      "  \"Retry\": {\"Count\": 3, \"Enabled\": true, \"Delay\": 1.50, \"Neg\": -2},\n"
      "  \"ConnectionStrings\": {\"Main\": \"Server=x;Password=y\"},\n"
      "  \"Empty\": {}, \"List\": [], \"Opt\": null, \"Text\": \"\",\n"
      "}\n",
      "src\\Api\\appsettings.json", kModule, kRepo);
  std::vector<std::string> keys;
  for (const auto& line : nodes(r)) keys.push_back(line.substr(15, line.find(' ') - 15));
  EXPECT_EQ(keys, (std::vector<std::string>{"AllowedHosts", "ConnectionStrings:Main", "Hosts:0", "Hosts:1",
                                            "Logging:LogLevel:Default", "Opt", "Retry:Count", "Retry:Delay",
                                            "Retry:Enabled", "Retry:Neg", "Text", "Url"}));
  EXPECT_NE(nodes(r)[7].find(R"("value":"1.5")"), std::string::npos);
  EXPECT_NE(nodes(r)[9].find(R"("value":"-2")"), std::string::npos);
  EXPECT_EQ(err.take(),
            "[config] settings file=src\\Api\\appsettings.json keys=12 valued=10 redacted=1 capped=0 parse_error=0\n");

  tarv_testing::StderrCapture err2;
  EXPECT_TRUE(extract_settings_json_defs("[1]", "appsettings.json", kModule, kRepo).nodes.empty());
  std::string big = "{";
  for (int i = 0; i < 2500; ++i) big += (i ? ",\"k" : "\"k") + std::to_string(10000 + i) + "\":1";
  big += "}";
  EXPECT_EQ(extract_settings_json_defs(big, "appsettings.json", kModule, kRepo).nodes.size(), 2000u);
  EXPECT_EQ(err2.take(),
            "[config] settings file=appsettings.json keys=0 valued=0 redacted=0 capped=0 parse_error=1\n"
            "[config] settings file=appsettings.json keys=2000 valued=2000 redacted=0 capped=500 parse_error=0\n");

  // Many leaves under one long name: none is a key, all are counted, and
  // their paths are never spelled out (that would take gigabytes).
  tarv_testing::StderrCapture err3;
  std::string wide = "{\"" + std::string(200000, 'N') + "\":{";
  for (int i = 0; i < 30000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  wide += "},\"Short\":{\"" + std::string(120, 'x') + "\":1,\"" + std::string(130, 'y') + "\":1}}";
  EXPECT_EQ(nodes(extract_settings_json_defs(wide, "appsettings.json", kModule, kRepo)),
            (std::vector<std::string>{}));
  EXPECT_EQ(err3.take(),
            "[config] settings file=appsettings.json keys=0 valued=0 redacted=0 capped=28002 parse_error=0\n");
  tarv_testing::StderrCapture err4;
  std::string near = "{\"Short\":{\"" + std::string(122, 'x') + "\":1,\"" + std::string(123, 'y') + "\":1},\"" +
                     std::string(128, 'z') + "\":1}";
  EXPECT_EQ(extract_settings_json_defs(near, "appsettings.json", kModule, kRepo).nodes.size(), 2u);
  err4.take();

  for (const char* p : {"appsettings.json", "AppSettings.Production.json", "appsettings-local.json", "a/appsettingsfoo.json"})
    EXPECT_TRUE(is_dotnet_settings_path(p)) << p;
  for (const char* p : {"appsettings.json.bak", "my-appsettings.json", "appsettings.Dev env.json", "appsettings"})
    EXPECT_FALSE(is_dotnet_settings_path(p)) << p;
}

TEST(ConfigReadsTest, EnvironmentReads) {
  struct Case {
    std::string path;
    std::string text;
    std::vector<std::string> edges;
    size_t anchors;
  };
  const Case cases[] = {
      {"a.py", "os.getenv('HOME')", {"R config:env:HOME"}, 3},
      {"a.ts", "process.env.API_URL; process.env['API_URL']", {"R config:env:API_URL"}, 2},
      {"a.py", "os.environ[name]; os.getenv(f'X_{a}')", {}, 0},
      {"a.ts", "process.env[`X_${a}`]", {}, 0},
      {"a.py", "os.environ.get('my-key')", {}, 0},
      {"a.rs", "std::env::var(\"PORT\")", {"R config:env:PORT"}, 2},
      {"main.go", "os.Getenv(\"PAYMENT_URL\") // os.Getenv(\"X\")", {"R config:env:PAYMENT_URL", "R config:env:X"}, 2},
      // A literal joined to more text is only the start of the name read.
      {"a.py", "os.environ.get('APP_' + field.upper())", {}, 0},
      {"a.php", "getenv('APP_'.$name); getenv('APP_' . $name); getenv('HOME')", {"R config:env:HOME"}, 2},
      {"a.rs", "std::env::var(\"PORT\".to_string())", {"R config:env:PORT"}, 2},
  };
  for (const Case& c : cases) {
    ConfigNodes r = extract_config_reads(c.text, c.path, kModule, kRepo);
    EXPECT_EQ(edges(r), c.edges) << c.text;
    EXPECT_EQ(r.anchors.size(), c.anchors) << c.text;
  }
  // The Rust anchors: "std::env::var(" and "env::var(" five bytes apart.
  ConfigNodes rs = extract_config_reads("std::env::var(\"PORT\")", "a.rs", kModule, kRepo);
  ASSERT_EQ(rs.anchors.size(), 2u);
  EXPECT_EQ(rs.anchors[1].second - rs.anchors[0].second, 5u);

  tarv_testing::StderrCapture err;
  EXPECT_TRUE(extract_config_reads("# os.getenv('HOME')\n", "app/m.py", kModule, kRepo).nodes.empty());
  EXPECT_EQ(err.take(), "[code-guard] config lang=python dropped=3 path=app/m.py\n");
}

TEST(ConfigReadsTest, DotnetConfiguration) {
  struct Case {
    std::string text;
    std::vector<std::string> edges;
  };
  const std::string use = "using Microsoft.Extensions.Configuration;\n";
  const Case cases[] = {
      {"var a = _config[\"A:B\"];", {}},  // no configuration word in the file
      {use + "var a = _config[\"A:B\"];", {"R config:setting:A:B"}},
      {use + "var h = Configuration[\"Db:Host\"];", {"R config:setting:Db:Host"}},
      {use + "var p = Configuration.GetSection(\"Db\").GetValue<int>(\"Port\");",
       {"R config:setting:Db:Port", "R config:setting:Db"}},
      {use + "var c = config.GetSection(\"A\").GetSection(\"B\")[\"C\"];",
       {"R config:setting:A:B:C", "R config:setting:A", "R config:setting:A:B"}},
      {use + "var s = cfg.GetConnectionString(\"Main\");", {"R config:setting:ConnectionStrings:Main"}},
      {use + "var s = settings[\"X\"]; var t = settings.GetValue<string>(\"Y\");", {"R config:setting:Y"}},
      {use + "var v = Configuration.GetValue(\"Z\");", {}},
      // Generic lists: nested, abandoned at a quote or `;`, nested openings.
      {use + "cfg.GetValue<List<int>>(\"A\"); cfg.GetValue<int(\"B\"); cfg.GetValue<T>(\"C\");",
       {"R config:setting:A", "R config:setting:C"}},
      {use + "cfg.GetValue<X.GetValue<int>>(\"D\"); cfg.GetValue<a>b>(\"E\");", {"R config:setting:D"}},
  };
  for (const Case& c : cases) EXPECT_EQ(edges(extract_config_reads(c.text, "Startup.cs", kModule, kRepo)), c.edges) << c.text;

  // Unclosed generic lists, one after the other, are each read once: a
  // megabyte of them takes a moment, not minutes.
  std::string many = use;
  for (int i = 0; i < 100000; ++i) many += ".GetValue<";
  many += "int>(\"Far\")";
  EXPECT_EQ(edges(extract_config_reads(many, "Startup.cs", kModule, kRepo)), (std::vector<std::string>{}));
}

}  // namespace config_test
}  // namespace tarv_code_extractors::config
