// Blocks as nodes, module sources as imports, references between the
// file's resources as edges, and the text POSITION cells.
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/terraform/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_terraform::testing {
namespace parse_test {

using tarv_core::NodeId;
using tarv_parser_testing::id_of;
using tarv_parser_testing::Parsed;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

constexpr std::string_view kQname = "infra::main";
const NodeId kModule = id_of(nk::MODULE, kQname);

Parsed parse_tf(const std::string& src) {
  return tarv_parser_testing::parse_with(parse_file, src, "infra/main.tf", kQname);
}

TEST(TerraformParse, BlocksTable) {
  struct Case {
    const char* src;
    std::vector<std::string> nodes;  // after the MODULE node
  } cases[] = {
      {R"(resource "aws_lambda_function" "api" {})", {"INFRA_RESOURCE infra:service:api"}},
      {R"(resource "aws_s3_bucket" "logs" {})", {"INFRA_RESOURCE infra:aws_s3_bucket:logs"}},
      {R"(resource "AWS_ECS_Service" "web" {})", {"INFRA_RESOURCE infra:service:web"}},
      {R"(data "aws_ami" "ubuntu" {})", {"STRUCT infra::main::data.aws_ami.ubuntu"}},
      {R"(variable "region" {})", {"FUNCTION infra::main::var.region"}},
      {R"(output "url" { value = 1 })", {"FUNCTION infra::main::output.url"}},
      {R"(module "vpc" { source = "./modules/vpc" })", {"PACKAGE infra::main::vpc"}},
      {"provider \"aws\" {}\nlocals { x = 1 }\nterraform {}\nmoved {}", {}},
      {R"(resource "aws_s3_bucket" {})", {}},
      {R"(resource "" "aws_s3_bucket" "b" {})", {"INFRA_RESOURCE infra:aws_s3_bucket:b"}},
      {"resource \"aws_s3_bucket\" \"a\" {\n  resource \"x\" \"inner\" {}\n}", {"INFRA_RESOURCE infra:aws_s3_bucket:a"}},
  };
  for (const auto& c : cases) {
    auto r = parse_tf(c.src);
    auto nodes = r.nodes();
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes[0], "MODULE infra::main");
    EXPECT_EQ(std::vector<std::string>(nodes.begin() + 1, nodes.end()), c.nodes) << c.src;
  }
  auto mod = parse_tf("\n\nmodule \"vpc\" {\n  source = \"./modules/vpc\"\n}\n");
  EXPECT_TRUE(mod.has_edge(kModule, id_of(nk::PACKAGE, "infra::main::vpc"), ec::CONTAINS));
  ASSERT_EQ(mod.fp.imports.size(), 1u);
  EXPECT_EQ(std::get<tarv_code_domain::ImportTarget::Module>(mod.fp.imports[0].target.v).path, "./modules/vpc");
  EXPECT_EQ(mod.fp.imports[0].line, 2u);
  EXPECT_EQ(mod.fp.nav.node_names.at(id_of(nk::PACKAGE, "infra::main::vpc")), "vpc");
  const auto* m = mod.node(nk::PACKAGE, "infra::main::vpc");
  EXPECT_EQ(mod.cell(m, ct::POSITION), "infra/main.tf:3-5");
  EXPECT_EQ(mod.cell(mod.node(nk::MODULE, kQname), ct::POSITION), "infra/main.tf:1-6");
  auto git = parse_tf(R"(module "m" { source = "git::https://user:s3cret@github.com/org/mod.git" })");
  EXPECT_EQ(std::get<tarv_code_domain::ImportTarget::Module>(git.fp.imports[0].target.v).path,
            "git::https://***@github.com/org/mod.git");
}

TEST(TerraformParse, SharedQnamesPushTwice) {
  auto r = parse_tf("resource \"aws_ecs_service\" \"api\" {}\nresource \"aws_lambda_function\" \"api\" {}\n");
  EXPECT_EQ(r.count(nk::INFRA_RESOURCE, "infra:service:api"), 2u);
  EXPECT_EQ(r.fp.nav.node_names.at(id_of(nk::INFRA_RESOURCE, "infra:service:api")), "aws_lambda_function.api");
}

// An image built from a registry of the same name is one node: the
// reference between the two blocks makes no edge from that node to itself,
// while its references to other resources stay.
TEST(TerraformParse, ReferencesWithinASharedNodeMakeNoSelfEdge) {
  auto r = parse_tf(R"(resource "aws_ecr_repository" "api" {}
resource "aws_s3_bucket" "ctx" {}
resource "docker_image" "api" {
  name       = "${aws_ecr_repository.api.repository_url}:latest"
  context    = aws_s3_bucket.ctx.id
  depends_on = [aws_ecr_repository.api]
}
)");
  EXPECT_EQ(r.edges(ec::INFRA_REFERENCES),
            (std::vector<std::string>{"INFRA_REFERENCES infra:image:api -> infra:aws_s3_bucket:ctx"}));
  EXPECT_TRUE(r.edges(ec::DEPENDS_ON).empty());
}

TEST(TerraformParse, ResourceReferences) {
  auto r = parse_tf(R"(
resource "aws_iam_role" "r" {}
resource "aws_s3_bucket" "logs" {}
resource "aws_iam_role_policy_attachment" "a" {
  role       = aws_iam_role.r.name
  policy     = aws_iam_role.r.arn
  depends_on = [aws_iam_role.r]
  bucket     = "${aws_s3_bucket.logs.id}-copy"
  other      = aws_s3_bucket.elsewhere.id
  self_ref   = aws_iam_role_policy_attachment.a.id
  vars       = [var.x, local.y, module.z.out, data.aws_ami.u.id]
  nested {
    ignored = aws_s3_bucket.logs.arn
  }
}
output "o" { value = aws_s3_bucket.logs.arn }
)");
  EXPECT_EQ(r.edges(ec::INFRA_REFERENCES),
            (std::vector<std::string>{"INFRA_REFERENCES infra:aws_iam_role_policy_attachment:a -> infra:aws_iam_role:r",
                                      "INFRA_REFERENCES infra:aws_iam_role_policy_attachment:a -> "
                                      "infra:aws_s3_bucket:logs"}));
  EXPECT_EQ(r.edges(ec::DEPENDS_ON),
            (std::vector<std::string>{"DEPENDS_ON infra:aws_iam_role_policy_attachment:a -> infra:aws_iam_role:r"}));
}

TEST(TerraformParse, SecretValuesAreRedacted) {
  auto r = parse_tf(R"(variable "db_password" {
  type    = string
  default = "hunter2"
}
resource "aws_db_instance" "db" {
  password = "literal-pass"
  name     = "orders"
  api_token = var.token
}
)");
  EXPECT_EQ(r.cell(r.node(nk::FUNCTION, "infra::main::var.db_password"), ct::CODE),
            "variable \"db_password\" {\n  type    = string\n  default = <redacted>\n}");
  EXPECT_EQ(r.cell(r.node(nk::INFRA_RESOURCE, "infra:aws_db_instance:db"), ct::CODE),
            "resource \"aws_db_instance\" \"db\" {\n  password = <redacted>\n  name     = \"orders\"\n"
            "  api_token = var.token\n}");
  // The file's own text carries the same blocks, and the same redaction.
  std::string file = r.cell(r.node(nk::MODULE, kQname), ct::CODE);
  EXPECT_THAT(file, ::testing::HasSubstr("  default = <redacted>\n"));
  EXPECT_THAT(file, ::testing::HasSubstr("  password = <redacted>\n  name     = \"orders\"\n"));
  EXPECT_THAT(file, ::testing::Not(::testing::AnyOf(::testing::HasSubstr("hunter2"), ::testing::HasSubstr("literal-pass"))));
}

// A variable or output the file marks `sensitive = true` holds a secret
// whatever its name: its default or value is withheld in the block and in
// the file's text.
TEST(TerraformParse, SensitiveVariableDefaultsAreRedacted) {
  struct Case {
    const char* block;  // "variable" or "output"
    const char* body;
    const char* value;  // the default or value as written
    bool redacted;
  } cases[] = {
      {"variable", "default = \"pw-1\"\n  sensitive = true", "\"pw-1\"", true},
      // The keys of an object are bare names, not references.
      {"variable", "sensitive = true\n  default = { user = \"u\", pass = \"pw-1\" }", "{ user", true},
      {"variable", "default = \"pw-1\"\n  sensitive = \"true\"", "\"pw-1\"", true},
      {"variable", "default = \"pw-1\"\n  sensitive = false", "\"pw-1\"", false},
      {"variable", "default = \"pw-1\"", "\"pw-1\"", false},
      {"variable", "default = var.other\n  sensitive = true", "var.other", false},
      {"output", "value = \"postgres://u:pw-1@h/db\"\n  sensitive = true", "postgres://", true},
      {"output", "sensitive = true\n  value = { user = \"u\", pass = \"pw-1\" }", "{ user", true},
      {"output", "value = aws_db_instance.main.password\n  sensitive = true", "aws_db_instance.main.password", false},
      {"output", "value = \"orders.internal\"", "\"orders.internal\"", false},
  };
  for (const auto& c : cases) {
    const std::string_view block = c.block;
    auto r = parse_tf(std::string(block) + " \"db\" {\n  " + c.body + "\n}\n");
    const std::string qname = block == "output" ? "infra::main::output.db" : "infra::main::var.db";
    const std::string masked = block == "output" ? "value = <redacted>" : "default = <redacted>";
    std::string code = r.cell(r.node(nk::FUNCTION, qname), ct::CODE);
    std::string file = r.cell(r.node(nk::MODULE, kQname), ct::CODE);
    EXPECT_EQ(code.find(c.value) == std::string::npos, c.redacted) << code;
    EXPECT_EQ(file.find(c.value) == std::string::npos, c.redacted) << file;
    EXPECT_EQ(code.find(masked) != std::string::npos, c.redacted) << code;
  }
  // The same object default under a secret-looking name.
  auto r = parse_tf("variable \"db_password\" {\n  default = { user = \"u\", pass = \"pw-1\" }\n}\n");
  EXPECT_EQ(r.cell(r.node(nk::FUNCTION, "infra::main::var.db_password"), ct::CODE),
            "variable \"db_password\" {\n  default = <redacted>\n}");
}

// Credentials written into a URL are masked in the recorded text as they are
// in the import; other strings stay as written.
TEST(TerraformParse, UrlCredentialsAreMaskedInTheText) {
  auto r = parse_tf(R"(module "net" {
  source = "git::https://deploy:ghp_tok@github.com/acme/net.git?ref=v1"
  owner  = "ops@example.com"
}
provider "vault" {
  address = <<EOT
https://admin:pw-1@vault.internal:8200
EOT
}
)");
  std::string code = r.cell(r.node(nk::PACKAGE, "infra::main::net"), ct::CODE);
  std::string file = r.cell(r.node(nk::MODULE, kQname), ct::CODE);
  for (const std::string& t : {code, file}) {
    EXPECT_THAT(t, ::testing::Not(::testing::AnyOf(::testing::HasSubstr("ghp_tok"), ::testing::HasSubstr("pw-1")))) << t;
    EXPECT_THAT(t, ::testing::HasSubstr("github.com/acme/net.git?ref=v1\"")) << t;
    EXPECT_THAT(t, ::testing::HasSubstr("owner  = \"ops@example.com\"")) << t;
  }
  EXPECT_EQ(std::get<tarv_code_domain::ImportTarget::Module>(r.fp.imports.at(0).target.v).path,
            tarv_code_domain::endpoint::mask_url_credentials("git::https://deploy:ghp_tok@github.com/acme/net.git?ref=v1"));
}

