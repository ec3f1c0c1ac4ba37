#include "activation/src/profile.h"

#include <gtest/gtest.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace tarv_activation::profile {
namespace profile_test {

namespace k = tarv_code_domain::node_kind;
namespace c = tarv_code_domain::edge_category;

TEST(DomainTables, Shape) {
  const DomainTables& t = code_tables();
  EXPECT_EQ(t.name, "code");
  EXPECT_EQ(t.node_kinds.size(), 49u);
  EXPECT_EQ(t.edge_categories.size(), 36u);
  EXPECT_EQ(t.cell_types.size(), 25u);
  EXPECT_EQ(t.carry.size(), 26u);
  EXPECT_EQ(kCarryCategories.size(), 26u);
  EXPECT_EQ(kFlowCarryCategories.size(), 16u);
  EXPECT_EQ(t.effect_sinks.size(), 8u);
  EXPECT_EQ(t.activation_base.size(), 20u);
  EXPECT_EQ(t.activation_profiles.size(), 4u);
  EXPECT_EQ(t.community_weights.size(), 24u);
}

TEST(EntryRule, Cases) {
  const EntryRule& e = code_tables().entry;
  const tarv_core::NodeKindId component[] = {k::COMPONENT};
  struct Case {
    std::optional<tarv_core::NodeKindId> kind;
    const char* name;
    std::span<const tarv_core::NodeKindId> roles;
    bool want;
  };
  Case cases[] = {
      {k::FUNCTION, "main", {}, true},     {k::FUNCTION, "Main", {}, false},
      {k::FUNCTION, "domain", {}, false},  {k::METHOD, "testLogin", {}, true},
      {k::FUNCTION, "Test_parse", {}, true}, {k::FUNCTION, "tests", {}, true},
      {k::CLASS, "main", {}, false},       {k::ROUTE, "anything", {}, true},
      {std::nullopt, "main", {}, false},   {std::nullopt, "x", component, true},
      {k::CLASS, "Widget", component, true},
  };
  for (const auto& cs : cases)
    EXPECT_EQ(e.is_entry(cs.kind, cs.name, cs.roles), cs.want) << cs.name << " kind " << cs.kind.value_or(0).value;
}

TEST(DomainTables, Lookups) {
  const DomainTables& t = code_tables();
  auto http = t.effect_sink(k::ENDPOINT, c::USES);
  ASSERT_TRUE(http);
  EXPECT_EQ(http->first->name, "http_call");
  EXPECT_EQ(http->second, 3u);
  EXPECT_FALSE(t.effect_sink(k::DATABASE, c::USES));
  auto rpc = t.effect_sink(k::RPC_CALL, c::CALLS);
  ASSERT_TRUE(rpc);
  EXPECT_EQ(rpc->first->name, "rpc_call");
  EXPECT_EQ(rpc->second, 5u);
  EXPECT_EQ(t.community_weight(c::CONTAINS), 0u);
  EXPECT_EQ(t.community_weight(c::CALLS), 4u);
  EXPECT_FALSE(t.carries(c::IMPORTS));
  EXPECT_TRUE(t.carries(c::TESTS));
  EXPECT_TRUE(t.carries(c::DOCUMENTS));
}

TEST(DomainTables, ActivationPresets) {
  const DomainTables& t = code_tables();
  auto repair = t.activation_config("repair");
  EXPECT_EQ(repair.weights.at(c::CALLS), 8.0);
  EXPECT_EQ(repair.weights.at(c::DEFINES), 1.0);
  for (auto name : {std::optional<std::string_view>("Repair"), std::optional<std::string_view>("default"),
                    std::optional<std::string_view>()}) {
    auto cfg = t.activation_config(name);
    EXPECT_EQ(cfg.weights.at(c::CALLS), 5.0);
    EXPECT_EQ(cfg.weights.size(), 20u);
  }
  auto centrality = t.activation_config("centrality");
  for (auto cat : {c::DEFINES, c::CONTAINS, c::DOCUMENTS, c::TESTS}) EXPECT_EQ(centrality.weights.at(cat), 0.0);
  EXPECT_FALSE(centrality.weights.contains(c::ACCESSES_DATA));
  EXPECT_EQ(centrality.damping, 0.5);
  EXPECT_EQ(centrality.top_k, 50u);
  EXPECT_EQ(centrality.max_iterations, 100u);
  EXPECT_EQ(centrality.tolerance, 0.000001);
  EXPECT_EQ(centrality.direction, algo::Walk::Forward);
  EXPECT_EQ(centrality.degree_specificity, DegreeSpecificity::Off);
}

TEST(DegreeTriples, NamesFromTheCategoryTable) {
  algo::hubs::DegreeTable t;
  t.rows = {{0, c::IMPORTS.value, 0, 1}, {0, c::CALLS.value, 2, 0}, {1, c::CALLS.value, 1, 1}};
  auto triples = degree_triples(t, 0);
  ASSERT_EQ(triples.size(), 2u);
  EXPECT_EQ(triples[0], std::make_tuple(std::string_view("IMPORTS"), 1u, 0u));
  EXPECT_EQ(triples[1], std::make_tuple(std::string_view("CALLS"), 0u, 2u));
}

}  // namespace profile_test
}  // namespace tarv_activation::profile
