// Why two names are connected: direct edges in site order, notes, the carry
// witness path and the absence.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code-domain/src/evidence.h"
#include "engine/src/questions/why.h"
#include "engine/tests/flows_fixture.h"

namespace questions_why_test {

namespace {

using namespace tarv_engine::flows_testing;
using tarv_code_domain::evidence::Evidence;
using tarv_engine::why::why_edge;

void edge_with(Fixture& f, uint64_t from, uint64_t to, tarv_core::EdgeCategoryId cat, std::optional<Evidence> ev) {
  Edge e{NodeId(from), NodeId(to), cat, Confidence::Strong, {}};
  if (ev) e.cells.push_back(ev->to_cell());
  f.m.repos.back().edges.push_back(std::move(e));
}

Evidence at(std::string file, uint32_t line) { return Evidence("parser:go").at(file, line); }

std::vector<std::string> sites(const tarv_engine::why::WhyAnswer& a) {
  std::vector<std::string> out;
  for (const auto& e : a.edges)
    out.push_back(e.site ? e.site->file + ":" + (e.site->line ? std::to_string(*e.site->line) : "-") : "none");
  return out;
}

TEST(Why, DirectEdgesInSiteOrderAndCategoryFilter) {
  Fixture f;
  f.fn(1, "alpha", "a.go");
  f.fn(2, "beta", "b.go");
  edge_with(f, 1, 2, ec::CALLS, at("b.go", 5));
  edge_with(f, 1, 2, ec::CALLS, at("a.go", 9));
  edge_with(f, 1, 2, ec::CALLS, std::nullopt);
  Evidence line_only("parser:go");
  line_only.line = 1;
  line_only.basis = tarv_code_domain::evidence::Basis::site;
  edge_with(f, 1, 2, ec::CALLS, line_only);  // site from the source's file
  edge_with(f, 1, 2, ec::USES, at("a.go", 0));

  auto all = why_edge(f.m, " alpha ", "beta", std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->found);
  EXPECT_EQ(sites(*all), (std::vector<std::string>{"none", "a.go:1", "a.go:2", "a.go:10", "b.go:6"}));
  EXPECT_FALSE(all->absence);
  EXPECT_FALSE(all->note);

  const auto& none = all->edges.front();
  EXPECT_EQ(none.tier, "derived");
  EXPECT_EQ(none.note, "no evidence recorded");
  EXPECT_FALSE(none.emitter || none.rule || none.basis || none.site);

  for (const char* word : {"CALLS", "  calls "}) {
    auto calls = why_edge(f.m, "alpha", "beta", std::string(word));
    ASSERT_TRUE(calls.ok()) << word;
    EXPECT_EQ(calls->edges.size(), 4u) << word;
  }
  auto bad = why_edge(f.m, "alpha", "beta", std::string(" callz "));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message.starts_with("unknown edge category `callz`; valid: DEFINES, CONTAINS, IMPORTS"));
  EXPECT_TRUE(bad.error().message.ends_with("NAVIGATES_TO, CO_CHANGES"));
}

TEST(Why, WitnessPathOtherWayNoteAndAbsence) {
  Fixture f;
  f.fn(1, "alpha", "a.go");
  f.fn(2, "beta", "b.go");
  f.fn(3, "x");
  f.fn(4, "y");
  f.edge(1, 3, ec::CALLS).edge(3, 4, ec::USES).edge(4, 2, ec::HANDLED_BY).edge(2, 1, ec::CALLS);
  f.edge(1, 2, ec::IMPORTS);  // not a carry category, and not CALLS

  auto a = why_edge(f.m, "alpha", "beta", std::nullopt);
  ASSERT_TRUE(a.ok());
  // IMPORTS is a direct edge without a category filter.
  EXPECT_TRUE(a->found);

  auto c = why_edge(f.m, "alpha", "beta", std::string("calls"));
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->found);
  ASSERT_EQ(c->path.size(), 3u);
  EXPECT_EQ(c->path[0].from_qname, "alpha");
  EXPECT_EQ(c->path[1].category, "USES");
  EXPECT_EQ(c->path[2].to_qname, "beta");
  EXPECT_EQ(c->note,
            "no direct CALLS edge; `path` is a shortest 3-hop carry path, a witness that they connect, not the reason; "
            "1 edge runs the other way: ask why(`beta`, `alpha`)");
  ASSERT_TRUE(c->absence);
  EXPECT_EQ(c->absence->reason, "no_edges");
  EXPECT_EQ(c->absence->query, "alpha -> beta");
  EXPECT_EQ(c->absence->note, "no CALLS edge runs from `alpha` to `beta` in this graph");
  EXPECT_EQ(c->absence->mechanisms, std::vector<std::string>{"CALLS"});

  auto u = why_edge(f.m, "alpha", "beta", std::string("USES"));
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->path.size(), 3u);
  EXPECT_EQ(u->note->find("1 edge runs"), std::string::npos);
}

