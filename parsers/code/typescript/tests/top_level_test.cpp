// The module node, top-level functions and interfaces, imports, enums and
// exported constants.
#include <algorithm>

#include "parsers/code/typescript/tests/fixture.h"

namespace top_level_test {

namespace {

using namespace ts_test;
using tarv_code_domain::ImportTarget;

TEST(ParseEntry, EmptyFileIsTheModuleAlone) {
  Parsed p = parse("", "index.ts", "index");
  ASSERT_EQ(p.fp.nodes.size(), 1u);
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE index"}));
  EXPECT_EQ(cell_text(p.fp.nodes[0], ct::CODE), "");
  EXPECT_EQ(cell_text(p.fp.nodes[0], ct::POSITION), R"({"file":"index.ts","start_line":0,"end_line":0})");
  EXPECT_EQ(p.fp.nav.node_names.at(id_of(nk::MODULE, "index")), "index");
  EXPECT_EQ(p.err, "");

  Parsed q = parse("let x = 1;\n", "src/app/user.service.ts", "src::app::user.service");
  EXPECT_EQ(q.fp.nav.node_names.at(id_of(nk::MODULE, "src::app::user.service")), "user.service");
  EXPECT_EQ(cell_text(q.fp.nodes[0], ct::CODE), "let x = 1;\n");
}

TEST(ParseEntry, InvalidUtf8ReadsAsEmptyText) {
  Parsed p = parse("function f\xff() {}\nfunction g() {}\n");
  EXPECT_EQ(cell_text(p.fp.nodes[0], ct::CODE), "");  // the module's text is not UTF-8
  EXPECT_TRUE(p.has_node(nk::FUNCTION, "src::a::g"));
}

TEST(ParseEntry, JavaScriptWithJsxKeepsItsDeclarations) {
  const std::string src =
      "export function App() {\n  return <div onClick={() => load()}>{items.map(i => <Item key={i} />)}</div>;\n}\n"
      "function load() { return fetch('/api/items'); }\n"
      "class Store { save() { return load(); } }\n";
  const std::vector<std::string> expected{"MODULE src::a", "FUNCTION src::a::App", "FUNCTION src::a::load",
                                          "CLASS src::a::Store", "METHOD src::a::Store::save",
                                          "ENDPOINT endpoint:GET:/api/items"};
  for (const char* path : {"src/a.js", "src/a.mjs", "src/a.jsx"}) EXPECT_EQ(parse(src, path).nodes(), expected) << path;
  EXPECT_TRUE(parse(src, "src/a.js").has_edge(id_of(nk::FUNCTION, "src::a::App"), id_of(nk::FUNCTION, "src::a::load"),
                                             ec::CALLS));
  // A type assertion is no element: a JavaScript text the plain grammar reads stays read by it.
  Parsed cast = parse("const n = <any>x;\nfunction f() {}\n", "src/a.js");
  EXPECT_TRUE(cast.has_node(nk::FUNCTION, "src::a::f"));
}

TEST(TopLevel, FunctionsAndTheirCells) {
  Parsed p = parse(
      "/** Adds. */\nexport function f(a, b) { g(); }\n"
      "/** Not the arrow's. */\nexport const g = () => 1;\n"
      "const h = function () {};\n"
      "const { a } = obj; const n = 1;\n"
      "function g() {}\n"
      "namespace N { function inner() {} }\n"
      "declare function d(): void;\n"
      "type T = string;\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE src::a", "FUNCTION src::a::f", "FUNCTION src::a::g",
                                                 "FUNCTION src::a::h", "FUNCTION src::a::g"}));
  EXPECT_EQ(p.edges(ec::DEFINES).size(), 4u);
  EXPECT_EQ(cell_text(*p.node(nk::FUNCTION, "src::a::f"), ct::DOC), "Adds.");
  EXPECT_EQ(cell_text(p.fp.nodes[2], ct::DOC), "<none>");
  EXPECT_EQ(cell_text(p.fp.nodes[3], ct::CODE), "function () {}");
  EXPECT_EQ(cell_text(p.fp.nodes[1], ct::POSITION), R"({"file":"src/a.ts","start_line":1,"end_line":1})");
  // The call in f binds to the last function named g.
  EXPECT_EQ(p.edges(ec::CALLS), (std::vector<std::string>{"CALLS src::a::f -> src::a::g"}));
}

