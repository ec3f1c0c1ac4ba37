// The call-site walk, same-file call binding, method references and
// enum-member reads.
#include "parsers/code/typescript/src/call_walk.h"
#include "parsers/code/typescript/src/resolve.h"
#include "parsers/code/typescript/tests/fixture.h"

namespace calls_test {

namespace {

using namespace ts_test;
using namespace tarv_parser_typescript;

// Walks the body of the first function, method or arrow of the snippet.
struct Walked {
  TsSnippet s;
  Acc acc;
  explicit Walked(std::string src, bool in_class = false, bool typeorm = false) : s(std::move(src)) {
    acc.repo = kRepo;
    acc.path = "src/a.ts";
    acc.typeorm.typeorm_in_scope = typeorm;
    tarv_ts::Node body;
    for (std::string_view k : {"function_declaration", "method_definition", "arrow_function"}) {
      body = s.find(k);
      if (!body.is_null()) break;
    }
    collect_calls_in(body.field("body"), s.src, NodeId{1}, in_class ? std::optional<NodeId>(NodeId{2}) : std::nullopt,
                     acc);
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& c : acc.unresolved_calls) out.push_back(qualifier_text(c.site.qualifier));
    return out;
  }
};

TEST(CallWalk, QualifiersInWalkOrder) {
  Walked w(
      "function f() { a(); b(); this.save(); super.init(); api.get(u); this.http.get(u);"
      " (getX())(); fns[0](); new Thing(inner()); list.forEach(x => cb(x));"
      " function g() { hidden(); } const K = class { m() { alsoHidden(); } }; }");
  EXPECT_EQ(w.calls(), (std::vector<std::string>{
                           R"(Attribute { base: "list", name: "forEach" })", R"(Bare("cb"))", R"(Bare("inner"))",
                           R"(Bare("getX"))", R"(ComplexReceiver { receiver: "this.http", name: "get" })",
                           R"(Attribute { base: "api", name: "get" })", R"(SuperMethod("init"))",
                           R"(SelfMethod("save"))", R"(Bare("b"))", R"(Bare("a"))"}));
}

// The callee is called, not read: no member read or `this` reference.
TEST(CallWalk, AwaitedCallsWithTypeArguments) {
  Walked w(
      "class C { async m() { await this.load<T>(); await api.get<User>(u); await g<T>(); await h;"
      " void this.save<T>(); await this.ready; } }",
      true);
  EXPECT_EQ(w.calls(), (std::vector<std::string>{R"(SelfMethod("save"))", R"(Bare("g"))",
                                                 R"(Attribute { base: "api", name: "get" })",
                                                 R"(SelfMethod("load"))"}));
  EXPECT_TRUE(w.acc.member_refs.empty());
  std::vector<std::string> refs;
  for (const auto& r : w.acc.this_refs) refs.push_back(r.member);
  EXPECT_EQ(refs, (std::vector<std::string>{"ready"}));
}

// A receiver keeps its text, cut to its bound, in a file that is valid UTF-8
// throughout; one whose own text is not valid UTF-8 is read as empty, also
// when the rest of the file is valid or the bad byte lies beyond the cut.
TEST(CallWalk, ComplexReceiverTexts) {
  std::string chain = "a";
  for (int i = 0; i < 200; ++i) chain += ".b()";
  struct Case {
    std::string src, want;
  } cases[] = {
      {"function f() { a.b().c(); }", R"q(ComplexReceiver { receiver: "a.b()", name: "c" })q"},
      {"function f() { " + chain + ".c(); }\n// \xFF",
       R"q(ComplexReceiver { receiver: ")q" + chain.substr(0, 256) + R"q(", name: "c" })q"},
      {"function f() { x['\xFF'].y(); }", R"q(ComplexReceiver { receiver: "", name: "y" })q"},
      {"function f() { " + chain + "[\"\xFF\"].y(); }", R"q(ComplexReceiver { receiver: "", name: "y" })q"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.src);
    ASSERT_FALSE(p.fp.calls.empty()) << c.src;
    EXPECT_EQ(qualifier_text(p.fp.calls.front().qualifier), c.want) << c.src;
  }
}

TEST(CallWalk, MemberReadsAndThisReferences) {
  Walked w(
      "class C { m() {\n"
      "  use(Color.Red); use(Color.Red); Color.paint(); a.b.c;\n"
      "  this.x = 1; this.x += 1; this.m2(); this.y.z;\n"
      "  foo(this.cb.bind(this));\n"
      "  return this.#cache || this.late;\n"
      "}}\n"
      "// later rows\n",
      true);
  std::vector<std::string> reads;
  for (const auto& r : w.acc.member_refs) reads.push_back(r.object + "." + r.member + "@" + std::to_string(r.line));
  EXPECT_EQ(reads, (std::vector<std::string>{"a.b@1", "Color.Red@1"}));
  std::vector<std::string> refs;
  for (const auto& r : w.acc.this_refs) refs.push_back(r.member);
  EXPECT_EQ(refs, (std::vector<std::string>{"late", "#cache", "cb"}));
}

TEST(CallWalk, ThisReferenceKeepsTheSmallestRow) {
  Walked w("class C { m() {\n\n\n\n  f(this.x);\n\n\n\n\n  g(this.x);\n}}", true);
  ASSERT_EQ(w.acc.this_refs.size(), 1u);
  EXPECT_EQ(w.acc.this_refs[0].line, 4u);
  Walked top("function f() { g(this.x); }");
  EXPECT_TRUE(top.acc.this_refs.empty());
}

TEST(CallWalk, UrlPrefixMentions) {
  Walked w(
      "class C { m() { const { apiBaseUrl } = cfg; const { API_BASE_PATH } = env; const { basePath: p } = cfg;"
      " use(cfg.api_prefix); use(this.#apiRoot); cfg.apiPath = base; } }",
      true);
  std::vector<std::string> names;
  for (const auto& r : w.acc.url_prefix_refs) names.push_back(r.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"#apiRoot", "API_BASE_PATH", "api_prefix", "basePath"}));
  EXPECT_EQ(prefix_name_key("#API_Base-Path"), "apibasepath");
}

