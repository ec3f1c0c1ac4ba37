#include "engine/src/passes/evidence_sites.h"

#include <gtest/gtest.h>

#include "code-domain/src/cells/position.h"

#include "engine/tests/passes_fixture.h"

namespace tarv_engine::passes {
namespace evidence_sites_test {

using namespace tarv_engine::testing_passes;
using tarv_code_domain::evidence::Basis;

// Runs the pass over `g` and over a copy of it whose cells are held as
// plain text: both must end alike and count alike.
void expect_ends_as_plain(MergedGraph& g) {
  MergedGraph plain = g;
  for (auto& n : plain.repos[0].nodes)
    for (Cell& c : n.cells) c.payload.assign(c.payload.str());
  for (auto& e : plain.repos[0].edges)
    for (Cell& c : e.cells) c.payload.assign(c.payload.str());
  FillStats s = fill_evidence_sites(g);
  FillStats p = fill_evidence_sites(plain);
  EXPECT_EQ(g, plain);
  EXPECT_EQ(s.from_node, p.from_node);
  EXPECT_EQ(s.to_node, p.to_node);
  EXPECT_EQ(s.site, p.site);
  EXPECT_EQ(s.file, p.file);
  EXPECT_EQ(s.emitters, p.emitters);
}

// A FUNCTION node `f<i>` placed by a spelt POSITION at line i + 1 of `file`.
NodeId spelt_function(GraphBuilder& b, uint32_t i, const std::string& file, uint32_t end_line) {
  NodeId n = b.node(nk::FUNCTION, "f" + std::to_string(i), "m::f" + std::to_string(i));
  b.at(n).cells.push_back(Cell{ct::POSITION, tarv_code_domain::cells::position_payload(
                                                 "{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(i + 1) +
                                                 ",\"end_line\":" + std::to_string(end_line) + "}")});
  return n;
}

TEST(EvidenceSitesTest, PlacesEvidenceFromTheRightEnd) {
  GraphBuilder b;
  NodeId mod = b.node(nk::MODULE, "m", "src::m");  // last segment equals its name: synthetic module file
  b.at(mod).cells.push_back(Cell{ct::IMPORTS, CellPayload::json("[]")});  // ... unless it has IMPORTS
  NodeId f1 = b.node(nk::FUNCTION, "f", "src::m::f", "src/m.py");
  b.at(f1).cells[0] = position_cell("src/m.py", 4);
  NodeId f2 = b.node(nk::FUNCTION, "g", "src::n::g", "src/n.py");
  NodeId ep = b.node(nk::ENDPOINT, "ep", "ep", "web/api.ts");
  NodeId gen = b.node(nk::MODULE, "gen", "lib::tools::gen");
  NodeId bare = b.node(nk::FUNCTION, "x", "x");
  NodeId odd = b.node(nk::MODULE, "other", "lib::odd");

  auto& edges = b.g.repos[0].edges;
  edges.push_back(GraphBuilder::edge(mod, f1, ec::CONTAINS, "parser:python"));
  edges.push_back(GraphBuilder::edge(f1, f2, ec::CALLS, "parser:python"));
  edges.push_back(GraphBuilder::edge(f2, ep, ec::HTTP_CALLS, "resolver:http"));
  edges.push_back(GraphBuilder::edge(f1, f2, ec::CALLS));  // no evidence
  Edge placed = GraphBuilder::edge(f2, f1, ec::CALLS);
  placed.cells.push_back(tarv_code_domain::evidence::Evidence("overlay").at("x.py", 2).to_cell());
  edges.push_back(placed);
  b.g.cross_edges.push_back(GraphBuilder::edge(gen, bare, ec::CALLS, "pass:doclink"));
  b.g.cross_edges.push_back(GraphBuilder::edge(odd, bare, ec::CALLS, "pass:doclink"));

  FillStats s = fill_evidence_sites(b.g);
  auto ev = [&](const Edge& e) { return *evidence_of(e); };
  EXPECT_EQ(ev(edges[0]).file, "src/m.py");
  EXPECT_EQ(ev(edges[0]).line, 4u);
  EXPECT_EQ(ev(edges[0]).basis, Basis::to_node);
  EXPECT_EQ(ev(edges[1]).file, "src/m.py");
  EXPECT_EQ(ev(edges[1]).basis, Basis::from_node);
  EXPECT_EQ(ev(edges[2]).file, "web/api.ts");
  EXPECT_EQ(ev(edges[2]).basis, Basis::to_node);
  EXPECT_TRUE(edges[3].cells.empty());
  EXPECT_EQ(edges[4], placed);
  EXPECT_EQ(ev(b.g.cross_edges[0]).file, "lib/tools/gen");
  EXPECT_EQ(ev(b.g.cross_edges[0]).line, std::nullopt);
  EXPECT_EQ(ev(b.g.cross_edges[0]).basis, Basis::file);
  EXPECT_EQ(ev(b.g.cross_edges[1]).file, std::nullopt);

  EXPECT_EQ(s.edges, 7u);
  EXPECT_EQ(s.missing, 1u);
  EXPECT_EQ(s.site, 1u);
  EXPECT_EQ(s.from_node, 1u);
  EXPECT_EQ(s.to_node, 2u);
  EXPECT_EQ(s.file, 1u);
  EXPECT_EQ(s.none, 1u);
  EXPECT_EQ(s.synthetic_module, 1u);
  testing::internal::CaptureStderr();
  s.report();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[evidence] edges=7 missing=1 site=1 from_node=1 to_node=2 file=1 none=1 "
            "emitters=overlay=1,parser:python=2,pass:doclink=2,resolver:http=1\n"
            "[evidence-file] synthetic MODULE edges placed at their file: 1\n");

