#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors::anchor {
namespace anchor_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_code_domain::FileParse;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::Node;

const NodeId kModule(1);

// A small parsed file: a module, and symbols with their line spans.
struct Fixture {
  FileParse fp;
  Fixture() { add(kModule, nk::MODULE); }
  NodeId add(NodeId id, tarv_core::NodeKindId kind, std::optional<std::pair<uint32_t, uint32_t>> span = {}) {
    Node n{id, tarv_core::RepoId(7), tarv_core::Confidence::Strong, {}};
    if (span)
      n.cells.push_back(Cell{ct::POSITION, CellPayload::json("{\"file\":\"a.py\",\"start_line\":" +
                                                             std::to_string(span->first) + ",\"end_line\":" +
                                                             std::to_string(span->second) + "}")});
    fp.nodes.push_back(std::move(n));
    fp.nav.record(id, "n", "q" + std::to_string(id.value), kind, std::nullopt);
    return id;
  }
  // "from->to:CATEGORY" for every edge, in order.
  std::vector<std::string> edges() const {
    std::vector<std::string> out;
    for (const Edge& e : fp.edges)
      out.push_back(std::to_string(e.from.value) + "->" + std::to_string(e.to.value) + ":" +
                    std::string(tarv_code_domain::edge_category::name(e.category)));
    return out;
  }
  const Node& node(NodeId id) const {
    return *std::find_if(fp.nodes.begin(), fp.nodes.end(), [&](const Node& n) { return n.id == id; });
  }
};

TEST(AnchorTest, OwnerEdgesFollowKindAndInnermostSymbol) {
  Fixture f;
  NodeId outer = f.add(NodeId(10), nk::FUNCTION, std::pair{0u, 20u});
  NodeId inner = f.add(NodeId(11), nk::METHOD, std::pair{5u, 8u});
  NodeId short_fn = f.add(NodeId(12), nk::FUNCTION, std::pair{30u, 32u});
  NodeId long_fn = f.add(NodeId(13), nk::FUNCTION, std::pair{30u, 40u});
  NodeId consumer = f.add(NodeId(100), nk::QUEUE_CONSUMER);
  NodeId producer = f.add(NodeId(101), nk::QUEUE_PRODUCER);
  NodeId handler = f.add(NodeId(102), nk::EVENT_HANDLER);
  NodeId twice = f.add(NodeId(103), nk::GRPC_CLIENT);
  NodeId loose = f.add(NodeId(104), nk::WS_HANDLER);
  NodeId cron = f.add(NodeId(105), nk::CRON_JOB);
  std::vector<Anchor> anchors{{consumer, 6}, {producer, 2}, {handler, 31}, {twice, 35},
                              {twice, 12},   {loose, 50},   {cron, 6},     {consumer, 6}};
  attach(f.fp, "a.py", kModule, anchors);
  EXPECT_EQ(f.edges(), (std::vector<std::string>{"10->101:USES", "100->11:HANDLED_BY", "10->103:USES",
                                                  "102->12:HANDLED_BY", "13->103:USES", "1->104:CONTAINS"}));
  (void)inner, (void)short_fn, (void)long_fn, (void)outer;
  // The position cell sits at the node's first site; a non-anchorable kind gets none.
  EXPECT_EQ(f.node(twice).cells.at(0).payload.str(), R"({"file":"a.py","start_line":12,"end_line":12})");
  EXPECT_EQ(f.node(cron).cells.size(), 0u);
  AnchorStats s = census(f.fp);
  EXPECT_EQ(s, (AnchorStats{4, 1, 0, 2, 0}));

  // Attaching again adds nothing and keeps the cells as they are.
  std::vector<Anchor> again{{loose, 50}, {twice, 12}};
  auto before = f.fp;
  attach(f.fp, "a.py", kModule, again);
  EXPECT_EQ(f.fp, before);
}

TEST(AnchorTest, ExtractorOwnerEdgeAndExistingPositionWin) {
  Fixture f;
  NodeId resolver = f.add(NodeId(100), nk::GRAPHQL_RESOLVER, std::pair{3u, 3u});
  NodeId fn = f.add(NodeId(10), nk::FUNCTION, std::pair{20u, 25u});
  f.fp.edges.push_back(Edge{resolver, fn, ec::HANDLED_BY, tarv_core::Confidence::Strong, {}});
  std::vector<Anchor> anchors{{resolver, 9}};
  attach(f.fp, "a.py", kModule, anchors);
  EXPECT_EQ(f.edges(), std::vector<std::string>{"100->10:HANDLED_BY"});
  EXPECT_EQ(f.node(resolver).cells.size(), 1u);
  EXPECT_NE(f.node(resolver).cells[0].payload.str().find("\"start_line\":3"), std::string::npos);
}

