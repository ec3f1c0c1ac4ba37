// Client-call detection, URL classification with its one-hop lookups, the
// receiver gate, injection confirmation, ENDPOINT nodes and URL-prefix builders.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "parsers/code/typescript/src/client_calls.h"
#include "parsers/code/typescript/src/resolve.h"
#include "parsers/code/typescript/src/url_classify.h"
#include "parsers/code/typescript/tests/fixture.h"

namespace endpoints_test {

namespace {

using namespace ts_test;
using namespace tarv_parser_typescript;

const char* via_name(PathVia v) {
  switch (v) {
    case PathVia::Direct: return "Direct";
    case PathVia::Wrapper: return "Wrapper";
    case PathVia::MethodReturn: return "MethodReturn";
    case PathVia::LocalConst: return "LocalConst";
    case PathVia::ClassMember: return "ClassMember";
  }
  return "?";
}

// "text|confidence|via|template|wrapper|wrapper_field" of the argument of the
// last call of `use` in the snippet.
std::string classify(const std::string& src) {
  TsSnippet s(src);
  tarv_ts::Node call;
  for (size_t i = 0;; ++i) {
    tarv_ts::Node c = s.find("call_expression", i);
    if (c.is_null()) break;
    if (c.field("function").text(s.src) == "use") call = c;
  }
  if (call.is_null()) return "no call";
  PathArg a = classify_at(call.field("arguments").named_child(0), s.src, true);
  return a.text + "|" + std::string(tarv_core::confidence_text(a.confidence)) + "|" + via_name(a.via) + "|" +
         a.template_text.value_or("-") + "|" + a.wrapper.value_or("-") + "|" + a.wrapper_field.value_or("-");
}

TEST(UrlClassification, DirectForms) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"use('/api/users')", "/api/users|strong|Direct|-|-|-"},
      {"use('  /x  ')", "  /x  |strong|Direct|-|-|-"},
      {"use(`/users/${id}/posts`)", "/users/${\xE2\x80\xA6}/posts|medium|Direct|/users/${id}/posts|-|-"},
      {"use(`/health`)", "/health|strong|Direct|-|-|-"},
      {"use(base + '/x')", "<unresolved>|weak|Direct|-|-|-"},
      {"use(urls[0])", "<unresolved>|weak|Direct|-|-|-"},
      {"use(api('/users'))", "/users|weak|Wrapper|-|api|-"},
      {"use(api('users'))", "users|weak|Wrapper|-|api|-"},
      {"use(api(`${x}`))", "<unresolved>|weak|Direct|-|-|-"},
      {"use(api(`/u/${x}`))", "/u/${\xE2\x80\xA6}|weak|Wrapper|/u/${x}|api|-"},
      {"use(api('/a', opts))", "/a|weak|Direct|-|-|-"},
      {"use(f('/a', g('/b')))", "/b|weak|Direct|-|-|-"},
      {"use(f(x))", "<unresolved>|weak|Direct|-|-|-"},
      {"class C { m() { use(this.urls.build('/x')) } }", "/x|weak|Wrapper|-|build|urls"},
      {"function f() { use(this.urls.build('/x')) }", "/x|weak|Wrapper|-|build|-"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.src), c.want) << c.src;
}

TEST(UrlClassification, LocalConstants) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"const u = '/api/items'; function f() { use(u) }", "/api/items|strong|LocalConst|-|-|-"},
      {"export const u = '/api'; function f() { use(u) }", "/api|strong|LocalConst|-|-|-"},
      {"const u = 'items'; use(u)", "<unresolved>|weak|LocalConst|-|-|-"},
      {"const v = '/a'; const u = v; use(u)", "<unresolved>|weak|LocalConst|-|-|-"},
      {"const u = '/a'; function f(u) { use(u) }", "<unresolved>|weak|Direct|-|-|-"},
      {"const u = '/a'; try {} catch (u) { use(u) }", "<unresolved>|weak|Direct|-|-|-"},
      {"const u = '/a'; for (const u of list) { use(u) }", "<unresolved>|weak|Direct|-|-|-"},
      {"const u = '/a'; for (let u = 0;;) { use(u) }", "<unresolved>|weak|Direct|-|-|-"},
      {"const g = function u() { use(u) }", "<unresolved>|weak|Direct|-|-|-"},
      {"const u = '/a'; function f() { use(u); const u = '/x' }", "<unresolved>|weak|Direct|-|-|-"},
      {"function f() { let u = '/a'; use(u) }", "<unresolved>|weak|Direct|-|-|-"},
      {"function f() { var u = '/a'; use(u) }", "<unresolved>|weak|Direct|-|-|-"},
      {"const { u } = cfg; use(u)", "<unresolved>|weak|Direct|-|-|-"},
      {"const u = '/a'; function f() { if (x) { var u = '/b' } use(u) }", "<unresolved>|weak|Direct|-|-|-"},
      {"const u = '/a'; function f() { const g = () => { var u = 1 }; use(u) }", "/a|strong|LocalConst|-|-|-"},
      {"function f() { const u = '/a'; if (c) { use(u) } }", "/a|strong|LocalConst|-|-|-"},
      {"function f() { const u = '/a'; if (a) { while (b) { if (c) { use(u) } } } }", "/a|strong|LocalConst|-|-|-"},
      {"const u = '/a'; function f() { if (a) { const u = 'b'; { use(u) } } }", "<unresolved>|weak|LocalConst|-|-|-"},
      {"switch (k) { case 1: const u = '/a'; use(u) }", "/a|strong|LocalConst|-|-|-"},
      {"import { u } from './x'; use(u)", "<unresolved>|weak|Direct|-|-|-"},
      {"const u = use(u)", "<unresolved>|weak|Direct|-|-|-"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.src), c.want) << c.src;
}

