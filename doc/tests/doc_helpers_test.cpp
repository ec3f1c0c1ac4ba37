// POSITION payloads, leading doc comments and doc tags, on real syntax trees.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "doc/src/comments.h"
#include "doc/src/doc_index.h"
#include "doc/src/entity_cells.h"
#include "doc/src/doc_tags.h"
#include "doc/src/position.h"
#include "parsers/ts/src/syntax.h"

namespace doc_helpers_test {

namespace {

using tarv_ts::Grammar;
using tarv_ts::Node;
using Opt = std::optional<std::string>;

struct Parsed {
  std::string source;
  tarv_ts::Tree tree;
};

Parsed parse(Grammar g, std::string source) {
  tarv_ts::Parser p(g);
  auto t = p.parse(source);
  EXPECT_TRUE(t.has_value());
  return {std::move(source), std::move(*t)};
}

// The `nth` node of `kind` in pre-order.
Node find(const Parsed& p, std::string_view kind, int nth = 0) {
  Node found;
  tarv_ts::walk_preorder(p.tree.root(), [&](Node n) {
    if (found) return false;
    if (n.kind() == kind && nth-- == 0) found = n;
    return true;
  });
  EXPECT_FALSE(found.is_null()) << kind;
  return found;
}

TEST(Position, RowsAndEscapedPath) {
  auto p = parse(Grammar::TypeScript, "function f() {\n  a();\n  b();\n}\nlet x = 1;\n");
  Node fn = find(p, "function_declaration");
  EXPECT_EQ(tarv_doc::position_json(fn, "src/a.ts"), R"({"file":"src/a.ts","start_line":0,"end_line":3})");
  EXPECT_EQ(tarv_doc::position_json(fn, "a\\b\"c\td"), R"({"file":"a\\b\"c\td","start_line":0,"end_line":3})");
  Node let = find(p, "lexical_declaration");
  EXPECT_EQ(tarv_doc::position_json_span(fn, let, "f"), R"({"file":"f","start_line":0,"end_line":4})");
  EXPECT_EQ(tarv_doc::position_json_span(let, fn, "f"), R"({"file":"f","start_line":4,"end_line":3})");
}

TEST(LeadingDoc, TypeScriptCases) {
  struct Case {
    std::string source;
    std::string_view kind;
    int nth;
    Opt doc;
  } cases[] = {
      {"/**\n * Adds two numbers.\n */\nfunction add() {}", "function_declaration", 0, "Adds two numbers."},
      {"/// Returns x\n/// or y.\nfunction f() {}", "function_declaration", 0, "Returns x or y."},
      {"// a note\n\n\nfunction f() {}", "function_declaration", 0, "a note"},
      {"// a note\nlet x = 1;\nfunction f() {}", "function_declaration", 0, std::nullopt},
      {"// Copyright 2020 ACME\n/** Real doc */\nfunction f() {}", "function_declaration", 0, std::nullopt},
      {"// TODO: remove\nfunction f() {}", "function_declaration", 0, std::nullopt},
      {"// Todo lists are parsed here\nfunction f() {}", "function_declaration", 0, std::nullopt},
      {"// xx\nfunction f() {}", "function_declaration", 0, "xx"},
      {"// xxx\nfunction f() {}", "function_declaration", 0, std::nullopt},
      {"/* one-line */ function f() {}", "function_declaration", 0, "one-line"},
      // The first named child of an export takes the export's comment.
      {"/** exported */\nexport function f() {}", "function_declaration", 0, "exported"},
      {"/** d */\nconst a = 1, b = 2;", "variable_declarator", 0, "d"},
      {"/** d */\nconst a = 1, b = 2;", "variable_declarator", 1, std::nullopt},
      // Decorators between the comment and the member are passed over.
      {"class A {\n  /** m doc */\n  @Dec()\n  m() {}\n}", "method_definition", 0, "m doc"},
      {"function f() {}", "function_declaration", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = parse(Grammar::TypeScript, c.source);
    EXPECT_EQ(tarv_doc::leading_doc(find(p, c.kind, c.nth), p.source), c.doc) << c.source;
  }
}

TEST(LeadingDoc, JavaAnnotationsAndBounds) {
  auto p = parse(Grammar::Java, "class A {\n  /** Gets it. */\n  @Override\n  public int get() { return 1; }\n}");
  EXPECT_EQ(tarv_doc::leading_doc(find(p, "method_declaration"), p.source), Opt("Gets it."));

  // Only the 64 nearest siblings are read.
  std::string many;
  for (int i = 0; i < 70; ++i) many += "// c" + std::to_string(i) + "\n";
  auto q = parse(Grammar::TypeScript, many + "function f() {}");
  auto doc = tarv_doc::leading_doc(find(q, "function_declaration"), q.source);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->substr(0, 7), "c6 c7 c");
  EXPECT_EQ(doc->substr(doc->size() - 3), "c69");

  // Huge comment blocks are capped at 500 bytes on a character boundary.
  std::string big = "/** " + std::string(498, 'a') + " \u00e9\u00e9\u00e9 */\nfunction f() {}";
  auto r = parse(Grammar::TypeScript, big);
  auto capped = tarv_doc::leading_doc(find(r, "function_declaration"), r.source);
  ASSERT_TRUE(capped);
  EXPECT_EQ(*capped, std::string(498, 'a'));
}

// A comment that ends the line of the code before it belongs to that code:
// it is no doc of the declaration below, while comments on their own lines
// above it are, blank lines between or not.
TEST(LeadingDoc, TrailingCommentsAreNoDocs) {
  struct Case {
    Grammar grammar;
    std::string source;
    std::string_view kind;
    Opt doc;
  } cases[] = {
      {Grammar::Swift, "let x = 1 // 0 == unset\nfunc f() {}\n", "function_declaration", std::nullopt},
      {Grammar::Swift, "let x = 1 // unset\n/// One.\n/// Two.\nfunc f() {}\n", "function_declaration", "One. Two."},
      {Grammar::Swift, "let x = 1\n// Doc.\n\nfunc f() {}\n", "function_declaration", "Doc."},
      {Grammar::Swift, "#if os(iOS)\nlet x = 1\n#endif // os(iOS)\nfunc f() {}\n", "function_declaration",
       std::nullopt},
      {Grammar::Swift, "extension Foo { // MARK: helpers\n  func a() {}\n}\n", "function_declaration", std::nullopt},
      {Grammar::Solidity, "contract C {\nuint a; // note\nfunction f() public {}\n}", "function_definition",
       std::nullopt},
      {Grammar::Solidity, "contract C {\nuint a; // note\n/// @notice One.\n/// Two.\nfunction f() public {}\n}",
       "function_definition", "@notice One. Two."},
      {Grammar::Solidity, "contract C {\n/// Doc.\n\nfunction f() public {}\n}", "function_definition", "Doc."},
      {Grammar::Java, "class A {\n  int x = 1; // note\n  void f() {}\n}", "method_declaration", std::nullopt},
      {Grammar::Java, "class A {\n  int x = 1; /* note */\n  /**\n   * Doc.\n   */\n  void f() {}\n}",
       "method_declaration", "Doc."},
      {Grammar::Java, "class A {\n  /** Doc. */\n\n  void f() {}\n}", "method_declaration", "Doc."},
      {Grammar::Python, "x = 1  # note\ndef f():\n    pass\n", "function_definition", std::nullopt},
      {Grammar::Python, "x = 1  # note\n# One.\n# Two.\ndef f():\n    pass\n", "function_definition", "One. Two."},
      {Grammar::Python, "# Doc.\n\ndef f():\n    pass\n", "function_definition", "Doc."},
      {Grammar::Go, "package p\n\nvar x = 1 // note\nfunc f() {}\n", "function_declaration", std::nullopt},
      {Grammar::Go, "package p\n\nvar x = 1 // note\n// One.\n// Two.\nfunc f() {}\n", "function_declaration",
       "One. Two."},
      {Grammar::Go, "package p\n\n// Doc.\n\nfunc f() {}\n", "function_declaration", "Doc."},
      {Grammar::Rust, "const X: i32 = 1; // note\nfn f() {}\n", "function_item", std::nullopt},
      {Grammar::Rust, "const X: i32 = 1; // note\n/// One.\n/// Two.\nfn f() {}\n", "function_item", "One. Two."},
      {Grammar::Rust, "/// Doc.\n\nfn f() {}\n", "function_item", "Doc."},
      // A comment after an attribute on its line is no doc; the one above
      // the attribute still is.
      {Grammar::Rust, "/// Doc.\n#[inline] // hot\nfn f() {}\n", "function_item", "Doc."},
      {Grammar::Kotlin, "val x = 1 // note\nfun f() {}\n", "function_declaration", std::nullopt},
      {Grammar::Kotlin, "val x = 1 // note\n/** One.\n * Two. */\nfun f() {}\n", "function_declaration",
       "One. Two."},
      {Grammar::Kotlin, "// Doc.\n\nfun f() {}\n", "function_declaration", "Doc."},
      // Indentation, a byte order mark at the file's start and a comment on
      // the declaration's own line before it still count.
      {Grammar::Go, "\xEF\xBB\xBF// Package p.\npackage p\n", "package_clause", "Package p."},
      {Grammar::Java, "class A {\n\t  \t// Doc.\n  void f() {}\n}", "method_declaration", "Doc."},
      {Grammar::Java, "class A {\n  /** Doc. */ void f() {}\n}", "method_declaration", "Doc."},
      // A comment after code that the declaration follows on the same line
      // is written for it.
      {Grammar::Java, "class A { /** Doc. */ void f() {} }", "method_declaration", "Doc."},
      {Grammar::Kotlin, "class A { /** Doc. */ fun f() {} }", "function_declaration", "Doc."},
      {Grammar::Rust, "const X: i32 = 1; /* note */\nfn f() {}\n", "function_item", std::nullopt},
      // Line comments of every kind end the line before the declaration.
      {Grammar::CSharp, "class A {\n  int x = 1; // note\n  void F() {}\n}", "method_declaration", std::nullopt},
      {Grammar::Ruby, "X = 1 # note\ndef f\nend\n", "method", std::nullopt},
      {Grammar::Php, "<?php\n$x = 1; // note\nfunction f() {}\n", "function_definition", std::nullopt},
      {Grammar::Php, "<?php\n$x = 1; # note\nfunction f() {}\n", "function_definition", std::nullopt},
      {Grammar::Scala, "object A {\n  val x = 1 // note\n  def f() = 1\n}", "function_definition", std::nullopt},
      {Grammar::Dart, "var x = 1; // note\nvoid f() {}\n", "function_signature", std::nullopt},
      {Grammar::Elixir, "x = 1 # note\ndef f, do: 1\n", "call", std::nullopt},
      {Grammar::Hcl, "a = 1 # note\nresource \"r\" \"n\" {}\n", "block", std::nullopt},
      {Grammar::Cpp, "int x = 1; // note\nvoid f() {}\n", "function_definition", std::nullopt},
      {Grammar::TypeScript, "let x = 1; // note\nfunction f() {}\n", "function_declaration", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = parse(c.grammar, c.source);
    Node decl = find(p, c.kind);
    EXPECT_EQ(tarv_doc::leading_doc(decl, p.source), c.doc) << c.source;
    tarv_doc::DocIndex index(p.source);
    Node parent = decl.parent();
    EXPECT_EQ(index.leading_doc(decl, parent, parent.parent()), c.doc) << c.source;
  }
}

TEST(LeadingDoc, LinesWherePredicateFilters) {
  auto p = parse(Grammar::TypeScript, "/// kept\n// dropped\n/// also kept\nfunction f() {}");
  auto lines = tarv_doc::leading_doc_lines_where(find(p, "function_declaration"), p.source,
                                                 [](std::string_view t) { return t.substr(0, 3) == "///"; });
  EXPECT_EQ(lines, (std::optional<std::vector<std::string>>{{"kept", "also kept"}}));
  EXPECT_EQ(tarv_doc::collect_from(find(p, "function_declaration"), p.source), Opt("kept dropped also kept"));
}

// The per-file index agrees with the node-only lookup on every node of a
// file, given each node's parent and grandparent (walked with a stack).
TEST(DocIndex, AgreesWithLeadingDocOnEveryNode) {
  struct Case {
    Grammar grammar;
    std::string source;
  } cases[] = {
      {Grammar::TypeScript,
       "/** m */\nimport a from 'a';\n// f\nfunction f() {}\n/** e */\nexport class C {\n  /** x */\n  @D() x = 1;\n"
       "  // m\n  m() {}\n}\n/** k */\nexport const k = /* v */ () => 1, j = 2;\nenum E { /** A */ A, B }\n"},
      {Grammar::Go,
       "// Package p.\npackage p\n\n// T is.\ntype T struct {\n\t// F is.\n\tF int\n}\n\nvar (\n\t// a\n\tA = 1\n\tB = 2\n)\n"
       "// Copyright 2020\nfunc g() {}\n"},
      {Grammar::Java, "class A {\n  /** Gets it. */\n  @Override\n  public int get() { return 1; }\n}"},
      // Keywords and brackets before a block's first spec; a parse error as
      // a block's first named child; a zero-width missing name.
      {Grammar::Go, "// C doc.\nconst (\n\tA = iota\n\tB\n)\n"},
      {Grammar::Go, "// E doc.\nconst (\n\t = 1\n\tB\n)\n"},
      {Grammar::Java, "class A { /** d */ int = 1; }\n"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.grammar, c.source);
    tarv_doc::DocIndex index(p.source);
    struct At {
      Node node, parent, grandparent;
    };
    std::vector<At> stack{{p.tree.root(), Node(), Node()}};
    size_t documented = 0;
    while (!stack.empty()) {
      At at = stack.back();
      stack.pop_back();
      auto want = tarv_doc::leading_doc(at.node, p.source);
      documented += want.has_value();
      EXPECT_EQ(index.leading_doc(at.node, at.parent, at.grandparent), want) << at.node.text(p.source);
      for (Node k : tarv_ts::all_children(at.node)) stack.push_back({k, at.node, at.parent});
    }
    EXPECT_GE(documented, 2u) << c.source;
  }
  // The first spec of a block, which starts after the block's keyword and
  // bracket, takes the block's doc; the next one does not.
  {
    auto p = parse(Grammar::Go, "// C doc.\nconst (\n\tA = iota\n\tB\n)\n");
    tarv_doc::DocIndex index(p.source);
    Node block = find(p, "const_declaration");
    EXPECT_EQ(index.leading_doc(find(p, "const_spec", 0), block, p.tree.root()), Opt("C doc."));
    EXPECT_EQ(index.leading_doc(find(p, "const_spec", 1), block, p.tree.root()), std::nullopt);
  }
  // A wrong parent gives no doc rather than another node's.
  auto p = parse(Grammar::TypeScript, "// f\nfunction f() {}\n");
  tarv_doc::DocIndex index(p.source);
  Node fn = find(p, "function_declaration");
  EXPECT_EQ(index.leading_doc(fn, p.tree.root(), Node()), Opt("f"));
  EXPECT_EQ(index.leading_doc(fn, fn.field("body"), fn), std::nullopt);
  EXPECT_EQ(index.leading_doc(fn, Node(), Node()), std::nullopt);
  auto lines = index.leading_doc_lines_where(fn, p.tree.root(), Node(), [](std::string_view) { return false; });
  EXPECT_EQ(lines, std::nullopt);
}

TEST(EntityCells, CodePositionAndDoc) {
  auto p = parse(Grammar::TypeScript, "class A {\n  @Dec()\n  m() {}\n  n() { '\xff' }\n}\n");
  Node m = find(p, "method_definition");
  Node dec = find(p, "decorator");
  auto cells = tarv_doc::entity_cells(dec, m, p.source, "a.ts", "the doc");
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].payload.str(), "@Dec()\n  m() {}");
  EXPECT_EQ(cells[1].payload.str(), R"({"file":"a.ts","start_line":1,"end_line":2})");
  EXPECT_TRUE(cells[1].payload.is_json());
  EXPECT_EQ(cells[2].payload.str(), "the doc");
  // Invalid UTF-8 gives an empty CODE; no doc, no DOC cell.
  Node n = find(p, "method_definition", 1);
  auto bare = tarv_doc::entity_cells(n, n, p.source, "a.ts", std::nullopt);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].payload.str(), "");
  EXPECT_EQ(bare[1].payload.str(), R"({"file":"a.ts","start_line":3,"end_line":3})");
}

