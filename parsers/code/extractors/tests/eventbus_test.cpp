// In-process events: verbs and their receiver gates, typed events, names,
// transport origins and the constant resolver.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/cell_type.h"
#include "parsers/code/extractors/src/eventbus/eventbus.h"
#include "parsers/code/extractors/src/eventbus/gates.h"

namespace tarv_code_extractors::eventbus {
namespace eventbus_test {

namespace ct = tarv_code_domain::cell_type;
using tarv_core::NodeId;
using tarv_core::RepoId;

std::string render(const EventNodes& r) {
  std::string out;
  for (const auto& n : r.nodes) {
    out += r.nav.node_qnames.at(n.id);
    if (n.confidence == tarv_core::Confidence::Medium) out += " typed";
    if (const auto* o = n.cell(ct::ORIGIN)) out += " " + o->payload.str();
    out += " @";
    for (const auto& a : r.anchors)
      if (a.node == n.id) out += " " + std::to_string(a.line);
    out += "\n";
  }
  return out;
}

std::string both(std::string_view text, std::string_view path = "a.ts") {
  return render(extract_event_emitter_nodes(text, path, NodeId(1), RepoId(1))) + "--\n" +
         render(extract_event_handler_nodes(text, path, NodeId(1), RepoId(1)));
}

TEST(EventBusTest, VerbsGatesAndNames) {
  const struct {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"bus pair", "bus.emit('user.created', payload);\nbus.on('user.created', fn);\n",
       "event_emit:user.created @ 0\n--\nevent_handle:user.created @ 1\n"},
      {"one node per verb", "bus.emit('a');\nbus.emit('b');\nbus.dispatch('c');\n",
       "event_emit:a @ 0\nevent_emit:c @ 2\n--\n"},
      {"bound emitter", "import { EventEmitter } from 'events';\nconst ee = new EventEmitter();\nee.emit('ready');\n",
       "event_emit:ready @ 2\n--\n"},
      {"unbound without the import", "const ee = new EventEmitter();\nee.emit('ready');\n", "--\n"},
      {"event target needs no import", "const target = new EventTarget();\ntarget.dispatchEvent('x');\n",
       "event_emit:x @ 1\n--\n"},
      {"subclass", "import EventEmitter from 'eventemitter3';\nclass Store extends EventEmitter {\n"
                   "  go() { this.emit('change'); }\n}\n",
       "event_emit:change @ 2\n--\n"},
      {"pyee", "from pyee.asyncio import AsyncIOEventEmitter\nself.ee = AsyncIOEventEmitter()\nself.ee.emit('x')\n",
       "event_emit:x @ 2\n--\n"},
      {"constructor receivers", "new EventEmitter().emit('x');\nEventEmitter.emit('y');\n", "--\n"},
      {"plain client", "client.emit('x');\n", "--\n"},
      {"nest microservices", "import { ClientProxy } from '@nestjs/microservices';\nclient.emit('order_created', d);\n"
                             "@EventPattern('order_created')\n",
       "event_emit:order_created "
       R"({"provenance":"synthetic","delivery":"transport","via":"nestjs-microservices"})"
       " @ 1\n--\nevent_handle:order_created "
       R"({"provenance":"synthetic","delivery":"transport","via":"nestjs-microservices"})"
       " @ 2\n"},
      {"eventbridge", "eventBridge.putEvents({ Entries: [{ Source: 'app', DetailType: 'OrderPlaced', Detail: b }] });\n",
       "event_emit:OrderPlaced "
       R"({"provenance":"synthetic","delivery":"transport","via":"aws-eventbridge"})"
       " @ 0\n--\n"},
      {"publish by receiver", "eventBus.publish('order.placed', o);\n", "event_emit:order.placed @ 0\n--\n"},
      {"publish by library", "import PubSub from 'pubsub-js';\npublish('x', p);\n", "event_emit:x @ 1\n--\n"},
      {"publish without bus", "publish('x', p);\n", "--\n"},
      {"declarations", "def publish(self, event):\n    pass\npublic void publish(String topic) {\n", "--\n"},
      {"broker publish", "nc.publish('orders', data);\nchannel.basic_publish(exchange, key, body);\n", "--\n"},
      {"broker suppression", "const { Kafka } = require('kafkajs');\neventBus.publish('x');\n", "--\n"},
      {"typed", "publisher.publishEvent(new OrderPlaced(this, id));\nthis.eventBus.publish(new OrderPlaced(id));\n"
                "class H : INotificationHandler<OrderPlaced> {}\n",
       "event_emit:OrderPlaced typed @ 0 1\n--\nevent_handle:OrderPlaced typed @ 2\n"},
      {"constants", "bus.emit(USER_CREATED, x);\nbus.on(Events.userCreated);\n",
       "event_emit:USER_CREATED @ 0\n--\nevent_handle:Events.userCreated @ 1\n"},
      {"bad and unnamed names", "bus.emit('a  b');\nbus.emit(`t`);\nbus.emit('{id}');\nbus.emit('ok');\n",
       "event_emit:ok @ 3\n--\n"},
      {"optional chaining", "x?.emit('a');\nemitter!.emit('b');\n", "event_emit:b @ 1\n--\n"},
      {"empty", "", "--\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(both(c.text), c.want) << c.name;
}

TEST(EventBusTest, PythonCommentIsGuarded) {
  testing::internal::CaptureStderr();
  EventNodes r = extract_event_emitter_nodes("# bus.emit('x')\nbus.emit('y')\n", "a.py", NodeId(1), RepoId(1));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(render(r), "event_emit:y @ 1\n");
  EXPECT_EQ(err, "[code-guard] event_emitter lang=python dropped=1 path=a.py\n");
}

TEST(EventBusTest, TypedNames) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"await this.eventBus.publish(new events.OrderPlaced(id))", "OrderPlaced"},
      {"bus.Publish(new Outer::Inner::Created())", "Created"},
      {"bus.publish(new Box<Order>())", "Box"},
      {"bus.publish(new orderPlaced())", "-"},
      {"publish(new OrderPlaced())", "-"},
  };
  for (const auto& c : cases) {
    auto sites = typed_emitters(c.text);
    EXPECT_EQ(sites.empty() ? std::string("-") : sites[0].first, c.want) << c.text;
  }
  EXPECT_TRUE(typed_emitters("import x from '@aws-sdk/client-s3';\nclient.send(new PutObjectCommand(p))").empty());
  EXPECT_EQ(typed_emitters("client.send(new PutObjectCommand(p))").size(), 1u);
  EXPECT_TRUE(typed_emitters("producer.send(new ProducerRecord<>(TOPIC, key, value));").empty());
  auto handlers = typed_handlers(
      "IRequestHandler<PlaceOrder, OrderResult>\n@EventsHandler(OrderPlacedEvent)\nINotificationHandler<>\n"
      "@EventListener(classes = Shipped.class)\npublic void on(Shipped event) {}\n"
      "@EventListener\npublic void on2(final Paid event) {}\n");
  std::string got;
  for (const auto& [name, _] : handlers) got += name + " ";
  EXPECT_EQ(got, "PlaceOrder OrderPlacedEvent Shipped ");
}

