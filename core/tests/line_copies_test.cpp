// The first copy of every stretch of a line, checked against a plain search
// on lines made to repeat themselves.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/line_copies.h"

namespace tarv_core {
namespace line_copies_test {

// Lines over a few letters repeat short stretches everywhere; the
// doubled and periodic ones repeat long ones, across the index's blocks.
TEST(LineCopies, FirstCopyOfEveryStretchMatchesAPlainSearch) {
  std::mt19937 rng(7);
  std::vector<std::string> lines = {"a", "ab", std::string(71, 'a'),
                                    "function f(x){return x};function g(x){return x};function f(x){return x};"};
  for (size_t size : {40, 300, 1500}) {
    for (int letters : {2, 4, 26}) {
      std::string s;
      for (size_t i = 0; i < size; ++i) s.push_back(static_cast<char>('a' + rng() % letters));
      lines.push_back(s);
    }
    std::string half;
    for (size_t i = 0; i < size / 2; ++i) half.push_back(static_cast<char>('a' + rng() % 3));
    lines.push_back(half + "\xff" + half);
  }
  for (const std::string& line : lines) {
    const LineCopies copies(line);
    const std::string_view v(line);
    std::mt19937 pick(static_cast<unsigned>(line.size()));
    for (int t = 0; t < 2000; ++t) {
      const size_t at = pick() % line.size();
      const size_t left = line.size() - at;
      // Short stretches most of the time, where copies are many.
      const size_t size = 1 + (t % 3 == 0 ? pick() % left : pick() % std::min<size_t>(left, 12));
      const std::string_view stretch = v.substr(at, size);
      const size_t want = v.find(stretch);
      ASSERT_EQ(copies.first_copy(at, size), want) << line << " @" << at << "+" << size;
      ASSERT_EQ(copies.find(stretch), want) << line << " @" << at << "+" << size;
    }
  }
}

TEST(LineCopies, FindsNothingThatIsNotInTheLine) {
  const LineCopies copies("abcabd");
  EXPECT_EQ(copies.find("abd"), 3u);
  for (std::string_view absent : {"", "abe", "dab", "abcabda", "x"})
    EXPECT_EQ(copies.find(absent), std::string_view::npos) << absent;
  const LineCopies none("");
  EXPECT_EQ(none.find("a"), std::string_view::npos);
}

}  // namespace line_copies_test
}  // namespace tarv_core