TEST(CallWalk, TypeOrmAccessesAtCallSites) {
  auto entities = [](const Walked& w) { return w.acc.typeorm.repo_calls; };
  const char* src =
      "function f() { getRepository(User); ds.getTreeRepository(Node); manager.find(User);"
      " this.entityManager.save(Order, o); mongoManager.find(User); repo.find(User); getRepository('User'); }";
  EXPECT_EQ(entities(Walked(src, false, true)), 4u);
  EXPECT_EQ(entities(Walked(src, false, false)), 0u);
}

TEST(Binding, SameFileCallsBecomeEdges) {
  Parsed p = parse(
      "function g() { f(); f(); }\n"
      "function f() {}\n"
      "class C {\n"
      "  m() { this.save(); this.missing(); super.init(); api.get(u); this.cb; }\n"
      "  save() {}\n"
      "  cb() {}\n"
      "}\n"
      "function h() { this.save(); }\n",
      "src/app/home.component.ts", "src::app::home.component");
  EXPECT_EQ(p.edges(ec::CALLS), (std::vector<std::string>{
                                    "CALLS src::app::home.component::g -> src::app::home.component::f",
                                    "CALLS src::app::home.component::g -> src::app::home.component::f",
                                    "CALLS src::app::home.component::C::m -> src::app::home.component::C::save"}));
  const auto& ev = p.fp.edges[p.fp.edges.size() - 4];  // the first bound call
  ASSERT_EQ(ev.cells.size(), 1u);
  EXPECT_EQ(ev.cells[0].payload.str(), R"({"emitter":"parser:angular","rule":"intra_file","line":0,"basis":"site"})");
  std::vector<std::string> sites;
  for (const auto& c : p.fp.calls) sites.push_back(p.qname(c.from) + " " + qualifier_text(c.qualifier));
  EXPECT_EQ(sites, (std::vector<std::string>{"src::app::home.component::C::m Attribute { base: \"api\", name: \"get\" }",
                                             "src::app::home.component::C::m SuperMethod(\"init\")",
                                             "src::app::home.component::C::m SelfMethod(\"missing\")",
                                             "src::app::home.component::h SelfMethod(\"save\")"}));
}

