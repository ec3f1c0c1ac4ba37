#include "graph/src/identity.h"

#include <gtest/gtest.h>

#include "graph/src/position.h"
#include "graph/tests/merged_fixture.h"

namespace tarv_graph::testing {
namespace identity_test {

using identity::Identity;
using identity::IdentityIndex;
using identity::MoveTier;
using tarv_core::NodeKindId;

// 40 characters once normalised.
const std::string kBody = "def run(self):\n\treturn   compute(self.x, 1)  # done";

TEST(Identity, HintOfAModuleWithoutCode) {
  RepoBuilder r;
  NodeId m = r.add(nk::MODULE, "src::app::main", "main", std::nullopt, {pos("src/app/main.go")});
  MergedGraph g = merge({r.take()});
  auto id = identity::identity_of(g, m);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->hint(), "v1|1|main.go|0000000000000000|");
}

TEST(Identity, HintEscapesRoundTrip) {
  Identity id{nk::METHOD, "a|b%c.py", 0xABCDEF, "K|1::run%"};
  EXPECT_EQ(id.hint(), "v1|4|a%7Cb%25c.py|0000000000abcdef|K%7C1::run%25");
  EXPECT_EQ(Identity::parse_hint(id.hint()), id);
  // An upper-case hash and a leading "+" read the same.
  EXPECT_EQ(Identity::parse_hint("v1|+4|a%7Cb%25c.py|0000000000ABCDEF|K%7C1::run%25"), id);
}

TEST(Identity, ParseHintRejectsMalformedText) {
  for (std::string_view bad : {
           "v2|1|a.py|0000000000000000|",
           "v1|1|a.py|0000000000000000",        // four fields
           "v1|1|a.py|0000000000000000|x|y",    // six
           "v1|1|a.py|000000000000000|",        // 15 digits
           "v1|1|a.py|00000000000000000|",      // 17
           "v1|1|a.py|000000000000000g|",
           "v1||a.py|0000000000000000|",
           "v1|-1|a.py|0000000000000000|",
           "v1|+|a.py|0000000000000000|",
           "v1|4294967296|a.py|0000000000000000|",
           "v1|1|a%7cb|0000000000000000|",
           "v1|1|a%41|0000000000000000|",
           "v1|1|a.py|0000000000000000|x%",
           "v1|1|a.py|0000000000000000|x%2",
       })
    EXPECT_EQ(Identity::parse_hint(bad), std::nullopt) << bad;
  EXPECT_TRUE(Identity::parse_hint("v1|4294967295|a.py|0000000000000000|"));
}

TEST(Identity, ContentHashNormalisesWhitespaceFromFortyCharacters) {
  using identity::content_hash;
  auto text = [](std::string s) { return std::vector<Cell>{code(std::move(s))}; };
  uint64_t h = content_hash(text(kBody));
  EXPECT_NE(h, 0u);
  EXPECT_EQ(content_hash(text("  def run(self): return compute(self.x, 1) # done\n")), h);
  EXPECT_EQ(content_hash(text("def\u3000run(self):\n\n return compute(self.x, 1) # done")), h);  // ideographic space
  EXPECT_EQ(content_hash(text(std::string(39, 'x'))), 0u);
  EXPECT_NE(content_hash(text(std::string(40, 'x'))), 0u);
  EXPECT_EQ(content_hash(text(std::string(20, 'x') + " " + std::string(18, 'y'))), 0u);  // 39 with the space
  EXPECT_EQ(content_hash(std::vector<Cell>{{ct::CODE, CellPayload::bytes(kBody)}}), 0u);
  EXPECT_EQ(content_hash(std::vector<Cell>{{ct::CODE, CellPayload::json(R"({"code_span":{"file":"a.py","start":0,"end":9,"xxh64":"0000000000000000"}})")}}),
            0u);
  // Only the first CODE cell counts.
  EXPECT_EQ(content_hash(std::vector<Cell>{code("short"), code(kBody)}), 0u);
}

TEST(Identity, PositionFileReadsTheFileMember) {
  auto file = [](std::vector<Cell> cells) { return identity::position_file(cells); };
  auto json = [](std::string s) { return Cell{ct::POSITION, CellPayload::json(std::move(s))}; };
  EXPECT_EQ(file({json(R"({"file" : "a\\b\"c\u00e9.py","start_line":1})")}), "a\\b\"c\u00e9.py");
  EXPECT_EQ(file({json(R"({"k":"file","file":"a.py"})")}), "a.py");
  EXPECT_EQ(file({json(R"({"file":"x\ud83d.py"})"), pos("b.py")}), "b.py");  // a surrogate: next cell
  EXPECT_EQ(file({json(R"({"file":"unterminated)"), pos("b.py")}), "b.py");
  EXPECT_EQ(file({json(R"({"file":""})"), pos("b.py")}), std::nullopt);  // empty ends the search
  EXPECT_EQ(file({{ct::POSITION, CellPayload::text(R"({"file":"t.py"})")}}), "t.py");
  EXPECT_EQ(file({{ct::POSITION, CellPayload::bytes(R"({"file":"t.py"})")}}), std::nullopt);
  // The build's reader decodes through the same helper.
  EXPECT_EQ(tarv_graph::position_file(std::vector<Cell>{json(R"({"k":1})"), json(R"({"file":"a\\b.ts","start_line":0})")}),
            "a\\b.ts");
}

TEST(Identity, ScopeFileAndFailures) {
  RepoBuilder r;
  NodeId m = r.add(nk::MODULE, "pkg::svc", "svc", std::nullopt, {pos("pkg/svc.py")});
  NodeId c = r.add(nk::CLASS, "pkg::svc::Svc", "Svc", m, {pos("pkg/svc.py")});
  NodeId f = r.add(nk::METHOD, "pkg::svc::Svc::run", "run", c, {code(kBody)});  // no position: the module's file
  NodeId orphan_m = r.add(nk::MODULE, "nofile", "nofile");
  NodeId orphan = r.add(nk::FUNCTION, "nofile::f", "f", orphan_m);
  // A parent cycle with no module in it.
  NodeId x = r.add(nk::FUNCTION, "x", "x", std::nullopt, {pos("c.py")});
  NodeId y = r.add(nk::FUNCTION, "y", "y", x, {pos("c.py")});
  r.graph().nav.parents[x] = y;
  MergedGraph g = merge({r.take()});
  auto id = identity::identity_of(g, f);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->scope_path, "Svc::run");
  EXPECT_EQ(id->file_name, "svc.py");
  EXPECT_EQ(id->content_hash, identity::content_hash(g.repos[0].nodes[2].cells));
  EXPECT_EQ(identity::identity_of(g, orphan), std::nullopt);
  EXPECT_EQ(identity::identity_of(g, y), std::nullopt);
  EXPECT_EQ(identity::identity_of(g, NodeId{12345}), std::nullopt);
}

std::string show(const identity::RebindOutcome& o) {
  if (auto* u = std::get_if<identity::Unique>(&o)) return fmt::format("unique {}", u->id.value);
  if (auto* r = std::get_if<identity::Rekeyed>(&o))
    return fmt::format("rekeyed {} {}", r->id.value, identity::tier_word(r->tier));
  if (auto* c = std::get_if<identity::Candidates>(&o)) {
    std::string s = "candidates";
    for (NodeId id : c->ids) s += fmt::format(" {}", id.value);
    return s;
  }
  return "not found";
}

TEST(Identity, RebindOutcomes) {
  // Two files with a `run` function under the same qname (two repositories
  // of one build), a renamed function, and an identical copy elsewhere.
  RepoBuilder r;
  NodeId ma = r.add(nk::MODULE, "a", "a", std::nullopt, {pos("x/a.py")});
  NodeId mb = r.add(nk::MODULE, "b", "b", std::nullopt, {pos("x/b.py")});
  NodeId run_a = r.add_id(NodeId{10}, nk::FUNCTION, "shared::run", "run", ma, {code("def run(): pass")});
  NodeId run_b = r.add_id(NodeId{20}, nk::FUNCTION, "shared::run", "run", mb, {code("def run(): return 1")});
  NodeId cls = r.add_id(NodeId{30}, nk::CLASS, "shared::run", "run", mb);
  NodeId moved = r.add_id(NodeId{40}, nk::FUNCTION, "b::go2", "go2", mb, {code(kBody)});
  MergedGraph g = merge({r.take()});
  IdentityIndex index = IdentityIndex::build(g);
  auto hint_of = [&](NodeId id) { return identity::identity_of(g, id)->hint(); };
  std::string h_a = hint_of(run_a), h_b = hint_of(run_b);
  // A hint of the old `go` in b.py: same content as go2, another scope.
  std::string h_go = Identity{nk::FUNCTION, "b.py", identity::content_hash(std::vector<Cell>{code(kBody)}), "go"}.hint();
  std::string h_go2_elsewhere = Identity{nk::FUNCTION, "b.py", 99, "go2"}.hint();
  struct Case {
    std::string qname;
    std::optional<NodeKindId> kind;
    std::optional<std::string> hint;
    std::string want;
  };
  std::vector<Case> cases{
      {"shared::run", nk::CLASS, std::nullopt, "unique 30"},
      {"shared::run", nk::FUNCTION, std::nullopt, "candidates 10 20"},
      {"shared::run", nk::FUNCTION, h_a, "unique 10"},
      {"shared::run", nk::FUNCTION, h_b, "unique 20"},
      {"shared::run", std::nullopt, h_b, "unique 20"},
      {"shared::run", nk::METHOD, h_b, "not found"},                   // hint kind differs from the kind
      {"shared::run", nk::FUNCTION, "garbage", "candidates 10 20"},
      {"gone", std::nullopt, h_go2_elsewhere, "rekeyed 40 same-name"},  // same name wins over content
      {"gone", std::nullopt, h_go, "rekeyed 40 identical"},
      {"gone", std::nullopt, std::nullopt, "not found"},
      {"gone", std::nullopt, Identity{nk::FUNCTION, "b.py", 0, "nothing"}.hint(), "not found"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(show(index.rebind(c.qname, c.kind, c.hint)), c.want) << c.qname << " " << c.hint.value_or("-");
  (void)cls;
  (void)moved;
}

TEST(Identity, RebindLeavesTiesAsCandidates) {
  RepoBuilder r;
  NodeId m1 = r.add(nk::MODULE, "p1::a", "a", std::nullopt, {pos("p1/a.py")});
  NodeId m2 = r.add(nk::MODULE, "p2::a", "a", std::nullopt, {pos("p2/a.py")});
  NodeId f1 = r.add_id(NodeId{1}, nk::FUNCTION, "p1::a::f", "f", m1, {code(kBody)});
  NodeId f2 = r.add_id(NodeId{2}, nk::FUNCTION, "p2::a::f", "f", m2, {code(kBody)});
  MergedGraph g = merge({r.take()});
  IdentityIndex index = IdentityIndex::build(g);
  std::string hint = identity::identity_of(g, f1)->hint();
  EXPECT_EQ(show(index.rebind("old::a::f", std::nullopt, hint)), "candidates 1 2");
  (void)f2;
}

}  // namespace identity_test
}  // namespace tarv_graph::testing
