// A small Flutter app (a page, its API client on Dio, GoRouter routes and
// models), parsed file by file as the build would.
#include <fstream>
#include <iterator>

#include "parsers/code/dart/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_dart::testing {
namespace fixture_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_dart{parse_file, "app::main", "lib/main.dart"};

using tarv_code_domain::NavFact;

Parsed parse_fixture(const std::string& rel, const std::string& qname) {
  std::ifstream in(std::string(TARV_SOURCE_DIR) + "/parsers/code/dart/tests/fixtures/shop_app/" + rel,
                   std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(text.empty()) << rel;
  return parse_dart(text, qname, rel);
}

TEST(DartFixture, ApiClient) {
  auto r = parse_fixture("lib/api/api_client.dart", "shop_app::api::api_client");
  std::vector<std::string> eps;
  for (const auto& q : r.qnames(nk::ENDPOINT)) eps.push_back(q);
  EXPECT_EQ(eps, (std::vector<std::string>{"endpoint:GET:/api/users", "endpoint:GET:/api/users/${…}",
                                           "endpoint:POST:/api/orders", "endpoint:DELETE:/api/orders/${…}"}));
  NodeId client = id_of(nk::CLASS, "shop_app::api::api_client::ApiClient");
  EXPECT_EQ(r.field_type(client, "_dio"), "Dio");
  EXPECT_EQ(r.field_type(client, "_cache"), "ResponseCache");
  EXPECT_EQ(cell_text(r.node(nk::CLASS, "shop_app::api::api_client::ApiClient"), ct::DOC),
            "Talks to the shop backend.");
  NodeId module = id_of(nk::MODULE, "shop_app::api::api_client");
  std::vector<std::string> facts;
  for (const auto& f : r.facts(module)) {
    if (auto* v = std::get_if<NavFact::ValueLiteral>(&f.v)) facts.push_back(v->name + "=" + v->value);
    if (auto* b = std::get_if<NavFact::ClientBase>(&f.v)) facts.push_back("base " + b->expr);
  }
  EXPECT_EQ(facts, (std::vector<std::string>{"base kApiBase", "base 'https://staging.shop.example.com'",
                                             "ApiPaths.users=/api/users", "ApiPaths.orders=/api/orders",
                                             "ApiPaths.health=/health", "kApiBase=https://api.shop.example.com"}));
  // Calls inside the mapping closure are not the method's own.
  auto calls = r.sites_from(id_of(nk::METHOD, "shop_app::api::api_client::ApiClient::createOrder"));
  EXPECT_EQ(calls, (std::vector<std::string>{"Bare(\"log\")@41", "Attribute { base: \"_dio\", name: \"post\" }@40"}));
  EXPECT_TRUE(r.qnames(nk::ROUTE).empty());
  EXPECT_EQ(r.err,
            "[dart-dio-base] bases=2 (copy=0) literals=4 file=lib/api/api_client.dart\n");
}

TEST(DartFixture, Router) {
  auto r = parse_fixture("lib/router.dart", "shop_app::router");
  EXPECT_EQ(r.qnames(nk::ROUTE),
            (std::vector<std::string>{"page:/", "page:users", "page:users/:id", "page:/orders"}));
  EXPECT_EQ(r.count(nk::STATE_VAR, "shop_app::router::appRouter"), 1u);
  EXPECT_EQ(r.fp.imports.size(), 3u);
}

TEST(DartFixture, Models) {
  auto r = parse_fixture("lib/models/user.dart", "shop_app::models::user");
  EXPECT_EQ(r.qnames(nk::ATTRIBUTE),
            (std::vector<std::string>{"shop_app::models::user::Role::admin", "shop_app::models::user::Role::customer"}));
  EXPECT_EQ(r.refs(ec::INHERITS_FROM), std::vector<std::string>{"Bare(\"Entity\")@14"});
  EXPECT_EQ(r.refs(ec::IMPLEMENTS), (std::vector<std::string>{"Bare(\"Comparable\")@14", "Bare(\"Serializable\")@14"}));
  // The unnamed extension on User joins User; the named one is its own container.
  EXPECT_EQ(r.count(nk::METHOD, "shop_app::models::user::User::initials"), 1u);
  EXPECT_EQ(r.count(nk::METHOD, "shop_app::models::user::UserList::admins"), 1u);
  EXPECT_EQ(r.count(nk::METHOD, "shop_app::models::user::Role::Role"), 1u);
  EXPECT_EQ(r.count(nk::METHOD, "shop_app::models::user::User::fromJson"), 1u);
}

TEST(DartFixture, Page) {
  auto r = parse_fixture("lib/pages/users_page.dart", "shop_app::pages::users_page");
  const std::string st = "shop_app::pages::users_page::_UsersPageState";
  EXPECT_EQ(r.field_type(id_of(nk::CLASS, st), "api"), "ApiClient");
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, st + "::initState")),
            std::vector<std::string>{"SelfMethod(\"_load\")@21"});
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, st + "::_load")),
            (std::vector<std::string>{"Bare(\"setState\")@27", "Attribute { base: \"api\", name: \"fetchUsers\" }@26",
                                      "Bare(\"setState\")@25"}));
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, st + "::_open")),
            std::vector<std::string>{"Attribute { base: \"context\", name: \"go\" }@34"});
}

}  // namespace fixture_test
}  // namespace tarv_parser_dart::testing
