#include <gtest/gtest.h>

#include "code-domain/src/cells/spelt.h"
#include "engine/src/structure/arch.h"
#include "graph/src/cross_links.h"
#include "engine/tests/flows_fixture.h"

namespace tarv_engine::arch {
namespace structure_arch_test {

using namespace tarv_engine::flows_testing;
using tarv_core::RepoId;

TEST(ServiceKeyingTest, ServiceOfTable) {
  ServiceKeying roots{ServiceKeying::Form::ProjectRoots, {"apps", "apps/web"}};
  ServiceKeying top{};
  Labels none, one{{RepoId(1), "shop"}}, two{{RepoId(1), "billing"}, {RepoId(2), "shop"}};
  struct Case {
    std::string_view file;
    const ServiceKeying* keying;
    const Labels* labels;
    uint64_t repo;
    std::string want;
  } cases[] = {
      {"apps/web/src/a.ts", &roots, &none, 1, "apps/web"},
      {"apps/api/main.go", &roots, &none, 1, "apps"},
      {"apps", &roots, &none, 1, "apps"},
      {"apps/web2/x.ts", &roots, &none, 1, "apps"},
      {"tools/x.py", &roots, &none, 1, "(outside projects)"},
      {"README.md", &top, &none, 1, "(root)"},
      {"", &top, &none, 1, "(root)"},
      {"/abs/x", &top, &none, 1, "(root)"},
      {"src/lib/a.rs", &top, &one, 1, "src"},
      {"src/lib/a.rs", &top, &two, 1, "billing/src"},
      {"src/lib/a.rs", &top, &two, 3, "src"},
      {"x", nullptr, &two, 2, "shop"},
      {"x", nullptr, &two, 42, "repo42"},
  };
  ServiceKeying per_repo = ServiceKeying::per_repo();
  for (const Case& c : cases)
    EXPECT_EQ(service_of(c.file, RepoId(c.repo), c.keying ? *c.keying : per_repo, *c.labels), c.want) << c.file;
}

TEST(ServiceKeyingTest, DefaultKeying) {
  Fixture f;
  f.node(1, nk::PROJECT, "root", "project:.");
  EXPECT_EQ(default_keying(f.m).name(), "top_level_dir");
  f.node(2, nk::PROJECT, "web", "project:apps/web");
  ServiceKeying k = default_keying(f.m);
  EXPECT_EQ(k.name(), "project_roots");
  EXPECT_EQ(k.roots, std::vector<std::string>{"apps/web"});
  f.repo(2).node(3, nk::FUNCTION, "f", "f", "a.go");
  EXPECT_EQ(default_keying(f.m).name(), "per_repo");
}

TEST(ServiceKeyingTest, FileIndexPropagatesOnePass) {
  Fixture f;
  f.node(1, nk::FUNCTION, "a", "a", "a.py");
  f.node(2, nk::FUNCTION, "b", "b", "b.py");
  f.node(3, nk::FUNCTION, "c", "c");  // CALLS b.py, CONTAINed by a.py: takes a.py
  f.node(4, nk::FUNCTION, "d", "d");  // only reached through 3: stays unlocated
  f.node(5, nk::PROJECT, "p", "project:x");
  f.edge(3, 2).edge(1, 3, ec::CONTAINS).edge(3, 4);
  FileIndex idx = file_index(f.m);
  EXPECT_EQ(idx.names[idx.files.at(NodeId(3))], "a.py");
  EXPECT_FALSE(idx.files.contains(NodeId(4)));
  EXPECT_EQ(idx.unlocated, 1u);  // PROJECT nodes never count
}

// Positions spelt from one template (a file's nodes, lines in holes) are
// read once and still give each node its file; a file name with digits
// keeps them.
TEST(ServiceKeyingTest, FileIndexReadsSpeltPositions) {
  auto spelt = [](std::string_view file, int line) {
    const std::string text = "{\"file\":\"" + std::string(file) + "\",\"start_line\":" + std::to_string(line) +
                             ",\"end_line\":" + std::to_string(line + 1) + "}";
    return Cell{ct::POSITION, tarv_code_domain::cells::spell(tarv_core::PayloadKind::Json, text,
                                                             {"\"start_line\":", "\"end_line\":"})};
  };
  Fixture f;
  f.node(1, nk::FUNCTION, "a", "a", std::nullopt, {spelt("x/tables13.go", 3)});
  f.node(2, nk::FUNCTION, "b", "b", std::nullopt, {spelt("x/tables13.go", 40)});
  f.node(3, nk::FUNCTION, "c", "c", std::nullopt, {spelt("y/other.go", 3)});
  ASSERT_TRUE(f.m.repos[0].nodes[0].cells[0].payload.is_spelt());
  ASSERT_EQ(f.m.repos[0].nodes[0].cells[0].payload.template_text(), f.m.repos[0].nodes[1].cells[0].payload.template_text());
  FileIndex idx = file_index(f.m);
  EXPECT_EQ(idx.names[idx.files.at(NodeId(1))], "x/tables13.go");
  EXPECT_EQ(idx.names[idx.files.at(NodeId(2))], "x/tables13.go");
  EXPECT_EQ(idx.names[idx.files.at(NodeId(3))], "y/other.go");
  EXPECT_EQ(idx.names.size(), 2u);
}

// Routes that carry only their verb (text-scanned Ruby, PHP, Rust and
// Elixir routes) lie in the file of the MODULE record they follow, so the
// service map counts them and places the links to them; a route that an
// edge locates keeps that file, and the fallback reaches no further: not
// past a MODULE record without a file, not into the next repository graph,
// and not on to the route's neighbours. The map and the few-node keying
// agree, across node blocks too.
TEST(ServiceMapTest, RouteWithoutFileLiesInItsModulesFile) {
  Fixture f;
  f.repo(1);
  f.node(1, nk::MODULE, "app", "notify::app", "notify/app.rb");
  f.node(2, nk::ROUTE, "POST /notifications", "POST /notifications");  // notify/app.rb
  f.node(3, nk::ROUTE, "GET /h", "GET /h");                            // HANDLED_BY web/h.rb
  f.node(4, nk::FUNCTION, "h", "web::h", "web/h.rb");
  f.node(5, nk::FUNCTION, "near", "near");  // CALLS only route 2: stays unlocated
  f.edge(3, 4, ec::HANDLED_BY).edge(5, 2);
  f.node(6, nk::MODULE, "gen", "gen");  // a module without a file
  f.node(7, nk::ROUTE, "GET /gen", "GET /gen");
  for (uint64_t i = 0; i < 9000; ++i) f.fn(100 + i, "filler", "notify/app.rb");  // the next route is in a later block
  f.node(8, nk::MODULE, "late", "late::x", "late/x.rb");
  for (uint64_t i = 0; i < 9000; ++i) f.fn(20000 + i, "filler", "late/x.rb");
  f.node(9, nk::ROUTE, "GET /late", "GET /late");  // late/x.rb, from two blocks back
  f.repo(2);
  f.node(10, nk::ROUTE, "GET /other", "GET /other");  // no MODULE before it in its graph
  f.node(11, nk::FUNCTION, "client", "web::client", "web/c.ts");
  for (uint64_t to : {2, 3, 7, 9, 10}) f.cross(11, to, ec::HTTP_CALLS);

  FileIndex idx = file_index(f.m);
  auto file = [&](uint64_t id) -> std::string {
    auto it = idx.files.find(NodeId(id));
    return it == idx.files.end() ? "-" : idx.names[it->second];
  };
  EXPECT_EQ(file(2), "notify/app.rb");
  EXPECT_EQ(file(3), "web/h.rb");
  EXPECT_EQ(file(5), "-");
  EXPECT_EQ(file(7), "-");
  EXPECT_EQ(file(9), "late/x.rb");
  EXPECT_EQ(file(10), "-");
  EXPECT_EQ(idx.unlocated, 4u);  // 5, 6, 7, 10

  const ServiceKeying keying;
  ServiceMap m = service_map_with(f.m, {}, keying);
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> services;
  for (const ServiceSummary& s : m.services) services.emplace_back(s.id, s.routes, s.inbound);
  using Row = std::tuple<std::string, uint64_t, uint64_t>;
  EXPECT_EQ(services, (std::vector<Row>{{"late", 1, 1}, {"notify", 1, 1}, {"web", 1, 0}}));
  EXPECT_EQ(m.self_links, 1u);  // web -> GET /h

  const auto placed = services_of(f.m, {}, keying, {NodeId(2), NodeId(3), NodeId(5), NodeId(7), NodeId(9), NodeId(10)});
  EXPECT_EQ(placed, (absl::flat_hash_map<NodeId, std::string>{{NodeId(2), "notify"}, {NodeId(3), "web"}, {NodeId(9), "late"}}));
}

TEST(ServiceMapTest, LinksFromCrossEdgesOnly) {
  Fixture f;
  f.node(1, nk::FUNCTION, "a", "a::f", "a/f.ts");
  f.node(2, nk::ROUTE, "r", "GET /x", "b/r.go");
  f.node(3, nk::FUNCTION, "g", "b::g", "b/g.go");
  f.node(4, nk::FUNCTION, "h", "a::h", "a/h.js");
  f.edge(1, 3);  // inside the repository graph: no link
  for (int i = 0; i < 5; ++i) f.cross(1, 2, ec::HTTP_CALLS);
  f.cross(1, 4);  // same service: a self link
  ServiceMap m = service_map(f.m, {});
  EXPECT_EQ(m.keying, "top_level_dir");
  ASSERT_EQ(m.services.size(), 2u);
  EXPECT_EQ(m.services[0].id, "a");
  EXPECT_EQ(m.services[0].languages, std::vector<std::string>{"typescript"});
  EXPECT_EQ(m.services[0].outbound, 1u);
  EXPECT_EQ(m.services[1].routes, 1u);
  EXPECT_EQ(m.services[1].inbound, 1u);
  ASSERT_EQ(m.links.size(), 1u);
  EXPECT_EQ(m.links[0].count, 5u);
  EXPECT_EQ(m.links[0].mechanism, "HTTP_CALLS");
  EXPECT_EQ(m.self_links, 1u);
}

// The services a few nodes are given on their own are those the whole map
// gives them: an own file, the least neighbour's file, a PROJECT record's
// spread file, an id whose first record has no file but a later graph's
// has (its first graph names the service), and nodes left unplaced. Each
// node's queue link to the anchor is a bucket of its own (its name is the
// channel), so the links show every placement.
TEST(ServiceMapTest, ServicesOfFewNodesAreTheMapsPlacement) {
  Fixture f;
  f.repo(1);
  f.node(1, nk::FUNCTION, "anchor", "z::anchor", "z/anchor.go");
  f.node(2, nk::FUNCTION, "two", "two");  // a/y.go (CONTAINS from 4) before b/z.go (CALLS 3)
  f.node(3, nk::FUNCTION, "three", "three", "b/z.go");
  f.node(4, nk::FUNCTION, "four", "four", "a/y.go");
  f.node(5, nk::PROJECT, "five", "project:x", "p/x.go");  // its own file unread: c/w.go from 8
  f.node(6, nk::FUNCTION, "six", "six");                  // only imported: unplaced
  f.node(8, nk::FUNCTION, "eight", "eight", "c/w.go");
  f.node(10, nk::FUNCTION, "ten", "ten");
  f.edge(2, 3).edge(4, 2, ec::CONTAINS).edge(8, 5, ec::DEFINES).edge(1, 6, ec::IMPORTS).edge(1, 9);  // 9: no record
  f.repo(2);
  f.node(10, nk::FUNCTION, "ten", "ten", "d/q.go");
  f.node(11, nk::FUNCTION, "eleven", "eleven", "e/r.go");
  absl::flat_hash_set<NodeId> ends{NodeId(1)};
  for (uint64_t x : {2, 3, 4, 5, 6, 8, 9, 10, 11}) {
    f.cross(x, 1, ec::QUEUE_FLOWS);
    ends.insert(NodeId(x));
  }
  const Labels labels{{tarv_core::RepoId(1), "one"}, {tarv_core::RepoId(2), "two"}};
  const ServiceKeying keying;
  const auto placed = services_of(f.m, labels, keying, ends);
  EXPECT_EQ(placed.at(NodeId(2)), "one/a");
  EXPECT_EQ(placed.at(NodeId(5)), "one/c");
  EXPECT_EQ(placed.at(NodeId(10)), "one/d");
  EXPECT_EQ(placed.at(NodeId(11)), "two/e");
  EXPECT_FALSE(placed.contains(NodeId(6)));
  EXPECT_FALSE(placed.contains(NodeId(9)));

  using Row = std::tuple<std::string, std::string, std::string, std::string, uint64_t, std::string>;
  std::vector<Row> whole, few;
  for (const ServiceLink& l : service_map_with(f.m, labels, keying).links)
    whole.emplace_back(l.from, l.to, l.mechanism, l.channel, l.count, l.example_from_qname);
  const auto links = tarv_graph::merged::cross_links(
      f.m,
      [&](NodeId id) -> std::optional<std::string> {
        auto it = placed.find(id);
        return it == placed.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      std::vector<tarv_core::EdgeCategoryId>{ec::QUEUE_FLOWS});
  for (const auto& l : links.links)
    if (l.from != l.to) few.emplace_back(l.from, l.to, l.mechanism, l.channel, l.count, l.example_from_qname);
  EXPECT_EQ(whole.size(), 7u);
  EXPECT_EQ(few, whole);
}

// The files the map keeps with the graph follow it: the second map of a
// graph grown by a node and a cross edge is the map of a fresh copy, and a
// file met in two repository graphs of one service counts once.
TEST(ServiceMapTest, KeptFilesFollowTheGraph) {
  Fixture f;
  f.repo(1);
  f.node(1, nk::FUNCTION, "a", "a::f", "a/f.ts");
  f.node(2, nk::FUNCTION, "b", "b::g", "b/g.go");
  f.repo(2);
  f.node(3, nk::FUNCTION, "a2", "a::f2", "a/f.ts");
  f.node(4, nk::ROUTE, "r", "GET /x", "c/r.go");
  f.cross(1, 2);
  const ServiceKeying keying;  // by top-level directory, over both repositories
  const std::string first = service_map_with(f.m, {}, keying).to_json();
  EXPECT_EQ(first, service_map_with(tarv_graph::merged::MergedGraph(f.m), {}, keying).to_json());
  ServiceMap m = service_map_with(f.m, {}, keying);
  ASSERT_EQ(m.services.size(), 3u);
  EXPECT_EQ(m.services[0].id, "a");
  EXPECT_EQ(m.services[0].files, 1u);
  EXPECT_EQ(m.services[0].nodes, 2u);

  f.node(5, nk::FUNCTION, "d", "d::h", "d/h.py");
  f.cross(3, 4, ec::HTTP_CALLS).cross(5, 1);
  const std::string grown = service_map_with(f.m, {}, keying).to_json();
  EXPECT_NE(grown, first);
  EXPECT_EQ(grown, service_map_with(tarv_graph::merged::MergedGraph(f.m), {}, keying).to_json());
}

TEST(RepoLabelsTest, SuffixCollisionFallsBackToTheFullId) {
  // Three roots that stay equal after deepening, two ids equal modulo 1000.
  auto labels = repo_label_map({{RepoId(1), "/nx/r"}, {RepoId(1001), "/nx/r"}, {RepoId(2001), "/nx/r"}});
  EXPECT_EQ(labels.at(RepoId(1)), "nx/r");
  EXPECT_EQ(labels.at(RepoId(1001)), "nx/r#1");
  EXPECT_EQ(labels.at(RepoId(2001)), "nx/r#2001");

  // A root named like that fallback already holds it: the label stays unique.
  labels = repo_label_map({{RepoId(7), "/nx/r#2001"}, {RepoId(1), "/r"}, {RepoId(1001), "/r"}, {RepoId(2001), "/r"}});
  EXPECT_EQ(labels.at(RepoId(7)), "r#2001");
  EXPECT_EQ(labels.at(RepoId(1)), "r");
  EXPECT_EQ(labels.at(RepoId(1001)), "r#1");
  EXPECT_EQ(labels.at(RepoId(2001)), "r#2001#2001");
}

}  // namespace structure_arch_test
}  // namespace tarv_engine::arch
