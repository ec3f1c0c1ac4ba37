// The HTTP path normal form, API prefixes and endpoint qnames.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/resolvers/http_path.h"

namespace tarv_graph::resolvers::http {
namespace http_path_test {

using ::testing::ElementsAre;

TEST(HttpPath, NormalForm) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/users/:id", "/users/{}"},        {" users//{id}/ ", "/users/{}"}, {"/files/*path", "/files/{}"},
      {"/blog/[slug]/edit", "/blog/{}/edit"}, {"/x/<unresolved>", "/x/<unresolved>"}, {"/a/*/b", "/a/*/b"},
      {"/search?q=1", "/search?q=1"},      {"", "/"},                        {"///", "/"},
      {"   ", "/"},                         {"/{}/", "/{}"},                  {"/a/{b}c", "/a/{b}c"},
      {"/${BASE}/users", "/{}/users"},      {"/user-${id}", "/{}"},           {"/v1:batchGet", "/v1:batchGet"},
      {"/<x>/<>/[]", "/{}/<>/[]"},          {"/*1x/*_r", "/*1x/{}"},           {"\u3000/a\u3000", "/a"},
  };
  for (const auto& [in, want] : rows) {
    EXPECT_EQ(normalise_http_path(in), want) << in;
    EXPECT_EQ(normalise_http_path(want), want) << "idempotent: " << want;
  }
  EXPECT_EQ(fold_kind("<int:id>"), FoldKind::angle);
  EXPECT_EQ(fold_kind("[[...slug]]"), FoldKind::bracket);
  EXPECT_EQ(fold_kind("*rest"), FoldKind::star);
  EXPECT_EQ(fold_kind("*"), std::nullopt);
}

TEST(HttpPath, ApiPrefixes) {
  unsetenv("TARV_API_PREFIXES");
  EXPECT_THAT(api_prefixes(), ElementsAre("protected", "api", "public", "internal", "v1", "v2", "v3"));
  setenv("TARV_API_PREFIXES", " /Gateway/ , , V9", 1);
  EXPECT_THAT(api_prefixes(), ElementsAre("gateway", "v9"));
  setenv("TARV_API_PREFIXES", ",", 1);
  EXPECT_TRUE(api_prefixes().empty());
  setenv("TARV_API_PREFIXES", "  ", 1);
  EXPECT_EQ(api_prefixes().size(), 7u);
  unsetenv("TARV_API_PREFIXES");

  auto def = api_prefixes();
  EXPECT_THAT(strip_api_prefixes("/api/v1/users", def), ElementsAre("/v1/users", "/users"));
  EXPECT_THAT(strip_api_prefixes("/api/users", def), ElementsAre("/users"));
  EXPECT_THAT(strip_api_prefixes("/api/v1", def), ElementsAre("/v1"));
  EXPECT_TRUE(strip_api_prefixes("/api", def).empty());
  EXPECT_TRUE(strip_api_prefixes("/users/api/x", def).empty());
  EXPECT_TRUE(strip_api_prefixes("/API/x", def).empty());
  EXPECT_THAT(strip_api_prefixes("/v2/api/v1/x", def), ElementsAre("/api/v1/x", "/v1/x"));
  EXPECT_THAT(strip_api_prefixes("/api/api/api/x", {"api"}), ElementsAre("/api/api/x", "/api/x"));
}

TEST(HttpPath, EndpointQname) {
  using P = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_endpoint_qname("endpoint:get:/users/{id} @web"), P({"GET", "/users/{id}"}));
  EXPECT_EQ(parse_endpoint_qname("endpoint:POST:/a:b"), P({"POST", "/a:b"}));
  EXPECT_EQ(parse_endpoint_qname("endpoint:get:"), P({"GET", ""}));
  EXPECT_EQ(parse_endpoint_qname("endpoint:/x"), std::nullopt);
  EXPECT_EQ(parse_endpoint_qname("endpoint:"), std::nullopt);
  EXPECT_EQ(parse_endpoint_qname("route:GET /x"), std::nullopt);
}

}  // namespace http_path_test
}  // namespace tarv_graph::resolvers::http