// Under a scope over the parsed file's own text, CODE is a slice of it at
// the entity's place, unless the same code starts earlier on its line (the
// build's sharing would slice that earlier copy: the text stays owned for it
// to decide); other texts, or none, give owned copies.
TEST(EntityCells, CodeSlicesTheSharedFileText) {
  auto p = parse(Grammar::Go, "package p\n\nfunc f() {}\nconst (A = 1; A = 1)\n");
  const auto file = tarv_core::make_shared_text(p.source);
  auto reparsed = parse(Grammar::Go, *file);
  struct Case {
    std::string_view kind;
    int nth;
    std::optional<size_t> slice_at;  // none: owned
  } cases[] = {{"function_declaration", 0, p.source.find("func")},
               {"const_spec", 0, p.source.find("A = 1")},
               {"const_spec", 1, std::nullopt}};
  for (const Case& c : cases) {
    Node n = find(reparsed, c.kind, c.nth);
    std::vector<tarv_core::Cell> owned = tarv_doc::entity_cells(n, n, *file, "a.go", std::nullopt);
    EXPECT_FALSE(owned[0].payload.is_slice());
    const tarv_doc::SharedSourceScope scope(file);
    std::vector<tarv_core::Cell> cells = tarv_doc::entity_cells(n, n, *file, "a.go", std::nullopt);
    EXPECT_EQ(cells[0].payload.view(), owned[0].payload.view()) << c.kind << c.nth;
    EXPECT_EQ(cells[0].payload.shared_text() != nullptr, c.slice_at.has_value()) << c.kind << c.nth;
    if (c.slice_at) {
      EXPECT_EQ(cells[0].payload.view().data(), file->data() + *c.slice_at) << c.kind << c.nth;
    }
    // The same bytes elsewhere are not the file's text.
    Node same = find(p, c.kind, c.nth);
    EXPECT_FALSE(tarv_doc::entity_cells(same, same, p.source, "a.go", std::nullopt)[0].payload.is_slice());
  }
}

