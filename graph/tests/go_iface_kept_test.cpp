// The implements steps' output kept between Go builds: its key follows the
// declarations the steps read and nothing else, a kept output appends what
// the steps would, and bytes that do not read back whole are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "graph/src/bind/go_iface_kept.h"
#include "graph/tests/go_fixture.h"

namespace tarv_graph::testing {
namespace go_iface_kept_test {

// A store in memory that counts what the build asked of it.
struct MemoryStore {
  std::map<std::pair<uint64_t, uint64_t>, std::string> kept;
  std::optional<build::GoKeptKey> last_key;
  size_t hits = 0, writes = 0;

  build::GoKeptStore store() {
    build::GoKeptStore s;
    s.read = [this](const build::GoKeptKey& k) -> std::optional<std::string> {
      last_key = k;
      auto it = kept.find({k.lo, k.hi});
      if (it == kept.end()) return std::nullopt;
      ++hits;
      return it->second;
    };
    s.write = [this](const build::GoKeptKey& k, std::string_view payload) {
      ++writes;
      last_key = k;
      kept[{k.lo, k.hi}] = std::string(payload);
    };
    s.held = [this] { return !kept.empty(); };
    return s;
  }
};

std::pair<types::RepoGraph, build::GoBuildReport> build_kept(const GoFiles& files, MemoryStore& memory) {
  const build::GoKeptStore store = memory.store();
  return build::build_go_passes(kRepo, parse_go(files), {}, &store);
}

// An interface, a struct satisfying it through its own methods and one
// through an embedded struct, and an interface embedding another.
GoFiles base_files() {
  return {
      {"shapes/shape.go",
       "package shapes\n\ntype Shape interface {\n\tArea() float64\n\tName() string\n}\n\n"
       "type Solid interface {\n\tShape\n\tVolume() float64\n}\n"},
      {"shapes/square.go",
       "package shapes\n\ntype Square struct{ side float64 }\n\n"
       "func (s Square) Area() float64 { return s.side * s.side }\n\n"
       "func (s Square) Name() string { return \"square\" }\n\n"
       "func helper() int { return 1 }\n"},
      {"shapes/framed.go",
       "package shapes\n\ntype Framed struct {\n\tSquare\n\twidth int\n}\n\n"
       "func (f Framed) Volume() float64 { return 0 }\n"},
      {"report/report.go",
       "package report\n\nimport \"example.com/app/shapes\"\n\n"
       "func Area(s shapes.Shape) float64 { return s.Area() }\n"},
  };
}

GoFiles edited(std::string_view path, std::string_view from, std::string_view to) {
  GoFiles files = base_files();
  for (auto& [p, src] : files) {
    if (p != path) continue;
    const auto at = src.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) src.replace(at, from.size(), to);
  }
  return files;
}

TEST(GoImplementsKept, KeyFollowsDeclarationsNotBodies) {
  MemoryStore base;
  build_kept(base_files(), base);
  ASSERT_TRUE(base.last_key);
  struct Case {
    const char* name;
    GoFiles files;
    bool same;
  };
  const Case cases[] = {
      {"body", edited("shapes/square.go", "return s.side * s.side", "return 2 * s.side * s.side"), true},
      {"function body and a new function",
       edited("shapes/square.go", "func helper() int { return 1 }",
              "func helper() int { return 2 }\n\nfunc other() int { return helper() }"),
       true},
      {"call in another package", edited("report/report.go", "return s.Area()", "return s.Area() + 1"), true},
      {"method signature", edited("shapes/square.go", "Name() string {", "Name() []byte {"), false},
      {"interface method signature", edited("shapes/shape.go", "\tName() string\n", "\tName() []byte\n"), false},
      {"interface method added", edited("shapes/shape.go", "\tName() string\n", "\tName() string\n\tSize() int\n"),
       false},
      {"method added to a struct",
       edited("shapes/square.go", "func helper()", "func (s Square) Volume() float64 { return 0 }\n\nfunc helper()"),
       false},
      {"embed removed", edited("shapes/framed.go", "\tSquare\n", "\tsq Square\n"), false},
      {"interface embed removed", edited("shapes/shape.go", "\tShape\n", "\tArea() float64\n"), false},
      {"type added", edited("shapes/square.go", "func helper()", "type Circle struct{}\n\nfunc helper()"), false},
      {"interface added", edited("shapes/square.go", "func helper()", "type Namer interface{ Name() string }\n\nfunc helper()"),
       false},
      {"import from outside the repository",
       edited("report/report.go", "import \"example.com/app/shapes\"\n", "import \"example.com/app/shapes\"\nimport \"fmt\"\n"),
       true},
      {"import of a package of the repository",
       edited("shapes/framed.go", "package shapes\n", "package shapes\n\nimport \"example.com/app/report\"\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore edit;
    build_kept(c.files, edit);
    ASSERT_TRUE(edit.last_key);
    EXPECT_EQ(*edit.last_key == *base.last_key, c.same);
  }
}

// A second build of the same declarations appends the kept edges, with the
// same report, and gives the graph a build without a store gives.
TEST(GoImplementsKept, KeptOutputGivesTheBuiltGraph) {
  const GoFiles files = edited("shapes/square.go", "return s.side * s.side", "return s.side");
  MemoryStore memory;
  build_kept(base_files(), memory);
  ASSERT_EQ(memory.writes, 1u);
  auto [kept, kept_report] = build_kept(files, memory);
  EXPECT_EQ(memory.hits, 1u);
  EXPECT_EQ(kept_report.implements_reused, std::optional<bool>(true));
  auto [built, built_report] = build::build_go_passes(kRepo, parse_go(files));
  EXPECT_FALSE(built_report.implements_reused);
  EXPECT_TRUE(kept == built);
  EXPECT_EQ(build::go_report_lines(kept, kept_report), build::go_report_lines(built, built_report));
  ASSERT_TRUE(built_report.implicit);
  EXPECT_GT(built_report.implicit->implements, 0u);
  EXPECT_GT(built_report.implicit->method_pairs, 0u);
}

// Every prefix of a kept payload is refused, and so is a payload kept for
// another declaration table; a refused payload makes the build run the
// steps.
TEST(GoImplementsKept, DamagedPayloadIsAMiss) {
  MemoryStore memory;
  build_kept(base_files(), memory);
  ASSERT_EQ(memory.kept.size(), 1u);
  const std::string payload = memory.kept.begin()->second;
  auto [graph, report] = build::build_go_passes(kRepo, parse_go(base_files()));
  // The declaration table the build kept it for, from a model of the same
  // files; a table of another size refuses it.
  GoModel model = go_model(base_files());
  build::GoImplementsInputs inputs = build::go_implements_inputs(model.graph, model.packages, {}, build::go_implements_edge_digest(model.graph));
  for (size_t n = 0; n < payload.size(); ++n)
    EXPECT_FALSE(build::decode_go_implements(std::string_view(payload).substr(0, n), inputs)) << n;
  inputs.decls.push_back(NodeId(1));
  EXPECT_FALSE(build::decode_go_implements(payload, inputs));
  // A damaged payload in the store: the steps run and the graph is theirs.
  for (auto& [_, bytes] : memory.kept) bytes.resize(bytes.size() / 2);
  auto [again, again_report] = build_kept(base_files(), memory);
  EXPECT_EQ(again_report.implements_reused, std::optional<bool>(false));
  EXPECT_TRUE(again == graph);
}

// A caller that takes the typed tables gets them once, filled, on a run
// that runs the steps; a kept run frees them itself, beside its digest, and
// hands nothing over. Either way the graph and report are those of a build
// that frees the tables itself.
TEST(GoImplementsKept, TypedTablesHandedToTheCallerWhenTheStepsRun) {
  const GoFiles files = edited("report/report.go", "return s.Area()", "sq := shapes.Square{}\n\treturn s.Area() + sq.Area()");
  auto [built, built_report] = build::build_go_passes(kRepo, parse_go(files));
  MemoryStore memory;
  const build::GoKeptStore store = memory.store();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The typed tables come once; the models come with them or alone,
    // possibly from two workers at once.
    const bool steps_run = run == 0;
    std::atomic<size_t> handed = 0, locals = 0, with_rest = 0;
    const build::GoTypedRelease release = [&](build::GoTypedTables typed) {
      handed += !typed.local_types.empty();
      locals += typed.local_types.size();
      with_rest += typed.rest != nullptr;
    };
    auto [graph, report] = build::build_go_passes(kRepo, parse_go(files), {}, &store, &release);
    EXPECT_EQ(report.implements_reused, std::optional<bool>(run == 1));
    EXPECT_EQ(handed.load(), steps_run ? 1u : 0u);
    EXPECT_EQ(locals.load() > 0, steps_run);
    // The name index and the embeds go with the typed tables.
    EXPECT_EQ(with_rest.load() > 0, steps_run);
    EXPECT_TRUE(graph.nav.local_types.empty());
    EXPECT_TRUE(graph == built);
    EXPECT_EQ(build::go_report_lines(graph, report), build::go_report_lines(built, built_report));
  }
}

}  // namespace go_iface_kept_test
}  // namespace tarv_graph::testing
