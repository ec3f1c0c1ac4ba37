// The gaps report: ids, order and cut, and the rows each category makes from
// small hand-built graphs.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <fmt/format.h>

#include "engine/src/rules/gaps.h"
#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::gaps {
namespace rules_gaps_test {

using testing_passes::GraphBuilder;
using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

std::vector<GapRow> rows_of(const MergedGraph& g, std::vector<std::string_view> cats, const Roots& roots = {},
                            const Wrappers& w = {}) {
  auto rows = collect_rows(g, roots, cats, w);
  std::stable_sort(rows.begin(), rows.end(), row_order);
  return rows;
}

TEST(GapIds, RepeatedKeysAreNumberedAndStable) {
  Ids ids;
  std::string first = ids.id("orphaned_rule", "7\x1f" "edge");
  std::string second = ids.id("orphaned_rule", "7\x1f" "edge");
  std::string plain = "orphaned_rule\x1f" "7\x1f" "edge";
  std::string numbered = plain + "\x1f" "1";
  EXPECT_EQ(first, fmt::format("gap:{:016x}", XXH64(plain.data(), plain.size(), 0)));
  EXPECT_EQ(second, fmt::format("gap:{:016x}", XXH64(numbered.data(), numbered.size(), 0)));
  EXPECT_EQ(Ids().id("orphaned_rule", "7\x1f" "edge"), first);  // a fresh report issues the same id
  EXPECT_EQ(first.size(), 20u);
}

TEST(GapsReport, SkipsRootCategoriesCutsPerCategoryAndRefusesUnknownNames) {
  GraphBuilder b;
  for (int i = 0; i < 5; ++i) b.node(nk::FUNCTION, fmt::format("f{}", i), fmt::format("m::f{}", i), "a.go");
  b.node(nk::ROUTE, "r", "GET /orders", "s.go");
  tarv_testing::StderrCapture cap;
  auto report = gaps_report(b.g, {}, {2, std::nullopt, "py"});
  std::string err = cap.take();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->skipped, (std::vector<std::string_view>(kRootCategories.begin(), kRootCategories.end())));
  EXPECT_EQ(report->counts.size(), 8u);
  EXPECT_EQ(report->counts.at("dead_symbol"), 5u);
  EXPECT_EQ(report->counts.at("unpaired_route"), 1u);
  ASSERT_EQ(report->rows.size(), 3u);
  EXPECT_EQ(report->rows[0].category, "unpaired_route");
  EXPECT_EQ(report->rows[1].qname, "m::f0");
  EXPECT_EQ(report->rows[2].qname, "m::f1");
  EXPECT_NE(err.find("[gaps] rows=3 (unpaired_endpoint=0 ambiguous_endpoint=0 unresolved_endpoint=0 "
                     "wrapped_sink=skipped unpaired_route=1 tag_only_queue=0 dead_symbol=5 cochange_no_edge=0 "
                     "suspected_edge=0 orphaned_rule=skipped redundant_rule=skipped orphaned_cell=skipped) surface=py"),
            std::string::npos)
      << err;
  std::string json = report->to_json();
  EXPECT_LT(json.find("\"ambiguous_endpoint\""), json.find("\"cochange_no_edge\""));
  EXPECT_LT(json.find("\"tag_only_queue\""), json.find("\"unpaired_endpoint\""));
  EXPECT_EQ(json.find("draft"), std::string::npos);

  auto none = gaps_report(b.g, {}, {0, std::string("orphaned_cell"), ""});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->rows.empty());
  EXPECT_FALSE(none->counts.contains("orphaned_cell"));

  auto bad = gaps_report(b.g, {}, {std::nullopt, std::string("Dead_Symbol"), ""});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message,
            "unknown gaps category `Dead_Symbol` (one of: unpaired_endpoint, ambiguous_endpoint, unresolved_endpoint, "
            "wrapped_sink, unpaired_route, tag_only_queue, dead_symbol, cochange_no_edge, suspected_edge, "
            "orphaned_rule, redundant_rule, orphaned_cell)");
}

