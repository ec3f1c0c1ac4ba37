#include "engine/src/external/overlay.h"

#include <gtest/gtest.h>

#include "code-domain/src/evidence.h"
#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::external::overlay {
namespace external_overlay_test {

using namespace tarv_engine::testing_passes;
namespace tc = tarv_code_domain::tarv_config;
using tarv_code_domain::evidence::Evidence;

RepoInputs api_inputs(std::string_view text) {
  RepoInputs in;
  in.label = "api";
  in.config = tc::parse_str(text);
  in.repo = tarv_core::RepoId(1);
  return in;
}

std::string stanza(std::string_view from, std::string_view to, std::string_view category,
                   std::string_view extra = "") {
  return "[[edge]]\nfrom = \"" + std::string(from) + "\"\nto = \"" + std::string(to) + "\"\ncategory = \"" +
         std::string(category) + "\"\n" + std::string(extra);
}

struct Fixture {
  GraphBuilder b;
  NodeId a, bee, dup_fn, dup_class, web;
  Fixture() {
    b.repo(1);
    a = b.node(nk::FUNCTION, "a", "app::a");
    bee = b.node(nk::FUNCTION, "b", "app::b");
    dup_fn = b.node(nk::FUNCTION, "dup", "app::dup");
    dup_class = b.node(nk::CLASS, "dup", "app::dup");
    b.g.repos.back().edges.push_back(GraphBuilder::edge(a, bee, ec::CALLS));
    b.repo(2);
    web = b.node(nk::FUNCTION, "main", "web::main");
  }
};

TEST(OverlayEdgesTest, BindsJudgesAndAppliesEachStanza) {
  Fixture f;
  const std::string text = "version = 1\n" +                                                      // 1
                           stanza("app::a", "web::main", "HTTP_CALLS",
                                  "origin = \"human\"\nnote = \"auth via Bearer abcdefgh123\"\n") +  // 2-7
                           stanza("", "app::b", "CALLS") +                                          // 8
                           stanza("app::a", "app::b", "CALLS") +                                    // 12
                           stanza("app::dup", "app::b", "USES") +                                   // 16
                           stanza("app::dup", "app::b", "USES") +                                   // 20
                           stanza("app::gone", "app::gone2", "CALLS") +                             // 24
                           stanza("app::a", "app::gone", "CALLS");                                  // 28
  const RepoInputs in = api_inputs(text);
  ASSERT_EQ(in.config->errors.size(), 1u);
  EdgeStage stage;
  tarv_testing::StderrCapture cap;
  const auto tally = apply_overlay_edges(f.b.g, in, *in.config, stage);
  EXPECT_EQ(cap.take(),
            "[overlay] edges repo=api declared=7 applied=2 redundant=2 orphaned=2 rejected=1 (llm=1 human=1)\n"
            "[overlay] orphaned edge#6 .tarv/overlay.toml:24 from=app::gone to=app::gone2 category=CALLS "
            "(no node: from,to)\n"
            "[overlay] orphaned edge#7 .tarv/overlay.toml:28 from=app::a to=app::gone category=CALLS (no node: to)\n"
            "[overlay] redacted edge#1 .tarv/overlay.toml:2 note spans=1\n"
            "[overlay] redundant edge#3 .tarv/overlay.toml:12 app::a -> app::b category=CALLS (already an edge)\n"
            "[overlay] redundant edge#5 .tarv/overlay.toml:20 app::dup -> app::b category=USES (already an edge)\n");
  ASSERT_TRUE(tally);
  ASSERT_EQ(f.b.g.cross_edges.size(), 2u);

  const Edge& declared = f.b.g.cross_edges[0];
  EXPECT_EQ(declared.from, f.a);
  EXPECT_EQ(declared.to, f.web);  // found in the other repository
  EXPECT_EQ(declared.category, ec::HTTP_CALLS);
  EXPECT_EQ(declared.confidence, Confidence::Medium);
  ASSERT_EQ(declared.cells.size(), 2u);
  EXPECT_EQ(declared.cells[0].cell_type, ct::ORIGIN);
  EXPECT_EQ(declared.cells[0].payload.str(),
            R"({"provenance":"overlay:human","rule":"edge#1","note":"auth via Bearer ***"})");
  const auto ev = Evidence::of(declared);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->emitter, "overlay:edge");
  EXPECT_EQ(ev->rule, "edge#1");
  EXPECT_EQ(ev->file, ".tarv/overlay.toml");
  EXPECT_EQ(ev->line, 1u);

  const Edge& llm = f.b.g.cross_edges[1];
  EXPECT_EQ(llm.from, NodeId(std::min(f.dup_fn.value, f.dup_class.value)));
  EXPECT_EQ(llm.confidence, Confidence::Weak);
  EXPECT_EQ(llm.cells[0].payload.str(), R"({"provenance":"overlay:llm","rule":"edge#4"})");
}

TEST(OverlayEdgesTest, ApplyingTheOverlayAgainNeverDoublesAnEdge) {
  Fixture f;
  const std::vector<RepoInputs> inputs = {api_inputs("version = 1\n" + stanza("app::a", "web::main", "USES"))};
  {
    tarv_testing::StderrCapture cap;
    apply_external_edges(f.b.g, inputs, true);
  }
  tarv_testing::StderrCapture cap;
  apply_external_edges(f.b.g, inputs, true);
  EXPECT_TRUE(cap.take().starts_with(
      "[overlay] edges repo=api declared=1 applied=0 redundant=1 orphaned=0 rejected=0 (llm=0 human=0)\n"));
  EXPECT_EQ(f.b.g.cross_edges.size(), 1u);
}

TEST(OverlayEdgesTest, StanzaCountsAndLines) {
  Fixture f;
  struct Case {
    std::string text;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"version = 1\n", ""},
      {"version = 1\n" + stanza("", "app::b", "CALLS") + stanza("app::a", "app::b", "CONTAINS"),
       "[overlay] edges repo=api declared=2 applied=0 redundant=0 orphaned=0 rejected=2 (llm=0 human=0)\n"},
  };
  for (const auto& c : cases) {
    const RepoInputs in = api_inputs(c.text);
    EdgeStage stage;
    tarv_testing::StderrCapture cap;
    const auto tally = apply_overlay_edges(f.b.g, in, *in.config, stage);
    EXPECT_EQ(cap.take(), c.out);
    EXPECT_EQ(tally.has_value(), !c.out.empty());
  }
  EXPECT_TRUE(f.b.g.cross_edges.empty());
  // A stanza opened on the first line is at row 0.
  const RepoInputs first =
      api_inputs("edge = [{ from = \"app::b\", to = \"app::a\", category = \"USES\" }]\nversion = 1\n");
  ASSERT_TRUE(first.config->errors.empty()) << first.config->errors.front();
  EdgeStage stage;
  tarv_testing::StderrCapture cap;
  (void)apply_overlay_edges(f.b.g, first, *first.config, stage);
  ASSERT_EQ(f.b.g.cross_edges.size(), 1u);
  EXPECT_EQ(Evidence::of(f.b.g.cross_edges[0])->line, 0u);
}

TEST(OverlayEdgesTest, RejectedLinesAreReadFromEdgeProblemsOnly) {
  const std::vector<std::string> problems = {
      ".tarv/overlay.toml:12: [[edge]] from and to must be non-empty qnames (stanza dropped)",
      ".tarv/overlay.toml:+3: [[edge]] x",
      ".tarv/overlay.toml:4: [[wrapper]] x",
      ".tarv/overlay.toml:99999999999: [[edge]] x",
      ".tarv/overlay.toml:5: [[edge]]x",
      ".tarv/overlay.toml:-1: [[edge]] x",
      "other.toml:6: [[edge]] x",
      ".tarv/overlay.toml:7 [[edge]] x",
  };
  EXPECT_EQ(rejected_edge_lines(problems), (std::vector<uint32_t>{12, 3}));
}

}  // namespace external_overlay_test
}  // namespace tarv_engine::external::overlay