// The names a file's blocks bind, read once and kept across the lookups of
// every use, answer each use as a lookup of its own does.
TEST(UrlClassification, SharedScopeNamesAnswerAsFreshLookups) {
  TsSnippet s(
      "const A = '/a', B = A; const { D = '/d' } = cfg; use(A); use(B); use(D);\n"
      "function f(A) { use(A); var H = '/h'; if (x) { use(H) } }\n"
      "function g() { use(L); const L = '/late'; use(L); { use(L); const L = '/inner'; use(L) } }\n"
      "function h() { if (x) { var A = 1 } use(A); use(A) }\n"
      "switch (k) { case 1: const S = '/s'; use(S); case 2: use(S) }\n"
      "const R = '/r1'; use(R); const R2 = `${R}/x`; use(R2)\n");
  UrlLookups shared;
  size_t uses = 0;
  for (size_t i = 0;; ++i) {
    tarv_ts::Node c = s.find("call_expression", i);
    if (c.is_null()) break;
    if (c.field("function").text(s.src) != "use") continue;
    tarv_ts::Node arg = c.field("arguments").named_child(0);
    PathArg fresh = classify_at(arg, s.src, true), kept = classify_at(arg, s.src, true, &shared);
    EXPECT_EQ(kept.text, fresh.text) << arg.text(s.src) << " at " << arg.start_byte();
    EXPECT_EQ(kept.via, fresh.via) << arg.text(s.src) << " at " << arg.start_byte();
    ++uses;
  }
  EXPECT_EQ(uses, 15u);
}


// What a use learns of the scopes above it (its constants, its class), and
// the path kept from the root to it, serve the next uses in either order:
// each still answers as a lookup of its own, also deep inside callbacks.
TEST(UrlClassification, SharedLookupsThroughNestedScopes) {
  std::string deep = "function z() { const Z = '/z'; ";
  for (int i = 0; i < 300; ++i) deep += "g(() => { use(Z); ";
  for (int i = 0; i < 300; ++i) deep += "})";
  deep += "; }\n";
  TsSnippet s(
      "const U = '/u';\n"
      "function a() { g(() => { use(U); g(() => { use(U) }) }) }\n"
      "function b(U) { g(() => { use(U) }) }\n"
      "function c() { g(() => { var U = 1; g(() => use(U)) }); use(U) }\n"
      "function d() { try {} catch (U) { g(() => use(U)) } g(() => use(U)) }\n"
      "function e() { for (const U of xs) { g(() => use(U)) } use(U) }\n"
      "function f() { g(() => { use(U); const U = '/late' }); g(() => use(U)) }\n"
      "class C { readonly r = '/r'; get b() { return '/b' }\n"
      "  m() { g(() => { use(this.r); g(() => use(this.b)) }); g(function () { g(() => use(this.r)) });\n"
      "        g(() => use(this.urls.build('/w'))) } }\n" +
      deep);
  std::vector<tarv_ts::Node> args;
  for (size_t i = 0;; ++i) {
    tarv_ts::Node c = s.find("call_expression", i);
    if (c.is_null()) break;
    if (c.field("function").text(s.src) == "use") args.push_back(c.field("arguments").named_child(0));
  }
  ASSERT_EQ(args.size(), 315u);
  auto shown = [](const PathArg& a) { return a.text + " " + via_name(a.via) + " " + a.wrapper_field.value_or("-"); };
  std::vector<std::string> fresh;
  for (tarv_ts::Node arg : args) fresh.push_back(shown(classify_at(arg, s.src, true)));
  EXPECT_EQ(fresh[0], "/u LocalConst -");
  EXPECT_EQ(fresh[2], "<unresolved> Direct -");
  EXPECT_EQ(std::vector<std::string>(fresh.begin() + 11, fresh.begin() + 15),
            (std::vector<std::string>{"/r ClassMember -", "/b ClassMember -", "<unresolved> Direct -",
                                      "/w Wrapper urls"}));
  EXPECT_EQ(fresh.back(), "/z LocalConst -");
  for (bool backwards : {false, true}) {
    UrlLookups shared;
    for (size_t n = 0; n < args.size(); ++n) {
      const size_t i = backwards ? args.size() - 1 - n : n;
      EXPECT_EQ(shown(classify_at(args[i], s.src, true, &shared)), fresh[i])
          << "use " << i << (backwards ? " backwards" : "");
    }
  }
}
TEST(UrlClassification, ClassMembersAndMethodReturns) {
  struct Case {
    std::string src, want;
  } cases[] = {
      {"class C { private readonly base = '/api/users'; m() { use(this.base) } }",
       "/api/users|strong|ClassMember|-|-|-"},
      {"class C { base = '/api'; get base() { return '/g' } m() { use(this.base) } }",
       "<unresolved>|weak|Direct|-|-|-"},
      {"class C { static readonly BASE = '/api'; static m() { use(this.BASE) } }", "/api|strong|ClassMember|-|-|-"},
      {"class C { static readonly BASE = '/api'; m() { use(this.BASE) } }", "<unresolved>|weak|Direct|-|-|-"},
      {"class C { get url() { return '/api/' + v } m() { use(this.url) } }", "<unresolved>|weak|ClassMember|-|-|-"},
      {"class C { get url() { const x = 1; return '/a' } m() { use(this.url) } }",
       "<unresolved>|weak|Direct|-|-|-"},
      {"class C { readonly #b = '/p'; m() { const f = () => use(this.#b) } }", "/p|strong|ClassMember|-|-|-"},
      {"class C { readonly b = '/p'; m() { run(function () { use(this.b) }) } }",
       "<unresolved>|weak|Direct|-|-|-"},
      {"const o = { m() { use(this.base) } }", "<unresolved>|weak|Direct|-|-|-"},
      {"class C { endpoint() { return '/api/items' } m() { use(this.endpoint()) } }",
       "/api/items|strong|MethodReturn|-|-|-"},
      {"class C { endpoint(id) { return '/api/items' } m() { use(this.endpoint()) } }",
       "<unresolved>|weak|Direct|-|-|-"},
      {"class C { endpoint() { return '/api/items' } m() { use(this.endpoint(1)) } }",
       "<unresolved>|weak|Direct|-|-|-"},
      {"class C { get endpoint() { return '/a' } m() { use(this.endpoint()) } }", "<unresolved>|weak|Direct|-|-|-"},
      {"class C { m2() { return api('items') } m() { use(this.m2()) } }", "items|weak|MethodReturn|-|api|-"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.src), c.want) << c.src;
}

