#include "engine/src/external/cells.h"

#include <gtest/gtest.h>

#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::external::cells {
namespace external_cells_test {

using namespace tarv_engine::testing_passes;

struct Fixture {
  tarv_testing::TempTree tree;
  GraphBuilder b;
  NodeId one;
  RepoInputs in;
  Fixture() {
    b.repo(1);
    one = b.node(nk::FUNCTION, "one", "app::one");
    b.node(nk::FUNCTION, "two", "app::two");
    b.node(nk::CLASS, "two", "app::two");
    in.root = tree.str();
    in.label = "api";
    in.repo = tarv_core::RepoId(1);
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(SidecarTest, EveryRowIsCountedByHowItsNodeWasFound) {
  Fixture f;
  f.tree.write(".tarv/cells.jsonl",
               R"({"qname":"app::one","cell":"CONSTRAINT","entry":{"source":"api","id":"c1","kind":"invariant","text":"keep"}})"
               "\n"
               R"({"qname":"app::x","cell":"COFFEE","entry":{"source":"api","id":"x"}})"
               "\n{oops\n\n"
               R"({"qname":"app::gone","cell":"DECISION","entry":{"source":"api","id":"d1","title":"t"}})"
               "\n");
  f.tree.write(".tarv/vectors.jsonl",
               R"({"qname":"app::two","b64":"AAAAAA==","dims":1})"
               "\n"
               R"({"qname":"app::one","b64":"AAAAAA==","dims":2})"
               "\n");
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(apply_sidecar(f.b.g, f.in));
  const auto lines = lines_of(cap.take());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0],
            "[cells] sidecar repo=api rows=6 bound=1 rekeyed=0 ambiguous=1 orphaned=1 rejected=3 "
            "(CONSTRAINT=1 DECISION=0 CONV=0 VECTOR=0)");
  EXPECT_TRUE(lines[1].starts_with("[cells] rejected " + f.tree.path(".tarv/cells.jsonl").string() + ":3: "))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("[cells] rejected .tarv/cells.jsonl qname=app::x cell=COFFEE: unknown cell type"))
      << lines[2];
  EXPECT_EQ(lines[3], "[cells] orphaned .tarv/cells.jsonl qname=app::gone cell=DECISION");
  EXPECT_EQ(lines[4], "[cells] ambiguous .tarv/vectors.jsonl qname=app::two cell=VECTOR (not applied; smallest "
                      "candidate app::two)");
  EXPECT_TRUE(lines[5].starts_with("[cells] rejected .tarv/vectors.jsonl qname=app::one cell=VECTOR: ")) << lines[5];
  const Cell* written = f.b.at(f.one).cell(ct::CONSTRAINT);
  ASSERT_NE(written, nullptr);
  EXPECT_NE(written->payload.str().find("\"id\":\"c1\""), std::string::npos);
  EXPECT_EQ(f.b.at(f.one).cell(ct::VECTOR), nullptr);
}

TEST(SidecarTest, MissingEmptyAndUnusableSideFilesChangeNothing) {
  Fixture f;
  {
    tarv_testing::StderrCapture cap;
    EXPECT_FALSE(apply_sidecar(f.b.g, f.in));
    EXPECT_EQ(cap.take(), "");
  }
  f.tree.write(".tarv/cells.jsonl", "");
  {
    tarv_testing::StderrCapture cap;
    EXPECT_FALSE(apply_sidecar(f.b.g, f.in));
    EXPECT_EQ(cap.take(), "[cells] sidecar repo=api rows=0 bound=0 rekeyed=0 ambiguous=0 orphaned=0 rejected=0 "
                          "(CONSTRAINT=0 DECISION=0 CONV=0 VECTOR=0)\n");
  }
  std::string orphans;
  for (int i = 0; i < 40; ++i)
    orphans += R"({"qname":"app::gone)" + std::to_string(i) + R"(","cell":"CONV","entry":{"source":"api","id":"n","text":"t"}})" "\n";
  f.tree.write(".tarv/cells.jsonl", orphans);
  tarv_testing::StderrCapture cap;
  EXPECT_FALSE(apply_sidecar(f.b.g, f.in));
  const auto lines = lines_of(cap.take());
  ASSERT_EQ(lines.size(), 34u);
  EXPECT_EQ(lines[32], "[cells] orphaned .tarv/cells.jsonl qname=app::gone31 cell=CONV");
  EXPECT_EQ(lines[33], "[cells] ... 8 more detail lines");
}

}  // namespace external_cells_test
}  // namespace tarv_engine::external::cells
