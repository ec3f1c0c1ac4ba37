// Post-cache grafts: client hosts cells and the imports filter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/imports.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/grafts/grafts.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::build::grafts {
namespace grafts_test {

using tarv_code_domain::FileParse;
using tarv_code_domain::NavFact;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

// A record of `file` with nodes (id, kind) and client host facts (id, via, host).
FileParse record(std::string_view file, std::vector<std::pair<uint64_t, tarv_core::NodeKindId>> nodes,
                 std::vector<std::tuple<uint64_t, std::string, std::string>> hosts = {}) {
  FileParse fp;
  const NodeId module(900 + file.size());
  fp.nodes.push_back({module, tarv_core::RepoId(1), tarv_core::Confidence::Strong,
                      {Cell{ct::POSITION, CellPayload::json("{\"file\":\"" + std::string(file) + "\",\"line\":0}")}}});
  fp.nav.record(module, "m", "m", nk::MODULE, std::nullopt);
  for (auto [id, kind] : nodes) {
    fp.nodes.push_back({NodeId(id), tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
    fp.nav.record(NodeId(id), "n", "n" + std::to_string(id), kind, module);
  }
  for (auto& [id, via, host] : hosts) fp.nav.record_fact(NodeId(id), NavFact::ClientHost{via, host, 1});
  return fp;
}

const Cell* hit(const FileParse& fp, uint64_t id) {
  for (const auto& n : fp.nodes)
    if (n.id == NodeId(id)) return n.cell(ct::ENDPOINT_HIT);
  return nullptr;
}

TEST(ClientHosts, PerTransportAndOwner) {
  std::vector<tarv_code_domain::project_roots::ProjectRoot> roots{{"web", "web", "npm", "web/package.json"},
                                                                  {"admin", "admin", "npm", "admin/package.json"}};
  auto owners = http_owner::OwnerIndex::from_roots(roots);
  Groups g;
  g["typescript"].push_back(record("web/client.ts", {{1, nk::FUNCTION}},
                                   {{1, "graphql", "api.b"}, {1, "graphql", "api.a"}, {1, "rest", "x"}}));
  g["typescript"].push_back(record("web/ops.ts", {{2, nk::GRAPHQL_OPERATION}, {3, nk::GRAPHQL_OPERATION}}));
  g["typescript"].push_back(record("admin/ops.ts", {{4, nk::GRAPHQL_OPERATION}, {5, nk::RPC_CALL}}));
  g["go"].push_back(record("tools/rpc.go", {{6, nk::RPC_CALL}, {7, nk::RPC_CALL}}, {{6, "rpc", "h"}}));
  // An operation that already has a hit record gets no hosts cell.
  g["typescript"][1].nodes[2].cells.push_back(Cell{ct::ENDPOINT_HIT, CellPayload::json("{}")});
  tarv_testing::StderrCapture err;
  client_hosts_cell(g, owners, "r");
  EXPECT_EQ(err.take(), "[client-hosts] graphql=2 rpc=1 sides=3 repo=r\n");
  auto& ts = g["typescript"];
  ASSERT_TRUE(hit(ts[1], 2));
  EXPECT_EQ(hit(ts[1], 2)->payload.str(), R"({"via":"graphql","hosts":["api.a","api.b"]})");
  EXPECT_EQ(hit(ts[1], 3)->payload.str(), "{}");
  EXPECT_FALSE(hit(ts[2], 4));  // another project
  EXPECT_FALSE(hit(ts[2], 5));
  EXPECT_EQ(hit(g["go"][0], 6)->payload.str(), R"({"via":"rpc","hosts":["h"]})");  // the none owner
  EXPECT_EQ(hit(g["go"][0], 7)->payload.str(), R"({"via":"rpc","hosts":["h"]})");
}

TEST(FilterImports, DropsTheRepositorysOwnNames) {
  Groups g;
  FileParse a = record("pkg/a.py", {{1, nk::FUNCTION}});
  a.nav.record(NodeId(900 + 8), "a", "pkg::a", nk::MODULE, std::nullopt);
  a.imports.push_back({"pkg::a", tarv_code_domain::ImportTarget::Module{"requests", std::nullopt}, 1});
  a.imports.push_back({"pkg::a", tarv_code_domain::ImportTarget::Module{"pkg.b", std::nullopt}, 2});
  tarv_code_domain::attach_imports_cell(a, "python");
  FileParse b = record("pkg/b.py", {{2, nk::FUNCTION}});
  b.nav.record(NodeId(900 + 8), "b", "pkg::b", nk::MODULE, std::nullopt);
  g["python"].push_back(std::move(a));
  g["python"].push_back(std::move(b));
  g["go"].push_back(record("x.go", {{3, nk::FUNCTION}}));
  tarv_testing::StderrCapture err;
  filter_imports(g, {}, nullptr, "r");
  EXPECT_EQ(err.take(), "[imports] local-filter: kept 1, dropped 1 intra-repo name(s) across 1 language group(s) repo=r\n");
  for (const auto& n : g["python"][0].nodes) EXPECT_EQ(n.cell(ct::IMPORTS)->payload.str(), R"(["requests"])");

  Groups none;
  none["go"].push_back(record("x.go", {{3, nk::FUNCTION}}));
  tarv_testing::StderrCapture quiet;
  filter_imports(none, {}, nullptr, "r");
  EXPECT_EQ(quiet.take(), "");
}

}  // namespace grafts_test
}  // namespace tarv_engine::build::grafts