// A connection string carrying a password or an account key is withheld
// whatever attribute or map key holds it; one without stays as written.
TEST(TerraformParse, ConnectionStringSecretsAreRedacted) {
  auto r = parse_tf(R"(resource "azurerm_app_service" "a" {
  connection_string {
    name  = "Db"
    value = "Server=tcp:db;Database=app;User ID=u;Password=pw-1;"
  }
  app_settings = {
    "STORE" = "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=pw-2==;"
    "HOST"  = "Server=tcp:db;Database=app"
    "PASS"  = "Server=${var.host};Pwd=${var.pw}"
  }
}
)");
  std::string code = r.cell(r.node(nk::INFRA_RESOURCE, "infra:azurerm_app_service:a"), ct::CODE);
  std::string file = r.cell(r.node(nk::MODULE, kQname), ct::CODE);
  for (const std::string& t : {code, file}) {
    EXPECT_THAT(t, ::testing::Not(::testing::AnyOf(::testing::HasSubstr("pw-1"), ::testing::HasSubstr("pw-2")))) << t;
    EXPECT_THAT(t, ::testing::HasSubstr("    value = \"<redacted>\"\n")) << t;
    EXPECT_THAT(t, ::testing::HasSubstr("\"HOST\"  = \"Server=tcp:db;Database=app\"")) << t;
    EXPECT_THAT(t, ::testing::HasSubstr("\"PASS\"  = \"Server=${var.host}<redacted>${var.pw}\"")) << t;
  }
}

