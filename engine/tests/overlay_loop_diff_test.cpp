// The unified diff of the overlay file.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "engine/src/overlay_loop/accept.h"

namespace tarv_engine::overlay_loop::accept {
namespace overlay_loop_diff_test {

std::string numbered(size_t from, size_t to, std::string_view stem = "line") {
  std::string out;
  for (size_t i = from; i <= to; ++i) out += fmt::format("{} {}\n", stem, i);
  return out;
}

size_t count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OverlayLoopDiff, ShapesOfSmallDiffs) {
  struct Case {
    const char* name;
    std::string old_text;
    bool existed;
    std::string new_text;
    std::string diff;
  };
  const Case cases[] = {
      {"equal", "a\nb\n", true, "a\nb\n", ""},
      {"final newline only", "a\nb", true, "a\nb\n", ""},
      {"crlf is the same line", "a\r\nb\r\n", true, "a\nb\n", ""},
      {"new file", "", false, "version = 1\n",
       "--- /dev/null\n+++ b/.tarv/overlay.toml\n@@ -0,0 +1,1 @@\n+version = 1\n"},
      {"emptied", "x\n", true, "",
       "--- a/.tarv/overlay.toml\n+++ b/.tarv/overlay.toml\n@@ -1,1 +0,0 @@\n-x\n"},
      {"appended stanza", numbered(1, 10), true, numbered(1, 10) + "\n[[edge]]\nfrom = \"a\"\nto = \"b\"\nx = 1\n",
       "--- a/.tarv/overlay.toml\n+++ b/.tarv/overlay.toml\n@@ -8,3 +8,8 @@\n line 8\n line 9\n line 10\n+\n"
       "+[[edge]]\n+from = \"a\"\n+to = \"b\"\n+x = 1\n"},
      {"replaced line, deletion first", "a\nb\nc\n", true, "a\nB\nc\n",
       "--- a/.tarv/overlay.toml\n+++ b/.tarv/overlay.toml\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(unified_diff(c.old_text, c.existed, c.new_text), c.diff) << c.name;
}

TEST(OverlayLoopDiff, ChangesSixLinesApartShareAHunkSevenDoNot) {
  for (size_t gap : {6u, 7u}) {
    std::string old_text = numbered(1, 30);
    std::string new_text = old_text;
    // Change line 10 and the line `gap` unchanged lines later.
    auto swap_line = [&](size_t n) {
      const std::string from = fmt::format("line {}\n", n), to = fmt::format("LINE {}\n", n);
      new_text.replace(new_text.find(from), from.size(), to);
    };
    swap_line(10);
    swap_line(10 + gap + 1);
    std::string diff = unified_diff(old_text, true, new_text);
    EXPECT_EQ(count_of(diff, "@@ -"), gap == 6 ? 1u : 2u) << diff;
  }
}

TEST(OverlayLoopDiff, CapsLongDiffsAndBoundsTheWork) {
  std::string diff = unified_diff("", false, numbered(1, 1000));
  EXPECT_EQ(count_of(diff, "\n"), 400u);
  EXPECT_TRUE(diff.ends_with("\n... diff cut at 400 lines (604 more)\n")) << diff.substr(diff.size() - 80);

  // Above four million pairs: every old line goes, then every new one comes,
  // however alike they are.
  std::string old_text = numbered(1, 2001, "x"), new_text = numbered(1, 2000, "x");
  new_text = "head\n" + new_text;  // nothing in common at the start
  old_text += "tail\n";            // nor at the end
  std::string big = unified_diff(old_text, true, new_text);
  EXPECT_TRUE(big.find("\n-x 1\n") != std::string::npos);
  EXPECT_EQ(big.find("\n x 1\n"), std::string::npos);  // no kept line in the middle
}

}  // namespace overlay_loop_diff_test
}  // namespace tarv_engine::overlay_loop::accept
