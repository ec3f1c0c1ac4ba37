#include "engine/src/pipeline/steps/profile_passes.h"

#include <gtest/gtest.h>

#include "engine/src/passes/docs_graph.h"
#include "engine/tests/passes_fixture.h"

namespace tarv_engine::profile {
namespace profile_passes_test {

using namespace tarv_engine::testing_passes;
using tarv_activation::passes::Stage;

// The rows of `stage` over a copy of `graph`, through the runner (its reads
// side by side) or one row after another: the graph and the lines printed.
std::pair<MergedGraph, std::string> run_stage(const MergedGraph& graph, Stage stage, bool side_by_side) {
  std::vector<CodePassSpec> rows;
  for (const CodePassSpec& row : CODE_PASSES)
    if (row.stage == stage) rows.push_back(row);
  const CodeBuildCtx ctx;
  MergedGraph g = graph;
  testing::internal::CaptureStderr();
  if (side_by_side)
    CodePassRegistry{rows}.run(g, ctx);
  else
    for (const CodePassSpec& row : rows) row.run(g, ctx);
  return {std::move(g), testing::internal::GetCapturedStderr()};
}

TEST(CodePassesTest, TableOrderStagesAndDeclarations) {
  std::vector<std::string_view> names;
  for (const auto& row : CODE_PASSES) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "http", "grpc", "rpc", "queue", "graphql", "websocket", "eventbus", "shared_schema",
                       "message_schema", "cli", "db", "cron", "config", "iac", "package", "external_edges",
                       "downgrade_test_paths", "emit_tests_edges", "demote_unmatched_http_nodes", "fill_test_cells",
                       "link_doc_sections", "fill_adr_decisions", "link_contract_routes", "tag_synthetic_provenance",
                       "fill_evidence_sites", "sort_cross_edges"}));
  for (size_t i = 0; i < CODE_PASSES.size(); ++i)
    EXPECT_EQ(CODE_PASSES[i].stage, i < 15 ? Stage::Resolve : i < 24 ? Stage::Post : Stage::Finalize) << names[i];
  EXPECT_EQ(std::vector<std::string_view>(CODE_PASSES[18].after.begin(), CODE_PASSES[18].after.end()),
            (std::vector<std::string_view>{"http", "external_edges", "downgrade_test_paths"}));
  EXPECT_EQ(CODE_PASSES[19].cell_types.front(), ct::TEST);
  EXPECT_EQ(CODE_PASSES[21].cell_types.front(), ct::DECISION);
  EXPECT_EQ(CODE_PASSES[23].cell_types.front(), ct::ORIGIN);
  EXPECT_EQ(CODE_PROFILE.name, "code");
  EXPECT_EQ(CODE_PROFILE.registry.passes.size(), 26u);
}

// The resolve stage, its reads side by side, leaves the graph and the lines
// exactly as its rows run one after another: the edges of several resolvers
// appended in table order.
TEST(CodePassesTest, ResolveStageSideBySideEqualsRowByRow) {
  GraphBuilder b;
  for (uint64_t repo : {1, 2}) {
    b.repo(repo);
    b.node(nk::PACKAGE_DEP, "left-pad", "dep::npm::left-pad");
    b.node(nk::CONFIG_KEY, "DB_URL", "config::DB_URL");
    b.node(nk::MESSAGE_TYPE, "Order", "proto::shop::Order");
    b.node(nk::CRON_JOB, "nightly", "cron::0 0 * * *");
  }
  const auto [side, side_err] = run_stage(b.g, Stage::Resolve, true);
  const auto [one, one_err] = run_stage(b.g, Stage::Resolve, false);
  EXPECT_TRUE(side == one);
  EXPECT_EQ(side_err, one_err);
  std::vector<tarv_core::EdgeCategoryId> categories;
  for (const Edge& e : side.cross_edges) categories.push_back(e.category);
  EXPECT_EQ(categories, (std::vector<tarv_core::EdgeCategoryId>{ec::SHARES_SCHEMA, ec::SHARES_CRON_SCHEDULE,
                                                                  ec::SHARES_CONFIG, ec::SHARES_DEPENDENCY}));
  EXPECT_NE(side_err.find("[schema-link] message_types=2 pairs=1 shared=1"), std::string::npos) << side_err;
}

