// Configuration, secrets, infrastructure, CLI and packages through a whole
// build: a service's reads meet the compose and Kubernetes files that define
// them, a script's invocation meets the command's handler, and two
// repositories meet on a shared package.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace config_build_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::NodeId;

constexpr std::string_view kGoService =
    "package main\n"
    "\n"
    "import (\n"
    "\t\"os\"\n"
    "\t\"github.com/open-feature/go-sdk/openfeature\"\n"
    ")\n"
    "\n"
    "func paymentURL() string {\n"
    "\treturn os.Getenv(\"PAYMENT_URL\")\n"
    "}\n"
    "\n"
    "func checkoutOn(c *openfeature.Client) bool {\n"
    "\tv, _ := c.BooleanValue(ctx, \"new-checkout\", false, ec)\n"
    "\treturn v\n"
    "}\n";

constexpr std::string_view kCompose =
    "services:\n"
    "  payments:\n"
    "    image: shop/payments:1.2\n"
    "    environment:\n"
    "      - PAYMENT_URL=https://pay:s3cr3tpw@payments.internal/api\n"
    "      - PAYMENT_API_TOKEN=tok-compose-0001\n";

constexpr std::string_view kK8s =
    "apiVersion: apps/v1\n"
    "kind: Deployment\n"
    "metadata:\n"
    "  name: payments\n"
    "spec:\n"
    "  template:\n"
    "    spec:\n"
    "      containers:\n"
    "      - name: app\n"
    "        image: shop/payments:1.2\n"
    "        env:\n"
    "        - name: PAYMENT_URL\n"
    "          value: http://payments:8080\n";

constexpr std::string_view kDotenv = "PAYMENT_URL=http://localhost:8080\nSTRIPE_SECRET=sk_live_dotenv0002\n";

constexpr std::string_view kClick =
    "import click\n"
    "\n"
    "@click.group()\n"
    "def cli():\n"
    "    pass\n"
    "\n"
    "@cli.command('sync')\n"
    "def sync_all():\n"
    "    pass\n"
    "\n"
    "@cli.command('report')\n"
    "def make_report():\n"
    "    pass\n";

constexpr std::string_view kScript =
    "import subprocess\n"
    "\n"
    "def nightly():\n"
    "    subprocess.run(['mytool', 'sync'])\n";

constexpr std::string_view kClap =
    "use clap::Parser;\n"
    "#[derive(Parser)]\n"
    "#[command(name = \"rtool\")]\n"
    "struct Cli {}\n"
    "fn main() {}\n";

struct Found {
  const tarv_graph::types::RepoGraph* repo = nullptr;
  NodeId id;
};

std::vector<Found> with_qname(const tarv_graph::merged::MergedGraph& g, std::string_view qname) {
  std::vector<Found> out;
  for (const auto& repo : g.repos)
    for (const auto& [id, q] : repo.nav.node_qnames)
      if (q == qname) out.push_back({&repo, id});
  return out;
}

// The qnames of the nodes with an edge of `cat` into `to`.
std::set<std::string> sources_of(const tarv_graph::merged::MergedGraph& g, NodeId to, tarv_core::EdgeCategoryId cat) {
  std::set<std::string> out;
  for (const auto& e : g.all_edges()) {
    if (e.to != to || e.category != cat) continue;
    for (const auto& repo : g.repos)
      if (auto q = repo.nav.node_qnames.find(e.from); q != repo.nav.node_qnames.end()) out.emplace(q.text());
  }
  return out;
}

bool has_edge(const tarv_graph::merged::MergedGraph& g, NodeId from, NodeId to, tarv_core::EdgeCategoryId cat) {
  for (const auto& e : g.all_edges())
    if (e.from == from && e.to == to && e.category == cat) return true;
  return false;
}

