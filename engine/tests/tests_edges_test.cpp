#include "engine/src/passes/tests_edges.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "code-domain/src/cells/position.h"
#include "engine/src/passes/test_names.h"
#include "engine/tests/passes_fixture.h"

namespace tarv_engine::passes {
namespace tests_edges_test {

using namespace tarv_engine::testing_passes;

std::vector<std::pair<NodeId, NodeId>> tests_edges(const MergedGraph& g) {
  std::vector<std::pair<NodeId, NodeId>> out;
  for (const auto& e : g.cross_edges)
    if (e.category == ec::TESTS) out.emplace_back(e.from, e.to);
  return out;
}

std::string run_tests_pass(MergedGraph& g) {
  testing::internal::CaptureStderr();
  emit_tests_edges(g);
  return testing::internal::GetCapturedStderr();
}

TEST(TestEdgesTest, BareCandidatesOfOneNameKeepTheBestRankedExtension) {
  GraphBuilder b;
  NodeId test = b.node(nk::MODULE, "Button.test", "src::__tests__::Button.test.tsx", "src/__tests__/Button.test.tsx");
  NodeId tsx = b.node(nk::MODULE, "Button", "src::Button.tsx", "src/Button.tsx");
  b.node(nk::MODULE, "Button", "src::Button.vue", "src/Button.vue");
  std::string err = run_tests_pass(b.g);
  EXPECT_EQ(tests_edges(b.g), (std::vector<std::pair<NodeId, NodeId>>{{test, tsx}}));
  auto ev = evidence_of(b.g.cross_edges[0]);
  EXPECT_EQ(ev->emitter, "pass:tests");
  EXPECT_EQ(ev->rule, "name_match");
  EXPECT_EQ(b.g.cross_edges[0].confidence, Confidence::Strong);
  EXPECT_EQ(err, "[tests] module TESTS edges: 1 (snake=1 camel=0)\n");
}

// Namesakes of several names among the best-scored candidates: each name
// keeps its own best-ranked file, whichever order the files come in.
TEST(TestEdgesTest, EachNameOfBareCandidatesKeepsItsBestRankedFile) {
  GraphBuilder b;
  NodeId test = b.node(nk::MODULE, "Button.test", "web::__tests__::Button.test.js", "web/__tests__/Button.test.js");
  std::vector<NodeId> files;
  for (std::string_view f : {"a/Button.vue", "b/Button.jsx", "a/Button.ts", "b/Button.ts", "c/Button.md", "a/Button.js"})
    files.push_back(b.node(nk::MODULE, "Button", "web::" + std::string(f.substr(0, 1)) + "::" + std::string(f.substr(2)),
                           "web/" + std::string(f)));
  // The test imports every one of them, so the tie among the names is broken
  // by what it refers to.
  for (NodeId f : files) b.g.repos[0].edges.push_back(GraphBuilder::edge(test, f, ec::IMPORTS));
  run_tests_pass(b.g);
  // a: "js" ranks first; b: "ts" before "jsx"; c: nothing ranks, so it stays.
  EXPECT_EQ(tests_edges(b.g), (std::vector<std::pair<NodeId, NodeId>>{{test, files[3]}, {test, files[4]}, {test, files[5]}}));
}

TEST(TestEdgesTest, CandidateScoringAndLimits) {
  {  // equal scores and nothing else to tell them apart: none rather than all
    GraphBuilder b;
    b.node(nk::MODULE, "test_cart", "tests::test_cart");
    for (std::string_view ns : {"app", "lib", "svc", "web"}) b.node(nk::MODULE, "cart", std::string(ns) + "::cart");
    EXPECT_EQ(run_tests_pass(b.g), "");
    EXPECT_TRUE(tests_edges(b.g).empty());
  }
  {  // the longer shared scope wins; CamelCase counts as camel
    GraphBuilder b;
    NodeId test = b.node(nk::MODULE, "CartTest", "app::CartTest");
    NodeId app = b.node(nk::MODULE, "Cart", "app::Cart");
    b.node(nk::MODULE, "Cart", "other::Cart");
    std::string err = run_tests_pass(b.g);
    EXPECT_EQ(tests_edges(b.g), (std::vector<std::pair<NodeId, NodeId>>{{test, app}}));
    EXPECT_NE(err.find("(snake=0 camel=1)"), std::string::npos);
  }
  {  // a bare module of another repository is never a target; a plain one is
    GraphBuilder b;
    b.repo(1);
    NodeId test = b.node(nk::MODULE, "test_cart", "test_cart");
    b.repo(2);
    b.node(nk::MODULE, "cart", "cart.py");
    NodeId plain = b.node(nk::MODULE, "cart2", "cart");
    run_tests_pass(b.g);
    EXPECT_EQ(tests_edges(b.g), (std::vector<std::pair<NodeId, NodeId>>{{test, plain}}));
  }
  {  // a test only by namespace pairs with nothing, and nothing is printed
    GraphBuilder b;
    b.node(nk::MODULE, "conftest", "tests::conftest");
    b.node(nk::MODULE, "conftest", "app::conftest");
    EXPECT_EQ(run_tests_pass(b.g), "");
    EXPECT_TRUE(b.g.cross_edges.empty());
  }
}

// A test pairs by name only with code its own runtime runs: a Ruby spec or
// a TypeScript test is never tied to a namesake in another language, while
// JVM languages test one another, native code, contracts and infrastructure
// are tested from other languages, and a module of no known language stays
// a candidate of every test. The same with few namesakes and with many.
TEST(TestEdgesTest, NamesakesInAnotherLanguageAreNeverTargets) {
  struct Row {
    std::string_view test, test_file;
    std::vector<std::pair<std::string_view, std::string_view>> candidates;  // (qname, file)
    std::string_view targets;
  };
  const Row rows[] = {
      {"svc::spec::orders_spec", "svc/spec/orders_spec.rb", {{"web::src::api::orders", "web/src/api/orders.ts"}}, ""},
      {"svc::spec::orders_spec", "svc/spec/orders_spec.rb",
       {{"svc::spec::orders", "svc/spec/orders.ts"}, {"svc::lib::orders", "svc/lib/orders.rb"}}, "svc::lib::orders"},
      {"web::orders.test", "web/orders.test.ts", {{"web::orders", "web/orders.py"}}, ""},
      {"app::OrdersTest", "app/OrdersTest.kt", {{"app::Orders", "app/Orders.java"}}, "app::Orders"},
      {"app::OrdersSpec", "app/OrdersSpec.scala", {{"app::Orders", "app/Orders.java"}}, "app::Orders"},
      {"app::tests::test_orders", "", {{"app::orders", "app/orders.ts"}}, "app::orders"},
      {"app::orders_test", "app/orders_test.go", {{"app::orders", "app/orders.yml"}}, "app::orders"},
      {"app::orders_test", "app/orders_test.go", {{"app::orders", "app/orders.tf"}}, "app::orders"},
      {"app::orders_test", "app/orders_test.cc", {{"app::orders", "app/orders.py"}}, ""},
      {"app::tests::test_orders", "app/tests/test_orders.py", {{"app::orders", "app/orders.c"}}, "app::orders"},
      {"contracts::test::orders.test", "contracts/test/orders.test.ts",
       {{"contracts::orders", "contracts/orders.sol"}}, "contracts::orders"},
  };
  for (size_t padding : {0, 16})
    for (const Row& r : rows) {
      GraphBuilder b;
      std::map<NodeId, std::string> qname_of;
      std::optional<std::string> test_file;
      if (!r.test_file.empty()) test_file = std::string(r.test_file);
      NodeId test = b.node(nk::MODULE, r.test.substr(r.test.rfind(':') + 1), r.test, test_file);
      for (const auto& [qname, file] : r.candidates)
        qname_of[b.node(nk::MODULE, "orders", qname, std::string(file))] = std::string(qname);
      // Far namesakes in the test's own language, sharing none of its scope.
      const std::string ext(r.test_file.empty() ? "ts" : r.test_file.substr(r.test_file.rfind('.') + 1));
      const std::string stem(strip_test_affixes(r.test.substr(r.test.rfind(':') + 1)));
      for (size_t i = 0; i < padding; ++i)
        b.node(nk::MODULE, stem, fmt::format("pad{}::{}", i, stem), fmt::format("pad{}/{}.{}", i, stem, ext));
      run_tests_pass(b.g);
      std::string got;
      for (const auto& [from, to] : tests_edges(b.g))
        if (from == test) got += (got.empty() ? "" : " ") + qname_of[to];
      EXPECT_EQ(got, r.targets) << r.test << " padding " << padding;
    }
}

// Many namesakes are searched by scope rather than weighed one by one: the
// same table holds with few of them and with many. Every test imports every
// namesake, so its edges show the best-scored candidates (the first three).
TEST(TestEdgesTest, BestScoredNamesakesAmongFewAndMany) {
  struct Row {
    uint64_t repo;
    std::string_view test;
    std::string_view targets;
  };
  const Row rows[] = {
      {1, "a::b::c::test_util", "a::b::c::util"},
      {1, "a::b::c::d::test_util", "a::b::c::util"},  // the bare one of another graph shares more
      {2, "a::b::c::d::test_util", "a::b::c::d::util.py"},
      {1, "a::b::d::test_util", "a::b::util a::b::c::util"},
      {1, "a::b::test_util", "a::b::util a::b::c::util"},
      {1, "a::test_util", "a::util a::b::util a::b::c::util"},
      {1, "a::b!::test_util", "a::b!::util"},  // sorts between a::b and a::bb
      {1, "a::ba::test_util", "a::util a::b::util a::b::c::util"},
      {1, "x::y::q::test_util", "x::y::util x::y::util.py"},  // plain and bare of one graph, in list order
      {1, "z::test_util", "z::util"},
      {1, "q::test_util", "a::util a::b::util a::b::c::util"},
      {1, "test_util", "a::util a::b::util a::b::c::util"},
  };
  for (size_t padding : {0, 16}) {
    GraphBuilder b;
    std::map<NodeId, std::string> qname_of;
    std::vector<NodeId> namesakes;
    auto add = [&](std::string_view name, std::string qname) {
      NodeId id = b.node(nk::MODULE, name, qname);
      qname_of[id] = qname;
      return id;
    };
    b.repo(1);
    for (std::string_view q : {"a::util", "a::b::util", "a::b::c::util", "a::b!::util", "a::bb::util", "x::y::util"})
      namesakes.push_back(add("util", std::string(q)));
    namesakes.push_back(add("util", "x::y::util.py"));
    b.repo(2);
    namesakes.push_back(add("util", "a::b::c::d::util.py"));
    namesakes.push_back(add("util", "z::util"));
    for (size_t i = 0; i < padding; ++i) namesakes.push_back(add("util", fmt::format("pad{}::util", i)));
    std::vector<NodeId> tests;
    for (const Row& r : rows) {
      const size_t at = r.repo == 1 ? 0 : 1;
      auto& repo = b.g.repos[at];
      NodeId id = NodeId::from_parts("code", repo.repo, nk::MODULE, r.test);
      repo.nodes.push_back(tarv_core::Node{id, repo.repo, Confidence::Strong, {}});
      repo.nav.record(id, r.test.substr(r.test.rfind(':') + 1), r.test, nk::MODULE, std::nullopt);
      for (NodeId n : namesakes) repo.edges.push_back(GraphBuilder::edge(id, n, ec::IMPORTS));
      qname_of[id] = std::string(r.test);
      tests.push_back(id);
    }
    run_tests_pass(b.g);
    std::map<NodeId, std::string> got;
    for (const auto& [from, to] : tests_edges(b.g)) got[from] += (got[from].empty() ? "" : " ") + qname_of[to];
    for (size_t i = 0; i < std::size(rows); ++i)
      EXPECT_EQ(got[tests[i]], rows[i].targets) << rows[i].test << " repo " << rows[i].repo << " padding " << padding;
  }
}

// Namesakes in several projects: the test is tied to the one it refers to,
// else to the nearest one by project and directory, else to none.
// A Go test file belongs to the package of its directory: it reaches a
// same-named file of another package only through an import of it.
TEST(TestEdgesTest, GoTestsPairWithAnotherPackageOnlyThroughAnImport) {
  struct Fixture {
    GraphBuilder b;
    NodeId test, common, other;
    // `padding` bare namesakes in a graph of their own make the namesakes
    // many without adding a candidate.
    explicit Fixture(size_t padding = 0) {
      if (padding > 0) {
        b.repo(9);
        for (size_t i = 0; i < padding; ++i)
          b.node(nk::MODULE, "common", fmt::format("pad{}::common.go", i), "pad/common.go");
      }
      b.repo(1);
      test = b.node(nk::MODULE, "common_test", "width::common_test", "width/common_test.go");
      common = b.node(nk::MODULE, "common", "currency::common", "currency/common.go");
      other = b.node(nk::MODULE, "currency", "currency::currency", "currency/currency.go");
    }
  };
  using Pairs = std::vector<std::pair<NodeId, NodeId>>;
  for (size_t padding : {0, 16}) {
    {  // another package, never imported: no edge
      Fixture f(padding);
      run_tests_pass(f.b.g);
      EXPECT_EQ(tests_edges(f.b.g), Pairs{}) << padding;
    }
    {  // an import of that package, bound to any of its files, pairs them
      Fixture f(padding);
      f.b.g.repos.back().edges.push_back(GraphBuilder::edge(f.test, f.other, ec::IMPORTS));
      run_tests_pass(f.b.g);
      EXPECT_EQ(tests_edges(f.b.g), (Pairs{{f.test, f.common}})) << padding;
    }
    {  // the test's own package wins over the foreign namesake, imported or not
      Fixture f(padding);
      NodeId own = f.b.node(nk::MODULE, "common", "width::common", "width/common.go");
      run_tests_pass(f.b.g);
      EXPECT_EQ(tests_edges(f.b.g), (Pairs{{f.test, own}})) << padding;
    }
  }
  {  // other languages keep their tests in other directories
    GraphBuilder b;
    NodeId test = b.node(nk::MODULE, "test_cart", "tests::test_cart", "tests/test_cart.py");
    NodeId cart = b.node(nk::MODULE, "cart", "app::cart", "app/cart.py");
    run_tests_pass(b.g);
    EXPECT_EQ(tests_edges(b.g), (Pairs{{test, cart}}));
  }
}

TEST(TestEdgesTest, NamesakesInSeveralPlaces) {
  struct Fixture {
    GraphBuilder b;
    NodeId test;
    std::vector<NodeId> services;
    Fixture() {
      test = b.node(nk::MODULE, "BasketServiceTests", "tests::Basket.UnitTests::BasketServiceTests",
                    "tests/Basket.UnitTests/BasketServiceTests.cs");
      for (std::string_view project : {"WebMVC", "Basket.API", "WebSPA"})
        services.push_back(b.node(nk::MODULE, "BasketService",
                                  fmt::format("src::{}::Services::BasketService", project),
                                  fmt::format("src/{}/Services/BasketService.cs", project)));
    }
  };
  {  // the project the test is named for
    Fixture f;
    run_tests_pass(f.b.g);
    EXPECT_EQ(tests_edges(f.b.g), (std::vector<std::pair<NodeId, NodeId>>{{f.test, f.services[1]}}));
  }
  {  // a call from the test into one of them decides, whatever the names say
    Fixture f;
    NodeId fn = f.b.node(nk::METHOD, "Adds", "tests::Basket.UnitTests::BasketServiceTests::Adds", std::nullopt, f.test);
    NodeId add = f.b.node(nk::METHOD, "Add", "src::WebSPA::Services::BasketService::Add", std::nullopt, f.services[2]);
    f.b.g.repos[0].edges.push_back(GraphBuilder::edge(fn, add, ec::CALLS));
    run_tests_pass(f.b.g);
    EXPECT_EQ(tests_edges(f.b.g)[0], (std::pair<NodeId, NodeId>{f.test, f.services[2]}));
  }
  {  // so does one between nodes nested deeper, read among siblings of other modules
    Fixture f;
    NodeId suite = f.b.node(nk::CLASS, "Suite", "tests::Basket.UnitTests::BasketServiceTests::Suite", std::nullopt, f.test);
    NodeId cls = f.b.node(nk::CLASS, "Cart", "src::WebMVC::Services::BasketService::Cart", std::nullopt, f.services[0]);
    NodeId fn = f.b.node(nk::METHOD, "Adds", "tests::Basket.UnitTests::BasketServiceTests::Suite::Adds", std::nullopt, suite);
    f.b.node(nk::METHOD, "Other", "src::WebMVC::Services::BasketService::Cart::Other", std::nullopt, cls);
    NodeId inner = f.b.node(nk::CLASS, "Inner", "src::WebSPA::Services::BasketService::Inner", std::nullopt, f.services[2]);
    f.b.node(nk::METHOD, "Keep", "src::WebSPA::Services::BasketService::Inner::Keep", std::nullopt, inner);
    NodeId add = f.b.node(nk::METHOD, "Add", "src::WebSPA::Services::BasketService::Inner::Add", std::nullopt, inner);
    f.b.g.repos[0].edges.push_back(GraphBuilder::edge(fn, add, ec::CALLS));
    run_tests_pass(f.b.g);
    EXPECT_EQ(tests_edges(f.b.g)[0], (std::pair<NodeId, NodeId>{f.test, f.services[2]}));
  }
  for (int depth : {32, 33}) {  // a referring node is read up to 32 steps below its module
    Fixture f;
    NodeId at = f.test;
    for (int i = 1; i < depth; ++i)
      at = f.b.node(nk::CLASS, "C", fmt::format("tests::Basket.UnitTests::BasketServiceTests::C{}", i), std::nullopt, at);
    NodeId fn = f.b.node(nk::METHOD, "Adds", "tests::Basket.UnitTests::BasketServiceTests::Adds", std::nullopt, at);
    NodeId add = f.b.node(nk::METHOD, "Add", "src::WebSPA::Services::BasketService::Add", std::nullopt, f.services[2]);
    f.b.g.repos[0].edges.push_back(GraphBuilder::edge(fn, add, ec::CALLS));
    run_tests_pass(f.b.g);
    EXPECT_EQ(tests_edges(f.b.g)[0], (std::pair<NodeId, NodeId>{f.test, f.services[depth == 32 ? 2 : 1]})) << depth;
  }
  {  // a module nested in the test is a module of its own: what it refers to decides nothing
    Fixture f;
    NodeId nested = f.b.node(nk::MODULE, "Helpers", "tests::Basket.UnitTests::BasketServiceTests::Helpers",
                             std::nullopt, f.test);
    NodeId add = f.b.node(nk::METHOD, "Add", "src::WebSPA::Services::BasketService::Add", std::nullopt, f.services[2]);
    f.b.g.repos[0].edges.push_back(GraphBuilder::edge(nested, add, ec::CALLS));
    run_tests_pass(f.b.g);
    EXPECT_EQ(tests_edges(f.b.g)[0], (std::pair<NodeId, NodeId>{f.test, f.services[1]}));
  }
  {  // the nearest directory; two at one distance give none
    GraphBuilder b;
    NodeId near_test = b.node(nk::MODULE, "test_cart", "t::test_cart", "pkg/a/tests/test_cart.py");
    NodeId near = b.node(nk::MODULE, "cart", "x::cart", "pkg/a/cart.py");
    b.node(nk::MODULE, "cart", "y::cart", "pkg/b/cart.py");
    b.node(nk::MODULE, "test_order", "tests::test_order", "tests/test_order.py");
    b.node(nk::MODULE, "order", "app::order", "app/order.py");
    b.node(nk::MODULE, "order", "lib::order", "lib/order.py");
    run_tests_pass(b.g);
    EXPECT_EQ(tests_edges(b.g), (std::vector<std::pair<NodeId, NodeId>>{{near_test, near}}));
  }
}

// Tests tied with every namesake of their name: what each refers to, else
// the nearest by repository graph, project words and directory steps, else
// none. Alike among few namesakes and among many, whose ties are shared.
TEST(TestEdgesTest, TiedNamesakesAmongFewAndMany) {
  struct Row {
    uint64_t repo;
    std::string_view test;
    std::optional<std::string> file;
    std::string_view imports;
    std::string_view targets;
  };
  const Row rows[] = {
      {1, "t1::test_cart", "proj/alpha/tests/test_cart.py", "", "a::cart"},     // most words
      {1, "t2::test_cart", "proj/beta/test_cart.py", "", "b::cart"},            // as many words, fewer steps
      {1, "t3::test_cart", "proj/beta/sub/x/test_cart.py", "", "c::cart"},
      {1, "t4::test_cart", "zeta/test_cart.py", "", ""},                        // no word, steps tie
      {1, "t5::test_cart", "proj/gamma/test_cart.py", "", ""},                  // one word each, steps tie
      {1, "t6::test_cart", "other/gamma/deep/test_cart.py", "", "d::cart"},
      {1, "t7::test_cart", std::nullopt, "", ""},                               // no file of its own
      {1, "t8::test_cart", "src/lib/test_cart.py", "", "g::cart"},              // no word, one shared directory
      {1, "t9::test_cart", "zeta/test_cart.py", "b::cart", "b::cart"},          // what it refers to decides
      {1, "t10::test_cart", "zeta/test_cart.py", "a::cart c::cart", "a::cart c::cart"},
      {2, "t11::test_cart", "lib/test_cart.py", "", "e::cart"},                 // the one of its own graph
      {3, "t12::test_cart", "lib/alpha/x/test_cart.py", "", "e::cart"},         // none in its graph: all alike
  };
  struct Namesake {
    uint64_t repo;
    std::string_view qname, file;
  };
  const Namesake namesakes[] = {
      {1, "a::cart", "proj/alpha/cart.py"}, {1, "b::cart", "proj/beta/cart.py"},
      {1, "c::cart", "proj/beta/sub/cart.py"}, {1, "d::cart", "other/gamma/cart.py"},
      {1, "g::cart", "src/k1/cart.py"}, {1, "h::cart", "src/k2/k3/cart.py"},
      {2, "e::cart", "lib/alpha/cart.py"},
  };
  // Bare namesakes of a graph of no test are no test's candidates; they
  // only make the namesakes many.
  for (size_t padding : {0, 16}) {
    GraphBuilder b;
    std::map<NodeId, std::string> qname_of;
    std::map<std::string, NodeId, std::less<>> id_of;
    for (uint64_t repo : {1, 2, 3, 4}) {
      b.repo(repo);
      for (const Namesake& n : namesakes)
        if (n.repo == repo) {
          NodeId id = b.node(nk::MODULE, "cart", n.qname, std::string(n.file));
          qname_of[id] = n.qname;
          id_of[std::string(n.qname)] = id;
        }
      if (repo == 4)
        for (size_t i = 0; i < padding; ++i)
          b.node(nk::MODULE, "cart", fmt::format("pad{}::cart.py", i), "pad/cart.py");
    }
    std::vector<NodeId> tests;
    for (const Row& r : rows) {
      auto& repo = b.g.repos[r.repo - 1];
      NodeId id = NodeId::from_parts("code", repo.repo, nk::MODULE, r.test);
      repo.nodes.push_back(tarv_core::Node{id, repo.repo, Confidence::Strong, {}});
      if (r.file) repo.nodes.back().cells.push_back(position_cell(*r.file));
      repo.nav.record(id, r.test.substr(r.test.rfind(':') + 1), r.test, nk::MODULE, std::nullopt);
      for (size_t at = 0; at < r.imports.size();) {
        const size_t end = std::min(r.imports.find(' ', at), r.imports.size());
        repo.edges.push_back(GraphBuilder::edge(id, id_of.find(r.imports.substr(at, end - at))->second, ec::IMPORTS));
        at = end + 1;
      }
      tests.push_back(id);
    }
    run_tests_pass(b.g);
    std::map<NodeId, std::string> got;
    for (const auto& [from, to] : tests_edges(b.g)) got[from] += (got[from].empty() ? "" : " ") + qname_of[to];
    for (size_t i = 0; i < std::size(rows); ++i)
      EXPECT_EQ(got[tests[i]], rows[i].targets) << rows[i].test << " padding " << padding;
  }
}

// A test beside a helper of its module's name (tests/compat.py) that imports
// and calls the namesake it is about (pkg/compat.py): the name alone would
// pick the helper, which shares more of the test's scope.
TEST(TestEdgesTest, ANearerNamesakeTheTestNeverRefersToGivesWay) {
  struct Fixture {
    GraphBuilder b;
    NodeId test, helper, product, test_fn, is_string;
    Fixture() {
      test = b.node(nk::MODULE, "test_compat", "pkg::tests::test_compat", "pkg/tests/test_compat.py");
      helper = b.node(nk::MODULE, "compat", "pkg::tests::compat", "pkg/tests/compat.py");
      product = b.node(nk::MODULE, "compat", "pkg::compat", "pkg/compat.py");
      test_fn = b.node(nk::FUNCTION, "test_is_string", "pkg::tests::test_compat::test_is_string",
                       "pkg/tests/test_compat.py", test);
      is_string = b.node(nk::FUNCTION, "is_string", "pkg::compat::is_string", "pkg/compat.py", product);
    }
  };
  using Pairs = std::vector<std::pair<NodeId, NodeId>>;
  {  // the product module it imports and calls into
    Fixture f;
    f.b.g.repos[0].edges.push_back(GraphBuilder::edge(f.test, f.product, ec::IMPORTS));
    f.b.g.repos[0].edges.push_back(GraphBuilder::edge(f.test_fn, f.is_string, ec::CALLS));
    run_tests_pass(f.b.g);
    EXPECT_EQ(tests_edges(f.b.g), (Pairs{{f.test, f.product}, {f.test_fn, f.is_string}}));
  }
  {  // a test that refers to the nearer one too keeps it
    Fixture f;
    f.b.g.repos[0].edges.push_back(GraphBuilder::edge(f.test, f.product, ec::IMPORTS));
    f.b.g.repos[0].edges.push_back(GraphBuilder::edge(f.test, f.helper, ec::IMPORTS));
    run_tests_pass(f.b.g);
    EXPECT_EQ(tests_edges(f.b.g), (Pairs{{f.test, f.helper}}));
  }
  {  // with no reference at all the name decides, as before
    Fixture f;
    run_tests_pass(f.b.g);
    EXPECT_EQ(tests_edges(f.b.g), (Pairs{{f.test, f.helper}}));
  }
  {  // a nearer namesake that is product code keeps its place: a test of
     // error/base.py may import execution/base.py for a type
    GraphBuilder b;
    NodeId test = b.node(nk::MODULE, "test_base", "pkg::error::tests::test_base", "pkg/error/tests/test_base.py");
    NodeId near = b.node(nk::MODULE, "base", "pkg::error::base", "pkg/error/base.py");
    NodeId other = b.node(nk::MODULE, "base", "pkg::execution::base", "pkg/execution/base.py");
    b.g.repos[0].edges.push_back(GraphBuilder::edge(test, other, ec::IMPORTS));
    run_tests_pass(b.g);
    EXPECT_EQ(tests_edges(b.g), (Pairs{{test, near}}));
  }
}

struct FnFixture {
  GraphBuilder b;
  NodeId test_mod, cart_mod, test_fn, helper, total;
  FnFixture() {
    test_mod = b.node(nk::MODULE, "test_cart", "tests::test_cart", "tests/test_cart.py");
    cart_mod = b.node(nk::MODULE, "cart", "app::cart", "app/cart.py");
    test_fn = b.node(nk::FUNCTION, "test_total", "tests::test_cart::test_total", "tests/test_cart.py", test_mod);
    helper = b.node(nk::FUNCTION, "make", "tests::test_cart::make", std::nullopt, test_mod);
    total = b.node(nk::METHOD, "total", "app::cart::Cart::total", "app/cart.py");
  }
  Edge call(NodeId from, NodeId to, std::optional<std::pair<std::string, uint32_t>> site) {
    Edge e{from, to, ec::CALLS, Confidence::Strong, {}};
    tarv_code_domain::evidence::Evidence ev("parser:python");
    if (site) ev.at(site->first, site->second);
    e.cells.push_back(ev.to_cell());
    return e;
  }
};

// The lesser namesakes a test refers to, among few namesakes and among many:
// a bare one of another graph is never one, and calls into the one taken
// make function edges.
TEST(TestEdgesTest, ReferredLesserNamesakesAmongFewAndMany) {
  struct Fixture {
    GraphBuilder b;
    NodeId test, helper, product, other, foreign, test_fn, is_string;
    // The test's graph comes last: only the modules a TESTS edge may join
    // keep their functions there.
    explicit Fixture(size_t padding) {
      b.repo(2);
      foreign = b.node(nk::MODULE, "compat", "pkg::compat.py", "pkg/compat.py");
      for (size_t i = 0; i < padding; ++i)
        b.node(nk::MODULE, "compat", fmt::format("pad{}::compat", i), fmt::format("pad{}/compat.py", i));
      b.repo(1);
      test = b.node(nk::MODULE, "test_compat", "pkg::tests::test_compat", "pkg/tests/test_compat.py");
      helper = b.node(nk::MODULE, "compat", "pkg::tests::compat", "pkg/tests/compat.py");
      product = b.node(nk::MODULE, "compat", "pkg::compat", "pkg/compat.py");
      other = b.node(nk::MODULE, "compat", "lib::compat", "lib/compat.py");
      test_fn = b.node(nk::FUNCTION, "test_is_string", "pkg::tests::test_compat::test_is_string",
                       "pkg/tests/test_compat.py", test);
      is_string = b.node(nk::FUNCTION, "is_string", "lib::compat::is_string", "lib/compat.py", other);
    }
    void imports(std::initializer_list<NodeId> to) {
      for (NodeId n : to) b.g.repos[1].edges.push_back(GraphBuilder::edge(test, n, ec::IMPORTS));
    }
  };
  using Pairs = std::vector<std::pair<NodeId, NodeId>>;
  for (size_t padding : {0, 16}) {
    {  // the one it refers to; the bare one of another graph is no candidate
      Fixture f(padding);
      f.imports({f.foreign, f.other});
      f.b.g.repos[1].edges.push_back(GraphBuilder::edge(f.test_fn, f.is_string, ec::CALLS));
      run_tests_pass(f.b.g);
      EXPECT_EQ(tests_edges(f.b.g), (Pairs{{f.test, f.other}, {f.test_fn, f.is_string}})) << padding;
    }
    {  // of two it refers to, the one sharing more of its scope
      Fixture f(padding);
      f.imports({f.other, f.product});
      run_tests_pass(f.b.g);
      EXPECT_EQ(tests_edges(f.b.g), (Pairs{{f.test, f.product}})) << padding;
    }
    {  // referring to the best-scored one too keeps it
      Fixture f(padding);
      f.imports({f.other, f.helper});
      run_tests_pass(f.b.g);
      EXPECT_EQ(tests_edges(f.b.g), (Pairs{{f.test, f.helper}})) << padding;
    }
  }
}

TEST(TestEdgesTest, FunctionEdgesTakeTheSmallestSiteAndSkipHelpers) {
  FnFixture f;
  auto& edges = f.b.g.repos[0].edges;
  edges.push_back(f.call(f.test_fn, f.total, std::pair<std::string, uint32_t>{"tests/z.py", 1}));
  edges.push_back(f.call(f.test_fn, f.total, std::pair<std::string, uint32_t>{"tests/a.py", 9}));
  edges.push_back(f.call(f.test_fn, f.helper, std::nullopt));
  edges.push_back(f.call(f.helper, f.total, std::nullopt));
  std::string err = run_tests_pass(f.b.g);
  // The total method sits in a file of its own module: found by file.
  ASSERT_EQ(tests_edges(f.b.g),
            (std::vector<std::pair<NodeId, NodeId>>{{f.test_mod, f.cart_mod}, {f.test_fn, f.total}}));
  const Edge& fn = f.b.g.cross_edges[1];
  EXPECT_EQ(fn.confidence, Confidence::Medium);
  auto ev = evidence_of(fn);
  EXPECT_EQ(ev->rule, "calls_into_tested_module");
  EXPECT_EQ(ev->file, "tests/a.py");
  EXPECT_EQ(ev->line, 9u);
  EXPECT_EQ(ev->basis, tarv_code_domain::evidence::Basis::site);
  EXPECT_NE(err.find("[tests] fn TESTS edges: 1 (test fns=1, helpers skipped=1, module pairs=1, already joined=0)"),
            std::string::npos)
      << err;
}

// The calls of one pair and of a helper far apart in the edge list, read in
// different runs of the scan, make the edge of one test function: the
// least of the pair's sites, the helper skipped once.
TEST(TestEdgesTest, CallsFarApartTakeTheSmallestSiteAndSkipHelpers) {
  FnFixture f;
  auto& edges = f.b.g.repos[0].edges;
  auto filler = [&] {
    for (int i = 0; i < 9000; ++i) edges.push_back(GraphBuilder::edge(f.cart_mod, f.cart_mod, ec::CONTAINS));
  };
  edges.push_back(f.call(f.test_fn, f.total, std::nullopt));
  edges.push_back(f.call(f.test_fn, f.helper, std::nullopt));
  filler();
  edges.push_back(f.call(f.test_fn, f.total, std::pair<std::string, uint32_t>{"tests/z.py", 1}));
  filler();
  edges.push_back(f.call(f.test_fn, f.total, std::pair<std::string, uint32_t>{"tests/a.py", 9}));
  edges.push_back(f.call(f.test_fn, f.total, std::pair<std::string, uint32_t>{"tests/a.py", 12}));
  filler();
  edges.push_back(f.call(f.helper, f.total, std::nullopt));
  std::string err = run_tests_pass(f.b.g);
  ASSERT_EQ(tests_edges(f.b.g),
            (std::vector<std::pair<NodeId, NodeId>>{{f.test_mod, f.cart_mod}, {f.test_fn, f.total}}));
  auto ev = evidence_of(f.b.g.cross_edges[1]);
  EXPECT_EQ(ev->file, "tests/a.py");
  EXPECT_EQ(ev->line, 9u);
  EXPECT_NE(err.find("[tests] fn TESTS edges: 1 (test fns=1, helpers skipped=1, module pairs=1, already joined=0)"),
            std::string::npos)
      << err;
}

// Pairs come out in (from, to) order whatever order their calls come in,
// each with the smallest of its sites.
TEST(TestEdgesTest, FunctionEdgesComeInPairOrder) {
  FnFixture f;
  const NodeId other = f.b.node(nk::FUNCTION, "test_other", "tests::test_cart::test_other", "tests/test_cart.py", f.test_mod);
  const NodeId tax = f.b.node(nk::METHOD, "tax", "app::cart::Cart::tax", "app/cart.py");
  std::vector<std::pair<NodeId, NodeId>> pairs = {{f.test_fn, f.total}, {f.test_fn, tax}, {other, f.total}, {other, tax}};
  auto& edges = f.b.g.repos[0].edges;
  uint32_t line = 50;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
    edges.push_back(f.call(it->first, it->second, std::pair<std::string, uint32_t>{"tests/b.py", line--}));
  std::map<std::pair<NodeId, NodeId>, uint32_t> site;
  for (const auto& pair : pairs) {
    site[pair] = line;
    edges.push_back(f.call(pair.first, pair.second, std::pair<std::string, uint32_t>{"tests/a.py", line--}));
  }
  run_tests_pass(f.b.g);
  std::sort(pairs.begin(), pairs.end());
  pairs.insert(pairs.begin(), {f.test_mod, f.cart_mod});
  ASSERT_EQ(tests_edges(f.b.g), pairs);
  for (size_t i = 1; i < pairs.size(); ++i) {
    auto ev = evidence_of(f.b.g.cross_edges[i]);
    EXPECT_EQ(ev->file, "tests/a.py");
    EXPECT_EQ(ev->line, site[pairs[i]]);
  }
}

// Each edge's record is the one its own site gives, stored in the same form,
// however the sites of neighbouring edges differ.
TEST(TestEdgesTest, FunctionEdgeRecordsFollowTheirOwnSites) {
  FnFixture f;
  using Site = std::optional<std::pair<std::string, uint32_t>>;  // an empty file: a line alone
  std::vector<NodeId> targets;
  const std::vector<Site> sites = {Site{{"tests/a.py", 3}}, Site{{"tests/a.py", 12}}, Site{{"tests/b.py", 5}},
                                   Site{{"", 7}},           std::nullopt,             Site{{"tests/a.py", 4}},
                                   Site{{"tests/\"q\\\u00e9.py", 8}}, Site{{"", 2}}};
  for (size_t i = 0; i < sites.size(); ++i) {
    const std::string name = "m" + std::to_string(i);
    targets.push_back(f.b.node(nk::METHOD, name, "app::cart::Cart::" + name, "app/cart.py"));
    Edge call = f.call(f.test_fn, targets.back(), sites[i]);
    if (sites[i] && sites[i]->first.empty()) {
      tarv_code_domain::evidence::Evidence ev("parser:python");
      ev.line = sites[i]->second;
      ev.basis = tarv_code_domain::evidence::Basis::site;
      call.cells[0] = ev.to_cell();
    }
    f.b.g.repos[0].edges.push_back(std::move(call));
  }
  run_tests_pass(f.b.g);
  std::map<NodeId, const Edge*> made;
  for (const Edge& e : f.b.g.cross_edges)
    if (e.from == f.test_fn) made[e.to] = &e;
  ASSERT_EQ(made.size(), sites.size());
  for (size_t i = 0; i < sites.size(); ++i) {
    tarv_code_domain::evidence::Evidence ev("pass:tests");
    ev.with_rule("calls_into_tested_module");
    if (sites[i]) {
      if (!sites[i]->first.empty()) ev.file = sites[i]->first;
      ev.line = sites[i]->second;
      ev.basis = tarv_code_domain::evidence::Basis::site;
    }
    const Cell want = ev.to_cell();
    const Edge& got = *made.at(targets[i]);
    ASSERT_EQ(got.cells.size(), 1u) << i;
    EXPECT_EQ(got.cells[0], want) << i;
    EXPECT_EQ(got.cells[0].payload.is_spelt(), want.payload.is_spelt()) << i;
    const tarv_core::CellPayload::Spelling got_s = got.cells[0].payload.spelling(), want_s = want.payload.spelling();
    EXPECT_EQ(got_s.tmpl, want_s.tmpl) << i;
    ASSERT_EQ(got_s.holes, want_s.holes) << i;
    for (uint32_t h = 0; h < got_s.holes; ++h) {
      EXPECT_EQ(got_s.hole[h].at, want_s.hole[h].at) << i;
      EXPECT_EQ(got_s.hole[h].value, want_s.hole[h].value) << i;
    }
  }
}

// A function's module is the one module of its file: functions of several
// files in turn, their positions spelt on each file's shared template, each
// take their own file's.
TEST(TestEdgesTest, FunctionsOfFilesInTurnTakeTheirOwnFilesModule) {
  FnFixture f;
  f.b.node(nk::MODULE, "other", "app::other", "app/other.py");
  const Cell cart_pos{ct::POSITION,
                      tarv_code_domain::cells::position_payload(R"({"file":"app/cart.py","start_line":1,"end_line":2})")};
  const Cell other_pos{ct::POSITION,
                       tarv_code_domain::cells::position_payload(R"({"file":"app/other.py","start_line":1,"end_line":2})")};
  ASSERT_TRUE(cart_pos.payload.is_spelt());
  std::vector<std::pair<NodeId, bool>> fns;  // (function, in the tested module)
  for (int i = 0; i < 6; ++i) {
    const bool cart = i % 3 != 1;
    const std::string name = "f" + std::to_string(i);
    const NodeId fn = f.b.node(nk::FUNCTION, name, (cart ? "x::" : "y::") + name);
    f.b.at(fn).cells.push_back(cart ? cart_pos : other_pos);
    fns.emplace_back(fn, cart);
    f.b.g.repos[0].edges.push_back(f.call(f.test_fn, fn, std::nullopt));
  }
  run_tests_pass(f.b.g);
  std::vector<std::pair<NodeId, NodeId>> want = {{f.test_mod, f.cart_mod}};
  for (const auto& [fn, cart] : fns)
    if (cart) want.emplace_back(f.test_fn, fn);
  std::sort(want.begin() + 1, want.end());
  EXPECT_EQ(tests_edges(f.b.g), want);
}

// The call's site is the same whichever way its record is held: spelt,
// plain, or in a form only the full reader takes.
TEST(TestEdgesTest, CallSiteReadsEveryFormOfTheRecord) {
  struct Case {
    std::optional<std::string> json;  // none: the spelt cell
    std::optional<std::string> file;
    std::optional<uint32_t> line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "tests/a.py", 9},
      {R"({"emitter":"parser:python","file":"tests/a.py","line":9,"basis":"site"})", "tests/a.py", 9},
      {R"({"emitter":"parser:python","file":"tests/\u00e9.py","line":9,"basis":"site"})", "tests/\xc3\xa9.py", 9},
      {R"({"line":9,"basis":"site","file":"tests/b.py","emitter":"parser:python"})", "tests/b.py", 9},
      {R"({"emitter":"parser:python","line":4,"basis":"site"})", std::nullopt, 4},
      {R"({"emitter":"parser:python","file":"tests/a.py","basis":"site"})", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FnFixture f;
    Edge call = f.call(f.test_fn, f.total, std::pair<std::string, uint32_t>{"tests/a.py", 9});
    if (c.json) call.cells[0].payload = CellPayload::json(*c.json);
    f.b.g.repos[0].edges.push_back(call);
    run_tests_pass(f.b.g);
    ASSERT_EQ(f.b.g.cross_edges.size(), 2u) << c.json.value_or("spelt");
    auto ev = evidence_of(f.b.g.cross_edges[1]);
    EXPECT_EQ(ev->file, c.file) << c.json.value_or("spelt");
    EXPECT_EQ(ev->line, c.line) << c.json.value_or("spelt");
  }
}

TEST(TestEdgesTest, PairsAlreadyJoinedAreCountedNotRepeated) {
  FnFixture f;
  f.b.g.repos[0].edges.push_back(f.call(f.test_fn, f.total, std::nullopt));
  f.b.g.cross_edges.push_back(GraphBuilder::edge(f.test_fn, f.total, ec::TESTS, "overlay"));
  std::string err = run_tests_pass(f.b.g);
  EXPECT_EQ(tests_edges(f.b.g).size(), 2u);  // the overlay edge and the module edge
  EXPECT_NE(err.find("fn TESTS edges: 0 (test fns=0, helpers skipped=0, module pairs=1, already joined=1)"),
            std::string::npos)
      << err;
}

// A function held by two repository graphs takes the module its first record
// gives, even one no test reaches, over the tested module of a later record.
TEST(TestEdgesTest, FunctionOfTwoGraphsTakesItsFirstRecordsModule) {
  for (const char* first_file : {"lib/other.py", "app/cart.py"}) {
    FnFixture f;
    f.b.node(nk::MODULE, "other", "lib::other", "lib/other.py");
    f.b.at(f.total).cells = {position_cell(first_file)};
    f.b.g.repos[0].edges.push_back(f.call(f.test_fn, f.total, std::nullopt));
    f.b.repo(1);
    f.b.g.repos[1].nav.record(f.cart_mod, "cart", "app::cart", nk::MODULE, std::nullopt);
    ASSERT_EQ(f.b.node(nk::METHOD, "total", "app::cart::Cart::total", std::nullopt, f.cart_mod), f.total);
    run_tests_pass(f.b.g);
    std::vector<std::pair<NodeId, NodeId>> want = {{f.test_mod, f.cart_mod}};
    if (std::string_view(first_file) == "app/cart.py") want.emplace_back(f.test_fn, f.total);
    EXPECT_EQ(tests_edges(f.b.g), want) << first_file;
  }
}

TEST(TestEdgesTest, ParentChainIsBounded) {
  for (int depth : {31, 32}) {
    GraphBuilder b;
    NodeId test = b.node(nk::MODULE, "test_cart", "tests::test_cart");
    NodeId cart = b.node(nk::MODULE, "cart", "app::cart");
    NodeId target = b.node(nk::FUNCTION, "total", "app::cart::total", std::nullopt, cart);
    NodeId at = test;
    for (int i = 0; i < depth - 1; ++i) at = b.node(nk::CLASS, "c", "tests::c" + std::to_string(i), std::nullopt, at);
    NodeId fn = b.node(nk::FUNCTION, "test_total", "tests::deep::test_total", std::nullopt, at);
    b.g.repos[0].edges.push_back(GraphBuilder::edge(fn, target, ec::CALLS));
    run_tests_pass(b.g);
    EXPECT_EQ(tests_edges(b.g).size(), depth == 31 ? 2u : 1u) << depth;
  }
}

TEST(TestCellsTest, PayloadsCapsAndCounters) {
  GraphBuilder b;
  NodeId target = b.node(nk::FUNCTION, "total", "app::total");
  b.at(target).cells.push_back(Cell{ct::TEST, CellPayload::text("old")});
  b.at(target).cells.push_back(Cell{ct::CODE, CellPayload::text("code")});
  b.at(target).cells.push_back(Cell{ct::TEST, CellPayload::text("older")});
  for (int i = 59; i >= 0; --i) {
    char q[32];
    std::snprintf(q, sizeof q, "t::case%02d", i);
    NodeId t = b.node(nk::FUNCTION, "case", q);
    b.g.cross_edges.push_back(GraphBuilder::edge(t, target, ec::TESTS));
  }
  NodeId mod_target = b.node(nk::MODULE, "m", "app::m");
  NodeId b_t = b.node(nk::MODULE, "b", "b::t");
  NodeId a_t = b.node(nk::FUNCTION, "a", "a::t");
  b.g.cross_edges.push_back(GraphBuilder::edge(b_t, mod_target, ec::TESTS));
  b.g.cross_edges.push_back(GraphBuilder::edge(a_t, mod_target, ec::TESTS));
  b.g.cross_edges.push_back(GraphBuilder::edge(a_t, a_t, ec::TESTS));
  b.g.cross_edges.push_back(GraphBuilder::edge(NodeId(7), mod_target, ec::TESTS));  // no qname: dangling
  b.g.cross_edges.push_back(GraphBuilder::edge(a_t, NodeId(8), ec::TESTS));         // no node: dangling

  testing::internal::CaptureStderr();
  TestCellStats s = fill_test_cells(b.g);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.nodes, 2u);
  EXPECT_EQ(s.tests, 62u);
  EXPECT_EQ(s.edges, 64u);
  EXPECT_EQ(s.fn, 62u);  // the pair with the missing target counts too
  EXPECT_EQ(s.module, 1u);
  EXPECT_EQ(s.dangling, 2u);
  s.report();

