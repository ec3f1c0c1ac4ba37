#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/src/external/declared.h"
#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::external::declared {
namespace external_declared_test {

using namespace tarv_engine::testing_passes;
namespace tc = tarv_code_domain::tarv_config;

RepoInputs api_inputs(std::string_view text) {
  RepoInputs in;
  in.label = "api";
  in.config = tc::parse_str(text);
  in.repo = tarv_core::RepoId(1);
  return in;
}

NodeId project(GraphBuilder& b, std::string_view path, std::string_view label) {
  const NodeId id = b.node(nk::PROJECT, label, "project:" + std::string(path));
  b.at(id).cells.push_back(Cell{ct::ORIGIN, CellPayload::json(R"({"label":")" + std::string(label) +
                                                               R"(","path":")" + std::string(path) + R"("})")});
  return id;
}

// The "[declared]" lines of one call, and its result.
std::pair<std::vector<std::string>, bool> apply(MergedGraph& g, const RepoInputs& in) {
  tarv_testing::StderrCapture cap;
  const bool changed = apply_declared_cells(g, in, *in.config);
  const std::string err = cap.take();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = err.find('\n', start)) != std::string::npos; start = nl + 1)
    if (err.compare(start, 10, "[declared]") == 0) lines.push_back(err.substr(start, nl - start));
  return {lines, changed};
}

std::string payload(const tarv_core::Node& n, tarv_core::CellTypeId type) {
  const Cell* c = n.cell(type);
  return c ? c->payload.str() : "";
}

