// The file frame, definitions, requires and aliases, and call sites.
#include "parsers/code/clojure/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_clojure::testing {
namespace forms_test {

using namespace tarv_parser_testing::snippets;
constexpr std::string_view kFile = "src::a::b::core";
const SnippetParser parse_clj{parse_file, kFile, "src/a/b/core.clj"};
std::string q(std::string_view rest) { return parse_clj.q(rest); }
std::vector<std::string> import_paths(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& i : r.fp.imports) {
    if (const auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&i.target.v)) out.push_back(m->path);
    else out.push_back(std::get<tarv_code_domain::ImportTarget::Symbol>(i.target.v).module);
  }
  return out;
}

TEST(ClojureFrame, EmptyFileHasOnlyTheModule) {
  auto r = parse_clj("");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_EQ(r.fp.nodes[0].id, id_of(nk::MODULE, kFile));
  EXPECT_EQ(r.fp.nav.node_names.at(id_of(nk::MODULE, kFile)), "core");
  EXPECT_TRUE(r.fp.edges.empty() && r.fp.imports.empty() && r.fp.calls.empty());
  EXPECT_EQ(r.err, "");
}

TEST(ClojureForms, DefinitionsTable) {
  struct Case {
    const char* src;
    std::vector<std::string> nodes;  // after the MODULE
  } cases[] = {
      {"(ns a.b.core)\n(defn f [x] x)", {"FUNCTION src::a::b::core::f"}},
      {"(def x 1) (defn- g [] 2) (defmacro m [] 3)",
       {"FUNCTION src::a::b::core::x", "FUNCTION src::a::b::core::g", "FUNCTION src::a::b::core::m"}},
      {"(defn ^:private h [] 1) (def ^{:doc \"d\"} k 2)", {"FUNCTION src::a::b::core::h", "FUNCTION src::a::b::core::k"}},
      {"(defrecord Point [x y]) (deftype Box [v])", {"STRUCT src::a::b::core::Point", "STRUCT src::a::b::core::Box"}},
      {"(defprotocol Shape (area [s]) (perimeter [s]))",
       {"INTERFACE src::a::b::core::Shape", "METHOD src::a::b::core::Shape::area",
        "METHOD src::a::b::core::Shape::perimeter"}},
      {"(defmulti area :kind) (defmethod area :sq [s] 1) (defonce x 1) (println 1) (defn)", {}},
      {"(defn f [] 1) (defn f [] 2)", {"FUNCTION src::a::b::core::f", "FUNCTION src::a::b::core::f"}},
      {"(a-very-long-name x y)", {}},
  };
  for (const auto& c : cases) {
    auto r = parse_clj(c.src);
    std::vector<std::string> got = r.nodes();
    got.erase(got.begin());
    EXPECT_EQ(got, c.nodes) << c.src;
  }
  auto proto = parse_clj("(defprotocol Shape (area [s]))");
  EXPECT_THAT(proto.edges(ec::DEFINES), ElementsAre("DEFINES src::a::b::core -> src::a::b::core::Shape",
                                                    "DEFINES src::a::b::core::Shape -> src::a::b::core::Shape::area"));
  EXPECT_TRUE(proto.fp.calls.empty());
}

TEST(ClojureForms, RequiresAndAliases) {
  auto r = parse_clj(
      "(ns a.b.core\n  (:require [clj-http.client :as http]\n            [clojure.string :as str]\n            app.util)\n"
      "  (:use [app.legacy]))\n"
      "(require '[hato.client :as hc])\n(require 'a.b)\n(require '[x.y :as x :refer [y]] [p.q :refer :all])\n"
      "(defn f [] (http/get \"/a\") (hc/get \"/b\") (x/get \"/c\"))");
  EXPECT_THAT(import_paths(r), ElementsAre("clj-http.client", "clojure.string", "app.util", "app.legacy", "p.q"));
  EXPECT_EQ(r.fp.imports[0].line, 1u);
  EXPECT_EQ(r.fp.imports[2].line, 3u);
  // A namespace binds under its own name, and a call through its alias names
  // it so; the alias itself binds nothing a plain call could name.
  std::vector<std::string> aliases;
  for (const auto& i : r.fp.imports)
    aliases.push_back(std::get<tarv_code_domain::ImportTarget::Module>(i.target.v).alias.value_or("-"));
  EXPECT_THAT(aliases, ElementsAre("clj-http.client", "clojure.string", "app.util", "app.legacy", "p.q"));
  EXPECT_THAT(r.calls_from(id_of(nk::FUNCTION, q("f"))),
              ElementsAre("Attribute { base: \"x.y\", name: \"get\" }",
                          "Attribute { base: \"hato.client\", name: \"get\" }",
                          "Attribute { base: \"clj-http.client\", name: \"get\" }"));
  // Each name a vector refers to is imported from its namespace.
  auto referred = parse_clj("(ns a.b.core (:require [app.io :as io :refer [slurp-all spit-all]]))");
  ASSERT_EQ(referred.fp.imports.size(), 3u);
  const auto* sym = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&referred.fp.imports[2].target.v);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ((std::pair{sym->module, sym->name}), (std::pair{std::string("app.io"), std::string("spit-all")}));
  // The aliases show in what the client pass recognises: http and hc, not x.
  EXPECT_THAT(r.lines("[clj-http]"),
              ElementsAre("[clj-http] endpoints=2 (clj-http=1 hato=1) path=src/a/b/core.clj"));
}

