#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/src/needles.h"

namespace tarv_core::needles {
namespace needles_test {

// The needles a scan found, in index order, as one line.
std::string found(const NeedleSet& set, std::string_view text) {
  const NeedleHits hits = set.scan(text);
  std::string out;
  for (size_t i = 0; i < set.size(); ++i)
    if (hits.test(i)) out += std::string(set.needle(i)) + ";";
  return out;
}

TEST(NeedleSetTest, FindsEveryNeedleThatOccursInOnePass) {
  NeedleSet set;
  set.add_group({"he", "she", "his", "hers"});
  set.add_group({"grpc.Dial(", "Dial", ""});
  set.compile();
  struct Case {
    std::string_view text;
    std::string_view found;
  };
  const Case cases[] = {
      {"ushers", "he;she;hers;"},           // overlapping needles, one ending inside another
      {"his grpc.Dial(x)", "his;grpc.Dial(;Dial;"},
      {"HE SHE", ""},                        // byte-exact
      {"", ""},
      {"grpc.Dia", ""},                      // a prefix is no match
      {"xxxxDial", "Dial;"},                 // at the very end
  };
  for (const Case& c : cases) EXPECT_EQ(found(set, c.text), c.found) << c.text;
}

TEST(NeedleSetTest, GroupsAnswerForAnyOfTheirNeedles) {
  NeedleSet set;
  const NeedleGroup a = set.add_group({"alpha", "beta"});
  // Enough needles to cross a word of the hit set.
  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back("n" + std::to_string(i) + ";");
  std::vector<std::string_view> views(many.begin(), many.end());
  const NeedleGroup b = set.add_group(views);
  const NeedleGroup c = set.add_group({"beta"});  // the same needle in two groups
  set.compile();
  NeedleHits h = set.scan("xx beta n69; yy");
  EXPECT_TRUE(NeedleSet::any(h, a));
  EXPECT_TRUE(NeedleSet::any(h, b));
  EXPECT_TRUE(NeedleSet::any(h, c));
  h = set.scan("n5");
  EXPECT_FALSE(NeedleSet::any(h, a) || NeedleSet::any(h, b) || NeedleSet::any(h, c));
  EXPECT_TRUE(h.none());
  EXPECT_TRUE(NeedleSet::any(set.scan("n5;"), b));
}

// A long text is read in lanes from several starts: a needle anywhere, and
// above all across the cut between two lanes, is found as a plain search
// finds it.
TEST(NeedleSetTest, LongTextsFindWhatAPlainSearchFinds) {
  std::mt19937 random(7);
  const std::string alphabet = "abc(";
  auto word = [&](size_t n) {
    std::string w;
    for (size_t i = 0; i < n; ++i) w += alphabet[random() % alphabet.size()];
    return w;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> needles;
    for (int i = 0; i < 12; ++i) needles.push_back(word(3 + random() % 9));
    const std::string long_one = word(40);
    needles.push_back(long_one);
    NeedleSet set;
    set.add_group(std::vector<std::string_view>(needles.begin(), needles.end()));
    set.compile();
    // Random bytes the needles rarely make by chance, with the long needle
    // laid across each quarter's cut and near both ends.
    std::string text(1000 + random() % 9000, 'x');
    const size_t quarter = text.size() / 4;
    for (size_t at : {size_t{0}, quarter - 20, 2 * quarter - 1, 3 * quarter - 39, text.size() - long_one.size()})
      if (random() % 2) text.replace(at, long_one.size(), long_one);
    for (int i = 0; i < 6; ++i) {
      const std::string& n = needles[random() % needles.size()];
      text.replace(random() % (text.size() - n.size()), n.size(), n);
    }
    const NeedleHits hits = set.scan(text);
    for (size_t i = 0; i < needles.size(); ++i)
      EXPECT_EQ(hits.test(i), text.find(needles[i]) != std::string::npos) << "round " << round << " needle " << i;
  }
}

TEST(NeedleSetTest, UncompiledSetFindsNothing) {
  NeedleSet set;
  set.add_group({"a"});
  EXPECT_TRUE(set.scan("a").none());
}

}  // namespace needles_test
}  // namespace tarv_core::needles
