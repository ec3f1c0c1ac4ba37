// Seeds from a diff or a changed-file list, and the label of the answer.
#include <gtest/gtest.h>

#include "engine/src/history/tests_for.h"
#include "engine/tests/history_fixture.h"

namespace tarv_engine::tests_for {
namespace history_tests_for_diff_test {

namespace nk = tarv_code_domain::node_kind;

TEST(TestsForDiff, SeedsAndLabel) {
  history_fixture::GraphBuilder b;
  // Rows 0-2, 8-10 and 10-12: line 12 lies in the method alone, line 11
  // in the class and the method, the smaller span winning.
  auto app = b.module(1, "src/app.py");
  auto cls = b.node(2, nk::CLASS, "app::C", "src/app.py", 8, app);
  b.node(3, nk::METHOD, "app::C::m", "src/app.py", 10, cls);
  const std::vector<std::string> all{"app::C", "app::C::m", "src/app.py"};
  struct Case {
    const char* text;
    std::vector<std::string> seeds;
    std::string label;
  } cases[] = {
      {"--- a/src/app.py\n+++ b/src/app.py\t2024-01-01\n@@ -10,3 +10,4 @@\n ctx\n ctx\n+added\n", {"app::C::m"},
       "diff: src/app.py"},
      {"+++ b/src/app.py\n@@ -10 +10,3 @@\n+x\n ctx\n+y\n", {"app::C", "app::C::m"}, "diff: src/app.py"},
      {"--- a/src/app.py\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-gone\n", all, "diff"},
      {"src/app.py\nMakefile\n", all, "diff"},
      {"+++ b/src/app.py\n+++ b/src/app.py\n", all, "diff: src/app.py, src/app.py"},
      {"", {}, "diff"},
      {"+++ \"b/docs/caf\\303\\251.md\"\n@@ -1 +1 @@\n+x\n", {}, "diff: docs/caf\u00e9.md"},
  };
  for (const Case& c : cases) {
    auto r = tests_for_diff(b.graph, c.text, TestsForOpts{std::nullopt, std::nullopt, 6, true, false});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->seeds, c.seeds) << c.text;
    if (r->tests.empty() && r->seeds.empty()) {
      ASSERT_TRUE(r->absence);
      EXPECT_EQ(r->absence->query, c.label) << c.text;
      EXPECT_EQ(r->absence->reason, "no_signal_match");
      EXPECT_EQ(r->absence->note, "no added line of the diff sits in a node of this graph");
    } else if (r->absence) {
      EXPECT_EQ(r->absence->query, c.label) << c.text;
    }
  }
}

}  // namespace history_tests_for_diff_test
}  // namespace tarv_engine::tests_for