// Secret-looking keys of maps keep their literal values out of the record
// too, wherever the map stands; keys that name a reference stay readable.
TEST(TerraformParse, SecretMapValuesAreRedacted) {
  auto r = parse_tf(R"(resource "aws_lambda_function" "api" {
  environment {
    variables = {
      DB_PASSWORD = "hunter2"
      "API_TOKEN" = "tok-123"
      REGION      = "eu-west-1"
      DB_SECRET   = var.secret
    }
  }
}
locals {
  db = { password = "pw-1", nested = { client_secret = "cs-2" } }
}
)");
  const std::string redacted =
      "resource \"aws_lambda_function\" \"api\" {\n  environment {\n    variables = {\n"
      "      DB_PASSWORD = <redacted>\n      \"API_TOKEN\" = <redacted>\n      REGION      = \"eu-west-1\"\n"
      "      DB_SECRET   = var.secret\n    }\n  }\n}";
  EXPECT_EQ(r.cell(r.node(nk::INFRA_RESOURCE, "infra:service:api"), ct::CODE), redacted);
  std::string file = r.cell(r.node(nk::MODULE, kQname), ct::CODE);
  EXPECT_THAT(file, ::testing::HasSubstr(redacted));
  EXPECT_THAT(file, ::testing::HasSubstr("db = { password = <redacted>, nested = { client_secret = <redacted> } }"));
}