// A template text is kept up to its bound and cut at a character boundary, so
// client calls nested in substitutions keep bounded copies of each other.
TEST(UrlClassification, TemplateTextsAreBounded) {
  const std::string tail = "/" + std::string(kMaxTemplateBytes, 'a');
  for (size_t pad : {0, 1, 2, 3}) {
    // "é" (two bytes) straddles the bound for pad 1 and ends right on it for pad 2.
    const std::string head = "/x/${id}" + std::string(kMaxTemplateBytes - 8 - pad, 'p');
    TsSnippet s("use(`" + head + "\xC3\xA9" + tail + "`)");
    PathArg a = classify_at(s.find("template_string", 0), s.src, true);
    ASSERT_TRUE(a.template_text.has_value());
    EXPECT_LE(a.template_text->size(), kMaxTemplateBytes);
    EXPECT_TRUE(a.template_text->starts_with(head)) << pad;
    EXPECT_EQ(a.template_text->size(), pad == 1 ? kMaxTemplateBytes - 1 : kMaxTemplateBytes) << pad;
    EXPECT_EQ(a.text.size(), head.size() - 5 + 6 + 2 + tail.size()) << "the path is not cut";
  }
  std::string nested = "x";
  for (int i = 0; i < 400; ++i) nested = "fetch(`/api/" + std::to_string(i) + "/${" + nested + "}`)";
  Parsed p = parse("function f() { " + nested + " }\n");
  size_t hits = 0;
  for (const auto& n : p.fp.nodes)
    if (p.kind(n.id) == nk::ENDPOINT) {
      ++hits;
      EXPECT_LT(cell_text(n, ct::ENDPOINT_HIT).size(), kMaxTemplateBytes + 512);
    }
  EXPECT_EQ(hits, 400u);
}

