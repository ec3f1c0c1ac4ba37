#include <gtest/gtest.h>

#include <variant>

#include "code-domain/src/evidence.h"
#include "engine/src/structure/cycles.h"
#include "engine/tests/flows_fixture.h"

namespace tarv_engine::cycles {
namespace structure_cycles_test {

using namespace tarv_engine::flows_testing;
using tarv_code_domain::evidence::Evidence;

TEST(CyclesTest, KindsForIsExact) {
  EXPECT_EQ(kinds_for("all").value(), (std::vector<std::string>{"event", "import"}));
  EXPECT_EQ(kinds_for("import").value(), (std::vector<std::string>{"import"}));
  EXPECT_EQ(kinds_for("Event").error().message, "unknown cycle kind `Event` (expected event, import or all)");
}

// A ring of `n` modules m0 -> m1 -> ... -> m0 (ids base..base+n-1), each in
// its own directory.
void module_ring(Fixture& f, uint64_t base, int n, std::string_view prefix) {
  for (int i = 0; i < n; ++i) {
    std::string q = std::string(prefix) + std::to_string(100 + i);
    f.node(base + i, nk::MODULE, q, q, q + "/mod.go");
  }
  for (int i = 0; i < n; ++i) {
    Edge e{NodeId(base + i), NodeId(base + (i + 1) % n), ec::IMPORTS, Confidence::Strong, {}};
    if (i == 0) e.cells.push_back(Evidence("parser:go").at("site.go", 6).to_cell());
    f.m.repos.back().edges.push_back(std::move(e));
  }
}

TEST(CyclesTest, ImportCyclesOrderedCappedAndLocated) {
  Fixture f;
  module_ring(f, 1000, 60, "big");
  module_ring(f, 10, 3, "b");
  module_ring(f, 20, 3, "a");
  CycleArgs args;
  args.kinds = {"import"};
  auto rows = cycles(f.m, {}, args);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size, 60u);
  EXPECT_EQ(rows[0].members.size(), 50u);
  // Equal sizes: ordered by member lists.
  EXPECT_EQ(rows[1].members.front(), "a100");
  EXPECT_EQ(rows[2].members.front(), "b100");
  const CycleRow& r = rows[1];
  EXPECT_EQ(r.kind, "import_cycle");
  EXPECT_EQ(r.tier, "derived");
  EXPECT_EQ(r.mechanisms, std::vector<std::string>{"IMPORTS"});
  EXPECT_EQ(r.services, (std::vector<std::string>{"a100", "a101", "a102"}));
  ASSERT_EQ(r.witness.size(), 3u);
  // The witness starts at the smallest qname; the first hop has evidence.
  EXPECT_EQ(r.witness[0].from_qname, "a100");
  EXPECT_EQ(r.witness[0].file, "site.go");
  EXPECT_EQ(r.witness[0].line, 7);
  EXPECT_FALSE(r.witness[0].channel);
  // Without evidence the hop sits at the source module.
  EXPECT_EQ(r.witness[1].file, "a101/mod.go");

  args.members = 0;
  EXPECT_EQ(cycles(f.m, {}, args)[0].members.size(), 60u);
  args.scope = "a100";
  EXPECT_TRUE(cycles(f.m, {}, args).empty());
}

// Services a/ and b/: producer in a flows to a consumer in b, whose handler
// calls back into a over HTTP.
Fixture two_service_loop(bool queue) {
  Fixture f;
  f.node(1, nk::FUNCTION, "pub", "a::pub", "a/pub.go");
  f.node(2, nk::FUNCTION, "sub", "b::sub", "b/sub.go");
  f.node(3, nk::FUNCTION, "call", "b::call", "b/call.go");
  f.node(4, nk::FUNCTION, "serve", "a::serve", "a/serve.go");
  f.edge(1, 2, queue ? ec::QUEUE_FLOWS : ec::CALLS).edge(2, 3).edge(3, 4, queue ? ec::HTTP_CALLS : ec::CALLS).edge(4, 1);
  return f;
}

TEST(CyclesTest, FlowLoopsAcrossServices) {
  CycleArgs args;
  args.kinds = {"event"};
  auto rows = cycles(two_service_loop(true).m, {}, args);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "event_loop");
  EXPECT_EQ(rows[0].services, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows[0].mechanisms, (std::vector<std::string>{"HTTP_CALLS", "QUEUE_FLOWS"}));
  ASSERT_EQ(rows[0].witness.size(), 4u);
  EXPECT_EQ(rows[0].witness[0].category, "QUEUE_FLOWS");  // class 0 crossing first
  EXPECT_TRUE(rows[0].witness[0].channel.has_value());
  EXPECT_EQ(rows[0].size, 4u);