TEST(GapRowsFromGraph, RoutesQueuesAndDeadSymbols) {
  GraphBuilder b;
  NodeId route = b.node(nk::ROUTE, "r", "GET /orders", "s.go");
  for (int i = 0; i < 7; ++i) {
    NodeId h = b.node(nk::FUNCTION, fmt::format("h{}", i), fmt::format("svc::h{}", i), "s.go");
    b.g.repos[0].edges.push_back(GraphBuilder::edge(route, h, ec::HANDLED_BY));
  }
  b.g.repos[0].edges.push_back(GraphBuilder::edge(route, NodeId(99), ec::HANDLED_BY));
  NodeId paired = b.node(nk::ROUTE, "p", "GET /paid", "s.go");
  NodeId client = b.node(nk::ENDPOINT, "c", "endpoint:GET:/paid", "c.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(client, paired, ec::HTTP_CALLS));
  NodeId nav = b.node(nk::ROUTE, "n", "route:/home", "ui.ts");
  b.at(nav).cells.push_back({ct::ORIGIN, tarv_core::CellPayload::json("{\"provenance\":\"nav_route\"}")});
  NodeId recursive = b.node(nk::FUNCTION, "rec", "m::rec", "a.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(recursive, recursive, ec::CALLS));
  NodeId callee = b.node(nk::FUNCTION, "callee", "m::callee", "a.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(recursive, callee, ec::CALLS));
  NodeId fixture = b.node(nk::FUNCTION, "fx", "m::fx", "a_test.go");
  b.at(fixture).cells.push_back({ct::ORIGIN, tarv_core::CellPayload::json("{\"provenance\":\"test_fixture\"}")});
  NodeId producer = b.node(nk::QUEUE_PRODUCER, "p", "queue_producer:unresolved:kafka", "q.go");
  NodeId sender = b.node(nk::FUNCTION, "send", "m::send", "q.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(sender, producer, ec::USES));
  b.node(nk::QUEUE_CONSUMER, "k", "queue_consumer:orders", "q.go");

  auto rows = rows_of(b.g, {"unpaired_route", "tag_only_queue", "dead_symbol"});
  std::vector<std::string> got;
  for (const GapRow& r : rows) got.push_back(fmt::format("{} {} | {}", r.category, r.qname, r.detail));
  std::vector<std::string> want = {
      "unpaired_route GET /orders | no incoming HTTP_CALLS; handler=svc::h0, svc::h1, svc::h2, svc::h3, svc::h4 "
      "(+3 more)",
      "tag_only_queue queue_producer:unresolved:kafka | topic=unresolved:kafka; owner=m::send",
      "dead_symbol m::rec | no entrypoint reaches it; no incoming call or use",
      "dead_symbol m::send | no entrypoint reaches it; no incoming call or use",
  };
  // The handlers and the callee are reached (a self-call reaches nothing); the fixture is withheld.
  EXPECT_EQ(got, want);
}

TEST(GapRowsFromGraph, DispatchImplementationsAreWithheld) {
  GraphBuilder b;
  NodeId iface = b.node(nk::METHOD, "run", "I::run", "i.go");
  NodeId impl = b.node(nk::METHOD, "run", "T::run", "t.go");
  NodeId caller = b.node(nk::FUNCTION, "use", "m::use", "u.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(caller, iface, ec::CALLS));
  b.g.repos[0].edges.push_back(GraphBuilder::edge(impl, iface, ec::IMPLEMENTS));
  tarv_testing::StderrCapture cap;
  auto rows = rows_of(b.g, {"dead_symbol"});
  std::string err = cap.take();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].qname, "m::use");
  EXPECT_NE(err.find("[dead-dispatch] dead_symbol rows withheld: 1 (implementations of a called method)"),
            std::string::npos);
}

// Rows made over several blocks: two repositories declare the same names in
// the same file, so every pair of rows ties on position and keeps the order
// the nodes were read in, the first repository's row first.
TEST(GapsReport, RowsOverManyBlocksKeepNodeOrderIdsAndWithheldCount) {
  GraphBuilder b;
  constexpr int kNames = 6000;
  std::vector<NodeId> first, second;
  b.repo(1);
  NodeId iface = b.node(nk::METHOD, "run", "I::run", "i.go");
  NodeId caller = b.node(nk::FUNCTION, "use", "z::use", "u.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(caller, iface, ec::CALLS));
  for (int i = 0; i < kNames; ++i) {
    NodeId id = b.node(i % 2500 == 7 ? nk::METHOD : nk::FUNCTION, fmt::format("f{}", i), fmt::format("m::f{:05}", i),
                       "a.go");
    if (i % 2500 == 7) {
      b.g.repos[0].edges.push_back(GraphBuilder::edge(id, iface, ec::IMPLEMENTS));
      continue;
    }
    first.push_back(id);
  }
  b.repo(2);
  for (int i = 0; i < kNames; ++i)
    second.push_back(b.node(nk::FUNCTION, fmt::format("f{}", i), fmt::format("m::f{:05}", i), "a.go"));
  // A later record of an id read before gives no row of its own.
  b.g.repos[1].nodes.push_back(tarv_core::Node{first[0], tarv_core::RepoId(2), tarv_core::Confidence::Strong, {}});
  b.g.repos[1].nav.record(first[0], "f0", "m::f00000", nk::FUNCTION, std::nullopt);
  tarv_testing::StderrCapture cap;
  auto report = gaps_report(b.g, {}, {std::nullopt, std::string("dead_symbol"), ""});
  std::string err = cap.take();
  ASSERT_TRUE(report.ok());
  auto id_of = [](NodeId n) {
    std::string text = "dead_symbol\x1f" + std::to_string(n.value);
    return fmt::format("gap:{:016x}", XXH64(text.data(), text.size(), 0));
  };
  std::vector<std::string> want, got;
  for (int i = 0, j = 0; i < kNames; ++i) {
    if (i % 2500 != 7) want.push_back(id_of(first[j++]));
    want.push_back(id_of(second[static_cast<size_t>(i)]));
  }
  want.push_back(id_of(caller));
  for (const GapRow& r : report->rows) got.push_back(r.id);
  EXPECT_EQ(got, want);
  EXPECT_NE(err.find("[dead-dispatch] dead_symbol rows withheld: 3 (implementations of a called method)"),
            std::string::npos)
      << err;
}

// Endpoint categories, one client endpoint per case.
struct EndpointCase {
  const char* name;
  const char* endpoint;       // qname
  std::vector<const char*> routes;  // server route qnames (no HTTP_CALLS)
  const char* want;           // "category suggest tier | detail", or "" for no row
};

TEST(EndpointGaps, Table) {
  const EndpointCase cases[] = {
      {"suffix route, verb in another case", "endpoint:get:/api/shop/orders", {"GET /orders"},
       "unpaired_endpoint route_prefix|edge fact | no HTTP_CALLS target; suffix_of=GET /orders (repo1)"},
      {"route with another verb", "endpoint:POST:/shop/orders", {"GET /orders"},
       "unpaired_endpoint edge fact | no HTTP_CALLS target"},
      {"ANY route", "endpoint:POST:/shop/orders", {"ANY /orders"},
       "unpaired_endpoint route_prefix|edge fact | no HTTP_CALLS target; suffix_of=ANY /orders (repo1)"},
      {"root route is no suffix", "endpoint:GET:/shop", {"GET /"}, "unpaired_endpoint edge fact | no HTTP_CALLS target"},
      {"interpolation wins", "endpoint:GET:${BASE}/orders", {"GET /orders"},
       "unpaired_endpoint constants fact | no HTTP_CALLS target; suffix_of=GET /orders (repo1)"},
      {"unresolved", "endpoint:GET:<unresolved>", {}, "unresolved_endpoint wrapper fact | owner=(none)"},
      {"not an endpoint qname", "http:GET:/x", {}, ""},
      {"no colon after verb", "endpoint:GET", {}, ""},
  };
  for (const auto& c : cases) {
    GraphBuilder b;
    b.node(nk::ENDPOINT, "e", c.endpoint, "c.go");
    for (const char* r : c.routes) b.node(nk::ROUTE, "r", r, "s.go");
    auto rows = rows_of(b.g, {"unpaired_endpoint", "ambiguous_endpoint", "unresolved_endpoint"});
    std::string got;
    for (const GapRow& r : rows)
      if (r.kind == "ENDPOINT") got = fmt::format("{} {} {} | {}", r.category, r.suggest, r.tier, r.detail);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(EndpointGaps, AmbiguityCountsServicesByProjectRoot) {
  GraphBuilder b;
  NodeId e = b.node(nk::ENDPOINT, "e", "endpoint:GET:/orders", "web/c.ts");
  b.node(nk::PROJECT, "a", "project:svc/a", std::nullopt);
  b.node(nk::PROJECT, "b", "project:svc/b", std::nullopt);
  NodeId ra = b.node(nk::ROUTE, "ra", "GET /orders @a", "svc/a/h.go");
  NodeId rb = b.node(nk::ROUTE, "rb", "GET /orders @b", "svc/b/h.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(e, ra, ec::HTTP_CALLS));
  b.g.repos[0].edges.push_back(GraphBuilder::edge(e, rb, ec::HTTP_CALLS));
  auto rows = rows_of(b.g, {"ambiguous_endpoint", "unpaired_endpoint"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, "targets=2 repos=1 projects=2: GET /orders @a (repo1), GET /orders @b (repo1)");
  // Both targets under one root: one service, no row.
  GraphBuilder one;
  NodeId e1 = one.node(nk::ENDPOINT, "e", "endpoint:GET:/orders", "web/c.ts");
  NodeId r1 = one.node(nk::ROUTE, "r1", "GET /orders @x", "svc/h.go");
  NodeId r2 = one.node(nk::ROUTE, "r2", "GET /orders @y", "svc/g.go");
  one.g.repos[0].edges.push_back(GraphBuilder::edge(e1, r1, ec::HTTP_CALLS));
  one.g.repos[0].edges.push_back(GraphBuilder::edge(e1, r2, ec::HTTP_CALLS));
  EXPECT_TRUE(rows_of(one.g, {"ambiguous_endpoint"}).empty());
}

TEST(EndpointGaps, WrappedSinksNeedEveryCallerToBeAWrapper) {
  GraphBuilder b;
  NodeId e = b.node(nk::ENDPOINT, "e", "endpoint:GET:<unresolved>", "c.go");
  NodeId w1 = b.node(nk::FUNCTION, "get", "api::client::get", "c.go");
  NodeId w2 = b.node(nk::FUNCTION, "get", "other::get", "d.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(w1, e, ec::CALLS));
  b.g.repos[0].edges.push_back(GraphBuilder::edge(w2, e, ec::CALLS));
  Wrappers wrappers{{tarv_core::RepoId(1), {{"get", "client.get"}}}};
  auto rows = rows_of(b.g, {"wrapped_sink", "unresolved_endpoint"}, {}, wrappers);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].category, "wrapped_sink");
  EXPECT_EQ(rows[0].detail, "owner=api::client::get, other::get; wrapper=client.get");
  // Not computed, a wrapped sink still makes no unresolved row.
  EXPECT_TRUE(rows_of(b.g, {"unresolved_endpoint"}, {}, wrappers).empty());
  // Another repository's wrapper does not count.
  Wrappers elsewhere{{tarv_core::RepoId(2), {{"get", "client.get"}}}};
  EXPECT_EQ(rows_of(b.g, {"unresolved_endpoint"}, {}, elsewhere).size(), 1u);
}

TEST(OverlayRot, StanzasAndSideFilesOfOneRoot) {
  tarv_testing::TempTree t;
  t.write(".tarv/overlay.toml",
          "version = 1\n"
          "[entrypoints]\n"
          "qnames = [\"m::*\", \"gone::*\", \"m\"]\n"
          "[[edge]]\nfrom = \"m::a\"\nto = \"m::b\"\ncategory = \"CALLS\"\n"
          "[[edge]]\nfrom = \"m::a\"\nto = \"m::zz\"\ncategory = \"CALLS\"\n"
          "[[note]]\nanchor = \"m::nope\"\ntext = \"x\"\n");
  t.write(".tarv/cells.jsonl",
          "\xEF\xBB\xBF{\"qname\":\"m::gone\",\"cell\":\"DOC\",\"entry\":\"x\"}\n"
          "\n"
          "{bad\n"
          "{\"qname\":\"m::a\",\"cell\":\"DOC\",\"entry\":\"x\"}\n"
          "{\"qname\":\"m::gone2\",\"cell\":\"DOX\",\"entry\":\"x\"}\n"
          "{\"qname\":\"m::gone3\",\"cell\":\"DOC\",\"entry\":\"x\",\"hint\":\"a.go\"}\n");
  GraphBuilder b;
  NodeId a = b.node(nk::FUNCTION, "a", "m::a", "a.go");
  NodeId bb = b.node(nk::FUNCTION, "b", "m::b", "a.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(a, bb, ec::CALLS));
  Roots roots{{tarv_core::RepoId(1), t.root().string()}};
  auto rows = rows_of(b.g, {"orphaned_rule", "redundant_rule", "orphaned_cell"}, roots);
  std::vector<std::string> got;
  for (const GapRow& r : rows)
    got.push_back(fmt::format("{} {} {} {}:{} | {}", r.category, r.kind, r.qname, r.file.value_or("-"),
                              r.line.value_or(0), r.detail));
  std::string label = t.root().filename().string();
  std::vector<std::string> want = {
      fmt::format("orphaned_rule entrypoint gone::* .tarv/overlay.toml:3 | repo={} entrypoints qname=gone::* (no node)",
                  label),
      fmt::format("orphaned_rule entrypoint m .tarv/overlay.toml:3 | repo={} entrypoints qname=m (no node)", label),
      fmt::format("orphaned_rule edge m::zz .tarv/overlay.toml:8 | repo={} edge#2 from=m::a to=m::zz category=CALLS "
                  "(no node: to)",
                  label),
      fmt::format("orphaned_rule note m::nope .tarv/overlay.toml:12 | repo={} note note#1 anchor=m::nope (no node)",
                  label),
      fmt::format("redundant_rule edge m::a .tarv/overlay.toml:4 | repo={} edge#1 m::a -> m::b category=CALLS "
                  "(already extracted)",
                  label),
      fmt::format("orphaned_cell DOC m::gone .tarv/cells.jsonl:1 | repo={} cell=DOC", label),
      fmt::format("orphaned_cell CELL m::gone2 .tarv/cells.jsonl:5 | repo={} cell=CELL", label),
      fmt::format("orphaned_cell DOC m::gone3 .tarv/cells.jsonl:6 | repo={} cell=DOC hint=a.go", label),
  };
  EXPECT_EQ(got, want);
}

// Stanzas are looked up through the graph's shared qname and record indexes:
// what counts is an id's first record in the root's repository (even behind a
// record of it in another repository), a record without a kind names
// nothing, an edge only the overlay added is not "already extracted", and
// many wildcard entrypoints are answered as a few are.
TEST(OverlayRot, StanzaLookupsFollowFirstRecordsOfTheRootsRepository) {
  tarv_testing::TempTree t;
  std::string text =
      "version = 1\n"
      "[entrypoints]\n"
      "qnames = [\"o::shared\", \"o::other\", \"m::kindless\", \"m::twin\"";
  // Twelve wildcards, every other one naming nothing: past the first few
  // they are looked up in the sorted qnames.
  for (int i = 0; i < 12; ++i) text += fmt::format(", \"{}::*\"", i % 2 ? "gone" + std::to_string(i) : "m");
  text +=
      "]\n"
      "[[note]]\nanchor = \"m::shared\"\ntext = \"x\"\n"
      "[[note]]\nanchor = \"o::shared\"\ntext = \"x\"\n"
      "[[note]]\nanchor = \"o::other\"\ntext = \"x\"\n"
      "[[edge]]\nfrom = \"m::a\"\nto = \"m::b\"\ncategory = \"CALLS\"\n"
      "[[edge]]\nfrom = \"m::a\"\nto = \"o::other\"\ncategory = \"USES\"\n"
      "[[edge]]\nfrom = \"m::twin\"\nto = \"m::b\"\ncategory = \"CALLS\"\n";
  t.write(".tarv/overlay.toml", text);
  GraphBuilder b;
  b.repo(2);  // another repository's graph comes first
  NodeId other = b.node(nk::FUNCTION, "other", "o::other", "o.go");
  NodeId shared = b.node(nk::FUNCTION, "shared", "o::shared", "o.go");
  b.repo(1);
  NodeId a = b.node(nk::FUNCTION, "a", "m::a", "a.go");
  NodeId bb = b.node(nk::FUNCTION, "b", "m::b", "a.go");
  // The shared id again, named otherwise in the root's repository.
  b.g.repos[1].nodes.push_back(tarv_core::Node{shared, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
  b.g.repos[1].nav.record(shared, "shared", "m::shared", nk::FUNCTION, std::nullopt);
  // A record with a qname and no kind.
  NodeId kindless = NodeId(77);
  b.g.repos[1].nodes.push_back(tarv_core::Node{kindless, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
  b.g.repos[1].nav.node_qnames.emplace(kindless, "m::kindless");
  // Two nodes of one qname: the lower id stands for both.
  NodeId twin1 = b.node(nk::FUNCTION, "twin", "m::twin", "a.go");
  NodeId twin2 = b.node(nk::METHOD, "twin", "m::twin", "a.go");
  NodeId low = std::min(twin1, twin2), high = std::max(twin1, twin2);
  // m::a -> m::b only as the overlay's own edge; the lower twin's call is
  // extracted, as a cross edge.
  tarv_core::Edge declared = GraphBuilder::edge(a, bb, ec::CALLS);
  declared.cells.push_back(tarv_core::Cell{ct::ORIGIN, tarv_core::CellPayload::json(
                                                           "{\"provenance\":\"overlay:llm\"}")});
  b.g.repos[1].edges.push_back(declared);
  b.g.repos[1].edges.push_back(GraphBuilder::edge(high, bb, ec::CALLS));
  b.g.cross_edges.push_back(GraphBuilder::edge(low, bb, ec::CALLS));
  b.g.cross_edges.push_back(GraphBuilder::edge(a, other, ec::USES));

  Roots roots{{tarv_core::RepoId(1), t.root().string()}};
  auto rows = rows_of(b.g, {"orphaned_rule", "redundant_rule"}, roots);
  std::vector<std::string> got;
  for (const GapRow& r : rows) got.push_back(fmt::format("{} {}:{} {}", r.category, r.kind, r.line.value_or(0), r.qname));
  std::vector<std::string> want = {
      "orphaned_rule entrypoint:3 gone11::*", "orphaned_rule entrypoint:3 gone1::*",
      "orphaned_rule entrypoint:3 gone3::*",  "orphaned_rule entrypoint:3 gone5::*",
      "orphaned_rule entrypoint:3 gone7::*",  "orphaned_rule entrypoint:3 gone9::*",
      "orphaned_rule entrypoint:3 m::kindless", "orphaned_rule note:7 o::shared",
      "orphaned_rule note:10 o::other",       "redundant_rule edge:17 m::a",
      "redundant_rule edge:21 m::twin",
  };
  EXPECT_EQ(got, want);
}

TEST(OverlayRot, RejectedEdgeLinesAreReadBackFromLoaderMessages) {
  std::vector<std::string> msgs = {".tarv/overlay.toml:4: [[edge]] bad (stanza dropped)",
                                   ".tarv/overlay.toml:9: [[wrapper]] bad (stanza dropped)",
                                   ".tarv/overlay.toml: [[edge]] no line", "other:3: [[edge]] x"};
  EXPECT_EQ(rejected_edge_lines(msgs), std::vector<uint32_t>{4});
}

}  // namespace rules_gaps_test
}  // namespace tarv_engine::gaps