// The post stage, with the test-path and tests rows read side by side (and
// the contract links beside the provenance tags), leaves the graph and the
// lines as its rows run one after another: weak test code, TESTS edges to
// the namesake the test calls and TEST cells, a documentation link, a
// contract linked to its route, test fixtures tagged, a demoted route.
TEST(CodePassesTest, PostStageSideBySideEqualsRowByRow) {
  GraphBuilder b;
  NodeId served;
  for (uint64_t repo : {1, 2}) {
    b.repo(repo);
    const std::string dir = repo == 1 ? "app" : "lib";
    NodeId mod = b.node(nk::MODULE, "cart", dir + "::cart", dir + "/cart.py");
    NodeId total = b.node(nk::FUNCTION, "total", dir + "::cart::total", dir + "/cart.py", mod);
    NodeId test_mod = b.node(nk::MODULE, "test_cart", "tests::test_cart", "tests/test_cart.py");
    NodeId test_fn = b.node(nk::FUNCTION, "test_total", "tests::test_cart::test_total", "tests/test_cart.py", test_mod);
    b.node(nk::ROUTE, "r", "route:GET /cart", dir + "/cart.py");
    if (repo == 2) continue;
    b.node(nk::DOC_SECTION, "Cart", "docs::README::Cart");
    b.g.repos[0].nodes.back().cells.push_back(Cell{ct::CODE, tarv_core::CellPayload::text("Use `total`.")});
    served = b.node(nk::ROUTE, "GET /cart", "GET /cart @app", "app/cart.py");
    b.node(nk::DOC_SECTION, "getCart", "api::getCart");
    b.g.repos[0].nodes.back().cells.push_back(
        Cell{ct::ORIGIN, tarv_core::CellPayload::json(R"({"provenance":"contract","method":"GET","path":"/cart"})")});
    Edge call{test_fn, total, ec::CALLS, Confidence::Strong, {}};
    call.cells.push_back(tarv_code_domain::evidence::Evidence("parser:python").at("tests/test_cart.py", 7).to_cell());
    b.g.repos[0].edges.push_back(call);
  }
  const auto [side, side_err] = run_stage(b.g, Stage::Post, true);
  const auto [one, one_err] = run_stage(b.g, Stage::Post, false);
  EXPECT_TRUE(side == one);
  EXPECT_EQ(side_err, one_err);
  for (std::string_view line : {"[tests] module TESTS edges: ", "[test-cells] nodes=", "[doclink] ",
                                 "[contract-link] ops=1 exact=1 prefix=0 unmatched=0 edges=1", "[provenance] test_fixture=4"})
    EXPECT_NE(side_err.find(line), std::string::npos) << side_err;
  size_t tests = 0, weak = 0;
  for (const Edge& e : side.cross_edges) tests += e.category == ec::TESTS ? 1 : 0;
  for (const auto& repo : side.repos)
    for (const auto& n : repo.nodes) weak += n.confidence == Confidence::Weak ? 1 : 0;
  EXPECT_GE(tests, 2u);
  EXPECT_EQ(std::count_if(side.cross_edges.begin(), side.cross_edges.end(),
                          [&](const Edge& e) { return e.category == ec::DOCUMENTS && e.to == served; }),
            1);
  EXPECT_EQ(weak, 4u);
}