// What the class bodies declare, read once per body and kept across the
// lookups of every use: the first field of a name decides alone, getters and
// plain methods are told apart, members declared after the use count, and the
// two sides and the two classes stay apart.
TEST(UrlClassification, SharedClassMembersKeepFirstMemberPerSide) {
  TsSnippet s(
      "class A {\n"
      "  base = '/mutable'; readonly base = '/second'; get base() { return '/getter' }\n"
      "  readonly r = '/r'; static readonly r = '/static-r'; get g() { return '/g' } set g(v) {} get g() { return '/g2' }\n"
      "  e() { return '/e' } e() { return '/e2' } get p() { return '/pg' } p() { return '/p' }\n"
      "  static s() { return '/s' } q(x) { return '/q' }\n"
      "  m() { use(this.base); use(this.r); use(this.g); use(this.e()); use(this.p()); use(this.p);\n"
      "        use(this.s()); use(this.q()); use(this.missing); const f = () => use(this.r) }\n"
      "  static n() { use(this.r); use(this.s()); use(this.e()) }\n"
      "}\n"
      "class B { readonly r = '/b'; m() { use(this.r); use(this.e()) } e() { return '/be' } }\n");
  const std::vector<std::string> want = {
      "<unresolved> Direct", "/r ClassMember",       "/g ClassMember",      "/e MethodReturn",
      "/p MethodReturn",     "/pg ClassMember",      "<unresolved> Direct", "<unresolved> Direct",
      "<unresolved> Direct", "/r ClassMember",       "/static-r ClassMember", "/s MethodReturn",
      "<unresolved> Direct", "/b ClassMember",       "/be MethodReturn"};
  UrlLookups shared;
  std::vector<std::string> fresh, kept;
  for (size_t i = 0;; ++i) {
    tarv_ts::Node c = s.find("call_expression", i);
    if (c.is_null()) break;
    if (c.field("function").text(s.src) != "use") continue;
    tarv_ts::Node arg = c.field("arguments").named_child(0);
    PathArg a = classify_at(arg, s.src, true), b = classify_at(arg, s.src, true, &shared);
    fresh.push_back(a.text + " " + via_name(a.via));
    kept.push_back(b.text + " " + via_name(b.via));
  }
  EXPECT_EQ(fresh, want);
  EXPECT_EQ(kept, want);
}

// The first-literal search keeps the answer of every subtree it finishes;
// searches that start inside or around earlier ones, in either order, answer
// as a search of their own does, literals and subtrees without one alike.
TEST(UrlClassification, KeptFirstLiteralsAnswerAsFreshSearches) {
  TsSnippet s(
      "f(g('/a', h(1, k('/b'))), m(n(2)), '/c', p(q('/d'), r(3)));\n"
      "x.get(x.get(x.get(y(z(4)))));\n");
  std::vector<tarv_ts::Node> nodes;
  for (std::string_view kind : {"call_expression", "arguments"})
    for (size_t i = 0;; ++i) {
      tarv_ts::Node c = s.find(std::string(kind), i);
      if (c.is_null()) break;
      nodes.push_back(c);
    }
  ASSERT_GT(nodes.size(), 20u);
  auto text = [&](std::optional<std::string_view> t) { return t ? std::string(*t) : std::string("none"); };
  for (bool reversed : {false, true}) {
    absl::flat_hash_map<const void*, tarv_ts::Node> memo;
    for (size_t i = 0; i < nodes.size(); ++i) {
      tarv_ts::Node n = nodes[reversed ? nodes.size() - 1 - i : i];
      EXPECT_EQ(text(find_first_string_literal(n, s.src, &memo)), text(find_first_string_literal(n, s.src)))
          << n.text(s.src) << (reversed ? " (reversed)" : "");
    }
  }
  EXPECT_EQ(classify("use(f('/a', g('/b')))"), "/b|weak|Direct|-|-|-");
}

std::vector<std::string> candidates(const std::string& src, bool in_class = false) {
  TsSnippet s(src);
  Acc acc;
  acc.path = "src/a.ts";
  std::vector<std::string> out;
  for (size_t i = 0;; ++i) {
    tarv_ts::Node c = s.find("call_expression", i);
    if (c.is_null()) break;
    try_detect_endpoint(c, s.src, NodeId{1}, in_class ? std::optional<NodeId>(NodeId{2}) : std::nullopt, acc);
  }
  for (const auto& c : acc.endpoint_candidates) {
    std::string recv = c.receiver_local ? "local:" + *c.receiver_local : c.receiver_field ? "field:" + *c.receiver_field : "-";
    out.push_back(c.method + " " + c.path + " " + std::string(tarv_core::confidence_text(c.confidence)) + " " + recv +
                  " raw=" + c.raw.value_or("-") + " @" + std::to_string(c.line) + ":" + std::to_string(c.col));
  }
  return out;
}

TEST(ClientCalls, FetchAndVerbCalls) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"fetch('/api/users')", {"GET /api/users strong - raw=- @1:1"}},
      {"fetch(url, { method: 'post' })", {"POST <unresolved> weak - raw=- @1:1"}},
      {"fetch('/u', { 'method': 'PUT' })", {"PUT /u strong - raw=- @1:1"}},
      {"fetch('/x', opts)", {"GET /x medium - raw=- @1:1"}},
      {"fetch('/x', { method })", {"GET /x medium - raw=- @1:1"}},
      {"fetch('/x', { method: m })", {"GET /x medium - raw=- @1:1"}},
      {"fetch(`/a/${b}`, {})", {"GET /a/${\xE2\x80\xA6} weak - raw=- @1:1"}},
      {"fetch()", {}},
      {"fetch(/* note */ '/a')", {"GET <unresolved> weak - raw=- @1:1"}},
      {"window.fetch('/x')", {}},
      {"  http.get('/a')", {"GET /a strong local:http raw=- @1:3"}},
      {"class C { m() {\n this.http.post(u, body) } }", {"POST <unresolved> weak field:http raw=- @2:2"}},
      {"this.api.client.get('/x'); getClient().get('/x'); axios('/x'); axios.request(cfg); http.Get('/x')", {}},
      {"map.get('key')", {"GET /key strong local:map raw=key @1:1"}},
      {"http.get()", {}},
      {"http.get('users/list')", {"GET /users/list strong local:http raw=users/list @1:1"}},
      {"http.get('https://u:p@h.example/a/b?q=1')", {"GET /a/b strong local:http raw=https://***@h.example/a/b?q=1 @1:1"}},
      // An awaited call with type arguments, which the grammar reads as a
      // call of `await http.get`, is the same request; so is one after void.
      {"async () => { await http.get<User[]>('/a'); await fetch<R>('/b'); void http.post<R>('/c') }",
       {"GET /a strong local:http raw=- @1:15", "GET /b strong - raw=- @1:45", "POST /c strong local:http raw=- @1:67"}},
  };
  for (const auto& c : cases) EXPECT_EQ(candidates(c.src), c.want) << c.src;
}

