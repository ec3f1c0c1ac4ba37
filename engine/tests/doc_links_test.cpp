#include "engine/src/passes/doc_links.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/tests/passes_fixture.h"

namespace tarv_engine::passes {
namespace doc_links_test {

using namespace tarv_engine::testing_passes;

NodeId section(GraphBuilder& b, std::string_view name, std::string text) {
  NodeId id = b.node(nk::DOC_SECTION, name, "docs::readme::" + std::string(name));
  b.at(id).cells.push_back(Cell{ct::CODE, CellPayload::text(std::move(text))});
  return id;
}

struct Link {
  NodeId to;
  Confidence conf;
  std::string rule;
  bool operator==(const Link&) const = default;
};

std::vector<Link> links(const MergedGraph& g, NodeId from) {
  std::vector<Link> out;
  for (const auto& e : g.cross_edges)
    if (e.from == from && e.category == ec::DOCUMENTS) out.push_back({e.to, e.confidence, *evidence_of(e)->rule});
  return out;
}

TEST(DocLinksTest, SpansAndIdentifiers) {
  EXPECT_EQ(backtick_spans("a `b` c `d` e `f"), (std::vector<std::string_view>{"b", "d", "f"}));
  EXPECT_EQ(backtick_spans("none"), std::vector<std::string_view>{});
  EXPECT_EQ(identifier_from_span("a.b:c"), "c");
  EXPECT_EQ(identifier_from_span("Home."), "");
}

TEST(DocLinksTest, MatchRulesAndConfidences) {
  GraphBuilder b;
  b.repo(1);
  NodeId home_render = b.node(nk::METHOD, "render", "app::views::Home::render");
  NodeId parse = b.node(nk::FUNCTION, "parse", "parse");
  NodeId dup1 = b.node(nk::FUNCTION, "load", "a::Store::load");
  NodeId yaml = b.node(nk::FUNCTION, "yaml", "cfg::yaml");
  b.node(nk::MODULE, "unlinked", "m::unlinked");
  b.repo(2);
  NodeId dup2 = b.node(nk::FUNCTION, "load", "b::Store::load");
  b.node(nk::FUNCTION, "render", "ab::render");
  NodeId s = section(b, "usage",
                     "Call `Home.render()` or `Home.render` again, then `parse`, `Store::load`, `config.yaml`,\n"
                     "`io`, `Home.`, `unlinked`, `multi\nline` and `ŝtore`.");
  testing::internal::CaptureStderr();
  link_doc_sections(b.g);
  std::string err = testing::internal::GetCapturedStderr();
  NodeId store_rep = std::min(dup1, dup2);
  EXPECT_EQ(links(b.g, s), (std::vector<Link>{{home_render, Confidence::Strong, "qualified"},
                                              {parse, Confidence::Medium, "unique"},
                                              {store_rep, Confidence::Medium, "qualified"},
                                              {yaml, Confidence::Medium, "unique"}}));
  EXPECT_EQ(err,
            "[doclink] 4 DOCUMENTS edges (strong=1 qualified, medium=3 unique, weak=0 ambiguous) over 1 doc sections\n");
}

// Names are split at "::" from the left: in a run of three colons the odd
// one starts the next segment, which is then no identifier, so the span
// falls back to its bare name and the qname makes no qualified key.
TEST(DocLinksTest, OddColonRunsMakeNoQualifiedKey) {
  enum Want { Good, OtherGhi, Odd };
  struct Case {
    std::string span;
    Want to;
    Confidence conf;
    std::string rule;
  };
  const Case cases[] = {
      {"def::ghi", Good, Confidence::Strong, "qualified"},
      {"abc::::def::ghi", Good, Confidence::Strong, "qualified"},
      {"abc:::def::ghi", OtherGhi, Confidence::Weak, "ambiguous"},
      {"def:::ghi", OtherGhi, Confidence::Weak, "ambiguous"},
      {"def::jkl", Odd, Confidence::Medium, "unique"},
  };
  for (const Case& c : cases) {
    GraphBuilder b;
    b.repo(1);
    NodeId good = b.node(nk::METHOD, "ghi", "app::def::ghi");
    NodeId odd = b.node(nk::METHOD, "jkl", "app:::def::jkl");
    NodeId other = b.node(nk::METHOD, "ghi", "zzz::ghi");
    NodeId s = section(b, "s", "`" + c.span + "`");
    testing::internal::CaptureStderr();
    link_doc_sections(b.g);
    testing::internal::GetCapturedStderr();
    NodeId to = c.to == Good ? good : c.to == Odd ? odd : std::min(good, other);
    EXPECT_EQ(links(b.g, s), (std::vector<Link>{{to, c.conf, c.rule}})) << c.span;
  }
}

TEST(DocLinksTest, AmbiguousNamesLinkTheSmallestIdWeakly) {
  GraphBuilder b;
  b.repo(1);
  NodeId r1 = b.node(nk::FUNCTION, "render", "render");
  b.repo(2);
  NodeId r2 = b.node(nk::FUNCTION, "render", "render");
  NodeId s = section(b, "s", "`render`");
  testing::internal::CaptureStderr();
  link_doc_sections(b.g);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(links(b.g, s), (std::vector<Link>{{std::min(r1, r2), Confidence::Weak, "ambiguous"}}));
}

// A constructor shares its class's name: a span naming the class links to
// the class, as the one node of that name; a constructor whose class is not
// in the graph is still found.
TEST(DocLinksTest, ConstructorsGiveWayToTheirClass) {
  GraphBuilder b;
  b.repo(1);
  NodeId cls = b.node(nk::CLASS, "OwnerResource", "web::OwnerResource");
  b.node(nk::METHOD, "OwnerResource", "web::OwnerResource::OwnerResource");
  b.node(nk::METHOD, "OwnerResource", "other::OwnerResource::OwnerResource");
  NodeId lone = b.node(nk::METHOD, "VetResource", "web::VetResource::VetResource");
  NodeId s = section(b, "s", "`OwnerResource` and `VetResource`");
  testing::internal::CaptureStderr();
  link_doc_sections(b.g);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(links(b.g, s), (std::vector<Link>{{cls, Confidence::Medium, "unique"},
                                              {lone, Confidence::Medium, "unique"}}));
}

// A graph long enough to be read in several runs: sections keep their graph
// order, and names counted in different runs (and repositories) add up.
TEST(DocLinksTest, LargeGraphsLinkInSectionOrder) {
  GraphBuilder b;
  b.repo(1);
  NodeId first = section(b, "first", "`Store.load` and `shared`");
  std::vector<NodeId> shared;
  for (int i = 0; i < 9000; ++i) {
    std::string name = "fn_" + std::to_string(i);
    NodeId id = b.node(nk::FUNCTION, name, "m::" + name);
    if (i % 3000 == 1) shared.push_back(b.node(nk::FUNCTION, "shared", "m" + std::to_string(i) + "::shared"));
    if (i == 4500) b.node(nk::METHOD, "load", "a::Store::load");
    (void)id;
  }
  NodeId middle = section(b, "middle", "`fn_8999` `fn_0`");
  b.repo(2);
  shared.push_back(b.node(nk::FUNCTION, "shared", "z::shared"));
  NodeId last = section(b, "last", "`shared` `fn_4500()`");
  testing::internal::CaptureStderr();
  link_doc_sections(b.g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[doclink] 6 DOCUMENTS edges (strong=1 qualified, medium=3 unique, weak=2 ambiguous) over 3 doc sections\n");
  std::vector<NodeId> order;
  for (const auto& e : b.g.cross_edges) order.push_back(e.from);
  EXPECT_EQ(order, (std::vector<NodeId>{first, first, middle, middle, last, last}));
  NodeId smallest = *std::min_element(shared.begin(), shared.end());
  EXPECT_EQ(links(b.g, first)[1], (Link{smallest, Confidence::Weak, "ambiguous"}));
  EXPECT_EQ(links(b.g, first)[0].rule, "qualified");
  EXPECT_EQ(links(b.g, last)[1].rule, "unique");
}

TEST(DocLinksTest, SectionsAreCappedAndQuietGraphsPrintNothing) {
  GraphBuilder b;
  std::string text;
  for (int i = 0; i < 30; ++i) {
    std::string name = "fn_" + std::to_string(i);
    b.node(nk::FUNCTION, name, "m::" + name);
    text += "`" + name + "` ";
  }
  NodeId s = section(b, "big", text);
  testing::internal::CaptureStderr();
  link_doc_sections(b.g);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(links(b.g, s).size(), 25u);
  EXPECT_NE(err.find("[doclink] 1 sections reached the 25-link cap\n"), std::string::npos);

  GraphBuilder quiet;
  quiet.node(nk::FUNCTION, "render", "render");
  testing::internal::CaptureStderr();
  link_doc_sections(quiet.g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  GraphBuilder no_targets;
  section(no_targets, "s", "`render`");
  testing::internal::CaptureStderr();
  link_doc_sections(no_targets.g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A section that names nothing beside named code still reports; a MODULE
  // named in a span is no target.
  GraphBuilder spanless;
  section(spanless, "s", "no code names here");
  spanless.node(nk::FUNCTION, "render", "m::render");
  testing::internal::CaptureStderr();
  link_doc_sections(spanless.g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[doclink] 0 DOCUMENTS edges (strong=0 qualified, medium=0 unique, weak=0 ambiguous) over 1 doc sections\n");
  GraphBuilder module;
  section(module, "t", "`app`");
  module.node(nk::MODULE, "app", "app");
  testing::internal::CaptureStderr();
  link_doc_sections(module.g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace doc_links_test
}  // namespace tarv_engine::passes
