// Client route tables and the readers under them. A table's result renders
// as one line per route node, its references after it, then the counters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "parsers/code/extractors/src/nav_routes/nav_routes.h"
#include "parsers/code/extractors/src/nav_routes/readers.h"
#include "parsers/code/extractors/src/nav_routes/scan.h"

namespace tarv_code_extractors::nav_routes {
namespace nav_routes_test {

namespace ec = tarv_code_domain::edge_category;
const tarv_core::NodeId kModule{7};
const tarv_core::RepoId kRepo{3};

std::string render(const NavRouteOut& out) {
  std::string s;
  for (const auto& n : out.nodes) {
    s += out.nav.node_qnames.at(n.id);
    if (n.cells.size() == 2 && n.cells[1].cell_type == tarv_code_domain::cell_type::ORIGIN) s += "*";
    for (const auto& r : out.refs) {
      if (r.from != n.id) continue;
      s += r.category == ec::HANDLED_BY ? " H:" : " N:";
      s += tarv_code_domain::debug_text(r.qualifier) == "Bare(\"" + r.qualifier.name() + "\")"
               ? r.qualifier.name()
               : tarv_code_domain::debug_text(r.qualifier);
      s += "@" + std::to_string(r.line);
    }
    s += "; ";
  }
  s += "m" + std::to_string(out.marked) + " b" + std::to_string(out.bound) + " r" + std::to_string(out.redirects) +
       " c" + std::to_string(out.children) + " x" + std::to_string(out.rejected) + " a" +
       std::to_string(out.catchall);
  return s;
}

std::string table(std::string_view text) { return render(extract_route_tables(text, kModule, kRepo)); }

TEST(NavRoutes, RouteObjectsTable) {
  struct Case {
    std::string name, text, want;
  };
  const std::vector<Case> cases = {
      {"nested children and an index route",
       "const routes = [{ path: '/', element: <Layout/>, children: [\n"
       "  { index: true, element: <Home/> },\n  { path: 'users/:id', element: <User/> }] }];",
       "page:/* H:Layout@0 H:Home@1; page:/users/:id* H:User@2; m2 b3 r0 c2 x0 a0"},
      {"no route key", "x = { path: '/api/users', method: 'GET' }", "m0 b0 r0 c0 x1 a0"},
      {"template path", "r = [{ path: `/u/${id}`, component: User }]", "m0 b0 r0 c0 x1 a0"},
      {"path not a literal", "r = [{ path: ROUTES.home, component: Home }]", "m0 b0 r0 c0 x0 a0"},
      {"angular redirects, top level and nested",
       "[{ path: '', redirectTo: 'heroes', pathMatch: 'full' },\n"
       " { path: 'admin', children: [{ path: '', redirectTo: 'heroes', pathMatch: 'full' }] }]",
       "page:/* N:/heroes@0; page:/admin* N:/admin/heroes@1; m2 b0 r2 c1 x0 a0"},
      {"element redirect is relative to the route",
       "[{ path: '/app', children: [{ path: 'old', element: <Navigate to=\"new\" /> }] }]",
       "page:/app*; page:/app/old* N:/app/old/new@0; m2 b0 r1 c1 x0 a0"},
      {"lazy handlers",
       "[{ path: '/about', component: () => import('./views/About.vue') },\n"
       " { path: '/x', loadComponent: () => import('./x.component').then(m => m.XComponent) },\n"
       " { path: '/list', lazy: () => import('./pages/user-list/index.tsx') },\n"
       " { path: '/q', component: Pages.Home }]",
       "page:/about* H:About@0; page:/x* H:XComponent@1; page:/list* H:user-list@2; "
       "page:/q* H:Attribute { base: \"Pages\", name: \"Home\" }@3; m4 b4 r0 c0 x0 a0"},
      {"vue patterns and catch-alls",
       "[{ path: '/user/:id(\\\\d+)', component: User }, { path: '/:pathMatch(.*)*', component: NotFound },\n"
       " { path: '/a b', component: X }]",
       "page:/user/:id(\\\\d+)* H:User@0; page:/:pathMatch(.*)** H:NotFound@0; m2 b2 r0 c0 x1 a1"},
      {"vue named views: the default view handles the route",
       "[{ path: '/user/:id', components: { default: User, sidebar: Sidebar } },\n"
       " { path: '/home', components: { LeftSidebar, 'default': () => import('./views/Home.vue') } },\n"
       " { path: '/side', components: { sidebar: Sidebar } }]",
       "page:/user/:id* H:User@0; page:/home* H:Home@1; page:/side*; m3 b2 r0 c0 x0 a0"},
      // A record outside its enclosing record's children, or under one
      // whose path is refused, takes the parent further down.
      {"parents past other values and refused paths",
       "[{ path: '/g', children: [{ path: 'p', component: P, meta: { x: [{ path: 'c', component: C }] },\n"
       "   children: [{ path: 'k', component: K }] }] },\n"
       " { path: '/h', children: [{ path: 'a b', component: X,\n"
       "   children: [{ path: 'd', component: D, meta: { path: 'e', component: E } }] }] }]",
       "page:/g*; page:/g/p* H:P@0; page:/g/c* H:C@0; page:/g/p/k* H:K@1; page:/h*; page:/h/d* H:D@3; "
       "page:/h/e* H:E@3; m7 b5 r0 c5 x1 a0"},
      {"redirects known only at run time",
       "[{ path: '/old', redirect: `/users/${id}` }, { path: '', redirectTo: `${HOME}` },\n"
       " { path: '/o', element: <Navigate to={`/u/${x}`} /> }, { path: '/s', redirect: `/search?q=${q}` }]\n"
       "<Route path=\"/j\" element={<Navigate to={`/k/${id}`} />} />",
       "page:/old*; page:/*; page:/o*; page:/s* N:/search@1; page:/j*; m5 b0 r1 c0 x0 a0"},
      {"same path twice: one node, two handlers",
       "[{ path: '/d', component: A }, { path: '/d', component: B }, { path: '/d', component: A }]",
       "page:/d* H:A@0 H:B@0; m1 b2 r0 c0 x0 a0"},
      {"comments, strings and regular expressions do not confuse the lexer",
       "const re = /[{]/g; const s = '{ path: \"/no\" }'; // { path: '/c', component: C }\n"
       "const t = `${ {a: 1} }`; [{ path: '/yes', component: Y }]",
       "page:/yes* H:Y@1; m1 b1 r0 c0 x0 a0"},
      {"a comment after the last value is not part of it",
       "[{\n  path: '',\n  component: Home // landing page\n},\n{ component: Users, path: 'users' /* list */ },\n"
       " { path: 'old', redirectTo: 'users' // bookmarks\n }]",
       "page:/* H:Home@0; page:/users* H:Users@4; page:/old* N:/users@5; m3 b2 r1 c0 x0 a0"},
      {"an apostrophe of element text is no string",
       "[{ path: '/', element: <Root/>, children: [\n"
       "  { path: '*', element: <p>There's nothing here</p> },\n  { path: 'about', element: <About/> }] }]",
       "page:/* H:Root@0; page:/**; page:/about* H:About@2; m3 b2 r0 c2 x0 a1"},
      {"unterminated comment ends the object scan", "/* unterminated [{ path: '/a', component: A }]",
       "m0 b0 r0 c0 x0 a0"},
      // A `}` closes the nearest object or substitution through the arrays
      // and groups above it, and stops at a template literal.
      {"brace closes through brackets",
       "[{ path: '/a', component: A, x: [(1 }, { path: '/b', component: B, t: `${ [ }` }]",
       "page:/a* H:A@0; page:/b* H:B@0; m2 b2 r0 c0 x0 a0"},
      {"brace in a template is no closer", "[{ path: '/c', component: C, t: `}` }]",
       "page:/c* H:C@0; m1 b1 r0 c0 x0 a0"},
  };
  for (const Case& c : cases) EXPECT_EQ(table(c.text), c.want) << c.name;
}

TEST(NavRoutes, DeepBracketsLeaveTheTableAfterThem) {
  // Thousands of open brackets, each stray `}` finding no object among them.
  std::string text = std::string(20000, '[') + std::string(20000, '}') + "\n";
  text += "[{ path: '/late', component: Late }]";
  EXPECT_EQ(table(text), "page:/late* H:Late@1; m1 b1 r0 c0 x0 a0");
}

// The regular-expression literal from `slash`, read one byte at a time.
size_t plain_regex_end(std::string_view s, size_t slash) {
  bool in_class = false;
  for (size_t j = slash + 1; j < s.size(); ++j) {
    if (s[j] == '\n') return std::string_view::npos;
    if (s[j] == '\\')
      ++j;
    else if (s[j] == '[')
      in_class = true;
    else if (s[j] == ']')
      in_class = false;
    else if (s[j] == '/' && !in_class)
      return j + 1;
  }
  return std::string_view::npos;
}

TEST(NavRoutes, RegexEndsMatchThePlainScan) {
  std::mt19937 rng(11);
  const char alphabet[] = {'/', '[', ']', '\\', '\n', 'a'};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const size_t len = rng() % 80;
    for (size_t i = 0; i < len; ++i) s += alphabet[rng() % sizeof alphabet];
    RegexEnds ends(s);
    for (int q = 0; q < 30; ++q) {
      const size_t slash = len == 0 ? 0 : rng() % (len + 1);
      ASSERT_EQ(ends.find(slash), plain_regex_end(s, slash)) << s << " from " << slash;
    }
  }
}

TEST(NavRoutes, UnclosedRegexesLeaveTheTableAfterThem) {
  // Each `/` after `(` opens a regular expression whose class never closes.
  const std::string text = std::string("x = ") + [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "(/[";
    return s;
  }() + "\n[{ path: '/late', component: Late }]";
  EXPECT_EQ(table(text), "page:/late* H:Late@1; m1 b1 r0 c0 x0 a0");
}

TEST(NavRoutes, JsxRoutesTable) {
  struct Case {
    std::string name, text, want;
  };
  const std::vector<Case> cases = {
      {"nested elements",
       "<Routes>\n<Route path=\"/a\" element={<A/>}>\n  <Route path=\"b\" element={<B/>}/>\n</Route>\n</Routes>",
       "page:/a* H:A@1; page:/a/b* H:B@2; m2 b2 r0 c1 x0 a0"},
      {"layout route passes its parent's path",
       "<Route element={<Shell/>}>\n<Route path=\"x\" element={<X/>}/>\n<Route index element={<Home/>}/>\n"
       "<Route index={true} element={<H2/>}/>\n<Route index=\"true\" element={<No/>}/>\n</Route>",
       "page:/x* H:X@1; page:/* H:Home@2 H:H2@3; m2 b3 r0 c3 x0 a0"},
      {"catch-all and redirect element",
       "<Route path=\"*\" element={<NotFound/>}/>\n<Route path=\"/old\" element={<Navigate to=\"/new\" />}/>",
       "page:/** H:NotFound@0; page:/old* N:/new@1; m2 b1 r1 c0 x0 a1"},
      {"component attributes", "<Route path=\"/c\" Component={Page} />\n<Route path=\"/l\" lazy={() => import('./Lazy')}/>",
       "page:/c* H:Page@0; page:/l* H:Lazy@1; m2 b2 r0 c0 x0 a0"},
      {"commented-out routes are no routes and open no parent",
       "<Routes>\n{/* <Route path=\"/beta\"> */}\n<Route path=\"users\" element={<Users/>}/>\n"
       "{/*\n<Route path=\"/old\" element={<Old/>}/>\n*/}\n// <Route path=\"/gone\" element={<Old/>}/>\n"
       "<Route path=\"/s\" element={<S title=\"a // b\"/>}/>\n</Routes>",
       "page:/users* H:Users@2; page:/s* H:S@7; m2 b2 r0 c0 x0 a0"},
      {"an apostrophe of element text is no string",
       "<Route path=\"/\" element={<App/>}>\n"
       "<Route path=\"*\" element={<main style={{ padding: 1 }}><p>There's nothing here!</p></main>} />\n"
       "<Route path=\"a\" element={<A/>}/>\n</Route>",
       "page:/* H:App@0; page:/**; page:/a* H:A@2; m3 b2 r0 c2 x0 a1"},
  };
  for (const Case& c : cases) EXPECT_EQ(table(c.text), c.want) << c.name;
}

TEST(NavRoutes, PathLengthLimit) {
  const std::string ok = "/" + std::string(255, 'a');
  const std::string long_path = "/" + std::string(256, 'a');
  EXPECT_EQ(table("[{ path: '" + ok + "', component: A }]"), "page:" + ok + "* H:A@0; m1 b1 r0 c0 x0 a0");
  EXPECT_EQ(table("[{ path: '" + long_path + "', component: A }]"), "m0 b0 r0 c0 x1 a0");
}

TEST(NavRoutes, EmittedNodeShape) {
  const NavRouteOut out = emit_nav_routes({RouteRecord{"/p", std::nullopt, std::nullopt, 0, false, std::nullopt}}, kModule, kRepo);
  ASSERT_EQ(out.nodes.size(), 1u);
  const auto& n = out.nodes[0];
  EXPECT_EQ(n.confidence, tarv_core::Confidence::Medium);
  ASSERT_EQ(n.cells.size(), 2u);
  EXPECT_EQ(n.cells[0].payload, tarv_core::CellPayload::text("GET"));
  EXPECT_EQ(n.cells[1].payload.str(), R"({"provenance":"nav_route"})");
  EXPECT_EQ(out.nav.node_names.at(n.id), "/p");
}

TEST(NavRouteReaders, PathsTable) {
  EXPECT_EQ(normalize("a//b/./c/../d"), "/a/b/d");
  EXPECT_EQ(normalize(".."), "/");
  EXPECT_EQ(normalize(""), "/");
  EXPECT_EQ(compose(std::string("/app"), "/abs"), "/abs");
  EXPECT_EQ(compose(std::string("/app"), "x/../y"), "/app/y");
  EXPECT_EQ(compose(std::nullopt, "home"), "/home");
  for (std::string_view p : {"/user/:id(\\\\d+)", "/:pathMatch(.*)*"}) EXPECT_TRUE(is_route_path(p)) << p;
  for (std::string_view p : {"/a b", "/a(b)", "/x/${id}", "users", "/a\tb"}) EXPECT_FALSE(is_route_path(p)) << p;
  for (std::string_view p : {"/*", "/**", "/:rest*", "/docs/[...slug]", "/[[...slug]]"})
    EXPECT_TRUE(is_catchall(p)) << p;
  for (std::string_view p : {"/a*b", "/:id", "/"}) EXPECT_FALSE(is_catchall(p)) << p;
  EXPECT_EQ(absolute_link("/a", "https://x.io/y"), std::nullopt);
  EXPECT_EQ(absolute_link("/a", "//cdn/y"), std::nullopt);
  EXPECT_EQ(absolute_link("/a", "mailto:x"), std::nullopt);
  EXPECT_EQ(absolute_link("/a/b", "../c?q=1#top"), "/a/c");
  EXPECT_EQ(absolute_link("/a", "/u/${id}"), std::nullopt);
  EXPECT_EQ(absolute_link("/a", "${HOME}"), std::nullopt);
  EXPECT_EQ(absolute_link("/a", "/search?q=${q}"), "/search");
}

TEST(NavRouteReaders, ValuesTable) {
  EXPECT_EQ(literal(" 'a' "), "a");
  EXPECT_EQ(literal("\"a\""), "a");
  EXPECT_EQ(literal("`a`"), "a");
  EXPECT_EQ(literal("'a\\'b'"), "a\\'b");
  EXPECT_EQ(literal("'a' + b"), std::nullopt);
  EXPECT_EQ(literal("x"), std::nullopt);
  EXPECT_EQ(ident_path("Home"), "Home");
  EXPECT_EQ(ident_path("pages.Home"), "pages.Home");
  for (std::string_view bad : {"1Home", ".Home", "Home.", "a..b", "a b"}) EXPECT_EQ(ident_path(bad), std::nullopt);
  auto component = [](std::string_view v) {
    const Element e = jsx_element(v);
    if (auto* c = std::get_if<ElementComponent>(&e)) return "C:" + c->name;
    if (auto* r = std::get_if<ElementRedirect>(&e)) return "R:" + r->to;
    return std::string("-");
  };
  EXPECT_EQ(component("<React.StrictMode><Suspense fallback={<Spin/>}><App/></Suspense></React.StrictMode>"), "C:App");
  EXPECT_EQ(component("<Navigate to=\"/login\" replace />"), "R:/login");
  EXPECT_EQ(component("<div/>"), "-");
  EXPECT_EQ(component("<Layouts.Main/>"), "C:Layouts.Main");
  EXPECT_EQ(lazy_import_handler("() => import('./views/About.vue')"), "About");
  EXPECT_EQ(lazy_import_handler("() => import('./x').then(m => m.XComponent)"), "XComponent");
  EXPECT_EQ(lazy_import_handler("() => import('./pages/user-list/index.tsx')"), "user-list");
  EXPECT_EQ(lazy_import_handler("() => import('./user.page')"), "UserPage");
  EXPECT_EQ(lazy_import_handler("() => import(path)"), std::nullopt);
  EXPECT_EQ(lazy_import_handler("() => import('./index')"), std::nullopt);
  // Comments before the specifier are white space (webpack's magic comments).
  EXPECT_EQ(lazy_import_handler("() => import(/* webpackChunkName: \"about\" */ '../views/About.vue')"), "About");
  EXPECT_EQ(lazy_import_handler("() => import(\n  // the admin chunk\n  /* webpackPrefetch: true */ './Admin.vue')"),
            "Admin");
  EXPECT_EQ(lazy_import_handler("() => import(/* unterminated './About.vue')"), std::nullopt);
  // A template specifier with a substitution names its module only at run
  // time: no name comes of it, and a `.then` name is imported from nowhere.
  struct Lazy {
    std::string_view value;
    std::optional<std::string> handler, specifier;
  };
  for (const Lazy& c : std::initializer_list<Lazy>{
           {"() => import(`./views/About.vue`)", "About", "./views/About.vue"},
           {"() => import(`./views/${name}.vue`)", std::nullopt, std::nullopt},
           {"() => import(`./pages/${page}/index.tsx`)", std::nullopt, std::nullopt},
           {"() => import(`./x/${n}`).then(m => m.XComponent)", "XComponent", std::nullopt},
       }) {
    const auto got = lazy_import(c.value);
    EXPECT_EQ(got ? std::optional(got->handler) : std::nullopt, c.handler) << c.value;
    EXPECT_EQ(got && got->source ? std::optional(got->source->specifier) : std::nullopt, c.specifier) << c.value;
  }
}

TEST(NavRouteReaders, ParseTag) {
  const std::string text = "<Route path=\"/a\" {...rest} index />";
  auto tag = parse_tag(text, 0);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->name, "Route");
  ASSERT_EQ(tag->attrs.size(), 2u);
  EXPECT_EQ(tag->attrs[0].second, "\"/a\"");
  EXPECT_EQ(tag->attrs[1].first, "index");
  EXPECT_FALSE(tag->attrs[1].second);
  EXPECT_TRUE(tag->self_closing);
  EXPECT_EQ(parse_tag("<Route a=\"" + std::string(4100, 'x') + "\">", 0), std::nullopt);
  EXPECT_EQ(parse_tag("<Route a={unbalanced >", 0), std::nullopt);
}

}  // namespace nav_routes_test
}  // namespace tarv_code_extractors::nav_routes
