// Every .go file of a few installed packages (gin, grpc) parses to
// a record with its module node. Skipped when the packages are absent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "doc/src/comments.h"
#include "doc/src/doc_index.h"
#include "parsers/code/go/src/go_syntax.h"
#include "parsers/code/go/src/parse.h"

namespace smoke_test {

namespace fs = std::filesystem;

TEST(GoSmoke, InstalledPackagesParse) {
  const fs::path roots[] = {"/usr/share/gocode/src/github.com/gin-gonic", "/usr/share/gocode/src/google.golang.org/grpc",
                            "/usr/share/gocode/src/github.com/gin-contrib"};
  std::vector<fs::path> files;
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && it->path().extension() == ".go") files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "no Go packages under /usr/share/gocode/src";
  std::sort(files.begin(), files.end());

  // The per-file summary lines are not what this test looks at.
  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  size_t ok = 0, routes = 0;
  auto gomods = tarv_parser_go::GoModules::from_entries({{"", "google.golang.org/grpc"}});
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = tarv_parser_go::parse_file_with_modules(text, p.string(), "smoke::file", gomods, tarv_core::RepoId{1});
    auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
    if (!fp || fp->nodes.empty()) {
      ADD_FAILURE() << p;
      continue;
    }
    ++ok;
    for (const auto& [id, kind] : fp->nav.node_kinds) routes += kind == 5;  // ROUTE
  }
  dup2(saved, 2);
  close(saved);
  close(devnull);
  EXPECT_EQ(ok, files.size());
  // gin's own tests register routes; the route walk must find some.
  if (fs::is_directory("/usr/share/gocode/src/github.com/gin-gonic/gin")) {
    EXPECT_GT(routes, 100u);
  }
}

// The per-file doc index answers exactly as the shared doc helper does, for
// every kind of declaration the parser documents.
TEST(GoSmoke, DocIndexAgreesWithTheSharedHelper) {
  const fs::path root = "/usr/share/gocode/src/github.com/gin-gonic";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) GTEST_SKIP() << "gin sources are not installed";
  std::string fixture = R"(package p

// F does f.
func F() {}

/* T is a type. */
type T struct{}

type (
	// A is a.
	A struct{}
	B interface {
		// M is m.
		M()
	}
)

// Copyright 2020 someone
// V is v.
var V = f()

var (
	// W is w.
	W = g()
)
)";
  std::vector<std::string> texts{fixture};
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".go") continue;
    std::ifstream in(it->path(), std::ios::binary);
    texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  size_t checked = 0, documented = 0;
  for (const auto& text : texts) {
    tarv_ts::Parser parser(tarv_ts::Grammar::Go);
    auto tree = parser.parse(text);
    ASSERT_TRUE(tree);
    tarv_doc::DocIndex docs(text);
    auto check = [&](tarv_ts::Node n, tarv_ts::Node parent, tarv_ts::Node grandparent) {
      auto want = tarv_doc::leading_doc(n, text);
      EXPECT_EQ(docs.leading_doc(n, parent, grandparent), want) << n.text(text);
      ++checked;
      documented += want.has_value();
    };
    tarv_ts::Node root = tree->root();
    for (auto top : tarv_ts::named_children(root)) {
      check(top, root, tarv_ts::Node());
      for (auto c : tarv_ts::named_children(top)) {
        check(c, top, root);
        for (auto g : tarv_ts::named_children(c)) {
          check(g, c, top);
          if (g.kind() == "interface_type")
            for (auto e : tarv_ts::named_children(g)) check(e, g, c);
        }
      }
    }
  }
  EXPECT_GT(documented, 20u);
  EXPECT_GT(checked, 1000u);
}

// Children read by index come as a cursor gives them, at every node of a
// file with long child lists, comments, labels and syntax errors, and of the
// installed gin sources; a body's listing holds each named node its
// entry test lets the cursor walk reach, in the same order.
TEST(GoSmoke, ChildListingsAgreeWithTheCursor) {
  std::vector<std::string> texts{R"(package p

func F(a, b, c, d, e, f, g, h, i, j, k, l, m int) {
	x := []int{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, /* c */ 14}
	L: y := g(h(1), /* c */ T{A: U{B: k()}})
	select {
	case v := <-ch:
		_ = v
	}
	s := struct{ n [len(q())]int }{}
	if z := (
}
)"};
  const fs::path root = "/usr/share/gocode/src/github.com/gin-gonic/gin";
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".go") continue;
    std::ifstream in(it->path(), std::ios::binary);
    texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  size_t nodes = 0, bodies = 0;
  for (const auto& text : texts) {
    tarv_ts::Parser parser(tarv_ts::Grammar::Go);
    auto tree = parser.parse(text);
    ASSERT_TRUE(tree);
    const tarv_parser_go::ByteIndex bytes(text);
    tarv_ts::walk_preorder(tree->root(), [&](tarv_ts::Node n) {
      auto got = tarv_parser_go::named_kids(n);
      auto want = tarv_ts::named_children(n);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << n.text(text);
      ++nodes;
      if (n.kind() != "block") return true;
      std::vector<tarv_ts::Node> listed, walked;
      tarv_parser_go::list_body_nodes(n, text, listed);
      tarv_parser_go::BodyEntry entry(text);
      tarv_ts::walk_preorder(n, [&](tarv_ts::Node m) {
        if (!m.is_named()) return false;
        walked.push_back(m);
        return m.kind() != "func_literal" && entry.enters(m, m.symbol(), true);
      });
      EXPECT_EQ(listed, walked) << n.text(text);
      // The file's byte places answer as reading the text does.
      std::vector<tarv_ts::Node> indexed;
      tarv_parser_go::list_body_nodes(n, text, indexed, &bytes);
      EXPECT_EQ(indexed, listed) << n.text(text);
      ++bodies;
      return true;
    });
  }
  EXPECT_GT(nodes, 100u);
  EXPECT_GT(bodies, 3u);
}

TEST(GoSmoke, ByteFindersAnswerAlikeWithAndWithoutTheIndex) {
  // Places asked in any order, with and without the file's byte places.
  const std::string text = "a(b{c:d(e)f}g::(h\n{i}j(";
  const tarv_parser_go::ByteIndex bytes(text);
  for (char c : {'(', '{', ':'}) {
    tarv_parser_go::ByteFinder plain(text, c), indexed(text, c, &bytes);
    for (size_t b : {0, 5, 3, 3, 9, 1, 24, 23, 22, 12, 30, 0, 17})
      EXPECT_EQ(plain.at_or_after(b), indexed.at_or_after(b)) << c << " at " << b;
  }
}

}  // namespace smoke_test
