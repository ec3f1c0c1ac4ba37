// Real Elixir sources no one here wrote (the library sources an Elixir
// installation ships, when present) parse without a failure; a small Phoenix
// application gives the records a router and a context should; and input
// nested far deeper than any thread stack could recurse is walked safely.

#include <filesystem>
#include <fstream>
#include <iterator>

#include "parsers/code/elixir/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/small_stack.h"
#include "core/src/nesting.h"

namespace tarv_parser_elixir::testing {
namespace smoke_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_ex{parse_file, "lib::my_app::accounts", "lib/my_app/accounts.ex"};

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ElixirSmoke, InstalledLibrarySourcesParse) {
  std::vector<fs::path> files;
  for (const char* root : {"/usr/lib/elixir", "/usr/share/elixir"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && (it->path().extension() == ".ex" || it->path().extension() == ".exs"))
        files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "no Elixir library sources installed";
  std::sort(files.begin(), files.end());
  size_t functions = 0;
  for (const auto& f : files) {
    auto r = parse_ex(read(f), "smoke::file", f.string());
    ASSERT_FALSE(r.fp.nodes.empty()) << f;
    for (const auto& [id, kind] : r.fp.nav.node_kinds) functions += kind == nk::FUNCTION;
  }
  EXPECT_GT(functions, files.size());
}

Parsed parse_fixture(const std::string& name) {
  fs::path p = fs::path(TARV_SOURCE_DIR) / "parsers/code/elixir/tests/fixtures/shop" / (name + ".ex");
  std::string text = read(p);
  EXPECT_FALSE(text.empty()) << p;
  return parse_ex(text, "lib::shop::" + name, "lib/shop/" + name + ".ex");
}

TEST(ElixirSmoke, PhoenixApplication) {
  auto router = parse_fixture("router");
  std::vector<std::string> got;
  for (const auto& n : router.fp.nodes)
    if (router.kind(n.id) == nk::ROUTE) got.push_back(router.qname(n.id));
  EXPECT_THAT(got, ElementsAre("GET /", "GET /api/orders", "POST /api/orders", "PUT /api/orders", "PATCH /api/orders",
                               "DELETE /api/orders", "GET /api/orders/:id/receipt", "POST /api/checkout"));
  EXPECT_THAT(router.refs(ec::HANDLED_BY), ElementsAre("Bare(\"home\")@15", "Bare(\"show\")@22", "Bare(\"create\")@23"));

  auto orders = parse_fixture("orders");
  const std::string m = "lib::shop::orders::Shop.Orders";
  EXPECT_EQ(cell_text(orders.node(nk::PACKAGE, m), ct::DOC),
            "The Orders context: placing orders and talking to the payment provider.");
  EXPECT_THAT(orders.qnames(nk::FUNCTION), ElementsAre(m + "::list_orders", m + "::place_order", m + "::create_order",
                                                       m + "::charge", m + "::refund"));
  EXPECT_EQ(cell_text(orders.node(nk::FUNCTION, m + "::list_orders"), ct::DOC),
            "Returns the list of orders for a customer.");
  EXPECT_EQ(cell_text(orders.node(nk::FUNCTION, m + "::charge"), ct::DOC),
            "Charges the order through the payment provider.");
  EXPECT_TRUE(orders.has_node(nk::STRUCT, m + "::LineItem::__struct__"));
  EXPECT_THAT(orders.calls_from(id_of(nk::FUNCTION, m + "::create_order")),
              ElementsAre("Attribute { base: \"Repo\", name: \"insert\" }",
                          "Attribute { base: \"Order\", name: \"changeset\" }"));
  EXPECT_EQ(orders.fp.imports.size(), 4u);  // Shop.Orders.{Order, LineItem} names two
  EXPECT_THAT(orders.lines("[doc]"),
              ElementsAre("[doc] elixir attrs attached=2 moduledoc=1 hidden=1 path=lib/shop/orders.ex"));
  EXPECT_THAT(orders.lines("[elixir-http-client]"),
              ElementsAre("[elixir-http-client] 2 endpoints in lib/shop/orders.ex"));
  EXPECT_TRUE(orders.has_node(nk::ENDPOINT, "endpoint:POST:/v2/charges"));
  EXPECT_TRUE(orders.has_node(nk::ENDPOINT, "endpoint:POST:/v2/refunds/${…}"));
}

using tarv_parser_testing::on_small_stack;

TEST(ElixirSmoke, DeepNestingDoesNotRecurse) {
  constexpr int kDepth = 20000;
  std::string calls = "def f do\n";
  for (int i = 0; i < kDepth; ++i) calls += "g(";
  calls += "Req.get!(\"/deep\")";
  for (int i = 0; i < kDepth; ++i) calls += ")";
  calls += "\nend";
  constexpr int kModules = 1000;
  std::string modules;
  for (int i = 0; i < kModules; ++i) modules += "defmodule M do\n";
  for (int i = 0; i < kModules; ++i) modules += "end\n";
  size_t sites = 0, packages = 0, endpoints = 0;
  on_small_stack([&] {
    auto r = parse_ex(calls);
    sites = r.fp.calls.size();
    endpoints = r.lines("[elixir-http-client]").size();
    packages = parse_ex(modules).qnames(nk::PACKAGE).size();
  });
  EXPECT_EQ(sites, size_t(kDepth) + 1);
  EXPECT_EQ(endpoints, 1u);
  // Modules deeper than the nesting bound are not recorded.
  EXPECT_EQ(packages, tarv_core::nesting::kMaxDepth);
}

}  // namespace smoke_test
}  // namespace tarv_parser_elixir::testing