// An environment entry written as a name and a value holds its secret in the
// value; a script or JSON document in a string holds it in an assignment.
// Names that are not secret-looking, references and other text stay as
// written.
TEST(TerraformParse, SecretEntriesAndScriptAssignmentsAreRedacted) {
  struct Case {
    const char* body;  // the attributes of one resource
    const char* kept;  // the body's text as recorded
  } cases[] = {
      {"  env {\n    name  = \"DB_PASSWORD\"\n    value = \"pw-1\"\n  }\n",
       "  env {\n    name  = \"DB_PASSWORD\"\n    value = <redacted>\n  }\n"},
      {"  env {\n    name  = \"LOG_LEVEL\"\n    value = \"debug\"\n  }\n",
       "  env {\n    name  = \"LOG_LEVEL\"\n    value = \"debug\"\n  }\n"},
      {"  e = [{ name = \"API_TOKEN\", value = \"tok-1\" }, { \"name\" = \"X_SECRET\", \"value\" = var.s }]\n",
       "  e = [{ name = \"API_TOKEN\", value = <redacted> }, { \"name\" = \"X_SECRET\", \"value\" = var.s }]\n"},
      {"  u = <<-EOT\n    export API_TOKEN=tok-2\n    export TOKEN_URL=${var.u}\n    API_KEY='k 3' run\n  EOT\n",
       "  u = <<-EOT\n    export API_TOKEN=<redacted>\n    export TOKEN_URL=${var.u}\n"
       "    API_KEY='<redacted>' run\n  EOT\n"},
      {"  c = \"{\\\"password\\\": \\\"pw-4\\\", \\\"user\\\": \\\"u\\\"}\"\n",
       "  c = \"{\\\"password\\\": \\\"<redacted>\\\", \\\"user\\\": \\\"u\\\"}\"\n"},
      {"  p = <<EOF\n{\"Action\": \"secretsmanager:GetSecretValue\", \"Sid\": \"password: rotate\"}\nEOF\n",
       "  p = <<EOF\n{\"Action\": \"secretsmanager:GetSecretValue\", \"Sid\": \"password: rotate\"}\nEOF\n"},
      {"  k = \"AKIAIOSFODNN7EXAMPLE\"\n", "  k = \"***\"\n"},
  };
  for (const auto& c : cases) {
    auto r = parse_tf(std::string("resource \"aws_instance\" \"a\" {\n") + c.body + "}\n");
    const std::string want = std::string("resource \"aws_instance\" \"a\" {\n") + c.kept + "}";
    EXPECT_EQ(r.cell(r.node(nk::INFRA_RESOURCE, "infra:aws_instance:a"), ct::CODE), want);
    EXPECT_EQ(r.cell(r.node(nk::MODULE, kQname), ct::CODE), want + "\n");
  }
}

