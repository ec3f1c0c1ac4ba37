#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "code-domain/src/evidence.h"
#include "core/src/build_stamp.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/persist/load.h"
#include "engine/src/persist/merge.h"
#include "engine/src/persist/persist.h"
#include "store/src/layout.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::merge {
namespace merge_test {

namespace fs = std::filesystem;
using tarv_code_domain::evidence::Evidence;
using tarv_testing::StderrCapture;
using tarv_testing::TempTree;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

build::GenerateResult built(const TempTree& t, const std::string& rel) {
  t.write(rel + "/go.mod", "module example.com/" + rel + "\n");
  t.write(rel + "/main.go", "package main\n\nfunc main() { serve() }\n\nfunc serve() {}\n");
  StderrCapture err;
  auto r = build::generate_one_opts(t.path(rel).string(), false, {});
  err.take();
  return std::move(r).value();
}

// Saves a build into `dir` with the given repository records.
void save(const build::GenerateResult& r, const fs::path& dir, const tarv_store::layout::LayoutMeta& meta,
          const std::vector<tarv_store::layout::ForeignShard>& foreign = {}) {
  StderrCapture err;
  auto w = tarv_store::layout::write_merged_sharded_extras(r.graph, meta, foreign, {}, dir);
  err.take();
  ASSERT_TRUE(w.ok()) << w.error().display();
}

MergeMember gmap(std::string name, const fs::path& path) {
  return MergeMember{MergeMember::Kind::Gmap, std::move(name), path.string()};
}

std::string merge_error(const std::vector<MergeMember>& members) {
  StderrCapture err;
  auto r = merge_layouts(members);
  err.take();
  if (!r.ok()) return r.error().message;
  return "merged";
}

TEST(MergeLayouts, NameChecksAndOwnership) {
  EXPECT_EQ(merge_error({}), "no members to merge");
  struct Row {
    std::string name, want;
  } rows[] = {
      {"", "member name \"\" must be a plain name ([A-Za-z0-9._-], no leading '.')"},
      {".hidden", "member name \".hidden\" must be a plain name ([A-Za-z0-9._-], no leading '.')"},
      {"svc one", "member name \"svc one\" must be a plain name ([A-Za-z0-9._-], no leading '.')"},
      {"q\"x", "member name \"q\\\"x\" must be a plain name ([A-Za-z0-9._-], no leading '.')"},
  };
  for (const Row& row : rows) EXPECT_EQ(check_names({gmap(row.name, "/x")}), row.want) << row.name;
  EXPECT_EQ(check_names({gmap("api", "/x"), gmap("api", "/y")}), "two members are named 'api'");
  EXPECT_EQ(check_names({gmap("a.b_c-1", "/x")}), std::nullopt);

  TempTree t;
  const auto r = built(t, "api");
  const fs::path dir = t.path("layout");
  save(r, dir, persist::layout_meta(r.labels, r.roots, r.parse_errors, dir));
  const std::string both = merge_error({gmap("one", dir), gmap("two", dir)});
  EXPECT_EQ(both.rfind(fmt::format("members 'one' and 'two' both hold repo {}: layouts built separately from one "
                                   "checkout identity",
                                   r.graph.repos.front().repo.value),
                       0),
            0u)
      << both;
  EXPECT_EQ(merge_error({gmap("gone", t.path("nothing"))}).rfind("member 'gone': " + t.path("nothing").string() + ": ", 0),
            0u);
}

TEST(MergeLayouts, UnionReRunsPassesKeepsForeignEdgesAndRoundTrips) {
  TempTree t;
  auto a = built(t, "api");
  const auto b = built(t, "web");
  // Two member cross edges: one a pass made (dropped, the union's own run
  // decides), one declared by hand (kept).
  const tarv_core::NodeId from = a.graph.repos.front().nodes.front().id;
  const tarv_core::NodeId to = a.graph.repos.front().nodes.back().id;
  a.graph.cross_edges.push_back(
      tarv_core::Edge{from, to, tarv_core::EdgeCategoryId(33), tarv_core::Confidence::Weak, {}}
          .with_cell(Evidence("resolver:http").with_rule("made").to_cell()));
  a.graph.cross_edges.push_back(
      tarv_core::Edge{from, to, tarv_core::EdgeCategoryId(34), tarv_core::Confidence::Strong, {}}
          .with_cell(Evidence("overlay:declared").to_cell()));
  const fs::path la = t.path("la"), lb = t.path("lb");
  save(a, la, persist::layout_meta(a.labels, a.roots, a.parse_errors, la),
       {{"flows", "flow", std::string("\x01\x02", 2)}});
  // The web layout records a label and a root that no longer exists; its
  // label collides with the api repository's computed one.
  auto web_meta = persist::layout_meta(b.labels, {{b.labels.begin()->first, t.path("gone").string()}}, {}, lb);
  web_meta.repos.front().label = "api";
  save(b, lb, web_meta);
  // A member of another engine build.
  std::string manifest = slurp(lb / "manifest.json");
  const std::string stamp(tarv_core::build_stamp());
  manifest.replace(manifest.find(stamp), stamp.size(), "0.0.1+p0000000000000000");
  std::ofstream(lb / "manifest.json", std::ios::binary) << manifest;

  StderrCapture err;
  auto merged = merge_layouts({gmap("api", la), gmap("web", lb)});
  const std::string lines = err.take();
  ASSERT_TRUE(merged.ok()) << merged.error().message;
  const MergeResult& m = merged.value();
  EXPECT_EQ(m.graph.repos.size(), a.graph.repos.size() + b.graph.repos.size());
  size_t kept = 0, made = 0;
  for (const auto& e : m.graph.cross_edges) {
    auto ev = Evidence::of(e);
    kept += ev && ev->emitter == "overlay:declared";
    made += ev && ev->rule == "made";
  }
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(made, 0u);
  ASSERT_EQ(m.foreign.size(), 1u);
  EXPECT_EQ(m.foreign[0].name, "api-flows");
  const tarv_core::RepoId web_id = b.graph.repos.front().repo;
  EXPECT_EQ(m.labels.at(a.graph.repos.front().repo), "api");
  EXPECT_EQ(m.labels.at(web_id), fmt::format("api#{}", web_id.value % 1000));
  ASSERT_EQ(m.members.size(), 2u);
  EXPECT_EQ(m.members[0].source, "gmap");
  EXPECT_EQ(m.members[1].build_stamp, "0.0.1+p0000000000000000");
  ASSERT_EQ(m.caveats.size(), 1u);
  EXPECT_EQ(m.caveats[0],
            "member 'web' was built by another tarv build (0.0.1+p0000000000000000); its graphs are that build's");
  EXPECT_NE(lines.find("[merge] caveat: member 'web' was built"), std::string::npos);
  EXPECT_NE(lines.find("[merge] members=2 (gmap=2 repo=0) repos=2 "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" kept_member_edges=1 labels_stored=1"), std::string::npos) << lines;

  // Written out and read back as any layout.
  const fs::path out = t.path("out");
  StderrCapture werr;
  ASSERT_EQ(persist_merge(m, out, "py"), std::nullopt);
  const std::string wlines = werr.take();
  EXPECT_NE(wlines.find("[merge] wrote " + out.string() + " writer=py shards="), std::string::npos) << wlines;
  EXPECT_NE(wlines.find(" foreign=1 members=2"), std::string::npos);
  EXPECT_EQ(slurp(out / ".gitignore"), persist::kSelfIgnore);
  StderrCapture lerr;
  auto back = persist::load_or_rebuild(out, std::nullopt, false);
  lerr.take();
  ASSERT_TRUE(std::holds_alternative<persist::Loaded>(back)) << std::get<persist::LoadError>(back).display();
  EXPECT_EQ(std::get<persist::Loaded>(back).result.graph, m.graph);
  EXPECT_EQ(std::get<persist::Loaded>(back).result.labels, m.labels);
  auto extras = tarv_store::layout::read_layout_extras(out);
  ASSERT_TRUE(extras.ok());
  EXPECT_EQ(extras->members, m.members);
}

TEST(PersistMerge, RemovesOnlyPlainNamesThePreviousManifestListed) {
  TempTree t;
  const auto a = built(t, "api");
  const fs::path la = t.path("la");
  save(a, la, persist::layout_meta(a.labels, a.roots, a.parse_errors, la));
  StderrCapture err;
  auto merged = merge_layouts({gmap("api", la)});
  err.take();
  ASSERT_TRUE(merged.ok());

  const fs::path out = t.path("out");
  t.write("out/manifest.json",
          R"({"shards":[{"path":"repo-999.gmap"},{"path":"../victim.gmap"},{"path":".hidden.gmap"},)"
          R"({"path":"sub/x.gmap"},{"path":"notes.txt"}],"cross":{"path":"old-cross.gmap"}})");
  for (const char* f : {"out/repo-999.gmap", "victim.gmap", "out/.hidden.gmap", "out/sub/x.gmap", "out/notes.txt",
                        "out/old-cross.gmap", "out/repo-5.gmap"})
    t.write(f, "x");
  StderrCapture werr;
  ASSERT_EQ(persist_merge(merged.value(), out, "py"), std::nullopt);
  werr.take();
  EXPECT_FALSE(fs::exists(out / "repo-999.gmap"));
  EXPECT_FALSE(fs::exists(out / "old-cross.gmap"));
  for (const char* f : {"victim.gmap", "out/.hidden.gmap", "out/sub/x.gmap", "out/notes.txt", "out/repo-5.gmap"})
    EXPECT_TRUE(fs::exists(t.path(f))) << f;
}

}  // namespace merge_test
}  // namespace tarv_engine::merge