// `this` in a `function` nested in a method is whatever its caller passes,
// and in a method of an object literal it is the literal: calls on it, and
// through its members, are no calls of the class, nor are its mentions
// method references. An arrow, a `function` bound with `.bind(this)`,
// `.call(this)` or `.apply(this)`, one passed with `this` after it, one
// stored as a member of `this` or one that declares its `this` of the class
// sees the method's `this`.
TEST(Binding, ThisInNestedFunctions) {
  struct Case {
    std::string body;
    std::vector<std::string> edges, this_sites;
  } cases[] = {
      {"list.forEach(function () { this.x(); on(this.cb); this.repo.find(); this.a[0].b(); });", {}, {}},
      {"list.forEach(function () { this.x(); on(this.cb); this.repo.find(); }.bind(this));", {"CALLS x", "USES cb"},
       {"ComplexReceiver { receiver: \"this.repo\", name: \"find\" }"}},
      {"(function () { this.x(); }).call(this, 1); (function* () { this.cb(); }).apply(this);",
       {"CALLS cb", "CALLS x"}, {}},
      {"list.forEach(function () { this.x(); }, this); list.map(function () { this.cb(); }, self);", {"CALLS x"}, {}},
      {"go(function () { [1].map(() => this.x()); }); go(() => this.cb());", {"CALLS cb"}, {}},
      {"go(function () { (function () { this.x(); })(); }.bind(this)); go(function () { this.x(); }.bind(other));",
       {}, {}},
      {"function* g() { this.x(); } const o = { run() { super.x(); this.x(); } }; thisArg.x(); super.x();", {},
       {"SuperMethod(\"x\")"}},
      {"this.onDone = function () { this.x(); }; f(function (this: C, v) { this.cb(); });"
       " f(function (this: Window) { this.x(); }); other.onDone = function () { this.x(); };",
       {"CALLS cb", "CALLS x"}, {}},
  };
  for (const auto& c : cases) {
    Parsed p = parse("class C extends B { m() { " + c.body + " } x() {} cb() {} }\nclass B { x() {} }\n");
    NodeId m = p.id(nk::METHOD, "src::a::C::m");
    std::vector<std::string> edges, sites;
    for (const auto& e : p.fp.edges)
      if (e.from == m && (e.category == ec::CALLS || e.category == ec::USES))
        edges.push_back((e.category == ec::CALLS ? "CALLS " : "USES ") + p.qname(e.to).substr(11));
    std::sort(edges.begin(), edges.end());
    EXPECT_EQ(edges, c.edges) << c.body;
    for (const auto& site : p.fp.calls) {
      std::string q = qualifier_text(site.qualifier);
      if (q.find("Self") == 0 || q.find("Super") == 0 || q.find("receiver: \"this") != std::string::npos ||
          q.find("receiver: \"super") != std::string::npos)
        sites.push_back(q);
    }
    EXPECT_EQ(sites, c.this_sites) << c.body;
  }
}

// A plain call of the caller's own parameter or local calls a value, not the
// file's function of that name: it stays a call site, and the name is kept
// among the caller's locals for the repository build. Each row is a body of
// `f`, beside a top-level `function cb() {}`; "bound" counts f's edges to cb.
TEST(Binding, CallsOfLocalsStayCallSites) {
  namespace nk = tarv_code_domain::node_kind;
  struct Case {
    std::string fn, want;
  } cases[] = {
      {"function f(cb) { cb(); }", "bound=0 local="},
      {"function f() { const cb = make(); cb(); }", "bound=0 local="},
      {"function f() { let cb; cb = make(); cb(); }", "bound=0 local="},
      {"function f({ cb }) { cb(); }", "bound=0 local="},
      {"function f({ cb = () => 1 }) { cb(); }", "bound=0 local="},
      {"function f([, ...cb]) { cb(); }", "bound=0 local="},
      {"function f() { try { x(); } catch (cb) { cb(); } }", "bound=0 local="},
      {"function f(list) { for (const cb of list) cb(); }", "bound=0 local="},
      {"function f() { if (a) { var cb = make(); } cb(); }", "bound=0 local="},
      {"function f(list) { list.forEach((cb) => cb()); }", "bound=0 local="},
      {"const f = (cb) => cb();", "bound=0 local="},
      {"function f(cb) { cb.call(null); }", "bound=0 local="},
      // A default that calls the function, a local in another block, an
      // assignment to the file's name, a nested declaration and a function
      // expression's own name leave the call to the file's function.
      {"function f(o) { const { a = cb() } = o; }", "bound=1 local=<no scope>"},
      {"function f() { { const cb = 1; } cb(); }", "bound=1 local=<no scope>"},
      {"function f() { cb = wrap(cb); cb(); }", "bound=1 local=<no scope>"},
      // A call on a local that hides no name of the file needs no record.
      {"function f(db) { db.query(); cb(); }", "bound=1 local=<no scope>"},
      {"function f() { cb(); function cb() {} }", "bound=1 local=<no scope>"},
      {"const f = function cb() { cb(); };", "bound=1 local=<no scope>"},
      // One caller calling the name both ways: the build cannot tell its
      // calls apart, so both stay as they were.
      {"function f(list) { cb(); list.forEach((cb) => cb()); }", "bound=2 local=<no scope>"},
  };
  for (const Case& c : cases) {
    Parsed p = parse("function cb() {}\n" + c.fn + "\n");
    const NodeId f = p.id(nk::FUNCTION, "src::a::f");
    size_t bound = 0;
    for (const std::string& e : p.edges(ec::CALLS)) bound += e == "CALLS src::a::f -> src::a::cb";
    EXPECT_EQ("bound=" + std::to_string(bound) + " local=" + p.local_type(f, "cb"), c.want) << c.fn;
  }
}