TEST(DeclaredCellsTest, AnchorsEachStanzaWithoutARootProject) {
  GraphBuilder b;
  b.repo(1);
  const NodeId mod_a = b.node(nk::MODULE, "a", "web::a", "web/a.ts");
  const NodeId mod_b = b.node(nk::MODULE, "b", "web::b", "web/b.ts");
  const NodeId web_module = mod_a.value < mod_b.value ? mod_a : mod_b;
  const NodeId billing = project(b, "services/billing", "billing");
  const NodeId main = b.node(nk::FUNCTION, "main", "app::main");
  const RepoInputs in = api_inputs(
      "version = 1\n"
      "[[component]]\nname = \"web\"\npaths = [\"web\"]\n"                                      // 2
      "[[component]]\nname = \"pay\"\npaths = [\"billing\", \"project:services/billing\"]\n"    // 5
      "[[component]]\nname = \"billing\"\npaths = [\"services/billing\"]\n"                     // 8
      "[[layer]]\nname = \"top\"\ncomponents = [\"pay\"]\n"                                     // 11
      "[[constraint]]\nid = \"a1\"\nkind = \"allow\"\nfrom = \"web\"\nto = \"billing\"\n"       // 14
      "[[constraint]]\nid = \"f1\"\nkind = \"forbid_edge\"\nfrom = \"billing\"\nto = \"web\"\n"
      "scope = \"nowhere\"\n"                                                                   // 19
      "[[constraint]]\nid = \"f2\"\nkind = \"forbid_edge\"\nfrom = \"gone\"\nto = \"web\"\n"    // 25
      "[[decision]]\nid = \"d1\"\ntitle = \"Use queues\"\n"                                     // 30
      "[[note]]\nid = \"a\"\nanchor = \"app::main\"\ntext = \"entry\"\n"                        // 33
      "[[note]]\nanchor = \" app::main \"\ntext = \"token=abc123\"\nby = \"password=hunter2\"\n");  // 37
  ASSERT_TRUE(in.config->errors.empty()) << in.config->errors.front();
  const auto [lines, changed] = apply(b.g, in);
  EXPECT_TRUE(changed);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[declared] repo=api constraint=3 decision=1 note=2 anchored=5 orphaned=1 (anchor_qname=2 "
                "anchor_project=1 anchor_module=2)",
                "[declared] model repo=api components=3 layers=1 allows=1 anchored=3 orphaned=1 rejected=1",
                "[declared] rejected component id=component:pay .tarv/overlay.toml:5: path project:services/billing "
                "-> services/billing is already claimed by component pay",
                "[declared] orphaned layer id=layer:top .tarv/overlay.toml:11 component=pay (no root PROJECT; the "
                "component did not anchor)",
                "[declared] orphaned decision id=d1 .tarv/overlay.toml:30 scope= -> . (no PROJECT)",
                "[declared] redacted note id=note#2 .tarv/overlay.toml:37 text spans=2",
            }));
  const std::string on_module = payload(b.at(web_module), ct::CONSTRAINT);
  EXPECT_NE(on_module.find(R"("id":"component:web")"), std::string::npos) << on_module;
  EXPECT_NE(on_module.find(R"("id":"a1")"), std::string::npos) << on_module;
  // A rule whose scope has no PROJECT still takes effect: check reads its scopes, wherever it sits.
  EXPECT_NE(on_module.find(R"("id":"f2")"), std::string::npos) << on_module;
  const std::string on_billing = payload(b.at(billing), ct::CONSTRAINT);
  EXPECT_NE(on_billing.find(R"("paths":["services/billing"])"), std::string::npos) << on_billing;
  EXPECT_NE(on_billing.find(R"("from":"services/billing","from_raw":"billing")"), std::string::npos) << on_billing;
  const std::string notes = payload(b.at(main), ct::CONV);
  EXPECT_NE(notes.find(R"("id":"note#2")"), std::string::npos) << notes;
  EXPECT_NE(notes.find("token=***"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("abc123"), std::string::npos) << notes;
  // Who wrote the note is free text too.
  EXPECT_EQ(notes.find("hunter2"), std::string::npos) << notes;

  // The same configuration again writes the same entries.
  const MergedGraph before = b.g;
  const auto again = apply(b.g, in);
  EXPECT_EQ(again.first, lines);
  EXPECT_TRUE(again.second);
  EXPECT_TRUE(b.g == before);
}

TEST(DeclaredCellsTest, AComponentOfTheRepositoryRootAnchorsWithoutARootProject) {
  GraphBuilder b;
  b.repo(1);
  const NodeId app = b.node(nk::MODULE, "app", "app", "app.py");
  const NodeId util = b.node(nk::MODULE, "util", "lib::util", "lib/util.py");
  const RepoInputs in = api_inputs(
      "version = 1\n"
      "[[component]]\nname = \"root\"\npaths = [\"./\"]\n"
      "[[component]]\nname = \"lib\"\npaths = [\"lib\"]\n"
      "[[layer]]\nname = \"top\"\ncomponents = [\"root\"]\n");
  ASSERT_TRUE(in.config->errors.empty()) << in.config->errors.front();
  const auto [lines, changed] = apply(b.g, in);
  EXPECT_TRUE(changed);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[declared] model repo=api components=2 layers=1 allows=0 anchored=3 orphaned=0"}));
  // The root holds every file: its entries sit on the module of smallest id.
  const std::string root = payload(b.at(app.value < util.value ? app : util), ct::CONSTRAINT);
  EXPECT_NE(root.find(R"("id":"component:root")"), std::string::npos) << root;
  EXPECT_NE(root.find(R"("id":"layer:top")"), std::string::npos) << root;
}

TEST(DeclaredCellsTest, TheRootProjectTakesLayersAndUnscopedDecisions) {
  GraphBuilder b;
  b.repo(1);
  const NodeId root = project(b, ".", "shop");
  const NodeId main = b.node(nk::FUNCTION, "main", "app::main");
  const RepoInputs in = api_inputs(
      "version = 1\n"
      "[[component]]\nname = \"web\"\npaths = [\"web\"]\nanchor = \"app::main\"\n"
      "[[layer]]\nname = \"top\"\ncomponents = [\"web\"]\n"
      "[[decision]]\nid = \"d1\"\ntitle = \"Use queues\"\n");
  const auto [lines, changed] = apply(b.g, in);
  EXPECT_TRUE(changed);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[declared] repo=api constraint=0 decision=1 note=0 anchored=1 orphaned=0 (anchor_qname=0 "
                       "anchor_project=1)",
                       "[declared] model repo=api components=1 layers=1 allows=0 anchored=2 orphaned=0"}));
  EXPECT_NE(payload(b.at(main), ct::CONSTRAINT).find(R"("id":"component:web")"), std::string::npos);
  EXPECT_NE(payload(b.at(root), ct::CONSTRAINT).find(R"("id":"layer:top")"), std::string::npos);
  EXPECT_NE(payload(b.at(root), ct::DECISION).find(R"("title":"Use queues")"), std::string::npos);

  const RepoInputs none = api_inputs("version = 1\n[entrypoints]\nqnames = [\"app::main\"]\n");
  const auto nothing = apply(b.g, none);
  EXPECT_TRUE(nothing.first.empty());
  EXPECT_FALSE(nothing.second);
}

