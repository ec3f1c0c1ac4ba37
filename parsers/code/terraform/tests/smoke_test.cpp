// A small Terraform module (variables, resources, a module call and
// outputs), parsed file by file as the build would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/terraform/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_terraform::testing {
namespace smoke_test {

namespace fs = std::filesystem;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_parser_testing::Parsed;

Parsed parse_fixture(const std::string& name) {
  fs::path p = fs::path(TARV_SOURCE_DIR) / "parsers/code/terraform/tests/fixtures/service" / name;
  std::ifstream in(p, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty()) << p;
  return tarv_parser_testing::parse_with(parse_file, text, "service/" + name,
                                         "service::" + name.substr(0, name.find('.')));
}

TEST(TerraformFixture, ServiceModule) {
  auto vars = parse_fixture("variables.tf");
  EXPECT_EQ(vars.qnames(nk::FUNCTION), (std::vector<std::string>{"service::variables::var.region",
                                                                  "service::variables::var.db_password",
                                                                  "service::variables::var.image_tag"}));

  auto main = parse_fixture("main.tf");
  EXPECT_EQ(main.nodes(), (std::vector<std::string>{
                              "MODULE service::main", "PACKAGE service::main::vpc",
                              "STRUCT service::main::data.aws_iam_policy_document.assume",
                              "INFRA_RESOURCE infra:aws_iam_role:task", "INFRA_RESOURCE infra:image:orders",
                              "INFRA_RESOURCE infra:aws_s3_bucket:logs", "INFRA_RESOURCE infra:aws_db_instance:orders",
                              "INFRA_RESOURCE infra:service:orders",
                              "INFRA_RESOURCE infra:aws_ecs_task_definition:orders"}));
  EXPECT_EQ(main.edges(ec::DEPENDS_ON),
            (std::vector<std::string>{"DEPENDS_ON infra:service:orders -> infra:aws_iam_role:task",
                                      "DEPENDS_ON infra:service:orders -> infra:aws_db_instance:orders"}));
  EXPECT_EQ(main.edges(ec::INFRA_REFERENCES),
            (std::vector<std::string>{
                "INFRA_REFERENCES infra:service:orders -> infra:aws_ecs_task_definition:orders",
                "INFRA_REFERENCES infra:aws_ecs_task_definition:orders -> infra:aws_iam_role:task",
                "INFRA_REFERENCES infra:aws_ecs_task_definition:orders -> infra:image:orders",
                "INFRA_REFERENCES infra:aws_ecs_task_definition:orders -> infra:aws_db_instance:orders",
                "INFRA_REFERENCES infra:aws_ecs_task_definition:orders -> infra:aws_s3_bucket:logs"}));
  ASSERT_EQ(main.fp.imports.size(), 1u);
  EXPECT_EQ(std::get<tarv_code_domain::ImportTarget::Module>(main.fp.imports[0].target.v).path,
            "terraform-aws-modules/vpc/aws");

  auto outputs = parse_fixture("outputs.tf");
  EXPECT_EQ(outputs.qnames(nk::FUNCTION),
            (std::vector<std::string>{"service::outputs::output.service_name", "service::outputs::output.db_endpoint"}));
  EXPECT_TRUE(outputs.fp.edges.size() == 2u);  // references from outputs make no edges
}

// Cut anywhere, or with bytes that are not UTF-8, a file still parses to a
// record with its module node first.
TEST(TerraformFixture, TruncatedAndInvalidInputsStillParse) {
  std::ifstream in(fs::path(TARV_SOURCE_DIR) / "parsers/code/terraform/tests/fixtures/service/main.tf", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  for (size_t cut = 0; cut < text.size(); cut += 3) {
    std::string src = text.substr(0, cut);
    if (cut % 2 == 0 && !src.empty()) src[cut / 2] = '\xff';
    auto r = tarv_parser_testing::parse_with(parse_file, src, "main.tf", "m");
    ASSERT_FALSE(r.fp.nodes.empty()) << cut;
    EXPECT_EQ(r.fp.nodes[0].id, tarv_parser_testing::id_of(nk::MODULE, "m")) << cut;
  }
}

}  // namespace smoke_test
}  // namespace tarv_parser_terraform::testing