TEST(AnchorTest, OwnerEdgesCarryTheSiteOfTheirAnchor) {
  // A shared server node's own place may be another file's: each owner edge
  // names the line of this file that made it.
  Fixture f;
  NodeId server = f.add(NodeId(100), nk::GRPC_SERVER, std::pair{2u, 2u});
  NodeId client = f.add(NodeId(101), nk::GRPC_CLIENT);
  NodeId loose = f.add(NodeId(102), nk::WS_HANDLER);
  NodeId held = f.add(NodeId(103), nk::EVENT_HANDLER);
  NodeId a = f.add(NodeId(10), nk::METHOD, std::pair{10u, 20u});
  NodeId b = f.add(NodeId(11), nk::METHOD, std::pair{30u, 40u});
  f.fp.edges.push_back(Edge{held, b, ec::HANDLED_BY, tarv_core::Confidence::Strong, {}});
  const auto record = tarv_code_domain::evidence::Evidence("extractor:anchor").with_rule("anchor");
  std::vector<Anchor> anchors{{server, 33}, {server, 15}, {client, 36}, {server, 31}, {loose, 50}, {held, 35}};
  attach(f.fp, "b/server.go", kModule, anchors, &record);
  std::vector<std::string> got;
  for (const Edge& e : f.fp.edges) {
    auto ev = tarv_code_domain::evidence::Evidence::of(e);
    got.push_back(std::to_string(e.from.value) + "->" + std::to_string(e.to.value) + " " +
                  (ev ? ev->to_json() : "-"));
  }
  (void)a;
  EXPECT_EQ(got, (std::vector<std::string>{
                     "103->11 -",
                     R"(100->10 {"emitter":"extractor:anchor","rule":"anchor","file":"b/server.go","line":15,"basis":"site"})",
                     R"(100->11 {"emitter":"extractor:anchor","rule":"anchor","file":"b/server.go","line":31,"basis":"site"})",
                     R"(11->101 {"emitter":"extractor:anchor","rule":"anchor","file":"b/server.go","line":36,"basis":"site"})",
                     "1->102 -",
                 }));
}

TEST(AnchorTest, SpanIndexReadsOnlySaneSpans) {
  std::vector<Node> nodes{
      {NodeId(1), {}, {}, {Cell{ct::POSITION, CellPayload::json(R"({"start_line":9,"end_line":2})")}}},
      {NodeId(2), {}, {}, {Cell{ct::POSITION, CellPayload::text("[4,6]")}}},
      {NodeId(3), {}, {}, {Cell{ct::POSITION, CellPayload::bytes("xx")}, Cell{ct::POSITION, CellPayload::json("{}")}}},
  };
  NodeKinds kinds{{NodeId(1), nk::FUNCTION}, {NodeId(2), nk::METHOD}, {NodeId(3), nk::FUNCTION}};
  SpanIndex idx = build_owner_index(nodes, kinds);
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx[0], (SpanEntry{4, 6, NodeId(2)}));
  EXPECT_EQ(owner_of_line(idx, 5), NodeId(2));
  EXPECT_EQ(owner_of_line(idx, 7), std::nullopt);
}

// The owner is the innermost symbol around the line, wherever the line lies
// among nested, adjacent and same-start symbols.
TEST(AnchorTest, OwnerOfLineIsTheInnermostSymbol) {
  std::vector<Node> nodes;
  NodeKinds kinds;
  // outer 0..20 holding inner 5..8, then two functions on line 12 (12..13
  // and 12..15), and a lone one at 30..31.
  const std::tuple<uint64_t, uint32_t, uint32_t> spans[] = {{1, 0, 20}, {2, 5, 8}, {3, 12, 13}, {4, 12, 15}, {5, 30, 31}};
  for (auto [id, start, end] : spans) {
    nodes.push_back(Node{NodeId(id), {}, {}, {Cell{ct::POSITION, CellPayload::json(
        "{\"start_line\":" + std::to_string(start) + ",\"end_line\":" + std::to_string(end) + "}")}}});
    kinds[NodeId(id)] = nk::FUNCTION;
  }
  const SpanIndex idx = build_owner_index(nodes, kinds);
  const std::pair<uint32_t, std::optional<NodeId>> cases[] = {
      {0, NodeId(1)},  {5, NodeId(2)},  {8, NodeId(2)},  {9, NodeId(1)}, {12, NodeId(3)}, {14, NodeId(4)},
      {16, NodeId(1)}, {21, std::nullopt}, {30, NodeId(5)}, {40, std::nullopt},
  };
  const OwnerLookup lookup(idx);
  for (auto [line, owner] : cases) {
    EXPECT_EQ(owner_of_line(idx, line), owner) << line;
    EXPECT_EQ(lookup.owner_of_line(line), owner) << line;
  }
  EXPECT_EQ(OwnerLookup(SpanIndex{}).owner_of_line(0), std::nullopt);
}