  // A second run changes no cell; every placed record keeps its basis.
  MergedGraph before = b.g;
  FillStats again = fill_evidence_sites(b.g);
  EXPECT_EQ(b.g, before);
  EXPECT_EQ(again.file, 1u);
  EXPECT_EQ(again.synthetic_module, 0u);
}

// Records in the writer's own spelling take a quicker path than others; the
// same record spelt another way must end with the same cells and counts, in a
// graph long enough to be split into several runs.
TEST(EvidenceSitesTest, AnySpellingOfARecordEndsAlike) {
  using tarv_code_domain::evidence::Evidence;
  GraphBuilder b;
  NodeId f = b.node(nk::FUNCTION, "f", "src::m::f");
  b.at(f).cells.push_back(position_cell("src/m.py", 4));
  NodeId g = b.node(nk::FUNCTION, "g", "src::n::g", "src/n\u00e9.py");
  NodeId ep = b.node(nk::ENDPOINT, "ep", "ep");
  NodeId mod = b.node(nk::MODULE, "gen", "lib::gen");
  NodeId bare = b.node(nk::FUNCTION, "x", "x");
  Evidence with_line("parser:go");
  with_line.line = 7;
  Evidence prefers_target("graph:calls");
  prefers_target.basis = Basis::to_node;
  struct Case {
    NodeId from, to;
    tarv_core::EdgeCategoryId cat;
    Evidence ev;
  };
  const std::vector<Case> cases = {
      {f, g, ec::CALLS, Evidence("parser:python").with_rule("r")},
      {f, g, ec::CALLS, with_line},
      {bare, f, ec::CALLS, with_line},
      {f, g, ec::CALLS, prefers_target},
      {g, ep, ec::HTTP_CALLS, Evidence("resolver:\xc3\xa9")},
      {f, g, ec::CALLS, Evidence("quote\"d").with_rule("tab\there")},
      {mod, bare, ec::CALLS, Evidence("pass:doclink")},
      {bare, bare, ec::CALLS, Evidence("none")},
      {f, g, ec::CALLS, Evidence("placed").at("x.py", 2)},
  };
  // The second spelling: a space after every colon.
  auto respelt = [](std::string json) {
    std::string out;
    bool in_text = false;
    for (size_t i = 0; i < json.size(); ++i) {
      out += json[i];
      if (json[i] == '"' && (i == 0 || json[i - 1] != '\\')) in_text = !in_text;
      if (json[i] == ':' && !in_text) out += ' ';
    }
    return out;
  };
  auto& edges = b.g.repos[0].edges;
  for (int round = 0; round < 500; ++round)
    for (const Case& c : cases) {
      Edge plain{c.from, c.to, c.cat, Confidence::Strong, {c.ev.to_cell()}};
      plain.cells.push_back(Cell{ct::EVIDENCE, CellPayload::json("{\"emitter\":\"later\"}")});
      Edge spelt = plain;
      spelt.cells[0].payload.assign(respelt(spelt.cells[0].payload.str()));
      ASSERT_NE(spelt.cells[0], plain.cells[0]);
      edges.push_back(std::move(plain));
      b.g.cross_edges.push_back(std::move(spelt));
    }
  FillStats s = fill_evidence_sites(b.g);
  ASSERT_EQ(edges.size(), b.g.cross_edges.size());
  // The last two records are left as written, second cell and all.
  for (size_t i = 0; i + 2 < cases.size(); ++i) {
    EXPECT_EQ(edges[i], b.g.cross_edges[i]) << i;
    EXPECT_EQ(edges[i].cells.size(), 1u) << i;
  }
  for (size_t i = 0; i < edges.size(); ++i)
    ASSERT_EQ(edges[i].cells, edges[i % cases.size()].cells) << i;
  EXPECT_EQ(evidence_of(edges[4])->emitter, "resolver:\xc3\xa9");
  EXPECT_EQ(s.edges, 2 * edges.size());
  EXPECT_EQ(s.site + s.from_node + s.to_node + s.file + s.none, s.edges);
  EXPECT_EQ(s.emitters.at("parser:go"), 4 * 500u);
  // Emitters alternate edge by edge: every record is counted under its own.
  uint64_t counted = 0;
  for (const auto& [emitter, count] : s.emitters) counted += count;
  EXPECT_EQ(counted, s.edges);
  EXPECT_EQ(s.emitters.at("placed"), 2 * 500u);
  EXPECT_EQ(s.synthetic_module, 2 * 500u);
}

// Spelt cells (positions on nodes, records on edges) are read once per
// template; whatever their numbers, the pass must end as it does on the same
// cells held as plain text, and write spelt records back spelt.
TEST(EvidenceSitesTest, SpeltCellsEndAsPlainOnes) {
  using tarv_code_domain::cells::position_payload;
  using tarv_code_domain::evidence::Evidence;
  auto spelt_position = [](std::string_view json) { return Cell{ct::POSITION, position_payload(json)}; };
  GraphBuilder b;
  std::vector<NodeId> nodes;
  for (uint32_t i = 0; i < 40; ++i) {
    NodeId n = b.node(nk::FUNCTION, "f" + std::to_string(i), "m::f" + std::to_string(i));
    const std::string line = std::to_string(i * 3), file = i % 2 ? "a.go" : "b.go";
    auto& cells = b.at(n).cells;
    switch (i % 4) {
      case 0:  // the common form
        cells.push_back(spelt_position("{\"file\":\"" + file + "\",\"start_line\":" + line + ",\"end_line\":99}"));
        break;
      case 1:  // no usable file: the next cell places the node
        cells.push_back(spelt_position("{\"file\":\"\",\"start_line\":" + line + ",\"end_line\":5}"));
        cells.push_back(spelt_position("{\"file\":\"c.go\",\"start_line\":7,\"end_line\":" + line + "}"));
        break;
      case 2:  // the first "start_line": is a key the reader passes over;
               // its number sometimes equals the real start line
        cells.push_back(spelt_position("{\"x\\\"start_line\":" + std::to_string(i % 8 == 2 ? 3 : i) +
                                       ",\"file\":\"d.go\",\"start_line\":3,\"end_line\":" + line + "}"));
        break;
      default:  // a start line the place does not take
        cells.push_back(spelt_position("{\"file\":\"" + file + "\",\"start_line\":-1,\"end_line\":" + line + "}"));
        break;
    }
    nodes.push_back(n);
  }
  auto& edges = b.g.repos[0].edges;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeId to = nodes[(i + 1) % nodes.size()];
    edges.push_back(Edge{nodes[i], to, ec::CALLS, Confidence::Strong, {Evidence("graph:calls").to_cell()}});
    Evidence with_line("parser:go");
    with_line.line = static_cast<uint32_t>(i);
    edges.push_back(Edge{nodes[i], to, ec::CALLS, Confidence::Strong, {with_line.to_cell()}});
  }
  ASSERT_TRUE(b.g.repos[0].nodes[0].cells[0].payload.is_spelt());
  ASSERT_TRUE(edges[0].cells[0].payload.is_spelt());
  expect_ends_as_plain(b.g);
  EXPECT_EQ(evidence_of(edges[2])->file, "c.go");
  EXPECT_EQ(evidence_of(edges[2])->line, 7u);
  EXPECT_EQ(evidence_of(edges[12])->line, 3u);
  EXPECT_EQ(evidence_of(edges[6])->basis, Basis::file);
  // Records of one form share their template; each keeps its own line.
  for (const Edge& e : edges) EXPECT_TRUE(e.cells[0].payload.is_spelt());
  EXPECT_EQ(edges[0].cells[0].payload.template_text(), edges[8].cells[0].payload.template_text());
  EXPECT_NE(edges[0].cells[0].payload, edges[8].cells[0].payload);
}