// Handler lists that share the "," or closer ending them, and listener
// annotations that share the parameter list they reach, read each site as
// the type token or listener reading of the text after its needle does.
TEST(EventBusTest, HandlerListsSharingOneEnd) {
  for (std::string_view text : {
           "@EventListener\n@EventListener\npublic void on( Shipped event) {}\n@EventListener(classes = X)\n\n\n\n\n"
           "void late(Late e)\n@EventListener(Paid.class)\n@EventListener(\r\n  a.b\r\n)\nvoid on(ev.\u00c9v\u00e9nement<T>\te)",
           "@EventListener(\n@EventListener(\n@EventListener(\nvoid f(Open",
           "@TransactionalEventListener @TransactionalEventListener(x) void g(final Paid p, Q q) "
           "@TransactionalEventListener(Done::class) fun h(e: Done)",
           "INotificationHandler<A\nINotificationHandler< B.C\nINotificationHandler<D::E<F>\n"
           "INotificationHandler<  G.class  >\nINotificationHandler<x.H  <  I>",
           "@EventsHandler(a.B\n@EventsHandler(C\n@EventsHandler( .class)\n@EventsHandler(Done.class)",
           "IRequestHandler<P, R>IRequestHandler<  ,IRequestHandler<Q::\nIRequestHandler<S  \n  >",
           "INotificationHandler<A.b<C\nINotificationHandler<\u00c9v\u00e9nement>",
           "@EventsHandler(Open\n@EventsHandler(Never"}) {
    std::string want;
    for (std::string_view needle : {"INotificationHandler<", "IRequestHandler<", "@EventsHandler(", "@EventListener",
                                    "@TransactionalEventListener"}) {
      const char stop = needle.back() == '<' ? '>' : ')';
      const bool listener = needle.ends_with("Listener");
      for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
        const std::string_view after = text.substr(at + needle.size());
        if (auto name = listener ? extract_listener_param_type(after) : extract_type_token(after, stop))
          want += *name + "@" + std::to_string(at) + " ";
      }
    }
    std::string got;
    for (const auto& [name, at] : typed_handlers(text)) got += name + "@" + std::to_string(at) + " ";
    EXPECT_EQ(got, want) << text;
  }
}

