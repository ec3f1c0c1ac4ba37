// The review's markdown report: the text helpers, and whole reports of
// small reviews checked as text.
#include <gtest/gtest.h>

#include "engine/src/history/review.h"
#include "engine/src/history/review_markdown.h"

namespace tarv_engine::review {
namespace history_review_markdown_test {

TEST(ReviewMarkdown, Helpers) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {text("a|b"), "a\\|b"},
      {text("_init"), "\\_init"},
      {text("my_var"), "my_var"},
      {text("x_"), "x\\_"},
      {text("a__b"), "a\\_\\_b"},
      {text("été_ü"), "été_ü"},
      {text("*a* <b> `c`"), "\\*a\\* \\<b> \\`c\\`"},
      {text("[x](http://e)"), "\\[x\\]\\(http://e\\)"},
      {text("two\r\nlines\nhere\r"), "two lines here "},
      {code("a::b"), "`a::b`"},
      {code("a`b"), "`` a`b ``"},
      {code("a``b"), "``` a``b ```"},
      {code("x|y"), "`x\\|y`"},
      {code(""), "\xE2\x80\x94"},
      {at(std::nullopt, 3), "\xE2\x80\x94"},
      {at("a_.py", 3), "a\\_.py:3"},
      {at("a.py", std::nullopt), "a.py"},
      {none(std::nullopt), "_(none)_"},
      {none("see [x](y)"), "_(see \\[x\\]\\(y\\))_"},
      {sentence("no graph change vs HEAD"), "No graph change vs HEAD."},
      {sentence("done."), "Done."},
      {sentence("ßig"), "SSig."},
      {sentence(""), "."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

ViolationEdge evidence(std::string from, std::optional<std::string> file) {
  ViolationEdge r;
  r.from_qname = std::move(from);
  r.to_qname = "api::h";
  r.category = "IMPORTS";
  r.file = std::move(file);
  if (r.file) r.line = 3;
  r.tier = "fact";
  return r;
}

ReviewEdge edge(std::string_view change, std::string_view category, std::string from, std::string_view tier = "fact") {
  ReviewEdge e;
  e.change = change;
  e.category = category;
  e.from_qname = std::move(from);
  e.to_qname = "t";
  e.tier = tier;
  if (change == "removed") {
    e.site_file = "a.go";
    e.site_line = 7;
  }
  return e;
}

TEST(ReviewMarkdown, ShortReportWhenNothingChanged) {
  Review r;
  r.base = "HEAD";
  r.base_sha = "abc";
  EXPECT_EQ(render_markdown(r, 20),
            "## tarv review vs `abc`\n**0 new violation(s)** | 0 resolved | 0 changed nodes | impact 0 | tests 0 (0 "
            "seeds untested) | edges +0 -0\n\nNo graph change vs HEAD.\n");
  r.check_errors = {{"r1", "from scope `x` matches no located node"}};
  r.impact.absence = absence::Absence{};
  r.impact.absence->note = "nothing here.";
  EXPECT_EQ(render_markdown(r, 20),
            "## tarv review vs `abc`\n**0 new violation(s)** | 0 resolved | 0 changed nodes | impact 0 | tests 0 (0 "
            "seeds untested) | edges +0 -0\n\nNothing here.\n\n### Check errors\n\n| rule | message |\n|---|---|\n"
            "| r1 | from scope \\`x\\` matches no located node |\n");
}

TEST(ReviewMarkdown, SectionsGroupsCutsAndNotes) {
  Review r;
  r.base = "v1";
  r.base_sha = "abc";
  Violation fe;
  fe.rule_id = "no_core_to_api";
  fe.rule_kind = "forbid_edge";
  fe.count = 150;
  for (int i = 0; i < 100; ++i) fe.evidence.push_back(evidence("core::f" + std::to_string(i), "core/a.go"));
  r.new_violations.push_back(fe);
  Violation cycle;
  cycle.rule_id = "loop";
  cycle.rule_kind = "no_cycle";
  cycle.decl = ".tarv/overlay.toml:9";
  cycle.count = 4;
  cycle.evidence = {evidence("m::a", "m/a.go"), evidence("m::b", std::nullopt)};
  r.resolved_violations.push_back(cycle);
  r.edges = {edge("added", "CALLS", "a"), edge("removed", "CALLS", "b"), edge("reconfidenced", "CALLS", "c"),
             edge("added", "IMPORTS", "d"), edge("added", "CALLS", "e", "derived")};
  r.counts.edges_by_tier = {{"derived", 1}, {"custom", 2}, {"fact", 4}, {"heuristic", 3}};
  r.changed.push_back(diff_impact::ChangedNode{tarv_core::NodeId(1), "gone::x", "FUNCTION", std::nullopt,
                                               std::nullopt, "removed", false});
  r.counts.tests = 57;
  r.counts.nodes_changed = 1;
  std::string md = render_markdown(r, 20);
  auto has = [&](const std::string& part) { return md.find(part) != std::string::npos; };
  EXPECT_TRUE(has("\n\n### New violations (blocking)\n\n#### no_core_to_api (forbid_edge)\n\n| category |"));
  EXPECT_TRUE(has("| IMPORTS | `core::f19` | `api::h` | core/a.go:3 | fact |\n\n_(20 of 150)_\n\n### Tests to run"));
  EXPECT_TRUE(has("### Tests to run\n\n_(0 of 57)_\n\n### Impact\n\n_(none)_\n\n### Edge changes"));
  EXPECT_TRUE(has("### Edge changes\n\n_by tier: fact 4, derived 1, heuristic 3, custom 2_\n\n#### CALLS\n\n"
                  "| +/- | category | from | to | at | emitter |\n|---|---|---|---|---|---|\n"
                  "| + | CALLS | `a` | `t` | \xE2\x80\x94 | \xE2\x80\x94 |\n"
                  "| - | CALLS | `b` | `t` | a.go:7 (at v1) | \xE2\x80\x94 |\n"
                  "| ~ | CALLS | `c` | `t` | \xE2\x80\x94 | \xE2\x80\x94 |\n\n#### IMPORTS\n\n"));
  EXPECT_TRUE(has("| + | IMPORTS | `d` | `t` |"));
  EXPECT_TRUE(has("\n\n#### CALLS\n\n| +/- | category | from | to | at | emitter |\n|---|---|---|---|---|---|\n"
                  "| + | CALLS | `e` |"));
  EXPECT_TRUE(has("### Changed nodes\n\n| change | node | kind | at | seed |\n|---|---|---|---|---|\n"
                  "| removed | `gone::x` | FUNCTION | \xE2\x80\x94 (at v1) | no |\n\n### Resolved violations"));
  EXPECT_TRUE(has("#### loop (no_cycle, .tarv/overlay.toml:9)\n\n_(one shortest cycle through the 4 members of its "
                  "strongly-connected component)_\n\n| category | from | to | at | tier |\n|---|---|---|---|---|\n"
                  "| IMPORTS | `m::a` | `api::h` | m/a.go:3 (at v1) | fact |\n"
                  "| IMPORTS | `m::b` | `api::h` | \xE2\x80\x94 | fact |\n"));
  EXPECT_FALSE(has("_(2 of"));

  // No tables at all: every non-empty section keeps its note.
  std::string bare = render_markdown(r, 0);
  EXPECT_EQ(bare.find("|---"), std::string::npos);
  EXPECT_NE(bare.find("_(0 of 150)_"), std::string::npos);
  EXPECT_NE(bare.find("_by tier: fact 4, derived 1, heuristic 3, custom 2_\n\n_(0 of 5)_"), std::string::npos);
  EXPECT_NE(bare.find("_(0 of 1)_"), std::string::npos);
}

}  // namespace history_review_markdown_test
}  // namespace tarv_engine::review
