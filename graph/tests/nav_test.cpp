// Navigation link binding (index, router choice, the four stages and the
// unmatched classes), the route helpers, and endpoint lifting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/build.h"
#include "graph/src/nav.h"
#include "graph/src/refs.h"
#include "graph/tests/fixture.h"

namespace tarv_graph::testing {
namespace nav_test {

using ::testing::ElementsAre;
using Q = tarv_code_domain::CallQualifier;

tarv_core::Cell nav_mark() {
  return {ct::ORIGIN, tarv_core::CellPayload::json(R"({"by":"x","provenance":"nav_route"})")};
}

TEST(Nav, RoutePathAndMark) {
  struct Row {
    std::string qname;
    std::optional<std::string> want;
  };
  for (const Row& r : std::vector<Row>{{"GET /users/{id} @UserController", "/users/{id}"},
                                       {"page:/about", "/about"},
                                       {"route:", ""},
                                       {"route:/x @web", "/x"},
                                       {"route:/x @a b", "/x @a b"},
                                       {"get /x", std::nullopt},
                                       {"GET", std::nullopt},
                                       {"GET x", std::nullopt},
                                       {"GET ", std::nullopt},
                                       {" /x", std::nullopt},
                                       {"POST /a b", "/a b"}}) {
    auto got = nav::nav_route_path(r.qname);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, r.want) << r.qname;
  }
  EXPECT_TRUE(nav::is_nav_route(std::vector<tarv_core::Cell>{nav_mark()}));
  EXPECT_FALSE(nav::is_nav_route(std::vector<tarv_core::Cell>{
      {ct::ORIGIN, tarv_core::CellPayload::bytes(R"("provenance":"nav_route")")}}));
  EXPECT_FALSE(nav::is_nav_route({}));
}

TEST(Nav, Classify) {
  auto text = [](const nav::Shape& s) {
    std::string out = s.kind == nav::Shape::Kind::Pattern ? "pattern" : s.kind == nav::Shape::Kind::Wildcard ? "wild" : "all";
    for (const auto& g : s.segs) out += " " + (g.param ? std::string("{}") : g.lit);
    if (s.kind == nav::Shape::Kind::Wildcard) out += s.optional ? " ?" : " +";
    return out;
  };
  EXPECT_EQ(text(nav::classify("/users/:id")), "pattern users {}");
  EXPECT_EQ(text(nav::classify("/docs/*")), "wild docs ?");
  EXPECT_EQ(text(nav::classify("/docs/:path+")), "wild docs +");
  EXPECT_EQ(text(nav::classify("/blog/[...slug]")), "wild blog +");
  EXPECT_EQ(text(nav::classify("/blog/[[...slug]]")), "wild blog ?");
  EXPECT_EQ(text(nav::classify("**")), "all");
  EXPECT_EQ(text(nav::classify("/")), "pattern");
}

// A web graph: one component module with links, client routes, server routes.
struct NavFixture {
  types::RepoGraph g;
  NodeId page, comp, helper;
  std::vector<FileBuilder> routes;