TEST(EventBusTest, NameRules) {
  for (const char* ok : {"user.created", "orders/placed", "OrderPlaced", "user created", "#channel", "api:user-signed-up"})
    EXPECT_TRUE(is_event_name(ok)) << ok;
  for (const char* bad : {"", "a  b", "a ", "{id}", "user,created", "---"}) EXPECT_FALSE(is_event_name(bad)) << bad;
  EXPECT_TRUE(is_event_name(std::string(128, 'a')));
  EXPECT_FALSE(is_event_name(std::string(129, 'a')));
  EXPECT_EQ(constant_reference("Topics::OrderPlaced)", 0).value_or("-"), "Topics::OrderPlaced");
  EXPECT_FALSE(constant_reference("events.USER_CREATED)", 0));
  EXPECT_FALSE(constant_reference("A.B.C.D.E)", 0));
  EXPECT_FALSE(constant_reference("EVENTS.USER_CREATED + suffix)", 0));
  EXPECT_FALSE(constant_reference("Events.EVENT_BUS)", 0));
  EXPECT_EQ(detail_type_after(R"(({ "DetailType": "OrderPlaced" }))", 0).text, "OrderPlaced");
  EXPECT_EQ(detail_type_after("({ DetailType: type })", 0).kind, LiteralRead::Kind::None);
}

TEST(EventBusTest, ResolverFoldsConstantNames) {
  ConstResolver resolve = [](std::string_view expr) -> std::optional<std::string> {
    if (expr == "USER_CREATED") return "user.created";
    return std::nullopt;
  };
  EventFold f = extract_event_nodes_with_consts("bus.emit(USER_CREATED, x);\nbus.on(OTHER_ONE, fn);\n", "a.ts",
                                                NodeId(1), RepoId(1), &resolve);
  EXPECT_EQ(render(f.emitters), "event_emit:user.created @ 0\n");
  EXPECT_EQ(render(f.handlers), "event_handle:OTHER_ONE @ 1\n");
  EXPECT_EQ(f.folded, 1u);
  EXPECT_EQ(f.unresolved, 1u);
}

}  // namespace eventbus_test
}  // namespace tarv_code_extractors::eventbus