// The qnames of a snippet's ENDPOINT nodes, sorted, one per node entry.
std::vector<std::string> endpoint_qnames(const std::string& src) {
  Parsed p = parse(src);
  std::vector<std::string> hits;
  for (const auto& n : p.fp.nodes)
    if (p.kind(n.id) == nk::ENDPOINT) hits.push_back(p.qname(n.id));
  std::sort(hits.begin(), hits.end());
  return hits;
}

TEST(EndpointNodes, CellsNodesAndEdges) {
  Parsed p = parse(
      "import { client } from './client';\n"
      "function f() {\n"
      "  fetch('/api/users');\n"
      "  fetch('/api/users');\n"
      "  local.get('/dropped');\n"
      "  client.get('items');\n"
      "  fetch(`/u/${id}`, { method: 'delete' });\n"
      "}\n"
      "class Svc {\n"
      "  api: ApiService;\n"
      "  m() { this.api.get(this.api.build('/x')); }\n"
      "}\n"
      // A re-export hands a name on without binding it in the file.
      "export { local } from './local';\n");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE src::a", "FUNCTION src::a::f", "CLASS src::a::Svc", "METHOD src::a::Svc::m",
                           "ENDPOINT endpoint:DELETE:/u/${\xE2\x80\xA6}", "ENDPOINT endpoint:GET:/items",
                           "ENDPOINT endpoint:GET:/api/users", "ENDPOINT endpoint:GET:/api/users",
                           "ENDPOINT endpoint:GET:/x"}));
  std::vector<std::string> hits;
  for (const auto& n : p.fp.nodes)
    if (p.kind(n.id) == nk::ENDPOINT) hits.push_back(cell_text(n, ct::ENDPOINT_HIT));
  EXPECT_EQ(hits, (std::vector<std::string>{
                      R"({"method":"DELETE","path":"/u/${…}","file":"src/a.ts","line":7,"col":3,"confidence":"medium","template":"/u/${id}"})",
                      R"({"method":"GET","path":"/items","file":"src/a.ts","line":6,"col":3,"confidence":"strong","raw":"items"})",
                      R"({"method":"GET","path":"/api/users","file":"src/a.ts","line":4,"col":3,"confidence":"strong"})",
                      R"({"method":"GET","path":"/api/users","file":"src/a.ts","line":3,"col":3,"confidence":"strong"})",
                      R"({"method":"GET","path":"/x","file":"src/a.ts","line":11,"col":9,"confidence":"weak","wrapper":"build","wrapper_of":"ApiService"})"}));
  EXPECT_EQ(p.fp.nav.node_names.at(id_of(nk::ENDPOINT, "endpoint:GET:/api/users")), "GET /api/users");
  EXPECT_EQ(p.edges(ec::CALLS).size(), 5u);
  EXPECT_EQ(p.fp.edges.back().confidence, tarv_core::Confidence::Weak);
  // Each call carries its own site, also the two calls of one endpoint.
  std::vector<std::string> sites;
  for (const auto& e : p.fp.edges)
    if (e.category == ec::CALLS && p.kind(e.to) == nk::ENDPOINT)
      for (const auto& c : e.cells) sites.push_back(std::string(c.payload.str()));
  EXPECT_EQ(sites, (std::vector<std::string>{
                       R"({"emitter":"parser:typescript","file":"src/a.ts","line":6,"basis":"site"})",
                       R"({"emitter":"parser:typescript","file":"src/a.ts","line":5,"basis":"site"})",
                       R"({"emitter":"parser:typescript","file":"src/a.ts","line":3,"basis":"site"})",
                       R"({"emitter":"parser:typescript","file":"src/a.ts","line":2,"basis":"site"})",
                       R"({"emitter":"parser:typescript","file":"src/a.ts","line":10,"basis":"site"})"}));
  EXPECT_EQ(p.lines("[ts-endpoint-args]"),
            (std::vector<std::string>{
                "[ts-endpoint-args] wrapper=1 local=0 field=0 method=0 unresolved=0 file=src/a.ts"}));
}

