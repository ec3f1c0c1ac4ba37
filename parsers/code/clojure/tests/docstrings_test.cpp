// Docstrings of definitions and namespaces.
#include "parsers/code/clojure/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_clojure::testing {
namespace docstrings_test {

using namespace tarv_parser_testing::snippets;
constexpr std::string_view kFile = "src::a::b::core";
const SnippetParser parse_clj{parse_file, kFile, "src/a/b/core.clj"};
std::string q(std::string_view rest) { return parse_clj.q(rest); }

TEST(ClojureDocstrings, PlacesTable) {
  const std::string long_doc = std::string(498, 'a') + " \xC3\xA9xyz " + std::string(100, 'b');
  struct Case {
    std::string src;
    std::string doc;  // of src::a::b::core::f, "<none>" without one
  } cases[] = {
      {"(defn f \"Adds one.\" [x] (inc x))", "Adds one."},
      {"(defn f [x] \"body only\")", "<none>"},
      {"(defn f \"body only\")", "<none>"},
      {"(def f \"Answer.\" 42)", "Answer."},
      {"(def f \"value\")", "<none>"},
      {"(defn f \"str\" {:doc \"From map.\"} [x] x)", "From map."},
      {"(defn f {:doc \"Map only.\"} [x] x)", "Map only."},
      {"(defn f {:doc \"last value\"})", "<none>"},
      {"(defn ^{:doc \"From meta.\"} f [x] x)", "From meta."},
      {"(defn f \"Line\\nbreak\\tand   spaces\" [] 1)", "Line break and spaces"},
      {"(defn f \"caf\\u00e9 \\q \\\"quoted\\\" \\uZZ12 \\ud800\" [] 1)", "café q \"quoted\" \\uZZ12 \\ud800"},
      {"(defn f \"   \" [] 1)", "<none>"},
      {";; Falls back.\n(defn f \"  \" [] 1)", "Falls back."},
      {"(defn f \"" + long_doc + "\" [] 1)", std::string(498, 'a')},
  };
  for (const auto& c : cases) {
    auto r = parse_clj(c.src);
    EXPECT_EQ(cell_text(r.node(nk::FUNCTION, q("f")), ct::DOC), c.doc) << c.src;
  }
  auto counted = parse_clj("(defn f \"Doc.\" [] 1)\n;; comment\n(defn g [] 2)\n(defprotocol P \"Proto.\" (m [x]))");
  EXPECT_EQ(cell_text(counted.node(nk::FUNCTION, q("g")), ct::DOC), "comment");
  EXPECT_EQ(cell_text(counted.node(nk::INTERFACE, q("P")), ct::DOC), "Proto.");
  EXPECT_THAT(counted.lines("[doc]"), ElementsAre("[doc] clojure docstrings attached=2 ns=0 path=src/a/b/core.clj"));
  EXPECT_THAT(parse_clj("(defn g [] 2)").lines("[doc]"), IsEmpty());
}

TEST(ClojureDocstrings, NamespaceDocGoesToTheModule) {
  auto r = parse_clj("(ns a.b.core \"Core helpers.\" (:require [x.y]))\n(ns other \"Second.\")");
  EXPECT_EQ(cell_text(r.node(nk::MODULE, kFile), ct::DOC), "Core helpers.");
  EXPECT_THAT(r.lines("[doc]"), ElementsAre("[doc] clojure docstrings attached=0 ns=1 path=src/a/b/core.clj"));
  auto map = parse_clj("(ns a.b.core {:doc \"From the map.\"})");
  EXPECT_EQ(cell_text(map.node(nk::MODULE, kFile), ct::DOC), "From the map.");
}

}  // namespace docstrings_test
}  // namespace tarv_parser_clojure::testing