// Code, tests and documentation of one small repository, as the build
// assembles them, run through the whole table.
TEST(CodePassesTest, OneRunLinksTestsDocsAndDecisions) {
  GraphBuilder b;
  b.repo(1);
  NodeId cart_mod = b.node(nk::MODULE, "cart", "app::cart", "app/cart.py");
  NodeId total = b.node(nk::FUNCTION, "total", "app::cart::total", "app/cart.py", cart_mod);
  NodeId test_mod = b.node(nk::MODULE, "test_cart", "tests::test_cart", "tests/test_cart.py");
  NodeId test_fn = b.node(nk::FUNCTION, "test_total", "tests::test_cart::test_total", "tests/test_cart.py", test_mod);
  NodeId route = b.node(nk::ROUTE, "r", "route:GET /cart", "app/cart.py");
  Edge call{test_fn, total, ec::CALLS, Confidence::Strong, {}};
  call.cells.push_back(tarv_code_domain::evidence::Evidence("parser:python").at("tests/test_cart.py", 7).to_cell());
  b.g.repos[0].edges.push_back(call);

  testing::internal::CaptureStderr();
  auto docs = docs::build_docs_graph(
      std::vector<tarv_code_domain::DocRecord>{
          tarv_code_domain::DocRecord::for_file("README.md", "# Cart\nThe `total` of a cart.\n"),
          tarv_code_domain::DocRecord::for_file("docs/adr/0001-totals.md",
                                                "# 1. Compute totals\n## Status\nAccepted\n## Decision\nUse `total`.\n")},
      tarv_core::RepoId(1), {});
  ASSERT_TRUE(docs);
  b.g.repos.push_back(std::move(*docs));
  auto report = run_code_passes(b.g);
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(report.ran.size(), 26u);
  EXPECT_NE(err.find("[passes] domain=code resolve=15 post=9 finalize=2\n[edge-cells] intra=1 cross="),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[evidence] edges="), std::string::npos);
  EXPECT_TRUE(std::is_sorted(b.g.cross_edges.begin(), b.g.cross_edges.end(), tarv_core::CanonicalEdgeLess{}));

  auto has = [&](NodeId from, NodeId to, tarv_core::EdgeCategoryId cat) {
    return std::any_of(b.g.cross_edges.begin(), b.g.cross_edges.end(),
                       [&](const Edge& e) { return e.from == from && e.to == to && e.category == cat; });
  };
  EXPECT_TRUE(has(test_mod, cart_mod, ec::TESTS));
  EXPECT_TRUE(has(test_fn, total, ec::TESTS));
  size_t documents = 0;
  for (const Edge& e : b.g.cross_edges)
    if (e.category == ec::DOCUMENTS) {
      EXPECT_EQ(e.to, total);
      auto ev = evidence_of(e);
      EXPECT_EQ(ev->emitter, "pass:doclink");
      EXPECT_TRUE(ev->file.has_value());  // placed at the section's file
      ++documents;
    }
  EXPECT_EQ(documents, 2u);  // the README section and the ADR's decision section

  const Cell* tests_cell = b.at(total).cell(ct::TEST);
  ASSERT_NE(tests_cell, nullptr);
  EXPECT_EQ(tests_cell->payload.str(), R"({"tests":[{"test":"tests::test_cart::test_total","kind":"FUNCTION"}],"total":1})");
  const Cell* decision = b.at(total).cell(ct::DECISION);
  ASSERT_NE(decision, nullptr);
  EXPECT_NE(decision->payload.str().find(R"("status":"accepted","title":"Compute totals")"), std::string::npos)
      << decision->payload.str();
  EXPECT_EQ(b.at(test_fn).confidence, Confidence::Weak);
  EXPECT_EQ(b.at(route).confidence, Confidence::Medium);
  EXPECT_EQ(b.g.pass_undo.size(), 1u);
  EXPECT_EQ(b.at(test_fn).cell(ct::ORIGIN)->payload.str(), R"({"provenance":"test_fixture"})");
}

}  // namespace profile_passes_test
}  // namespace tarv_engine::profile
