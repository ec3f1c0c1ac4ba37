#include "engine/src/passes/provenance.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/tests/passes_fixture.h"

namespace tarv_engine::passes {
namespace provenance_test {

using namespace tarv_engine::testing_passes;

std::optional<std::string> origin(const tarv_core::Node& n) {
  const Cell* c = n.cell(ct::ORIGIN);
  return c ? std::optional<std::string>(c->payload.str()) : std::nullopt;
}

std::string tag(std::string_view word) { return "{\"provenance\":\"" + std::string(word) + "\"}"; }

// A node to add and the provenance word it should be tagged with.
struct Case {
  tarv_core::NodeKindId kind;
  std::string qname;
  std::optional<std::string> file;
  std::optional<std::string> word;
};

// The node's tag matches its case's word.
void expect_tags(GraphBuilder& b, const std::vector<NodeId>& ids, const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(origin(b.at(ids[i])), cases[i].word ? std::optional(tag(*cases[i].word)) : std::nullopt)
        << i << " " << cases[i].qname;
}

TEST(ProvenanceTest, FirstMatchingRuleTagsTheNode) {
  const std::vector<Case> cases = {
      {nk::PACKAGE_DEP, "npm::left-pad", "tests/package.json", "dependency"},
      {nk::EVENT_HANDLER, "on_save", std::nullopt, "synthetic"},
      {nk::CLASS, "app::ExampleInstrumentedTest", "app/src/test/X.kt", "generated"},
      {nk::CLASS, "androidTest::Foo", std::nullopt, "generated"},
      {nk::MODULE, "api::user", "api/user.pb.go", "generated_proto"},
      {nk::MODULE, "user_pb2_grpc", "user_pb2_grpc.py", "generated_proto"},
      {nk::MODULE, "user", "lib/user.pbjson.dart", "generated_proto"},
      {nk::MODULE, "app", "src/app.pbx.ts", std::nullopt},
      {nk::FUNCTION, "web::cart", "web/cart.test.ts", "test_fixture"},
      {nk::FUNCTION, "pkg::tests::util", "pkg/util.py", "test_fixture"},
      {nk::FUNCTION, "qa::checks", "qa/checks.py", "test_fixture"},  // declared for repository 1
      {nk::FUNCTION, "app::main", "app/main.py", std::nullopt},
  };
  GraphBuilder b;
  b.repo(1);
  std::vector<NodeId> ids;
  for (const auto& c : cases) ids.push_back(b.node(c.kind, "n", c.qname, c.file));
  NodeId declared_elsewhere = NodeId(0);
  b.repo(2);
  declared_elsewhere = b.node(nk::FUNCTION, "n", "other::qa", "qa/checks.py");
  NodeId tagged_before = b.node(nk::PACKAGE_DEP, "n", "dep");
  b.at(tagged_before).cells.push_back(Cell{ct::ORIGIN, CellPayload::json("{\"provenance\":\"overlay\"}")});

  tarv_code_domain::tarv_config::WalkConfig walk;
  walk.tests = {"qa/"};
  std::vector<RepoTestInputs> inputs = {{tarv_core::RepoId(1), "shop", walk.tests_matcher()},
                                        {tarv_core::RepoId(3), "none", std::nullopt}};
  testing::internal::CaptureStderr();
  tag_synthetic_provenance(b.g, inputs, {});
  std::string err = testing::internal::GetCapturedStderr();
  expect_tags(b, ids, cases);
  EXPECT_EQ(origin(b.at(declared_elsewhere)), std::nullopt);
  EXPECT_EQ(b.at(tagged_before).cells.size(), 1u);
  EXPECT_EQ(err,
            "[provenance] test_fixture=3 (path=1 qname=1) generated_proto=3 generated=2 dependency=1 synthetic=1 "
            "external=0\n"
            "[provenance] declared tests repo=shop patterns=1 tagged=1\n");
}

// Neighbouring nodes of one file share the file's tests; each node still gets
// its own tag and count, and a file met again after another is judged anew.
TEST(ProvenanceTest, NodesOfOneFileInARow) {
  const std::vector<Case> cases = {
      {nk::FUNCTION, "lib::tests::a", "lib/util.py", "test_fixture"},
      {nk::FUNCTION, "lib::util", "lib/util.py", std::nullopt},
      {nk::FUNCTION, "qa::a", "qa/checks.py", "test_fixture"},
      {nk::PACKAGE_DEP, "qa::dep", "qa/checks.py", "dependency"},
      {nk::FUNCTION, "qa::b", "qa/checks.py", "test_fixture"},
      {nk::FUNCTION, "lib::util2", "lib/util.py", std::nullopt},
      {nk::MODULE, "api::x", "api/x.pb.go", "generated_proto"},
      {nk::FUNCTION, "api::y", "api/x.pb.go", "generated_proto"},
      {nk::FUNCTION, "qa::c", "qa/checks.py", "test_fixture"},
  };
  GraphBuilder b;
  b.repo(1);
  std::vector<NodeId> ids;
  for (const auto& c : cases) ids.push_back(b.node(c.kind, "n", c.qname, c.file));
  tarv_code_domain::tarv_config::WalkConfig walk;
  walk.tests = {"qa/"};
  std::vector<RepoTestInputs> inputs = {{tarv_core::RepoId(1), "shop", walk.tests_matcher()}};
  testing::internal::CaptureStderr();
  tag_synthetic_provenance(b.g, inputs, {});
  std::string err = testing::internal::GetCapturedStderr();
  expect_tags(b, ids, cases);
  EXPECT_EQ(err,
            "[provenance] test_fixture=4 (path=0 qname=1) generated_proto=2 generated=0 dependency=1 synthetic=0 "
            "external=0\n"
            "[provenance] declared tests repo=shop patterns=1 tagged=3\n");
}

// The tag goes after the node's own cells, whether its list was full or
// had room to spare. Full cell lists are replaced with grown ones; a caller
// that asks for the outgrown lists gets them, in node order, and the same
// graph.
TEST(ProvenanceTest, TagFollowsTheNodesCells) {
  for (const bool hand_over : {false, true}) {
    SCOPED_TRACE(hand_over);
    GraphBuilder b;
    b.repo(1);
    // Two full lists of different lengths on either side of a roomy one.
    const std::vector<NodeId> ids = {b.node(nk::FUNCTION, "n", "api::a", "api/x.pb.go"),
                                     b.node(nk::FUNCTION, "n", "api::b", "api/x.pb.go"),
                                     b.node(nk::FUNCTION, "n", "api::c", "api/x.pb.go")};
    const std::vector<size_t> docs = {1, 1, 3};
    for (size_t i = 0; i < ids.size(); ++i)
      for (size_t d = 0; d < docs[i]; ++d)
        b.at(ids[i]).cells.push_back(Cell{ct::DOC, CellPayload::text("doc " + std::to_string(d))});
    for (const size_t i : {0, 2}) b.at(ids[i]).cells.shrink_to_fit();
    b.at(ids[1]).cells.reserve(b.at(ids[1]).cells.size() + 4);
    std::vector<std::vector<Cell>> before;
    for (const NodeId id : ids) before.push_back(b.at(id).cells);
    SpentCells spent;
    testing::internal::CaptureStderr();
    tag_synthetic_provenance(b.g, {}, {}, hand_over ? &spent : nullptr);
    testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::vector<Cell>& cells = b.at(ids[i]).cells;
      ASSERT_EQ(cells.size(), before[i].size() + 1) << i;
      EXPECT_TRUE(std::equal(before[i].begin(), before[i].end(), cells.begin())) << i;
      EXPECT_EQ(cells.back().cell_type, ct::ORIGIN) << i;
      EXPECT_EQ(cells.back().payload.str(), tag("generated_proto")) << i;
    }
    if (hand_over) {
      ASSERT_EQ(spent.size(), 1u);
      ASSERT_EQ(spent[0].size(), 2u);  // the full nodes' lists, their cells moved out
      EXPECT_EQ(spent[0][0].size(), before[0].size());
      EXPECT_EQ(spent[0][1].size(), before[2].size());
    } else {
      EXPECT_TRUE(spent.empty());
    }
  }
}

TEST(ProvenanceTest, OutsideEndpointsLoseTheirTagOncePaired) {
  GraphBuilder b;
  NodeId lone = b.node(nk::ENDPOINT, "e", "endpoint:GET https://api.stripe.com/x");
  NodeId paired = b.node(nk::ENDPOINT, "e", "endpoint:GET https://api.example.com/y");
  NodeId route = b.node(nk::ROUTE, "r", "route:GET /y");
  absl::flat_hash_set<NodeId> outside = {lone, paired};
  b.at(paired).cells.push_back(Cell{ct::ORIGIN, CellPayload::json(tag("external"))});
  b.g.cross_edges.push_back(GraphBuilder::edge(paired, route, ec::HTTP_CALLS));
  testing::internal::CaptureStderr();
  tag_synthetic_provenance(b.g, {}, outside);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(origin(b.at(lone)), tag("external"));
  EXPECT_EQ(origin(b.at(paired)), std::nullopt);
  EXPECT_NE(err.find("external=1"), std::string::npos);

  // Nothing to tag: no summary line.
  MergedGraph before = b.g;
  testing::internal::CaptureStderr();
  tag_synthetic_provenance(b.g, {}, outside);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(b.g, before);
}

// The kinds the pass treats apart, and the qnames it tags, are found
// wherever they sit in a long node list: at its ends, at the edges of the
// stretches tagged side by side, and in several repositories.
TEST(ProvenanceTest, KindsFoundAcrossLongNodeLists) {
  GraphBuilder b;
  std::vector<std::pair<NodeId, std::optional<std::string>>> expect;
  uint64_t deps = 0, events = 0;
  for (uint32_t repo : {1u, 2u}) {
    b.repo(repo);
    constexpr size_t kNodes = 9000;
    for (size_t i = 0; i < kNodes; ++i) {
      const std::string q = "r" + std::to_string(repo) + "::n" + std::to_string(i);
      const bool edge = i == 0 || i + 1 == kNodes || i % 4096 == 0 || i % 4096 == 4095;
      if (edge || i % 997 == 0) {
        const bool dep = i % 2 == 0;
        expect.emplace_back(b.node(dep ? nk::PACKAGE_DEP : nk::EVENT_EMITTER, "n", q), dep ? "dependency" : "synthetic");
        ++(dep ? deps : events);
      } else if (const size_t at = i % 4096; at < 3 || at > 4092 || i + 3 >= kNodes || i % 89 == 0) {
        // Tagged from its qname alone, next to the stretches' edges too.
        const std::string test = "r" + std::to_string(repo) + "::tests::n" + std::to_string(i);
        expect.emplace_back(b.node(nk::FUNCTION, "n", test), "test_fixture");
      } else if (i % 101 == 0) {
        expect.emplace_back(b.node(nk::FUNCTION, "n", q), std::nullopt);
      } else {
        b.node(nk::FUNCTION, "n", q);
      }
    }
  }
  testing::internal::CaptureStderr();
  tag_synthetic_provenance(b.g, {}, {});
  const std::string err = testing::internal::GetCapturedStderr();
  for (const auto& [id, word] : expect)
    EXPECT_EQ(origin(b.at(id)), word ? std::optional(tag(*word)) : std::nullopt) << id.value;
  EXPECT_NE(err.find("dependency=" + std::to_string(deps) + " synthetic=" + std::to_string(events) + " "),
            std::string::npos)
      << err;
}

}  // namespace provenance_test
}  // namespace tarv_engine::passes
