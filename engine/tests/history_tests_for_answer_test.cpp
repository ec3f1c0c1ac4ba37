// The tests-to-run answer for named nodes: hits and their reasons, the
// ranking, the caps and refusals, the absences, and the ranking signals.
#include <gtest/gtest.h>

#include "code-domain/src/cells/attn.h"
#include "engine/src/history/tests_for.h"
#include "engine/tests/history_fixture.h"

namespace tarv_engine::tests_for {
namespace history_tests_for_answer_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace cells = tarv_code_domain::cells;
using tarv_core::NodeId;

void mark_test(history_fixture::GraphBuilder& b) {
  b.last().cells.push_back(cells::to_cell(cells::Origin{{"provenance", "test_fixture"}}));
}

// src.py holds f, g (calls f) and h; test_src.py holds test_f (a TESTS edge
// to f) and test_g (calls g); the test module is paired with src.py.
struct Fixture {
  history_fixture::GraphBuilder b;
  NodeId src, f, g, h, tm, test_f, test_g;
  Fixture() {
    src = b.module(1, "src.py");
    f = b.node(2, nk::FUNCTION, "src::f", "src.py", 1, src);
    g = b.node(3, nk::FUNCTION, "src::g", "src.py", 5, src);
    h = b.node(4, nk::FUNCTION, "src::h", "src.py", 9, src);
    tm = b.module(10, "test_src.py");
    mark_test(b);
    test_f = b.node(11, nk::FUNCTION, "test_src::test_f", "test_src.py", 2, tm);
    mark_test(b);
    test_g = b.node(12, nk::FUNCTION, "test_src::test_g", "test_src.py", 6, tm);
    mark_test(b);
    b.edge(g, f, ec::CALLS);
    b.edge(test_f, f, ec::TESTS);
    b.edge(test_f, f, ec::CALLS);
    b.edge(test_g, g, ec::CALLS);
    b.edge(tm, src, ec::TESTS);
  }
  TestsFor run(std::vector<std::string> names, TestsForOpts opts = {}) {
    auto r = tests_for(b.graph, names, opts);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : TestsFor{};
  }
};

using Path = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> qnames(const TestsFor& t) {
  std::vector<std::string> out;
  for (const auto& h : t.tests) out.push_back(h.qname);
  return out;
}

// The walk alone (no module pairing, no signals) from one name.
TestsFor walked(const history_fixture::GraphBuilder& b, const std::string& name, uint64_t depth = 6) {
  auto r = tests_for(b.graph, {name}, TestsForOpts{std::nullopt, std::nullopt, depth, false, false});
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : TestsFor{};
}

TEST(TestsFor, EachWayInKeepsItsReasonTierDepthAndPath) {
  Fixture fx;
  TestsFor t = fx.run({" src::f "});
  EXPECT_EQ(t.seeds, std::vector<std::string>{"src::f"});
  ASSERT_EQ(qnames(t), (std::vector<std::string>{"test_src::test_f", "test_src::test_g", "test_src.py"}));
  const TestHit& direct = t.tests[0];
  EXPECT_EQ((std::tuple{direct.reason, direct.tier, direct.depth}), (std::tuple{"tests_edge", "fact", 1u}));
  EXPECT_EQ(direct.path, (Path{{"src::f", "TESTS"}}));
  EXPECT_EQ(direct.covers, std::vector<std::string>{"src::f"});
  EXPECT_EQ(direct.line, 3);
  // test_g reaches f over g, two hops back.
  const TestHit& far = t.tests[1];
  EXPECT_EQ((std::tuple{far.reason, far.tier, far.depth}), (std::tuple{"reaches", "derived", 2u}));
  EXPECT_EQ(far.path, (Path{{"src::g", "CALLS"}, {"src::f", "CALLS"}}));
  const TestHit& module = t.tests[2];
  EXPECT_EQ((std::tuple{module.reason, module.tier, module.depth}), (std::tuple{"module_tests_edge", "heuristic", 2u}));
  EXPECT_EQ(module.path, (Path{{"src.py", "TESTS"}, {"src::f", "DEFINES"}}));
  EXPECT_EQ(t.test_files, std::vector<std::string>{"test_src.py"});
  EXPECT_TRUE(t.untested.empty());
  EXPECT_FALSE(t.absence);
  // No evidence in the graph: no signal on any row.
  for (const TestHit& h : t.tests) {
    EXPECT_TRUE(h.signals.empty());
    EXPECT_FALSE(h.cochange_permille || h.fails || h.window);
  }
}

TEST(TestsFor, SeedsWalkFromCoversAndUntested) {
  Fixture fx;
  // Two seeds reaching test_g: it covers both and keeps the nearer hit.
  TestsFor both = fx.run({"src::g", "src::f"});
  EXPECT_EQ(both.seeds, (std::vector<std::string>{"src::f", "src::g"}));
  auto it = std::find_if(both.tests.begin(), both.tests.end(), [](const TestHit& h) { return h.qname == "test_src::test_g"; });
  ASSERT_NE(it, both.tests.end());
  EXPECT_EQ(it->covers, (std::vector<std::string>{"src::f", "src::g"}));
  EXPECT_EQ(it->path, (Path{{"src::g", "CALLS"}}));
  EXPECT_EQ(it->depth, 1u);

  // Depth 0 walks nothing; the direct TESTS edge and the pairing still count.
  TestsFor flat = fx.run({"src::f"}, TestsForOpts{std::nullopt, std::nullopt, 0, true, false});
  EXPECT_EQ(qnames(flat), (std::vector<std::string>{"test_src::test_f", "test_src.py"}));

  // A seed a test reaches only through the module pairing is untested.
  TestsFor paired = fx.run({"src::h"});
  EXPECT_EQ(qnames(paired), std::vector<std::string>{"test_src.py"});
  EXPECT_EQ(paired.untested, std::vector<std::string>{"src::h"});

  // A changed test is its own row.
  TestsFor changed = fx.run({"test_src::test_f", "test_src::test_f"});
  ASSERT_EQ(changed.seeds.size(), 1u);
  EXPECT_EQ((std::tuple{changed.tests[0].reason, changed.tests[0].tier, changed.tests[0].depth}),
            (std::tuple{"changed_test", "fact", 0u}));
  EXPECT_TRUE(changed.tests[0].path.empty());
}

// A test that calls an implementation through its interface reaches it over
// the interface method, and so what the implementation calls; a test of
// another implementation does not.
TEST(TestsFor, AnImplementationIsReachedThroughItsInterface) {
  history_fixture::GraphBuilder b;
  NodeId src = b.module(1, "shape.go");
  NodeId area = b.node(2, nk::METHOD, "shape::Shape::Area", "shape.go", 2, src);
  NodeId square = b.node(3, nk::METHOD, "shape::Square::Area", "shape.go", 4, src);
  NodeId circle = b.node(4, nk::METHOD, "shape::Circle::Area", "shape.go", 6, src);
  NodeId twice = b.node(5, nk::FUNCTION, "shape::Double", "shape.go", 8, src);
  NodeId side = b.node(6, nk::FUNCTION, "shape::side", "shape.go", 10, src);
  NodeId tm = b.module(10, "shape_test.go");
  mark_test(b);
  NodeId test_double = b.node(11, nk::FUNCTION, "shape_test::TestDouble", "shape_test.go", 2, tm);
  mark_test(b);
  NodeId test_circle = b.node(12, nk::FUNCTION, "shape_test::TestCircle", "shape_test.go", 6, tm);
  mark_test(b);
  b.edge(square, area, ec::IMPLEMENTS);
  b.edge(circle, area, ec::IMPLEMENTS);
  b.edge(twice, area, ec::CALLS);
  b.edge(test_double, twice, ec::CALLS);
  b.edge(test_circle, circle, ec::CALLS);
  b.edge(square, side, ec::CALLS);
  auto run = [&](const std::string& name, uint64_t depth = 6) { return walked(b, name, depth); };
  TestsFor t = run("shape::Square::Area");
  ASSERT_EQ(qnames(t), std::vector<std::string>{"shape_test::TestDouble"});
  EXPECT_EQ((std::tuple{t.tests[0].reason, t.tests[0].tier, t.tests[0].depth}), (std::tuple{"reaches", "derived", 3u}));
  EXPECT_EQ(t.tests[0].path,
            (Path{{"shape::Double", "CALLS"}, {"shape::Shape::Area", "CALLS"}, {"shape::Square::Area", "IMPLEMENTS"}}));
  EXPECT_TRUE(t.untested.empty());
  // What the implementation calls runs under the same test, one hop further.
  TestsFor helper = run("shape::side");
  ASSERT_EQ(qnames(helper), std::vector<std::string>{"shape_test::TestDouble"});
  EXPECT_EQ(helper.tests[0].depth, 4u);
  EXPECT_EQ(helper.tests[0].path, (Path{{"shape::Double", "CALLS"},
                                        {"shape::Shape::Area", "CALLS"},
                                        {"shape::Square::Area", "IMPLEMENTS"},
                                        {"shape::side", "CALLS"}}));
  // The interface method itself still reaches every implementation's tests.
  EXPECT_EQ(qnames(run("shape::Shape::Area")),
            (std::vector<std::string>{"shape_test::TestCircle", "shape_test::TestDouble"}));
  // A depth of one step does not climb to the interface.
  EXPECT_TRUE(run("shape::Square::Area", 1).tests.empty());
}

// A fake of the interface in test code is a test case, and so a leaf: the
// walk climbs from it neither to the interface nor on to the tests of the
// real implementation, whether the fake is reached or is the seed.
TEST(TestsFor, AFakeOfAnInterfaceInTestCodeIsALeaf) {
  history_fixture::GraphBuilder b;
  NodeId src = b.module(1, "shape.go");
  NodeId area = b.node(2, nk::METHOD, "shape::Shape::Area", "shape.go", 2, src);
  NodeId square = b.node(3, nk::METHOD, "shape::Square::Area", "shape.go", 4, src);
  NodeId twice = b.node(4, nk::FUNCTION, "shape::Double", "shape.go", 8, src);
  NodeId unit = b.node(5, nk::FUNCTION, "shape::unit", "shape.go", 10, src);
  NodeId tm = b.module(10, "shape_test.go");
  mark_test(b);
  NodeId fake = b.node(11, nk::METHOD, "shape_test::fakeShape::Area", "shape_test.go", 2, tm);
  mark_test(b);
  NodeId test_double = b.node(12, nk::FUNCTION, "shape_test::TestDouble", "shape_test.go", 6, tm);
  mark_test(b);
  b.edge(square, area, ec::IMPLEMENTS);
  b.edge(fake, area, ec::IMPLEMENTS);
  b.edge(twice, area, ec::CALLS);
  b.edge(test_double, twice, ec::CALLS);
  b.edge(fake, unit, ec::CALLS);
  // Only the fake calls unit: TestDouble runs Square, never the fake.
  TestsFor t = walked(b, "shape::unit");
  ASSERT_EQ(qnames(t), std::vector<std::string>{"shape_test::fakeShape::Area"});
  EXPECT_EQ(t.tests[0].path, (Path{{"shape::unit", "CALLS"}}));
  TestsFor seed = walked(b, "shape_test::fakeShape::Area");
  ASSERT_EQ(qnames(seed), std::vector<std::string>{"shape_test::fakeShape::Area"});
  EXPECT_EQ(seed.tests[0].reason, "changed_test");
  // The real implementation still climbs to the interface.
  EXPECT_EQ(qnames(walked(b, "shape::Square::Area")), std::vector<std::string>{"shape_test::TestDouble"});
}

// A Python call of a class is bound to the class, and constructing it runs
// its __init__: a test that makes an Adder, directly or through a helper,
// reaches Adder.__init__ and what __init__ calls, but not Adder's other
// methods. A test module's helper class built by a fixture is support code.
TEST(TestsFor, AConstructorIsReachedThroughTheCallsOfItsClass) {
  history_fixture::GraphBuilder b;
  NodeId src = b.module(1, "ops.py");
  NodeId adder = b.node(2, nk::CLASS, "ops::Adder", "ops.py", 4, src);
  NodeId init = b.node(3, nk::METHOD, "ops::Adder::__init__", "ops.py", 5, adder);
  NodeId add = b.node(4, nk::METHOD, "ops::Adder::add", "ops.py", 8, adder);
  NodeId validate = b.node(5, nk::FUNCTION, "ops::validate", "ops.py", 1, src);
  NodeId tm = b.module(10, "test_ops.py");
  mark_test(b);
  NodeId make = b.node(11, nk::FUNCTION, "test_ops::make", "test_ops.py", 3, tm);
  mark_test(b);
  NodeId test_add = b.node(12, nk::FUNCTION, "test_ops::test_add", "test_ops.py", 6, tm);
  mark_test(b);
  NodeId test_make = b.node(13, nk::FUNCTION, "test_ops::test_make", "test_ops.py", 9, tm);
  mark_test(b);
  NodeId actions = b.node(14, nk::CLASS, "test_ops::Actions", "test_ops.py", 12, tm);
  mark_test(b);
  b.node(15, nk::METHOD, "test_ops::Actions::__init__", "test_ops.py", 13, actions);
  mark_test(b);
  NodeId fixture = b.node(16, nk::FUNCTION, "test_ops::actions", "test_ops.py", 16, tm);
  mark_test(b);
  b.edge(init, validate, ec::CALLS);
  b.edge(make, adder, ec::CALLS);
  b.edge(test_add, adder, ec::CALLS);
  b.edge(test_add, add, ec::CALLS);
  b.edge(test_make, make, ec::CALLS);
  b.edge(fixture, actions, ec::CALLS);
  auto run = [&](const std::string& name, uint64_t depth = 6) { return walked(b, name, depth); };
  TestsFor t = run("ops::Adder::__init__");
  ASSERT_EQ(qnames(t), (std::vector<std::string>{"test_ops::test_add", "test_ops::test_make"}));
  EXPECT_EQ((std::tuple{t.tests[0].reason, t.tests[0].tier, t.tests[0].depth}), (std::tuple{"reaches", "derived", 2u}));
  EXPECT_EQ(t.tests[0].path, (Path{{"ops::Adder", "CALLS"}, {"ops::Adder::__init__", "DEFINES"}}));
  EXPECT_EQ(t.tests[1].path,
            (Path{{"test_ops::make", "CALLS"}, {"ops::Adder", "CALLS"}, {"ops::Adder::__init__", "DEFINES"}}));
  EXPECT_TRUE(t.untested.empty());
  TestsFor callee = run("ops::validate");
  EXPECT_EQ(qnames(callee), (std::vector<std::string>{"test_ops::test_add", "test_ops::test_make"}));
  EXPECT_EQ(callee.tests[0].depth, 3u);
  // Constructing the class runs no other method of it.
  EXPECT_EQ(qnames(run("ops::Adder::add")), std::vector<std::string>{"test_ops::test_add"});
  // The step from the constructor to its class is a hop of the walk.
  EXPECT_TRUE(run("ops::Adder::__init__", 1).tests.empty());
  // The helper's constructor is not a test case: only the fixture that
  // builds it is listed, and not as a changed test.
  TestsFor helper = run("test_ops::Actions::__init__");
  EXPECT_EQ(qnames(helper), std::vector<std::string>{"test_ops::actions"});
  EXPECT_EQ(helper.tests[0].reason, "reaches");
}

// A subclass without a constructor of its own runs the one it inherits; one
// with its own constructor does not (the walk stops there).
TEST(TestsFor, AnInheritedConstructorIsReachedThroughTheSubclass) {
  history_fixture::GraphBuilder b;
  NodeId src = b.module(1, "ops.py");
  NodeId base = b.node(2, nk::CLASS, "ops::Base", "ops.py", 1, src);
  b.node(3, nk::METHOD, "ops::Base::__init__", "ops.py", 2, base);
  NodeId plain = b.node(4, nk::CLASS, "ops::Plain", "ops.py", 5, src);
  NodeId leaf = b.node(5, nk::CLASS, "ops::Leaf", "ops.py", 7, src);
  NodeId own = b.node(6, nk::CLASS, "ops::Own", "ops.py", 9, src);
  b.node(7, nk::METHOD, "ops::Own::__init__", "ops.py", 10, own);
  NodeId tm = b.module(10, "test_ops.py");
  mark_test(b);
  NodeId test_leaf = b.node(11, nk::FUNCTION, "test_ops::test_leaf", "test_ops.py", 1, tm);
  mark_test(b);
  NodeId test_own = b.node(12, nk::FUNCTION, "test_ops::test_own", "test_ops.py", 4, tm);
  mark_test(b);
  b.edge(plain, base, ec::INHERITS_FROM);
  b.edge(leaf, plain, ec::INHERITS_FROM);
  b.edge(own, base, ec::INHERITS_FROM);
  b.edge(test_leaf, leaf, ec::CALLS);
  b.edge(test_own, own, ec::CALLS);
  TestsFor r = walked(b, "ops::Base::__init__");
  ASSERT_EQ(qnames(r), std::vector<std::string>{"test_ops::test_leaf"});
  EXPECT_EQ(r.tests[0].depth, 4u);
  EXPECT_EQ(r.tests[0].path, (Path{{"ops::Leaf", "CALLS"},
                                  {"ops::Plain", "INHERITS_FROM"},
                                  {"ops::Base", "INHERITS_FROM"},
                                  {"ops::Base::__init__", "DEFINES"}}));
}

TEST(TestsFor, RefusalsCapsAndAbsences) {
  Fixture fx;
  auto refused = [&](std::vector<std::string> names, TestsForOpts opts) {
    auto r = tests_for(fx.b.graph, names, opts);
    return r.ok() ? std::string() : r.error().message;
  };
  EXPECT_EQ(refused({}, {}), "tests_for: no seed qname given");
  EXPECT_EQ(refused({" ", ""}, {}), "tests_for: no seed qname given");
  EXPECT_EQ(refused({"nothing_here"}, TestsForOpts{0, std::nullopt, 6, true, true}), "tests_for: a limit of 0 keeps no test; give 1 or more");

  TestsFor missing = fx.run({"SRC::F", "nothing_here"});
  EXPECT_EQ(missing.unresolved, (std::vector<std::string>{"SRC::F", "nothing_here"}));
  ASSERT_TRUE(missing.absence);
  EXPECT_EQ(missing.absence->reason, "unknown_symbol");
  EXPECT_EQ(missing.absence->note, "no node has the qname or name `SRC::F` in this graph");
  EXPECT_EQ(missing.absence->suggestions.front(), "src::f");

  TestsFor cut = fx.run({"src::f"}, TestsForOpts{1, std::nullopt, 6, true, false});
  EXPECT_EQ((std::tuple{cut.tests.size(), cut.omitted}), (std::tuple{1u, 2u}));

  TestsFor scoped = fx.run({"src::f"}, TestsForOpts{std::nullopt, "lib", 6, true, false});
  ASSERT_TRUE(scoped.absence);
  EXPECT_EQ(scoped.absence->note, "3 results outside scope `lib`");

  TestsFor none = fx.run({"src::h"}, TestsForOpts{std::nullopt, std::nullopt, 1, false, false});
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->reason, "no_edges");
  EXPECT_EQ(none.absence->note,
            "no test case reaches `src::h` over TESTS / CALLS / HTTP_CALLS (and the other test-reach edges) within 1 "
            "hop, and the module-level pairing was not asked for");

