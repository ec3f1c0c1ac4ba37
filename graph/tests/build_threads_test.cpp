// A Go group large enough for every pooled step of the build (the merge,
// call binding in runs, implicit interfaces in chunks) gives the same graph
// and the same report on the pool as on one thread.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "graph/src/build_tasks.h"
#include "graph/tests/go_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace build_threads_test {

// `packages` directories of `files` files each. Every file declares a struct
// with methods, an interface its sibling's struct satisfies, and functions
// whose calls reach siblings, imports, receivers and nothing at all.
GoFiles many_packages(int packages, int files) {
  GoFiles out;
  for (int p = 0; p < packages; ++p) {
    for (int f = 0; f < files; ++f) {
      std::string path = fmt::format("pkg{}/f{}.go", p, f);
      std::string body = fmt::format("import other \"example.com/app/pkg{}\"\n\n", (p + 1) % packages);
      body += fmt::format("type S{0} struct{{ next *S{1} }}\n", f, (f + 1) % files);
      body += fmt::format("type I{0} interface {{ Get{1}() int; Put() }}\n", f, (f + 1) % files);
      body += fmt::format("func (s *S{0}) Get{0}() int {{ return s.next.Get{1}() }}\n", f, (f + 1) % files);
      body += fmt::format("func (s *S{0}) Put() {{ s.Get{0}() }}\n", f);
      for (int k = 0; k < 12; ++k) {
        body += fmt::format("func Run{}_{}(s *S{}) {{\n", f, k, f);
        body += fmt::format("\tRun{}_{}(s)\n", (f + 1) % files, k);
        body += fmt::format("\tother.Run{}_{}(nil)\n", f, k);
        body += "\ts.Put()\n\tmissing()\n\tfmt.Println()\n}\n";
      }
      out.push_back({path, pkg_line(path, body)});
    }
  }
  return out;
}

TEST(BuildThreads, PooledGoBuildMatchesOneThread) {
  const GoFiles files = many_packages(15, 20);
  auto build = [&files](bool one_thread) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    tarv_testing::StderrCapture cap;
    auto out = build::build_go_passes(kRepo, parse_go(files));
    return std::make_pair(std::move(out), cap.take());
  };
  auto [serial, serial_lines] = build(true);
  auto [pooled, pooled_lines] = build(false);
  EXPECT_EQ(pooled_lines, serial_lines);
  ASSERT_GT(serial.first.unresolved_calls.size() + serial.first.edges.size(), 5000u);
  EXPECT_TRUE(pooled.first == serial.first);
  EXPECT_EQ(build::go_report_lines(pooled.first, pooled.second), build::go_report_lines(serial.first, serial.second));
}

}  // namespace build_threads_test
}  // namespace tarv_graph::testing
