#include "engine/src/passes/http_passes.h"

#include <gtest/gtest.h>

#include "engine/tests/passes_fixture.h"

namespace tarv_engine::passes {
namespace http_passes_test {

using namespace tarv_engine::testing_passes;

TEST(DemoteTest, UnpairedRoutesAndEndpointsAreLoweredAndLogged) {
  GraphBuilder b;
  b.repo(1);
  NodeId paired = b.node(nk::ROUTE, "r", "route:GET /a");
  NodeId lone = b.node(nk::ROUTE, "r", "route:GET /b");
  NodeId medium = b.node(nk::ENDPOINT, "e", "endpoint:GET /c", std::nullopt, std::nullopt, Confidence::Medium);
  NodeId grpc = b.node(nk::GRPC_SERVICE, "g", "grpc");
  NodeId shared = b.node(nk::ENDPOINT, "e", "endpoint:GET /d");
  b.repo(2);
  b.g.repos[1].nodes.push_back(tarv_core::Node{shared, tarv_core::RepoId(2), Confidence::Medium, {}});
  b.g.repos[1].nav.record(shared, "e", "endpoint:GET /d", nk::ENDPOINT, std::nullopt);
  NodeId client = b.node(nk::FUNCTION, "f", "f");
  b.g.cross_edges.push_back(GraphBuilder::edge(client, paired, ec::HTTP_CALLS));
  b.g.pass_undo.emplace_back(NodeId(UINT64_MAX), Confidence::Weak);

  testing::internal::CaptureStderr();
  demote_unmatched_http_nodes(b.g);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.at(paired).confidence, Confidence::Strong);
  EXPECT_EQ(b.at(lone).confidence, Confidence::Medium);
  EXPECT_EQ(b.at(medium).confidence, Confidence::Medium);
  EXPECT_EQ(b.at(grpc).confidence, Confidence::Strong);
  EXPECT_EQ(b.g.repos[0].nodes[4].confidence, Confidence::Medium);
  EXPECT_EQ(err,
            "[passes] http demotions: 1 (undo recorded)\n"
            "[passes] http demotions: 1 not undoable (instances disagree)\n");
  using Log = std::vector<std::pair<NodeId, Confidence>>;
  EXPECT_EQ(b.g.pass_undo, (Log{{lone, Confidence::Strong}, {NodeId(UINT64_MAX), Confidence::Weak}}));

  testing::internal::CaptureStderr();
  demote_unmatched_http_nodes(b.g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(b.g.pass_undo, (Log{{lone, Confidence::Strong}, {NodeId(UINT64_MAX), Confidence::Weak}}));
  b.g.undo_pass_mutations();
  EXPECT_EQ(b.at(lone).confidence, Confidence::Strong);
}

NodeId contract(GraphBuilder& b, std::string qname, std::string origin) {
  NodeId id = b.node(nk::DOC_SECTION, qname, qname);
  b.at(id).cells.push_back(Cell{ct::ORIGIN, CellPayload::json(std::move(origin))});
  return id;
}

struct Made {
  NodeId from, to;
  Confidence conf;
  std::string emitter, rule;
  bool operator==(const Made&) const = default;
};

std::vector<Made> made(const MergedGraph& g) {
  std::vector<Made> out;
  for (const auto& e : g.cross_edges) {
    auto ev = evidence_of(e);
    out.push_back({e.from, e.to, e.confidence, ev->emitter, *ev->rule});
  }
  return out;
}

TEST(ContractLinksTest, HttpOperationsFollowTheRouteIndex) {
  GraphBuilder b;
  NodeId get_users = contract(b, "op1", R"({"provenance":"contract","method":"get","path":"/users"})");
  NodeId post = contract(b, "op2", R"({"provenance":"contract","method":"POST","path":"/orders"})");
  NodeId raw = contract(b, "op3", R"({"provenance":"contract","method":"PUT","path":"/x/{id}","raw_path":"/x/:id"})");
  NodeId none = contract(b, "op4", R"({"provenance":"contract","method":"DELETE","path":"/gone"})");
  contract(b, "op5", R"({"provenance":"contract","method":"CONNECT","path":"/c"})");
  contract(b, "op6", R"({"provenance":"contract","method":"GET"})");
  contract(b, "op7", R"({"provenance":"documentation","method":"GET","path":"/contract"})");
  NodeId r1(101), r2(102), r3(103);
  RouteIndex index{true, [&](std::string_view method, std::string_view path) -> std::vector<RouteMatch> {
                     if (method == "GET" && path == "/users") return {{r1, Confidence::Strong, true}};
                     if (method == "POST" && path == "/orders")
                       return {{r2, Confidence::Strong, false}, {r2, Confidence::Strong, false}, {r3, Confidence::Weak, false}};
                     if (method == "PUT" && path == "/x/:id") return {{r3, Confidence::Strong, true}};
                     return {};
                   }};
  testing::internal::CaptureStderr();
  link_contract_routes(b.g, &index);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(made(b.g), (std::vector<Made>{{get_users, r1, Confidence::Strong, "pass:contract_link", "exact"},
                                          {post, r2, Confidence::Medium, "pass:contract_link", "prefix"},
                                          {post, r3, Confidence::Weak, "pass:contract_link", "prefix"},
                                          {raw, r3, Confidence::Medium, "pass:contract_link", "prefix"}}));
  EXPECT_EQ(err, "[contract-link] ops=4 exact=1 prefix=2 unmatched=1 edges=4\n");
  (void)none;

  b.g.cross_edges.clear();
  testing::internal::CaptureStderr();
  link_contract_routes(b.g, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[contract-link] ops=4 exact=0 prefix=0 unmatched=4 edges=0\n");
  EXPECT_TRUE(b.g.cross_edges.empty());
}

TEST(ContractLinksTest, ChannelOperationsPairWithQueueNodes) {
  GraphBuilder b;
  NodeId pub = contract(b, "pub", R"({"provenance":"contract","action":"publish","channel":"/orders/"})");
  NodeId sub = contract(b, "sub", R"({"provenance":"contract","action":"subscribe","channel":"orders"})");
  NodeId lone = contract(b, "lone", R"({"provenance":"contract","action":"publish","channel":"payments"})");
  contract(b, "bad", R"({"provenance":"contract","action":"Publish","channel":"orders"})");
  contract(b, "empty", R"({"provenance":"contract","action":"publish","channel":"//"})");
  NodeId p1 = b.node(nk::QUEUE_PRODUCER, "p", "queue_producer:orders @svc");
  NodeId p2 = b.node(nk::QUEUE_PRODUCER, "p", "queue_producer:/orders", std::nullopt, std::nullopt, Confidence::Weak);
  b.node(nk::QUEUE_PRODUCER, "p", "queue_producer:unresolved:orders");
  NodeId c1 = b.node(nk::QUEUE_CONSUMER, "c", "queue_consumer:payments");
  testing::internal::CaptureStderr();
  link_contract_routes(b.g, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string ch = "pass:contract_channel";
  EXPECT_EQ(made(b.g), (std::vector<Made>{{pub, p1, Confidence::Strong, ch, "same_side"},
                                          {pub, p2, Confidence::Weak, ch, "same_side"},
                                          {sub, p1, Confidence::Medium, ch, "other_side"},
                                          {sub, p2, Confidence::Weak, ch, "other_side"},
                                          {lone, c1, Confidence::Medium, ch, "other_side"}}));
  EXPECT_EQ(err, "[contract-link] channels=3 paired=3 crossed=2 unmatched=0 edges=5\n");
}

}  // namespace http_passes_test
}  // namespace tarv_engine::passes