  history_fixture::GraphBuilder many;
  std::vector<NodeId> ids;
  for (uint64_t i = 1; i <= 257; ++i) ids.push_back(many.node(i, nk::FUNCTION, "f" + std::to_string(i)));
  auto empty = [] { return absence::Absence{}; };
  auto over = answer_for(many.graph, "q", ids, {}, {}, empty);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "tests_for: 257 seeds, more than the 256 one answer walks from; narrow the change");
  ids.pop_back();
  EXPECT_TRUE(answer_for(many.graph, "q", ids, {}, {}, empty).ok());
}

TEST(TestsFor, RecordedFailuresAndTracesRankFirst) {
  Fixture fx;
  auto fail = [](std::string entries) {
    return tarv_core::Cell{tarv_code_domain::cell_type::FAIL, tarv_core::CellPayload::json("[" + entries + "]")};
  };
  const std::string head = R"({"id":"x","test":"x","source":"junit","status":"failed",)";
  // test_g failed in the latest run; test_f only in an earlier one.
  fx.b.find(fx.test_g).cells.push_back(fail(head + R"("role":"test","fails":2,"window":10,"latest_seq":4,"last_failed_seq":4},)" +
                                            head + R"("role":"test","fails":2,"window":12,"latest_seq":4,"last_failed_seq":3})"));
  fx.b.find(fx.test_f).cells.push_back(fail(head + R"("role":"test","fails":1,"window":5,"latest_seq":4,"last_failed_seq":3})"));
  fx.b.find(fx.f).cells.push_back(fail(head + R"("role":"implicated"},)" + head + R"("role":"other"})"));
  TestsFor t = fx.run({"src::f"});
  // The failing test, then its module (one of its tests failed), then the
  // test with an older failure.
  ASSERT_EQ(qnames(t), (std::vector<std::string>{"test_src::test_g", "test_src.py", "test_src::test_f"}));
  EXPECT_EQ(t.tests[0].signals, (std::vector<std::string>{"failed_last_run", "seed_on_failing_trace"}));
  EXPECT_EQ((std::tuple{t.tests[0].fails, t.tests[0].window}), (std::tuple{2u, 12u}));
  EXPECT_EQ(t.tests[1].signals, (std::vector<std::string>{"failed_last_run", "seed_on_failing_trace"}));
  EXPECT_FALSE(t.tests[1].fails);
  EXPECT_EQ(t.tests[2].signals, std::vector<std::string>{"seed_on_failing_trace"});
  EXPECT_EQ((std::tuple{t.tests[2].fails, t.tests[2].window}), (std::tuple{1u, 5u}));
}

