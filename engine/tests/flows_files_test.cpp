// The flows directory: where it may be, which keys may name files, what is
// rewritten, what is removed, and the bytes of the files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/src/build_stamp.h"
#include "engine/src/flows/feature_flows.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::feature_flows {
namespace flows_files_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

FlowStep step(std::string qname, uint64_t depth, std::string confidence) {
  FlowStep s;
  s.qname = std::move(qname);
  s.kind = "FUNCTION";
  s.service = "api";
  if (depth > 0) s.via = "CALLS";
  s.confidence = std::move(confidence);
  s.depth = depth;
  s.file = "api/x.go";
  s.line = 3;
  return s;
}

FeatureFlow flow(std::string key, std::vector<std::string> weakest = {}) {
  FeatureFlow f;
  f.feature = std::move(key);
  for (auto& w : weakest) f.entries.push_back(FlowEntry{step("e", 0, "strong"), w, {}, {}});
  return f;
}

WriteResult write(const std::vector<fs::path>& roots, const fs::path& dir, const std::vector<FeatureFlow>& flows) {
  tarv_testing::StderrCapture cap;
  auto r = write_feature_flows(roots, dir, flows, FlowGrouping::Feature);
  (void)cap.take();
  return r;
}

std::string error_of(const WriteResult& r) {
  auto* e = std::get_if<WriteError>(&r);
  return e ? e->message : "";
}

TEST(FeatureFilesTest, DirectoryRuleAndKeyChecks) {
  tarv_testing::TempTree t;
  t.mkdir("repo/src");
  fs::path root = t.path("repo");
  struct Case {
    fs::path dir;
    bool refused;
  };
  const Case cases[] = {
      {root, true},
      {root / "src", true},
      {root / "src/../lib/x", true},
      {root / ".tarv", false},
      {default_flows_dir(root), false},
      {t.path("elsewhere/flows"), false},
  };
  for (const auto& c : cases) {
    auto r = write({root}, c.dir, {flow("orders")});
    EXPECT_EQ(std::holds_alternative<WriteError>(r), c.refused) << c.dir << ": " << error_of(r);
  }
  EXPECT_EQ(error_of(write({root}, root / "src", {})),
            "feature flows: refusing to write to " + (root / "src").string() + ": it is inside the repo " +
                root.string() + " and not under its .tarv/, so the next build would walk the files as sources; use " +
                (root / ".tarv/graph/flows").string() + " or a dir outside the repo");
  EXPECT_FALSE(fs::exists(root / "src/orders.yaml"));

  fs::path out = t.path("keys");
  for (const char* bad : {"Orders", "a/b", ".hidden", "..", "", "x\ny"}) {
    auto r = write({}, out, {flow("ok"), flow(bad)});
    EXPECT_EQ(error_of(r), "feature flows: `" + std::string(bad) + "` is not a file-safe feature key; nothing written to " +
                               out.string());
  }
  EXPECT_EQ(error_of(write({}, out, {flow("a"), flow("a")})),
            "feature flows: feature `a` appears twice; nothing written to " + out.string());
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(std::holds_alternative<WriteError>(write({}, out, {flow("billing.api_x")})));
}