  explicit NavFixture(std::vector<std::pair<std::string, bool>> route_qnames,
                      std::string page_file = "web/pages/home.ts") {
    FileBuilder f(page_file);
    page = f.module("web::pages::home", "home");
    comp = f.child(nk::COMPONENT, page, "Home");
    helper = f.child(nk::FUNCTION, page, "helper");
    FileBuilder r("web/routes.ts");
    r.module("web::routes", "routes");
    for (const auto& [q, client] : route_qnames) {
      std::vector<tarv_core::Cell> extra;
      if (client) extra.push_back(nav_mark());
      r.node(nk::ROUTE, q, q, std::nullopt, extra);
    }
    std::vector<FileParse> parses;
    parses.push_back(f.take());
    parses.push_back(r.take());
    g = build::merge_parses(kRepo, std::move(parses)).graph;
    build::build_symbol_table(g);
  }
  // Binds links from the page module; answers the stats and one line per new edge.
  nav::NavStats bind(std::vector<std::string> targets, std::vector<std::string>* lines) {
    std::vector<tarv_code_domain::UnresolvedRef> refs;
    for (auto& t : targets) refs.push_back({page, page, Q::Bare{t}, ec::NAVIGATES_TO, 2});
    std::vector<const tarv_code_domain::UnresolvedRef*> ptrs;
    for (auto& r : refs) ptrs.push_back(&r);
    size_t before = g.edges.size();
    auto st = nav::resolve_nav_links(g, ptrs, calls::SiteFiles::of(g));
    for (size_t i = before; i < g.edges.size(); ++i) {
      const auto& e = g.edges[i];
      lines->push_back(name_of(g, e.to) + " [" + rule_of(e) + "] " + std::string(tarv_core::confidence_text(e.confidence)));
    }
    return st;
  }
};

TEST(Nav, BindingStages) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, bool>> routes;
    std::vector<std::string> links;
    std::vector<std::string> edges;
    std::string stats;  // exact param scoped suffix dead catchall server no_router href orphan
  };
  const std::vector<Row> rows = {
      {"exact beats param", {{"GET /users/:id", true}, {"GET /users/new", true}}, {"/users/new"},
       {"GET /users/new [exact] strong"}, "1 0 0 0 0 0 0 0 0 0"},
      {"param", {{"GET /users/:id", true}, {"GET /users/new", true}}, {"/users/42"},
       {"GET /users/:id [param] medium"}, "0 1 0 0 0 0 0 0 0 0"},
      {"anchor", {{"GET /users/new", true}}, {"href:/users/new?tab=2#top"}, {"GET /users/new [href_exact] medium"},
       "1 0 0 0 0 0 0 0 0 0"},
      {"optional tail", {{"page:/docs/*", true}}, {"/docs", "/docs/a/b"},
       {"page:/docs/* [scoped] medium"}, "0 0 2 0 0 0 0 0 0 0"},
      {"required tail", {{"page:/docs/:path+", true}}, {"/docs/a", "/docs"}, {"page:/docs/:path+ [scoped] medium"},
       "0 0 1 0 1 0 0 0 0 0"},
      {"suffix", {{"route::id/edit", true}}, {"/teams/7/edit"}, {"route::id/edit [suffix] weak"},
       "0 0 0 1 0 0 0 0 0 0"},
      {"placeholders never match by suffix", {{"route::id", true}}, {"/teams/7"}, {}, "0 0 0 0 1 0 0 0 0 0"},
      {"catch-all only", {{"page:**", true}}, {"/a", "/a"}, {}, "0 0 0 0 2 2 0 0 0 0"},
      {"server routes only", {{"GET /api/users", false}}, {"/api/users", "/x"}, {}, "0 0 0 0 0 0 0 2 0 0"},
      {"server path", {{"GET /api/users", false}, {"page:/home", true}}, {"/api/users"}, {}, "0 0 0 0 0 0 1 0 0 0"},
      {"unmatched anchor", {{"page:/home", true}}, {"href:/nowhere"}, {}, "0 0 0 0 0 0 0 0 1 0"},
      {"two links, one edge", {{"page:/home", true}}, {"/home", "/home/"}, {"page:/home [exact] strong"},
       "2 0 0 0 0 0 0 0 0 0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    NavFixture f(r.routes);
    std::vector<std::string> lines;
    auto st = f.bind(r.links, &lines);
    EXPECT_EQ(lines, r.edges);
    EXPECT_EQ(st.links, r.links.size());
    EXPECT_EQ(fmt::format("{} {} {} {} {} {} {} {} {} {}", st.exact, st.param, st.scoped, st.suffix, st.dead,
                          st.catchall, st.server, st.no_router, st.href_unmatched, st.orphan),
              r.stats);
    // Dead links go back once per (source, text).
    EXPECT_EQ(f.g.unresolved_refs.size(), st.dead == 0 ? 0u : 1u);
  }
}