  rows = cycles(two_service_loop(false).m, {}, args);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "call_loop");
  EXPECT_EQ(rows[0].mechanisms, std::vector<std::string>{"CALLS"});
  EXPECT_TRUE(rows[0].channels.empty());
}

TEST(CyclesTest, FlowWitnessesStayInTheirLoop) {
  // Loops a<k>::x -> b<k>::y -> b<k>::z -> a<k>::x, each y also calling first
  // into a shared chain outside every loop: every witness is its own loop,
  // hop after hop, whatever the walk meets beyond it.
  Fixture f;
  for (uint64_t i = 0; i < 40; ++i) f.fn(1000 + i, "lib" + std::to_string(i), "lib/chain.go");
  for (uint64_t i = 0; i + 1 < 40; ++i) f.edge(1000 + i, 1001 + i);
  for (uint64_t k = 0; k < 3; ++k) {
    const std::string a = "a" + std::to_string(k), b = "b" + std::to_string(k);
    const uint64_t x = 10 * k + 1, y = x + 1, z = x + 2;
    f.node(x, nk::FUNCTION, "x", a + "::x", a + "/x.go");
    f.node(y, nk::FUNCTION, "y", b + "::y", b + "/y.go");
    f.node(z, nk::FUNCTION, "z", b + "::z", b + "/z.go");
    f.edge(x, y).edge(y, 1000).edge(y, z).edge(z, x);
  }
  CycleArgs args;
  args.kinds = {"event"};
  auto rows = cycles(f.m, {}, args);
  ASSERT_EQ(rows.size(), 3u);
  for (const CycleRow& r : rows) {
    const std::string a = r.services[0], b = r.services[1];
    ASSERT_EQ(r.witness.size(), 3u) << a;
    EXPECT_EQ(r.witness[0].from_qname, a + "::x");
    EXPECT_EQ(r.witness[0].to_qname, b + "::y");
    EXPECT_EQ(r.witness[1].to_qname, b + "::z");
    EXPECT_EQ(r.witness[2].to_qname, a + "::x");
    for (size_t i = 1; i < r.witness.size(); ++i) EXPECT_EQ(r.witness[i].from_qname, r.witness[i - 1].to_qname);
  }
}

TEST(CyclesTest, PossibleLoopOnlyWithoutNodeLevelLoop) {
  // a publishes to b and b to a through different nodes: no node-level loop.
  Fixture f;
  f.repo(1);
  f.node(1, nk::FUNCTION, "pa", "a::pa", "a/p.go");
  f.node(2, nk::FUNCTION, "ca", "a::ca", "a/c.go");
  f.node(3, nk::FUNCTION, "pb", "b::pb", "b/p.go");
  f.node(4, nk::FUNCTION, "cb", "b::cb", "b/c.go");
  f.cross(1, 4, ec::QUEUE_FLOWS).cross(3, 2, ec::QUEUE_FLOWS).cross(1, 3, ec::HTTP_CALLS);
  auto rows = cycles(f.m, {}, CycleArgs{});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "possible_loop");
  EXPECT_EQ(rows[0].tier, "heuristic");
  EXPECT_EQ(rows[0].members, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(rows[0].witness.size(), 2u);
  EXPECT_EQ(rows[0].witness[0].from_qname, "a");
  EXPECT_EQ(rows[0].witness[0].file, "a/p.go");
  EXPECT_TRUE(rows[0].note.has_value());

  // A node-level loop over exactly {a, b} suppresses it.
  f.cross(4, 3).cross(2, 1);
  rows = cycles(f.m, {}, CycleArgs{});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "event_loop");
}

TEST(CyclesTest, JsonWritesEveryKey) {
  CycleRow r;
  r.kind = "import_cycle";
  r.tier = "derived";
  r.witness.push_back(CycleHop{"a", "b", "IMPORTS", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(rows_json({r}),
            "[{\"kind\":\"import_cycle\",\"tier\":\"derived\",\"services\":[],\"mechanisms\":[],\"channels\":[],"
            "\"size\":0,\"members\":[],\"witness\":[{\"from_qname\":\"a\",\"to_qname\":\"b\",\"category\":\"IMPORTS\","
            "\"channel\":null,\"file\":null,\"line\":null}],\"note\":null}]");
}

}  // namespace structure_cycles_test
}  // namespace tarv_engine::cycles
