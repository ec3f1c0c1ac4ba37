// A repository is built as one graph per language group, so a node whose
// qname two languages spell alike (an env var read from Python and Go, a
// topic consumed by a Go and a Python worker) has a copy in each graph under
// one id. The resolvers pair nodes, not copies: each pair is one edge.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/resolvers/config.h"
#include "graph/src/resolvers/db.h"
#include "graph/src/resolvers/eventbus.h"
#include "graph/src/resolvers/grpc.h"
#include "graph/src/resolvers/message_schema.h"
#include "graph/src/resolvers/queue.h"
#include "graph/tests/cross_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers {
namespace node_copies_test {

namespace t = tarv_graph::testing;
using ::testing::ElementsAre;

tarv_core::Cell family(std::string_view word) {
  return {t::ct::CODE,
          tarv_core::CellPayload::json(fmt::format(R"({{"framework":"x","family":"{}","sites":[]}})", word))};
}

// Two graphs of repository 1 (say Go and Python) and two of repository 2;
// `fill` adds the nodes of each graph.
using Fill = std::function<void(t::RepoBuilder& g, uint64_t repo, int copy)>;

std::vector<std::string> run(const CrossGraphResolver& resolver, const Fill& fill) {
  std::vector<types::RepoGraph> graphs;
  for (uint64_t repo : {1, 2})
    for (int copy : {0, 1}) {
      t::RepoBuilder g(repo);
      fill(g, repo, copy);
      graphs.push_back(g.take());
    }
  auto merged = t::merge(std::move(graphs));
  tarv_testing::StderrCapture quiet;
  resolver.resolve(merged);
  auto lines = t::render_cross(merged);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(NodeCopies, EachPairIsOneEdge) {
  // The same key in both graphs of both repositories.
  EXPECT_THAT(run(ConfigResolver(), [](t::RepoBuilder& g, uint64_t, int) {
                g.add(t::nk::CONFIG_KEY, "config:env:DATABASE_URL", "DATABASE_URL");
              }),
              ElementsAre("r1:config:env:DATABASE_URL -> r2:config:env:DATABASE_URL strong -"));
  EXPECT_THAT(run(MessageSchemaResolver(), [](t::RepoBuilder& g, uint64_t, int) {
                g.add(t::nk::MESSAGE_TYPE, "message:proto:acme.OrderCreated", "OrderCreated");
              }),
              ElementsAre("r1:message:proto:acme.OrderCreated -> r2:message:proto:acme.OrderCreated strong -"));
  // Exact and folded entity names, and a shared data source.
  EXPECT_THAT(run(DbResolver(),
                  [](t::RepoBuilder& g, uint64_t repo, int) {
                    g.add(t::nk::DATA_ENTITY, "data_entity:sql:orders", "orders");
                    g.add(t::nk::DATA_ENTITY, repo == 1 ? "data_entity:sql:OrderItems" : "data_entity:sql:order_items",
                          "items");
                    g.add(t::nk::DATABASE, "db:postgres:main", "main");
                  }),
              ElementsAre("r1:data_entity:sql:OrderItems -> r2:data_entity:sql:order_items weak entity_fold",
                          "r1:data_entity:sql:orders -> r2:data_entity:sql:orders strong entity",
                          "r1:db:postgres:main -> r2:db:postgres:main weak provider"));
  // A literal and a wildcard consumer with a copy each; the producer too.
  EXPECT_THAT(run(QueueStackResolver(),
                  [](t::RepoBuilder& g, uint64_t repo, int) {
                    if (repo == 1) {
                      g.add(t::nk::QUEUE_CONSUMER, "queue_consumer:orders.created", "c", std::nullopt,
                            {family("rabbitmq")});
                      g.add(t::nk::QUEUE_CONSUMER, "queue_consumer:orders.*", "w", std::nullopt, {family("rabbitmq")});
                    } else {
                      g.add(t::nk::QUEUE_PRODUCER, "queue_producer:orders.created", "p", std::nullopt,
                            {family("rabbitmq")});
                    }
                  }),
              ElementsAre("r2:queue_producer:orders.created -> r1:queue_consumer:orders.* weak pattern",
                          "r2:queue_producer:orders.created -> r1:queue_consumer:orders.created strong exact"));
  // A family that only one copy of a consumer records still pairs, once.
  EXPECT_THAT(run(QueueStackResolver(),
                  [](t::RepoBuilder& g, uint64_t repo, int copy) {
                    if (repo == 1)
                      g.add(t::nk::QUEUE_CONSUMER, "queue_consumer:orders", "c", std::nullopt,
                            {family(copy == 0 ? "sqs" : "kafka")});
                    else
                      g.add(t::nk::QUEUE_PRODUCER, "queue_producer:orders", "p", std::nullopt, {family("kafka")});
                  }),
              ElementsAre("r2:queue_producer:orders -> r1:queue_consumer:orders strong exact"));
  EXPECT_THAT(run(EventBusResolver(), [](t::RepoBuilder& g, uint64_t repo, int) {
                g.add(repo == 1 ? t::nk::EVENT_EMITTER : t::nk::EVENT_HANDLER,
                      repo == 1 ? "event_emit:order.shipped" : "event_handle:order.shipped", "e");
              }),
              ElementsAre("r1:event_emit:order.shipped -> r2:event_handle:order.shipped strong exact"));
  // A service declared by one proto, a client and a server each spelled in
  // two languages.
  EXPECT_THAT(run(GrpcStackResolver(),
                  [](t::RepoBuilder& g, uint64_t repo, int) {
                    if (repo == 1) {
                      g.add(t::nk::GRPC_SERVICE, "grpc:acme.users.UserService", "UserService");
                      g.add(t::nk::GRPC_SERVER, "grpc_server:UserService", "s");
                    } else {
                      g.add(t::nk::GRPC_CLIENT, "grpc_client:UserService", "c");
                    }
                  }),
              ElementsAre("r1:grpc:acme.users.UserService -> r1:grpc_server:UserService strong server_all",
                          "r2:grpc_client:UserService -> r1:grpc:acme.users.UserService strong all"));
}

}  // namespace node_copies_test
}  // namespace tarv_graph::resolvers
