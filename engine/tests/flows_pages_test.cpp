// Page flow: pages, links, redirects, dead links with their catch-alls, and
// unlinked pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "engine/src/flows/pages.h"
#include "engine/tests/flows_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::pages {
namespace flows_pages_test {

using namespace tarv_engine::flows_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(PageFlowTest, RootCatchAlls) {
  for (const char* yes : {"/*", "**", "/[...slug]", "[[...slug]]", "/:pathMatch(.*)*", ":all+", " /** "})
    EXPECT_TRUE(is_root_catchall(yes)) << yes;
  for (const char* no : {"/[...]", "[[...]]", "/:id", ":*", "*x", "/app/*", "/docs/[...slug]", "/", ""})
    EXPECT_FALSE(is_root_catchall(no)) << no;
}

struct Pages : Fixture {
  NodeId page(uint64_t id, std::string qname) {
    return node(id, nk::ROUTE, "", qname, std::nullopt, {origin(R"({"provenance":"nav_route"})")});
  }
  void ref(uint64_t from, std::string text, tarv_core::EdgeCategoryId cat = ec::NAVIGATES_TO) {
    m.repos.back().unresolved_refs.push_back(tarv_code_domain::UnresolvedRef{
        NodeId(from), NodeId(0), tarv_code_domain::CallQualifier::Bare{std::move(text)}, cat, 0});
  }
};

Pages site() {
  Pages f;
  f.repo(1);
  f.page(1, "route:/about @src/router.ts");
  f.page(2, "route:/login");
  f.page(3, "route:/home");
  f.page(4, "route:/old");
  f.page(5, "route:/");
  f.page(6, "route:/** @apps/web");
  f.page(7, "route:/[...slug] @apps/web/admin");
  f.page(8, "route:/unused @src/router.ts");
  f.page(9, "Widget");  // a client route without a path
  f.node(10, nk::ROUTE, "GET /api/users/:id", "GET /api/users/:id");
  f.node(20, nk::COMPONENT, "Nav", "Nav", "src/nav.tsx");
  f.node(21, nk::COMPONENT, "Admin", "Admin", "apps/web/admin/x.ts");
  f.node(22, nk::FUNCTION, "util", "util", "lib/y.ts");
  f.node(30, nk::COMPONENT, "b.Page", "b.Page", "src/b.tsx");
  f.node(31, nk::COMPONENT, "a.Page", "a.Page", "src/a.tsx");
  f.edge(1, 30, ec::HANDLED_BY).edge(1, 31, ec::HANDLED_BY);
  f.edge(20, 1, ec::NAVIGATES_TO, Confidence::Medium);
  f.edge(4, 3, ec::NAVIGATES_TO).edge(4, 2, ec::NAVIGATES_TO);
  f.edge(6, 2, ec::NAVIGATES_TO);
  f.edge(20, 9, ec::NAVIGATES_TO);
  f.ref(20, "/api/users/:id#top");
  f.ref(20, "/api/users/42?tab=1");
  f.ref(20, "href:/about");
  f.ref(20, "/missing");
  f.ref(20, "/missing");
  f.ref(21, "/missing");
  f.ref(22, "/gone");
  f.ref(22, "/gone", ec::CALLS);
  f.repo(2);
  f.page(40, "route:/* @lib");
  f.cross(20, 1, ec::NAVIGATES_TO, Confidence::Weak);
  return f;
}

TEST(PageFlowTest, PagesLinksAndRedirects) {
  Pages f = site();
  tarv_testing::StderrCapture cap;
  PageFlow p = page_flow(f.m);
  std::string err = cap.take();
  std::vector<std::string> paths;
  for (const auto& r : p.pages) paths.push_back(r.path);
  EXPECT_THAT(paths, ElementsAre("/", "/*", "/**", "/[...slug]", "/about", "/home", "/login", "/old", "/unused"));
  const PageRecord& about = p.pages[4];
  EXPECT_EQ(about.handler, "a.Page");
  EXPECT_EQ(about.handler_file, "src/a.tsx");
  EXPECT_EQ(about.inbound_links, 1u);
  EXPECT_EQ(p.pages[7].redirect_to, "/home");
  EXPECT_EQ(p.pages[6].inbound_links, 2u);  // /login: two redirects
  EXPECT_TRUE(p.pages[2].catchall);
  ASSERT_EQ(p.links.size(), 1u);  // redirects make no link; the cross copy counts once
  EXPECT_EQ(p.links[0].from_qname, "Nav");
  EXPECT_EQ(p.links[0].confidence, "medium");
  EXPECT_THAT(p.unlinked, ElementsAre("/old", "/unused @src/router.ts"));
  EXPECT_THAT(err, HasSubstr("[pages] dead refs a server route serves, dropped: 1"));
  EXPECT_EQ(p.marker("python", 2), "[pages] surface=python repos=2 pages=9 links=1 dead=4 unlinked=2");
}

TEST(PageFlowTest, DeadLinksAndCatchAlls) {
  Pages f = site();
  tarv_testing::StderrCapture cap;
  PageFlow p = page_flow(f.m);
  (void)cap.take();
  std::vector<std::string> rows;
  for (const auto& d : p.dead) rows.push_back(d.from_qname + " " + d.link + " => " + d.absorbed_by.value_or("-"));
  EXPECT_THAT(rows, ElementsAre("Admin /missing => /[...slug]", "Nav /api/users/42?tab=1 => /** -> /login",
                                "Nav /missing => /** -> /login", "util /gone => /** -> /login"));
  EXPECT_EQ(page_flow_json(PageFlow{}), R"({"pages":[],"links":[],"dead":[],"unlinked":[]})");
}

}  // namespace flows_pages_test
}  // namespace tarv_engine::pages
