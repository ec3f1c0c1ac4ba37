#include "engine/src/external/repo_inputs.h"

#include <gtest/gtest.h>

#include "engine/src/external/overlay.h"
#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::external {
namespace external_inputs_test {

using namespace tarv_engine::testing_passes;
namespace tc = tarv_code_domain::tarv_config;

RepoInputs with_text(std::string_view text, std::string label = "api", uint64_t repo = 1) {
  RepoInputs in;
  in.root = "/nonexistent";
  in.label = std::move(label);
  in.config = tc::parse_str(text);
  in.repo = tarv_core::RepoId(repo);
  return in;
}

TEST(RepoInputsTest, LoadedLineCountsKeptStanzasAndListsEveryProblem) {
  const std::string text =
      "version = 1\n"
      "[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n"
      "[[edge]]\nfrom = \"\"\nto = \"b\"\ncategory = \"CALLS\"\n"
      "[[wrapper]]\ncall = \"x y\"\nkind = \"http\"\n";
  tarv_testing::StderrCapture cap;
  const RepoInputs in = repo_inputs(tarv_core::RepoId(7), "/nowhere", "api", text);
  const std::string err = cap.take();
  ASSERT_TRUE(in.config);
  EXPECT_EQ(in.repo, tarv_core::RepoId(7));
  const std::string loaded =
      "[overlay] loaded overlay_text repo=api version=1 (walk=0 project=0 entrypoints=0 constants=0 "
      "route_prefix=0 wrapper=0 edge=1 constraint=0 decision=0 note=0 component=0 layer=0) errors=2\n";
  ASSERT_TRUE(err.starts_with(loaded)) << err;
  std::string rest = err.substr(loaded.size());
  EXPECT_EQ(rest, "[overlay] error: " + in.config->errors[0] + "\n[overlay] error: " + in.config->errors[1] + "\n");
  EXPECT_TRUE(in.config->errors[0].find("[[wrapper]]") != std::string::npos) << in.config->errors[0];
  EXPECT_TRUE(in.config->errors[1].find("[[edge]]") != std::string::npos) << in.config->errors[1];
}

TEST(RepoInputsTest, ReadsTheFileOnlyWhenThereIsOne) {
  tarv_testing::TempTree bare, declared;
  declared.write(".tarv/overlay.toml", "version = 1\n[entrypoints]\nqnames = [\"app::main\"]\n");
  tarv_testing::StderrCapture cap;
  const RepoInputs none = repo_inputs(tarv_core::RepoId(1), bare.str(), "bare");
  const RepoInputs some = repo_inputs(tarv_core::RepoId(2), declared.str(), "svc");
  const std::string err = cap.take();
  EXPECT_FALSE(none.config);
  ASSERT_TRUE(some.config);
  EXPECT_EQ(err, "[overlay] loaded .tarv/overlay.toml repo=svc version=1 (walk=0 project=0 entrypoints=1 "
                 "constants=0 route_prefix=0 wrapper=0 edge=0 constraint=0 decision=0 note=0 component=0 "
                 "layer=0) errors=0\n");
}

TEST(RepoInputsTest, OverlayOffAppliesNoDeclaredEdgeAndSaysSoOnlyWhereSomethingIsSwitchedOff) {
  GraphBuilder b;
  b.repo(1);
  b.node(nk::FUNCTION, "a", "app::a");
  b.node(nk::FUNCTION, "b", "app::b");
  b.repo(2);
  b.node(nk::FUNCTION, "main", "web::main");
  const std::vector<RepoInputs> inputs = {
      with_text("version = 1\n[entrypoints]\nqnames = [\"app::a\"]\n"
                "[[edge]]\nfrom = \"app::a\"\nto = \"app::b\"\ncategory = \"CALLS\"\n",
                "api", 1),
      with_text("version = 1\n[entrypoints]\nqnames = [\"web::main\"]\n"
                "[[constraint]]\nid = \"c1\"\nkind = \"invariant\"\ntext = \"no globals\"\n",
                "web", 2)};
  ASSERT_TRUE(inputs[1].config->errors.empty()) << inputs[1].config->errors.front();
  {
    tarv_testing::StderrCapture cap;
    apply_external_edges(b.g, inputs, false);
    EXPECT_EQ(cap.take(), "[overlay] disabled (--no-overlay) repo=api\n");
    EXPECT_TRUE(b.g.cross_edges.empty());
  }
  tarv_testing::StderrCapture cap;
  apply_external_edges(b.g, inputs, true);
  EXPECT_EQ(cap.take(),
            "[overlay] edges repo=api declared=1 applied=1 redundant=0 orphaned=0 rejected=0 (llm=1 human=0)\n");
  EXPECT_EQ(b.g.cross_edges.size(), 1u);
}

TEST(RepoInputsTest, MountScopeReducesToARepositoryPath) {
  const MergedGraph g;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".", "."},       {"./", "."},         {"/", "."},        {"   ", "."},         {"", "."},
      {"././", "."},    {" ./svc/ ", "svc"}, {"/svc/a/", "svc/a"}, {"./././svc", "svc"}};
  for (const auto& [scope, want] : cases) EXPECT_EQ(overlay::mount_scope(g, scope), want) << "'" << scope << "'";
}