// The tree lookup answers as the walk over the index does, for nestings,
// runs of siblings and lines past every symbol.
TEST(AnchorTest, OwnerLookupAgreesWithTheWalk) {
  uint64_t seed = 7;
  auto next = [&](uint32_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((seed >> 33) % bound);
  };
  for (int round = 0; round < 50; ++round) {
    SpanIndex idx;
    const uint32_t count = next(40);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t start = next(100);
      idx.push_back(SpanEntry{start, start + next(30), NodeId(i + 1)});
    }
    std::sort(idx.begin(), idx.end(), [](const SpanEntry& a, const SpanEntry& b) {
      if (a.start != b.start) return a.start > b.start;
      if (a.end != b.end) return a.end < b.end;
      return a.symbol.value < b.symbol.value;
    });
    const OwnerLookup lookup(idx);
    for (uint32_t line = 0; line < 140; ++line)
      ASSERT_EQ(lookup.owner_of_line(line), owner_of_line(idx, line)) << round << " " << line;
  }
}

TEST(AnchorTest, LineCounterAgreesWithLineOfInAnyOrder) {
  // A site on the first line, two on one line, one after a CRLF, then back.
  const std::string_view text = "ab\r\ncd ef\n\ng";
  const size_t offsets[] = {0, 1, 4, 7, 7, 11, 99, 5, 0, 12, 3};
  LineCounter lines(text);
  for (size_t at : offsets) EXPECT_EQ(lines.line_of(at), line_of(text, at)) << at;
  EXPECT_EQ(LineCounter(text).line_of(7), 1u);
  EXPECT_EQ(LineCounter("").line_of(5), 0u);
}

TEST(AnchorTest, LineOfAndReportLines) {
  EXPECT_EQ(line_of("a\nb\nc", 0), 0u);
  EXPECT_EQ(line_of("a\nb\nc", 99), 2u);
  EXPECT_EQ(report_line(AnchorStats{}, "r"), std::nullopt);
  EXPECT_EQ(report_line(AnchorStats{3, 1, 0, 0, 0}, "r"),
            "[marker-anchor] 3 anchored to methods, 1 to module, 0 unanchored repo=r");
  EXPECT_EQ(report_line(AnchorStats{3, 1, 0, 2, 0}, "r"),
            "[marker-anchor] 3 anchored to methods, 1 to module, 0 unanchored (queue: 2 to methods, 0 to module) repo=r");
}

// ---- Rehoming --------------------------------------------------------------

// A module-level edge as an extractor makes it, with its evidence.
Edge module_edge(NodeId to, tarv_core::EdgeCategoryId cat, std::string_view emitter) {
  Edge e{kModule, to, cat, tarv_core::Confidence::Medium, {}};
  tarv_code_domain::evidence::attach(e.cells, tarv_code_domain::evidence::Evidence(std::string(emitter)));
  return e;
}

std::string mode_text(const FileParse& fp, NodeId from, NodeId to) {
  for (const Edge& e : fp.edges)
    if (e.from == from && e.to == to) return std::string(mode_of(e).value_or("-"));
  return "absent";
}

