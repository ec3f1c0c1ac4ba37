// Data entities and data sources shared across repositories, and CLI
// invocations joined to the commands they run.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/cells/argv.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/naming/data_entity.h"
#include "graph/src/resolvers/cli.h"
#include "graph/src/resolvers/db.h"
#include "graph/tests/cross_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers {
namespace db_cli_test {

namespace t = tarv_graph::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Db, CanonicalNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OrderItems", "order_item"}, {"order-items", "order_item"}, {"dbo.[order_item]", "order_item"},
      {"SKUPrices", "sku_price"},   {"Users", "user"},             {"[dbo].[Users]", "user"},
      {"categories", "category"},   {"addresses", "address"},      {"boxes", "box"},
      {"status", "status"},         {"analysis", "analysis"},      {"statuses", "statuse"},
      {"\"\"", "\"\""},              {"a.``", "a.``"},              {"Order2Lines", "order2_line"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(canonical_entity_name(in), want) << in;
  EXPECT_EQ(singularise("ies"), "ie");
  EXPECT_EQ(singularise("s"), "s");
}

TEST(Db, EntityAndSourcePasses) {
  t::RepoBuilder a(1), b(2), c(3);
  a.add(t::nk::DATA_ENTITY, "data_entity:sql:public.OrderItems", "OrderItems");
  b.add(t::nk::DATA_ENTITY, "data_entity:sql:order_item", "order_item");
  b.add(t::nk::DATA_ENTITY, "data_entity:nosql:order_item", "order_item");  // other flavor
  a.add(t::nk::DATA_ENTITY, "data_entity:nosql:users", "users");
  b.add(t::nk::DATA_ENTITY, "data_entity:nosql:users", "users");
  b.graph().nodes.back().confidence = Confidence::Medium;
  c.add(t::nk::DATA_ENTITY, "data_entity:nosql:users", "users");
  // A table cell names the entity whatever the qname says; a prefixless qname.
  c.add(t::nk::DATA_ENTITY, "data_entity:sql:Legacy", "Legacy", std::nullopt,
        {tarv_code_domain::data_entity::table_cell("Addresses", "gorm")});
  a.add(t::nk::DATA_ENTITY, "address", "address");
  a.add(t::nk::DATABASE, "db:postgres:main", "main");
  b.add(t::nk::CACHE, "db:postgres:main", "main");
  auto g = t::merge({a.take(), b.take(), c.take()});
  tarv_testing::StderrCapture cap;
  DbResolver().resolve(g);
  EXPECT_EQ(cap.take(),
            "[db-entity] buckets=4 exact_paired=3 folded_paired=2 skipped_fanout=0 prefixless=1 table_cells=1\n"
            "[db-source] providers=1 paired=1 skipped_fanout=0\n"
            "[evidence-rules] resolver=db entity=3 entity_fold=2 provider=1\n");
  auto lines = t::render_cross(g);
  std::sort(lines.begin(), lines.end());
  EXPECT_THAT(lines, ElementsAre("r1:address -> r3:data_entity:sql:Legacy weak entity_fold",
                                 "r1:data_entity:nosql:users -> r2:data_entity:nosql:users medium entity",
                                 "r1:data_entity:nosql:users -> r3:data_entity:nosql:users strong entity",
                                 "r1:db:postgres:main -> r2:db:postgres:main weak provider",
                                 "r2:data_entity:nosql:users -> r3:data_entity:nosql:users medium entity",
                                 // Folded pairs run in qname order.
                                 "r2:data_entity:sql:order_item -> r1:data_entity:sql:public.OrderItems weak entity_fold"));
}

TEST(Db, FanOutLimits) {
  struct Case {
    size_t repos;
    bool entity_pairs, source_pairs;
  };
  for (const Case& c : {Case{8, true, true}, Case{9, true, false}, Case{12, true, false}, Case{13, false, false}}) {
    std::vector<types::RepoGraph> repos;
    for (size_t i = 0; i < c.repos; ++i) {
      t::RepoBuilder r(i + 1);
      // Alternate spellings, so every pair is a folded one.
      r.add(t::nk::DATA_ENTITY, i % 2 ? "data_entity:sql:Orders" : "data_entity:sql:order", "o");
      r.add(t::nk::SEARCH_INDEX, "search:products", "products");
      repos.push_back(r.take());
    }
    auto g = t::merge(std::move(repos));
    tarv_testing::StderrCapture quiet;
    DbResolver().resolve(g);
    size_t folded = 0, sources = 0;
    for (const auto& e : g.cross_edges) {
      auto rule = tarv_code_domain::evidence::Evidence::of(e)->rule;
      if (rule == "provider") ++sources;
      if (rule == "entity_fold") ++folded;
    }
    const size_t half = c.repos / 2, other = c.repos - half;
    EXPECT_EQ(folded, c.entity_pairs ? half * other : 0) << c.repos;
    EXPECT_EQ(sources, c.source_pairs ? c.repos * (c.repos - 1) / 2 : 0) << c.repos;
  }
  auto empty = t::merge({t::RepoBuilder(1).take()});
  tarv_testing::StderrCapture quiet;
  DbResolver().resolve(empty);
  EXPECT_EQ(quiet.take(), "");
}

tarv_core::Cell argv(std::vector<std::vector<std::string>> lists) {
  return {t::ct::CODE, tarv_core::CellPayload::json(tarv_code_domain::cells::to_payload(tarv_code_domain::cells::Argv{"x", lists}))};
}

TEST(Cli, ExecutableAndSubcommandMatches) {
  t::RepoBuilder tools(1), scripts(2);
  tools.add(t::nk::CLI_COMMAND, "cli:deploy", "deploy");
  tools.graph().nodes.back().confidence = Confidence::Medium;
  tools.add(t::nk::CLI_COMMAND, "cli:build @tools/mk", "build");
  tools.add(t::nk::CLI_COMMAND, "cli:--verbose", "--verbose");
  tools.add(t::nk::CLI_COMMAND, "cli:Deploy", "Deploy");
  tools.add(t::nk::CLI_COMMAND, "cli:late", "late");
  scripts.add(t::nk::CLI_INVOCATION, "cli_invoke:deploy", "deploy", std::nullopt, {argv({{"deploy", "build"}})});
  scripts.add(t::nk::CLI_INVOCATION, "cli_invoke:make", "make", std::nullopt,
              {argv({{"make", "build"}}), argv({{"make", "build", "--verbose", "Deploy", "x.sh", ""}}),
               argv({{}, {}, {}, {}, {}, {}}), argv({{"late"}})});  // the ninth list is not read
  auto g = t::merge({tools.take(), scripts.take()});
  tarv_testing::StderrCapture cap;
  CliInvocationResolver().resolve(g);
  EXPECT_EQ(cap.take(), "[cli] commands=5 invocations=2 paired=3 (bin=1 sub=2)\n");
  auto lines = t::render_cross(g);
  std::sort(lines.begin(), lines.end());
  EXPECT_THAT(lines, ElementsAre("r2:cli_invoke:deploy -> r1:cli:build @tools/mk weak -",
                                 "r2:cli_invoke:deploy -> r1:cli:deploy medium -",
                                 "r2:cli_invoke:make -> r1:cli:build @tools/mk weak -"));
  EXPECT_EQ(tarv_code_domain::cells::read<tarv_code_domain::cells::Argv>(
                {t::ct::CODE, tarv_core::CellPayload::json(R"({"bin":"x"})")}),
            std::nullopt);

  auto none = t::merge({t::RepoBuilder(1).take()});
  tarv_testing::StderrCapture quiet;
  CliInvocationResolver().resolve(none);
  EXPECT_EQ(quiet.take(), "");
}

}  // namespace db_cli_test
}  // namespace tarv_graph::resolvers
