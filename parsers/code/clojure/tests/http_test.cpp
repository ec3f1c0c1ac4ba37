// Routes from the raw text and client calls from function definitions.
#include "parsers/code/clojure/src/parse.h"
#include "parsers/code/clojure/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_clojure::testing {
namespace http_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_clj{parse_file, "src::a::b::core", "src/a/b/core.clj"};
std::string q(std::string_view rest) { return parse_clj.q(rest); }

TEST(ClojureRoutes, CompojureAndReititTable) {
  struct Case {
    const char* src;
    std::vector<std::string> routes;
  } cases[] = {
      {R"((GET "/users/:id" [id] (show id)))", {"GET /users/:id"}},
      {R"((ANY "/health" [] ok))", {"ANY /health"}},
      {R"((GET  "/x" [] 1))", {}},
      {R"((POST "users" [] 1))", {"POST /users"}},
      {R"((GET "" [] 1))", {}},
      {R"(["/users" {:get list-users :post create-user}])", {"GET /users", "POST /users"}},
      {R"(["/users" {:name ::users}])", {}},
      {R"(["users" {:get h}])", {}},
      {R"(["/items" {:get {:handler h} :post {:handler p}}])", {"GET /items"}},
      {R"(["/a" {:get-all h :getter g}])", {}},
      {"[\n \"/b\",\n {:delete h}]", {"DELETE /b"}},
      {R"((GET "/same" [] 1) ["/same" {:get h}])", {"GET /same"}},
      // Each map ends at its own first "}"; a key between maps is in none.
      {R"(["/p" {:x 1}] ["/q" {:get h}] ["/r" {:post h :x {:get g}}])", {"GET /q", "GET /r", "POST /r"}},
      {R"(["/t" {:y 1}] :get ["/u" {:z 1}])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_clj(c.src).qnames(nk::ROUTE), c.routes) << c.src;
  auto r = parse_clj(R"((GET "/x" [] 1))");
  const auto* route = r.node(nk::ROUTE, "GET /x");
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->confidence, tarv_core::Confidence::Medium);
  EXPECT_EQ(cell_text(route, ct::ROUTE_METHOD), "GET");
}

// Maps that never close before the end run into each other; the text is
// still read once, not once per map (20,000 of them took a minute).
TEST(ClojureRoutes, RouteMapsRunningIntoEachOtherReadTheTextOnce) {
  constexpr int kMaps = 20000;
  std::string src = "(def r [";
  for (int i = 0; i < kMaps; ++i) src += "[\"/a" + std::to_string(i) + "\" {:x 1 ";
  src += ":post h}])";
  std::vector<std::string> got = parse_clj(src).qnames(nk::ROUTE);
  ASSERT_EQ(got.size(), size_t(kMaps));
  EXPECT_EQ(got.front(), "POST /a0");
  EXPECT_EQ(got.back(), "POST /a" + std::to_string(kMaps - 1));
}

// "VERB path confidence" of every ENDPOINT node, in order.
std::vector<std::string> endpoints(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes)
    if (r.kind(n.id) == nk::ENDPOINT)
      out.push_back(std::string(r.fp.nav.node_names.at(n.id)) + (n.confidence == tarv_core::Confidence::Strong ? " strong" : " medium"));
  return out;
}

