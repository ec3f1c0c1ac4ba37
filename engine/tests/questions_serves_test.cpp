// Serves: mechanism and verb words, HTTP routes with their handlers, outside
// servers matched by path and host, queue consumers, and the absences with
// their near misses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "engine/src/questions/serves.h"
#include "engine/tests/flows_fixture.h"

namespace questions_serves_test {

namespace {

using namespace tarv_engine::flows_testing;
namespace sv = tarv_engine::serves;

Cell hit(std::string_view json) { return Cell{ct::ENDPOINT_HIT, CellPayload::json(std::string(json))}; }

Fixture channels() {
  Fixture f;
  f.node(1, nk::ROUTE, "orders", "GET /orders", "api.go");
  f.node(2, nk::ROUTE, "orders", "POST /orders", "api.go");
  f.node(3, nk::ROUTE, "shop", "DELETE /shop", "api.go");
  f.node(4, nk::ROUTE, "items", "GET /shop/items", "api.go");
  f.fn(10, "listOrders", "api.go");
  f.fn(11, "audit", "api.go");
  f.fn(12, "trace", "api.go");
  // Each handler once, repository edges before the cross edges.
  f.cross(1, 12, ec::HANDLED_BY).cross(1, 10, ec::HANDLED_BY);
  f.edge(1, 10, ec::HANDLED_BY).edge(1, 10, ec::HANDLED_BY).edge(1, 11, ec::HANDLED_BY).edge(11, 12, ec::HANDLED_BY);
  f.node(20, nk::ENDPOINT, "pay", "endpoint:POST:/pay", "web.ts",
         {origin("{\"provenance\":\"external\"}"), hit("{\"external\":true,\"host\":\"pay.example.com\"}"),
          hit("{\"external\":true,\"host\":\"eu.pay.example.com\"}"), hit("{\"host\":\"ignored.com\"}")});
  f.node(21, nk::ENDPOINT, "pay", "endpoint:POST:/pay @web", "web.ts");  // not marked external
  f.node(22, nk::ENDPOINT, "pay", "endpoint:GET:/pay", "web.ts", {origin("{\"provenance\":\"external\"}")});
  f.node(30, nk::QUEUE_CONSUMER, "c", "queue_consumer:orders.created @billing");
  f.node(31, nk::QUEUE_CONSUMER, "c", "queue_consumer:Orders-Created");
  f.node(32, nk::QUEUE_PRODUCER, "p", "queue_producer:orders.shipped");
  f.node(33, nk::QUEUE_PRODUCER, "p", "queue_producer:orders.shipped @shop");
  f.node(34, nk::QUEUE_CONSUMER, "c", "queue_consumer:unresolved:kafka");
  return f;
}

std::vector<std::string> render(const tarv_engine::absence::Answer<sv::Server>& a) {
  std::vector<std::string> out;
  for (const auto& s : a.results) {
    std::string line = s.qname + " " + s.match + " " + s.confidence;
    for (const auto& h : s.handlers) line += " h=" + h.qname;
    for (const auto& h : s.external_hosts) line += " host=" + h;
    out.push_back(line);
  }
  return out;
}

TEST(Serves, MechanismAndVerbWords) {
  struct Case {
    const char* channel;
    const char* mechanism;
    const char* expect;  // "queue", "http" or the error
  };
  const Case cases[] = {
      {"POST /orders", "auto", "http"},
      {"/orders", "auto", "http"},
      {"get \t /orders  ", "auto", "http"},
      {"https://pay.example.com/pay", "auto", "queue"},
      {"post", "auto", "queue"},
      {"orders.created", "auto", "queue"},
      {"orders.created", " HTTP ", "http"},
      {"/orders", "Queue", "queue"},
      {"x", " Kafka ", "unknown mechanism 'Kafka'; valid: auto, http, queue"},
  };
  for (const auto& c : cases) {
    auto m = sv::mechanism_of(c.channel, c.mechanism);
    std::string got = m.ok() ? (*m ? "queue" : "http") : m.error().message;
    EXPECT_EQ(got, c.expect) << c.channel << " / " << c.mechanism;
  }
  auto v = sv::split_verb("patch   orders/1  ");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first, "PATCH");
  EXPECT_EQ(v->second, "orders/1");
  EXPECT_FALSE(sv::split_verb("fetch /orders"));
  EXPECT_FALSE(sv::split_verb("GET   "));
}

TEST(Serves, HttpRoutesAndHandlers) {
  auto f = channels();
  tarv_engine::answers::LiveSet live{NodeId(2)};
  auto one = sv::answer(f.m, live, "post /orders", false);
  EXPECT_EQ(render(one), std::vector<std::string>{"POST /orders exact strong"});
  EXPECT_TRUE(one.results[0].live);

  auto bare = sv::answer(f.m, {}, " /orders?page=2#top ", false);
  EXPECT_EQ(render(bare), (std::vector<std::string>{"GET /orders exact strong h=listOrders h=audit h=trace",
                                                    "POST /orders exact strong"}));
}

// A regular-expression route is asked for as the graph names it: its "?"
// and "#" inside groups are not a query or a fragment.
TEST(Serves, RegexRoutesAreAskedWhole) {
  Fixture f;
  f.node(1, nk::ROUTE, "catchall", "ANY /(?P<url>.*)", "sites.py");
  f.node(2, nk::ROUTE, "model", R"(ANY /models/(?P<app>[^\.]+)\.(?P<model>[^/#]+)/)", "urls.py");
  f.node(3, nk::ROUTE, "orders", "GET /orders", "api.py");
  const std::pair<const char*, const char*> cases[] = {
      {"/(?P<url>.*)", "ANY /(?P<url>.*) any"},
      {R"(GET /models/(?P<app>[^\.]+)\.(?P<model>[^/#]+)/)", R"(ANY /models/(?P<app>[^\.]+)\.(?P<model>[^/#]+)/ any)"},
      {"/orders?q=(a)#top", "GET /orders exact"},
  };
  for (const auto& [channel, expect] : cases) {
    std::vector<std::string> got;
    for (const auto& s : sv::answer(f.m, {}, channel, false).results) got.push_back(s.qname + " " + s.match);
    EXPECT_EQ(got, std::vector<std::string>{expect}) << channel;
  }
}

TEST(Serves, OutsideServersByPathAndHost) {
  auto f = channels();
  auto by_host = sv::serves_with_live(f.m, {}, "POST https://u:p@PAY.Example.COM.:8443/pay?x=1#frag", "http");
  ASSERT_TRUE(by_host.ok());
  EXPECT_EQ(render(*by_host), std::vector<std::string>{
                                 "endpoint:POST:/pay external strong host=eu.pay.example.com host=pay.example.com"});

  // Listed without hosts, unless the channel names a host.
  EXPECT_EQ(render(sv::answer(f.m, {}, "GET /pay", false)),
            std::vector<std::string>{"endpoint:GET:/pay external strong"});
  EXPECT_TRUE(sv::answer(f.m, {}, "GET https://other.example.com/pay", false).results.empty());
}

TEST(Serves, HttpAbsenceAndNearMisses) {
  auto f = channels();
  auto a = sv::answer(f.m, {}, "PUT /shop/items/", false);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->reason, "unserved_channel");
  EXPECT_EQ(a.absence->query, "PUT /shop/items/");
  EXPECT_EQ(a.absence->note, "no route serves `PUT /shop/items/` in this graph");
  EXPECT_EQ(a.absence->mechanisms, (std::vector<std::string>{"HTTP_CALLS", "HANDLED_BY"}));
  EXPECT_EQ(a.absence->suggestions, (std::vector<std::string>{"GET /shop/items", "DELETE /shop"}));