TEST(Binding, LanguageWord) {
  EXPECT_EQ(language_word("a/App.vue"), "vue");
  EXPECT_EQ(language_word("a/App.VUE"), "typescript");
  EXPECT_EQ(language_word("src/app/home.component.ts"), "angular");
  EXPECT_EQ(language_word("lib/x.js"), "typescript");
}

TEST(MethodRefs, MentionsOfOwnMethodsThroughThis) {
  Parsed p = parse(
      "class C {\n"
      "  a() { on(this.handle); on(this.handle); on(this.value); on(this.state); on(this.a); on(this.nope); }\n"
      "  b() {\n  on(this.handle.bind(this)); }\n"
      "  handle() {}\n"
      "  get value() { return 1 }\n"
      "  state = load();\n"
      "}\n");
  EXPECT_EQ(p.edges(ec::USES), (std::vector<std::string>{"USES src::a::C::a -> src::a::C::handle",
                                                         "USES src::a::C::b -> src::a::C::handle"}));
  EXPECT_EQ(p.fp.edges[p.fp.edges.size() - 1].cells[0].payload.str(),
            R"({"emitter":"parser:typescript","rule":"method_ref","line":3,"basis":"site"})");
  EXPECT_EQ(p.lines("[ts-method-refs]"),
            (std::vector<std::string>{"[ts-method-refs] uses=2 targets=1 file=src/a.ts"}));
}

TEST(EnumReads, LocalEnumsAndImportedNames) {
  Parsed p = parse(
      "import { Status } from './status';\n"
      "import * as Ns from './ns';\n"
      "import { status } from './s2';\n"
      "enum Color { Red }\n"
      "function f() { use(Color.Red, Color.Purple, Status.Active, Status.active, status.Active, Other.Thing,"
      " Ns.Value, Status.\xC3\x89t); }\n");
  EXPECT_EQ(p.edges(ec::USES), (std::vector<std::string>{"USES src::a::f -> src::a::Color::Red"}));
  EXPECT_TRUE(p.fp.edges.back().cells.empty());
  std::vector<std::string> handed;
  for (const auto& r : p.fp.unresolved)
    if (r.category == ec::USES) handed.push_back(qualifier_text(r.qualifier) + " " + p.qname(r.from_module));
  EXPECT_EQ(handed, (std::vector<std::string>{R"(Attribute { base: "Ns", name: "Value" } src::a)",
                                              R"(Attribute { base: "Status", name: "Active" } src::a)"}));
  EXPECT_EQ(p.lines("[ts-enums]"),
            (std::vector<std::string>{"[ts-enums] enums=1 members=1 member_uses=1 member_refs=2 file=src/a.ts"}));
  EXPECT_EQ(parse("enum E { A }\n").lines("[ts-enums]"),
            (std::vector<std::string>{"[ts-enums] enums=1 members=1 member_uses=0 member_refs=0 file=src/a.ts"}));
  EXPECT_TRUE(parse("function f() { Color.Red; }\n").lines("[ts-enums]").empty());
}

}  // namespace

}  // namespace calls_test