TEST(RehomeTest, DataAccessMovesToFunctionsWithModes) {
  Fixture f;
  NodeId reader = f.add(NodeId(10), nk::FUNCTION, std::pair{0u, 4u});
  NodeId writer = f.add(NodeId(11), nk::FUNCTION, std::pair{5u, 9u});
  NodeId both = f.add(NodeId(12), nk::FUNCTION, std::pair{10u, 14u});
  NodeId users = f.add(NodeId(100), nk::DATA_ENTITY);
  NodeId orders = f.add(NodeId(101), nk::DATA_ENTITY);
  NodeId kept = f.add(NodeId(102), nk::DATA_ENTITY);
  for (NodeId n : {users, orders, kept}) f.fp.edges.push_back(module_edge(n, ec::ACCESSES_DATA, "extractor:data_entities"));
  std::vector<Site> sites{{"read", users, 1},   {"write", users, 6}, {"read", orders, 11},
                          {"write", orders, 12}, {"read", kept, 2}};
  std::vector<NodeId> keep{kept};
  rehome_to_owner(f.fp, "db.py", kModule, ec::ACCESSES_DATA, sites, keep, "extractor:data_entities");
  EXPECT_EQ(f.edges(), (std::vector<std::string>{"1->102:ACCESSES_DATA", "10->100:ACCESSES_DATA",
                                                  "10->102:ACCESSES_DATA", "11->100:ACCESSES_DATA",
                                                  "12->101:ACCESSES_DATA"}));
  EXPECT_EQ(mode_text(f.fp, reader, users), "read");
  EXPECT_EQ(mode_text(f.fp, writer, users), "write");
  EXPECT_EQ(mode_text(f.fp, both, orders), "read_write");
  auto ev = tarv_code_domain::evidence::Evidence::of(f.fp.edges[4]);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->to_json(), R"({"emitter":"extractor:data_entities","file":"db.py","line":11,"basis":"site"})");

  // A second run adds nothing; a later write through an existing read edge merges.
  auto before = f.fp.edges;
  rehome_to_owner(f.fp, "db.py", kModule, ec::ACCESSES_DATA, sites, keep, "extractor:data_entities");
  EXPECT_EQ(f.fp.edges, before);
  std::vector<Site> more{{"write", users, 2}};
  rehome_to_owner(f.fp, "db.py", kModule, ec::ACCESSES_DATA, more, {}, "extractor:data_entities");
  EXPECT_EQ(mode_text(f.fp, reader, users), "read_write");

  AccessStats s = access_census(f.fp);
  EXPECT_EQ(s.data_fn, 4u);
  EXPECT_EQ(s.data_module, 1u);
  EXPECT_EQ(s.read, 1u);
  EXPECT_EQ(s.write, 1u);
  EXPECT_EQ(s.read_write, 2u);
  EXPECT_EQ(access_line(s, "r"),
            "[data-access] rehomed fn=4 module_kept=1 modes read=1 write=1 read_write=2 unknown=0 repo=r");
  EXPECT_EQ(config_read_line(s, "r"), std::nullopt);
}

TEST(RehomeTest, ConfigReadsKeepModuleEdgeWhileAnySiteIsAtModuleLevel) {
  Fixture f;
  NodeId fn = f.add(NodeId(10), nk::FUNCTION, std::pair{3u, 6u});
  NodeId key = f.add(NodeId(100), nk::CONFIG_KEY);
  NodeId flag = f.add(NodeId(101), nk::CONFIG_KEY);
  NodeId plain = f.add(NodeId(102), nk::CONFIG_KEY);
  f.fp.nav.node_qnames[flag] = "config:flag:beta";
  f.fp.edges.push_back(module_edge(key, ec::READS_CONFIG, "extractor:config"));
  std::vector<Site> sites{{std::nullopt, key, 4}, {std::nullopt, key, 0}};
  rehome_to_owner(f.fp, "c.py", kModule, ec::READS_CONFIG, sites, {}, "extractor:config");
  EXPECT_EQ(f.edges(), (std::vector<std::string>{"1->100:READS_CONFIG", "10->100:READS_CONFIG"}));
  // No module edge at all: owner edges only.
  std::vector<Site> flags{{std::nullopt, flag, 5}, {std::nullopt, plain, 5}};
  rehome_to_owner(f.fp, "c.py", kModule, ec::READS_CONFIG, flags, {}, "extractor:secrets_flags");
  EXPECT_EQ(f.fp.edges.size(), 4u);
  // Data edges without mode or data-entity evidence are not counted.
  f.fp.edges.push_back(Edge{fn, f.add(NodeId(103), nk::DATA_ENTITY), ec::ACCESSES_DATA, {}, {}});
  AccessStats s = access_census(f.fp);
  EXPECT_EQ(s.config_fn, 1u);
  EXPECT_EQ(s.config_module, 1u);
  EXPECT_EQ(s.flag_fn, 1u);        // the key without the flag prefix is not a flag
  EXPECT_EQ(s.data_fn, 0u);
  EXPECT_EQ(flag_read_line(s, "r"), "[flag-read] rehomed fn=1 module_kept=0 repo=r");
}

}  // namespace anchor_test
}  // namespace tarv_code_extractors::anchor