// A node's file is taken from its position's template as it stands, and a
// completed form is the record with that file put in as it stands; files
// the JSON forms escape, and a file so long that the line's place lies past
// a template's reach, must end as the reader and the writer spell them.
TEST(EvidenceSitesTest, FilesOfEverySpellingEndAsPlainOnes) {
  using tarv_code_domain::evidence::Evidence;
  struct Case {
    std::string json;  // the file as the position's JSON spells it
    std::string file;  // the file it names
  };
  const std::vector<Case> cases = {
      {"p/plain.go", "p/plain.go"},
      {"q\\\"uote\\\\d.go", "q\"uote\\d.go"},
      {"t\\tab.go", "t\tab.go"},
      {"\xc3\xbcn\xc3\xaf.go", "\xc3\xbcn\xc3\xaf.go"},
      {"d\x7f.go", "d\x7f.go"},
      {std::string(70000, 'a'), std::string(70000, 'a')},
      {std::string(65500, 'b'), std::string(65500, 'b')},
  };
  GraphBuilder b;
  std::vector<NodeId> nodes;
  for (uint32_t i = 0; i < cases.size(); ++i) nodes.push_back(spelt_function(b, i, cases[i].json, 50));
  auto& edges = b.g.repos[0].edges;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeId to = nodes[(i + 1) % nodes.size()];
    Evidence with_line("graph:calls");
    with_line.with_rule("r");
    with_line.line = 9;
    Evidence to_target("graph:refs");
    to_target.basis = Basis::to_node;
    for (const Evidence& ev : {Evidence("graph:calls"), with_line, to_target})
      edges.push_back(Edge{nodes[i], to, ec::CALLS, Confidence::Strong, {ev.to_cell()}});
  }
  expect_ends_as_plain(b.g);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(evidence_of(edges[3 * i])->file, cases[i].file) << i;
    EXPECT_EQ(evidence_of(edges[3 * i])->line, i + 1) << i;
    EXPECT_EQ(evidence_of(edges[3 * i + 1])->line, 9u) << i;
    EXPECT_EQ(evidence_of(edges[3 * i + 2])->file, cases[(i + 1) % cases.size()].file) << i;
  }
}