TEST(Why, UnconnectedAndTheCarryMechanisms) {
  Fixture f;
  f.fn(1, "alpha");
  f.fn(2, "beta");
  for (uint64_t i = 10; i < 17; ++i) f.fn(i, "n" + std::to_string(i));
  f.edge(1, 10);
  for (uint64_t i = 10; i < 16; ++i) f.edge(i, i + 1);
  f.edge(16, 2);  // 8 hops: beyond the witness bound
  auto a = why_edge(f.m, "alpha", "beta", std::nullopt);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->path.empty());
  EXPECT_EQ(a->note, "no direct edge; not connected within 6 carry hops");
  ASSERT_TRUE(a->absence);
  EXPECT_EQ(a->absence->mechanisms.size(), 26u);
  EXPECT_EQ(a->absence->mechanisms.front(), "CALLS");
  EXPECT_EQ(a->absence->mechanisms.back(), "DEFINES_CONFIG");
}

TEST(Why, NameResolution) {
  Fixture f;
  for (uint64_t i = 0; i < 12; ++i) f.node(100 + i, nk::FUNCTION, "dup", "pkg" + std::to_string(i) + "::dup");
  for (uint64_t i = 0; i < 8; ++i) f.node(200 + i, nk::FUNCTION, "eight", "q" + std::to_string(i) + "::eight");
  f.node(300, nk::FUNCTION, "x", "svc");
  f.node(301, nk::FUNCTION, "svc", "pkg::svc");
  f.node(302, nk::FUNCTION, "Handler", "web::Handler");

  auto a = why_edge(f.m, "dup", "eight", std::nullopt);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->from_nodes.size(), 8u);
  EXPECT_EQ(a->to_nodes.size(), 8u);
  EXPECT_TRUE(a->note->ends_with(
      "; `dup` names more than 8 nodes; the first 8 in find's exact order are used"));
  EXPECT_EQ(a->note->find("`eight`"), std::string::npos);

  auto q = why_edge(f.m, "svc", "eight", std::nullopt);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->from_nodes, std::vector<std::string>{"svc"});

  auto missing = why_edge(f.m, "zzzz", "svc", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "no node with qname/name `zzzz`");
  auto near = why_edge(f.m, "svc", "handler", std::nullopt);
  ASSERT_FALSE(near.ok());
  EXPECT_EQ(near.error().message, "no node with qname/name `handler`; nearest: `web::Handler`");
}

TEST(Why, CrossRepositoryEdge) {
  Fixture f;
  f.repo(1).fn(1, "alpha", "a.go");
  f.repo(2).fn(2, "beta", "b.ts");
  f.cross(1, 2, ec::HTTP_CALLS);
  auto a = why_edge(f.m, "alpha", "beta", std::nullopt);
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a->edges.size(), 1u);
  EXPECT_TRUE(a->edges[0].cross_repo);
  EXPECT_EQ(a->edges[0].category, "HTTP_CALLS");
}

}  // namespace

// The edges come from a per-source index instead of a scan of every edge;
// the answer must not move where the two could part: a node on both sides
// (its edges back into the from side count as the other way only when they
// were not kept), the same pair in several edge lists (scan order kept
// between equal sites), and a witness hop taken by the first edge of the scan.
TEST(Why, SidesSharingANodeAndEdgesInScanOrder) {
  Fixture f;
  f.node(1, nk::FUNCTION, "alpha", "pkg::alpha");
  f.node(3, nk::FUNCTION, "alpha", "lib::alpha");
  f.edge(1, 3);  // from the shared node to a from-only node: the other way
  // From "alpha" (nodes 1 and 3) to "pkg::alpha" (node 1 alone): nothing runs
  // from either alpha to pkg::alpha.
  auto other = why_edge(f.m, "alpha", "pkg::alpha", std::nullopt);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->found);
  ASSERT_TRUE(other->note);
  EXPECT_NE(other->note->find("1 edge runs the other way"), std::string::npos) << *other->note;

  f.edge(3, 1, ec::USES).edge(1, 1, ec::CALLS);  // both kept: from 3 to 1, and 1 on both sides
  f.repo(2);
  f.node(5, nk::FUNCTION, "gamma", "gamma");
  f.edge(3, 1, ec::CALLS).edge(3, 5);
  f.cross(3, 1, ec::USES);
  auto kept = why_edge(f.m, "alpha", "pkg::alpha", std::nullopt);
  ASSERT_TRUE(kept.ok());
  std::vector<std::string> rows;
  for (const auto& e : kept->edges) rows.push_back(e.from_qname + ">" + e.to_qname + ":" + e.category);
  // Side order (find's exact order), then the scan: repository 1, 2, cross.
  EXPECT_EQ(rows, (std::vector<std::string>{"pkg::alpha>pkg::alpha:CALLS", "lib::alpha>pkg::alpha:USES",
                                            "lib::alpha>pkg::alpha:CALLS", "lib::alpha>pkg::alpha:USES"}));
  EXPECT_FALSE(kept->note);

  auto path = why_edge(f.m, "pkg::alpha", "gamma", std::string("CALLS"));
  ASSERT_TRUE(path.ok());
  ASSERT_EQ(path->path.size(), 2u);
  EXPECT_EQ(path->path[1].category, "CALLS");
}

}  // namespace questions_why_test