  Fixture empty;
  empty.fn(1, "main");
  auto none = sv::answer(empty.m, {}, "/x", false);
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->note,
            "no route serves `/x` under GET / POST / PUT / PATCH / DELETE: the build holds no server ROUTE");
  // A route added after that answer is seen by the next one.
  empty.node(2, nk::ROUTE, "y", "GET /y", "api.go");
  auto later = sv::answer(empty.m, {}, "/x", false);
  ASSERT_TRUE(later.absence);
  EXPECT_EQ(later.absence->note, "no route serves `/x` under GET / POST / PUT / PATCH / DELETE in this graph");
}

TEST(Serves, QueueTopics) {
  auto f = channels();
  EXPECT_EQ(render(sv::answer(f.m, {}, " orders.created ", true)),
            std::vector<std::string>{"queue_consumer:orders.created @billing exact strong"});

  auto shipped = sv::answer(f.m, {}, "orders.shipped", true);
  ASSERT_TRUE(shipped.absence);
  EXPECT_EQ(shipped.absence->note,
            "no consumer subscribes to topic `orders.shipped` in this graph (2 producers publish to it); wildcard "
            "subscribers are not matched by serves");
  EXPECT_EQ(shipped.absence->suggestions,
            (std::vector<std::string>{"queue_producer:orders.shipped", "queue_producer:orders.shipped @shop"}));

  auto alike = sv::answer(f.m, {}, "ORDERS_created", true);
  ASSERT_TRUE(alike.absence);
  EXPECT_TRUE(alike.absence->note.starts_with("no consumer subscribes to topic `ORDERS_created` in this graph; "));
  EXPECT_EQ(alike.absence->suggestions,
            (std::vector<std::string>{"queue_consumer:orders.created @billing", "queue_consumer:Orders-Created"}));

  auto tag = sv::answer(f.m, {}, "unresolved:kafka", true);
  EXPECT_TRUE(tag.results.empty());
  ASSERT_TRUE(tag.absence);
  EXPECT_EQ(tag.absence->reason, "no_match");
  EXPECT_TRUE(tag.absence->suggestions.empty());
}

// An id held by two repository graphs: one outside server that gathers the
// cells of both records, and one queue row named by the first record.
TEST(Serves, IdInTwoGraphsIsOneServer) {
  Fixture f;
  f.repo(1).node(20, nk::ENDPOINT, "pay", "endpoint:POST:/pay", "web.ts",
                 {origin("{\"provenance\":\"external\"}"), hit("{\"external\":true,\"host\":\"a.example.com\"}")});
  f.node(30, nk::QUEUE_CONSUMER, "c", "queue_consumer:orders");
  f.repo(2).node(20, nk::ENDPOINT, "pay", "endpoint:PUT:/elsewhere", "web.ts",
                 {hit("{\"external\":true,\"host\":\"b.example.com\"}")});
  f.node(30, nk::QUEUE_CONSUMER, "c", "queue_consumer:refunds");
  EXPECT_EQ(render(sv::answer(f.m, {}, "POST /pay", false)),
            std::vector<std::string>{"endpoint:POST:/pay external strong host=a.example.com host=b.example.com"});
  EXPECT_EQ(render(sv::answer(f.m, {}, "orders", true)),
            std::vector<std::string>{"queue_consumer:orders exact strong"});
  EXPECT_TRUE(sv::answer(f.m, {}, "refunds", true).results.empty());
}

TEST(Serves, FoldTopic) {
  EXPECT_EQ(sv::fold_topic("Orders-Created/v1:x_y z"), "orders.created.v1.x.y.z");
  EXPECT_EQ(sv::fold_topic("Été.B"), "Été.b");
}

}  // namespace

}  // namespace questions_serves_test
