// Messaging through a whole build: a Go producer and a Java consumer whose
// topic is held in a constant, in two repositories; an event emitter pair
// and a WebSocket server and client; the resolvers' links between them.
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace messaging_build_test {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;

constexpr std::string_view kGoProducer =
    "package main\n"
    "\n"
    "import \"github.com/segmentio/kafka-go\"\n"
    "\n"
    "func publish(ctx context.Context) {\n"
    "\tw := &kafka.Writer{Addr: kafka.TCP(\"kafka:9092\"), Topic: \"orders\"}\n"
    "\tw.WriteMessages(ctx, kafka.Message{Value: []byte(\"x\")})\n"
    "}\n";

constexpr std::string_view kJavaConsumer =
    "package shop;\n"
    "\n"
    "import org.springframework.kafka.annotation.KafkaListener;\n"
    "\n"
    "public class OrderListener {\n"
    "  static final String ORDERS_TOPIC = \"orders\";\n"
    "\n"
    "  @KafkaListener(topics = ORDERS_TOPIC)\n"
    "  public void onOrder(String msg) {}\n"
    "}\n";

constexpr std::string_view kEmitter =
    "const EventEmitter = require('events');\n"
    "const bus = new EventEmitter();\n"
    "function placeOrder() { bus.emit('order.placed', {}); }\n"
    "module.exports = { bus, placeOrder };\n";

constexpr std::string_view kListener =
    "const { bus } = require('./emitter');\n"
    "function listen() { bus.on('order.placed', (o) => handle(o)); }\n";

constexpr std::string_view kWsServer =
    "import { WebSocketServer } from 'ws';\n"
    "export function serve() { return new WebSocketServer({ path: '/chat' }); }\n";

constexpr std::string_view kWsClient =
    "export function connect() { return new WebSocket('ws://chat-svc/chat'); }\n";

struct Found {
  const tarv_graph::types::RepoGraph* repo = nullptr;
  NodeId id;
};

std::vector<Found> with_qname(const tarv_graph::merged::MergedGraph& g, std::string_view qname) {
  std::vector<Found> out;
  for (const auto& repo : g.repos)
    for (const auto& [id, q] : repo.nav.node_qnames)
      if (q == qname) out.push_back({&repo, id});
  return out;
}

std::vector<const tarv_core::Edge*> edges(const tarv_graph::merged::MergedGraph& g, NodeId from, NodeId to,
                                          tarv_core::EdgeCategoryId cat) {
  std::vector<const tarv_core::Edge*> out;
  for (const auto& e : g.all_edges())
    if (e.from == from && e.to == to && e.category == cat) out.push_back(&e);
  return out;
}

TEST(MessagingBuildTest, ProducerConsumerEventsAndSocketsAcrossRepositories) {
  tarv_testing::TempTree base;
  base.write("orders/go.mod", "module example.com/orders\n\ngo 1.21\n");
  base.write("orders/publish.go", kGoProducer);
  base.write("orders/web/emitter.js", kEmitter);
  base.write("orders/web/listener.js", kListener);
  base.write("orders/web/server.js", kWsServer);
  base.write("shop/src/main/java/shop/OrderListener.java", kJavaConsumer);
  base.write("shop/ui/socket.ts", kWsClient);
  const std::string orders = (base.root() / "orders").string(), shop = (base.root() / "shop").string();

  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_many_opts({orders, shop}, false, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& res = r.value();
  const auto& g = res.graph;
  EXPECT_TRUE(res.parse_errors.empty());

  // The producer read its topic at the call; the consumer's came through the
  // constant, so no placeholder is left.
  const auto producers = with_qname(g, "queue_producer:orders");
  const auto consumers = with_qname(g, "queue_consumer:orders");
  ASSERT_EQ(producers.size(), 1u) << err;
  ASSERT_EQ(consumers.size(), 1u) << err;
  EXPECT_TRUE(with_qname(g, "queue_consumer:unresolved:kafka").empty());
  EXPECT_NE(producers[0].repo->repo, consumers[0].repo->repo);
  const auto flows = edges(g, producers[0].id, consumers[0].id, ec::QUEUE_FLOWS);
  ASSERT_EQ(flows.size(), 1u) << err;
  auto flow_ev = Evidence::read(flows[0]->cells);
  ASSERT_TRUE(flow_ev);
  EXPECT_EQ(flow_ev->emitter, "resolver:queue");
  EXPECT_EQ(flow_ev->rule.value_or(""), "exact");
  EXPECT_NE(err.find("[queue-const] folded 1 topic sites in 1 files"), std::string::npos) << err;

  // The consumer's containment edge carries the folding rule.
  bool folded_contains = false;
  for (const auto& e : g.all_edges())
    if (e.to == consumers[0].id && e.category == ec::CONTAINS)
      if (auto ev = Evidence::read(e.cells)) folded_contains = ev->rule == "const_fold";
  EXPECT_TRUE(folded_contains);

  // Events: one emitter, one handler, linked.
  const auto emit = with_qname(g, "event_emit:order.placed");
  const auto handle = with_qname(g, "event_handle:order.placed");
  ASSERT_EQ(emit.size(), 1u) << err;
  ASSERT_EQ(handle.size(), 1u) << err;
  EXPECT_EQ(edges(g, emit[0].id, handle[0].id, ec::EVENT_FLOWS).size(), 1u) << err;

  // WebSocket: the client in one repository reaches the server in the other.
  const auto ws = with_qname(g, "ws:/chat");
  const auto wsc = with_qname(g, "ws_client:/chat");
  ASSERT_EQ(ws.size(), 1u) << err;
  ASSERT_EQ(wsc.size(), 1u) << err;
  bool linked = false;
  for (const auto& e : g.all_edges())
    if ((e.from == wsc[0].id && e.to == ws[0].id) || (e.from == ws[0].id && e.to == wsc[0].id)) linked = true;
  EXPECT_TRUE(linked) << err;
}

}  // namespace messaging_build_test
}  // namespace tarv_engine
