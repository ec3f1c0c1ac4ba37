// A small ASP.NET service (minimal APIs, a controller, an HttpClient with a
// Refit interface and an EF Core context), parsed file by file as the build
// would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "parsers/code/csharp/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_csharp::testing {
namespace smoke_test {

using namespace tarv_parser_testing::snippets;
constexpr std::string_view kQname = "src::Api::Orders";
const SnippetParser parse_cs{parse_file, kQname, "src/Api/Orders.cs"};

namespace fs = std::filesystem;

Parsed parse_fixture(const std::string& name) {
  fs::path p = fs::path(TARV_SOURCE_DIR) / "parsers/code/csharp/tests/fixtures/shop" / name;
  std::ifstream in(p, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty()) << p;
  std::string stem = name.substr(0, name.find('.'));
  return parse_cs(text, "Shop::Api::" + stem, "Shop.Api/" + name);
}

TEST(CsharpFixture, AspNetService) {
  auto program = parse_fixture("Program.cs");
  EXPECT_EQ(program.qnames(nk::ROUTE), (std::vector<std::string>{"GET /healthz", "GET /api/v1/orders/{id:int}",
                                                                  "POST /api/v1/orders",
                                                                  "DELETE /api/v1/orders/{id:int}"}));
  EXPECT_EQ(program.refs(ec::HANDLED_BY),
            (std::vector<std::string>{R"(Attribute { base: "OrderEndpoints", name: "GetById" }@16)",
                                      R"(Attribute { base: "OrderEndpoints", name: "Create" }@17)"}));
  EXPECT_EQ(program.fp.imports.size(), 4u);

  auto controller = parse_fixture("OrdersController.cs");
  EXPECT_EQ(controller.qnames(nk::ROUTE),
            (std::vector<std::string>{"ANY /api/orders", "GET /api/orders", "GET /api/orders/{id:int}",
                                      "POST /api/orders", "POST /api/orders/{id:int}/cancel"}));
  NodeId ctl = id_of(nk::CLASS, "Shop::Api::Controllers::OrdersController");
  EXPECT_EQ(controller.refs_from(ctl, ec::INJECTS),
            (std::vector<std::string>{"Bare(\"IOrderService\")", "Bare(\"ILogger\")"}));
  EXPECT_EQ(controller.refs_from(id_of(nk::METHOD, "Shop::Api::Controllers::OrdersController::Create"), ec::INJECTS),
            (std::vector<std::string>{"Bare(\"IClock\")"}));
  EXPECT_EQ(controller.cell(controller.node(nk::CLASS, "Shop::Api::Controllers::OrdersController"), ct::DOC),
            "<summary>Orders of the signed-in customer.</summary>");
  EXPECT_EQ(controller.field_type(ctl, "_orders"), "IOrderService");

  auto client = parse_fixture("InventoryClient.cs");
  EXPECT_EQ(client.qnames(nk::ENDPOINT),
            (std::vector<std::string>{"endpoint:GET:/stock/{sku}", "endpoint:POST:/reservations",
                                      "endpoint:GET:/stock/${\u2026}", "endpoint:DELETE:/reservations/${\u2026}"}));
  EXPECT_EQ(client.lines("[csharp-http-client]"),
            (std::vector<std::string>{
                "[csharp-http-client] 5 endpoints (refit=2 httpclient=3) in Shop.Api/InventoryClient.cs"}));
  EXPECT_EQ(client.field_type(id_of(nk::CLASS, "Shop::Api::Services::InventoryClient"), "http"), "HttpClient");

  auto db = parse_fixture("ShopDbContext.cs");
  std::vector<std::string> tables;
  for (const auto& n : db.fp.nodes)
    if (db.kind(n.id) == nk::DATA_ENTITY) tables.push_back(db.qname(n.id) + " " + n.cells[0].payload.str());
  EXPECT_EQ(tables, (std::vector<std::string>{
                        R"(data_entity:sql:Order {"orm":"efcore","table":"orders"})",
                        R"(data_entity:sql:OrderLine {"orm":"efcore","table":"order_lines"})",
                        R"(data_entity:sql:Customer {"orm":"efcore","table":"customers"})",
                        R"(data_entity:sql:AuditEntry {"orm":"efcore","table":"AuditEntry"})"}));
}

// Cut anywhere, or with bytes that are not UTF-8, a file still parses to a
// record with its module node first.
TEST(CsharpFixture, TruncatedAndInvalidInputsStillParse) {
  std::string text;
  for (const char* name : {"OrdersController.cs", "ShopDbContext.cs"}) {
    std::ifstream in(fs::path(TARV_SOURCE_DIR) / "parsers/code/csharp/tests/fixtures/shop" / name, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(text.empty());
  for (size_t cut = 0; cut < text.size(); cut += 5) {
    std::string src = text.substr(0, cut);
    if (cut % 3 == 0 && !src.empty()) src[cut / 2] = '\xff';
    auto r = parse_cs(src);
    ASSERT_FALSE(r.fp.nodes.empty()) << cut;
    EXPECT_EQ(r.fp.nodes[0].id, id_of(nk::MODULE, kQname)) << cut;
  }
}

}  // namespace smoke_test
}  // namespace tarv_parser_csharp::testing
