#include "engine/src/external/entrypoints.h"

#include <gtest/gtest.h>

#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::external::entrypoints {
namespace external_entrypoints_test {

using namespace tarv_engine::testing_passes;
namespace tc = tarv_code_domain::tarv_config;

RepoInputs api_inputs(std::string_view text) {
  RepoInputs in;
  in.label = "api";
  in.config = tc::parse_str(text);
  in.repo = tarv_core::RepoId(1);
  return in;
}

std::string overlay_of(const std::vector<std::string>& patterns) {
  std::string text = "version = 1\n[entrypoints]\nqnames = [\n";
  for (const auto& p : patterns) text += "  \"" + p + "\",\n";
  return text + "]\n";
}

std::vector<std::string> payloads(const tarv_core::Node& n) {
  std::vector<std::string> out;
  for (const auto& c : n.cells)
    if (c.cell_type == ct::ENTRYPOINT) out.push_back(c.payload.str());
  return out;
}

struct Fixture {
  GraphBuilder b;
  NodeId main_fn, main_mod, create, admin_list, handlers, handlersx, marked, other_repo;
  Fixture() {
    b.repo(1);
    main_fn = b.node(nk::FUNCTION, "main", "app::main");
    main_mod = b.node(nk::MODULE, "main", "app::main");
    create = b.node(nk::FUNCTION, "create", "app::handlers::create");
    admin_list = b.node(nk::FUNCTION, "list", "app::handlers::admin::list");
    handlers = b.node(nk::MODULE, "handlers", "app::handlers");
    handlersx = b.node(nk::FUNCTION, "y", "app::handlersx::y");
    marked = b.node(nk::FUNCTION, "cli", "app::cli");
    b.at(marked).cells.push_back(Cell{ct::ENTRYPOINT, CellPayload::json("{\"source\":\"rule\"}")});
    b.repo(2);
    other_repo = b.node(nk::FUNCTION, "job", "worker::job");
    b.repo(1);  // a second graph of repository 1 holding a copy of app::main
    b.g.repos.back().nodes.push_back(b.at(main_fn));
    b.g.repos.back().nav.record(main_fn, "main", "app::main", nk::FUNCTION, std::nullopt);
  }
};

TEST(EntrypointsTest, MarksEveryCopyOfEveryNodeAPatternNamesOnce) {
  Fixture f;
  const RepoInputs in = api_inputs(overlay_of({"app::main", "app::handlers::*", "app::handlers::create", "app::cli",
                                               "worker::job", "app::gone"}));
  ASSERT_TRUE(in.config->errors.empty()) << in.config->errors.front();
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(apply_declared_entrypoints(f.b.g, in, *in.config));
  EXPECT_EQ(cap.take(),
            "[entrypoints] declared repo=api patterns=6 matched_nodes=5 unmatched_patterns=1 cross_repo=1\n"
            "[entrypoints] unmatched pattern=app::gone .tarv/overlay.toml:9\n");
  const std::string main_payload = R"({"decl":".tarv/overlay.toml:4","pattern":"app::main","source":"config"})";
  EXPECT_EQ(payloads(f.b.at(f.main_fn)), std::vector<std::string>{main_payload});
  EXPECT_EQ(payloads(f.b.at(f.main_mod)), std::vector<std::string>{main_payload});
  EXPECT_EQ(payloads(f.b.g.repos[2].nodes[0]), std::vector<std::string>{main_payload});  // the copy
  const std::string prefix_payload =
      R"({"decl":".tarv/overlay.toml:5","pattern":"app::handlers::*","source":"config"})";
  EXPECT_EQ(payloads(f.b.at(f.create)), std::vector<std::string>{prefix_payload});
  EXPECT_EQ(payloads(f.b.at(f.admin_list)), std::vector<std::string>{prefix_payload});
  EXPECT_TRUE(payloads(f.b.at(f.handlers)).empty());
  EXPECT_TRUE(payloads(f.b.at(f.handlersx)).empty());
  EXPECT_EQ(payloads(f.b.at(f.marked)), std::vector<std::string>{R"({"source":"rule"})"});
  EXPECT_EQ(payloads(f.b.at(f.other_repo)).size(), 1u);
}

TEST(EntrypointsTest, NothingMatchedOrNothingDeclared) {
  Fixture f;
  std::vector<std::string> gone;
  for (int i = 0; i < 40; ++i) gone.push_back("app::gone" + std::to_string(i));
  const RepoInputs in = api_inputs(overlay_of(gone));
  {
    tarv_testing::StderrCapture cap;
    EXPECT_FALSE(apply_declared_entrypoints(f.b.g, in, *in.config));
    const std::string err = cap.take();
    EXPECT_TRUE(err.starts_with("[entrypoints] declared repo=api patterns=40 matched_nodes=0 unmatched_patterns=40\n"))
        << err;
    EXPECT_TRUE(err.ends_with("[entrypoints] unmatched pattern=app::gone31 .tarv/overlay.toml:35\n"
                              "[entrypoints] ... 8 more detail lines\n"))
        << err;
  }
  for (const char* text : {"version = 1\n", "version = 1\n[entrypoints]\nqnames = [\"bad name\"]\n"}) {
    const RepoInputs none = api_inputs(text);
    tarv_testing::StderrCapture cap;
    EXPECT_FALSE(apply_declared_entrypoints(f.b.g, none, *none.config));
    EXPECT_EQ(cap.take(), "");
  }
}

// A pattern written again counts as it did the first time, without marking
// anything twice: matched ones add nothing, unmatched ones a line each, and
// ones found only in another repository count there each time.
TEST(EntrypointsTest, RepeatedPatternsCountAsTheFirstCopy) {
  Fixture f;
  const RepoInputs in = api_inputs(overlay_of({"app::handlers::*", "app::gone", "worker::job", "app::handlers::*",
                                               "app::gone", "worker::job", "app::handlers::*"}));
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(apply_declared_entrypoints(f.b.g, in, *in.config));
  EXPECT_EQ(cap.take(),
            "[entrypoints] declared repo=api patterns=7 matched_nodes=3 unmatched_patterns=2 cross_repo=2\n"
            "[entrypoints] unmatched pattern=app::gone .tarv/overlay.toml:5\n"
            "[entrypoints] unmatched pattern=app::gone .tarv/overlay.toml:8\n");
  EXPECT_EQ(payloads(f.b.at(f.create)).size(), 1u);
  EXPECT_EQ(payloads(f.b.at(f.admin_list)).size(), 1u);
  EXPECT_EQ(payloads(f.b.at(f.other_repo)).size(), 1u);
}

TEST(EntrypointsTest, PrefixPatternsAreRangeScansOverWholeSegments) {
  QnameTable t;
  const NodeId a(1), b(2), c(3), d(4);
  t.ids = {{"app::handlers", {a}}, {"app::handlers::x", {b}}, {"app::handlers::x::y", {c}}, {"app::handlersx", {d}}};
  EXPECT_EQ(t.matches("app::handlers::*"), (std::vector<NodeId>{b, c}));
  EXPECT_EQ(t.matches("app::handlers"), (std::vector<NodeId>{a}));
  EXPECT_TRUE(t.matches("app::nothing").empty());
}

}  // namespace external_entrypoints_test
}  // namespace tarv_engine::external::entrypoints