TEST(EndpointNodes, CredentialsInUrlsAreMasked) {
  struct Case {
    std::string call, hit;
  } cases[] = {
      {"fetch('https://admin:s3cret@billing.example.com/v1/invoices?token=abc')",
       R"({"method":"GET","path":"/v1/invoices","file":"src/a.ts","line":1,"col":16,"confidence":"strong","raw":"https://***@billing.example.com/v1/invoices?token=***"})"},
      {"fetch(`https://bot:tok3n@api.example.com/u/${id}`)",
       R"({"method":"GET","path":"/u/${…}","file":"src/a.ts","line":1,"col":16,"confidence":"medium","raw":"https://***@api.example.com/u/${…}","template":"https://***@api.example.com/u/${id}"})"},
      {"fetch('https://ghp_abcdef@raw.example.com/x')",
       R"({"method":"GET","path":"/x","file":"src/a.ts","line":1,"col":16,"confidence":"strong","raw":"https://***@raw.example.com/x"})"},
      {"fetch('https://raw.example.com/x')",
       R"({"method":"GET","path":"/x","file":"src/a.ts","line":1,"col":16,"confidence":"strong","raw":"https://raw.example.com/x"})"},
  };
  for (const auto& c : cases) {
    Parsed p = parse("function f() { " + c.call + "; }\n");
    std::vector<std::string> hits;
    for (const auto& n : p.fp.nodes)
      if (p.kind(n.id) == nk::ENDPOINT) hits.push_back(cell_text(n, ct::ENDPOINT_HIT));
    EXPECT_EQ(hits, std::vector<std::string>{c.hit}) << c.call;
  }
}

TEST(ReceiverGate, DropsUnresolvedCallsThroughNonHttpFields) {
  Parsed p = parse(
      "import { inject } from '@angular/core';\n"
      "class Svc {\n"
      "  api = inject(MyHttpService);\n"
      "  store = inject(Store);\n"
      "  client = new AxiosInstanceWrapper();\n"
      "  constructor(private http: HttpClient, private cache: Cache) {}\n"
      "  m(key) {\n"
      "    this.http.get(key); this.cache.get(key); this.cache.get('/literal');\n"
      "    this.api.get(key); this.store.get(key); this.store.get(key); this.client.get(key); this.other.get(key);\n"
      "  }\n"
      "}\n");
  EXPECT_EQ(p.lines("[ts-endpoint-gate]"),
            (std::vector<std::string>{"[ts-endpoint-gate] dropped non-HTTP receivers=4 "
                                      "(types=AxiosInstanceWrapper:1,Cache:1,Store:2) file=src/a.ts"}));
  std::vector<std::string> hits;
  for (const auto& n : p.fp.nodes)
    if (p.kind(n.id) == nk::ENDPOINT) hits.push_back(p.qname(n.id));
  EXPECT_EQ(hits.size(), 4u);  // other, api, the literal through cache, http

  // Without the inject import the inject fields give no type, so nothing is dropped through them.
  Parsed q = parse("class Svc { store = inject(Store); m(k) { this.store.get(k); } }\n");
  EXPECT_TRUE(q.lines("[ts-endpoint-gate]").empty());
  EXPECT_TRUE(is_http_client_type("AxiosInstance"));
  EXPECT_TRUE(is_http_client_type("MyHttpClient"));
  EXPECT_FALSE(is_http_client_type(""));
  EXPECT_FALSE(is_http_client_type("http"));
}

// Settings getters and key lookups are no requests: a first argument with
// a space, or a bare word on a receiver that is no HTTP client, is no URL.
TEST(ReceiverGate, DropsArgumentsThatAreNoUrl) {
  Parsed p = parse(
      "import { Dimensions } from 'react-native';\n"
      "import axios from 'axios';\n"
      "import { client, cache } from './client';\n"
      "class Server {\n"
      "  constructor(private svc: HttpClient, private api: ApiService) {}\n"
      "  m() { this.app.get('trust proxy fn'); this.settings.get('etag'); this.svc.get('health'); this.api.get('users'); }\n"
      "}\n"
      "function f(id) {\n"
      "  Dimensions.get('window'); cache.get('session-key'); axios.get('/a b');\n"
      "  axios.get('orders'); client.get('items'); fetch('data.json'); axios.get(`/u/${id}`); cache.get('/kept');\n"
      "}\n");
  std::vector<std::string> hits;
  for (const auto& n : p.fp.nodes)
    if (p.kind(n.id) == nk::ENDPOINT) hits.push_back(p.qname(n.id));
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, (std::vector<std::string>{"endpoint:GET:/data.json", "endpoint:GET:/health", "endpoint:GET:/items",
                                            "endpoint:GET:/kept", "endpoint:GET:/orders",
                                            "endpoint:GET:/u/${\xE2\x80\xA6}", "endpoint:GET:/users"}));
}

// A router or an app held in a field or imported registers routes with the
// receiver.verb('/path', handler) shape of a request; such a call is no
// client endpoint, whatever its path, while requests on other receivers stay.
TEST(ReceiverGate, DropsRouteRegistrationsOnRoutersAndApps) {
  Parsed p = parse(
      "import { Router } from 'express';\n"
      "import { app, usersRouter, routes, server, api, service } from './server';\n"
      "export class UsersController {\n"
      "  public path = '/users';\n"
      "  public router = Router();\n"
      "  constructor(private http: HttpClient) {\n"
      "    this.router.get(`${this.path}/:id`, this.show);\n"
      "    this.router.post('/users', this.create);\n"
      "    this.app.get('/health', (req, res) => res.send('ok'));\n"
      "    this.http.get('/remote/users');\n"
      "  }\n"
      "}\n"
      "app.put('/users/:id', update); usersRouter.delete('/users/:id', remove);\n"
      "routes.get('/a', h); server.get('/b', h); fastify.get('/c', h);\n"
      "api.get('/kept/api'); service.post('/kept/service', body);\n");
  std::vector<std::string> hits;
  for (const auto& n : p.fp.nodes)
    if (p.kind(n.id) == nk::ENDPOINT) hits.push_back(p.qname(n.id));
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, (std::vector<std::string>{"endpoint:GET:/kept/api", "endpoint:GET:/remote/users",
                                            "endpoint:POST:/kept/service"}));
}

// A local client taken from the imported inject is a request like one on an
// injected field; other locals stay dropped.
TEST(ReceiverGate, InjectedLocalClients) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"import { inject } from '@angular/core';\n"
       "import { HttpClient } from '@angular/common/http';\n"
       "export function loadOrders() { const http = inject(HttpClient); return http.get('/api/orders'); }\n"
       "export const resolveUser = () => { const h = inject(HttpClient); return h.post('/api/users', {}); };\n"
       "export function typed() { const c: HttpClient = inject(HttpClient); c.get('/api/typed'); c.get('/api/typed'); }\n"
       "function other() { const store = inject(Store); const alias = http2; store.get('/a'); alias.get('/b'); }\n",
       {"endpoint:GET:/api/orders", "endpoint:GET:/api/typed", "endpoint:GET:/api/typed", "endpoint:POST:/api/users"}},
      // Without the inject import, or with a shadowing parameter, nothing is known of the local.
      {"function f() { const http = inject(HttpClient); return http.get('/api/orders'); }\n", {}},
      {"import { inject as di } from '@angular/core';\n"
       "function f(http) { return http.get('/api/p'); }\n"
       "function g() { const c = di(HttpClient); return c.get('/api/q'); }\n",
       {"endpoint:GET:/api/q"}},
      // An inject imported under a second name after a first use counts from then on.
      {"import { inject as a } from 'x';\n"
       "function f() { const h = a(HttpClient); h.get('/api/a'); const k = b(HttpClient); k.get('/api/early'); }\n"
       "import { inject as b } from 'y';\n"
       "function g() { const k = b(HttpClient); k.get('/api/b'); const m = c(HttpClient); m.get('/api/c'); }\n",
       {"endpoint:GET:/api/a", "endpoint:GET:/api/b"}},
      // A client taken at the top serves every function that does not shadow it.
      {"import { inject } from '@angular/core';\n"
       "const http = inject(HttpClient);\n"
       "function f() { http.get('/api/f'); }\n"
       "function g(http) { http.get('/api/g'); }\n"
       "function h() { if (x) { http.get('/api/h'); } }\n",
       {"endpoint:GET:/api/f", "endpoint:GET:/api/h"}},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_qnames(c.src), c.want) << c.src;
}

