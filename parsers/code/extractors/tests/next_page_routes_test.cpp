// Next.js page files: which files are pages, their routes, and the
// component a page exports by default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "parsers/code/extractors/src/next_pages/next_pages.h"

namespace tarv_code_extractors::next_pages {
namespace next_page_routes_test {

// "-" for no page, else the route with "+" for a catch-all and "@app" for
// the app router.
std::string route_of(std::string_view rel) {
  auto r = page_route(rel);
  if (!r) return "-";
  return r->path + (r->catchall ? "+" : "") + (r->app_router ? "@app" : "");
}

TEST(NextPages, PageRoutesTable) {
  struct Case {
    std::string rel, want;
  };
  const std::vector<Case> cases = {
      {"pages/index.tsx", "/"},
      {"pages/blog/[slug].tsx", "/blog/:slug"},
      {"src/pages/about.jsx", "/about"},
      {"pages/docs/[...path].tsx", "/docs/[...path]+"},
      {"pages/[...a]/b.tsx", "-"},
      {"pages/_app.tsx", "-"},
      {"pages/_document.tsx", "-"},
      {"pages/api/hello.ts", "-"},
      {"pages/api.ts", "-"},
      {"pages/x.test.tsx", "-"},
      {"pages/Card.stories.tsx", "-"},
      {"pages/types.d.ts", "-"},
      {"pages/styles.css", "-"},
      {"pages/admin/_app.tsx", "/admin/_app"},
      {"pages/admin/_middleware.ts", "-"},
      {"app/page.tsx", "/@app"},
      {"app/(shop)/cart/page.tsx", "/cart@app"},
      {"app/@modal/login/page.tsx", "/login@app"},
      {"app/_lib/x/page.tsx", "-"},
      {"app/(.)photo/page.tsx", "-"},
      {"app/blog/layout.tsx", "-"},
      {"app/[[...slug]]/page.tsx", "/[[...slug]]+@app"},
      {"app/[post id]/page.tsx", "-"},
      {"pages/[a.b].tsx", "-"},
      {"pages/[ñame].tsx", "/:ñame"},
      {"pages/a[b.tsx", "-"},
      {"lib/pages/a.tsx", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(route_of(c.rel), c.want) << c.rel;
}

TEST(NextPages, DefaultExportsTable) {
  struct Case {
    std::string name, text, want;  // want: "name@line" or "-"
  };
  const std::vector<Case> cases = {
      {"named function", "\nexport default function Page() {}", "Page@1"},
      {"async generator", "export default async function* Gen() {}", "Gen@0"},
      {"anonymous function", "export default function () {}", "-"},
      {"arrow", "export default () => null", "-"},
      {"class", "export default class Home extends X {}", "Home@0"},
      {"anonymous class", "export default class extends React.Component {}", "-"},
      {"anonymous class, declared base", "class Base {}\nexport default class extends Base {}", "-"},
      {"anonymous class with interface", "export default class implements Page {}", "-"},
      {"wrapped, declared", "function Dashboard() {}\nexport default withAuth(Dashboard);", "Dashboard@1"},
      {"wrapped, not declared", "export default withAuth(Dashboard);", "-"},
      {"member is skipped", "const Page = 1;\nexport default React.memo(Page)", "Page@1"},
      {"two candidates", "const A = 1; const B = 2;\nexport default pick(A, B)", "-"},
      {"export list", "const Home = () => 1;\nexport { Home as default };", "Home@1"},
      {"export list, undeclared", "export { Home as default };", "-"},
      {"other exports first", "export const x = 1;\nexport { a, b };\nexport default function P() {}", "P@2"},
      {"inside comment and string", "// export default function A() {}\nconst s = 'export default function B'",
       "-"},
  };
  for (const Case& c : cases) {
    auto got = default_export(c.text);
    EXPECT_EQ(got ? got->name + "@" + std::to_string(got->line) : "-", c.want) << c.name;
  }
}

TEST(NextPages, GraftMakesOneRouteHandledByTheDefaultExport) {
  const tarv_core::NodeId module{5};
  auto g = graft_page("pages/blog/[slug].tsx", "\n\nexport default function Post() {}", module, tarv_core::RepoId{1});
  ASSERT_TRUE(g);
  ASSERT_EQ(g->out.nodes.size(), 1u);
  EXPECT_EQ(g->out.nav.node_qnames.at(g->out.nodes[0].id), "page:/blog/:slug");
  ASSERT_EQ(g->out.refs.size(), 1u);
  EXPECT_EQ(g->out.refs[0].category, tarv_code_domain::edge_category::HANDLED_BY);
  EXPECT_EQ(g->out.refs[0].qualifier.name(), "Post");
  EXPECT_EQ(g->out.refs[0].line, 2u);
  EXPECT_EQ(g->out.refs[0].from_module, module);
  EXPECT_FALSE(graft_page("components/x.tsx", "", module, tarv_core::RepoId{1}));
}

}  // namespace next_page_routes_test
}  // namespace tarv_code_extractors::next_pages