TEST(DeclaredCellsTest, ManyStanzasOnOneNodeMergeWithItsOtherEntries) {
  GraphBuilder b;
  b.repo(1);
  const NodeId main = b.node(nk::FUNCTION, "main", "app::main");
  const NodeId odd = b.node(nk::FUNCTION, "odd", "app::odd");
  b.at(main).cells.push_back(Cell{ct::CONSTRAINT, CellPayload::json(
      R"([{"id":"r0","kind":"invariant","source":"api","text":"kept"}])")});
  b.at(odd).cells.push_back(Cell{ct::CONSTRAINT, CellPayload::text("not an entry array")});
  std::string text = "version = 1\n";
  for (int i = 3; i >= 1; --i)
    text += fmt::format("[[constraint]]\nid = \"r{}\"\nkind = \"invariant\"\nanchor = \"app::main\"\ntext = \"t{}\"\n", i, i);
  text += "[[constraint]]\nid = \"r9\"\nkind = \"invariant\"\nanchor = \"app::odd\"\ntext = \"t\"\n";  // 17
  text += "[[decision]]\nid = \"d1\"\ntitle = \"why\"\nanchor = \"app::main\"\n";
  text += "[[note]]\nanchor = \"app::main\"\ntext = \"n\"\n";
  const RepoInputs in = api_inputs(text);
  ASSERT_TRUE(in.config->errors.empty()) << in.config->errors.front();
  const auto [lines, changed] = apply(b.g, in);
  EXPECT_TRUE(changed);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[declared] repo=api constraint=4 decision=1 note=1 anchored=5 orphaned=0 (anchor_qname=5 "
                       "anchor_project=0) rejected=1",
                       "[declared] rejected constraint id=r9 .tarv/overlay.toml:17: the existing cell is not an "
                       "entry array"}));
  // Every entry lands in one array sorted by key, beside the side file's.
  const std::string rules = payload(b.at(main), ct::CONSTRAINT);
  size_t at = 0;
  for (std::string_view key : {R"("id":"r0")", R"("id":"r1")", R"("id":"r2")", R"("id":"r3")"}) {
    const size_t next = rules.find(key);
    ASSERT_NE(next, std::string::npos) << key << " in " << rules;
    EXPECT_GE(next, at) << rules;
    at = next;
  }
  EXPECT_EQ(payload(b.at(odd), ct::CONSTRAINT), "not an entry array");
  // New cells follow the existing ones in the order of the stanzas.
  std::vector<uint32_t> types;
  for (const Cell& c : b.at(main).cells) types.push_back(c.cell_type.value);
  EXPECT_EQ(types, (std::vector<uint32_t>{ct::CONSTRAINT.value, ct::DECISION.value, ct::CONV.value}));

  const MergedGraph before = b.g;
  EXPECT_EQ(apply(b.g, in).first, lines);
  EXPECT_TRUE(b.g == before);
}

}  // namespace external_declared_test
}  // namespace tarv_engine::external::declared