TEST(Nav, RouterOwnersNarrowTheMatch) {
  struct Row {
    std::string page_file;
    std::vector<std::pair<std::string, bool>> routes;
    std::vector<std::string> edges;
  };
  const std::vector<Row> rows = {
      {"web/pages/home.ts", {{"page:/home @web", true}, {"page:/home @admin", true}}, {"page:/home @web [exact] strong"}},
      {"lib/x.ts",
       {{"page:/home @web", true}, {"page:/home @admin", true}},
       {"page:/home @web [exact] strong", "page:/home @admin [exact] strong"}},
      {"web/pages/home.ts", {{"page:/home @admin", true}}, {"page:/home @admin [exact] strong"}},
      {"my web/home.ts", {{"page:/home @my%20web", true}, {"page:/home @x", true}}, {"page:/home @my%20web [exact] strong"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.page_file);
    NavFixture f(r.routes, r.page_file);
    std::vector<std::string> lines;
    f.bind({"/home"}, &lines);
    EXPECT_EQ(lines, r.edges);
  }
}

TEST(Nav, OrphansAndLifting) {
  NavFixture f({{"page:/home", true}});
  // Orphans: a non-bare qualifier, and a source without a kind.
  std::vector<tarv_code_domain::UnresolvedRef> refs{
      {f.page, f.page, Q::Attribute{"a", "b"}, ec::NAVIGATES_TO, 1},
      {id_of(nk::FUNCTION, "nowhere"), f.page, Q::Bare{"/home"}, ec::NAVIGATES_TO, 1},
      {f.page, f.page, Q::Bare{"/home"}, ec::NAVIGATES_TO, 1},
      {f.page, f.page, Q::Bare{"/dead"}, ec::NAVIGATES_TO, 1},
  };
  calls::EvidenceTally tally;
  ::testing::internal::CaptureStderr();
  calls::resolve_refs(f.g, refs, tally);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[nav] links=4 resolved=1 (exact=1 param=0 scoped=0 suffix=0) dead=1 catchall=0 server=0 no_router=0 "
            "href_unmatched=0 orphan=2 lifted=2\n");
  // The module's edge and its dead link now start at its one component.
  auto navs = edges_of(f.g, ec::NAVIGATES_TO);
  ASSERT_EQ(navs.size(), 1u);
  EXPECT_EQ(navs[0]->from, f.comp);
  ASSERT_EQ(f.g.unresolved_refs.size(), 1u);
  EXPECT_EQ(f.g.unresolved_refs[0].from, f.comp);
}

TEST(Nav, LiftingDeduplicatesAndSkipsServerRoutesAndAmbiguousModules) {
  FileBuilder f("web/home.ts"), r("web/routes.ts"), two("web/two.ts");
  NodeId page = f.module("web::home", "home");
  NodeId comp = f.child(nk::CLASS, page, "Home");
  f.parse().nodes.back().cells.push_back({ct::ROLE, tarv_core::CellPayload::json(R"({"roles":["COMPONENT"]})")});
  NodeId rm = r.module("web::routes", "routes");
  NodeId client = r.node(nk::ROUTE, "page:/home", "home", rm, {nav_mark()});
  NodeId server = r.node(nk::ROUTE, "GET /api", "api", rm);
  NodeId tm = two.module("web::two", "two");
  two.child(nk::COMPONENT, tm, "A");
  two.child(nk::COMPONENT, tm, "B");
  f.edge(page, client, ec::NAVIGATES_TO);
  f.edge(comp, client, ec::NAVIGATES_TO);  // the lifted edge duplicates this one
  r.edge(client, page, ec::HANDLED_BY);
  r.edge(server, page, ec::HANDLED_BY);
  two.edge(tm, client, ec::NAVIGATES_TO);
  std::vector<FileParse> parses;
  parses.push_back(f.take());
  parses.push_back(r.take());
  parses.push_back(two.take());
  auto g = build::merge_parses(kRepo, std::move(parses)).graph;
  EXPECT_EQ(nav::lift_nav_endpoints(g), 2u);
  std::vector<std::string> lines;
  for (const auto& e : g.edges) lines.push_back(name_of(g, e.from) + " -> " + name_of(g, e.to));
  EXPECT_THAT(lines, ElementsAre("web::home::Home -> page:/home", "page:/home -> web::home::Home",
                                 "GET /api -> web::home", "web::two -> page:/home"));
}

}  // namespace nav_test
}  // namespace tarv_graph::testing