// A prefix list names each namespace by its prefix and the name after it;
// the prefix itself is no namespace.
TEST(ClojureForms, PrefixListsNameTheirNamespaces) {
  auto r = parse_clj(
      "(ns a.b.core\n  (:require [clojure [string :as str] [set :refer [union]] walk]\n"
      "            (clojure.java [io :as io])\n            [app.x :as x])\n  (:use (app util)))\n"
      "(defn f [] (str/join \",\" []) (io/file \"a\") (union)))");
  EXPECT_THAT(import_paths(r), ElementsAre("clojure.string", "clojure.set", "clojure.set", "clojure.walk",
                                           "clojure.java.io", "app.x", "app.util"));
  const auto* sym = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&r.fp.imports[2].target.v);
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ((std::pair{sym->module, sym->name}), (std::pair{std::string("clojure.set"), std::string("union")}));
  EXPECT_EQ(r.fp.imports[5].line, 3u);
  EXPECT_THAT(r.calls_from(id_of(nk::FUNCTION, q("f"))),
              ElementsAre("Bare(\"union\")", "Attribute { base: \"clojure.java.io\", name: \"file\" }",
                          "Attribute { base: \"clojure.string\", name: \"join\" }"));
}

// A ClojureScript string libspec requires the module it names, not its alias.
TEST(ClojureForms, StringLibspecsRequireTheirModule) {
  auto js = parse_clj("(ns a.b.core (:require [\"react\" :as react] [\"@mui/material\" :as mui :refer [Button]]))"
                      "(defn f [] (react/createElement Button))");
  EXPECT_THAT(import_paths(js), ElementsAre("react", "@mui/material", "@mui/material"));
  EXPECT_THAT(js.calls_from(id_of(nk::FUNCTION, q("f"))),
              ElementsAre("Attribute { base: \"react\", name: \"createElement\" }"));
}

// A .cljc file writes platform code in reader conditionals: the forms in
// every branch count, at the top level, among ns clauses and in requires.
TEST(ClojureForms, ReaderConditionalsReadOnEveryPlatform) {
  auto r = parse_clj(
      "(ns a.b.core\n  (:require #?(:clj [clj-http.client :as http] :cljs [cljs.reader :as rd])\n"
      "            #?@(:clj [[x.y :as xy] p.q]))\n  #?(:clj (:use [app.legacy])))\n"
      "#?(:clj (defn f [] (http/get \"/a\")) :cljs (defn g [] (rd/read-string s)))\n"
      "#?@(:clj [(def s1 1) (defprotocol P (m [x]))])\n#?(:clj :default)");
  std::vector<std::string> got = r.nodes();
  EXPECT_THAT(got, ElementsAre("MODULE src::a::b::core", "FUNCTION src::a::b::core::f", "ENDPOINT endpoint:GET:/a",
                               "FUNCTION src::a::b::core::g", "FUNCTION src::a::b::core::s1",
                               "INTERFACE src::a::b::core::P", "METHOD src::a::b::core::P::m"));
  EXPECT_THAT(import_paths(r), ElementsAre("clj-http.client", "cljs.reader", "x.y", "p.q", "app.legacy"));
  EXPECT_THAT(r.calls_from(id_of(nk::FUNCTION, q("g"))),
              ElementsAre("Attribute { base: \"cljs.reader\", name: \"read-string\" }"));
}

TEST(ClojureCalls, QualifiersAndSkips) {
  struct Case {
    const char* body;
    std::vector<std::string> calls;
  } cases[] = {
      {"(let [y (g x)] (str/join sep (map h y)))",
       {"Attribute { base: \"str\", name: \"join\" }", "Bare(\"map\")", "Bare(\"g\")"}},
      {"(clojure.string/join \",\" xs)", {"Attribute { base: \"clojure.string\", name: \"join\" }"}},
      {"(.toUpperCase s)", {"SelfMethod(\"toUpperCase\")"}},
      {"(fn [x] (g x))", {}},
      {"#(g %)", {}},
      {"((comp a b) x)", {"Bare(\"x\")", "Bare(\"comp\")"}},
      {"(if (when a (b)) (do (c)))", {"Bare(\"c\")", "Bare(\"b\")"}},
      // The division function: its name is the slash itself.
      {"(/ a (clojure.core// b 2))", {"Bare(\"/\")", "Attribute { base: \"clojure.core\", name: \"/\" }"}},
      // Interop: (. x m) is a special form, and (.. x a b) the macro "..".
      {"(. x (m)) (.. System (getProperties) (get k))",
       {"Bare(\"..\")", "Bare(\"get\")", "Bare(\"getProperties\")", "Bare(\"m\")"}},
  };
  for (const auto& c : cases) {
    auto r = parse_clj(std::string("(defn f [x] ") + c.body + ")");
    EXPECT_EQ(r.calls_from(id_of(nk::FUNCTION, q("f"))), c.calls) << c.body;
  }
  auto lines = parse_clj("(defn f []\n  (a)\n  (b))");
  EXPECT_THAT(lines.sites_from(id_of(nk::FUNCTION, q("f"))), ElementsAre("Bare(\"b\")@2", "Bare(\"a\")@1"));
}

}  // namespace forms_test
}  // namespace tarv_parser_clojure::testing