TEST(ConfigBuildTest, ReadsMeetDefinitionsAndCommandsMeetInvocations) {
  tarv_testing::TempTree t;
  t.write("svc/main.go", kGoService);
  t.write("svc/go.mod", "module example.com/svc\n\ngo 1.21\n");
  t.write("deploy/docker-compose.yml", kCompose);
  t.write("deploy/k8s/payments.yaml", kK8s);
  t.write(".env", kDotenv);
  t.write("tools/mytool/cli.py", kClick);
  t.write("tools/mytool/pyproject.toml", "[project]\nname = \"mytool\"\n[project.scripts]\nmytool = \"cli:cli\"\n");
  t.write("scripts/nightly.py", kScript);
  t.write("rtool/src/main.rs", kClap);
  t.write("rtool/Cargo.toml", "[package]\nname = \"rtool\"\n[dependencies]\nclap = \"4\"\n");
  t.write("web/package.json", "{\"name\": \"web\", \"bin\": {\"webtool\": \"cli.js\"}, \"dependencies\": {\"react\": \"18\"}}");

  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_one_inner(t.str(), t.str(), nullptr, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& g = r.value().graph;

  // One PAYMENT_URL node: read by the service's function, defined by the
  // compose file, the Kubernetes manifest and the .env file.
  const auto key = with_qname(g, "config:env:PAYMENT_URL");
  ASSERT_FALSE(key.empty()) << err;
  const std::set<std::string> definers = sources_of(g, key[0].id, ec::DEFINES_CONFIG);
  EXPECT_EQ(definers, (std::set<std::string>{"deploy::docker-compose.yml", "deploy::k8s::payments.yaml", ".env"})) << err;
  const std::set<std::string> readers = sources_of(g, key[0].id, ec::READS_CONFIG);
  ASSERT_EQ(readers.size(), 1u) << err;
  EXPECT_TRUE(readers.begin()->ends_with("paymentURL")) << *readers.begin();
  EXPECT_EQ(sources_of(g, with_qname(g, "config:flag:new-checkout").at(0).id, ec::READS_CONFIG).size(), 1u);

  // Infrastructure: the compose service and the deployment run one image.
  const auto image = with_qname(g, "infra:image:payments");
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(sources_of(g, image[0].id, ec::INFRA_REFERENCES),
            (std::set<std::string>{"infra:service:payments", "infra:deployment:payments"}));

  // Commands: the click command with its handler, the manifest binaries and
  // the clap binary; the script's invocation reaches the tool.
  const auto sync = with_qname(g, "cli:sync");
  ASSERT_EQ(sync.size(), 1u) << err;
  bool handled = false;
  for (const auto& e : g.all_edges())
    if (e.from == sync[0].id && e.category == ec::HANDLED_BY) {
      auto q = sync[0].repo->nav.node_qnames.find(e.to);
      handled |= q != sync[0].repo->nav.node_qnames.end() && q.text().ends_with("sync_all");
    }
  EXPECT_TRUE(handled) << err;
  EXPECT_EQ(with_qname(g, "cli:rtool").size(), 1u);
  EXPECT_EQ(with_qname(g, "cli:webtool").size(), 1u);
  const auto invoke = with_qname(g, "cli_invoke:mytool");
  const auto tool = with_qname(g, "cli:mytool");
  ASSERT_EQ(invoke.size(), 1u);
  ASSERT_EQ(tool.size(), 1u);
  EXPECT_TRUE(has_edge(g, invoke[0].id, tool[0].id, ec::CLI_INVOKES)) << err;
  EXPECT_TRUE(has_edge(g, invoke[0].id, sync[0].id, ec::CLI_INVOKES)) << err;

  EXPECT_EQ(with_qname(g, "package:cargo:clap").size(), 1u);
  EXPECT_EQ(with_qname(g, "package:npm:react").size(), 1u);
  EXPECT_NE(err.find("[cli-decl] manifest bins=1 (pyproject=0 setup=0 npm=1 cargo=0) path=web/package.json"),
            std::string::npos)
      << err;
}

TEST(ConfigBuildTest, SharedKeysAndPackagesPairAcrossRepositories) {
  tarv_testing::TempTree base;
  base.write("api/main.go", "package main\n\nimport \"os\"\n\nfunc main() { _ = os.Getenv(\"PAYMENT_URL\") }\n");
  base.write("api/go.mod", "module example.com/api\n\ngo 1.21\n\nrequire github.com/acme/shared v1.0.0\n");
  base.write("ops/docker-compose.yml", "services:\n  api:\n    environment:\n      PAYMENT_URL: http://pay\n");
  base.write("ops/go.mod", "module example.com/ops\n\ngo 1.21\n\nrequire github.com/acme/shared v1.0.0\n");
  const std::string api = (base.root() / "api").string(), ops = (base.root() / "ops").string();
  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_many_opts({api, ops}, false, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& g = r.value().graph;
  const auto keys = with_qname(g, "config:env:PAYMENT_URL");
  ASSERT_EQ(keys.size(), 2u) << err;
  EXPECT_TRUE(has_edge(g, keys[0].id, keys[1].id, ec::SHARES_CONFIG) || has_edge(g, keys[1].id, keys[0].id, ec::SHARES_CONFIG))
      << err;
  const auto pkgs = with_qname(g, "package:gomod:github.com/acme/shared");
  ASSERT_EQ(pkgs.size(), 2u) << err;
  EXPECT_TRUE(has_edge(g, pkgs[0].id, pkgs[1].id, ec::SHARES_DEPENDENCY) ||
              has_edge(g, pkgs[1].id, pkgs[0].id, ec::SHARES_DEPENDENCY))
      << err;
}

}  // namespace config_build_test
}  // namespace tarv_engine