// Edges are read in runs of many thousands, and a completed form made in
// one run serves the others: records of one form met in every run, beside
// forms each run meets first, must still end as their plain copies do.
TEST(EvidenceSitesTest, SpeltRecordsAcrossRunsEndAsPlainOnes) {
  using tarv_code_domain::evidence::Evidence;
  GraphBuilder b;
  std::vector<NodeId> nodes;
  for (uint32_t i = 0; i < 12; ++i) nodes.push_back(spelt_function(b, i, "p/" + std::to_string(i % 5) + ".go", 40));
  auto& edges = b.g.repos[0].edges;
  for (uint32_t i = 0; i < 40000; ++i) {
    Evidence ev(i % 3 ? "graph:calls" : "parser:go");
    if (i % 2) ev.line = i % 97;
    if (i % 7 == 0) ev.basis = Basis::to_node;
    // A form that only the last run meets.
    if (i > 39000 && i % 11 == 0) ev.with_rule("late");
    edges.push_back(Edge{nodes[i % nodes.size()], nodes[(i * 5 + 1) % nodes.size()], ec::CALLS, Confidence::Strong,
                         {ev.to_cell()}});
  }
  ASSERT_TRUE(edges[0].cells[0].payload.is_spelt());
  expect_ends_as_plain(b.g);
  for (const Edge& e : edges) ASSERT_TRUE(e.cells[0].payload.is_spelt());
  // The first and the last run share the template of one form.
  EXPECT_EQ(edges[2].cells[0].payload.template_text(), edges[39986].cells[0].payload.template_text());
}

// Nodes are read in runs of a few thousand, and a file whose nodes fall in
// several runs is named in each: its records must end alike, on one shared
// template, wherever its nodes were read.
TEST(EvidenceSitesTest, FileReadInSeveralRunsSharesItsForms) {
  using tarv_code_domain::evidence::Evidence;
  GraphBuilder b;
  std::vector<NodeId> nodes;
  for (uint32_t i = 0; i < 9000; ++i) nodes.push_back(spelt_function(b, i, i % 3 ? "one.go" : "two.go", 9999));
  auto& edges = b.g.repos[0].edges;
  for (uint32_t i = 0; i < nodes.size(); i += 7)
    edges.push_back(Edge{nodes[i], nodes[(i + 1) % nodes.size()], ec::CALLS, Confidence::Strong,
                         {Evidence("graph:calls").to_cell()}});
  expect_ends_as_plain(b.g);
  // The sources of these edges, nodes 7, 4207 and 8407, lie in three runs,
  // in one file.
  const Edge& first = edges[1];
  EXPECT_EQ(evidence_of(first)->file, "one.go");
  EXPECT_EQ(evidence_of(first)->line, 8u);
  for (const Edge* e : {&edges[601], &edges[1201]}) {
    EXPECT_EQ(evidence_of(*e)->file, "one.go");
    EXPECT_EQ(e->cells[0].payload.template_text(), first.cells[0].payload.template_text());
  }
  EXPECT_EQ(evidence_of(edges[0])->file, "two.go");
}

