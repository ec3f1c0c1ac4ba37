// Owners of cross-service nodes, platform hosts and the file of a cell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/grafts/http_owner.h"
#include "engine/src/structure/arch.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::http_owner {
namespace http_owner_test {

using tarv_code_domain::FileParse;
using tarv_code_domain::project_roots::ProjectRoot;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::NodeId;
using tarv_core::RepoId;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

TEST(PlatformHosts, Table) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  using Map = std::map<std::string, std::string>;
  struct Case {
    Pairs projects;
    Map want;
  };
  const Case cases[] = {
      {{{"app", "npm"}, {"app/android", "gradle"}, {"app/ios/Runner", "swift"}},
       {{"app/android", "app"}, {"app/ios/Runner", "app"}}},
      {{{".", "dart"}, {"linux", "cmake"}}, {{"linux", "."}}},
      {{{"app", "npm"}, {"app/packages/ios", "swift"}}, {}},
      {{{"native/linux", "cmake"}}, {}},
      {{{"app", "npm"}, {"app/android", "gradle"}, {"app/android/lib", "gradle"}},
       {{"app/android", "app"}, {"app/android/lib", "app"}}},
      {{{"app", "npm"}, {"app/android", "go"}, {"app/android/lib", "gradle"}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(arch::platform_host_owners(c.projects), c.want);
}

TEST(JsonFile, Table) {
  struct Case {
    CellPayload payload;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {CellPayload::json(R"({"file":"a\"b.go","line":3})"), "a\"b.go"},
      {CellPayload::text(R"( {"file":"x.ts"} )"), "x.ts"},
      {CellPayload::json(R"({"file":""})"), std::nullopt},
      {CellPayload::json(R"({"file":3})"), std::nullopt},
      {CellPayload::json(R"({"line":3})"), std::nullopt},
      {CellPayload::json(R"({"file":"a"} x)"), std::nullopt},
      {CellPayload::bytes(R"({"file":"a"})"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(arch::json_file(Cell{ct::POSITION, c.payload}), c.want) << c.payload.str();
}

TEST(OwnerIndex, DeepestRootAndPlatformHosts) {
  std::vector<ProjectRoot> roots{{"", "top", "npm", "package.json"},
                                 {"svc", "svc", "go", "svc/go.mod"},
                                 {"svc/a", "a", "go", "svc/a/go.mod"},
                                 {"apps/web", "web", "npm", "apps/web/package.json"},
                                 {"apps/web/ios", "ios", "swift", "apps/web/ios/Package.swift"}};
  auto idx = OwnerIndex::from_roots(roots);
  EXPECT_THAT(idx.dirs, ::testing::ElementsAre("apps/web", "svc", "svc/a"));
  EXPECT_EQ(idx.owner_of("svc/a/x.py"), "svc/a");
  EXPECT_EQ(idx.owner_of("svc/ab/y.py"), "svc");
  EXPECT_EQ(idx.owner_of("svc"), "svc");
  EXPECT_EQ(idx.owner_of("apps/web/ios/api.swift"), "apps/web");
  EXPECT_EQ(idx.owner_of("tools/x.py"), std::nullopt);
  EXPECT_EQ(idx.owner_of("svc/a"), "svc/a");
  EXPECT_EQ(idx.owner_of(""), std::nullopt);
  EXPECT_EQ(owner_token("my app"), "my%20app");
  EXPECT_EQ(owner_token("a%b"), "a%25b");
  EXPECT_EQ(owner_token("a\xC2\xA0" "b"), "a%C2%A0b");
}

Cell position(std::string_view file) {
  return Cell{ct::POSITION, CellPayload::json(std::string(R"({"file":")") + std::string(file) + R"(","line":1})")};
}

// One file's parse: a module node with a file, and the given nodes.
FileParse parse_of(std::string_view file, std::vector<std::tuple<uint64_t, tarv_core::NodeKindId, std::string>> nodes) {
  FileParse fp;
  fp.nodes.push_back({NodeId(1000 + file.size()), RepoId(1), tarv_core::Confidence::Strong, {position(file)}});
  fp.nav.record(fp.nodes[0].id, "m", "m", nk::MODULE, std::nullopt);
  for (auto& [id, kind, qname] : nodes) {
    fp.nodes.push_back({NodeId(id), RepoId(1), tarv_core::Confidence::Strong, {}});
    fp.nav.record(NodeId(id), qname, qname, kind, fp.nodes[0].id);
  }
  return fp;
}

TEST(QualifyRepo, OwnsCountsAndReports) {
  std::vector<ProjectRoot> roots{{"svc/a", "a", "go", "x"}, {"svc/b", "b", "go", "x"}, {"my app", "m", "npm", "x"}};
  auto idx = OwnerIndex::from_roots(roots);
  FileParse a = parse_of("svc/a/main.go", {{1, nk::ROUTE, "GET /health"},
                                           {2, nk::RPC_PROCEDURE, "Orders.Get"},
                                           {3, nk::QUEUE_PRODUCER, "orders"}});
  FileParse b = parse_of("svc/b/main.go", {{11, nk::ROUTE, "GET /health"}, {12, nk::ROUTE, "GET /x @billing"}});
  FileParse c = parse_of("my app/page.ts", {{21, nk::ROUTE, "page:/about"}, {22, nk::ENDPOINT, "endpoint:GET:/u"}});
  // One route id in two projects moves to two new ids.
  FileParse e = parse_of("svc/a/dup.go", {{50, nk::ROUTE, "GET /dup"}});
  FileParse h = parse_of("svc/b/dup.go", {{50, nk::ROUTE, "GET /dup"}});
  FileParse d = parse_of("tools/t.go", {{31, nk::ROUTE, "GET /tool"}});
  // A reference from another file follows a route that moves to one new id;
  // one to a route that moved to two is counted and dropped.
  d.edges.push_back({NodeId(31), NodeId(1), tarv_code_domain::edge_category::HANDLED_BY,
                     tarv_core::Confidence::Strong, {}});
  d.edges.push_back({NodeId(31), NodeId(50), tarv_code_domain::edge_category::HANDLED_BY,
                     tarv_core::Confidence::Strong, {}});
  d.unresolved.push_back({NodeId(50), NodeId(31), tarv_code_domain::CallQualifier::Bare{"h"},
                          tarv_code_domain::edge_category::HANDLED_BY, 1});
  std::vector<FileParse*> parses{&a, &b, &c, &d, &e, &h};
  auto st = qualify_repo(parses, idx, RepoId(1));

  EXPECT_EQ(a.nav.node_qnames.at(NodeId::from_parts("code", RepoId(1), nk::ROUTE, "GET /health @svc/a")),
            "GET /health @svc/a");
  EXPECT_TRUE(b.nav.node_qnames.contains(NodeId::from_parts("code", RepoId(1), nk::ROUTE, "GET /health @svc/b")));
  EXPECT_EQ(b.nav.node_qnames.at(NodeId(12)), "GET /x @billing");
  EXPECT_EQ(a.nav.node_qnames.at(NodeId(2)), "Orders.Get");  // no "rpc:" prefix: declared, unchanged
  EXPECT_TRUE(c.nav.node_qnames.contains(NodeId::from_parts("code", RepoId(1), nk::ROUTE, "page:/about @my%20app")));
  EXPECT_EQ(d.nav.node_qnames.at(NodeId(31)), "GET /tool");
  ASSERT_EQ(d.edges.size(), 1u);
  EXPECT_EQ(d.edges[0].to, NodeId::from_parts("code", RepoId(1), nk::ROUTE, "GET /health @svc/a"));
  EXPECT_TRUE(d.unresolved.empty());

  EXPECT_EQ(st.routes, 4u);
  EXPECT_EQ(st.pages, 1u);
  EXPECT_EQ(st.endpoints, 1u);
  EXPECT_EQ(st.http_owners, 3u);
  EXPECT_EQ(st.http_seen, 7u);  // distinct ids: the two copies of one id count once
  EXPECT_EQ(st.http_foreign, 2u);
  EXPECT_EQ(st.queue, 1u);
  EXPECT_EQ(st.channel_owners, 1u);
  EXPECT_EQ(st.declared, 1u);

  tarv_testing::StderrCapture err;
  st.report("r");
  EXPECT_EQ(err.take(),
            "[http-owner] qualified routes=4 endpoints=1 pages=1 over 3 owners (unplaced=0 foreign=2) repo=r\n"
            "[channel-owner] qualified queue=1 ws=0 graphql=0 grpc=0 over 1 owners (unplaced=0 foreign=0) repo=r\n"
            "[channel-owner] qualified rpc=0 event=0 over 0 owners (declared=1 unplaced=0 foreign=0) repo=r\n");

  // A second run changes nothing.
  FileParse again = a;
  std::vector<FileParse*> one{&again};
  qualify_repo(one, idx, RepoId(1));
  EXPECT_EQ(again, a);
}

TEST(QualifyRepo, EmptyIndexAndRoutesOutsideOwners) {
  FileParse a = parse_of("x/main.go", {{1, nk::ROUTE, "GET /health"}});
  const FileParse before = a;
  std::vector<FileParse*> parses{&a};
  std::vector<ProjectRoot> only_root{{"", "top", "go", "go.mod"}};
  auto st = qualify_repo(parses, OwnerIndex::from_roots(only_root), RepoId(1));
  EXPECT_EQ(a, before);
  tarv_testing::StderrCapture err;
  st.report("r");
  EXPECT_EQ(err.take(), "");

  std::vector<ProjectRoot> elsewhere{{"svc", "s", "go", "svc/go.mod"}};
  st = qualify_repo(parses, OwnerIndex::from_roots(elsewhere), RepoId(1));
  tarv_testing::StderrCapture err2;
  st.report("r");
  EXPECT_EQ(err2.take(),
            "[http-owner] qualified routes=0 endpoints=0 pages=0 over 0 owners (unplaced=0 foreign=0) repo=r\n");
}

}  // namespace http_owner_test
}  // namespace tarv_engine::http_owner