TEST(RepoInputsTest, RouteMountsMountLocatedServerRoutesInScope) {
  GraphBuilder b;
  b.repo(1);
  const NodeId in_svc = b.node(nk::ROUTE, "r1", "route:GET:/users", "svc/users.py");
  const NodeId elsewhere = b.node(nk::ROUTE, "r2", "route:GET:/admin", "admin/a.py");
  b.node(nk::ROUTE, "r3", "route:GET:/nofile");
  const NodeId nav = b.node(nk::ROUTE, "page", "route:/page", "svc/page.tsx");
  b.at(nav).cells.push_back(Cell{ct::ORIGIN, CellPayload::json("{\"provenance\":\"nav_route\"}")});
  const std::vector<RepoInputs> inputs = {
      with_text("version = 1\n"
                "[[route_prefix]]\nscope = \"./svc/\"\nprefix = \"/api\"\norigin = \"human\"\n"
                "[[route_prefix]]\nscope = \"svc\"\nprefix = \"/api\"\n"
                "[[route_prefix]]\nscope = \".\"\nprefix = \"/gw\"\n")};
  ASSERT_TRUE(inputs[0].config->errors.empty()) << inputs[0].config->errors.front();
  {
    tarv_testing::StderrCapture cap;
    EXPECT_TRUE(RepoInputs::route_mounts(b.g, inputs, false).empty());
    EXPECT_EQ(cap.take(), "");
  }
  tarv_testing::StderrCapture cap;
  const auto mounts = RepoInputs::route_mounts(b.g, inputs, true);
  const std::string err = cap.take();
  const std::string line = "[overlay] route_prefix repo=api stanzas=3 mounted=4 unlocatable=1\n";
  EXPECT_TRUE(err == line || err.ends_with("\n" + line)) << err;
  using Mount = std::pair<std::string, Confidence>;
  ASSERT_NE(mounts.of(in_svc), nullptr);
  EXPECT_EQ(*mounts.of(in_svc), (std::vector<Mount>{{"/api", Confidence::Medium}, {"/gw", Confidence::Weak}}));
  ASSERT_NE(mounts.of(elsewhere), nullptr);
  EXPECT_EQ(*mounts.of(elsewhere), (std::vector<Mount>{{"/gw", Confidence::Weak}}));
  EXPECT_EQ(mounts.of(nav), nullptr);
}

