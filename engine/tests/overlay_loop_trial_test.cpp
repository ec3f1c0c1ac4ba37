// Trying a candidate: how many builds the distinct overlay texts cost.
#include <gtest/gtest.h>

#include <string>

#include "engine/src/overlay_loop/trial.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::overlay_loop::trial {
namespace overlay_loop_trial_test {

// A byte-order mark changes no build (the loader drops it, and so does the
// merge), so a file that has one costs the builds the same file without it
// costs: a candidate the file already holds is one build, and a stanza whose
// removal gives back the file is none of its own.
TEST(OverlayLoopTry, AByteOrderMarkCostsNoBuild) {
  const std::string file = "version = 1\n[constants]\nHOST = \"billing\"\n";
  const std::string edge = "[[edge]]\nfrom = \"main::main\"\nto = \"main::helper\"\ncategory = \"CALLS\"\n";
  struct Case {
    const char* name;
    std::string overlay;
    std::string candidate;
    size_t builds;
  };
  const Case cases[] = {
      {"held constant", file, "[constants]\nHOST = \"billing\"\n", 1},
      {"held constant, marked file", "\xEF\xBB\xBF" + file, "[constants]\nHOST = \"billing\"\n", 1},
      {"new edge", file, edge, 2},
      {"new edge, marked file", "\xEF\xBB\xBF" + file, edge, 2},
  };
  for (const Case& c : cases) {
    tarv_testing::TempTree tree;
    tree.write("go.mod", "module example.com/m\n\ngo 1.21\n");
    tree.write("main.go", "package main\n\nfunc helper() {}\n\nfunc main() { helper() }\n");
    tree.write(".tarv/overlay.toml", c.overlay);
    auto report = try_candidate({tree.str()}, c.candidate, TrySettings{});
    ASSERT_TRUE(report.ok()) << c.name << ": " << report.error().message;
    EXPECT_EQ(report->builds, c.builds) << c.name;
    EXPECT_EQ(report->stanzas.size(), 1u) << c.name;
  }
}

}  // namespace overlay_loop_trial_test
}  // namespace tarv_engine::overlay_loop::trial
