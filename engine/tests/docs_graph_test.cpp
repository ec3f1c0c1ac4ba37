#include "engine/src/passes/docs_graph.h"

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::docs {
namespace docs_graph_test {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
using tarv_code_domain::DocProvenance;
using tarv_code_domain::DocSourceKind;
using tarv_code_domain::project_roots::ProjectRoot;

std::vector<std::string> qnames(const tarv_graph::types::RepoGraph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(std::string(g.nav.node_qnames.at(n.id)));
  return out;
}

struct Built {
  std::optional<tarv_graph::types::RepoGraph> graph;
  std::string err;
};

Built build(const std::vector<DocRecord>& docs, std::vector<ProjectRoot> roots = {}) {
  testing::internal::CaptureStderr();
  auto g = build_docs_graph(docs, tarv_core::RepoId(5), roots);
  return {std::move(g), testing::internal::GetCapturedStderr()};
}

TEST(DocsGraphTest, WhichFilesAreDocumentation) {
  std::vector<ProjectRoot> roots = {{"", "root", "go", "go.mod"}, {"svc/a", "a", "npm", "svc/a/package.json"}};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"LICENSE.md", false},         {"docs/license-faq.md", false}, {"docs/licensing.md", true},
      {"README.md", true},           {"notes.md", false},            {"Docs/guide.md", false},
      {"svc/a/README.md", true},     {"svc/a/docs/x.md", true},      {"svc/a/features/login/flow.md", true},
      {"svc/a/notes.md", false},     {"docs/adr/0001-x.md", true},   {"adr/0001-x.md", true},
      {"specs/001-auth/spec.md", true}, {"specs/01-auth/spec.md", false}, {"specs/001-auth.md", false},
      {".ai/context.md", true},      {"CLAUDE.md", true},
  };
  for (const auto& [path, admitted] : cases) {
    Built b = build({DocRecord::for_file(path, "# Title\nbody\n")}, roots);
    EXPECT_EQ(b.graph.has_value(), admitted) << path;
  }
  Built scoped = build({DocRecord::for_file("README.md", "x"), DocRecord::for_file("svc/a/docs/x.md", "y"),
                        DocRecord::for_file("adr/0001-x.md", "z")},
                       roots);
  EXPECT_EQ(scoped.err,
            "[docs] sections=3 from 3 doc(s) (rows 0-indexed, end inclusive) dir_scoped=2\n"
            "[docs] scope: project_root=0 project_docs=1 feature=0 spec_kit=0 (root=1 docs=0 ai=0 adr=1)\n");
  DocRecord snapshot_licence{"legal/LICENSE.md", "text", DocProvenance{}};
  EXPECT_FALSE(build({snapshot_licence}).graph);
  EXPECT_TRUE(is_adr_path("doc/adr/x.md"));
  EXPECT_TRUE(is_adr_path("docs\\architecture\\decisions\\x.md"));
  EXPECT_FALSE(is_adr_path("doc/docs/doc/adr/x.md"));
  EXPECT_FALSE(is_adr_path("services/a/docs/adr/x.md"));
  EXPECT_FALSE(is_adr_path("adr/x.txt"));
}

TEST(DocsGraphTest, ChunkingAtHeadingsAndFences) {
  auto names = [](std::string_view text) {
    std::vector<std::string> out;
    for (const auto& c : chunk_markdown(text)) out.push_back(c.name);
    return out;
  };
  auto chunks = chunk_markdown("# Title\r\nbody\n\n## Setup\nx\n");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (DocChunk{"title", "# Title\nbody", 0, 1, false}));
  EXPECT_EQ(chunks[1], (DocChunk{"setup", "## Setup\nx", 3, 4, false}));
  EXPECT_EQ(names("intro\n# A\nx"), (std::vector<std::string>{"overview", "a"}));
  EXPECT_EQ(names("# A\n```\n# not a heading\n~~~\n# still not\n```py\n# B\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names("# Éé\nx\n# Ωμέγα\ny\n# A\n# ∆\nz"),
            (std::vector<std::string>{"overview", "section-1", "a", "section-2"}));
  EXPECT_EQ(names("# Setup\n# Setup\n# Setup 1\n"), (std::vector<std::string>{"setup", "setup-1", "setup-1-1"}));
  EXPECT_EQ(names("### Deep\n#NoSpace\ntext"), (std::vector<std::string>{"overview"}));
  EXPECT_EQ(names("# --Hello,  World!--"), (std::vector<std::string>{"hello-world"}));
  EXPECT_TRUE(chunk_markdown("  \n\n").empty());

  std::string exact(kMaxSectionBytes, 'a');
  EXPECT_EQ(bound_section(exact), std::pair(exact, false));
  std::string over = std::string(100, 'b') + "\n" + std::string(kMaxSectionBytes - 100, 'c');
  EXPECT_EQ(bound_section(over), std::pair(std::string(100, 'b'), true));
}

