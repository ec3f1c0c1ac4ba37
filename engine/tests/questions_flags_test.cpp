// The stale feature-flag report: keys across repositories, sites, findings,
// history-based quiet flags, scope and the absences.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code-domain/src/cells/attn.h"
#include "code-domain/src/cell_type.h"
#include "engine/src/questions/flags.h"
#include "engine/tests/flows_fixture.h"

namespace questions_flags_test {

namespace {

using namespace tarv_engine::flows_testing;
namespace fl = tarv_engine::flags;

Cell env(std::string_view source) {
  return Cell{ct::ENV, CellPayload::json("{\"source\":\"" + std::string(source) + "\"}")};
}
Cell blame(int64_t last) {
  return tarv_code_domain::cells::to_cell(tarv_code_domain::cells::SymbolAttn{"git-blame", last, 2, {}});
}
Cell churn_at(int64_t last) {
  return tarv_code_domain::cells::to_cell(tarv_code_domain::cells::ModuleAttn{"git", 3, 0, 0, 0, last, 3, {}});
}

constexpr int64_t kNow = 1000 + 100 * 86400;

// checkout: read in two repositories, defined nowhere; Checkout: read once;
// old: defined in three files, never read. Readers carry blame times, a
// module carries the newest churn.
Fixture flagged(bool history) {
  Fixture f;
  f.repo(1);
  f.node(1, nk::CONFIG_KEY, "checkout", "config:flag:checkout", std::nullopt, {env("launchdarkly")});
  f.node(4, nk::CONFIG_KEY, "Checkout", "config:flag:Checkout");
  f.node(3, nk::CONFIG_KEY, "old", "config:flag:old");
  f.node(5, nk::CONFIG_KEY, "empty", "config:flag:");
  std::vector<Cell> blame10, churn;
  if (history) {
    blame10.push_back(blame(1000));
    churn.push_back(churn_at(kNow));
  }
  f.node(10, nk::FUNCTION, "pay", "a::pay", "a/pay.ts", blame10);
  f.node(11, nk::MODULE, "pay", "a::pay_module", "a/pay.ts", churn);
  for (uint64_t i = 30; i < 33; ++i)
    f.node(i, nk::MODULE, "defs", "flags::" + std::to_string(i), "flags/" + std::to_string(i) + ".yaml");
  f.edge(10, 1, ec::READS_CONFIG).edge(10, 1, ec::READS_CONFIG).edge(10, 4, ec::READS_CONFIG);
  f.edge(32, 3, ec::DEFINES_CONFIG).edge(30, 3, ec::DEFINES_CONFIG).edge(31, 3, ec::DEFINES_CONFIG);
  f.repo(2);
  f.node(2, nk::CONFIG_KEY, "checkout", "config:flag:checkout", std::nullopt, {env("unleash"), env("")});
  std::vector<Cell> blame20;
  if (history) blame20.push_back(blame(2000));
  f.node(20, nk::FUNCTION, "ship", "b::ship", "b/ship.ts", blame20);
  f.edge(20, 2, ec::READS_CONFIG);
  return f;
}

std::vector<std::string> render(const fl::FlagsReport& r) {
  std::vector<std::string> out;
  for (const auto& f : r.flags) {
    std::string line = f.key + " readers=" + std::to_string(f.readers);
    for (const auto& p : f.providers) line += " p=" + p;
    for (const auto& x : f.findings) line += " " + x.status + "/" + x.tier;
    out.push_back(line);
  }
  return out;
}

// Keys found in several blocks of nodes: an id two records hold keeps its
// first record's key, whose reads it collects.
TEST(Flags, KeysOverManyBlocksTakeTheFirstRecordOfAnId) {
  Fixture f;
  f.repo(1);
  f.node(1, nk::CONFIG_KEY, "alpha", "config:flag:alpha");
  for (uint64_t i = 0; i < 9000; ++i) f.node(100 + i, nk::FUNCTION, "g", "a::g" + std::to_string(i));
  f.node(7, nk::CONFIG_KEY, "beta", "config:flag:beta");
  f.node(10, nk::FUNCTION, "pay", "a::pay", "a/pay.ts");
  f.edge(10, 1, ec::READS_CONFIG).edge(10, 7, ec::READS_CONFIG);
  f.repo(2);
  f.node(1, nk::CONFIG_KEY, "other", "config:flag:other", std::nullopt, {env("unleash")});
  EXPECT_EQ(render(fl::flags(f.m, {})),
            (std::vector<std::string>{"alpha readers=1 single_site/fact", "beta readers=1 single_site/fact"}));
}

TEST(Flags, RowsFindingsAndNotes) {
  auto f = flagged(false);
  auto r = fl::flags(f.m, {});
  EXPECT_EQ(render(r), (std::vector<std::string>{
                           "Checkout readers=1 undefined/derived single_site/fact",
                           "checkout readers=2 p=launchdarkly p=unleash undefined/derived",
                           "old readers=0 dead/derived",
                       }));
  EXPECT_EQ(r.definitions_in_graph, 3u);
  EXPECT_FALSE(r.history_now);
  EXPECT_FALSE(r.quiet_evaluated);
  EXPECT_EQ(r.counts,
            (std::map<std::string, uint64_t>{{"dead", 1}, {"quiet", 0}, {"single_site", 1}, {"undefined", 2}}));
  EXPECT_EQ(r.flags[0].findings[1].note, "read only in a::pay (a/pay.ts:11)");
  EXPECT_EQ(r.flags[0].findings[0].note,
            "read, but none of the 3 flag definition file(s) in the graph defines it; a provider console keeps "
            "definitions outside the repo");
  EXPECT_EQ(r.flags[1].reads.size(), 2u);  // the repeated read edge is one site
  EXPECT_EQ(r.flags[2].findings[0].note,
            "defined in flags/30.yaml:31 (+2 more); no literal read of the key is extracted (a key built at runtime "
            "is not captured)");
  EXPECT_FALSE(r.absence);
}

TEST(Flags, QuietNeedsHistoryForEveryReader) {
  auto f = flagged(true);
  struct Case {
    uint32_t days;
    bool quiet;
  };
  for (auto c : {Case{90, true}, Case{0, true}, Case{200, false}}) {
    auto r = fl::flags(f.m, {std::nullopt, c.days});
    EXPECT_EQ(r.history_now, kNow);
    EXPECT_TRUE(r.quiet_evaluated);
    const auto& checkout = r.flags[1];
    ASSERT_EQ(checkout.key, "checkout");
    EXPECT_EQ(checkout.last_read_change, 2000);
    bool quiet = !checkout.findings.empty() && checkout.findings.back().status == "quiet";
    EXPECT_EQ(quiet, c.quiet) << c.days;
    if (quiet) {
      EXPECT_EQ(checkout.findings.back().note,
                "no reading line changed in 99 days before the snapshot's newest change (git blame, not runtime use)");
    }
  }

  // A reader without a change time (a route) leaves the flag never quiet.
  f.m.repos[1].nodes.push_back(tarv_core::Node{NodeId(21), tarv_core::RepoId(2), Confidence::Strong, {}});
  f.m.repos[1].nav.node_kinds[NodeId(21)] = nk::ROUTE;
  f.m.repos[1].nav.node_qnames[NodeId(21)] = "GET /x";
  f.m.repos[1].edges.push_back(Edge{NodeId(21), NodeId(2), ec::READS_CONFIG, Confidence::Strong, {}});
  auto r = fl::flags(f.m, {std::nullopt, 0});
  EXPECT_FALSE(r.flags[1].last_read_change);
  EXPECT_EQ(r.flags[1].findings.back().status, "undefined");
}

// Change times come from history cells and may sit at the ends of the
// signed 64-bit range; the day count in the note never overflows.
TEST(Flags, QuietDaysAcrossTheWholeTimeRange) {
  Fixture f;
  f.repo(1);
  f.node(1, nk::CONFIG_KEY, "k", "config:flag:k");
  f.node(10, nk::FUNCTION, "old", "a::old", "a/old.ts", {blame(std::numeric_limits<int64_t>::min())});
  f.node(11, nk::MODULE, "new", "a::new", "a/new.ts", {churn_at(std::numeric_limits<int64_t>::max())});
  f.edge(10, 1, ec::READS_CONFIG);
  auto r = fl::flags(f.m, {std::nullopt, 90});
  ASSERT_EQ(r.flags.size(), 1u);
  ASSERT_EQ(r.flags[0].findings.back().status, "quiet");
  EXPECT_EQ(r.flags[0].findings.back().note,
            "no reading line changed in 213503982334601 days before the snapshot's newest change (git blame, not "
            "runtime use)");
}

TEST(Flags, ScopeAndAbsences) {
  auto f = flagged(false);
  auto b = fl::flags(f.m, {std::string("b"), 90});
  ASSERT_EQ(b.flags.size(), 1u);
  EXPECT_EQ(b.flags[0].key, "checkout");
  EXPECT_EQ(b.flags[0].reads.size(), 2u);  // the site outside the scope stays
  EXPECT_EQ(b.definitions_in_graph, 3u);

  auto none = fl::flags(f.m, {std::string("nowhere"), 90});
  EXPECT_TRUE(none.flags.empty());
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->reason, "no_match");
  EXPECT_EQ(none.absence->query, "quiet_days=90 scope=nowhere");

  Fixture empty;
  empty.fn(1, "main");
  auto e = fl::flags(empty.m, {});
  ASSERT_TRUE(e.absence);
  EXPECT_EQ(e.absence->note,
            "no feature-flag read or definition was extracted (SDKs: LaunchDarkly, OpenFeature, Unleash, Flagsmith, "
            "Split; Flipt flags: yaml)");
  EXPECT_EQ(e.absence->mechanisms, (std::vector<std::string>{"READS_CONFIG", "DEFINES_CONFIG"}));
  EXPECT_EQ(e.counts.size(), 4u);
}

}  // namespace

}  // namespace questions_flags_test