// On lines far longer than the stretch searched before a code's start (a
// bundled script on one line), every node's CODE is still shared exactly
// where the plain search of its whole line prefix would share it: a
// declaration first written thousands of columns back keeps its text owned,
// one written nowhere before is a slice, however far into the line.
TEST(EntityCells, CodeOnLongLinesIsSharedAsOnShortOnes) {
  std::string source = "let a = 1;";
  const auto fn = [](int name, int value) {
    return "function f" + std::to_string(name) + "(x){return g(x)+" + std::to_string(value) + "};";
  };
  for (int i = 0; i < 400; ++i) source += fn(i, i % 7);
  source += "let a = 1;function h(){\n  return 1;\n}\nlet a = 1;";
  for (int i = 0; i < 300; ++i) source += fn(i % 150, i % 7);
  source += "\n";
  const auto file = tarv_core::make_shared_text(source);
  auto p = parse(Grammar::TypeScript, *file);
  const tarv_doc::SharedSourceScope scope(file);
  size_t shared = 0, owned = 0;
  tarv_ts::walk_preorder(p.tree.root(), [&](Node n) {
    const uint32_t b = n.start_byte();
    const std::string_view code = std::string_view(*file).substr(b, n.end_byte() - b);
    if (code.empty() || code.size() == file->size()) return true;
    const size_t line = file->rfind('\n', b == 0 ? 0 : b - 1);
    const size_t from = line == std::string::npos || b == 0 ? 0 : line + 1;
    const bool earlier = from < b && std::string_view(*file).substr(from, b - from + code.size() - 1).find(code) !=
                                         std::string_view::npos;
    const std::vector<tarv_core::Cell> cells = tarv_doc::entity_cells(n, n, *file, "a.ts", std::nullopt);
    EXPECT_EQ(cells[0].payload.view(), code) << b;
    EXPECT_EQ(cells[0].payload.is_slice(), !earlier) << n.kind() << " at " << b << ": " << code;
    if (!earlier) {
      EXPECT_EQ(cells[0].payload.view().data(), file->data() + b) << b;
    }
    ++(earlier ? owned : shared);
    return true;
  });
  // Both answers are met far into the lines.
  EXPECT_GT(shared, 1000u);
  EXPECT_GT(owned, 1000u);
}

