// Consumer handlers: how a call passes its handler, and how the handler is
// bound to a method of the enclosing class or left as a reference.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/queues/handlers.h"

namespace tarv_code_extractors::queues {
namespace queue_handlers_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::NodeId;

std::string show(const std::vector<FoundHandler>& found) {
  std::string out;
  for (const auto& f : found) {
    static constexpr const char* kKinds[] = {"Plain", "Member", "SelfMember"};
    out += std::string(kKinds[static_cast<int>(f.handler.kind)]) + " ";
    if (!f.handler.receiver.empty()) out += f.handler.receiver + ".";
    out += f.handler.name + (f.inline_fn ? " inline" : "") + " @" + std::to_string(f.line) + "\n";
  }
  return out;
}

std::string at_needle(std::string_view text, std::string_view needle) {
  auto slot = slot_for(needle);
  if (!slot) return "no slot";
  return show(handlers_at(text, text.find(needle), needle, *slot));
}

TEST(QueueHandlersTest, HandlerExpressionsBySlot) {
  const struct {
    const char* text;
    const char* needle;
    const char* want;
  } cases[] = {
      {"channel.consume('orders', onMessage)", "channel.consume", "Plain onMessage @0\n"},
      {"channel.consume(q, msg => this.handle(msg))", "channel.consume", "SelfMember handle inline @0\n"},
      {"ch.basic_consume(queue='jobs', on_message_callback=lambda ch, method, props, body: worker.process(body))",
       "basic_consume(", "Member worker.process inline @0\n"},
      {"nc.subscribe('orders', { callback: handleOrder })", "nc.subscribe", "Plain handleOrder @0\n"},
      {"nc.subscribe('orders', handleOrder)", "nc.subscribe", "Plain handleOrder @0\n"},
      {"nc.Subscribe(\"o\", func(m *nats.Msg) { handle(m) })", "nc.Subscribe", "Plain handle inline @0\n"},
      {"nc.Subscribe(\"o\", func(m *nats.Msg) error { return handle(m) })", "nc.Subscribe", ""},
      {"channel.consume(q, a.b.c)", "channel.consume", ""},
      {"channel.consume(q, this.handlers.onOrder)", "channel.consume", ""},
      {"channel.consume(q, handler.bind(this))", "channel.consume", "Plain handler @0\n"},
      {"channel.consume(q, async function (m) { await store.save(m); })", "channel.consume",
       "Member store.save inline @0\n"},
      {"await consumer.subscribe({ topic })\n"
       "other.run({ eachMessage: async () => { await nope() } })\n"
       "await consumer.run({ eachMessage: async ({ message }) => { await processOrder(message) } })\n",
       "consumer.subscribe", "Plain processOrder inline @2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(at_needle(c.text, c.needle), c.want) << c.text;
}

TEST(QueueHandlersTest, OneCallbackPerConsumerAndHandler) {
  CallbackList list;
  const HandlerExpr h{HandlerExpr::Kind::Plain, {}, "f"};
  push_row_callbacks(list, NodeId(5), {{1, h, false}, {2, h, false}}, 3);
  push_row_callbacks(list, NodeId(6), {{4, h, false}}, 1);
  ASSERT_EQ(list.callbacks.size(), 2u);
  EXPECT_EQ(list.rows, (std::vector<size_t>{3, 1}));
}

// A class with one method `handle` spanning lines 1-5, a free function on
// lines 7-9, and a module with a POSITION cell.
tarv_code_domain::FileParse fixture() {
  tarv_code_domain::FileParse fp;
  const NodeId module(1), cls(2), method(3), free_fn(4);
  fp.nodes.push_back({module, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {anchor::position_cell("w.ts", 0)}});
  fp.nodes.push_back({cls, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
  tarv_core::Node m{method, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}};
  m.cells.push_back(tarv_core::Cell{tarv_code_domain::cell_type::POSITION,
                                    tarv_core::CellPayload::json(R"({"file":"w.ts","start_line":1,"end_line":5})")});
  fp.nodes.push_back(m);
  tarv_core::Node f{free_fn, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}};
  f.cells.push_back(tarv_core::Cell{tarv_code_domain::cell_type::POSITION,
                                    tarv_core::CellPayload::json(R"({"file":"w.ts","start_line":7,"end_line":9})")});
  fp.nodes.push_back(f);
  fp.nav.record(module, "w", "w", nk::MODULE, std::nullopt);
  fp.nav.record(cls, "W", "w::W", nk::CLASS, module);
  fp.nav.record(method, "handle", "w::W::handle", nk::METHOD, cls);
  fp.nav.record(free_fn, "run", "w::run", nk::FUNCTION, module);
  fp.imports.push_back({"w", tarv_code_domain::ImportTarget::Module{"./handlers/tasks.js", std::nullopt}, 0});
  return fp;
}

TEST(QueueHandlersTest, BindingToMethodsAndReferences) {
  tarv_code_domain::FileParse fp = fixture();
  const NodeId consumer(9);
  using K = HandlerExpr::Kind;
  const std::vector<ConsumerCallback> callbacks = {
      {{K::SelfMember, {}, "handle"}, consumer, 2, true},       // bound: self
      {{K::SelfMember, {}, "handle"}, consumer, 3, false},      // same edge, counted again
      {{K::SelfMember, {}, "handle"}, consumer, 8, false},      // not in a class: unbound
      {{K::Member, "tasks", "process"}, consumer, 2, false},    // an import's name: reference
      {{K::Member, "svc", "handle"}, consumer, 2, false},       // own method by name
      {{K::Plain, {}, "onMessage"}, consumer, 2, true},         // reference
      {{K::Plain, {}, "onMessage"}, consumer, 2, false},        // same reference again
  };
  fp.unresolved.push_back({consumer, NodeId(1), tarv_code_domain::CallQualifier::Bare{"onMessage"},
                           ec::HANDLED_BY, 40});
  CallbackStats s = bind_consumer_callbacks(fp, NodeId(1), callbacks);
  EXPECT_EQ(s.consumers, 1u);
  EXPECT_EQ(s.direct, 3u);
  EXPECT_EQ(s.refs, 3u);
  EXPECT_EQ(s.inline_fn, 2u);
  EXPECT_EQ(s.unbound, 1u);
  ASSERT_EQ(fp.edges.size(), 1u);
  EXPECT_EQ(fp.edges[0].category, ec::HANDLED_BY);
  EXPECT_EQ(fp.edges[0].to, NodeId(3));
  auto ev = tarv_code_domain::evidence::Evidence::read(fp.edges[0].cells);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->to_json(), R"({"emitter":"extractor:queue_callbacks","rule":"self","file":"w.ts","line":2,"basis":"site"})");
  ASSERT_EQ(fp.unresolved.size(), 2u);  // the existing Bare reference is not added twice
  EXPECT_EQ(fp.unresolved[1].qualifier, (tarv_code_domain::CallQualifier::Attribute{"tasks", "process"}));
  EXPECT_EQ(s.marker("w.ts").value_or(""),
            "[queue-callbacks] consumers=1 bound=6 (direct=3 refs=3 inline=2) unbound=1 path=w.ts");
  EXPECT_FALSE(CallbackStats{}.marker("w.ts"));
}

}  // namespace queue_handlers_test
}  // namespace tarv_code_extractors::queues