  const auto& cells = b.at(target).cells;
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].cell_type, ct::TEST);
  EXPECT_TRUE(cells[0].payload.is_json());
  EXPECT_TRUE(cells[0].payload.str().starts_with("{\"tests\":[{\"test\":\"t::case00\",\"kind\":\"FUNCTION\"}"));
  EXPECT_TRUE(cells[0].payload.str().ends_with("{\"test\":\"t::case49\",\"kind\":\"FUNCTION\"}],\"total\":60}"));
  EXPECT_EQ(b.at(mod_target).cells.back().payload.str(),
            "{\"tests\":[{\"test\":\"a::t\",\"kind\":\"FUNCTION\"},{\"test\":\"b::t\",\"kind\":\"MODULE\"}],\"total\":2}");

  MergedGraph empty;
  EXPECT_EQ(fill_test_cells(empty).edges, 0u);
}

TEST(TestCellsTest, ReportLine) {
  testing::internal::CaptureStderr();
  TestCellStats{1, 2, 3, 4, 5, 6}.report();
  TestCellStats{}.report();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[test-cells] nodes=1 tests=2 edges=3 (fn=4 module=5) dangling=6\n");
}

TEST(DowngradeTest, WholeSegmentsMakeNodesWeak) {
  std::vector<std::pair<std::string, bool>> cases = {
      {"app::tests::helpers::make_user", true}, {"pkg::Fixtures::load", true}, {"web::__mocks__::api", true},
      {"Tests", true},                         {"a::Spec::b", true},           {"Route:x::e2e", true},
      {"app::contest::run", false},            {"app::test_utils::run", false}, {"src/tests/a.py", false},
      {"route:GET /tests", false},
      // Every first letter of a name, in either case; near misses of the
      // same length or first letter stay.
      {"x::E2E", true},                        {"x::TestData::y", true},       {"x::__MOCKS__", true},
      {"x::FIXTURE::y", true},                 {"x::Examples", true},          {"x::SPECS::y", true},
      {"x::tester::y", false},                 {"x::rests::y", false},         {"x::mock::y", false},
      // Separators are cut from the left, a lone ':' is no separator.
      {"a:::test::b", false},                  {"a::test:::b", true},          {"x::spec:", false},
      {"x:spec::y", false},                    {"spec:::", true},
      // Neighbours that begin with the same bytes, cut into segments at
      // other places, are judged on their own segments.
      {"lib::testing::a", false},              {"lib::test::b", true},         {"lib::testing::test", true},
      {"lib::testing::b", false},              {"lib::testing", false},        {"lib::testing::tests", true},
      {"a:::b", false},                        {"a::test::x", true},           {"a:::b", false},
      {"a:::test", false},                     {"a:::b::test", true},          {"a:::b::c", false},
      {"a:::b:::test", false},                 {"a:::b::", false},             {"a:::b::Spec", true},
  };
  // Every listed name, in either case, and the same with one letter more.
  for (std::string_view name : kTestSegmentNames) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    cases.emplace_back("x::" + std::string(name) + "::y", true);
    cases.emplace_back("x::" + upper, true);
    cases.emplace_back("x::" + std::string(name) + "s::y", name == "test" || name == "spec" || name == "fixture" ||
                                                           name == "example");
  }
  GraphBuilder b;
  std::vector<NodeId> ids;
  for (const auto& [q, _] : cases) ids.push_back(b.node(nk::FUNCTION, "f", q, std::nullopt, std::nullopt, Confidence::Medium));
  // A record already weak is not listed again.
  const NodeId weak = b.node(nk::FUNCTION, "f", "app::tests::weak", std::nullopt, std::nullopt, Confidence::Weak);
  const TestPathNodes found = find_test_path_nodes(b.g);
  size_t listed = 0;
  for (const auto& run : found.runs) listed += run.rows.size();
  EXPECT_EQ(listed, static_cast<size_t>(std::count_if(cases.begin(), cases.end(), [](const auto& c) { return c.second; })));
  downgrade_test_paths(b.g);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(b.at(ids[i]).confidence, cases[i].second ? Confidence::Weak : Confidence::Medium) << cases[i].first;
  EXPECT_EQ(b.at(weak).confidence, Confidence::Weak);
}

}  // namespace tests_edges_test
}  // namespace tarv_engine::passes