TEST(CleanLines, MarkersAndDrops) {
  using L = std::optional<std::vector<std::string>>;
  struct Case {
    std::string_view text;
    L lines;
  } cases[] = {
      {"//! module doc", L{{"module doc"}}},
      {"/*! Qt doc */", L{{"Qt doc"}}},
      {"/*!\n * block\n */", L{{"block"}}},
      {";;; Lisp doc", L{{"Lisp doc"}}},
      {"# Python note", L{{"Python note"}}},
      {"#!shebang", L{{"#!shebang"}}},
      {"##\n# Para one\n#\n  # \n# Para two\n##########", L{{"Para one", "Para two"}}},
      {"#\n#", std::nullopt},
      {"////////////\n/// Rule above", L{{"Rule above"}}},
      {"/************/\n/**** TITLE ****/\n/************/", L{{"** TITLE ***"}}},
      {"#    # example", L{{"# example"}}},
      {"/**\r\n * a\r\n *\r\n * b */\r\n", L{{"a", "b"}}},
      {"/** x */*/", L{{"x"}}},
      {"  \n//\n", std::nullopt},
      {"// SPDX-License-Identifier: MIT", std::nullopt},
      {"/* hack around it */", std::nullopt},
      {"// uses a hack", L{{"uses a hack"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tarv_doc::clean_lines(c.text), c.lines) << c.text;
  EXPECT_EQ(tarv_doc::cap_doc("  short  "), "short");
}

TEST(DocTags, SplitFinishAndUnbind) {
  using tarv_doc::DocTag;
  auto tags = tarv_doc::split_doc_tags({"Does a thing.", "@param amount the amount", "in wei", "@return the result",
                                        "@custom:security audited", "@1abc text", "@"},
                                       "notice");
  std::vector<DocTag> want{
      {"notice", std::nullopt, "Does a thing."},
      {"param", "amount", "the amount in wei"},
      {"return", "the", "result"},
      {"custom:security", std::nullopt, "audited @1abc text @"},
  };
  EXPECT_EQ(tags, want);

  DocTag t{"return", "the", "result"};
  t.unbind_name();
  EXPECT_EQ(t, (DocTag{"return", std::nullopt, "the result"}));
  DocTag only{"param", "x", ""};
  only.unbind_name();
  EXPECT_EQ(only, (DocTag{"param", std::nullopt, "x"}));

  EXPECT_EQ(tarv_doc::finish_tag("param", "  "), (DocTag{"param", std::nullopt, ""}));
  EXPECT_EQ(tarv_doc::finish_tag("inheritdoc", "Base"), (DocTag{"inheritdoc", "Base", ""}));
  EXPECT_EQ(tarv_doc::finish_tag("notice", "a \t b\u00a0 c"), (DocTag{"notice", std::nullopt, "a b c"}));

  EXPECT_TRUE(tarv_doc::is_tag_name::ident("dev-note_2"));
  EXPECT_FALSE(tarv_doc::is_tag_name::ident("2dev"));
  EXPECT_FALSE(tarv_doc::is_tag_name::ident(""));
}

}  // namespace

}  // namespace doc_helpers_test
