// Feature flows: grouping, walks, confidences, services and data sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/flows/feature_flows.h"
#include "engine/tests/flows_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::feature_flows {
namespace flows_feature_test {

using namespace tarv_engine::flows_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> features(const std::vector<FeatureFlow>& flows) {
  std::vector<std::string> out;
  for (const auto& f : flows) out.push_back(f.feature);
  return out;
}

std::vector<FeatureFlow> run(const MergedGraph& g, FlowOptions options, const Labels& labels = {},
                             std::string* err = nullptr) {
  tarv_testing::StderrCapture cap;
  auto out = feature_flows(g, labels, options);
  std::string text = cap.take();
  if (err) *err = text;
  return out;
}

TEST(FeatureFlowsTest, GroupingFilterAndKeys) {
  Fixture f;
  f.node(1, nk::ROUTE, "Create Order", "POST /orders @web/a.ts", "web/a.ts");
  f.node(2, nk::ROUTE, "create-order", "POST /api/orders/:id @api/b.go", "api/b.go");
  f.node(3, nk::QUEUE_CONSUMER, "", "queue_consumer:orders.created", "api/c.go");
  f.node(4, nk::COMPONENT, "Page", "Page", "web/p.tsx");  // no feature-flow entry
  std::string err;
  auto flows = run(f.m, {}, {}, &err);
  EXPECT_THAT(features(flows), ElementsAre("orders", "queue-orders.created"));
  ASSERT_EQ(flows[0].entries.size(), 2u);
  EXPECT_EQ(flows[0].entries[0].entry.qname, "POST /api/orders/:id @api/b.go");
  EXPECT_EQ(flows[0].entries[0].weakest, "strong");
  EXPECT_THAT(flows[0].services, ElementsAre("repo1"));
  EXPECT_THAT(err, HasSubstr("[feature-flows] features=2 entries=3 steps=0 callers=0 sinks=0 (fact=0 heuristic=0) "
                             "grouping=feature"));

  FlowOptions by_entry;
  by_entry.grouping = FlowGrouping::Entry;
  EXPECT_THAT(features(run(f.m, by_entry)), ElementsAre("create_order", "create_order-2", "root"));
  EXPECT_EQ(run(f.m, std::move(by_entry).with_feature("create_order-2"))[0].entries[0].entry.qname,
            "POST /orders @web/a.ts");
  EXPECT_THAT(features(run(f.m, FlowOptions{}.with_feature("Orders "))), ElementsAre("orders"));
  EXPECT_TRUE(run(f.m, FlowOptions{}.with_feature("billing")).empty());
  EXPECT_THAT(features(run(f.m, FlowOptions{}.with_scope("api"))), ElementsAre("orders", "queue-orders.created"));
  EXPECT_EQ(run(f.m, FlowOptions{}.with_scope("api"))[0].entries.size(), 1u);
}

TEST(FeatureFlowsTest, StepsCallersConfidenceAndSinks) {
  Fixture f;
  f.node(1, nk::ROUTE, "GET /orders", "GET /orders", "api/routes.go");
  f.node(50, nk::MODULE, "orders.go", "api/orders.go", "api/orders.go");
  f.fn(2, "List", "api/orders.go");
  f.fn(3, "Load", "api/orders.go");
  f.node(60, nk::DATA_ENTITY, "orders", "data_entity:orders");
  f.node(61, nk::DATA_ENTITY, "audit", "data_entity:audit");
  f.fn(9, "client", "web/client.ts");
  f.edge(1, 2, ec::HANDLED_BY, Confidence::Medium).edge(1, 2, ec::HANDLED_BY, Confidence::Weak);
  f.edge(2, 3);
  f.edge(9, 1, ec::HTTP_CALLS, Confidence::Weak);
  f.edge(50, 2, ec::DEFINES).edge(50, 3, ec::CONTAINS);
  f.edge(50, 61, ec::ACCESSES_DATA).edge(50, 60, ec::ACCESSES_DATA);
  f.edge(3, 60, ec::ACCESSES_DATA);
  auto flows = run(f.m, {});
  ASSERT_EQ(flows.size(), 1u);
  const FlowEntry& e = flows[0].entries[0];
  EXPECT_EQ(step_json(e.entry),
            R"({"qname":"GET /orders","kind":"ROUTE","service":"repo1","via":null,"confidence":"strong",)"
            R"("cross_service":false,"depth":0,"file":"api/routes.go","line":2})");
  ASSERT_EQ(e.steps.size(), 3u);
  EXPECT_EQ(e.steps[0].qname, "List");
  EXPECT_EQ(e.steps[0].confidence, "medium");  // the first of two parallel edges
  EXPECT_EQ(e.steps[2].qname, "data_entity:orders");
  ASSERT_EQ(e.callers.size(), 1u);
  EXPECT_EQ(e.callers[0].via, "HTTP_CALLS");
  EXPECT_EQ(e.weakest, "weak");
  // audit only through the enclosing module (both links tie on tier and
  // module, the smaller link name wins); orders directly from Load.
  ASSERT_EQ(flows[0].data_sources.size(), 2u);
  EXPECT_EQ(sink_json(flows[0].data_sources[0]),
            R"({"qname":"data_entity:audit","kind":"DATA_ENTITY","via":"CONTAINS","tier":"HEURISTIC","from":"api/orders.go"})");
  EXPECT_EQ(sink_json(flows[0].data_sources[1]),
            R"({"qname":"data_entity:orders","kind":"DATA_ENTITY","via":"ACCESSES_DATA","tier":"FACT","from":"Load"})");

  // Depth 0: no steps, callers still walked, sinks only from the entry.
  FlowOptions zero;
  zero.depth = 0;
  flows = run(f.m, zero);
  EXPECT_TRUE(flows[0].entries[0].steps.empty());
  EXPECT_EQ(flows[0].entries[0].callers.size(), 1u);
  EXPECT_TRUE(flows[0].data_sources.empty());
}

TEST(FeatureFlowsTest, RepositoriesAreServices) {
  Fixture f;
  f.repo(1).node(1, nk::ROUTE, "GET /a", "GET /a", "a.ts");
  f.repo(2).fn(2, "handle", "b.go");
  f.cross(1, 2, ec::HTTP_CALLS);
  auto flows = run(f.m, {}, {{tarv_core::RepoId(1), "web"}});
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_THAT(flows[0].services, ElementsAre("repo2", "web"));
  EXPECT_TRUE(flows[0].entries[0].steps[0].cross_service);
  EXPECT_EQ(flows[0].entries[0].steps[0].service, "repo2");
}

}  // namespace flows_feature_test
}  // namespace tarv_engine::feature_flows
