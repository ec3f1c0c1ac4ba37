// The evidence readers: one row per payload, read by every reader.
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "engine/src/external/signals.h"
#include "engine/tests/external/graph_fixture.h"

namespace external_signals_test {

namespace signals = tarv_engine::external::signals;
namespace ct = tarv_code_domain::cell_type;

namespace {

tarv_core::Cell attn(std::string json) { return {ct::ATTN, tarv_core::CellPayload::json(std::move(json))}; }

TEST(Signals, AttnReaders) {
  const std::string churn =
      "{\"source\":\"git\",\"commits\":3,\"lines_added\":5,\"lines_deleted\":1,\"first\":10,\"last\":20,"
      "\"window_commits\":9,\"head\":\"abc\",\"extra\":[1]}";
  const std::string blame = "{\"source\":\"git-blame\",\"last\":200,\"span_changes\":2}";
  struct Case {
    std::vector<tarv_core::Cell> cells;
    bool churn, blame, pair;
  } cases[] = {
      {{attn(churn)}, true, false, false},
      {{attn(blame)}, false, true, false},
      {{attn("{\"cochanges\":3,\"ratio_permille\":300,\"window_commits\":9}")}, false, false, true},
      {{attn("{\"commits\":3}"), attn(churn)}, false, false, false},  // only the first ATTN cell
      {{attn(std::string(churn).replace(churn.find("\"git\""), 5, "\"Git\""))}, false, false, false},
      {{attn(std::string(churn).replace(churn.find("\"git\""), 5, "\"git \""))}, false, false, false},
      {{attn(std::string(churn).replace(churn.find("3"), 1, "4294967296"))}, false, false, false},
      {{attn(std::string(churn).replace(churn.find(":5"), 2, ":-5"))}, false, false, false},
      {{attn(std::string(churn).replace(churn.find(":10"), 3, ":1.5"))}, false, false, false},
      {{{ct::ATTN, tarv_core::CellPayload::bytes(blame)}}, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signals::module_churn(c.cells).has_value(), c.churn) << c.cells[0].payload.str();
    EXPECT_EQ(signals::symbol_blame(c.cells).has_value(), c.blame) << c.cells[0].payload.str();
    EXPECT_EQ(signals::pair_counts(c.cells).has_value(), c.pair) << c.cells[0].payload.str();
  }
}

TEST(Signals, FailEntriesAndHistoryNow) {
  auto fail = [](std::string json) {
    return std::vector<tarv_core::Cell>{{ct::FAIL, tarv_core::CellPayload::json(std::move(json))}};
  };
  EXPECT_TRUE(signals::fail_entries(fail("{\"id\":\"a\"}")).empty());
  auto e = signals::fail_entries(fail(
      "[{\"id\":\"a\",\"role\":\"test\",\"test\":\"a\",\"source\":\"junit\",\"status\":\"failed\",\"fails\":null,"
      "\"message\":\"m\",\"report\":\"r\"},"
      "{\"id\":\"b\",\"role\":\"suspect\",\"test\":\"b\",\"source\":\"junit\",\"status\":\"failed\"},"
      "{\"id\":\"c\",\"role\":\"implicated\",\"test\":\"c\",\"source\":\"junit\"},"
      "7,"
      "{\"id\":\"d\",\"role\":\"implicated\",\"test\":\"d\",\"source\":\"log\",\"status\":\"error\",\"frame\":2,\"window\":4}]"));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].fails, 1u);
  EXPECT_FALSE(e[0].implicated);
  EXPECT_TRUE(e[1].implicated);
  EXPECT_EQ(e[1].frame, 2u);
  EXPECT_EQ(e[1].window, 4u);

  external_fixture::Graph g;
  EXPECT_EQ(signals::history_now(g.graph), std::nullopt);
  const auto a = g.node(tarv_core::NodeKindId{1}, "a", "a", "a.py");
  const auto b = g.node(tarv_core::NodeKindId{3}, "b", "b", "a.py");
  g.at(a).cells.push_back(attn("{\"source\":\"git\",\"commits\":1,\"lines_added\":0,\"lines_deleted\":0,\"first\":1,"
                               "\"last\":100,\"window_commits\":1}"));
  g.at(b).cells.push_back(attn("{\"source\":\"git-blame\",\"last\":200,\"span_changes\":1}"));
  EXPECT_EQ(signals::history_now(g.graph), 200);
}

}  // namespace

}  // namespace external_signals_test
