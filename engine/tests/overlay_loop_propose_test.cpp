// Snippets of the overlay proposal and the judgement of one tried stanza.
#include <gtest/gtest.h>

#include <string>

#include "engine/src/overlay_loop/propose.h"
#include "engine/src/overlay_loop/trial.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::overlay_loop {
namespace overlay_loop_propose_test {

gaps::GapRow row_at(std::string file, int64_t line) {
  gaps::GapRow r;
  r.file = std::move(file);
  r.line = line;
  return r;
}

TEST(OverlayLoopPropose, SnippetsComeFromExactlyOneRoot) {
  tarv_testing::TempTree a, b;
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\r\n";
  a.write("src/x.go", ten);
  a.write("both.go", "a\n");
  b.write("both.go", "b\n");
  a.write("long.go", std::string(300, 'y') + "\n");
  a.write("big.go", std::string((2u << 20) + 1, '\n'));
  b.write("inside/real.go", "secret\n");
  a.symlink((b.root() / "inside" / "real.go").string(), "escape.go");

  propose::SnippetReader reader({a.str(), b.str()}, 3);
  auto s = reader.snippet(row_at("src/x.go", 2));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->start_line, 1u);
  EXPECT_EQ(s->lines, (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4", "line 5"}));
  s = reader.snippet(row_at("./src/x.go", 9));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->file, "./src/x.go");
  EXPECT_EQ(s->start_line, 6u);
  EXPECT_EQ(s->lines.size(), 5u);
  EXPECT_EQ(reader.snippet(row_at("long.go", 1))->lines[0], std::string(240, 'y'));

  for (const char* none : {"src/x.go:11", "../x.go:1", "big.go:1", "escape.go:1", "missing.go:1", "src/x.go:0"}) {
    std::string spec(none);
    size_t colon = spec.rfind(':');
    EXPECT_FALSE(reader.snippet(row_at(spec.substr(0, colon), std::stoll(spec.substr(colon + 1))))) << none;
  }
  EXPECT_EQ(reader.ambiguous(), 0u);
  EXPECT_FALSE(reader.snippet(row_at("both.go", 1)));
  EXPECT_EQ(reader.ambiguous(), 1u);

  propose::SnippetReader tight({a.str()}, 0);
  s = tight.snippet(row_at("src/x.go", 4));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->start_line, 4u);
  EXPECT_EQ(s->lines, (std::vector<std::string>{"line 4"}));
}

TEST(OverlayLoopPropose, CategoriesAreChosenInReportOrder) {
  auto all = propose::chosen_categories({});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 11u);
  EXPECT_EQ(std::find(all->begin(), all->end(), "wrapped_sink"), all->end());
  auto two = propose::chosen_categories({"dead_symbol", "unpaired_endpoint", "dead_symbol"});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(*two, (std::vector<std::string_view>{"unpaired_endpoint", "dead_symbol"}));
  EXPECT_EQ(propose::chosen_categories({"wrapped_sink"})->size(), 1u);
  auto bad = propose::chosen_categories({"Dead_symbol"});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message.starts_with("unknown gaps category `Dead_symbol` (one of: unpaired_endpoint, "));
  EXPECT_EQ(propose::kGuide.size(), 1111u);
}

trial::Measured measured(std::initializer_list<const char*> ids, uint64_t unpaired, uint64_t dead, uint64_t calls) {
  trial::Measured m;
  for (const char* id : ids) m.ids.insert(id);
  m.counts.gaps_by_category = {{"unpaired_route", unpaired}, {"dead_symbol", dead}};
  m.counts.edges_by_category = {{"CALLS", calls}};
  return m;
}

TEST(OverlayLoopTrial, StanzaVerdicts) {
  writer::StanzaRef stanza{{"gap:a", "gap:b"}, std::nullopt, "edge", 2};
  const trial::Measured base = measured({"gap:a", "gap:b"}, 2, 0, 1);
  const trial::Measured with = measured({}, 0, 0, 2);
  struct Case {
    const char* name;
    trial::Measured without;
    std::vector<std::string> closes;
    const char* verdict;
  };
  const Case cases[] = {
      {"closes its gaps alone", measured({"gap:a", "gap:b"}, 2, 0, 1), {"gap:a", "gap:b"}, "keep"},
      {"another stanza closes them too", measured({}, 0, 0, 1), {}, "keep"},  // a CALLS edge more
      {"nothing of its own", with, {}, "drop"},
      {"closes the one gap it alone closes", measured({"gap:a"}, 1, 0, 2), {"gap:a"}, "keep"},
  };
  for (const Case& c : cases) {
    trial::StanzaTrial t = trial::stanza_trial(stanza, base, with, c.without);
    EXPECT_EQ(t.stanza, "edge#2");
    EXPECT_EQ(t.closes, c.closes) << c.name;
    EXPECT_EQ(t.verdict, c.verdict) << c.name;
  }
  // It closes its gap, but the graph with it holds a dead symbol more: judged
  // by the ordinary verdict of its marginal build, which improved elsewhere.
  const trial::Measured with_dead = measured({}, 0, 1, 2);
  auto t = trial::stanza_trial(stanza, base, with_dead, measured({"gap:a", "gap:b"}, 2, 0, 1));
  EXPECT_EQ(t.closes, (std::vector<std::string>{"gap:a", "gap:b"}));
  EXPECT_EQ(t.verdict, "review");
}

}  // namespace overlay_loop_propose_test
}  // namespace tarv_engine::overlay_loop
