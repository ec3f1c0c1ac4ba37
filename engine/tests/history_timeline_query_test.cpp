// Timeline queries over a hand-made store: choosing a revision, the as-of
// view with ids re-keyed through moves, and edge history.
#include <gtest/gtest.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/history/timeline.h"
#include "engine/tests/history_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::timeline {
namespace history_timeline_query_test {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace st = tarv_store::timeline;
using tarv_core::NodeId;

// Three revisions. `svc::Handler` is id 10 at rev 0 and id 11 from rev 1 on
// (its file moved); `svc::helper` calls it throughout; `svc::old` calls it
// at rev 0 only; `svc::Cfg` is a class without edges.
TimelineStore store() {
  TimelineStore s;
  s.repo = tarv_core::RepoId(1);
  s.revs = {{"aaaaaaa1111", 100, "one"}, {"aaaaaaa2222", 200, "two"}, {"bbbbbbb3333", 300, "three"}};
  s.strings = {"svc::Handler", "svc/new.go", "svc::helper", "svc/h.go", "svc::old", "svc::Cfg", "pkg::Cfg"};
  s.nodes = {
      {NodeId(11), nk::FUNCTION, 0, 2, 7, 0, st::kOpenSpan, {{1, NodeId(10)}}},
      {NodeId(20), nk::FUNCTION, 2, 4, 3, 0, st::kOpenSpan, {}},
      {NodeId(30), nk::FUNCTION, 4, 0, 0, 0, 1, {}},
      {NodeId(40), nk::CLASS, 5, 0, 0, 0, st::kOpenSpan, {}},
      {NodeId(50), nk::CLASS, 6, 0, 0, 2, st::kOpenSpan, {}},
  };
  s.edges = {
      {NodeId(20), NodeId(11), ec::CALLS, 0, st::kOpenSpan},  // re-keyed to the later id
      {NodeId(30), NodeId(10), ec::CALLS, 0, 1},
      {NodeId(11), NodeId(99), ec::USES, 2, st::kOpenSpan},
  };
  return s;
}

TEST(TimelineAsOf, ChoosesRevisions) {
  TimelineStore s = store();
  tarv_testing::StderrCapture cap;
  struct Case {
    std::string text;
    std::optional<uint32_t> index;
    std::string error;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"+1", 1, ""},
      {" 2 ", 2, ""},
      {"BBBBBBB", 2, ""},
      {"aaaaaaa", std::nullopt, "`aaaaaaa` names 2 revs of the timeline: give more of the commit id"},
      {"-1", std::nullopt, "no rev `-1` in the timeline's 3 revs (aaaaaaa..bbbbbbb): give an index 0..=2 or a commit "
                           "id prefix of at least 7 hex chars"},
      {"+", std::nullopt, "no rev `+` in"},
      {"", std::nullopt, "no rev `` in"},
      {"3", std::nullopt, "no rev `3` in"},
      {"bbbbbb", std::nullopt, "no rev `bbbbbb` in"},     // six hex digits: an index, and not one
      {"0000001", std::nullopt, "no rev `0000001` in"},  // seven digits: a commit prefix, never an index
  };
  for (const Case& c : cases) {
    auto v = as_of(s, c.text);
    if (c.index) {
      ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message;
      EXPECT_EQ(v->rev.index, *c.index) << c.text;
    } else {
      ASSERT_FALSE(v.ok()) << c.text;
      EXPECT_EQ(v.error().message.rfind(c.error, 0), 0u) << c.text << ": " << v.error().message;
    }
  }
  EXPECT_EQ(as_of(TimelineStore{}, "0").error().message, "the timeline holds no revs");
  EXPECT_EQ(window(TimelineStore{}), "the timeline (no revs)");
}

TEST(TimelineAsOf, ViewReKeysMovedNodes) {
  TimelineStore s = store();
  tarv_testing::StderrCapture cap;
  auto first = as_of(s, "0");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->ids, (std::vector<NodeId>{NodeId(10), NodeId(20), NodeId(30), NodeId(40)}));
  ASSERT_EQ(first->edges.size(), 2u);
  EXPECT_EQ(first->edges[0].to, NodeId(10));  // the open edge follows the node back to its old id
  auto last = as_of(s, "2");
  AsOfSummary sum = last->summary();
  EXPECT_EQ(sum.nodes, 4u);
  EXPECT_EQ(summary_json(sum),
            R"({"rev":{"index":2,"sha":"bbbbbbb3333","time":300,"subject":"three"},"nodes":4,"edges":2,)"
            R"("by_category":{"CALLS":1,"USES":1}})");
  EXPECT_NE(cap.take().find("[timeline] as_of bbbbbbb3333 nodes=4 edges=2"), std::string::npos);
}