TEST(FeatureFilesTest, IncrementalWritesAndStaleFiles) {
  tarv_testing::TempTree t;
  fs::path dir = t.path("flows");
  t.write("flows/README.md", "hand written\n");
  t.write("flows/notes.yaml", "old\n");
  t.write("flows/Upper.yaml", "listed with a capital\n");
  t.write("flows/index.json",
          R"({"features":[{"file":"notes.yaml"},{"file":"Upper.yaml"},{"file":"gone.yaml"},{"file":"../x.yaml"},)"
          R"({"file":".yaml"},{"file":7}]})");
  auto r = write({}, dir, {flow("orders", {"medium", "weak"}), flow("users")});
  ASSERT_TRUE(std::holds_alternative<WriteCounts>(r)) << error_of(r);
  auto c = std::get<WriteCounts>(r);
  EXPECT_EQ(c.written, 2u);
  EXPECT_EQ(c.removed, 1u);
  EXPECT_THAT(listing(dir), ElementsAre("README.md", "Upper.yaml", "index.json", "orders.yaml", "users.yaml"));
  std::string index = slurp(dir / "index.json");
  EXPECT_THAT(index, HasSubstr("\"weakest\": \"weak\""));

  auto before = fs::last_write_time(dir / "orders.yaml");
  auto index_before = fs::last_write_time(dir / "index.json");
  r = write({}, dir, {flow("orders", {"medium", "weak"}), flow("users")});
  c = std::get<WriteCounts>(r);
  EXPECT_EQ(c.written, 0u);
  EXPECT_EQ(c.unchanged, 2u);
  EXPECT_EQ(c.removed, 0u);
  EXPECT_EQ(fs::last_write_time(dir / "orders.yaml"), before);
  EXPECT_EQ(fs::last_write_time(dir / "index.json"), index_before);

  // No flows: every listed file goes and the index lists nothing.
  c = std::get<WriteCounts>(write({}, dir, {}));
  EXPECT_EQ(c.removed, 2u);
  EXPECT_THAT(listing(dir), ElementsAre("README.md", "Upper.yaml", "index.json"));
  EXPECT_EQ(slurp(dir / "index.json"), "{\n  \"generator\": \"tarv " + std::string(tarv_core::release()) +
                                           " (build " + std::string(tarv_core::build_stamp()) +
                                           ")\",\n  \"grouping\": \"feature\",\n  \"features\": []\n}\n");
}

TEST(FeatureFilesTest, FileBytes) {
  FeatureFlow f = flow("orders");
  f.services = {"api", "web"};
  FlowEntry e{step("GET /orders", 0, "strong"), "medium", {}, {step("List", 1, "medium")}};
  f.entries.push_back(e);
  f.data_sources.push_back(FlowSink{"data_entity:orders", "DATA_ENTITY", "ACCESSES_DATA", "FACT", "List"});
  std::string version = std::string(tarv_core::release()) + " (build " + std::string(tarv_core::build_stamp()) + ")";
  EXPECT_EQ(render_flow_yaml(f, FlowGrouping::Entry),
            "# generated by tarv " + version + " - tarv flows; do not edit\n"
            "feature: \"orders\"\n"
            "grouping: entry\n"
            "services: [\"api\",\"web\"]\n"
            "entries:\n"
            "  - entry: " + step_json(e.entry) + "\n"
            "    weakest: medium\n"
            "    callers: []\n"
            "    steps:\n"
            "      - " + step_json(e.steps[0]) + "\n"
            "data_sources:\n"
            "  - {\"qname\":\"data_entity:orders\",\"kind\":\"DATA_ENTITY\",\"via\":\"ACCESSES_DATA\",\"tier\":\"FACT\","
            "\"from\":\"List\"}\n");
  EXPECT_THAT(render_flow_yaml(flow("empty"), FlowGrouping::Feature),
              HasSubstr("services: []\nentries: []\ndata_sources: []\n"));
}

TEST(FeatureFilesTest, LinksUnderTheRepositoryAreNotFollowed) {
  // .tarv/graph is a link out of the repository: the canonical directory
  // lies outside every root, yet writing there would leave the repository.
  tarv_testing::TempTree t;
  t.mkdir("repo/.tarv");
  t.mkdir("outside");
  t.symlink(t.path("outside").string(), "repo/.tarv/graph");
  fs::path root = t.path("repo");
  auto r = write({root}, default_flows_dir(root), {flow("orders")});
  EXPECT_TRUE(std::holds_alternative<WriteError>(r));
  EXPECT_TRUE(fs::is_empty(t.path("outside")));

  std::string error;
  EXPECT_EQ(lenient_canonical(t.path("outside/a/./b/../c"), error), fs::canonical(t.path("outside")) / "a/c");
}

}  // namespace flows_files_test
}  // namespace tarv_engine::feature_flows