// A route takes a bounded number of distinct prefixes; one it holds already
// still takes the stronger confidence of a later stanza.
TEST(RepoInputsTest, RouteMountsHoldABoundedNumberOfPrefixesPerRoute) {
  GraphBuilder b;
  b.repo(1);
  const NodeId users = b.node(nk::ROUTE, "r1", "route:GET:/users", "svc/users.py");
  const NodeId admin = b.node(nk::ROUTE, "r2", "route:GET:/admin", "admin/a.py");
  std::string text = "version = 1\n";
  for (int i = 0; i < 70; ++i) text += fmt::format("[[route_prefix]]\nscope = \"svc\"\nprefix = \"/p{}\"\n", i);
  text += "[[route_prefix]]\nscope = \"svc\"\nprefix = \"/p0\"\norigin = \"human\"\n";
  text += "[[route_prefix]]\nscope = \".\"\nprefix = \"/gw\"\n";
  const std::vector<RepoInputs> inputs = {with_text(text)};
  ASSERT_TRUE(inputs[0].config->errors.empty()) << inputs[0].config->errors.front();
  tarv_testing::StderrCapture cap;
  const auto mounts = RepoInputs::route_mounts(b.g, inputs, true);
  const std::string err = cap.take();
  EXPECT_TRUE(err.ends_with("[overlay] route_prefix repo=api stanzas=72 mounted=66 unlocatable=0\n"
                            "[overlay] route_prefix repo=api refused=7 (a route takes at most 64 prefixes)\n"))
      << err;
  ASSERT_NE(mounts.of(users), nullptr);
  ASSERT_EQ(mounts.of(users)->size(), 64u);
  EXPECT_EQ(mounts.of(users)->front(), (std::pair<std::string, Confidence>{"/p0", Confidence::Medium}));
  EXPECT_EQ(mounts.of(users)->back().first, "/p63");
  ASSERT_NE(mounts.of(admin), nullptr);
  EXPECT_EQ(*mounts.of(admin), (std::vector<std::pair<std::string, Confidence>>{{"/gw", Confidence::Weak}}));
}

}  // namespace external_inputs_test
}  // namespace tarv_engine::external

namespace tarv_engine::external {
namespace external_inputs_test {

using namespace tarv_engine::testing_passes;

TEST(RepoInputsTest, FinishingStepsRunOnceAndOnlyWhenACellApplierChangedTheGraph) {
  GraphBuilder b;
  b.repo(1);
  const NodeId x = b.node(nk::FUNCTION, "x", "app::x");
  const NodeId y = b.node(nk::FUNCTION, "y", "app::y");
  b.g.cross_edges = {GraphBuilder::edge(y, x, ec::CALLS), GraphBuilder::edge(x, y, ec::CALLS)};
  std::sort(b.g.cross_edges.rbegin(), b.g.cross_edges.rend(), tarv_core::CanonicalEdgeLess{});  // descending
  const auto unsorted = b.g.cross_edges;
  const std::vector<RepoInputs> unchanged = {
      with_text("version = 1\n[entrypoints]\nqnames = [\"app::gone\"]\n"), with_text("version = 1\n", "web", 2)};
  {
    tarv_testing::StderrCapture cap;
    apply_external_cells(b.g, unchanged);
    EXPECT_EQ(cap.take().find("[declared] rules="), std::string::npos);
    EXPECT_EQ(b.g.cross_edges, unsorted);
  }
  const std::vector<RepoInputs> changed = {
      with_text("version = 1\n[[constraint]]\nid = \"c\"\nkind = \"invariant\"\ntext = \"t\"\nanchor = \"app::x\"\n"),
      with_text("version = 1\n[entrypoints]\nqnames = [\"app::y\"]\n", "web", 2)};
  tarv_testing::StderrCapture cap;
  apply_external_cells(b.g, changed);
  const std::string err = cap.take();
  EXPECT_TRUE(err.ends_with("[declared] rules=1 (forbid_edge=0 no_cycle=0 invariant=1)\n")) << err;
  EXPECT_TRUE(std::is_sorted(b.g.cross_edges.begin(), b.g.cross_edges.end(), tarv_core::CanonicalEdgeLess{}));
}

}  // namespace external_inputs_test
}  // namespace tarv_engine::external