// A snapshot row whose address carries a credential: the sections record the
// address with its user information and its secret query values masked, in
// every cell.
TEST(DocsGraphTest, UrlCredentialsMasked) {
  DocRecord pw{"pages/A.md", "# A\nx\n", DocProvenance{DocSourceKind::Wiki, "https://bob:s3cret@w.example/A", "Eng", std::nullopt}};
  DocRecord tok{"pages/B.md", "# B\ny\n", DocProvenance{DocSourceKind::Notion, "https://tok3n@n.example/B", "T", std::nullopt}};
  DocRecord query{"pages/C.md", "# C\nz\n",
                  DocProvenance{DocSourceKind::Confluence, "https://c.example/C?access_token=acc3ss&key=k3y&page=2", "Eng",
                                std::nullopt}};
  Built b = build({pw, tok, query});
  ASSERT_TRUE(b.graph);
  std::vector<std::string> origins;
  for (const auto& n : b.graph->nodes) {
    for (const auto& c : n.cells) {
      for (std::string_view secret : {"s3cret", "tok3n", "acc3ss", "k3y"})
        EXPECT_EQ(c.payload.str().find(secret), std::string::npos) << secret;
      if (c.payload.str().find("\"url\"") != std::string::npos) origins.push_back(c.payload.str());
    }
  }
  EXPECT_EQ(origins,
            (std::vector<std::string>{
                R"({"provenance":"documentation","source":"wiki","url":"https://***@w.example/A"})",
                R"({"provenance":"documentation","source":"notion","url":"https://***@n.example/B"})",
                R"({"provenance":"documentation","source":"confluence","url":"https://c.example/C?access_token=***&key=***&page=2"})"}));
}

TEST(DocsGraphTest, NodesCellsAndSpaces) {
  DocRecord wiki{"pages/Home.md", "# Intro\nsee `x`\n", DocProvenance{DocSourceKind::Wiki, "https://w/Home", "Eng", "3"}};
  DocRecord conf{"pages/Home.md", "body", DocProvenance{DocSourceKind::Confluence, std::nullopt, "Eng", std::nullopt}};
  DocRecord empty{"pages/Empty.md", "", DocProvenance{DocSourceKind::Notion, std::nullopt, "Team", std::nullopt}};
  Built b = build({DocRecord::for_file("docs/a\"b.md", "# Title\ntext"), wiki, conf, empty});
  ASSERT_TRUE(b.graph);
  const auto& g = *b.graph;
  EXPECT_EQ(qnames(g), (std::vector<std::string>{"docs::docs::a\"b::title", "docspace::wiki::Eng", "docs::wiki::Eng::Home::intro",
                                                 "docspace::confluence::Eng", "docs::Eng::Home::overview",
                                                 "docspace::notion::Team"}));
  const auto& file_section = g.nodes[0];
  EXPECT_EQ(file_section.id, tarv_core::NodeId::from_parts("code", tarv_core::RepoId(5), nk::DOC_SECTION,
                                                           "docs::docs::a\"b::title"));
  ASSERT_EQ(file_section.cells.size(), 3u);
  EXPECT_EQ(file_section.cells[0].payload.str(), "# Title\ntext");
  EXPECT_EQ(file_section.cells[1].payload.str(), R"({"file":"docs/a\"b.md","start_line":0,"end_line":1})");
  EXPECT_EQ(file_section.cells[2].payload.str(), R"({"provenance":"documentation"})");
  EXPECT_EQ(g.nodes[1].cells[0].payload.str(), R"({"provenance":"documentation","source":"wiki","container":"Eng"})");
  EXPECT_EQ(g.nodes[2].cells[2].payload.str(),
            R"({"provenance":"documentation","source":"wiki","url":"https://w/Home"})");
  EXPECT_EQ(g.nodes[4].cells[2].payload.str(), R"({"provenance":"documentation","source":"confluence","url":""})");
  EXPECT_EQ(g.nav.node_names.at(g.nodes[2].id), "intro");
  EXPECT_EQ(g.nav.parents.at(g.nodes[2].id), g.nodes[1].id);
  ASSERT_EQ(g.edges.size(), 2u);
  EXPECT_EQ(g.edges[0].from, g.nodes[1].id);
  EXPECT_EQ(g.edges[0].to, g.nodes[2].id);
  EXPECT_EQ(g.edges[0].category, tarv_code_domain::edge_category::CONTAINS);
  EXPECT_EQ(g.edges[0].cells[0].payload.str(), R"({"emitter":"docs:wiki","basis":"none"})");

  EXPECT_FALSE(build({DocRecord::for_file("notes.md", "x")}).graph);
  EXPECT_TRUE(build({empty}).graph);  // a space alone is still a graph
}

TEST(DocsGraphTest, LongSectionsAndRepeatedDocuments) {
  std::string long_text = "# Big\n" + std::string(600, 'x');
  DocRecord again{"docs/guide.md", "# Other\ny", DocProvenance{}};
  Built b = build({DocRecord::for_file("docs/guide.md", long_text), again});
  ASSERT_TRUE(b.graph);
  EXPECT_EQ(qnames(*b.graph), (std::vector<std::string>{"docs::docs::guide::big"}));
  EXPECT_NE(b.err.find("[docs] section text: 1 sections longer than 500 bytes kept whole (longest=606 bytes, "
                       "truncated_at_64k=0)\n"),
            std::string::npos)
      << b.err;
  EXPECT_NE(b.err.find("[docs] repeated documents skipped=1\n"), std::string::npos) << b.err;
}

// Two documents whose names alone would give one key (pages of one name in
// two parts of a wiki space, a page in two formats) keep both: the later one
// is keyed by its path. Only the same path met again is a repeat.
TEST(DocsGraphTest, DocumentsOfOneNameInOnePlaceAreAllKept) {
  auto wiki = [](std::string path, std::string text) {
    return DocRecord{std::move(path), std::move(text), DocProvenance{DocSourceKind::Wiki, std::nullopt, "Eng", std::nullopt}};
  };
  Built b = build({wiki("Eng/Home.md", "# Home\nA"), wiki("Ops/Home.md", "# Home\nB"), wiki("Ops/Home.md", "# Home\nC"),
                   DocRecord::for_file("docs/intro.md", "# Intro\nD"), DocRecord::for_file("docs/intro.mdx", "# Intro\nE")});
  ASSERT_TRUE(b.graph);
  EXPECT_EQ(qnames(*b.graph),
            (std::vector<std::string>{"docspace::wiki::Eng", "docs::wiki::Eng::Home::home",
                                      "docs::wiki::Eng::Ops::Home::home", "docs::docs::intro::intro",
                                      "docs::docs::intro.mdx::intro"}));
  EXPECT_NE(b.err.find("[docs] repeated documents skipped=1\n"), std::string::npos) << b.err;
}

TEST(DocsGraphTest, SnapshotRowsFollowTheFiles) {
  tarv_testing::TempTree t;
  EXPECT_TRUE(collect_docs({{"README.md", "x"}}, t.root()).size() == 1);
  t.write(".tarv/docs-snapshot/manifest.jsonl",
          "{\"rel_path\":\"a.md\",\"text\":\"A\",\"provenance\":{\"kind\":\"Wiki\",\"container\":null},\"extra\":1}\n"
          "{\"rel_path\":\"b.md\",\"provenance\":{\"kind\":\"Wiki\"}}\n"
          "   \r\n"
          "{\"rel_path\":\"c.md\",\"text\":\"C\",\"provenance\":{\"kind\":\"wiki\"}}\n"
          "{\"rel_path\":\"d.md\",\r\n\"text\":\"D\",\"provenance\":{\"kind\":\"File\"}}\n"
          "{\"rel_path\":\"e.md\",\"text\":\"E\",\"provenance\":{\"kind\":\"Notion\",\"url\":\"u\"}}\r\n");
  auto docs = collect_docs({{"README.md", "x"}}, t.root());
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].rel_path, "README.md");
  EXPECT_EQ(docs[1].rel_path, "a.md");
  EXPECT_EQ(docs[1].provenance.container, std::nullopt);
  EXPECT_EQ(docs[2].rel_path, "e.md");
  EXPECT_EQ(docs[2].provenance.url, "u");
  t.write(".tarv/docs-snapshot/manifest.jsonl",
          std::string("{\"rel_path\":\"a.md\",\"text\":\"\xff\",\"provenance\":{\"kind\":\"Wiki\"}}\n"));
  EXPECT_TRUE(SnapshotDocSource::for_repo(t.root()).collect().empty());
}

// A row's path names the file of its sections: a path that is absolute or
// climbs out of the repository makes the row invalid, whatever its kind.
TEST(DocsGraphTest, SnapshotPathsStayInTheRepository) {
  tarv_testing::TempTree t;
  std::string rows;
  for (std::string_view path : {"/etc/passwd", "../x.md", "docs/../../x.md", "C:/x.md", "\\\\\\\\host\\\\x.md", "",
                                "docs/ok.md", "Eng/Home", "docs/..x.md"})
    rows += "{\"rel_path\":\"" + std::string(path) + "\",\"text\":\"# A\",\"provenance\":{\"kind\":\"Wiki\"}}\n";
  t.write(".tarv/docs-snapshot/manifest.jsonl", rows);
  std::vector<std::string> kept;
  for (const DocRecord& d : SnapshotDocSource::for_repo(t.root()).collect()) kept.push_back(d.rel_path);
  EXPECT_EQ(kept, (std::vector<std::string>{"", "docs/ok.md", "Eng/Home", "docs/..x.md"}));
}

// A snapshot, its folder or its manifest linked out of the repository is
// not read: it gives nothing, as a file that cannot be read does, and says
// nothing.
TEST(DocsGraphTest, SnapshotLinksAreRefused) {
  tarv_testing::TempTree outside;
  outside.write("docs-snapshot/manifest.jsonl",
                "{\"rel_path\":\"notes.md\",\"text\":\"# Outside\\nprivate\",\"provenance\":{\"kind\":\"Wiki\"}}\n");
  struct Case {
    std::string link;    // made in the repository, pointing at `target` outside it
    std::string target;  // relative to the outside tree
  };
  const Case cases[] = {
      {".tarv/docs-snapshot", "docs-snapshot"},
      {".tarv", ""},
      {".tarv/docs-snapshot/manifest.jsonl", "docs-snapshot/manifest.jsonl"},
  };
  for (const Case& c : cases) {
    tarv_testing::TempTree t;
    t.symlink(outside.path(c.target).string(), c.link);
    testing::internal::CaptureStderr();
    const auto docs = SnapshotDocSource::for_repo(t.root()).collect();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.link;
    EXPECT_TRUE(docs.empty()) << c.link;
  }
  // The same manifest inside the repository is read.
  tarv_testing::TempTree t;
  t.write(".tarv/docs-snapshot/manifest.jsonl",
          "{\"rel_path\":\"notes.md\",\"text\":\"# Inside\",\"provenance\":{\"kind\":\"Wiki\"}}\n");
  EXPECT_EQ(SnapshotDocSource::for_repo(t.root()).collect().size(), 1u);
}

}  // namespace docs_graph_test
}  // namespace tarv_engine::docs