TEST(TestsFor, CochangePermilleAndCochangeOnlyRows) {
  struct Case {
    uint32_t cochanges;
    std::optional<uint32_t> commits;
    std::optional<uint32_t> permille;
  } cases[] = {{7, 10, 700}, {7, 5, 1000}, {3, 7, 428}, {3, 0, std::nullopt}, {3, std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    Fixture fx;
    if (c.commits) fx.b.churn(fx.src, *c.commits);
    fx.b.cochanges(fx.src, fx.tm, c.cochanges);
    fx.b.cochanges(fx.src, fx.src, 99);
    NodeId other = fx.b.module(20, "test_other.py");
    mark_test(fx.b);
    fx.b.cochanges(other, fx.src, 1);
    TestsFor t = fx.run({"src::f"});
    ASSERT_EQ(t.tests.size(), 4u);
    EXPECT_EQ(t.tests[0].qname, "test_src::test_f");
    EXPECT_EQ(t.tests[0].cochange_permille, c.permille) << c.cochanges;
    EXPECT_EQ(t.tests[0].signals, std::vector<std::string>{"cochange"});
    auto it = std::find_if(t.tests.begin(), t.tests.end(), [](const TestHit& h) { return h.qname == "test_other.py"; });
    ASSERT_NE(it, t.tests.end());
    const TestHit& only = *it;
    EXPECT_EQ((std::tuple{only.reason, only.tier, only.depth}), (std::tuple{"cochange", "heuristic", 2u}));
    EXPECT_EQ(only.path, (Path{{"src.py", "CO_CHANGES"}, {"src::f", "DEFINES"}}));
  }
  // Without signals there is no co-change-only row.
  Fixture fx;
  NodeId other = fx.b.module(20, "test_other.py");
  mark_test(fx.b);
  fx.b.cochanges(other, fx.src, 1);
  EXPECT_EQ(fx.run({"src::f"}, TestsForOpts{std::nullopt, std::nullopt, 6, true, false}).tests.size(), 3u);
  // Nor when the module pairing is off but signals are on: they do not
  // depend on it.
  EXPECT_EQ(fx.run({"src::f"}, TestsForOpts{std::nullopt, std::nullopt, 6, false, true}).tests.back().reason,
            "cochange");
}

// The signals are read from every block of a large graph, and in graph
// order: a failure and a co-change far past the first block count, and a
// module two repository graphs list keeps the first one's commit count.
TEST(TestsFor, SignalsFarIntoALargeGraphCount) {
  Fixture fx;
  fx.b.churn(fx.src, 10);
  for (uint64_t i = 0; i < 40000; ++i) fx.b.node(1000 + i, nk::FUNCTION, "pad::f" + std::to_string(i));
  for (uint64_t i = 0; i < 70000; ++i) fx.b.edge(NodeId(1000 + i % 40000), NodeId(1000 + (i + 7) % 40000), ec::CALLS);
  NodeId late = fx.b.node(90000, nk::FUNCTION, "test_src::test_late", "test_src.py", 20, fx.tm);
  mark_test(fx.b);
  fx.b.edge(late, fx.f, ec::TESTS);
  fx.b.find(late).cells.push_back(tarv_core::Cell{
      tarv_code_domain::cell_type::FAIL,
      tarv_core::CellPayload::json(
          R"([{"id":"x","test":"x","source":"junit","status":"failed","role":"test","fails":3,"window":9,"latest_seq":2,"last_failed_seq":2}])")});
  fx.b.cochanges(fx.src, fx.tm, 7);
  fx.b.repo_(2);
  fx.b.module(1, "src.py");
  fx.b.last().cells.push_back(cells::to_cell(cells::ModuleAttn{"git", 5, 0, 0, 1, 100, 50, std::nullopt}));
  TestsFor t = fx.run({"src::f"});
  ASSERT_FALSE(t.tests.empty());
  EXPECT_EQ(t.tests[0].qname, "test_src::test_late");
  EXPECT_EQ(t.tests[0].signals.front(), "failed_last_run");
  EXPECT_EQ((std::tuple{t.tests[0].fails, t.tests[0].window}), (std::tuple{3u, 9u}));
  auto f = std::find_if(t.tests.begin(), t.tests.end(), [](const TestHit& h) { return h.qname == "test_src::test_f"; });
  ASSERT_NE(f, t.tests.end());
  EXPECT_EQ(f->cochange_permille, 700u);
}

TEST(TestsFor, RowOrderKeys) {
  auto row = [](std::string q) {
    TestHit h;
    h.qname = std::move(q);
    h.tier = "derived";
    h.depth = 3;
    return h;
  };
  std::vector<TestHit> rows;
  rows.push_back(row("z_plain"));
  rows.push_back(row("y_far"));
  rows.back().depth = 4;
  rows.push_back(row("x_fileless_near"));
  rows.back().depth = 1;
  rows.push_back(row("w_cochange"));
  rows.back().cochange_permille = 10;
  rows.push_back(row("v_fact"));
  rows.back().tier = "fact";
  rows.push_back(row("u_trace"));
  rows.back().signals = {"seed_on_failing_trace"};
  rows.push_back(row("t_fails1"));
  rows.back().fails = 1;
  rows.push_back(row("s_fails3"));
  rows.back().fails = 3;
  rows.push_back(row("r_failed_last"));
  rows.back().signals = {"failed_last_run"};
  for (auto& r : rows)
    if (r.qname != "x_fileless_near") r.file = "a.py";
  std::stable_sort(rows.begin(), rows.end(), row_order);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.qname);
  EXPECT_EQ(order, (std::vector<std::string>{"r_failed_last", "s_fails3", "t_fails1", "u_trace", "v_fact", "w_cochange",
                                             "x_fileless_near", "z_plain", "y_far"}));
}

}  // namespace history_tests_for_answer_test
}  // namespace tarv_engine::tests_for