TEST(ClojureClients, CallShapesTable) {
  const std::string ns =
      "(ns a.b.core (:require [clj-http.client :as http] [hato.client :as hc] [clj-http.client :as web.c-2]))\n";
  struct Case {
    const char* body;
    std::vector<std::string> endpoints;
    const char* summary;  // "" for none
  } cases[] = {
      {R"((http/get "/api/users"))", {"GET /api/users strong"}, "endpoints=1 (clj-http=1 hato=0)"},
      {R"((clj-http.client/delete "https://svc.example/api/x?y=1"))", {"DELETE /api/x strong"},
       "endpoints=1 (clj-http=1 hato=0)"},
      {R"((clj-http.lite.client/get "/lite"))", {"GET /lite strong"}, "endpoints=1 (clj-http=1 hato=0)"},
      {R"((http/post (str "/orders/" id)))", {"POST /orders/${…} medium"}, "endpoints=1 (clj-http=1 hato=0)"},
      // A template on a base URL the call does not know keeps the base as a
      // placeholder in front of its path; a bare base names no path.
      {R"((http/post (str base "/orders/" id)))", {"POST ${…}/orders/${…} medium"}, "endpoints=1 (clj-http=1 hato=0)"},
      {R"((http/get (str base id)))", {}, ""},
      {R"((hc/request {:method :put :url (format "/items/%d" id)}))", {"PUT /items/${…} medium"},
       "endpoints=1 (clj-http=0 hato=1)"},
      {R"((http/request {:request-method :patch :url "/p"}))", {"PATCH /p strong"}, "endpoints=1 (clj-http=1 hato=0)"},
      {R"((http/request {:method :fetch :url "/p"}))", {}, ""},
      {R"((http/get url))", {}, ""},
      {R"((get "/x"))", {}, ""},
      {R"('(http/get "/quoted"))", {}, ""},
      {R"((comment (http/get "/example")))", {}, ""},
      {R"((map #(http/get "/in-anon") xs))", {"GET /in-anon strong"}, "endpoints=1 (clj-http=1 hato=0)"},
      {R"((http/get (str "/a/" 1 "/b")))", {"GET /a/1/b strong"}, "endpoints=1 (clj-http=1 hato=0)"},
      // An alias is the whole word before the slash, whatever stands around it.
      {R"([{:k #(web.c-2/get "/dotted")}])", {"GET /dotted strong"}, "endpoints=1 (clj-http=1 hato=0)"},
      {R"((xhttp/get "/not-an-alias"))", {}, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_clj(ns + "(defn call [base id url xs] " + c.body + ")");
    EXPECT_EQ(endpoints(r), c.endpoints) << c.body;
    std::vector<std::string> want;
    if (*c.summary) want.push_back(std::string("[clj-http] ") + c.summary + " path=src/a/b/core.clj");
    EXPECT_EQ(r.lines("[clj-http]"), want) << c.body;
  }
  auto host = parse_clj(ns + "(defn call [] (http/get \"https://user:pw@api.example.com/v1/x\"))");
  const auto* node = host.node(nk::ENDPOINT, "endpoint:GET:/v1/x");
  EXPECT_THAT(cell_text(node, ct::ENDPOINT_HIT), ::testing::HasSubstr(R"("host":"api.example.com")"));
  EXPECT_THAT(cell_text(node, ct::ENDPOINT_HIT), ::testing::Not(::testing::HasSubstr("pw")));
  EXPECT_EQ(host.edge_count(id_of(nk::FUNCTION, q("call")), node->id, ec::CALLS), 1u);
}

TEST(ClojureClients, OnlyFunctionDefinitionsAreSearched) {
  auto r = parse_clj(
      "(ns a (:require [clj-http.client :as http]))\n(http/get \"/top\")\n(defrecord R [] P (m [_] (http/get \"/rec\")))");
  EXPECT_THAT(endpoints(r), IsEmpty());
}

TEST(ClojureFormats, TemplateTable) {
  struct Case {
    const char* fmt;
    const char* text;
    bool templated;
  } cases[] = {
      {"/items/%d", "/items/${…}", true},
      {"/a/%-10.2f/b", "/a/${…}/b", true},
      {"100%%/x", "100%/x", false},
      {"/end%", "/end", false},
      {"/flags%10", "/flags", false},
  };
  for (const auto& c : cases) {
    UrlTemplate t = format_template(c.fmt);
    EXPECT_EQ(t.text, c.text) << c.fmt;
    EXPECT_EQ(t.templated, c.templated) << c.fmt;
  }
}

}  // namespace http_test
}  // namespace tarv_parser_clojure::testing
