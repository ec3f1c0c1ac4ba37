// UI navigation through a whole build: route tables, links of code and of
// Angular templates, and Next.js pages become ROUTE nodes, NAVIGATES_TO and
// HANDLED_BY edges, with the repository's counter lines.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace ui_nav_build_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::NodeId;

struct Built {
  build::GenerateResult result;
  std::string err;
};

Built build_tree(const tarv_testing::TempTree& t) {
  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_one_inner(t.str(), t.str(), nullptr, {});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok());
  return {std::move(r).value(), std::move(err)};
}

// "from qname -> to qname" of every edge of a category.
std::set<std::string> edges_of(const tarv_graph::merged::MergedGraph& g, tarv_core::EdgeCategoryId cat) {
  auto qname = [&](NodeId id) {
    for (const auto& repo : g.repos)
      if (auto q = repo.nav.node_qnames.find(id); q != repo.nav.node_qnames.end()) return std::string(q.text());
    return std::string("?");
  };
  std::set<std::string> out;
  for (const auto& e : g.all_edges())
    if (e.category == cat) out.insert(qname(e.from) + " -> " + qname(e.to));
  return out;
}

TEST(UiNavBuildTest, AngularRoutesTemplatesAndComponents) {
  tarv_testing::TempTree t;
  t.write("src/app/app.routes.ts",
          "import { Routes } from '@angular/router';\n"
          "export const routes: Routes = [\n"
          "  { path: '', redirectTo: 'heroes', pathMatch: 'full' },\n"
          "  { path: 'heroes', component: HeroesComponent },\n"
          "  { path: 'bad/${x}', component: HeroesComponent },\n"
          "];\n");
  t.write("src/app/heroes.component.ts",
          "import { Component } from '@angular/core';\n"
          "@Component({ selector: 'app-heroes', templateUrl: './heroes.component.html' })\n"
          "export class HeroesComponent {}\n");
  t.write("src/app/heroes.component.html", "<a routerLink=\"/\">home</a> <a [routerLink]=\"x\">x</a>\n");
  const Built b = build_tree(t);
  EXPECT_TRUE(b.result.parse_errors.empty());
  const auto handled = edges_of(b.result.graph, ec::HANDLED_BY);
  EXPECT_TRUE(handled.contains("page:/heroes -> src::app::heroes.component::HeroesComponent")) << b.err;
  const auto nav = edges_of(b.result.graph, ec::NAVIGATES_TO);
  EXPECT_TRUE(nav.contains("page:/ -> page:/heroes")) << b.err;
  EXPECT_NE(b.err.find("[nav-links] router=1 href=0 origin=0 template=1 dynamic_skipped=1\n"), std::string::npos)
      << b.err;
  EXPECT_NE(b.err.find("[extract] nav-routes marked: 2 (page-qnamed 2) (bound=1 redirects=1 children=0 "
                       "rejected=1 catchall=0)\n"),
            std::string::npos)
      << b.err;
}

// A route whose component is a lazy import is served by the component of
// the module the import names, never by a namesake elsewhere; a module the
// resolver cannot place leaves the name to the rest of the binding.
TEST(UiNavBuildTest, LazyRouteComponentsComeFromTheModulesTheyImport) {
  tarv_testing::TempTree t;
  t.write("src/App.tsx",
          "import { createBrowserRouter } from 'react-router-dom';\n"
          "export const router = createBrowserRouter([\n"
          "  { path: '/dashboard', lazy: () => import('./pages/Dashboard') },\n"
          "  { path: '/grid', lazy: () => import('./pages/grid').then(m => m.Grid) },\n"
          "  { path: '/report', lazy: () => import('@/pages/Report') },\n"
          "]);\n");
  t.write("src/pages/Dashboard.tsx", "export default function DashboardPage() { return <div/>; }\n");
  t.write("src/pages/grid.tsx", "export function Grid() { return <div/>; }\nexport function Cell() { return null; }\n");
  t.write("src/components/Dashboard.tsx", "export function Dashboard() { return <div/>; }\n");
  t.write("src/widgets/Report.tsx", "export function Report() { return <div/>; }\n");
  t.write("src/router/index.ts",
          "import { createRouter } from 'vue-router';\n"
          "export default createRouter({ routes: [\n"
          "  { path: '/users', component: () => import('../views/Users.vue') },\n"
          "  { path: '/admin/users', component: () => import('../views/admin/Users.vue') },\n"
          "] });\n");
  const std::string vue = "<template><div/></template>\n<script setup lang=\"ts\">\nconst x = 1;\n</script>\n";
  t.write("src/views/Users.vue", vue);
  t.write("src/views/admin/Users.vue", vue);
  const Built b = build_tree(t);
  const auto handled = edges_of(b.result.graph, ec::HANDLED_BY);
  EXPECT_EQ(handled, (std::set<std::string>{
                         "page:/dashboard -> src::pages::Dashboard::DashboardPage",
                         "page:/grid -> src::pages::grid::Grid",
                         "page:/report -> src::widgets::Report::Report",
                         "page:/users -> src::views::Users::Users",
                         "page:/admin/users -> src::views::admin::Users::Users",
                     }))
      << b.err;
}

TEST(UiNavBuildTest, NextPagesAreGraftedOntoTheirModules) {
  tarv_testing::TempTree t;
  t.write("web/package.json", "{\"dependencies\": {\"next\": \"14\"}}");
  t.write("web/pages/index.tsx",
          "import Link from 'next/link';\n"
          "export default function Home() { return <Link href=\"/docs/a/b\">d</Link>; }\n");
  t.write("web/pages/docs/[...path].tsx", "export default function Docs() { return <p/>; }\n");
  t.write("web/pages/api/x.ts", "export default function handler() {}\n");
  const Built b = build_tree(t);
  EXPECT_TRUE(b.result.parse_errors.empty());
  EXPECT_NE(b.err.find("[nav-pages] next roots=1 pages=2 (pages_dir=2 app_dir=0 catchall=1)"), std::string::npos)
      << b.err;
  const auto handled = edges_of(b.result.graph, ec::HANDLED_BY);
  EXPECT_TRUE(handled.contains("page:/docs/[...path] @web -> web::pages::docs::[...path]::Docs")) << b.err;
}

}  // namespace ui_nav_build_test
}  // namespace tarv_engine