TEST(TopLevel, GeneratorFunctionsAreFunctions) {
  // function* and a const-bound function* are functions like the others: they
  // get their node, their calls, and the calls made to them bind.
  Parsed p = parse(
      "export function* range(n) { yield step(n); }\n"
      "export async function* lines() { yield* range(2); }\n"
      "export const pairs = function* () { yield* lines(); };\n"
      "function step(n) { return n; }\n"
      "function main() { for (const x of pairs()) {} }\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE src::a", "FUNCTION src::a::range", "FUNCTION src::a::lines",
                                                 "FUNCTION src::a::pairs", "FUNCTION src::a::step",
                                                 "FUNCTION src::a::main"}));
  EXPECT_EQ(p.edges(ec::CALLS), (std::vector<std::string>{"CALLS src::a::range -> src::a::step",
                                                          "CALLS src::a::lines -> src::a::range",
                                                          "CALLS src::a::pairs -> src::a::lines",
                                                          "CALLS src::a::main -> src::a::pairs"}));
  EXPECT_EQ(cell_text(*p.node(nk::FUNCTION, "src::a::pairs"), ct::CODE), "function* () { yield* lines(); }");
}

TEST(TopLevel, ParenthesisedFunctionValuesAreFunctions) {
  // Parentheses around the function leave it a function (and no exported
  // constant); one called at once is no function.
  Parsed p = parse(
      "export const isLike = (<T>(x: any): x is T => check(x));\n"
      "const twice = ((function (n) { return check(n); }));\n"
      "export const made = (() => { return check(1); })();\n"
      "function check(v) { return v; }\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE src::a", "FUNCTION src::a::isLike", "FUNCTION src::a::twice",
                                                 "STATE_VAR src::a::made", "FUNCTION src::a::check"}));
  EXPECT_EQ(cell_text(*p.node(nk::FUNCTION, "src::a::isLike"), ct::CODE), "<T>(x: any): x is T => check(x)");
  EXPECT_EQ(p.edges(ec::CALLS), (std::vector<std::string>{"CALLS src::a::isLike -> src::a::check",
                                                          "CALLS src::a::twice -> src::a::check"}));
}

TEST(TopLevel, TopLevelStatementsCallOnBehalfOfTheModule) {
  Parsed p = parse("init();\nif (x) { inner(); }\nconst app = create();\nfunction init() {}\n");
  EXPECT_EQ(p.edges(ec::CALLS), (std::vector<std::string>{"CALLS src::a -> src::a::init"}));
  EXPECT_TRUE(p.fp.calls.empty());
}

// The functions of an object literal bound at the top level make their calls
// on behalf of the exported constant, or of the module when the constant is
// not exported; a method written in a literal a function returns calls on
// behalf of that function. Calls made while the literal is built are not
// collected, and `this` in a literal's method is no class's.
TEST(TopLevel, FunctionsInObjectLiteralsCall) {
  struct Case {
    std::string src;
    std::string from;  // qname of the caller: "src::a" for the module
    std::vector<std::string> sites, endpoints;
  } cases[] = {
      {"import axios from 'axios';\n"
       "export const api = { list: () => axios.get('/api/items'),\n get: (id) => fetch(`/api/items/${id}`) };",
       "src::a::api", {"Attribute { base: \"axios\", name: \"get\" }@1", "Bare(\"fetch\")@2"},
       {"CALLS src::a::api -> endpoint:GET:/api/items", "CALLS src::a::api -> endpoint:GET:/api/items/${\xE2\x80\xA6}"}},
      {"import axios from 'axios';\n"
       "const api = { users: { list() { return axios.get('/users'); } }, base: make() };\nexport default api;",
       "src::a", {"Attribute { base: \"axios\", name: \"get\" }@1"}, {"CALLS src::a -> endpoint:GET:/users"}},
      {"export const cfg = { base: make(), n: (1) };", "src::a::cfg", {}, {}},
      {"import axios from 'axios';\n"
       "export function createApi() {\n return { list() { return axios.get('/items'); }, all: () => load() };\n}",
       "src::a::createApi", {"Bare(\"load\")@2", "Attribute { base: \"axios\", name: \"get\" }@2"},
       {"CALLS src::a::createApi -> endpoint:GET:/items"}},
      {"class S { m() { return { run() { this.m(); } }; } }", "src::a::S::m", {}, {}},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.src);
    NodeId from = c.from == "src::a" ? p.id(nk::MODULE, c.from)
                  : c.from.find("::S::") != std::string::npos ? p.id(nk::METHOD, c.from)
                  : p.has_node(nk::STATE_VAR, c.from) ? p.id(nk::STATE_VAR, c.from)
                                                       : p.id(nk::FUNCTION, c.from);
    EXPECT_EQ(p.sites_from(from), c.sites) << c.src;
    std::vector<std::string> hits;
    for (const auto& e : p.edges(ec::CALLS))
      if (e.find("endpoint:") != std::string::npos) hits.push_back(e);
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(hits, c.endpoints) << c.src;
  }
}

