#include <gtest/gtest.h>

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/pipeline/steps/profile_passes.h"
#include "engine/src/pipeline/steps/walk.h"
#include "engine/src/passes/docs_graph.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace passes_build_test {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::NodeId;

// A small repository with code, tests, markdown documentation and an ADR
// directory, built and then given its documentation graph and pass run the
// way every build does.
TEST(PassesBuildTest, TestsDocsAndDecisionsOfASmallRepository) {
  tarv_testing::TempTree t;
  t.write("package.json", "{\"name\": \"shop\"}");
  t.write("src/cart.ts", "export function cartTotal(items: number[]): number {\n  return items.length;\n}\n");
  t.write("src/__tests__/cart.test.ts",
          "import { cartTotal } from '../cart';\n"
          "export function checksTotal() {\n  return cartTotal([1, 2]);\n}\n");
  t.write("README.md", "# Shop\nThe `cartTotal` function sums a cart.\n");
  t.write("docs/adr/0001-totals.md",
          "# 1. Totals are computed on the client\n## Status\nAccepted\n## Decision\nKeep `cartTotal` pure.\n");
  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_one_inner(t.str(), t.str(), nullptr, {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  build::GenerateResult& g = r.value();
  const build::RepoBuild& rb = g.repos.at(0);
  bool docs_added = std::any_of(g.graph.repos.begin(), g.graph.repos.end(), [](const auto& repo) {
    return std::any_of(repo.nav.node_kinds.begin(), repo.nav.node_kinds.end(),
                       [](const auto& k) { return k.second == nk::DOC_SECTION; });
  });
  if (!docs_added) {
    // The driver does not yet add the documentation graph or run the table.
    auto docs = docs::repo_docs_graph(walk::doc_texts(rb.walk), t.root(), rb.walk.roots, rb.repo);
    ASSERT_TRUE(docs);
    g.graph.repos.push_back(std::move(*docs));
    profile::run_code_passes(g.graph);
  }
  std::string err = testing::internal::GetCapturedStderr();

  auto find = [&](std::string_view qname_part, tarv_core::NodeKindId kind) -> std::optional<NodeId> {
    for (const auto& repo : g.graph.repos)
      for (const auto& [id, q] : repo.nav.node_qnames)
        if (q.find(qname_part) != std::string::npos && repo.nav.node_kinds.at(id) == kind) return id;
    return std::nullopt;
  };
  auto edge = [&](NodeId from, NodeId to, tarv_core::EdgeCategoryId cat) {
    for (const auto& e : g.graph.all_edges())
      if (e.from == from && e.to == to && e.category == cat) return true;
    return false;
  };
  auto total = find("cartTotal", nk::FUNCTION);
  auto checks = find("checksTotal", nk::FUNCTION);
  auto readme = find("docs::README::shop", nk::DOC_SECTION);
  auto decision = find("docs::docs::adr::0001-totals::decision", nk::DOC_SECTION);
  ASSERT_TRUE(total && checks && readme && decision) << err;

  EXPECT_TRUE(edge(*checks, *total, ec::TESTS)) << err;
  EXPECT_TRUE(edge(*readme, *total, ec::DOCUMENTS)) << err;
  EXPECT_TRUE(edge(*decision, *total, ec::DOCUMENTS)) << err;
  const tarv_core::Node* total_node = nullptr;
  for (const auto& repo : g.graph.repos)
    for (const auto& n : repo.nodes)
      if (n.id == *total) total_node = &n;
  ASSERT_NE(total_node, nullptr);
  const tarv_core::Cell* cell = total_node->cell(ct::DECISION);
  ASSERT_NE(cell, nullptr) << err;
  EXPECT_NE(cell->payload.str().find(R"("id":"adr:docs/adr/0001-totals.md")"), std::string::npos);
  EXPECT_NE(cell->payload.str().find(R"("status":"accepted","title":"Totals are computed on the client")"),
            std::string::npos)
      << cell->payload.str();
  ASSERT_NE(total_node->cell(ct::TEST), nullptr);
  EXPECT_NE(total_node->cell(ct::TEST)->payload.str().find("checksTotal"), std::string::npos);
  EXPECT_NE(err.find("[adr] files=1 decisions=1 nodes=1 (accepted=1"), std::string::npos) << err;
  EXPECT_NE(err.find("[edge-cells] intra="), std::string::npos);
}

}  // namespace passes_build_test
}  // namespace tarv_engine
