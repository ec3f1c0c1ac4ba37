// The HTTP route index, its probe ladder, the resolver's fallbacks and
// narrowing, and outside-host endpoints.
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/cells/position.h"
#include "code-domain/src/evidence.h"
#include "graph/src/resolvers/http.h"
#include "graph/src/resolvers/http_path.h"
#include "graph/tests/merged_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers::http {
namespace http_resolver_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace t = tarv_graph::testing;

tarv_core::Cell hit(std::string json) { return {t::ct::ENDPOINT_HIT, tarv_core::CellPayload::json(std::move(json))}; }
tarv_core::Cell method_text(std::string m) { return {t::ct::ROUTE_METHOD, tarv_core::CellPayload::text(std::move(m))}; }
tarv_core::Cell method_json(std::string j) { return {t::ct::ROUTE_METHOD, tarv_core::CellPayload::json(std::move(j))}; }

class Env : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("TARV_API_PREFIXES"); }
};

// ---- matcher ---------------------------------------------------------------

class RouteMatcher : public Env {};

TEST_F(RouteMatcher, ProbeLadder) {
  t::RepoBuilder r(1);
  NodeId users = r.add(t::nk::ROUTE, "GET /users/{id}", "u");
  NodeId health_any = r.add(t::nk::ROUTE, "ANY /health", "h");
  NodeId health_get = r.add(t::nk::ROUTE, "GET /health", "h");
  NodeId v1 = r.add(t::nk::ROUTE, "GET /api/v1/users", "v");
  NodeId plain = r.add(t::nk::ROUTE, "GET /accounts", "a");
  NodeId orders = r.add(t::nk::ROUTE, "route:/orders", "o", std::nullopt,
                        {method_text("get"), method_json(R"({"method": "POST"})"), method_json(R"({"x":1})")});
  r.add(t::nk::ROUTE, "GET users", "bad");
  r.add(t::nk::ROUTE, "GET /nav", "n", std::nullopt,
        {{t::ct::ORIGIN, tarv_core::CellPayload::json(R"({"provenance":"nav_route"})")}});
  r.graph().nodes[1].confidence = Confidence::Medium;  // ANY /health
  std::vector<types::RepoGraph> repos{r.take()};
  HttpRouteMatcher m(repos);
  struct Row {
    std::string method, path;
    std::vector<RouteHit> want;
  };
  const auto S = Confidence::Strong, M = Confidence::Medium;
  const std::vector<Row> rows = {
      {"get", "/users/:id/", {{"exact", users, S, true}}},
      {"GET", "/users/42", {{"exact", users, M, false}}},
      {"DELETE", "/health", {{"any", health_any, M, false}}},
      {"GET", "/health", {{"exact", health_get, S, true}}},
      {"GET", "/users", {{"route_prefix", v1, M, false}}},
      {"GET", "/api/v1/accounts", {{"endpoint_prefix", plain, S, false}}},
      {"GET", "/orders", {{"exact", orders, S, true}}},
      {"post", "orders", {{"exact", orders, S, true}}},
      {"PUT", "/orders", {}},
      {"GET", "/nav", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(m.lookup(row.method, row.path), row.want) << row.method << " " << row.path;

  // The prefix list is read when the matcher is built.
  setenv("TARV_API_PREFIXES", "Gateway", 1);
  t::RepoBuilder gw(2);
  NodeId gw_users = gw.add(t::nk::ROUTE, "GET /gateway/users", "g");
  gw.add(t::nk::ROUTE, "GET /api/orders", "o");
  std::vector<types::RepoGraph> gw_repos{gw.take()};
  HttpRouteMatcher custom(gw_repos);
  EXPECT_EQ(custom.lookup("GET", "/users"), (std::vector<RouteHit>{{"route_prefix", gw_users, M, false}}));
  EXPECT_EQ(custom.lookup("GET", "/orders"), std::vector<RouteHit>{}) << "'api' is no prefix under this list";
}

// A concrete request path fills the placeholders of the templates that
// serve it; the most literal template wins, and a template of placeholders
// alone serves nothing.
TEST_F(RouteMatcher, ConcreteSegmentsFillTemplates) {
  t::RepoBuilder r(1);
  NodeId pay = r.add(t::nk::ROUTE, "POST /api/orders/<order_id>/pay", "p");
  NodeId item = r.add(t::nk::ROUTE, "GET /orders/:id/items/{item}", "i");
  NodeId latest = r.add(t::nk::ROUTE, "GET /orders/{id}/items/latest", "l");
  NodeId any = r.add(t::nk::ROUTE, "ANY /carts/[cart]", "c");
  NodeId weak = r.add(t::nk::ROUTE, "GET /users/{id}", "w");
  // A lone "*" takes any one segment, as a placeholder does.
  NodeId pet = r.add(t::nk::ROUTE, "GET /owners/*/pets/{petId}", "s");
  r.add(t::nk::ROUTE, "GET /{page}", "catchall");
  r.add(t::nk::ROUTE, "GET /{a}/{b}", "catchall2");
  r.add(t::nk::ROUTE, "GET /*", "catchall3");
  r.graph().nodes[4].confidence = Confidence::Weak;
  std::vector<types::RepoGraph> repos{r.take()};
  HttpRouteMatcher m(repos);
  struct Row {
    std::string method, path;
    std::vector<RouteHit> want;
  };
  const auto M = Confidence::Medium, W = Confidence::Weak;
  const std::vector<Row> rows = {
      {"POST", "/api/orders/42/pay", {{"exact", pay, M, false}}},
      {"POST", "/orders/42/pay", {{"route_prefix", pay, M, false}}},
      {"POST", "/v1/api/orders/42/pay", {{"endpoint_prefix", pay, M, false}}},
      {"GET", "/orders/7/items/3", {{"exact", item, M, false}}},
      {"GET", "/orders/7/items/latest", {{"exact", latest, M, false}}},
      {"GET", "/api/orders/7/items/3", {{"endpoint_prefix", item, M, false}}},
      {"DELETE", "/carts/9", {{"any", any, M, false}}},
      {"GET", "/users/5", {{"exact", weak, W, false}}},
      {"GET", "/about", {}},
      {"GET", "/a/b", {}},
      {"PUT", "/orders/42/pay", {}},
      {"GET", "/owners/3/pets/4", {{"exact", pet, M, false}}},
      {"GET", "/api/owners/3/pets/4", {{"endpoint_prefix", pet, M, false}}},
      {"GET", "/owners/*/pets/{id}", {{"exact", pet, Confidence::Strong, true}}},
      {"GET", "/owners/3/pets", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(m.lookup(row.method, row.path), row.want) << row.method << " " << row.path;
}

// A route whose last segment is a catch-all serves the rest of the path,
// one segment or many, and none where the syntax allows an empty rest; a
// catch-all anywhere else takes one segment, as a placeholder does.
TEST_F(RouteMatcher, CatchAllTakesTheRest) {
  struct Row {
    std::vector<std::string> routes;
    std::string path;
    std::string want;  // the routes reached, one "qname tier" line each
  };
  const std::vector<Row> rows = {
      {{"GET /static/*filepath"}, "/static/a/b/c.css", "GET /static/*filepath exact\n"},
      {{"GET /static/*filepath"}, "/static/a.css", "GET /static/*filepath exact\n"},
      {{"GET /static/*filepath"}, "/static/", "GET /static/*filepath exact\n"},
      {{"GET /static/*filepath"}, "/stat/a/b", ""},
      {{"GET /static/*filepath"}, "/assets/static/a", ""},
      {{"GET /files/{path...}"}, "/files/a/b", "GET /files/{path...} exact\n"},
      {{"GET /files/{path...}"}, "/files", "GET /files/{path...} exact\n"},
      {{"GET /blob/{*path}", "GET /blob2/{**path}"}, "/blob2/a/b", "GET /blob2/{**path} exact\n"},
      {{"GET /res/**"}, "/res", "GET /res/** exact\n"},
      {{"GET /res/**"}, "/res/a/b", "GET /res/** exact\n"},
      {{"GET /assets/*"}, "/assets/img/logo.png", "GET /assets/* exact\n"},
      {{"GET /docs/:rest*"}, "/docs", "GET /docs/:rest* exact\n"},
      {{"GET /docs/:rest+"}, "/docs", ""},
      {{"GET /docs/[...slug]"}, "/docs/a/b", "GET /docs/[...slug] exact\n"},
      {{"GET /docs/[...slug]"}, "/docs", ""},
      {{"GET /docs/[[...slug]]"}, "/docs", "GET /docs/[[...slug]] exact\n"},
      {{"GET /dl/<path:name>"}, "/dl/a/b", "GET /dl/<path:name> exact\n"},
      {{"GET /dl/<path:name>"}, "/dl", ""},
      {{"GET /rx/{path:.*}"}, "/rx/a/b", "GET /rx/{path:.*} exact\n"},
      {{"GET /rx/{path: .+}"}, "/rx", ""},
      {{"GET /rx/{id:[0-9]+}"}, "/rx/1/2", ""},
      // Placeholders of a client path fill the rest as values do.
      {{"GET /static/*filepath"}, "/static/${dir}/${file}", "GET /static/*filepath exact\n"},
      {{"GET /api/static/*filepath"}, "/static/a/b", "GET /api/static/*filepath route_prefix\n"},
      {{"POST /static/*filepath"}, "/static/a/b", ""},
      // Not the last segment: one segment, never a span.
      {{"GET /a/*rest/b"}, "/a/x/y/b", ""},
      {{"GET /a/*rest/b"}, "/a/x/b", "GET /a/*rest/b exact\n"},
      {{"GET /a/**/b"}, "/a/x/y/b", ""},
      // Without a literal before it a catch-all would serve every path.
      {{"GET /*path"}, "/a/b", ""},
      {{"GET /{tenant}/*rest"}, "/t/a/b", ""},
      // The template that spells more of the path wins over a catch-all.
      {{"GET /static/{name}", "GET /static/*filepath"}, "/static/a", "GET /static/{name} exact\n"},
      {{"GET /static/{name}", "GET /static/*filepath"}, "/static/a/b", "GET /static/*filepath exact\n"},
      {{"GET /api/*", "GET /api/users/{id}"}, "/api/users/5", "GET /api/users/{id} exact\n"},
      {{"GET /v2/*", "GET /v2/users/*"}, "/v2/users/5/pets", "GET /v2/users/* exact\n"},
  };
  for (const Row& row : rows) {
    t::RepoBuilder r(1);
    std::vector<std::pair<NodeId, std::string>> qnames;
    for (const std::string& q : row.routes) qnames.emplace_back(r.add(t::nk::ROUTE, q, "r"), q);
    std::vector<types::RepoGraph> repos{r.take()};
    HttpRouteMatcher m(repos);
    std::string got;
    for (const RouteHit& h : m.lookup("GET", row.path)) {
      for (const auto& [id, q] : qnames)
        if (id == h.node) got += q + " " + h.tier + "\n";
      EXPECT_EQ(h.confidence, Confidence::Medium) << row.path;
    }
    EXPECT_EQ(got, row.want) << row.routes.front() << " <- " << row.path;
  }
}

TEST_F(RouteMatcher, IndexCensusAndMounts) {
  t::RepoBuilder r(1);
  NodeId orders = r.add(t::nk::ROUTE, "GET /orders @svc/a", "o");
  r.add(t::nk::ROUTE, "GET users", "bad");
  r.add(t::nk::ROUTE, "route:/files/*path", "f", std::nullopt, {method_text("GET")});
  r.add(t::nk::ROUTE, "GET /nav", "n", std::nullopt,
        {{t::ct::ORIGIN, tarv_core::CellPayload::text(R"(x "provenance":"nav_route")")}});
  types::RepoGraph g = r.take();
  std::vector<types::RepoGraph> repos{g, g};  // one node in two graphs counts once

  RouteMounts mounts;
  mounts.add(orders, "gateway", Confidence::Medium);
  mounts.add(orders, "gateway", Confidence::Weak);
  mounts.add(orders, "/edge/", Confidence::Strong);
  mounts.add(orders, "gateway", Confidence::Weak);
  using Mount = std::pair<std::string, Confidence>;
  ASSERT_NE(mounts.of(orders), nullptr);
  EXPECT_EQ(*mounts.of(orders), (std::vector<Mount>{{"gateway", Confidence::Medium}, {"/edge/", Confidence::Strong}}));
  HttpMatchStats stats;
  RouteIndex idx = build_route_index(repos, api_prefixes(), &mounts, stats);
  EXPECT_EQ(stats.routes, 3u);
  EXPECT_EQ(stats.nav_excluded, 2u);
  EXPECT_THAT(stats.census.noncanonical, ElementsAre("GET users"));
  EXPECT_THAT(stats.census.pathonly, ElementsAre("route:/files/*path"));
  EXPECT_EQ(stats.splat, 1u);
  EXPECT_EQ(stats.owner_routes, 1u);
  EXPECT_EQ(stats.mount_routes, 1u);
  EXPECT_EQ(stats.mount_keys, 2u);
  EXPECT_EQ(idx.owners.names(), std::vector<std::string>{"svc/a"});
  ASSERT_EQ(idx.by_path.count(RouteKey{"GET", "/gateway/orders"}), 1u);
  const RouteTarget& gw = idx.by_path.at(RouteKey{"GET", "/gateway/orders"})[0];
  EXPECT_TRUE(gw.mounted);
  EXPECT_EQ(gw.confidence, Confidence::Medium) << "a weaker repeat of a mount changes nothing";
  EXPECT_EQ(idx.by_path.at(RouteKey{"GET", "/edge/orders"}).size(), 1u);
  EXPECT_EQ(idx.stripped.count(RouteKey{"GET", "/orders"}), 0u) << "mounted paths stay out of the stripped map";

  mounts.add(orders, "gateway", Confidence::Strong);
  HttpMatchStats again;
  EXPECT_EQ(build_route_index(repos, api_prefixes(), &mounts, again).by_path.at(RouteKey{"GET", "/gateway/orders"})[0].confidence,
            Confidence::Strong);
}

// ---- resolver --------------------------------------------------------------

struct Built {
  merged::MergedGraph graph;
  std::string err;
};

std::string describe(const merged::MergedGraph& g) {
  std::string out;
  for (const tarv_core::Edge& e : g.cross_edges) {
    std::string from, to;
    for (const auto& r : g.repos) {
      if (auto q = r.nav.node_qnames.find(e.from); q != r.nav.node_qnames.end()) from = q.text();
      if (auto q = r.nav.node_qnames.find(e.to); q != r.nav.node_qnames.end()) to = q.text();
    }
    auto ev = tarv_code_domain::evidence::Evidence::of(e);
    out += fmt::format("{} -> {} [{} {}]\n", from, to, tarv_core::confidence_text(e.confidence),
                       ev && ev->rule ? *ev->rule : "-");
  }
  return out;
}

Built run(std::vector<types::RepoGraph> repos, const RouteMounts& mounts = {}) {
  Built b;
  b.graph.repos = std::move(repos);
  tarv_testing::StderrCapture cap;
  MountedHttpResolver(mounts).resolve(b.graph);
  b.err = cap.take();
  return b;
}

class HttpResolver : public Env {};

TEST_F(HttpResolver, TiersAndFallbacks) {
  struct Row {
    std::string name;
    std::vector<std::string> routes;  // qnames in repository 2
    std::string endpoint;             // qname in repository 1
    Confidence endpoint_confidence;
    std::string want;
  };
  const auto S = Confidence::Strong, W = Confidence::Weak;
  std::string deep;  // deeper than any route a service serves
  for (int i = 0; i < 70; ++i) deep += "/s" + std::to_string(i);
  const std::vector<Row> rows = {
      // Its tails would cost the square of its length: a deep path pairs
      // only whole.
      {"a deep path pairs whole", {"GET " + deep}, "endpoint:GET:" + deep, S,
       "endpoint:GET:" + deep + " -> GET " + deep + " [strong exact]\n"},
      {"a deep path has no tails", {"GET /svc" + deep}, "endpoint:GET:${API}" + deep, S, ""},
      {"exact across repositories", {"GET /users/:id"}, "endpoint:GET:/users/{id}", W,
       "endpoint:GET:/users/{id} -> GET /users/:id [weak exact]\n"},
      {"base fold", {"GET /v1/users"}, "endpoint:GET:${API}/v1/users", S,
       "endpoint:GET:${API}/v1/users -> GET /v1/users [medium base_fold]\n"},
      {"base fold of a weak endpoint", {"GET /v1/users"}, "endpoint:GET:${API}/v1/users", W,
       "endpoint:GET:${API}/v1/users -> GET /v1/users [weak base_fold]\n"},
      // A URL of placeholders alone names no route, not even the root.
      {"placeholder only", {"GET /"}, "endpoint:GET:${API}", S, ""},
      {"placeholder with a query", {"GET /", "GET /{id}"}, "endpoint:GET:${url}?page=2", S, ""},
      {"placeholder and a slash", {"GET /"}, "endpoint:GET:${BASE_URL}/", S, ""},
      {"two placeholders", {"GET /{id}", "GET /{a}/{b}"}, "endpoint:GET:${BASE}/${id}", S, ""},
      {"a literal root still pairs", {"GET /"}, "endpoint:GET:/", S, "endpoint:GET:/ -> GET / [strong exact]\n"},
      {"mount-segment fold", {"GET /svc-a/orders/{id}"}, "endpoint:GET:${API}/orders/{id}", S,
       "endpoint:GET:${API}/orders/{id} -> GET /svc-a/orders/{id} [medium base_fold]\n"},
      {"ambiguous mount-segment fold", {"GET /svc-a/orders", "GET /svc-b/orders"}, "endpoint:GET:${API}/orders", S, ""},
      {"mount-segment fold under two segments", {"GET /gw/svc/orders/{id}", "GET /gw/other/items"},
       "endpoint:GET:${API}/svc/orders/{id}", S,
       "endpoint:GET:${API}/svc/orders/{id} -> GET /gw/svc/orders/{id} [medium base_fold]\n"},
      {"mount-segment fold of a path with an empty segment", {"GET /svc-a//orders/"}, "endpoint:GET:${API}/orders", S,
       "endpoint:GET:${API}/orders -> GET /svc-a//orders/ [medium base_fold]\n"},
      {"suffix, longest first", {"GET /api/b/c", "GET /v1/b/c", "GET /c"}, "endpoint:GET:${API}/a/b/c", S,
       "endpoint:GET:${API}/a/b/c -> GET /api/b/c [weak suffix]\n"
       "endpoint:GET:${API}/a/b/c -> GET /v1/b/c [weak suffix]\n"},
      {"suffix with more than three routes stops",
       {"GET /api/b/c", "GET /v1/b/c", "GET /v2/b/c", "GET /v3/b/c", "GET /c"},
       "endpoint:GET:${API}/a/b/c",
       S,
       ""},
      {"placeholder-only suffix skipped", {"GET /c"}, "endpoint:GET:${API}/a/{}/c", S,
       "endpoint:GET:${API}/a/{}/c -> GET /c [weak suffix]\n"},
      {"no fallback without a leading placeholder", {"GET /b"}, "endpoint:GET:/a/b", S, ""},
      // A concrete client path fills the placeholders of the route that
      // serves it, at most medium: the client names one value the route takes.
      {"a concrete path fills a template", {"GET /owners/{ownerId}/pets"}, "endpoint:GET:/owners/123/pets", S,
       "endpoint:GET:/owners/123/pets -> GET /owners/{ownerId}/pets [medium exact]\n"},
      {"a weak endpoint fills a template", {"GET /owners/:id"}, "endpoint:GET:/owners/123", W,
       "endpoint:GET:/owners/123 -> GET /owners/:id [weak exact]\n"},
      {"the most literal template wins", {"GET /owners/{id}/pets", "GET /owners/{id}/{rel}"},
       "endpoint:GET:/owners/1/pets", S, "endpoint:GET:/owners/1/pets -> GET /owners/{id}/pets [medium exact]\n"},
      {"a route spelled as the path hides the template", {"GET /users/me", "GET /users/{id}"}, "endpoint:GET:/users/me",
       S, "endpoint:GET:/users/me -> GET /users/me [strong exact]\n"},
      {"a template filled behind a stripped prefix", {"GET /api/owners/{id}"}, "endpoint:GET:/owners/5", S,
       "endpoint:GET:/owners/5 -> GET /api/owners/{id} [medium route_prefix]\n"},
      {"a template of placeholders alone serves nothing", {"GET /{a}/{b}"}, "endpoint:GET:/owners/5", S, ""},
      {"a segment may fill a placeholder or spell a literal", {"GET /{tenant}/orders/{id}", "GET /shop/{x}/{id}"},
       "endpoint:GET:/shop/orders/5", S,
       "endpoint:GET:/shop/orders/5 -> GET /shop/{x}/{id} [medium exact]\n"
       "endpoint:GET:/shop/orders/5 -> GET /{tenant}/orders/{id} [medium exact]\n"},
      {"a filled template keeps its method", {"PUT /owners/{id}"}, "endpoint:GET:/owners/5", S, ""},
      {"a catch-all takes the rest of a client path", {"GET /static/*filepath"}, "endpoint:GET:/static/a/b", S,
       "endpoint:GET:/static/a/b -> GET /static/*filepath [medium exact]\n"},
      // A lone "*" route segment takes any one segment.
      {"a placeholder fills a star segment", {"GET /owners/*/pets/{petId}"},
       "endpoint:GET:/owners/${ownerId}/pets/${petId}", S,
       "endpoint:GET:/owners/${ownerId}/pets/${petId} -> GET /owners/*/pets/{petId} [medium exact]\n"},
      {"a value fills a star segment", {"POST /owners/*/pets/{petId}/visits"},
       "endpoint:POST:/api/owners/1/pets/2/visits", S,
       "endpoint:POST:/api/owners/1/pets/2/visits -> POST /owners/*/pets/{petId}/visits [medium endpoint_prefix]\n"},
      // Behind a base that could not be read, a value fills the template of
      // the route as it does in a path without one.
      {"a value behind an unknown base fills a template", {"GET /owners/{id}/pets"},
       "endpoint:GET:${API}/owners/5/pets", S,
       "endpoint:GET:${API}/owners/5/pets -> GET /owners/{id}/pets [medium base_fold]\n"},
      {"a value behind an unknown base keeps a weak endpoint weak", {"GET /api/owners/{id}"},
       "endpoint:GET:${API}/owners/5", W, "endpoint:GET:${API}/owners/5 -> GET /api/owners/{id} [weak base_fold]\n"},
      {"a value behind an unknown base fills no template of placeholders alone", {"GET /{a}/{b}"},
       "endpoint:GET:${API}/owners/5", S, ""},
      {"unresolved path skipped", {"GET /<unresolved>"}, "endpoint:GET:<unresolved>", S, ""},
  };
  for (const Row& row : rows) {
    t::RepoBuilder client(1), server(2);
    client.add(t::nk::ENDPOINT, row.endpoint, "e");
    client.graph().nodes.back().confidence = row.endpoint_confidence;
    for (const std::string& q : row.routes) server.add(t::nk::ROUTE, q, "r");
    Built b = run({client.take(), server.take()});
    EXPECT_EQ(describe(b.graph), row.want) << row.name << "\n" << b.err;
  }
}

TEST_F(HttpResolver, DiagnosticsAndTally) {
  t::RepoBuilder client(1), server(2);
  client.add(t::nk::ENDPOINT, "endpoint:GET:/users/{id} @web", "e", std::nullopt,
             {hit(R"({"raw":"https://x/users/1?y=2"})")});
  client.add(t::nk::ENDPOINT, "endpoint:GET:${API}/orders", "e");
  client.add(t::nk::ENDPOINT, "endpoint:get:users", "e");
  NodeId users = server.add(t::nk::ROUTE, "GET /users/[id]", "r");
  server.add(t::nk::ROUTE, "GET /svc-a/orders", "r");
  server.add(t::nk::ROUTE, "GET /svc-b/orders", "r");
  RouteMounts mounts;
  mounts.add(users, "gw", Confidence::Strong);
  Built b = run({client.take(), server.take()}, mounts);
  EXPECT_EQ(b.err,
            "[evidence-rules] resolver=http exact=1 endpoint_prefix=0 any=0 route_prefix=0 base_fold=0 suffix=0\n"
            "[http] routes=3 endpoints=3 paired=1 (exact=1 any=0 eprefix=0 rprefix=0 base=0 suffix=0)\n"
            "[http] mount-segment folds: paired=0 ambiguous=1\n"
            "[http-qname] routes=3 endpoints=3 noncanonical=1 pathonly=0\n"
            "[http-qname] noncanonical first 1: [\"endpoint:get:users\"]\n"
            "[http] placeholder folds: angle=0 splat=0 bracket=1\n"
            "[http] client paths normalised: host=1 query=1\n"
            "[http] overlay mounts: routes=1 keys=1 paired=0\n"
            "[http-owner] index routes=0 endpoints=1 route_owners=0\n");
  Built quiet = run({});
  EXPECT_EQ(quiet.err, "");
}

TEST_F(HttpResolver, MountedRoutePairs) {
  t::RepoBuilder client(1), server(2);
  client.add(t::nk::ENDPOINT, "endpoint:POST:/gateway/orders", "e");
  NodeId orders = server.add(t::nk::ROUTE, "post /orders", "r");
  RouteMounts mounts;
  mounts.add(orders, "/gateway", Confidence::Medium);
  Built b = run({client.take(), server.take()}, mounts);
  EXPECT_EQ(describe(b.graph), "endpoint:POST:/gateway/orders -> post /orders [medium exact]\n");
  EXPECT_THAT(b.err, HasSubstr("[http] overlay mounts: routes=1 keys=1 paired=1\n"));
}

TEST_F(HttpResolver, HostNarrowingByRepositoryAndProject) {
  t::RepoBuilder client(1), billing(2), mono(3);
  client.add(t::nk::ENDPOINT, "endpoint:GET:/status", "e", std::nullopt, {hit(R"({"host":"billing-svc:8080"})")});
  client.add(t::nk::ENDPOINT, "endpoint:GET:/ping", "e", std::nullopt, {hit(R"({"hosts":["orders"]})")});
  billing.add(t::nk::INFRA_RESOURCE, "infra:service:billing", "billing");
  billing.add(t::nk::ROUTE, "GET /status", "r");
  billing.add(t::nk::ROUTE, "GET /ping", "r");
  mono.add(t::nk::PROJECT, "project:svc/orders", "orders");
  mono.add(t::nk::PROJECT, "project:svc/users", "users");
  mono.add(t::nk::ROUTE, "GET /status @svc/orders", "r");
  mono.add(t::nk::ROUTE, "GET /ping @svc/orders", "r");
  mono.add(t::nk::ROUTE, "GET /ping @svc/users", "r");
  Built b = run({client.take(), billing.take(), mono.take()});
  EXPECT_EQ(describe(b.graph),
            "endpoint:GET:/status -> GET /status [strong exact]\n"
            "endpoint:GET:/ping -> GET /ping @svc/orders [strong exact]\n");
  EXPECT_THAT(b.err, HasSubstr("[http-host] narrowed 2 endpoint pairings by service host (3 aliases)\n"));
  EXPECT_THAT(b.err, HasSubstr("[http-owner] narrowed=1 (host -> project, aliases=2)\n"));
}

// A client whose hosts all name known services reaches the routes of the
// service it names, even where another service alone serves the path at a
// nearer tier; without that evidence the ladder answers as it stands.
TEST_F(HttpResolver, ANamedServiceIsSoughtDownTheLadder) {
  struct Row {
    std::string name;
    std::vector<std::string> billing, reminders;  // route qnames per repository
    std::string endpoint;
    std::vector<std::string> hits;  // ENDPOINT_HIT payloads
    std::string want;
  };
  const std::string billing_host = R"({"host":"billing:8090"})";
  const std::vector<Row> rows = {
      {"the named service's ANY route over another's exact method", {"ANY /invoices"}, {"GET /invoices"},
       "endpoint:GET:/invoices", {billing_host}, "endpoint:GET:/invoices -> ANY /invoices [strong any]\n"},
      {"over several exact routes elsewhere", {"ANY /invoices"}, {"GET /invoices", "GET /invoices @notify"},
       "endpoint:GET:/invoices", {billing_host}, "endpoint:GET:/invoices -> ANY /invoices [strong any]\n"},
      {"over an exact route elsewhere, behind a prefix", {"GET /api/invoices"}, {"GET /invoices"},
       "endpoint:GET:/invoices", {R"({"hosts":["billing-svc"]})"},
       "endpoint:GET:/invoices -> GET /api/invoices [medium route_prefix]\n"},
      {"a filled template", {"ANY /invoices/{id}"}, {"GET /invoices/{id}"}, "endpoint:GET:/invoices/7",
       {billing_host}, "endpoint:GET:/invoices/7 -> ANY /invoices/{id} [medium any]\n"},
      {"behind an unknown base", {"ANY /invoices"}, {"GET /invoices"}, "endpoint:GET:${BILLING}/invoices",
       {billing_host}, "endpoint:GET:${BILLING}/invoices -> ANY /invoices [medium base_fold]\n"},
      {"the nearest tier when both serve there", {"GET /invoices", "ANY /invoices"}, {"GET /invoices"},
       "endpoint:GET:/invoices", {billing_host}, "endpoint:GET:/invoices -> GET /invoices [strong exact]\n"},
      {"the named service serves no such path", {"GET /accounts"}, {"GET /invoices"}, "endpoint:GET:/invoices",
       {billing_host}, "endpoint:GET:/invoices -> GET /invoices [strong exact]\n"},
      {"no host", {"ANY /invoices"}, {"GET /invoices"}, "endpoint:GET:/invoices", {},
       "endpoint:GET:/invoices -> GET /invoices [strong exact]\n"},
      {"a call site without a host", {"ANY /invoices"}, {"GET /invoices"}, "endpoint:GET:/invoices",
       {billing_host, R"({"raw":"/invoices"})"}, "endpoint:GET:/invoices -> GET /invoices [strong exact]\n"},
      {"a host the build does not know", {"ANY /invoices"}, {"GET /invoices"}, "endpoint:GET:/invoices",
       {billing_host, R"({"host":"partner.test"})"}, "endpoint:GET:/invoices -> GET /invoices [strong exact]\n"},
  };
  for (const Row& row : rows) {
    t::RepoBuilder client(1), billing(2), reminders(3);
    std::vector<tarv_core::Cell> cells;
    for (const std::string& h : row.hits) cells.push_back(hit(h));
    client.add(t::nk::ENDPOINT, row.endpoint, "e", std::nullopt, cells);
    billing.add(t::nk::INFRA_RESOURCE, "infra:service:billing", "billing");
    reminders.add(t::nk::INFRA_RESOURCE, "infra:service:reminders", "reminders");
    for (const std::string& q : row.billing) billing.add(t::nk::ROUTE, q, "r");
    for (const std::string& q : row.reminders) reminders.add(t::nk::ROUTE, q, "r");
    Built b = run({client.take(), billing.take(), reminders.take()});
    EXPECT_EQ(describe(b.graph), row.want) << row.name << "\n" << b.err;
  }

  // Projects of one repository, named through its compose services.
  t::RepoBuilder mono(1);
  mono.add(t::nk::PROJECT, "project:billing", "billing");
  mono.add(t::nk::PROJECT, "project:reminders", "reminders");
  mono.add(t::nk::ENDPOINT, "endpoint:GET:/invoices @reminders", "e", std::nullopt, {hit(billing_host)});
  mono.add(t::nk::ENDPOINT, "endpoint:POST:/invoices @reminders", "e", std::nullopt, {hit(R"({"host":"reminders"})")});
  mono.add(t::nk::ROUTE, "ANY /invoices @billing", "r");
  mono.add(t::nk::ROUTE, "GET /invoices @reminders", "r");
  mono.add(t::nk::ROUTE, "POST /invoices @billing", "r");
  Built b = run({mono.take()});
  EXPECT_EQ(describe(b.graph),
            "endpoint:GET:/invoices @reminders -> ANY /invoices @billing [strong any]\n"
            "endpoint:POST:/invoices @reminders -> POST /invoices @billing [strong exact]\n")
      << "a named service that serves no such path leaves the nearest tier\n" << b.err;
}

// A call the route scan also read as a registration is one site: its
// endpoint never pairs with a route found only at its own call sites, while
// a route found elsewhere too, or in another file or repository, still pairs.
TEST_F(HttpResolver, NoPairWithARouteReadFromTheCallItself) {
  auto at = [](std::string file, int64_t row) {
    return tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Position{file, row, row});
  };
  auto site = [](std::string method, std::string file, int line) {
    return hit(fmt::format(R"({{"method":"{}","path":"/x","file":"{}","line":{},"col":5,"confidence":"strong"}})",
                           method, file, line));
  };
  t::RepoBuilder web(1), other(2);
  web.add(t::nk::ENDPOINT, "endpoint:POST:/api/items", "e", std::nullopt, {site("POST", "src/a.ts", 11)});
  web.add(t::nk::ROUTE, "POST /api/items", "r", std::nullopt, {at("src/a.ts", 10)});
  web.add(t::nk::ENDPOINT, "endpoint:GET:/api/users", "e", std::nullopt,
          {site("GET", "src/a.ts", 4), site("GET", "src/b.ts", 2)});
  web.add(t::nk::ROUTE, "GET /api/users", "r", std::nullopt, {at("src/a.ts", 3), at("src/server.ts", 7)});
  web.add(t::nk::ENDPOINT, "endpoint:GET:/api/orders", "e", std::nullopt, {site("GET", "src/b.ts", 3)});
  web.add(t::nk::ROUTE, "GET /api/orders", "r", std::nullopt, {at("src/a.ts", 2)});
  web.add(t::nk::ENDPOINT, "endpoint:GET:/api/pets", "e", std::nullopt, {site("GET", "src/a.ts", 6)});
  other.add(t::nk::ROUTE, "GET /api/pets", "r", std::nullopt, {at("src/a.ts", 5)});
  Built b = run({web.take(), other.take()});
  EXPECT_EQ(describe(b.graph),
            "endpoint:GET:/api/users -> GET /api/users [strong exact]\n"
            "endpoint:GET:/api/orders -> GET /api/orders [strong exact]\n"
            "endpoint:GET:/api/pets -> GET /api/pets [strong exact]\n");
}

// ---- outside hosts ---------------------------------------------------------

class OutsideHosts : public Env {};

TEST_F(OutsideHosts, ThirdPartyHosts) {
  host::AliasMap aliases;
  aliases["orders"] = {};
  aliases["web"] = {};
  struct Row {
    std::string name;
    std::vector<std::string> hits;
    std::optional<std::vector<std::string>> want;
  };
  const std::vector<Row> rows = {
      {"one internal call site", {R"({"external":true,"host":"pay.example"})", R"({"host":"pay.example"})"}, std::nullopt},
      {"whole host names a service", {R"({"external":true,"host":"orders-svc.default.svc.cluster.local"})"}, std::nullopt},
      {"a leading label names a service", {R"({"external":true,"host":"orders.internal.test"})"}, std::nullopt},
      {"outside", {R"({"external":true,"host":"api.billing.partner.test"})"},
       std::vector<std::string>{"api.billing.partner.test"}},
      {"user info and port dropped", {R"({"external":true,"host":"u:p@Orders:8443"})"}, std::nullopt},
      {"non-numeric port kept, last label never tested", {R"({"external":true,"host":"cdn.web"})"},
       std::vector<std::string>{"cdn.web"}},
      {"generic label skipped", {R"({"external":true,"host":"web.partner.test"})"},
       std::vector<std::string>{"web.partner.test"}},
      {"external without host", {R"({"external":true})"}, std::vector<std::string>{}},
      {"no call sites", {}, std::nullopt},
  };
  for (const Row& r : rows) {
    std::vector<tarv_core::Cell> cells;
    for (const std::string& h : r.hits) cells.push_back(hit(h));
    std::vector<const tarv_core::Cell*> refs;
    for (const auto& c : cells) refs.push_back(&c);
    EXPECT_EQ(third_party_hosts(aliases, refs), r.want) << r.name;
  }
}

TEST_F(OutsideHosts, EndpointsLeftUnpaired) {
  t::RepoBuilder client(1), server(2);
  NodeId out = client.add(t::nk::ENDPOINT, "endpoint:GET:/v1/charges", "e", std::nullopt,
                          {hit(R"({"external":true,"host":"api.stripe.test"})")});
  client.add(t::nk::ENDPOINT, "endpoint:GET:<unresolved>", "e", std::nullopt, {hit(R"({"external":true})")});
  server.add(t::nk::ROUTE, "GET /v1/charges", "r");
  std::vector<types::RepoGraph> repos{client.take(), server.take()};
  EXPECT_THAT(HttpStackResolver::third_party_endpoints(repos), ::testing::UnorderedElementsAre(out));
  Built b = run(repos);
  EXPECT_EQ(describe(b.graph), "");
  EXPECT_THAT(b.err, HasSubstr("[http-external] 1 endpoints left unpaired: every call site names a host outside the "
                               "build (hosts=1)\n"));
  EXPECT_THAT(b.err, Not(HasSubstr("overlay mounts")));
}

}  // namespace http_resolver_test
}  // namespace tarv_graph::resolvers::http