TEST(TopLevel, InterfacesAndTheirBases) {
  Parsed p = parse(
      "interface A extends B, ns.C<T> {}\n"
      "interface A extends B, D {}\n"
      "interface E extends B, B {}\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE src::a", "INTERFACE src::a::A", "INTERFACE src::a::A",
                                                 "INTERFACE src::a::E"}));
  std::vector<std::string> refs;
  for (const auto& r : p.fp.unresolved) {
    EXPECT_EQ(r.category, ec::INHERITS_FROM);
    refs.push_back(p.qname(r.from) + " " + qualifier_text(r.qualifier) + " @" + std::to_string(r.line));
  }
  EXPECT_EQ(refs, (std::vector<std::string>{R"(src::a::A Bare("B") @0)", R"(src::a::A Attribute { base: "ns", name: "C" } @0)",
                                            R"(src::a::A Bare("D") @1)", R"(src::a::E Bare("B") @2)"}));
}

TEST(TopLevel, TsxComponentsStillYieldTheirDeclarations) {
  Parsed p = parse("export function App() { return <div className=\"x\">{items.map(i => <Item key={i} />)}</div>; }\n"
                   "export function helper() { return 1; }\n",
                   "src/App.tsx", "src::App");
  EXPECT_TRUE(p.has_node(nk::FUNCTION, "src::App::helper"));
}

std::string import_text(const tarv_code_domain::ImportStmt& s) {
  std::string out = s.from_module + " @" + std::to_string(s.line) + " ";
  if (const auto* m = std::get_if<ImportTarget::Module>(&s.target.v)) return out + "Module " + m->path + " as " + m->alias.value_or("-");
  const auto& y = std::get<ImportTarget::Symbol>(s.target.v);
  return out + "Symbol " + y.module + " " + y.name + " as " + y.alias.value_or("-") + " level " + std::to_string(y.level);
}

TEST(Imports, RecordsInSourceOrder) {
  Parsed p = parse(
      "import D, { a as b, c } from 'm';\n"
      "import * as ns from 'pkg/sub';\n"
      "import E, * as ns2 from \"m2\";\n"
      "import './styles.css';\n"
      "import { default as foo } from 'x';\n"
      "import type { T } from './types';\n"
      "import x = require('y');\n"
      "export { a } from './a';\n"
      "const z = require('z');\n"
      "declare module 'q' { import y from 'z'; }\n"
      "export * from './all';\nexport * as ns3 from \"./ns\";\nexport type { U } from './types';\n"
      "export { a };\nexport default a;\n"
      "export { b as c, default as D, 'q' as \"r s\" } from './m';\nimport { y } from './y';\n");
  std::vector<std::string> got;
  for (const auto& s : p.fp.imports) got.push_back(import_text(s));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "src::a @0 Symbol m default as D level 0",
                     "src::a @0 Symbol m a as b level 0",
                     "src::a @0 Symbol m c as - level 0",
                     "src::a @1 Module pkg/sub as ns",
                     "src::a @2 Symbol m2 default as E level 0",
                     "src::a @2 Module m2 as ns2",
                     "src::a @3 Module ./styles.css as -",
                     "src::a @4 Symbol x default as foo level 0",
                     "src::a @5 Symbol ./types T as - level 0",
                     // A re-export names what it hands on, under the names it exports.
                     "src::a @7 Symbol ./a a as - level 0",
                     "src::a @10 Module ./all as -",
                     "src::a @11 Module ./ns as ns3",
                     "src::a @12 Symbol ./types U as - level 0",
                     "src::a @15 Symbol ./m b as c level 0",
                     "src::a @15 Symbol ./m default as D level 0",
                     "src::a @15 Symbol ./m q as r s level 0",
                     "src::a @16 Symbol ./y y as - level 0",
                 }));
}

