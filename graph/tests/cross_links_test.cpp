#include "graph/src/cross_links.h"

#include <gtest/gtest.h>

#include "graph/tests/merged_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace cross_links_test {

using merged::channel_of;
using merged::CrossLink;

TEST(CrossLinks, ChannelOf) {
  struct Case {
    std::string qname, fallback, want;
  };
  std::vector<Case> cases{
      {"endpoint:get:/users", "", "GET /users"},
      {"endpoint:post:/orders/{id} @web", "x", "POST /orders/{id}"},
      {"queue_consumer:orders", "", "orders"},
      {"grpc_client:pkg.Svc/Get", "", "pkg.Svc/Get"},
      {"ws_client:", "", ""},
      {"app::Thing @svc", "", "app::Thing"},
      {"app::Thing", "Thing", "Thing"},
  };
  for (const Case& c : cases) EXPECT_EQ(channel_of(c.qname, c.fallback), c.want) << c.qname;
}

TEST(CrossLinks, FoldsCrossEdgesPerServicePair) {
  RepoBuilder a(1), b(2);
  NodeId client = a.add(nk::FUNCTION, "endpoint:get:/users", "client");
  NodeId schema_a = a.add(nk::DATA_ENTITY, "data_entity:User", "User");
  NodeId empty_prefix = a.add(nk::WS_CLIENT, "ws_client:", "");
  NodeId server = b.add(nk::ROUTE, "GET /users @api", "GET /users");
  NodeId schema_b = b.add(nk::DATA_ENTITY, "data_entity:User @b", "User");
  NodeId ws = b.add(nk::WS_HANDLER, "route:/socket", "socket");
  NodeId stray{77};
  absl::flat_hash_map<NodeId, std::string> service{{client, "a"},   {schema_a, "a"}, {empty_prefix, "a"},
                                                    {server, "b"},   {schema_b, "b"}, {ws, "b"}};
  std::vector<NodeId> asked;
  auto service_of = [&](NodeId id) -> std::optional<std::string> {
    asked.push_back(id);
    auto it = service.find(id);
    if (it == service.end()) return std::nullopt;
    return it->second;
  };
  MergedGraph g = merge({a.take(), b.take()},
                        {
                            edge(client, server, ec::HTTP_CALLS, Confidence::Strong),
                            edge(client, server, ec::HTTP_CALLS, Confidence::Weak),
                            edge(server, client, ec::HTTP_CALLS),           // other direction: its own link
                            edge(schema_b, schema_a, ec::SHARES_SCHEMA),    // symmetric: a, b
                            edge(schema_a, schema_b, ec::SHARES_SCHEMA),
                            edge(client, client, ec::CALLS),                // a service to itself
                            edge(schema_a, stray, ec::USES),                // unplaced
                            edge(ws, schema_a, ec::CO_CHANGES),             // "history"
                            edge(empty_prefix, ws, ec::WS_CONNECTS),        // empty from channel: the to end's
                        });
  tarv_testing::StderrCapture cap;
  merged::CrossLinks out = merged::cross_links(g, service_of);
  EXPECT_EQ(cap.take(), "[cross-links] buckets=6 unplaced=1 cross_edges=9\n");
  EXPECT_EQ(out.unplaced, 1u);
  EXPECT_EQ(asked.size(), 18u);
  std::vector<std::string> rows;
  for (const CrossLink& l : out.links)
    rows.push_back(fmt::format("{} {} {} [{}] {} {} {} > {}", l.from, l.to, l.mechanism, l.channel, l.count,
                               tarv_core::confidence_text(l.confidence), l.example_from_qname, l.example_to_qname));
  std::vector<std::string> want{
      "a a CALLS [GET /users] 1 strong endpoint:get:/users > endpoint:get:/users",
      "a b CO_CHANGES [history] 1 strong data_entity:User > route:/socket",
      "a b HTTP_CALLS [GET /users] 2 weak endpoint:get:/users > GET /users @api",
      "a b SHARES_SCHEMA [User] 2 strong data_entity:User > data_entity:User @b",
      "a b WS_CONNECTS [/socket] 1 strong ws_client: > route:/socket",
      "b a HTTP_CALLS [GET /users] 1 strong GET /users @api > endpoint:get:/users",
  };
  EXPECT_EQ(rows, want);

  tarv_testing::StderrCapture none;
  EXPECT_TRUE(merged::cross_links(MergedGraph{}, service_of).links.empty());
  EXPECT_EQ(none.take(), "[cross-links] buckets=0 unplaced=0 cross_edges=0\n");
}

// Many cross edges fold block by block: a link keeps the example of its
// first edge, counts every edge, takes the weakest confidence met in any
// block, and the unplaced ends add up across blocks.
TEST(CrossLinks, BlocksFoldAsOneInEdgeOrder) {
  RepoBuilder a(1), b(2);
  NodeId first = a.add(nk::FUNCTION, "endpoint:get:/users", "client");
  NodeId later = a.add(nk::FUNCTION, "endpoint:get:/users @x", "client");
  NodeId server = b.add(nk::ROUTE, "GET /users @api", "GET /users");
  NodeId stray{77};
  absl::flat_hash_map<NodeId, std::string> service{{first, "a"}, {later, "a"}, {server, "b"}};
  auto service_of = [&](NodeId id) -> std::optional<std::string> {
    auto it = service.find(id);
    if (it == service.end()) return std::nullopt;
    return it->second;
  };
  std::vector<Edge> cross{edge(first, server, ec::HTTP_CALLS)};
  for (int i = 1; i < 20000; ++i) {
    if (i % 4 == 0) cross.push_back(edge(later, stray, ec::HTTP_CALLS));
    else cross.push_back(edge(later, server, ec::HTTP_CALLS, i == 17001 ? Confidence::Weak : Confidence::Strong));
  }
  MergedGraph g = merge({a.take(), b.take()}, std::move(cross));
  tarv_testing::StderrCapture cap;
  merged::CrossLinks out = merged::cross_links(g, service_of);
  EXPECT_EQ(out.unplaced, 4999u);
  ASSERT_EQ(out.links.size(), 1u);
  EXPECT_EQ(out.links[0].count, 15001u);
  EXPECT_EQ(out.links[0].confidence, Confidence::Weak);
  EXPECT_EQ(out.links[0].example_from_qname, "endpoint:get:/users");
  EXPECT_EQ(out.links[0].channel, "GET /users");
}

}  // namespace cross_links_test
}  // namespace tarv_graph::testing
