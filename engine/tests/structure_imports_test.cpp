#include <gtest/gtest.h>

#include "engine/src/structure/module_imports.h"
#include "engine/tests/flows_fixture.h"

namespace tarv_engine::cycles {
namespace structure_imports_test {

using namespace tarv_engine::flows_testing;
using tarv_code_domain::evidence::Evidence;

Edge imports(uint64_t from, uint64_t to, Confidence conf, std::optional<std::string> site = std::nullopt) {
  Edge e{NodeId(from), NodeId(to), ec::IMPORTS, conf, {}};
  if (site) e.cells.push_back(Evidence("parser:go").at(*site, 4).to_cell());
  return e;
}

// Modules A(1), B(2); a function 11 in A and a class 21 in B.
Fixture two_modules() {
  Fixture f;
  f.node(1, nk::MODULE, "a", "a");
  f.node(2, nk::MODULE, "b", "b");
  f.node(11, nk::FUNCTION, "f", "a::f");
  f.node(21, nk::CLASS, "C", "b::C");
  f.m.repos[0].nav.parents[NodeId(11)] = NodeId(1);
  f.m.repos[0].nav.parents[NodeId(21)] = NodeId(2);
  return f;
}

TEST(ModuleImportGraphTest, FirstNodeLevelEdgeDecidesThePair) {
  Fixture f = two_modules();
  auto& edges = f.m.repos[0].edges;
  edges.push_back(imports(11, 21, Confidence::Weak, "a/f.go"));  // function -> class: first
  edges.push_back(imports(1, 2, Confidence::Strong, "a/a.go"));
  edges.push_back(imports(2, 1, Confidence::Strong));  // reverse pair, no evidence
  edges.push_back(imports(11, 1, Confidence::Strong, "a/a.go"));  // inside one module
  edges.push_back(Edge{NodeId(1), NodeId(2), ec::CALLS, Confidence::Strong, {}});

  ModuleImports m = module_import_graph(f.m);
  EXPECT_EQ(m.nodes, (std::vector<NodeId>{NodeId(1), NodeId(2)}));
  ASSERT_EQ(m.edges.size(), 2u);
  EXPECT_EQ(m.edges[0].from, NodeId(1));
  EXPECT_EQ(m.edges[0].to, NodeId(2));
  EXPECT_EQ(m.edges[0].confidence, Confidence::Weak);
  EXPECT_TRUE(m.edges[0].cells.empty());
  EXPECT_EQ(m.edges[1].from, NodeId(2));
  ASSERT_EQ(m.evidence.size(), 2u);
  ASSERT_NE(m.evidence_of(NodeId(1), NodeId(2)), nullptr);
  EXPECT_EQ(m.evidence_of(NodeId(1), NodeId(2))->file, "a/f.go");
  EXPECT_EQ(m.evidence_of(NodeId(2), NodeId(1)), nullptr);
  EXPECT_EQ(m.pair_index.at(std::make_pair(NodeId(2), NodeId(1))), 1u);
}

TEST(ModuleImportGraphTest, EndsWithoutAModuleContributeNothing) {
  Fixture f = two_modules();
  // A chain of 63 functions above 21's sibling 100: 100 sits 64 containers below B.
  auto& nav = f.m.repos[0].nav;
  uint64_t below = 100;
  f.node(below, nk::FUNCTION, "deep", "deep");
  for (uint64_t i = 0; i < 63; ++i) {
    f.node(below + 1 + i, nk::CLASS, "c", "c");
    nav.parents[NodeId(below + i)] = NodeId(below + 1 + i);
  }
  nav.parents[NodeId(below + 63)] = NodeId(2);
  f.node(300, nk::FUNCTION, "orphan", "orphan");  // no container at all
  auto& edges = f.m.repos[0].edges;
  edges.push_back(imports(11, below, Confidence::Strong));
  edges.push_back(imports(11, 300, Confidence::Strong));
  f.cross(11, 999, ec::IMPORTS);  // end in no repository graph
  EXPECT_TRUE(module_import_graph(f.m).edges.empty());

  // One level less deep: 101 is 63 containers below B, so 64 nodes are examined.
  edges.push_back(imports(11, below + 1, Confidence::Strong));
  ModuleImports m = module_import_graph(f.m);
  ASSERT_EQ(m.edges.size(), 1u);
  EXPECT_EQ(m.edges[0].to, NodeId(2));
}

// Over many blocks of edges the pairs, their order, their first edge's
// confidence and evidence, and the nodes' order are those of one scan: the
// pair b -> a is first made in a later block than a -> b, and a -> b is
// met again there with other evidence.
TEST(ModuleImportGraphTest, ManyBlocksKeepTheFirstEdgeOfEachPairInEdgeOrder) {
  Fixture f = two_modules();
  f.node(3, nk::MODULE, "c", "c");
  auto& edges = f.m.repos[0].edges;
  constexpr size_t kFiller = 70000;
  edges.push_back(imports(11, 21, Confidence::Weak, "a/first.go"));
  for (size_t i = 0; i < kFiller; ++i) edges.push_back(Edge{NodeId(11), NodeId(21), ec::CALLS, Confidence::Strong, {}});
  edges.push_back(imports(1, 2, Confidence::Strong, "a/later.go"));
  edges.push_back(imports(21, 3, Confidence::Strong, "b/c.go"));
  edges.push_back(imports(2, 1, Confidence::Weak, "b/back.go"));

  const ModuleImports m = module_import_graph(f.m);
  EXPECT_EQ(m.nodes, (std::vector<NodeId>{NodeId(1), NodeId(2), NodeId(3)}));
  ASSERT_EQ(m.edges.size(), 3u);
  EXPECT_EQ(std::make_pair(m.edges[0].from, m.edges[0].to), std::make_pair(NodeId(1), NodeId(2)));
  EXPECT_EQ(m.edges[0].confidence, Confidence::Weak);
  EXPECT_EQ(std::make_pair(m.edges[1].from, m.edges[1].to), std::make_pair(NodeId(2), NodeId(3)));
  EXPECT_EQ(std::make_pair(m.edges[2].from, m.edges[2].to), std::make_pair(NodeId(2), NodeId(1)));
  ASSERT_EQ(m.evidence.size(), 3u);
  EXPECT_EQ(m.evidence_of(NodeId(1), NodeId(2))->file, "a/first.go");
  EXPECT_EQ(m.evidence_of(NodeId(2), NodeId(3))->file, "b/c.go");
  EXPECT_EQ(m.evidence_of(NodeId(2), NodeId(1))->file, "b/back.go");
}

}  // namespace structure_imports_test
}  // namespace tarv_engine::cycles
