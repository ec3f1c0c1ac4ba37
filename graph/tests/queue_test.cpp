// Queue producers and consumers: literal topics, broker wildcards, family
// compatibility and the counter line.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/resolvers/queue.h"
#include "graph/tests/cross_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers {
namespace queue_test {

namespace t = tarv_graph::testing;
using ::testing::ElementsAre;

tarv_core::Cell family_cell(std::string_view family) {
  return {t::ct::CODE, tarv_core::CellPayload::json(
                           fmt::format(R"({{"framework":"x","family":"{}","sites":[]}})", family))};
}
std::vector<tarv_core::Cell> families(std::vector<std::string_view> words) {
  std::vector<tarv_core::Cell> out;
  for (auto w : words) out.push_back(family_cell(w));
  return out;
}

// One consumer and one producer in two repositories; the rule of the edge
// made, or "none".
std::string pair_rule(std::vector<std::string_view> consumer_families, std::string_view subscription,
                      std::vector<std::string_view> producer_families, std::string_view topic) {
  t::RepoBuilder c(1), p(2);
  c.add(t::nk::QUEUE_CONSUMER, fmt::format("queue_consumer:{}", subscription), "c", std::nullopt,
        families(consumer_families));
  p.add(t::nk::QUEUE_PRODUCER, fmt::format("queue_producer:{} @svc/p", topic), "p", std::nullopt,
        families(producer_families));
  auto g = t::merge({c.take(), p.take()});
  tarv_testing::StderrCapture quiet;
  QueueStackResolver().resolve(g);
  if (g.cross_edges.empty()) return "none";
  EXPECT_EQ(g.cross_edges.size(), 1u);
  auto line = t::render_cross(g)[0];
  return line.substr(line.find(' ', line.find("-> ") + 3) + 1);  // "<confidence> <rule>"
}

TEST(Queue, PairsByTopicAndWildcard) {
  struct Case {
    std::vector<std::string_view> cf;
    std::string_view sub;
    std::vector<std::string_view> pf;
    std::string_view topic;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {{"rabbitmq"}, "orders.#", {"rabbitmq"}, "orders", "weak pattern"},
      {{"rabbitmq"}, "orders.#", {"rabbitmq"}, "orders.eu.created", "weak pattern"},
      {{"rabbitmq"}, "orders.*", {"rabbitmq"}, "orders.created", "weak pattern"},
      {{"rabbitmq"}, "orders.*", {"rabbitmq"}, "orders", "none"},
      {{"rabbitmq"}, "orders.*", {"rabbitmq"}, "orders.eu.created", "none"},
      {{"nats"}, "orders.>", {"nats"}, "orders.eu.created", "weak pattern"},
      {{"nats"}, "orders.>", {"nats"}, "orders", "none"},
      {{"nats"}, "a.>.b", {"nats"}, "a.x.b", "none"},
      {{"mqtt"}, "sensors/+/temp", {"mqtt"}, "sensors/k1/temp", "weak pattern"},
      {{"mqtt"}, "sensors/#", {"mqtt"}, "sensors", "weak pattern"},
      {{"mqtt"}, "a/>", {"mqtt"}, "a/b", "none"},  // ">" is an ordinary level in MQTT
      {{"kafka"}, "orders.created", {"kafka"}, "ordersXcreated", "none"},
      {{"kafka"}, "^orders$", {"kafka"}, "orders", "weak pattern"},
      {{"kafka"}, "^orders$", {"kafka"}, "orders2", "none"},
      {{"kafka"}, "^orders\\..*", {"kafka"}, "orders.eu", "weak pattern"},
      {{"kafka"}, "orders\\d+", {"kafka"}, "orders7", "weak pattern"},
      {{"kafka"}, "(a|b)", {"kafka"}, "a", "none"},  // catch-all
      {{"rabbitmq"}, "#", {"rabbitmq"}, "anything", "none"},
      {{"rabbitmq"}, "#", {"rabbitmq"}, "#", "strong exact"},  // still pairs literally
      // A literal match wins over the consumer's own wildcard reading.
      {{"rabbitmq"}, "a.*", {"rabbitmq"}, "a.*", "strong exact"},
      // Families: the first matching pattern is incompatible, the second pairs.
      {{"kafka", "rabbitmq"}, "orders.*", {"rabbitmq"}, "orders.created", "weak pattern"},
      {{"sqs"}, "t", {"kafka"}, "t", "none"},
      {{"sqs"}, "t", {"generic"}, "t", "strong exact"},
      {{"generic"}, "t", {"kafka"}, "t", "strong exact"},
      {{}, "t", {"kafka"}, "t", "strong exact"},
      {{"kafka"}, "t", {}, "t", "strong exact"},
      {{"rabbitmq"}, "unresolved:amqp", {"rabbitmq"}, "unresolved:amqp", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pair_rule(c.cf, c.sub, c.pf, c.topic), c.want) << c.sub << " <- " << c.topic;
}

TEST(Queue, ManyMultiWildcardsStayCheap) {
  // Trying every split of every "#" would take exponential time here.
  std::string sub, topic;
  for (int i = 0; i < 40; ++i) {
    sub += "#.";
    topic += fmt::format("s{}.", i);
  }
  sub += "x";
  auto pattern = queue::read_pattern("rabbitmq", sub);
  ASSERT_TRUE(pattern.pattern);
  EXPECT_FALSE(queue::matches(topic + "y", sub, *pattern.pattern));
  EXPECT_TRUE(queue::matches(topic + "x", sub, *pattern.pattern));
  EXPECT_TRUE(queue::matches("x", sub, *pattern.pattern));
}

TEST(Queue, EachProducerMeetsEveryConsumerItMatches) {
  // Producers are paired only with the consumers filed under a key their
  // topic holds; the edges must be those of trying every consumer, in the
  // same order. Subscriptions probe the keys: a literal only after "#", a
  // whole-wildcard head, empty segments, a literal that is a whole topic.
  struct Sub {
    std::string_view family;
    std::string_view topic;
  };
  const std::vector<Sub> subs = {
      {"rabbitmq", "#.x"},   {"rabbitmq", "x.#"},    {"rabbitmq", "a.#.b"},  {"rabbitmq", "#.#.x"},
      {"rabbitmq", "*.x"},   {"rabbitmq", "*.*.x"},  {"rabbitmq", ".x.*"},   {"rabbitmq", "a..*"},
      {"rabbitmq", "a.*"},   {"rabbitmq", "a.>"},    {"rabbitmq", "a.>.b"},  {"rabbitmq", "*.a.#.b.*"},
      {"rabbitmq", "a#.*"},  {"rabbitmq", "a.b.c"},  {"rabbitmq", "#"},      {"nats", "*.b.>"},
      {"nats", "#.c.*"},     {"mqtt", "a/+/c"},      {"mqtt", "+/b/#"},      {"mqtt", "#/c"},
      {"mqtt", "a/>"},       {"mqtt", "/+/x"},       {"kafka", "^a"},        {"kafka", "a.*"},
      {"kafka", "^ab$"},     {"kafka", "a\\.b.*"},   {"kafka", "ab+c"},      {"kafka", "abc\\d+"},
      {"kafka", "^a.b.c$"},  {"kafka", "x|y"},
  };
  const std::vector<std::string_view> topics = {
      "x",     "a",     "ab",    "abc1",  "a.b",     "a.x",     "x.x",   "a.b.x", "x.a.x",   ".x.q",
      "a..z",  "a.x.b", "a.b.c", "a.b.b", "q.a.r.b.s", "q.b.c.d", "x.y",  "a/b/c", "a/x/c", "q/b/c/d",
      "a/>",   "/z/x",  "a#.y",  "c",     "a.b.c.d", "#.x",     "a.>",   "q.c.r", "b",     "x|y",
  };
  // Kafka consumers sit in their own repository so their qnames stay apart
  // from the segment subscriptions written the same way.
  t::RepoBuilder seg(1), kafka(3), prod(2);
  for (const auto& sub : subs)
    (sub.family == "kafka" ? kafka : seg)
        .add(t::nk::QUEUE_CONSUMER, fmt::format("queue_consumer:{}", sub.topic), "c", std::nullopt,
             families({sub.family}));
  for (auto topic : topics) prod.add(t::nk::QUEUE_PRODUCER, fmt::format("queue_producer:{}", topic), "p");

  std::vector<Sub> walk;  // consumers in repository order
  for (bool want_kafka : {false, true})
    for (const auto& sub : subs)
      if ((sub.family == "kafka") == want_kafka) walk.push_back(sub);
  auto name = [](const Sub& sub) {
    return fmt::format("r{}:queue_consumer:{}", sub.family == "kafka" ? 3 : 1, sub.topic);
  };
  std::vector<std::string> want;
  for (auto topic : topics) {
    for (const auto& sub : walk)
      if (sub.topic == topic) want.push_back(fmt::format("r2:queue_producer:{} -> {} strong exact", topic, name(sub)));
    for (const auto& sub : walk) {
      auto read = queue::read_pattern(sub.family, sub.topic);
      if (sub.topic != topic && read.pattern && queue::matches(topic, sub.topic, *read.pattern))
        want.push_back(fmt::format("r2:queue_producer:{} -> {} weak pattern", topic, name(sub)));
    }
  }
  auto g = t::merge({seg.take(), kafka.take(), prod.take()});
  tarv_testing::StderrCapture quiet;
  QueueStackResolver().resolve(g);
  EXPECT_THAT(t::render_cross(g), ::testing::ElementsAreArray(want));
  EXPECT_GT(want.size(), 40u);  // the table pairs well beyond the literal matches
}

TEST(Queue, CountersAndRuleLines) {
  t::RepoBuilder a(1), b(2);
  a.add(t::nk::QUEUE_CONSUMER, "queue_consumer:orders.*", "c1", std::nullopt, families({"rabbitmq"}));
  a.add(t::nk::QUEUE_CONSUMER, "queue_consumer:*.*", "c2", std::nullopt, families({"rabbitmq", "nats"}));
  a.add(t::nk::QUEUE_CONSUMER, "queue_consumer:unresolved:kafka", "c3");
  a.add(t::nk::QUEUE_CONSUMER, "queue_consumer:audit", "c4", std::nullopt, families({"sqs"}));
  b.add(t::nk::QUEUE_PRODUCER, "queue_producer:orders.created", "p1", std::nullopt, families({"rabbitmq"}));
  b.add(t::nk::QUEUE_PRODUCER, "queue_producer:orders.*", "p2", std::nullopt, families({"rabbitmq"}));
  b.add(t::nk::QUEUE_PRODUCER, "queue_producer:audit", "p3", std::nullopt, families({"kafka"}));
  b.add(t::nk::QUEUE_PRODUCER, "queue_producer:unresolved:kafka", "p4");
  auto g = t::merge({a.take(), b.take()});
  tarv_testing::StderrCapture cap;
  QueueStackResolver().resolve(g);
  EXPECT_EQ(cap.take(),
            "[queues] resolver paired=2 skipped_unresolved=2 family_mismatch=1 wildcard=1 skipped_catchall=1\n"
            "[evidence-rules] resolver=queue exact=1 pattern=1\n");
  EXPECT_THAT(t::render_cross(g), ElementsAre("r2:queue_producer:orders.created -> r1:queue_consumer:orders.* weak pattern",
                                              "r2:queue_producer:orders.* -> r1:queue_consumer:orders.* strong exact"));

  auto empty = t::merge({t::RepoBuilder(1).take()});
  tarv_testing::StderrCapture quiet;
  QueueStackResolver().resolve(empty);
  EXPECT_EQ(quiet.take(), "");
}

}  // namespace queue_test
}  // namespace tarv_graph::resolvers
