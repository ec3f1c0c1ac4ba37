#include "engine/src/passes/adr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "engine/src/passes/docs_graph.h"
#include "engine/tests/passes_fixture.h"

namespace tarv_engine::adr {
namespace adr_test {

using namespace tarv_engine::testing_passes;
using tarv_code_domain::DocRecord;

// The documentation graph of `docs` plus one code function each document's
// sections link to, as the section links pass would.
struct AdrGraph {
  MergedGraph g;
  NodeId target;
  explicit AdrGraph(const std::vector<DocRecord>& docs) {
    testing::internal::CaptureStderr();
    auto d = docs::build_docs_graph(docs, tarv_core::RepoId(1), {});
    testing::internal::GetCapturedStderr();
    GraphBuilder b;
    target = b.node(nk::FUNCTION, "store", "app::store");
    g = std::move(b.g);
    if (d) {
      for (const auto& n : d->nodes)
        if (d->nav.node_kinds.at(n.id) == nk::DOC_SECTION)
          g.cross_edges.push_back(GraphBuilder::edge(n.id, target, ec::DOCUMENTS, "pass:doclink"));
      g.repos.push_back(std::move(*d));
    }
  }
  std::string decision() {
    const Cell* c = g.repos[0].nodes[0].cell(ct::DECISION);
    return c ? c->payload.str() : "";
  }
};

std::optional<std::string> status_of(std::string text) {
  AdrGraph a({DocRecord::for_file("docs/adr/0001-x.md", std::move(text))});
  AdrStats s;
  Found f = find_adrs(a.g, s);
  return f.adrs.at(0).status;
}

TEST(AdrTest, StatusLabelsAndWords) {
  EXPECT_EQ(status_label("Status: Accepted"), " Accepted");
  EXPECT_EQ(status_label("* **Status**: proposed"), " proposed");
  EXPECT_EQ(status_label("- status:  superseded"), "  superseded");
  EXPECT_EQ(status_label("Status accepted"), std::nullopt);
  EXPECT_EQ(status_word(" **Été** 2"), "Été");
  EXPECT_EQ(status_word("42"), "");

  EXPECT_EQ(status_of("# T\n## Status\n\nAccepted\n## Decision\nx"), "accepted");
  EXPECT_EQ(status_of("# T\n## Status\n**Status**: Superseded by ADR-0007\n"), "superseded");
  EXPECT_EQ(status_of("# T\n## Status\nObsolete\n"), "obsolete");
  EXPECT_EQ(status_of("# T\n- Status: proposed\n"), "proposed");
  EXPECT_EQ(status_of("intro\n# T\nx\n## Later\nStatus: accepted\n"), std::nullopt);
}

TEST(AdrTest, WhichFilesAreAdrsAndTheirTitles) {
  struct Case {
    std::string path, text;
    std::optional<std::string> title;  // nothing: not an ADR
  };
  const std::vector<Case> cases = {
      {"docs/adr/0001-use-postgres.md", "Plain text only.", "0001-use-postgres"},
      {"docs/adr/README.md", "# Index", std::nullopt},
      {"docs/adr/index.md", "# Index", std::nullopt},
      {"adr/template.md", "# T", std::nullopt},
      {"docs/adr/0000-template.md", "# T\n## Status\nx\n## Decision\ny", "T"},
      {"docs/notes/0042-caching.md", "# 12. Use queues\n## Status\nok\n## Decision-Outcome\ny", "Use queues"},
      {"docs/notes/0043-plan.md", "# 1.5 Plan\n## Status\nok", std::nullopt},
      {"docs/notes/00042-x.md", "# T\n## Status\nok\n## Decision\ny", std::nullopt},
      {"docs/notes/042-x.md", "# 1.5 Plan\n## Status\nok\n## Decision\ny", "1.5 Plan"},
  };
  for (const auto& c : cases) {
    AdrGraph a({DocRecord::for_file(c.path, c.text)});
    AdrStats s;
    Found f = find_adrs(a.g, s);
    if (!c.title) {
      EXPECT_TRUE(f.adrs.empty()) << c.path;
      continue;
    }
    ASSERT_EQ(f.adrs.size(), 1u) << c.path;
    EXPECT_EQ(f.adrs[0].title, *c.title) << c.path;
  }
  AdrGraph first_section({DocRecord::for_file("docs/adr/0001-use-postgres.md", "Plain text only.")});
  AdrStats s;
  EXPECT_EQ(find_adrs(first_section.g, s).adrs.at(0).section, "docs::docs::adr::0001-use-postgres::overview");
}

TEST(AdrTest, DecisionEntriesAreMergedAndStable) {
  AdrGraph a({DocRecord::for_file("docs/adr/0002-b.md", "# Use B\n## Status\nAccepted\n## Decision\nB"),
              DocRecord::for_file("docs/adr/0001-a.md", "# Use A\n## Decision\nA")});
  a.g.repos[0].nodes[0].cells.push_back(
      Cell{ct::DECISION, CellPayload::json(R"([{"id":"d1","source":"overlay","title":"kept"}])")});
  testing::internal::CaptureStderr();
  AdrStats s = fill_adr_decisions(a.g);
  s.report();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[adr] files=2 decisions=2 nodes=1 (accepted=1 proposed=0 superseded=0 deprecated=0 rejected=0 other=1)\n");
  const std::string want =
      R"([{"adr":"docs/adr/0001-a.md","id":"adr:docs/adr/0001-a.md","section":"docs::docs::adr::0001-a::decision","source":"adr","title":"Use A"},)"
      R"({"adr":"docs/adr/0002-b.md","id":"adr:docs/adr/0002-b.md","section":"docs::docs::adr::0002-b::decision","source":"adr","status":"accepted","title":"Use B"},)"
      R"({"id":"d1","source":"overlay","title":"kept"}])";
  EXPECT_EQ(a.decision(), want);
  testing::internal::CaptureStderr();
  fill_adr_decisions(a.g);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.decision(), want);
}

TEST(AdrTest, ManyAdrsOnOneNodeAndACellThatIsNoArray) {
  // Every ADR that documents a node is one entry of its cell, in id order,
  // whatever their number.
  std::vector<DocRecord> docs;
  for (int i = 299; i >= 0; --i) {
    char name[32];
    std::snprintf(name, sizeof name, "docs/adr/%04d-x.md", i);
    docs.push_back(DocRecord::for_file(name, "# X\n## Status\nAccepted\n## Decision\nx"));
  }
  AdrGraph many(docs);
  testing::internal::CaptureStderr();
  AdrStats s = fill_adr_decisions(many.g);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.files, 300u);
  EXPECT_EQ(s.decisions, 300u);
  EXPECT_EQ(s.nodes, 1u);
  EXPECT_EQ(s.skipped, 0u);
  auto ids = [](const std::string& payload) {
    std::vector<std::string> out;
    for (size_t at = payload.find("\"id\":\""); at != std::string::npos; at = payload.find("\"id\":\"", at + 1))
      out.push_back(payload.substr(at + 6, payload.find('"', at + 6) - at - 6));
    return out;
  };
  std::vector<std::string> got = ids(many.decision());
  ASSERT_EQ(got.size(), 300u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(got.front(), "adr:docs/adr/0000-x.md");
  const std::string once = many.decision();
  testing::internal::CaptureStderr();
  fill_adr_decisions(many.g);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(many.decision(), once);

  // A DECISION cell that is no entry array takes no ADR: each counts as
  // skipped and the cell stays as it was.
  AdrGraph bad({DocRecord::for_file("docs/adr/0001-a.md", "# A\n## Decision\nA"),
                DocRecord::for_file("docs/adr/0002-b.md", "# B\n## Decision\nB")});
  bad.g.repos[0].nodes[0].cells.push_back(Cell{ct::DECISION, CellPayload::json(R"({"note":"not a list"})")});
  testing::internal::CaptureStderr();
  AdrStats t = fill_adr_decisions(bad.g);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.decisions, 0u);
  EXPECT_EQ(t.nodes, 0u);
  EXPECT_EQ(t.skipped, 2u);
  EXPECT_EQ(bad.decision(), R"({"note":"not a list"})");
}

TEST(AdrTest, EntriesTheValidatorRefusesAreSkipped) {
  std::string path = "docs/adr/" + std::string(130, 'x') + ".md";
  AdrGraph a({DocRecord::for_file(path, "# Long\n## Decision\nx")});
  testing::internal::CaptureStderr();
  AdrStats s = fill_adr_decisions(a.g);
  s.report();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.skipped, 1u);  // one per documented node, however many sections link it
  EXPECT_EQ(s.nodes, 0u);
  EXPECT_EQ(a.decision(), "");
  EXPECT_NE(err.find(" skipped=1\n"), std::string::npos) << err;

  AdrGraph none({DocRecord::for_file("docs/guide.md", "# Guide")});
  testing::internal::CaptureStderr();
  fill_adr_decisions(none.g).report();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace adr_test
}  // namespace tarv_engine::adr
