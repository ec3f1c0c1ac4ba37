// Call-site binding: the strategy table with receiver typing and the
// bare-field gate, the hook, and the diagnostic lines of one run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/cells/position.h"
#include "core/src/pool.h"
#include "graph/src/build.h"
#include "graph/src/calls.h"
#include "graph/src/receiver.h"
#include "graph/tests/fixture.h"

namespace tarv_graph::testing {
namespace calls_test {

using ::testing::ElementsAre;
using Q = tarv_code_domain::CallQualifier;

// lib/repo.ts: class Repo { save }, interface Store { put }, enum Color { valueOf, RED }, function foo
// app/main.ts: function foo, function bar, class Svc { constructor, run, helper } with field repo: Repo
// p/A.java: package p { class A { m }, function refresh }
struct CallFixture {
  types::RepoGraph g;
  NodeId lib_foo, main_foo, bar, repo_save, store_put, color_value_of, run, ctor, helper, nested, orphan, a_m, refresh;

  CallFixture() {
    FileBuilder lib("lib/repo.ts"), app("app/main.ts"), java("p/A.java");
    NodeId lm = lib.module("lib::repo.ts", "repo");
    NodeId repo = lib.child(nk::CLASS, lm, "Repo");
    repo_save = lib.child(nk::METHOD, repo, "save");
    NodeId store = lib.child(nk::INTERFACE, lm, "Store");
    store_put = lib.child(nk::METHOD, store, "put");
    NodeId color = lib.child(nk::ENUM, lm, "Color");
    color_value_of = lib.child(nk::METHOD, color, "valueOf");
    lib_foo = lib.child(nk::FUNCTION, lm, "foo");

    NodeId am = app.module("app::main.ts", "main");
    main_foo = app.child(nk::FUNCTION, am, "foo");
    bar = app.child(nk::FUNCTION, am, "bar");
    NodeId svc = app.child(nk::CLASS, am, "Svc");
    ctor = app.child(nk::METHOD, svc, "constructor");
    run = app.child(nk::METHOD, svc, "run");
    helper = app.child(nk::METHOD, svc, "helper");
    nested = app.child(nk::FUNCTION, run, "inner");
    orphan = app.node(nk::FUNCTION, "loose", "loose", std::nullopt);
    app.nav().record_field_type(svc, "repo", "Repo");
    app.nav().record_local_type(run, "r", "Repo");

    NodeId jm = java.module("p::A.java", "A");
    NodeId pkg = java.node(nk::PACKAGE, "p", "p", jm);
    NodeId a = java.node(nk::CLASS, "p::A", "A", pkg);
    a_m = java.child(nk::METHOD, a, "m");
    refresh = java.node(nk::FUNCTION, "p::refresh", "refresh", pkg);

    std::vector<FileParse> parses;
    parses.push_back(lib.take());
    parses.push_back(app.take());
    parses.push_back(java.take());
    g = build::merge_parses(kRepo, std::move(parses)).graph;
    build::build_symbol_table(g);
    auto& b = g.symbols.import_bindings[am];
    b["foo"] = lib_foo;
    b["Repo"] = repo;
    b["Store"] = store;
    b["Color"] = color;
  }
};

std::string outcome(const types::RepoGraph& g, size_t edges_before, size_t unresolved_before) {
  if (g.unresolved_calls.size() > unresolved_before) return "unresolved";
  if (g.edges.size() == edges_before) return "nothing";
  const auto& e = g.edges.back();
  return name_of(g, e.to) + " [" + rule_of(e) + "]";
}

// A node the extractors make for a site (a cache named after its service,
// an event handler named after its event) is no member of its file: a bare
// call by the name binds the code's own declaration, and the name is no
// repository-wide unique name.
TEST(SiteMarkers, AreNoMembers) {
  FileBuilder f("lib/store.rb");
  const NodeId m = f.module("lib::store", "store");
  f.node(nk::CACHE, "data_source:redis", "redis", m);
  f.node(nk::EVENT_HANDLER, "event_handle:Started", "Started", m);
  const NodeId pkg = f.child(nk::PACKAGE, m, "Store");
  f.child(nk::METHOD, pkg, "redis");
  const NodeId info = f.child(nk::METHOD, pkg, "info");
  std::vector<FileParse> parses;
  parses.push_back(f.take());
  auto g = build::merge_parses(kRepo, std::move(parses)).graph;
  build::build_symbol_table(g);
  EXPECT_FALSE(g.symbols.module_members.at(m).contains("redis"));
  EXPECT_EQ(calls::unique_global_function(g, "Started"), std::nullopt);
  calls::EvidenceTally tally;
  calls::resolve_calls(g, {{info, Q::Bare{"redis"}, 9}}, NoCallHook::instance(), tally);
  EXPECT_THAT(render(g, ec::CALLS), ElementsAre("lib::store::Store::info -> lib::store::Store::redis [package_symbol]"));
}

TEST(Calls, StrategyTable) {
  CallFixture f;
  struct Row {
    std::string name;
    NodeId caller;
    Q q;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"import wins over own member", f.run, Q::Bare{"foo"}, "lib::repo.ts::foo [import_binding]"},
      {"own module member", f.run, Q::Bare{"bar"}, "app::main.ts::bar [module_symbol]"},
      {"unknown bare name", f.run, Q::Bare{"zzz"}, "unresolved"},
      {"enclosing package", f.a_m, Q::Bare{"refresh"}, "p::refresh [package_symbol]"},
      {"self method", f.run, Q::SelfMethod{"helper"}, "app::main.ts::Svc::helper [self_method]"},
      {"self method from a nested function", f.nested, Q::SelfMethod{"helper"},
       "app::main.ts::Svc::helper [self_method]"},
      {"super without a hook", f.run, Q::SuperMethod{"save"}, "unresolved"},
      {"imported enum base", f.run, Q::Attribute{"Color", "valueOf"}, "lib::repo.ts::Color::valueOf [attribute]"},
      {"imported interface base", f.run, Q::Attribute{"Store", "put"}, "lib::repo.ts::Store::put [attribute]"},
      {"typed local", f.run, Q::Attribute{"r", "save"}, "lib::repo.ts::Repo::save [receiver_type]"},
      {"this field", f.run, Q::ComplexReceiver{"this.repo", "save"}, "lib::repo.ts::Repo::save [receiver_type]"},
      {"dotted chain is not typed", f.run, Q::ComplexReceiver{"this.a.repo", "save"}, "unresolved"},
      {"bare field outside the constructor", f.run, Q::Attribute{"repo", "save"}, "unresolved"},
      {"bare field in the constructor", f.ctor, Q::Attribute{"repo", "save"},
       "lib::repo.ts::Repo::save [receiver_type]"},
      {"constructed receiver", f.run, Q::ComplexReceiver{"new Repo()", "save"},
       "lib::repo.ts::Repo::save [receiver_type]"},
      {"constructed, unknown type", f.run, Q::ComplexReceiver{"new Missing()", "save"}, "unresolved"},
      {"caller outside any module", f.orphan, Q::Bare{"bar"}, "unresolved"},
  };
  calls::EvidenceTally tally;
  ::testing::internal::CaptureStderr();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    size_t e = f.g.edges.size(), u = f.g.unresolved_calls.size();
    calls::resolve_calls(f.g, {{r.caller, r.q, 9}}, NoCallHook::instance(), tally);
    EXPECT_EQ(outcome(f.g, e, u), r.want);
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[resolve] enum-owned calls bound: self_method=0 attribute=1 ext=ts\n"
            "[iface] interface-method calls bound: 1 (receiver=0 static=1)\n"
            "[recv] bare field receivers skipped outside constructor: 1 (ext=ts:1)\n"
            "[recv] constructed receivers: bound=1 unbound=0 (ext=ts:1)\n"
            "[recv] constructed receivers: bound=0 unbound=1 (ext=ts:1)\n");
  EXPECT_EQ(tally.calls, (std::array<uint64_t, calls::kBindRuleCount>{1, 1, 1, 2, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto ev = tarv_code_domain::evidence::Evidence::of(f.g.edges.front());
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->to_json(), R"({"emitter":"graph:calls","rule":"import_binding","line":9,"basis":"site"})");
}

// The sites of one caller come one after another and share its package; the
// next caller's sites look up their own.
TEST(Calls, PlainCallsOfOneCallerShareItsPackage) {
  CallFixture f;
  calls::EvidenceTally tally;
  ::testing::internal::CaptureStderr();
  calls::resolve_calls(f.g,
                       {{f.a_m, Q::Bare{"zzz"}, 1},
                        {f.a_m, Q::Bare{"refresh"}, 2},
                        {f.a_m, Q::Bare{"refresh"}, 3},
                        {f.run, Q::Bare{"refresh"}, 4},
                        {f.run, Q::Bare{"bar"}, 5},
                        {f.a_m, Q::Bare{"refresh"}, 6}},
                       NoCallHook::instance(), tally);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_THAT(render(f.g, ec::CALLS),
              ElementsAre("p::A::m -> p::refresh [package_symbol]", "p::A::m -> p::refresh [package_symbol]",
                          "app::main.ts::Svc::run -> app::main.ts::bar [module_symbol]",
                          "p::A::m -> p::refresh [package_symbol]"));
  std::vector<uint32_t> unbound;
  for (const auto& s : f.g.unresolved_calls) unbound.push_back(s.line);
  EXPECT_THAT(unbound, ElementsAre(1u, 4u));
  EXPECT_EQ(tally.calls[1], 1u);
  EXPECT_EQ(tally.calls[2], 3u);
}

class SuperHook : public CallHook {
 public:
  explicit SuperHook(NodeId target) : target_(target) {}
  std::optional<HookAnswer> resolve(const types::RepoGraph&, const tarv_code_domain::CallSite& site) const override {
    if (!std::holds_alternative<Q::SuperMethod>(site.qualifier.v)) return std::nullopt;
    tarv_code_domain::evidence::Evidence ev("bind:test");
    ev.rule = "parent";
    ev.file = "x.ts";
    return HookAnswer{target_, ev};
  }

 private:
  NodeId target_;
};

TEST(Calls, HookAnswersLastAndKeepsItsEvidence) {
  CallFixture f;
  calls::EvidenceTally tally;
  ::testing::internal::CaptureStderr();
  calls::resolve_calls(f.g,
                       {{f.run, Q::SuperMethod{"save"}, 4}, {f.orphan, Q::SuperMethod{"save"}, 5},
                        {f.run, Q::Bare{"bar"}, 6}, {f.run, Q::Bare{"bar"}, 7}},
                       SuperHook(f.repo_save), tally);
  std::string err = ::testing::internal::GetCapturedStderr();
  auto calls_edges = edges_of(f.g, ec::CALLS);
  ASSERT_EQ(calls_edges.size(), 3u);  // the orphan's site reaches no hook; two calls, two edges
  EXPECT_EQ(tarv_code_domain::evidence::Evidence::of(*calls_edges[0])->to_json(),
            R"({"emitter":"bind:test","rule":"parent","file":"x.ts","line":4,"basis":"site"})");
  EXPECT_EQ(tally.extra_hook, 1u);
  EXPECT_EQ(tally.calls[1], 2u);
  EXPECT_EQ(f.g.unresolved_calls.size(), 1u);
  EXPECT_EQ(tally.marker(),
            "[evidence-graph] calls import_binding=0 module_symbol=2 package_symbol=0 attribute=0 self_method=0 "
            "receiver_type=0 extra_hook=1 refs global_unique=0 enum_member=0");
  EXPECT_EQ(err, "");
  calls::EvidenceTally none;
  EXPECT_EQ(none.marker(), std::nullopt);
}

// A hook that never answers but lets the sites be bound in runs on the pool.
class ConcurrentNoHook final : public CallHook {
 public:
  std::optional<HookAnswer> resolve(const types::RepoGraph&, const tarv_code_domain::CallSite&) const override {
    return std::nullopt;
  }
  bool concurrent() const override { return true; }
};

// Enough sites for many runs and for the bound sites' room to be handed
// back; a second batch then writes into that room.
TEST(Calls, LargeBatchKeepsSiteOrderAcrossRuns) {
  CallFixture f;
  constexpr size_t kSites = 40000;
  std::vector<tarv_code_domain::CallSite> sites;
  for (size_t i = 0; i < kSites; ++i) {
    if (i % 2 == 0)
      sites.push_back({f.run, Q::Bare{"bar"}, static_cast<uint32_t>(i)});
    else
      sites.push_back({f.run, Q::Bare{"missing_" + std::to_string(i)}, static_cast<uint32_t>(i)});
  }
  const size_t edges_before = f.g.edges.size();
  calls::EvidenceTally tally;
  ConcurrentNoHook hook;
  ::testing::internal::CaptureStderr();
  tarv_core::pool::global().run([&] { calls::resolve_calls(f.g, std::move(sites), hook, tally); });
  calls::resolve_calls(f.g, {{f.run, Q::Bare{"missing_last"}, 7}, {f.run, Q::Bare{"bar"}, 8}}, hook, tally);
  ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(f.g.edges.size(), edges_before + kSites / 2 + 1);
  ASSERT_EQ(f.g.unresolved_calls.size(), kSites / 2 + 1);
  for (size_t k = 0; k < kSites / 2; ++k) {
    const auto u = f.g.unresolved_calls[k];
    ASSERT_EQ(u.name(), "missing_" + std::to_string(2 * k + 1));
    ASSERT_EQ(u.line, 2 * k + 1);
    const auto& e = f.g.edges[edges_before + k];
    ASSERT_EQ(e.to, f.bar);
    auto ev = tarv_code_domain::evidence::Evidence::of(e);
    ASSERT_TRUE(ev && ev->line);
    ASSERT_EQ(*ev->line, 2 * k);
  }
  EXPECT_EQ(f.g.unresolved_calls.back().name(), "missing_last");
  EXPECT_EQ(f.g.edges.back().to, f.bar);
}

// Runs whose shares of unbound sites differ widely (none, all, a few, most)
// close up in site order, each unbound site whole, texts and all.
TEST(Calls, UnevenRunsKeepUnboundSitesInOrder) {
  CallFixture f;
  constexpr size_t kRun = 4096;
  // Runs are bound a few times the pool's threads at a time, from the last:
  // the pattern repeats so that there are several such waves.
  const std::vector<unsigned> pattern = {0, 100, 3, 97, 50, 0, 0, 100, 100, 1, 60, 100, 0, 35};
  std::vector<unsigned> percent_unbound;
  while (percent_unbound.size() < 4 * tarv_core::pool::global().size() * 2 + 3)
    percent_unbound.insert(percent_unbound.end(), pattern.begin(), pattern.end());
  std::vector<tarv_code_domain::CallSite> sites;
  std::vector<std::string> want;
  uint32_t state = 12345;
  for (size_t r = 0; r < percent_unbound.size(); ++r) {
    for (size_t i = 0; i < kRun; ++i) {
      state = state * 1103515245u + 12345u;
      const auto line = static_cast<uint32_t>(sites.size());
      if ((state >> 16) % 100 < percent_unbound[r]) {
        want.push_back("missing_site_with_a_long_name_" + std::to_string(line));
        sites.push_back({f.run, Q::Bare{want.back()}, line});
      } else {
        sites.push_back({f.run, Q::Bare{"bar"}, line});
      }
    }
  }
  const size_t bound = sites.size() - want.size();
  const size_t edges_before = f.g.edges.size();
  calls::EvidenceTally tally;
  ConcurrentNoHook hook;
  ::testing::internal::CaptureStderr();
  tarv_core::pool::global().run([&] { calls::resolve_calls(f.g, std::move(sites), hook, tally); });
  ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(f.g.edges.size(), edges_before + bound);
  ASSERT_EQ(f.g.unresolved_calls.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    const auto u = f.g.unresolved_calls[k];
    ASSERT_EQ(u.name(), want[k]) << k;
    ASSERT_EQ(u.name(), "missing_site_with_a_long_name_" + std::to_string(u.line)) << k;
    ASSERT_EQ(u.from, f.run);
  }
}

// The compact form keeps every site in order, the marked ones moved to a
// list of their own, across many runs of sites.
TEST(Calls, CompactSitesKeepOrderAndMoveTheMarkedOnes) {
  constexpr size_t kSites = 4096 * 9 + 17;
  std::vector<tarv_code_domain::CallSite> sites;
  std::vector<uint8_t> moves;
  std::vector<tarv_code_domain::CallSite> want_kept, want_moved;
  for (size_t i = 0; i < kSites; ++i) {
    const auto line = static_cast<uint32_t>(i);
    tarv_code_domain::CallSite s{NodeId(1 + i % 5), i % 3 ? Q{Q::Bare{"f" + std::to_string(i)}} : Q{Q::Attribute{"os", "getenv"}}, line};
    const bool move = i % 7 == 0 || (i >= 4096 * 3 && i < 4096 * 4);
    moves.push_back(move);
    (move ? want_moved : want_kept).push_back(s);
    sites.push_back(std::move(s));
  }
  tarv_code_domain::SiteList moved;
  tarv_code_domain::SiteList kept;
  tarv_core::pool::global().run([&] { kept = calls::compact_sites(std::move(sites), moves, &moved); });
  EXPECT_EQ(kept.to_vector(), want_kept);
  EXPECT_EQ(moved.to_vector(), want_moved);
  tarv_core::pool::global().run([&] { kept = calls::compact_sites(std::vector<tarv_code_domain::CallSite>(want_kept)); });
  EXPECT_EQ(kept.to_vector(), want_kept);
}

// The sites of several lists (some empty, some crossing a run's end) made
// compact at once, and a compact list split again, give what the one
// concatenated list gives, in the same blocks.
TEST(Calls, CompactSitesFromListsAndFromACompactList) {
  std::vector<std::vector<tarv_code_domain::CallSite>> files(9);
  std::vector<tarv_code_domain::CallSite> all;
  std::vector<uint8_t> moves;
  const size_t lengths[] = {0, 3, 4096, 0, 5000, 1, 0, 4095, 700};
  for (size_t f = 0; f < files.size(); ++f)
    for (size_t k = 0; k < lengths[f]; ++k) {
      const size_t i = all.size();
      tarv_code_domain::CallSite s{NodeId(1 + f), k % 2 ? Q{Q::Bare{"name_long_enough_to_allocate_" + std::to_string(i)}}
                                                       : Q{Q::Attribute{"pkg", "f" + std::to_string(k)}},
                                   static_cast<uint32_t>(k)};
      files[f].push_back(s);
      all.push_back(std::move(s));
      moves.push_back(i % 5 == 0);
    }
  std::vector<std::vector<tarv_code_domain::CallSite>*> lists;
  for (auto& f : files) lists.push_back(&f);
  tarv_code_domain::SiteList joined, from_vector;
  tarv_core::pool::global().run([&] {
    joined = calls::compact_sites(lists);
    from_vector = calls::compact_sites(std::vector<tarv_code_domain::CallSite>(all));
  });
  EXPECT_EQ(joined.to_vector(), all);
  EXPECT_EQ(joined.block_count(), from_vector.block_count());
  for (const auto& f : files) EXPECT_TRUE(f.empty());

  tarv_code_domain::SiteList moved_a, moved_b, kept_a, kept_b;
  tarv_core::pool::global().run([&] {
    kept_a = calls::compact_sites(std::vector<tarv_code_domain::CallSite>(all), moves, &moved_a);
    kept_b = calls::compact_sites(std::move(joined), moves, &moved_b);
  });
  EXPECT_EQ(kept_b.to_vector(), kept_a.to_vector());
  EXPECT_EQ(moved_b.to_vector(), moved_a.to_vector());
  EXPECT_EQ(kept_b.block_count(), kept_a.block_count());
  EXPECT_TRUE(joined.empty());
}

TEST(Receiver, ConstructedTypeShapes) {
  struct Row {
    std::string receiver;
    std::optional<std::string> want;
  };
  for (const Row& r : std::vector<Row>{
           {"new StringBuilder()", "StringBuilder"},
           {"(new Foo)", "Foo"},
           {"new Foo", std::nullopt},
           {"new Map<String, List<Integer>>()", "Map"},
           {"new Foo(\")\")", "Foo"},
           {"new \\App\\Models\\User()", "User"},
           {"new ::ns::Widget()", "Widget"},
           {"new a.b.C(x)", "C"},
           {"new Foo().bar()", std::nullopt},
           {"new Foo(", std::nullopt},
           {"newFoo()", std::nullopt},
           {"new Foo.()", std::nullopt},
           {"(", std::nullopt},
           {"new Map<String>", std::nullopt},
       }) {
    auto got = calls::constructed_type(r.receiver);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, r.want) << r.receiver;
  }
}

TEST(Receiver, PythonLocalCopyOfAFieldAndGateByExtension) {
  FileBuilder py("svc.py"), j("Svc.java");
  NodeId m = py.module("svc", "svc");
  NodeId conn = py.child(nk::CLASS, m, "Conn");
  NodeId send = py.child(nk::METHOD, conn, "send");
  NodeId cls = py.child(nk::CLASS, m, "Svc");
  NodeId work = py.child(nk::METHOD, cls, "work");
  py.nav().record_field_type(cls, "conn", "Conn");
  py.nav().record_local_type(work, "c", "self.conn");
  NodeId jm = j.module("Svc.java", "Svc");
  NodeId jc = j.child(nk::CLASS, jm, "JSvc");
  NodeId jw = j.child(nk::METHOD, jc, "work");
  j.nav().record_field_type(jc, "conn", "Conn");
  std::vector<FileParse> parses;
  parses.push_back(py.take());
  parses.push_back(j.take());
  auto g = build::merge_parses(kRepo, std::move(parses)).graph;
  build::build_symbol_table(g);
  calls::EvidenceTally tally;
  ::testing::internal::CaptureStderr();
  calls::resolve_calls(g,
                       {{work, Q::Attribute{"c", "send"}, 1},      // local copy of self.conn
                        {work, Q::Attribute{"conn", "send"}, 2},   // bare field in a .py method: refused
                        {jw, Q::Attribute{"conn", "send"}, 3}},    // a Java file has no gate
                       NoCallHook::instance(), tally);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(render(g, ec::CALLS), ElementsAre("svc::Svc::work -> svc::Conn::send [receiver_type]",
                                                "Svc.java::JSvc::work -> svc::Conn::send [receiver_type]"));
  EXPECT_EQ(err, "[recv] bare field receivers skipped outside constructor: 1 (ext=py:1)\n");
  (void)send;
}

// Sites of different callers and homes interleaved: what one caller's
// sites share (its home's tables, its locals, its class's fields, the type a
// receiver names) never carries over to the next caller.
TEST(Receiver, InterleavedCallersKeepTheirOwnTypes) {
  FileBuilder a("a.ts"), b("b.ts");
  NodeId am = a.module("a", "a");
  NodeId a_repo = a.child(nk::CLASS, am, "Repo");
  a.child(nk::METHOD, a_repo, "save");
  NodeId a_svc = a.child(nk::CLASS, am, "Svc");
  NodeId a_run = a.child(nk::METHOD, a_svc, "run");
  NodeId a_f = a.child(nk::FUNCTION, am, "f");
  a.nav().record_field_type(a_svc, "db", "Repo");
  a.nav().record_local_type(a_f, "r", "Repo");
  a.nav().record_local_type(a_f, "s", "Repo");
  a.nav().record_local_type(a_run, "r", "Repo");
  NodeId bm = b.module("b", "b");
  NodeId b_repo = b.child(nk::CLASS, bm, "Repo");
  b.child(nk::METHOD, b_repo, "save");
  NodeId b_svc = b.child(nk::CLASS, bm, "Svc");
  NodeId b_run = b.child(nk::METHOD, b_svc, "run");
  NodeId b_g = b.child(nk::FUNCTION, bm, "g");
  b.nav().record_field_type(b_svc, "db", "Repo");
  b.nav().record_local_type(b_g, "r", "Repo");
  std::vector<FileParse> parses;
  parses.push_back(a.take());
  parses.push_back(b.take());
  auto g = build::merge_parses(kRepo, std::move(parses)).graph;
  build::build_symbol_table(g);

  struct Row {
    NodeId from;
    Q qualifier;
    std::string want;  // the callee's qualified name, empty for none
  };
  const std::vector<Row> rows = {
      {a_f, Q::Attribute{"r", "save"}, "a::Repo::save"},
      {b_g, Q::Attribute{"r", "save"}, "b::Repo::save"},
      {b_g, Q::Attribute{"q", "save"}, ""},  // untyped, after a typed site of the same caller
      {a_f, Q::Attribute{"r", "save"}, "a::Repo::save"},
      {a_run, Q::Attribute{"s", "save"}, ""},  // the previous caller's local
      {a_run, Q::ComplexReceiver{"this.db", "save"}, "a::Repo::save"},
      {b_run, Q::ComplexReceiver{"this.db", "save"}, "b::Repo::save"},
      {b_g, Q::ComplexReceiver{"this.db", "save"}, ""},  // no enclosing class
      {a_run, Q::Attribute{"r", "save"}, "a::Repo::save"},
      {a_run, Q::Attribute{"db", "save"}, ""},  // bare field outside the constructor
      {b_run, Q::ComplexReceiver{"this.db", "save"}, "b::Repo::save"},
  };
  std::vector<tarv_code_domain::CallSite> sites;
  for (size_t i = 0; i < rows.size(); ++i) sites.push_back({rows[i].from, rows[i].qualifier, static_cast<uint32_t>(i)});
  const size_t edges_before = g.edges.size();
  calls::EvidenceTally tally;
  ::testing::internal::CaptureStderr();
  calls::resolve_calls(g, std::move(sites), NoCallHook::instance(), tally);
  ::testing::internal::GetCapturedStderr();

  std::vector<std::string> got(rows.size());
  for (size_t i = edges_before; i < g.edges.size(); ++i) {
    const auto& e = g.edges[i];
    auto ev = tarv_code_domain::evidence::Evidence::of(e);
    ASSERT_TRUE(ev && ev->line);
    got[*ev->line] = g.nav.node_qnames.at(e.to);
  }
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(got[i], rows[i].want) << "site " << i;
}

// The gate reads a caller's file through an index of every node: ids that
// crowd one corner of the table, id 0, a later duplicate, a node without a
// POSITION and an id not there all answer as a scan of the nodes would.
TEST(Receiver, GateFindsTheFileOfAnyNode) {
  std::vector<tarv_core::Node> nodes;
  auto add = [&](uint64_t id, std::optional<std::string> file) {
    tarv_core::Node& n = nodes.emplace_back();
    n.id = NodeId(id);
    if (file) n.cells.push_back(tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Position{*file, 0, 1}));
  };
  // Ids differing only in their high bits start their probes in few slots.
  for (uint64_t i = 0; i < 3000; ++i) add(i << 44, fmt::format("d/f{}.{}", i, i % 2 ? "Go" : "py"));
  add(7, std::nullopt);
  add(uint64_t{5} << 44, "d/later.TS");  // a duplicate: the later node holds
  calls::BareFieldGate gate;
  calls::BareFieldGate copy = gate;  // copied before the index is built
  struct Row {
    uint64_t id;
    std::optional<std::string> want;
  };
  const std::vector<Row> rows = {
      {0, "py"}, {uint64_t{1} << 44, "go"}, {uint64_t{2999} << 44, "go"}, {uint64_t{5} << 44, "ts"},
      {7, std::nullopt}, {8, std::nullopt}, {uint64_t{3000} << 44, std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(gate.ext(nodes, NodeId(r.id)), r.want) << r.id;
    EXPECT_EQ(copy.ext(nodes, NodeId(r.id)), r.want) << r.id;
  }
}

}  // namespace calls_test
}  // namespace tarv_graph::testing
