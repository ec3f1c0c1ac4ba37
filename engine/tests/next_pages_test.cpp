// Next.js page grafts: package roots, the longest root deciding, and the
// grafting of pages into their module's first record.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/src/pipeline/grafts/next_pages.h"
#include "engine/tests/graft_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::build::next_pages {
namespace next_pages_test {

using tarv_code_domain::FileParse;
using testing_grafts::Repo;

constexpr std::string_view kNext = R"({"name":"w","dependencies":{"react":"18","next":"14"}})";
constexpr std::string_view kNextDev = R"({"devDependencies":{"next":"14"}})";
constexpr std::string_view kPlain = R"({"dependencies":{"express":"4"}})";

TEST(NextRoots, SortedOnePerDirectoryLongestRootDecides) {
  std::vector<std::pair<std::string_view, std::string_view>> files{
      {"apps/web/package.json", kNextDev},    {"package.json", kNext},
      {"apps/web/admin/package.json", kPlain}, {"node_modules/next/package.json", kNext},
      {"apps/api/package.json", "{not json"}, {"apps/web/package.json", kPlain},
      {"apps/web/src/package.json.ts", kNext}};
  auto roots = NextRoots::from_files(files);
  EXPECT_EQ(roots.roots, (std::vector<std::pair<std::string, bool>>{
                             {"", true}, {"apps/api", false}, {"apps/web", false}, {"apps/web/admin", false}}))
      << "duplicates keep the first after sorting (false before true)";
  EXPECT_EQ(roots.next_count(), 1u);

  NextRoots nested{{{"", true}, {"apps/admin", false}, {"apps/web", true}}};
  using R = std::optional<std::string>;
  for (auto [path, want] : std::vector<std::pair<std::string_view, R>>{
           {"pages/index.tsx", "pages/index.tsx"},
           {"apps/web/app/page.tsx", "app/page.tsx"},
           {"apps/admin/pages/a.tsx", std::nullopt},  // the nested package without Next.js decides
           {"apps/webx/pages/a.tsx", "apps/webx/pages/a.tsx"},
           {"apps/web", "apps/web"},
           {"apps/web/", "apps/web/"},
           {"apps/web/src/app/a/b/page.tsx", "src/app/a/b/page.tsx"},
           {"apps/admin/x/apps/web/page.tsx", std::nullopt}})
    EXPECT_EQ(nested.rel_under_next_root(path), want) << path;
  EXPECT_EQ(NextRoots{}.rel_under_next_root("pages/a.tsx"), std::nullopt);
  NextRoots rootless{{{"apps/web", true}}};
  EXPECT_EQ(rootless.rel_under_next_root("apps/web/pages/a.tsx"), "pages/a.tsx");
  EXPECT_EQ(rootless.rel_under_next_root("pages/a.tsx"), std::nullopt);
}

// npm reads a manifest that starts with a byte-order mark.
TEST(NextRoots, AManifestWithAByteOrderMarkIsRead) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_TRUE(declares_next(bom + std::string(kNext)));
  EXPECT_FALSE(declares_next(bom + std::string(kPlain)));
}

// Pages are files under pages/ or app/; a catch-all route has "[...".
class ToyPages : public PageGrafter {
 public:
  std::optional<std::string> page_route(std::string_view rel) const override {
    if (rel.starts_with("pages/") || rel.starts_with("app/")) return std::string(rel);
    return std::nullopt;
  }
  std::optional<PageGraft> graft_page(std::string_view rel, std::string_view text, tarv_core::NodeId module,
                                      tarv_core::RepoId repo) const override {
    if (text == "boom") throw std::runtime_error("bad page");
    if (text == "none") return std::nullopt;
    PageGraft g;
    g.route = std::string(rel);
    g.app_dir = rel.starts_with("app/");
    g.catch_all = rel.find("[...") != std::string_view::npos;
    const tarv_core::NodeId page(module.value ^ 1);
    g.nodes.push_back({page, repo, tarv_core::Confidence::Strong, {}});
    g.nav.record(page, "page", "page:" + std::string(rel), testing_grafts::nk::ROUTE, module);
    g.unresolved.push_back({page, module, tarv_code_domain::CallQualifier::Bare{"Page"}, {}, 0});
    return g;
  }
};

TEST(GraftNextPages, PagesGoToTheFirstRecordOfTheirModule) {
  Repo r({{"web/package.json", std::string(kNext)},
          {"web/pages/index.tsx", "ok"},
          {"web/pages/[...slug].tsx", "ok"},
          {"web/app/page.tsx", "ok"},
          {"web/pages/broken.tsx", "boom"},
          {"web/pages/plain.tsx", "none"},
          {"web/pages/orphan.tsx", "ok"},
          {"web/pages/style.css", "ok"},
          {"web/lib/util.tsx", "ok"}});
  lang_build::Groups g;
  auto& tsx = g["react"];
  for (auto p : {"web/pages/index.tsx", "web/pages/index.tsx", "web/pages/[...slug].tsx", "web/app/page.tsx",
                 "web/pages/broken.tsx", "web/pages/plain.tsx", "web/lib/util.tsx"})
    tsx.push_back(r.record(p));
  const auto before = tsx;
  std::vector<std::string> errors;
  tarv_testing::StderrCapture err;
  grafts::graft_next_pages(r.files, g, r.plan, r.repo, errors, "r", ToyPages());
  EXPECT_EQ(err.take(), "[nav-pages] next roots=1 pages=3 (pages_dir=2 app_dir=1 catchall=1) repo=r\n");
  EXPECT_EQ(errors, std::vector<std::string>{"web/pages/broken.tsx: PANIC (next pages)"});
  ASSERT_EQ(tsx[0].nodes.size(), 2u);
  EXPECT_EQ(tsx[0].nav.node_qnames.at(tsx[0].nodes[1].id), "page:pages/index.tsx");
  EXPECT_EQ(tsx[0].nav.children.at(r.module("web/pages/index.tsx")).size(), 1u);
  EXPECT_EQ(tsx[0].unresolved.size(), 1u);
  EXPECT_EQ(tsx[1], before[1]) << "only the first record of a module is grafted";
  EXPECT_EQ(tsx[2].nodes.size(), 2u);
  EXPECT_EQ(tsx[3].nodes.size(), 2u);
  for (size_t i : {4u, 5u, 6u}) EXPECT_EQ(tsx[i], before[i]) << i;
}

TEST(GraftNextPages, NoNextRootPrintsNothing) {
  Repo r({{"package.json", std::string(kPlain)}, {"pages/index.tsx", "ok"}});
  lang_build::Groups g;
  g["react"].push_back(r.record("pages/index.tsx"));
  std::vector<std::string> errors;
  tarv_testing::StderrCapture err;
  grafts::graft_next_pages(r.files, g, r.plan, r.repo, errors, "r", ToyPages());
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(g["react"][0].nodes.size(), 1u);
  // A Next.js root without any page still prints its line.
  Repo bare(testing_grafts::Texts{{"package.json", std::string(kNext)}});
  tarv_testing::StderrCapture err2;
  grafts::graft_next_pages(bare.files, g, bare.plan, bare.repo, errors, "r", ToyPages());
  EXPECT_EQ(err2.take(), "[nav-pages] next roots=1 pages=0 (pages_dir=0 app_dir=0 catchall=0) repo=r\n");
}

}  // namespace next_pages_test
}  // namespace tarv_engine::build::next_pages
