// The text-scanning extractors as the build runs them: one fixture
// repository with an Express app, a Next.js app/ and pages/ tree, a
// SvelteKit route tree and an injectable service, built end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/cells/route_method.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::build {
namespace extract_routes_test {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

std::string fixture() { return std::string(TARV_SOURCE_DIR) + "/parsers/code/extractors/tests/fixtures/routes_repo"; }

struct Built {
  GenerateResult result;
  std::string stderr_text;
  const RepoBuild& repo() const { return result.repos.at(0); }
};

Built build(const BuildOptions& options = {}) {
  tarv_testing::StderrCapture cap;
  BuildOptions keep = options;
  keep.keep_parses = true;
  BuildOutcome r = generate_one_inner(fixture(), fixture(), nullptr, keep);
  Built b{std::move(r).value(), cap.take()};
  return b;
}

// "<file>: <route qname> @<first 1-based line> [handler]" for every ROUTE
// node, and "<file>: <route qname> -> <qualifier>" for every reference.
std::vector<std::string> routes(const RepoBuild& rb) {
  std::vector<std::string> out;
  for (const auto& p : rb.parses) {
    const std::string& file = rb.walk.files[p.file].path;
    for (const auto& n : p.parse.nodes) {
      if (p.parse.nav.node_kinds.at(n.id) != nk::ROUTE) continue;
      auto rm = tarv_code_domain::cells::read<tarv_code_domain::cells::RouteMethod>(*n.cell(ct::ROUTE_METHOD));
      EXPECT_EQ(p.parse.nav.parents.count(n.id), 1u);
      out.push_back(file + ": " + std::string(p.parse.nav.node_qnames.at(n.id)) + " @" + std::to_string(rm->line) +
                    (rm->handler.empty() ? "" : " " + rm->handler));
    }
    for (const auto& u : p.parse.unresolved) {
      if (u.category != tarv_code_domain::edge_category::HANDLED_BY) continue;
      out.push_back(file + ": " + std::string(p.parse.nav.node_qnames.at(u.from)) + " -> " +
                    tarv_code_domain::debug_text(u.qualifier));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExtractRoutesTest, FixtureRepositoryRoutesAndHandlers) {
  Built b = build();
  EXPECT_EQ(routes(b.repo()),
            (std::vector<std::string>{
                "src/server.js: DELETE /users/:id @15",
                "src/server.js: GET /health -> Bare(\"health\")",
                "src/server.js: GET /health @12 health",
                "src/server.js: GET /users/:id -> Attribute { base: \"users\", name: \"show\" }",
                "src/server.js: GET /users/:id @14 users.show",
                "src/server.js: POST /users -> Attribute { base: \"users\", name: \"create\" }",
                "src/server.js: POST /users @13 users.create",
                "svelte/src/routes/+server.js: GET / @1",
                "svelte/src/routes/api/items/[id]/+server.ts: GET /api/items/:id @3",
                "svelte/src/routes/api/items/[id]/+server.ts: POST /api/items/:id @5",
                "web/app/api/orders/[id]/route.ts: DELETE /api/orders/:id @5",
                "web/app/api/orders/[id]/route.ts: GET /api/orders/:id @1",
                "web/pages/api/users/index.ts: ANY /api/users @3",
            }));
  EXPECT_NE(b.stderr_text.find("[ts-routes] routes=4 positioned=4 any=0 path=src/server.js\n"), std::string::npos);
  EXPECT_NE(b.stderr_text.find("[extract] ts-routes client-calls skipped: 1\n"), std::string::npos);
  EXPECT_EQ(b.repo().route.ts_client_calls_skipped, 1u);
}

TEST(ExtractRoutesTest, ServicesCarryTheirEvidence) {
  Built b = build();
  const route::RoutedParse* service_file = nullptr;
  for (const auto& p : b.repo().parses)
    if (b.repo().walk.files[p.file].path == "src/auth.service.ts") service_file = &p;
  ASSERT_NE(service_file, nullptr);
  const auto& fp = service_file->parse;
  auto service = std::find_if(fp.nodes.begin(), fp.nodes.end(),
                              [&](const auto& n) { return fp.nav.node_kinds.at(n.id) == nk::SERVICE; });
  ASSERT_NE(service, fp.nodes.end());
  EXPECT_EQ(fp.nav.node_names.at(service->id), "AuthService");
  size_t contains = 0;
  for (const auto& e : fp.edges) {
    if (e.from != service->id) continue;
    ++contains;
    EXPECT_EQ(tarv_code_domain::evidence::Evidence::of(e)->emitter, "extractor:services");
  }
  EXPECT_EQ(contains, 1u);
}

TEST(ExtractRoutesTest, ConstantTableIsPinnedFromTheOverlay) {
  Built plain = build();
  EXPECT_EQ(plain.repo().consts.get("API_BASE"), "/api");
  EXPECT_EQ(plain.repo().consts.get("ROUTES.users"), "/users");
  EXPECT_NE(plain.stderr_text.find("[constants] repo="), std::string::npos);

  BuildOptions options;
  options.overlay_text = "version = 1\n[constants]\nAPI_BASE = '/v2'\nSECRET_TOKEN = 'x'\nNEW = '/n'\n";
  Built pinned = build(options);
  EXPECT_EQ(pinned.repo().consts.get("API_BASE"), "/v2");
  EXPECT_TRUE(pinned.repo().consts.is_pinned("NEW"));
  EXPECT_EQ(pinned.repo().consts.get("SECRET_TOKEN"), std::nullopt);
  EXPECT_EQ(pinned.repo().pins.pinned, 2u);
  EXPECT_EQ(pinned.repo().pins.overrode, 1u);
  EXPECT_EQ(pinned.repo().pins.rejected, 1u);

  options.overlay = false;
  EXPECT_EQ(build(options).repo().consts.get("API_BASE"), "/api");
}

}  // namespace extract_routes_test
}  // namespace tarv_engine::build
