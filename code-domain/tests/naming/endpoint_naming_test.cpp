// Route and endpoint spelling: every producer and resolver must agree on
// these texts byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/naming/endpoint.h"

namespace naming_endpoint_naming_test {

namespace ep = tarv_code_domain::endpoint;

namespace {

using Opt = std::optional<std::string>;

TEST(EndpointNaming, QnamesKeepCanonicalPathsAsWritten) {
  struct Case {
    std::string_view verb, path, route, endpoint;
  } cases[] = {
      {"GET", "users/", "GET /users/", "endpoint:GET:/users/"},
      {"GET", "", "GET ", "endpoint:GET:"},
      {"GET", "<unresolved>", "GET <unresolved>", "endpoint:GET:<unresolved>"},
      {"GET", "${base}/x", "GET ${base}/x", "endpoint:GET:${base}/x"},
      {"GET", " //a", "GET /a", "endpoint:GET:/a"},
      {"POST", "/a?b", "POST /a?b", "endpoint:POST:/a?b"},
      {"get", "//x", "get //x", "endpoint:get://x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ep::route_qname(c.verb, c.path), c.route) << c.path;
    EXPECT_EQ(ep::endpoint_qname(c.verb, c.path), c.endpoint) << c.path;
  }
}

TEST(EndpointNaming, PathJoining) {
  for (auto p : {"", "///", "  ", "\u00a0/"}) EXPECT_EQ(ep::abs_path(p), "/") << p;
  EXPECT_EQ(ep::abs_path("a//b/"), "/a//b/");

  struct Join {
    std::string_view prefix, path, joined;
  } joins[] = {
      {"", "x", "x"},           {"/api/", "/", "/api/"},         {"/api//", "users", "/api/users"},
      {"/api", "//users", "/api//users"}, {"/api", "", "/api/"}, {"/", "x", "/x"},
  };
  for (const auto& j : joins) EXPECT_EQ(ep::join_path(j.prefix, j.path), j.joined) << j.prefix << "+" << j.path;

  EXPECT_EQ(ep::compose_route_path("", ""), "/");
  EXPECT_EQ(ep::compose_route_path("api", ""), "/api");
  EXPECT_EQ(ep::compose_route_path("api/", "/x"), "/api/x");

  std::vector<std::string_view> scopes{"/api", "", "admin/"};
  EXPECT_EQ(ep::join_scope(scopes, "users"), "/api/admin/users");
  EXPECT_EQ(ep::join_scope(std::vector<std::string_view>{}, ""), "/");
  EXPECT_EQ(ep::join_scope(std::vector<std::string>{"v1"}, "/x"), "/v1/x");
}

TEST(EndpointNaming, Owners) {
  struct Case {
    std::string_view qname, route;
    std::optional<std::string_view> owner;
  } cases[] = {
      {"GET /x @orders", "GET /x", "orders"},
      {"GET /x @", "GET /x @", std::nullopt},
      {"GET /x @a b", "GET /x @a b", std::nullopt},
      {"GET /x @a\u3000b", "GET /x @a\u3000b", std::nullopt},
      {"a @b @c", "a @b", "c"},
      {"GET /x", "GET /x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = ep::split_owner(c.qname);
    EXPECT_EQ(s.route, c.route) << c.qname;
    EXPECT_EQ(s.owner, c.owner) << c.qname;
  }
  EXPECT_EQ(ep::with_owner("GET /x", "orders"), "GET /x @orders");
  EXPECT_EQ(ep::with_owner("GET /x", ""), "GET /x");
}

TEST(EndpointNaming, UrlSplitting) {
  struct Case {
    std::string_view url;
    Opt host, path;
  } split[] = {
      {"wss://user:pw@svc:8080/a/b?x#y", "svc:8080", "/a/b"},
      {"wss://svc", "svc", "/"},
      {"api/x", std::nullopt, std::nullopt},
      {"a/b://c", std::nullopt, std::nullopt},
      {"/p?q", std::nullopt, "/p"},
      {"http://@/x", std::nullopt, "/x"},
      // A password holding '/' is part of the authority, never of the path.
      {"http://user:pa/55@api.host:8080/x", "api.host:8080", "/x"},
      {"redis://:p/w/d@cache", "cache", "/"},
      {"http://h:8080/p@q", "h:8080", "/p@q"},
      {"http://u:p?w#d@api.host/x?q#f", "api.host", "/x"},
      {"/r?to=http://u:p@h/x", std::nullopt, "/r"},
      // A scheme-relative URL leaves its user information out of the path;
      // without any, "//" starts a path.
      {"//admin:pw@svc/x", "svc", "/x"},
      {"//svc/x", std::nullopt, "//svc/x"},
  };
  for (const auto& c : split) {
    auto u = ep::url_split(c.url);
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }

  Case client[] = {
      {"${BASE}://x/y", std::nullopt, "/y"},
      {"wss://${HOST}/users", std::nullopt, "/users"},
      {"  https://api.example.com:443/v1 ", "api.example.com:443", "/v1"},
      {"1http://h/x", std::nullopt, "/x"},
      {"http://[::1]:80/x", "[::1]:80", "/x"},
      {"//admin:pw@svc/x", std::nullopt, "/x"},
  };
  for (const auto& c : client) {
    auto u = ep::client_url_split(c.url);
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }

  EXPECT_EQ(ep::url_to_path(" https://h/a#f "), Opt("/a"));
  EXPECT_EQ(ep::url_to_path("rel/a"), std::nullopt);

  struct Norm {
    std::string_view in, out;
    bool changed;
  } norms[] = {
      {"wss://svc/a?q", "/a", true}, {"/a", "/a", false},   {"?q", "?q", false},
      {"", "", false},               {"<unresolved>", "<unresolved>", false}, {"a/b?x", "a/b", true},
  };
  for (const auto& n : norms) {
    auto r = ep::normalise_client_path(n.in);
    EXPECT_EQ(r.path, n.out) << n.in;
    EXPECT_EQ(r.changed, n.changed) << n.in;
  }
}

// A URL whose path is a credential (a chat webhook, a bot token) keeps the
// secret segment out of the path and the recorded URL; look-alikes on other
// hosts or paths are kept as written.
TEST(EndpointNaming, PathTokensAreMasked) {
  struct Case {
    std::string_view url, path;
  } cases[] = {
      {"https://hooks.slack.com/services/T000/B000/XXXXSECRET", "/services/T000/B000/***"},
      {"https://HOOKS.SLACK.COM:443/services/T000/B000/XXXXSECRET", "/services/T000/B000/***"},
      {"https://discord.com/api/webhooks/123/TOKENSECRET", "/api/webhooks/123/***"},
      {"https://ptb.discordapp.com/api/v10/webhooks/123/TOKENSECRET/slack", "/api/v10/webhooks/123/***/slack"},
      {"https://api.telegram.org/bot123:AASECRET/sendMessage", "/bot***/sendMessage"},
      {"https://api.telegram.org/file/bot123:AASECRET/doc.pdf", "/file/bot***/doc.pdf"},
      {"https://example.com/services/T000/B000/visible", "/services/T000/B000/visible"},
      {"https://hooks.slack.com/workflows/T000/visible", "/workflows/T000/visible"},
      {"https://notdiscord.com/api/webhooks/123/visible", "/api/webhooks/123/visible"},
      {"https://api.telegram.org/botfather/getMe", "/botfather/getMe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ep::url_split(c.url).path, Opt(c.path)) << c.url;
    EXPECT_EQ(ep::normalise_client_path(c.url).path, c.path) << c.url;
    const std::string recorded = ep::mask_url_credentials(c.url);
    EXPECT_EQ(recorded.find("SECRET"), std::string::npos) << c.url;
    EXPECT_TRUE(recorded.ends_with(c.path)) << recorded;
  }
}

TEST(EndpointNaming, VerbTables) {
  using V = std::optional<std::string_view>;
  EXPECT_EQ(ep::jaxrs_verb("OPTIONS"), V("OPTIONS"));
  EXPECT_EQ(ep::jaxrs_verb("Get"), std::nullopt);
  EXPECT_EQ(ep::mapping_verb("Options"), V("OPTIONS"));
  EXPECT_EQ(ep::mapping_verb("DeleteMapping"), V("DELETE"));
  for (auto n : {"RequestMapping", "get", "HeadMapping", "exchange"}) EXPECT_EQ(ep::mapping_verb(n), std::nullopt) << n;
  EXPECT_EQ(ep::rest_template_verb("getForObject"), V("GET"));
  EXPECT_EQ(ep::rest_template_verb("optionsForAllow"), V("OPTIONS"));
  EXPECT_EQ(ep::rest_template_verb("put"), V("PUT"));
  EXPECT_EQ(ep::rest_template_verb("exchange"), std::nullopt);
  EXPECT_EQ(ep::rest_template_verb("deleteAll"), std::nullopt);
  EXPECT_EQ(ep::http_method_ref_verb("HttpMethod.GET"), V("GET"));
  EXPECT_EQ(ep::http_method_ref_verb("x(HttpMethod.Post, y)"), V("POST"));
  EXPECT_EQ(ep::http_method_ref_verb("HttpMethod.TRACE"), std::nullopt);
  EXPECT_EQ(ep::http_method_ref_verb("GET"), std::nullopt);
}

TEST(EndpointNaming, JvmAnnotationRoutes) {
  using A = ep::JvmAnnotation;
  using R = std::vector<ep::JvmRoute>;
  struct Case {
    std::vector<A> anns;
    std::string_view prefix;
    R routes;
  } cases[] = {
      {{{"GetMapping", std::nullopt}}, "", {}},
      {{{"GetMapping", std::nullopt}}, "/api", {{"GET", "/api"}}},
      {{{"GetMapping", ""}}, "", {{"GET", "/"}}},
      {{{"GetMapping", "x"}}, "api/", {{"GET", "/api/x"}}},
      {{{"GET", std::nullopt}, {"Path", "items"}}, "/api", {{"GET", "/api/items"}}},
      {{{"POST", std::nullopt}}, "/api", {{"POST", "/api"}}},
      {{{"Path", "x"}}, "", {{"ANY", "/x"}}},
      {{{"RequestMapping", "r"}, {"PostMapping", "p"}}, "", {{"ANY", "/r"}, {"POST", "/p"}}},
      {{{"Path", std::nullopt}, {"Path", "b"}}, "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ep::jvm_annotation_routes(c.anns, c.prefix), c.routes) << c.prefix;

  std::vector<A> cls{{"Service", "s"}, {"RequestMapping", ""}, {"Path", "/v1"}, {"Controller", "/c"}};
  EXPECT_EQ(ep::jvm_route_prefix(cls), "/v1");
  EXPECT_EQ(ep::jvm_route_prefix(std::vector<A>{{"RequestMapping", std::nullopt}}), "");
}

TEST(EndpointNaming, Receivers) {
  EXPECT_EQ(ep::ident_before("  client .get(", 9), "client");
  EXPECT_EQ(ep::ident_before("api_1", 99), "api_1");
  EXPECT_EQ(ep::ident_before("(.get", 1), "");
  for (auto n : {"_dio", "Dio", "HTTP", "apiClient", "userApi", "audio"}) EXPECT_TRUE(ep::is_http_client_receiver(n)) << n;
  for (auto n : {"axios", "$http", "httpx", "ap", "___", ""}) EXPECT_FALSE(ep::is_http_client_receiver(n)) << n;
}

TEST(EndpointNaming, EscEscapesEveryControl) {
  EXPECT_EQ(ep::esc("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(ep::esc("\t\r\x1f"), "\\u0009\\u000d\\u001f");
  EXPECT_EQ(ep::esc("é\x7f"), "é\x7f");
}

}  // namespace

}  // namespace naming_endpoint_naming_test