// The request-handler factories of the mock service worker declare how a
// mocked request is answered; their calls send nothing.
TEST(ReceiverGate, MockServiceWorkerHandlersAreNoRequests) {
  EXPECT_EQ(endpoint_qnames("import { http, HttpResponse } from 'msw';\n"
                            "import { rest as r } from 'msw';\n"
                            "import { client } from './client';\n"
                            "export function handlers() {\n"
                            "  return [http.get('/api/users', () => HttpResponse.json([])), r.post('/api/login', resolver)];\n"
                            "}\n"
                            "export function load() { return client.get('/api/users'); }\n"),
            std::vector<std::string>{"endpoint:GET:/api/users"});
}

TEST(UrlPrefix, BuildersAndTheirPrefixMember) {
  Parsed p = parse(
      "class Api {\n"
      "  url(path) { return this.basePath + path; }\n"
      "  viaHelper(p) { return this.helper() + p; }\n"
      "  helper() { return this.deeper(); }\n"
      "  deeper() { return cfg.API_ROOT; }\n"
      "  both(p) { return this.basePath + this.apiRoot + p; }\n"
      "  keyed(p) { return this.apiPath + cfg.API_PATH + p; }\n"
      "  loop(p) { return this.loop(p) + this.#routePrefix; }\n"
      "  far(p) { return this.l1(); } l1() { return this.l2(); } l2() { return this.l3(); } l3() { return this.urlPrefix; }\n"
      "  none() { return this.basePath; }\n"
      "}\n");
  auto fact = [&](std::string_view m) -> std::string {
    auto it = p.fp.nav.facts.find(id_of(nk::METHOD, std::string("src::a::Api::") + std::string(m)));
    if (it == p.fp.nav.facts.end()) return "<none>";
    return std::get<tarv_code_domain::NavFact::RefName>(it->second.at(0).v).name;
  };
  EXPECT_EQ(fact("url"), "basePath");
  EXPECT_EQ(fact("viaHelper"), "API_ROOT");
  EXPECT_EQ(fact("both"), "<none>");
  EXPECT_EQ(fact("keyed"), "apiPath");
  EXPECT_EQ(fact("loop"), "#routePrefix");  // as written, like the line below
  EXPECT_EQ(fact("far"), "<none>");
  EXPECT_EQ(fact("none"), "<none>");
  EXPECT_EQ(p.lines("[ts-url-prefix]"),
            (std::vector<std::string>{
                "[ts-url-prefix] builders=4 ambiguous=1 keys=#routePrefix,API_ROOT,apiPath,basePath file=src/a.ts"}));
}

