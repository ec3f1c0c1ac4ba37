// Feature keys and slugs: the table of entry points and the keys they give.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/node_kind.h"
#include "engine/src/flows/feature_flows.h"

namespace tarv_engine::feature_flows {
namespace flows_keys_test {

namespace nk = tarv_code_domain::node_kind;

TEST(FeatureKeyTest, EntryPointTable) {
  struct Case {
    tarv_core::NodeKindId kind;
    std::string qname;
    std::string name;
    std::string key;
  };
  const Case cases[] = {
      {nk::ROUTE, "GET /api/orders/:id", "", "orders"},
      {nk::ROUTE, "page:/orders", "", "orders"},
      {nk::ROUTE, "GET /api/v2/{tenant}/Orders?page=2", "", "orders"},
      {nk::ROUTE, "route:/", "", "root"},
      {nk::ROUTE, "", "", "root"},
      {nk::ROUTE, "route:/api/api/users", "", "api"},
      {nk::ROUTE, "route:/v1", "", "root"},
      {nk::ROUTE, "route:/v/users", "", "v"},
      {nk::ROUTE, "route:/v1beta/users", "", "v1beta"},
      {nk::ROUTE, "route:/$id/[slug]/<int:pk>/(.*)/*/users", "", "users"},
      {nk::ROUTE, "route:/Hello World/x", "", "hello-world"},
      {nk::ROUTE, "route:/\xC3\xA9/items", "", "items"},
      {nk::ROUTE, "GET /api/orders @OrdersController.list", "", "orders"},
      {nk::ROUTE, "get /orders", "", "get"},
      {nk::ROUTE, "route:/docs#intro", "", "docs"},
      {nk::WS_HANDLER, "ws:/live/feed", "", "live"},
      {nk::QUEUE_CONSUMER, "queue_consumer:orders.created", "", "queue-orders.created"},
      {nk::QUEUE_CONSUMER, "queue_consumer:", "", "queue"},
      {nk::GRPC_SERVICE, "grpc:shop.orders.v1.OrderService", "", "grpc-orderservice"},
      {nk::GRPC_SERVICE, "grpc:a/b/", "", "grpc-b"},
      {nk::CLI_COMMAND, "cli:deploy --force", "", "cli-deploy"},
      {nk::CLI_COMMAND, "cli:   ", "", "cli"},
      {nk::GRAPHQL_RESOLVER, "graphql_resolver:Query.orders", "orders", "graphql"},
      {nk::EVENT_HANDLER, "event_handle:user.created", "", "event-user.created"},
      {nk::CRON_JOB, "cron:nightly report", "nightly", "cron-nightly-report"},
      {nk::GRPC_SERVER, "grpc_server:x", "OrderServer", "grpc_server-orderserver"},
      {nk::RPC_PROCEDURE, "", "", "rpc_procedure"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(feature_key(c.kind, c.qname, c.name), c.key) << nk::name(c.kind) << " " << c.qname;
}

TEST(FeatureKeyTest, SlugsAndPrefixes) {
  struct Case {
    std::string text;
    std::string slug;
  };
  const Case cases[] = {
      {"Hello, World!", "hello-world"},
      {"--Foo__Bar..", "foo__bar"},
      {std::string(70, 'a'), std::string(64, 'a')},
      {std::string(63, 'a') + "-b", std::string(63, 'a')},
      {"....", ""},
      {"a/../b", "a-..-b"},
      {std::string("x\0y", 3), "x-y"},
  };
  for (const auto& c : cases) EXPECT_EQ(slug_key(c.text), c.slug) << c.text;
  EXPECT_EQ(prefixed("cron", ""), "cron");
  EXPECT_EQ(prefixed("queue", "\xC3\x84rger"), "queue-rger");
  EXPECT_EQ(strip_kind_prefix("cli:deploy @tools/cli.go"), "deploy");
}

TEST(FeatureKeyTest, GroupingWords) {
  EXPECT_EQ(FlowGrouping::from_name("  Entry "), FlowGrouping(FlowGrouping::Entry));
  EXPECT_EQ(FlowGrouping::from_name("FEATURE"), FlowGrouping(FlowGrouping::Feature));
  for (const char* bad : {"", "features", "entry point"}) EXPECT_FALSE(FlowGrouping::from_name(bad)) << bad;
}

}  // namespace flows_keys_test
}  // namespace tarv_engine::feature_flows