// Where a syntax error leaves an attribute outside the place the tree gives
// it, or outside any node, its secret stays out of the text all the same.
TEST(TerraformParse, SecretsInBrokenFilesAreRedacted) {
  for (const char* src : {
           "resource \"a\" \"b\" {\n  x = \n  password = \"pw-1\"\n}\n",
           "resource \"a\" \"b\" {\n  e { s { name = \"app\", key = \"k\" } }\n  u = <<-EOT\n"
           "    export API_TOKEN=pw-2\n  EOT\n}\n",
       }) {
    auto r = parse_tf(src);
    ASSERT_FALSE(r.fp.nodes.empty());
    for (const auto& n : r.fp.nodes) EXPECT_THAT(r.cell(&n, ct::CODE), ::testing::Not(::testing::HasSubstr("pw-")));
  }
}

TEST(TerraformParse, SyntaxErrorsKeepWhatWasRead) {
  auto r = parse_tf("variable \"a\" {}\noutput \"b\" {}\nresource \"x\" \"y\" { = = \n");
  EXPECT_TRUE(r.has_node(nk::MODULE, kQname));
  EXPECT_TRUE(r.has_node(nk::FUNCTION, "infra::main::var.a"));
  EXPECT_TRUE(r.has_node(nk::FUNCTION, "infra::main::output.b"));
}

TEST(TerraformParse, DeepNestingDoesNotExhaustTheStack) {
  std::string src = "resource \"aws_s3_bucket\" \"a\" {}\nresource \"x\" \"b\" { v = ";
  for (int i = 0; i < 20000; ++i) src += "[";
  src += "aws_s3_bucket.a.id";
  for (int i = 0; i < 20000; ++i) src += "]";
  src += " }\n";
  auto r = parse_tf(src);
  EXPECT_EQ(r.edges(ec::INFRA_REFERENCES).size(), 1u);
}

// Maps nested deep under secret-looking keys: a reference at the bottom keeps
// every level as written, a literal there withholds the outermost value.
TEST(TerraformParse, DeepSecretMaps) {
  for (std::string_view level : {"{ s_token = ", "{ name = \"X_TOKEN\", value = "})
    for (const char* bottom : {"var.x", "\"pw-1\""}) {
      std::string src = "locals {\n  x = ";
      for (int i = 0; i < 5000; ++i) src += level;
      src += bottom;
      for (int i = 0; i < 5000; ++i) src += " }";
      src += "\n}\n";
      auto r = parse_tf(src);
      std::string file = r.cell(r.node(nk::MODULE, kQname), ct::CODE);
      if (std::string_view(bottom) == "var.x")
        EXPECT_EQ(file, src);
      else
        EXPECT_EQ(file, "locals {\n  x = " + std::string(level) + "<redacted> }\n}\n");
    }
}

}  // namespace parse_test
}  // namespace tarv_parser_terraform::testing