// Nodes in many runs and two repositories, each run naming its files in its
// own order, and one id recorded twice far apart: the edges land at the
// files and lines of each id's first record.
TEST(EvidenceSitesTest, FirstRecordAcrossRunsKeepsItsSite) {
  GraphBuilder b;
  std::vector<NodeId> nodes;
  for (uint32_t i = 0; i < 9000; ++i) {
    if (i == 6000) b.repo(2);
    const uint32_t f = (i / 1000) % 2 ? i % 7 : 6 - i % 7;
    NodeId n = b.node(nk::FUNCTION, "f" + std::to_string(i), "m::f" + std::to_string(i));
    b.at(n).cells.push_back(position_cell("p/" + std::to_string(f) + ".go", i));
    nodes.push_back(n);
  }
  // A later record of the first node, in the second repository.
  NodeId again = b.node(nk::FUNCTION, "again", "m::again");
  b.at(again).cells.push_back(position_cell("p/late.go", 1));
  b.at(again).id = nodes[0];
  auto& edges = b.g.repos[0].edges;
  for (uint32_t i = 0; i < 9000; i += 7)
    edges.push_back(GraphBuilder::edge(nodes[i], nodes[(i + 1) % 9000], ec::CALLS, "graph:calls"));
  fill_evidence_sites(b.g);
  for (const Edge& e : edges) {
    const uint32_t i = static_cast<uint32_t>(std::find(nodes.begin(), nodes.end(), e.from) - nodes.begin());
    const uint32_t f = (i / 1000) % 2 ? i % 7 : 6 - i % 7;
    ASSERT_EQ(evidence_of(e)->file, "p/" + std::to_string(f) + ".go") << i;
    ASSERT_EQ(evidence_of(e)->line, i);
  }
}

// Id 0 is a node id like any other: its first record places the edges at it,
// and ids near it in the site tables are still found.
TEST(EvidenceSitesTest, NodeOfIdZeroIsPlaced) {
  GraphBuilder b;
  NodeId f = b.node(nk::FUNCTION, "f", "m::f");
  b.at(f).cells.push_back(position_cell("src/zero.go", 3));
  b.at(f).id = NodeId(0);
  NodeId again = b.node(nk::FUNCTION, "g", "m::g");
  b.at(again).cells.push_back(position_cell("src/later.go", 9));
  b.at(again).id = NodeId(0);
  NodeId h = b.node(nk::FUNCTION, "h", "m::h", "src/h.go");
  auto& edges = b.g.repos[0].edges;
  edges.push_back(GraphBuilder::edge(NodeId(0), h, ec::CALLS, "graph:calls"));
  edges.push_back(GraphBuilder::edge(h, NodeId(0), ec::CALLS, "graph:calls"));
  fill_evidence_sites(b.g);
  EXPECT_EQ(evidence_of(edges[0])->file, "src/zero.go");
  EXPECT_EQ(evidence_of(edges[0])->line, 3u);
  EXPECT_EQ(evidence_of(edges[0])->basis, Basis::from_node);
  EXPECT_EQ(evidence_of(edges[1])->file, "src/h.go");
  EXPECT_EQ(evidence_of(edges[1])->basis, Basis::from_node);
}

TEST(EvidenceSitesTest, EmptyGraphAndEdgeCellsLine) {
  MergedGraph g;
  testing::internal::CaptureStderr();
  fill_evidence_sites(g).report();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[evidence] edges=0 missing=0 site=0 from_node=0 to_node=0 file=0 none=0 emitters=\n");

  GraphBuilder b;
  NodeId a = b.node(nk::FUNCTION, "a", "a");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(a, a, ec::CALLS));
  b.g.repos[0].edges.push_back(GraphBuilder::edge(a, a, ec::CALLS, "parser:go"));
  b.g.cross_edges.push_back(GraphBuilder::edge(a, a, ec::CALLS, "x"));
  EXPECT_EQ(edge_cells_line(b.g), "[edge-cells] intra=2 cross=1 with_cells=2");
}

}  // namespace evidence_sites_test
}  // namespace tarv_engine::passes