// The builder scan as the three-level walk with its seen set reads it, over
// many small call graphs with cycles, self-calls, hubs and mentions that
// share a key: the scan that reads each callable once answers alike.
TEST(UrlPrefix, ScanAnswersAsTheLevelWalk) {
  auto walk = [](const absl::flat_hash_map<NodeId, size_t>& counts, const std::vector<UrlPrefixRef>& refs,
                 const std::vector<tarv_core::Edge>& edges) {
    std::map<uint64_t, std::vector<NodeId>> calls;
    for (const auto& e : edges) {
      if (e.category != tarv_code_domain::edge_category::CALLS) continue;
      auto& l = calls[e.from.value];
      if (counts.contains(e.from) && counts.contains(e.to) && std::find(l.begin(), l.end(), e.to) == l.end())
        l.push_back(e.to);
    }
    std::map<uint64_t, std::vector<std::pair<size_t, std::string>>> mentions;
    for (const auto& r : refs) mentions[r.from.value].emplace_back(r.start_byte, r.name);
    for (auto& [id, l] : mentions) std::sort(l.begin(), l.end());
    std::vector<NodeId> ids;
    for (const auto& [id, n] : counts)
      if (n != 0) ids.push_back(id);
    std::sort(ids.begin(), ids.end(), [](NodeId x, NodeId y) { return x.value < y.value; });
    std::vector<std::string> out;
    for (NodeId b : ids) {
      std::set<uint64_t> seen{b.value};
      std::vector<NodeId> level{b};
      std::vector<std::pair<std::string, std::string>> keys;
      for (int depth = 0; depth < 3; ++depth) {
        for (NodeId id : level)
          for (const auto& [at, name] : mentions[id.value]) {
            std::string key = prefix_name_key(name);
            if (std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; }))
              keys.emplace_back(key, name);
          }
        std::vector<NodeId> next;
        for (NodeId id : level)
          for (NodeId c : calls[id.value])
            if (seen.insert(c.value).second) next.push_back(c);
        level = next;
      }
      if (keys.size() == 1) out.push_back(std::to_string(b.value) + "=" + keys[0].second);
      if (keys.size() > 1) out.push_back(std::to_string(b.value) + "?");
    }
    return out;
  };
  const char* names[] = {"basePath", "base_path", "apiRoot", "API_ROOT", "#urlPrefix", "apiPath"};
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const int n = 2 + static_cast<int>(rng() % 9);
    absl::flat_hash_map<NodeId, size_t> counts;
    for (int i = 1; i <= n; ++i) counts[NodeId{static_cast<uint64_t>(i)}] = rng() % 3;
    std::vector<tarv_core::Edge> edges;
    for (int e = static_cast<int>(rng() % (3 * n)); e > 0; --e)
      edges.push_back(tarv_core::Edge{NodeId{1 + rng() % n}, NodeId{1 + rng() % (n + 1)},
                                      rng() % 5 ? tarv_code_domain::edge_category::CALLS
                                                : tarv_code_domain::edge_category::USES,
                                      tarv_core::Confidence::Strong, {}});
    std::vector<UrlPrefixRef> refs;
    for (int m = static_cast<int>(rng() % n); m > 0; --m)
      refs.push_back(UrlPrefixRef{NodeId{1 + rng() % n}, names[rng() % 6], static_cast<size_t>(rng() % 50)});
    UrlPrefixScan scan = url_prefix_facts(counts, refs, edges);
    std::vector<std::string> got;
    for (const auto& [id, name] : scan.builders) got.push_back(std::to_string(id.value) + "=" + name);
    std::vector<std::string> want = walk(counts, refs, edges), want_builders;
    uint64_t want_ambiguous = 0;
    for (const auto& w : want) (w.back() == '?' ? (void)++want_ambiguous : want_builders.push_back(w));
    ASSERT_EQ(got, want_builders) << "round " << round;
    ASSERT_EQ(scan.ambiguous, want_ambiguous) << "round " << round;
  }
}

}  // namespace

}  // namespace endpoints_test
