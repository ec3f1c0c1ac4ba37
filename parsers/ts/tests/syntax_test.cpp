#include "parsers/ts/src/syntax.h"
#include "parsers/ts/tests/last_of_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <string>
#include <thread>
#include <vector>

namespace syntax_test {

using namespace tarv_ts;

TEST(Syntax, EveryGrammarLoadsAndParses) {
  for (Grammar g : all_grammars()) {
    Parser p(g);
    auto t = p.parse("x");
    ASSERT_TRUE(t.has_value()) << grammar_name(g);
    EXPECT_FALSE(t->root().is_null()) << grammar_name(g);
    EXPECT_EQ(grammar_by_name(grammar_name(g)), g);
  }
  EXPECT_FALSE(grammar_by_name("cobol").has_value());
}

TEST(Syntax, NodeViewAndPreorderWalk) {
  std::string src = "package main\n\nfunc f() {\n\tg(1)\n}\n";
  Parser p(Grammar::Go);
  auto t = p.parse(src);
  ASSERT_TRUE(t);
  std::vector<std::string> kinds;
  Node fn;
  walk_preorder(t->root(), [&](Node n) {
    if (n.is_named()) kinds.emplace_back(n.kind());
    if (n.kind() == "function_declaration") fn = n;
    return n.kind() != "argument_list";  // skip the call's arguments
  });
  ASSERT_FALSE(fn.is_null());
  EXPECT_EQ(fn.field("name").text(src), "f");
  EXPECT_EQ(fn.start().row, 2u);
  EXPECT_EQ(fn.end().row, 4u);
  EXPECT_EQ(fn.parent().kind(), "source_file");
  EXPECT_EQ(fn.prev_named_sibling().kind(), "package_clause");
  EXPECT_EQ(kinds.front(), "source_file");
  // The arguments were skipped, so the literal inside them was never seen.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "int_literal"), 0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "call_expression"), 1);
}

TEST(Syntax, WalksPassDepthAndFieldAndRunPostorder) {
  std::string src = "package main\n\nfunc f(a int) {\n\tg(1)\n}\n";
  Parser p(Grammar::Go);
  auto t = p.parse(src);
  ASSERT_TRUE(t);
  // Named nodes as "depth kind[:field]"; the parameters are skipped.
  std::vector<std::string> pre;
  walk_preorder(t->root(), [&](Node n, uint32_t depth, const Cursor& at) {
    if (!n.is_named()) return false;
    std::string row = std::to_string(depth) + " " + std::string(n.kind());
    if (!at.field_name().empty()) row += ":" + std::string(at.field_name());
    pre.push_back(row);
    return n.kind() != "parameter_list";
  });
  EXPECT_EQ(pre, (std::vector<std::string>{"0 source_file", "1 package_clause", "2 package_identifier",
                                           "1 function_declaration", "2 identifier:name",
                                           "2 parameter_list:parameters", "2 block:body", "3 statement_list",
                                           "4 expression_statement", "5 call_expression",
                                           "6 identifier:function", "6 argument_list:arguments",
                                           "7 int_literal"}));
  // The depth-only visitor sees the same depths.
  std::vector<uint32_t> depths;
  walk_preorder(t->root(), [&](Node n, uint32_t depth) {
    if (n.is_named()) depths.push_back(depth);
    return n.is_named() && n.kind() != "parameter_list";
  });
  ASSERT_EQ(depths.size(), pre.size());
  for (size_t i = 0; i < pre.size(); ++i) EXPECT_EQ(std::to_string(depths[i]), pre[i].substr(0, pre[i].find(' ')));
  // Post-order: children before their parent, the root last.
  std::vector<std::string> post;
  walk_postorder(t->root().child(1).field("body"), [&](Node n) {
    if (n.is_named()) post.emplace_back(n.kind());
  });
  EXPECT_EQ(post, (std::vector<std::string>{"identifier", "int_literal", "argument_list", "call_expression",
                                            "expression_statement", "statement_list", "block"}));
  // A null root is no walk.
  size_t visits = 0;
  walk_postorder(Node(), [&](Node) { ++visits; });
  walk_preorder(Node(), [&](Node, uint32_t) { ++visits; return true; });
  EXPECT_EQ(visits, 0u);
  // The first named child of a kind.
  EXPECT_EQ(first_named_child_of_kind(t->root(), "function_declaration").kind(), "function_declaration");
  EXPECT_TRUE(first_named_child_of_kind(t->root(), "package").is_null());  // a token, not a named child
  EXPECT_TRUE(first_named_child_of_kind(Node(), "block").is_null());
}

TEST(Syntax, WalkOfDeepInputDoesNotRecurse) {
  // 100k nested parentheses would overflow a recursive walk.
  std::string src = "package p\nvar x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + "\n";
  Parser p(Grammar::Go);
  auto t = p.parse(src);
  ASSERT_TRUE(t);
  size_t n = 0;
  walk_preorder(t->root(), [&](Node) { ++n; return true; });
  EXPECT_GT(n, 100000u);
}

TEST(Syntax, NestingPastTheCapIsRefusedBeforeAnyTreeIsMade) {
  std::string every_byte_but_brackets;
  for (int b = 0; b < 256; ++b)
    if (std::string_view("()[]{}").find(static_cast<char>(b)) == std::string_view::npos)
      every_byte_but_brackets.push_back(static_cast<char>(b));
  struct Case {
    std::string src;
    uint32_t depth;
  } cases[] = {
      {"", 0},
      {"f(a[1], {b: (c)})", 3},
      {")))((", 2},  // a stray closer never takes the depth below zero
      {std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']'), kMaxNesting},
      {std::string(kMaxNesting + 1, '{'), kMaxNesting + 1},
      // Brackets on both sides of the scan's 16-byte steps, and in the tail.
      {std::string(15, 'x') + "(" + std::string(16, '[') + "x]]){" + std::string(12, '{'), 27},
      {every_byte_but_brackets + every_byte_but_brackets + "(", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(bracket_depth(c.src, kMaxNesting), c.depth) << c.src.substr(0, 20);
  // The scan stops as soon as the nesting passes the cap, inside a step too.
  EXPECT_EQ(bracket_depth(std::string(40, '('), 20), 21u);

  // A budget notes why the parse gave no tree; the file at the cap still parses.
  const std::string at_cap = "x = " + std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']') + "\n";
  const std::string past = "x = " + std::string(kMaxNesting + 1, '[') + std::string(kMaxNesting + 1, ']') + "\n";
  Parser p(Grammar::Python);
  {
    ParseBudget budget(60000);
    EXPECT_TRUE(p.parse(at_cap));
    EXPECT_FALSE(budget.too_deep());
    EXPECT_FALSE(p.parse(past));
    EXPECT_TRUE(budget.too_deep());
    EXPECT_FALSE(budget.cancelled());
  }
  EXPECT_FALSE(p.parse(past));
  EXPECT_TRUE(p.parse("x = [1]\n"));
}

// The budget counts the parsing thread's processor time: time the thread
// spends off a core (here asleep, on a busy machine waiting for one) does not
// cancel a parse, while a parse that truly outruns it is cancelled.
TEST(Syntax, ParseBudgetCountsTheThreadsProcessorTime) {
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "x" + std::to_string(i) + " = [1, 2, 3]\n";
  Parser p(Grammar::Python);
  {
    ParseBudget budget(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(p.parse(many));
    EXPECT_FALSE(budget.cancelled());
  }
  // Below and above the slack within which the thread's clock is read at
  // every check rather than once the wall clock allows the budget spent.
  std::string big;
  for (int i = 0; i < 200; ++i) big += many;
  for (uint64_t ms : {1, 60}) {
    ParseBudget budget(ms);
    EXPECT_FALSE(p.parse(big)) << ms;
    EXPECT_TRUE(budget.cancelled()) << ms;
  }
  EXPECT_TRUE(p.parse("x = [1]\n"));
}

// The runtime asks about the budget between its steps, but one step can
// lex far: on a character no token starts with, it tries the lexer (and the
// grammar's own scanner) again at each following character, and each try
// reads on over the same run. Such a run costs the square of its length in
// one step; the budget still stops it.
TEST(Syntax, ParseBudgetStopsALexerThatRereadsOneRun) {
  const std::pair<Grammar, std::string> runs[] = {
      {Grammar::Elixir, std::string(40000, '\r')},
      {Grammar::Swift, std::string(40000, '#')},
  };
  for (const auto& [g, src] : runs) {
    Parser p(g);
    {
      ParseBudget budget(100);
      EXPECT_FALSE(p.parse(src)) << grammar_name(g);
      EXPECT_TRUE(budget.cancelled()) << grammar_name(g);
    }
    EXPECT_TRUE(p.parse("x")) << grammar_name(g);
  }
}

// A piece ends inside a character, the budget runs out there, and the
// runtime reads that character again: it still gets its bytes.
TEST(Syntax, BudgetRunningOutInsideACharacterEndsTheParseCleanly) {
  // Three-byte characters, so pieces cut them; a character cut short; lone
  // lead bytes. Some grammars take such a run as one token and lex it at
  // memory speed: the text is long enough that no machine reads it all
  // within the budget.
  for (std::string_view unit : {"\xe2\x80\xa8", "\xe2\x80" "a", "\xf0"}) {
    std::string src;
    src.reserve((8u << 20) + 3);
    while (src.size() < (8u << 20)) src += unit;
    for (Grammar g : all_grammars()) {
      Parser p(g);
      ParseBudget budget(1);
      EXPECT_FALSE(p.parse(src)) << grammar_name(g);
      EXPECT_TRUE(budget.cancelled()) << grammar_name(g);
    }
  }
}

namespace {

std::string shape(const Tree& t) {
  std::string out;
  walk_preorder(t.root(), [&](Node n) {
    out += std::string(n.kind()) + " " + std::to_string(n.start_byte()) + "-" + std::to_string(n.end_byte()) + "\n";
    return true;
  });
  return out;
}

}  // namespace

// Under a budget the runtime reads the text in pieces, which can end inside
// a character: every grammar builds the same tree as from the text whole.
TEST(Syntax, BudgetedParseBuildsTheSameTree) {
  std::string src;
  for (int i = 0; src.size() < 12000; ++i)
    src += "x" + std::to_string(i) + " = \"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e\" + f(a, [1, 2]) // \xc3\xbc\n" +
           std::string(static_cast<size_t>(i % 7), ' ');
  for (Grammar g : all_grammars()) {
    Parser p(g);
    auto whole = p.parse(src);
    ASSERT_TRUE(whole) << grammar_name(g);
    ParseBudget budget(600000);
    auto pieces = p.parse(src);
    ASSERT_TRUE(pieces) << grammar_name(g);
    EXPECT_EQ(shape(*pieces), shape(*whole)) << grammar_name(g);
  }
}

TEST(Syntax, ErrorAndMissingFlags) {
  std::string src = "func f( {";
  Parser p(Grammar::Go);
  auto t = p.parse(src);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->root().has_error());
  EXPECT_TRUE(has_kind(Grammar::Go, "function_declaration"));
  EXPECT_FALSE(has_kind(Grammar::Go, "no_such_kind"));
  EXPECT_NE(field_id(Grammar::Go, "name"), 0);
  EXPECT_EQ(field_id(Grammar::Go, "no_such_field"), 0);
}

TEST(Syntax, ChildAndTextHelpers) {
  // A call with a comment before its first argument, and an invalid UTF-8
  // byte inside one string.
  std::string src = "package p\nfunc f() { x := g(/* c */ a, \"\xff\", b) }\n";
  Parser p(Grammar::Go);
  auto t = p.parse(src);
  ASSERT_TRUE(t);
  Node call, decl;
  walk_preorder(t->root(), [&](Node n) {
    if (n.kind() == "call_expression") call = n;
    if (n.kind() == "short_var_declaration") decl = n;
    return true;
  });
  ASSERT_FALSE(call.is_null());
  Node args = call.field("arguments");
  std::vector<std::string> named, all;
  for (Node k : named_children(args)) named.emplace_back(k.kind());
  for (Node k : all_children(args)) all.emplace_back(k.kind());
  EXPECT_EQ(named, (std::vector<std::string>{"comment", "identifier", "interpreted_string_literal", "identifier"}));
  EXPECT_EQ(all.size(), 8u);  // ( comment a , "..." , b )
  EXPECT_EQ(first_named_non_comment(args).text(src), "a");
  EXPECT_TRUE(first_named_non_comment(Node()).is_null());
  EXPECT_EQ(text_of(named_children(args)[1], src), "a");
  EXPECT_EQ(text_of(named_children(args)[2], src), "");  // not valid UTF-8
  EXPECT_EQ(text_of(Node(), src), "");
  Kids lefts = field_children(decl, field_id(Grammar::Go, "left"));
  ASSERT_EQ(lefts.size(), 1u);
  EXPECT_EQ(lefts[0].kind(), "expression_list");
  EXPECT_TRUE(has_token(decl, ":="));
  EXPECT_FALSE(has_token(decl, "expression_list"));  // a named child is not a token
  EXPECT_EQ(row_of(call), 1u);
}

TEST(Syntax, TextOfKeepsValidUtf8AndDropsInvalidWherever) {
  // The check reads eight bytes at a time, then the rest one by one: a
  // non-ASCII byte early, in a later word and in the tail.
  struct Case {
    std::string body;
    bool kept;
  };
  const std::string pad(13, 'a');
  const Case cases[] = {
      {"", true},
      {pad, true},
      {"\xc3\xa9" + pad, true},
      {pad.substr(0, 7) + "\xc3\xa9" + pad, true},  // across a word's end
      {pad + "\xe2\x82\xac", true},
      {"\xff" + pad, false},
      {pad.substr(0, 9) + "\xff" + pad, false},
      {pad + "\xff", false},
      {pad + "\xc3", false},  // cut short at the end
  };
  Parser p(Grammar::Go);
  for (const Case& c : cases) {
    const std::string src = "package p\nvar s = \"" + c.body + "\"\n";
    auto t = p.parse(src);
    ASSERT_TRUE(t);
    Node lit = tarv_ts::test_nodes::last_of_kind(t->root(), "interpreted_string_literal");
    ASSERT_FALSE(lit.is_null()) << c.body;
    EXPECT_EQ(text_of(lit, src), c.kept ? "\"" + c.body + "\"" : std::string()) << c.body;
  }
}

TEST(Syntax, ChildListingsAgreeWithTheRuntimesIndexing) {
  // The listings stop after the node's child count: every node of trees
  // with hidden and aliased nodes, comments and syntax errors lists the
  // children the runtime indexes, in its order.
  const std::pair<Grammar, std::string> cases[] = {
      {Grammar::Go, "package p\n// c\nfunc (s *S) f(a, b int) (int, error) {\n\tx := g(a, /* c */ b)\n\t"
                    "if x {\n\t\treturn 1, nil\n\t}\n\tvar y = []T{{k: 1}}\n\t_ = y[\n}\n"},
      {Grammar::TypeScript, "class A extends B { @d() m(x: number): string { return `a${x}b`; } }\nlet f = (a) => a?.b ?? 1;"},
      {Grammar::Ruby, "class A < B\n  def m(x, *y, k: 1) = x + y.size\n  # c\nend\nputs %w[a b] if x"},
      {Grammar::Rust, "impl<T: Clone> A<T> { fn m(&self) -> Option<&T> { match self.0 { Some(x) => x, _ => ( } } }"},
  };
  for (const auto& [g, src] : cases) {
    Parser p(g);
    auto t = p.parse(src);
    ASSERT_TRUE(t) << grammar_name(g);
    size_t nodes = 0;
    walk_preorder(t->root(), [&, g = g](Node n) {
      ++nodes;
      Kids all, named;
      for (uint32_t i = 0; i < n.child_count(); ++i) {
        all.push_back(n.child(i));
        if (n.child(i).is_named()) named.push_back(n.child(i));
      }
      EXPECT_TRUE(all_children(n) == all) << grammar_name(g) << " " << n.kind();
      EXPECT_TRUE(named_children(n) == named) << grammar_name(g) << " " << n.kind();
      EXPECT_EQ(first_named_non_comment(n).is_null(),
                std::none_of(named.begin(), named.end(), [](Node k) { return k.kind() != "comment"; }));
      return true;
    });
    EXPECT_GT(nodes, 20u) << grammar_name(g);
  }
}

}  // namespace syntax_test