TEST(Enums, MembersMergeIntoTheFirstDeclaration) {
  Parsed p = parse(
      "enum E { A, B = 2, 'c-d' = 3, [x] = 4, 5 = 5, '' = 6, A }\n"
      "export const enum E { C }\n"
      "enum { Z }\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{"MODULE src::a", "ENUM src::a::E", "ATTRIBUTE src::a::E::A",
                                                 "ATTRIBUTE src::a::E::B", "ATTRIBUTE src::a::E::c-d",
                                                 "ATTRIBUTE src::a::E::C"}));
  EXPECT_EQ(p.edges(), (std::vector<std::string>{
                           "DEFINES src::a -> src::a::E", "HAS_ATTRIBUTE src::a::E -> src::a::E::A",
                           "HAS_ATTRIBUTE src::a::E -> src::a::E::B", "HAS_ATTRIBUTE src::a::E -> src::a::E::c-d",
                           "HAS_ATTRIBUTE src::a::E -> src::a::E::C"}));
  EXPECT_EQ(cell_text(*p.node(nk::ATTRIBUTE, "src::a::E::B"), ct::CODE), "B = 2");
  EXPECT_EQ(cell_text(*p.node(nk::ATTRIBUTE, "src::a::E::A"), ct::CODE), "A");
  EXPECT_EQ(p.fp.nav.children.at(id_of(nk::MODULE, "src::a")).size(), 1u);
}

TEST(ExportedConstants, WhichDeclaratorsGetANode) {
  std::string s31(31, 'x'), s32(32, 'x');
  Parsed p = parse(
      "export const short = '" + s31 + "';\n"
      "export const long = '" + s32 + "';\n"
      "export const accents = '" + std::string(31, 'y') + "\xC3\xA9';\n"
      "export const flag = true;\n"
      "/** The limit. */\nexport const limit = 10;\n"
      "export const cfg = { a: 1 };\n"
      "/** Documented arrow. */\nexport const fn = () => 1;\n"
      "/** Declared. */\nexport declare const declared: string;\n"
      "export let mutable = { a: 1 };\n"
      "const hidden = { a: 1 };\n"
      "/** Shared doc. */\nexport const one = 1, two = 2;\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE src::a", "STATE_VAR src::a::long", "STATE_VAR src::a::accents",
                           "STATE_VAR src::a::limit", "STATE_VAR src::a::cfg", "FUNCTION src::a::fn",
                           "STATE_VAR src::a::one", "STATE_VAR src::a::two"}));
  const auto* limit = p.node(nk::STATE_VAR, "src::a::limit");
  ASSERT_EQ(limit->cells.size(), 3u);
  EXPECT_EQ(cell_text(*limit, ct::CODE), "limit = 10");
  EXPECT_EQ(cell_text(*limit, ct::DOC), "The limit.");
  EXPECT_EQ(cell_text(*p.node(nk::STATE_VAR, "src::a::two"), ct::DOC), "Shared doc.");
  EXPECT_EQ(p.node(nk::STATE_VAR, "src::a::cfg")->cells.size(), 2u);
}

TEST(ExportedConstants, SecretValuesAreNotRecorded) {
  Parsed p = parse(
      "export const STRIPE_SECRET_KEY = 'sk_live_0123456789abcdefghijklmnopqrstuv';\n"
      "/** Token. */\nexport const apiToken: string = process.env.X ?? 'dev';\n"
      "/** Password. */\nexport const DB_PASSWORD;\n"
      "export const PUBLIC_URL = 'https://example.com/a/rather/long/public/path';\n");
  EXPECT_EQ(cell_text(p.node(nk::STATE_VAR, "src::a::STRIPE_SECRET_KEY"), ct::CODE),
            "STRIPE_SECRET_KEY = <redacted>");
  EXPECT_EQ(cell_text(p.node(nk::STATE_VAR, "src::a::apiToken"), ct::CODE), "apiToken: string = <redacted>");
  EXPECT_EQ(cell_text(p.node(nk::STATE_VAR, "src::a::DB_PASSWORD"), ct::CODE), "DB_PASSWORD");
  EXPECT_EQ(cell_text(p.node(nk::STATE_VAR, "src::a::PUBLIC_URL"), ct::CODE),
            "PUBLIC_URL = 'https://example.com/a/rather/long/public/path'");
  // The positions are those of the declarators as written.
  EXPECT_EQ(cell_text(p.node(nk::STATE_VAR, "src::a::apiToken"), ct::POSITION),
            R"({"file":"src/a.ts","start_line":2,"end_line":2})");
  // The file's own CODE is the source as written.
  EXPECT_NE(cell_text(p.fp.nodes[0], ct::CODE).find("sk_live_"), std::string::npos);
}

}  // namespace

}  // namespace top_level_test