// The moved-row index answers as the full one for every id a moved row
// carried, also for a later row that took up a moved row's old id, and
// holds nothing else.
TEST(TimelineAsOf, MovedIndexKeepsEveryRowOfAMovedId) {
  const std::vector<st::TimelineNode> rows = {
      {NodeId(11), nk::FUNCTION, 0, 0, 0, 0, st::kOpenSpan, {{1, NodeId(10)}}},
      {NodeId(20), nk::FUNCTION, 0, 0, 0, 0, st::kOpenSpan, {}},
      {NodeId(10), nk::FUNCTION, 0, 0, 0, 2, st::kOpenSpan, {}},
  };
  const IdIndex full = IdIndex::build(rows);
  const IdIndex moved = IdIndex::build_moved(rows);
  EXPECT_EQ(moved.by_id.size(), 2u);
  EXPECT_FALSE(moved.by_id.contains(NodeId(20)));
  for (uint64_t id : {10, 11})
    for (uint32_t rev = 0; rev < 4; ++rev)
      EXPECT_EQ(moved.row_at(NodeId(id), rev), full.row_at(NodeId(id), rev)) << id << " at " << rev;
  EXPECT_EQ(moved.row_at(NodeId(10), 2), 2u);
}

TEST(TimelineHistory, FollowsIdsAndFilters) {
  TimelineStore s = store();
  history_fixture::GraphBuilder current;
  current.node(1, nk::FUNCTION, "svc::helper", "svc/h.go");
  tarv_testing::StderrCapture cap;
  auto h = edge_history(s, current.graph, " svc::Handler ", std::nullopt);
  ASSERT_EQ(h.results.size(), 3u);
  EXPECT_FALSE(h.absence.has_value());
  const EdgeHistoryRow& helper = h.results[0];
  EXPECT_EQ(helper.other_qname, "svc::helper");
  EXPECT_EQ(helper.direction, "in");
  EXPECT_TRUE(helper.since_window_start);
  EXPECT_FALSE(helper.until.has_value());
  EXPECT_EQ(helper.file, "svc/h.go");
  EXPECT_EQ(helper.line, 3);
  EXPECT_EQ(h.results[1].other_qname, "svc::old");  // through the old id
  EXPECT_EQ(h.results[1].until->index, 1u);
  EXPECT_EQ(h.results[2].direction, "out");
  EXPECT_EQ(h.results[2].other_qname, "(unknown:99)");
  EXPECT_EQ(h.results[2].other_kind, "UNKNOWN");

  EXPECT_EQ(edge_history(s, current.graph, "svc::Handler", std::string("calls")).results.size(), 2u);
  auto bad = edge_history(s, current.graph, "svc::Handler", std::string("nope"));
  EXPECT_TRUE(bad.results.empty());
  EXPECT_EQ(bad.absence->note, "`nope` is not an edge category");
  EXPECT_TRUE(bad.absence->mechanisms.empty());
  auto cls = edge_history(s, current.graph, "svc::Cfg", std::nullopt);
  EXPECT_EQ(cls.absence->reason, "no_edges");
  EXPECT_EQ(cls.absence->mechanisms, (std::vector<std::string>{"IMPLEMENTS", "INHERITS_FROM", "INJECTS"}));
  EXPECT_EQ(cls.absence->note, "no edge touches `svc::Cfg` in the timeline's 3 revs (aaaaaaa..bbbbbbb)");
}

TEST(TimelineHistory, NamesBySuffixAndUnknownNames) {
  TimelineStore s = store();
  history_fixture::GraphBuilder current;
  current.node(1, nk::FUNCTION, "svc::helper", "svc/h.go");
  tarv_testing::StderrCapture cap;
  EXPECT_EQ(edge_history(s, current.graph, "helper", std::nullopt).results.size(), 1u);
  auto two = edge_history(s, current.graph, "Cfg", std::nullopt);
  EXPECT_EQ(two.absence->reason, "unknown_symbol");
  EXPECT_EQ(two.absence->note,
            "`Cfg` matches 2 qnames in the timeline's 3 revs (aaaaaaa..bbbbbbb) (pkg::Cfg, svc::Cfg): give the full "
            "qname");
  for (int i = 0; i < 7; ++i) {
    s.strings.push_back("m" + std::to_string(i) + "::X");
    s.nodes.push_back({NodeId(100 + i), nk::FUNCTION, static_cast<uint32_t>(s.strings.size() - 1), 0, 0, 0,
                       st::kOpenSpan, {}});
  }
  auto seven = edge_history(s, current.graph, "X", std::nullopt);
  EXPECT_NE(seven.absence->note.find("(m0::X, m1::X, m2::X, m3::X, m4::X, ...)"), std::string::npos)
      << seven.absence->note;
  auto none = edge_history(s, current.graph, "zzz", std::nullopt);
  EXPECT_EQ(none.absence->note,
            "no node of the timeline's 3 revs (aaaaaaa..bbbbbbb) has the qname `zzz` or a qname ending `::zzz`");
  EXPECT_NE(cap.take().find("[timeline] history zzz rows=0"), std::string::npos);
}

}  // namespace history_timeline_query_test
}  // namespace tarv_engine::timeline
