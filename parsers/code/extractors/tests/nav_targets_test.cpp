// Navigation targets: destinations read as in-app paths, and the lexical
// primitives under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsers/code/extractors/src/kit/nav_targets.h"

namespace tarv_code_extractors::nav_links {
namespace nav_targets_test {

// "D" for Dynamic, "I" for Ignored, the path otherwise; space separated.
std::string render(const std::vector<Target>& targets) {
  std::string out;
  for (const Target& t : targets) {
    if (!out.empty()) out += ' ';
    out += t.kind == Target::Kind::Path ? t.path : t.kind == Target::Kind::Dynamic ? "D" : "I";
  }
  return out;
}

TEST(NavTargets, ExpressionsTable) {
  struct Case {
    std::string expr, want;
  };
  const std::vector<Case> cases = {
      {"'/users/' + id + '/posts'", "/users/${...}/posts"},
      {"base + '/x'", "D"},
      {"`/users/${user.id}/edit`", "/users/${...}/edit"},
      {"`/search?q=${q}`", "/search"},
      {"isAdmin ? '/admin' : '/home'", "/admin /home"},
      {"a ? b ? '/x' : '/y' : '/z'", "/x /y /z"},
      {"a ? (b ? '/x' : '/y') : '/z'", "D /z"},
      {"next || '/'", "D /"},
      {"from ?? '/home'", "D /home"},
      {"user?.home", "D"},
      {"x ?.5 : '/n'", "D /n"},
      {"{ pathname: '/search', query: { q } }", "/search"},
      {"{ \"path\": \"/a\" }", "/a"},
      {"{ name: 'user', params: { id } }", "D"},
      {"['/users', id, 'edit']", "/users/${...}/edit"},
      {"['/team', { outlets: { aux: 'chat' } }]", "/team"},
      {"['users', id]", "D"},
      {"[]", "D"},
      {"((null))", "I"},
      {"undefined", "I"},
      {"false", "I"},
      {"'/a/./b/../c?x=1#y'", "/a/c"},
      {"'/a/../../b'", "/b"},
      {"'/'", "/"},
      {"'//'", "I"},
      {"'/docs/guide.pdf'", "I"},
      {"'/img/{name}.png'", "I"},
      {"'/users/john.doe'", "I"},
      {"'/docs/1.2'", "/docs/1.2"},
      {"'/files/.env'", "/files/.env"},
      {"'#top'", "I"},
      {"'mailto:a@b.c'", "I"},
      {"'https://x.io/a'", "I"},
      {"'/users/:id'", "/users/:id"},
      {"'/a:b'", "/a:b"},
      {"'/users/{{ user.id }}'", "/users/${...}"},
      {"'/api/{id}/x'", "/api/{id}/x"},
      {"'relative/path'", "D"},
      {"", "D"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(targets_at(c.expr, 0)), c.want) << c.expr;
}

TEST(NavTargets, ConditionalsSplitOnlyBelowTheDepthLimit) {
  // 17 nested conditionals: sixteen split, the rest is one expression.
  std::string expr;
  for (int i = 0; i < 17; ++i) expr += "c ? '/p" + std::to_string(i) + "' : ";
  expr += "'/end'";
  const std::vector<Target> got = targets_at(expr, 0);
  ASSERT_EQ(got.size(), 17u);
  EXPECT_EQ(got.front().path, "/p0");
  EXPECT_EQ(got[15].path, "/p15");
  EXPECT_EQ(got.back().kind, Target::Kind::Dynamic);
}

TEST(NavTargets, ReadExprIsBoundedUnlessTheTextEndsFirst) {
  const std::string long_call = "'" + std::string(1100, 'a') + "', x";
  EXPECT_EQ(read_expr(long_call, long_call.size(), 0), std::nullopt);
  const std::string short_tail = "  '/a' + b  ";
  EXPECT_EQ(read_expr(short_tail, short_tail.size(), 0), "'/a' + b");
  const std::string to_end = "'" + std::string(1100, 'a');  // unterminated: read to the end
  EXPECT_EQ(read_expr(to_end, to_end.size(), 0)->size(), to_end.size());
  EXPECT_EQ(read_expr("f(a, b), c", 10, 2), "a");
}

TEST(NavTargets, SkipLitNestsTemplatesAndStopsUnterminatedQuotesAtLineFeeds) {
  const std::string tpl = "`a ${ `b ${'}'} c` } d` tail";
  EXPECT_EQ(skip_lit(tpl, tpl.size(), 0, 0), tpl.find(" tail"));
  const std::string open = "'abc\nx'";
  EXPECT_EQ(skip_lit(open, open.size(), 0, 0), 4u);
  EXPECT_EQ(split_top("a, [b, c], 'd,e'", ',').size(), 3u);
  EXPECT_EQ(split_top("", ',').size(), 1u);
}

TEST(NavTargets, MaskCommentsKeepsOffsetsAndLiterals) {
  EXPECT_EQ(std::string(mask_comments("a // x\nb", true).view()), "a     \nb");
  EXPECT_EQ(std::string(mask_comments("s = \"//\"", true).view()), "s = \"//\"");
  EXPECT_EQ(std::string(mask_comments("a /* x\ny */ b", true).view()), "a     \n     b");
  // Markup: `//` is text, `<!-- -->` a comment.
  EXPECT_EQ(std::string(mask_comments("<a href=\"//x\"><!-- c -->", false).view()), "<a href=\"//x\">          ");
  const std::string untouched = "no comments here";
  EXPECT_EQ(mask_comments(untouched, true).view().data(), untouched.data());
}

}  // namespace nav_targets_test
}  // namespace tarv_code_extractors::nav_links
