// Procedure calls and GraphQL operations paired by key, with host narrowing.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/resolvers/graphql.h"
#include "graph/src/resolvers/rpc.h"
#include "graph/tests/cross_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers {
namespace rpc_graphql_test {

namespace t = tarv_graph::testing;
using ::testing::ElementsAre;

tarv_core::Cell hit(std::string_view host) {
  return {t::ct::ENDPOINT_HIT, tarv_core::CellPayload::json(fmt::format(R"({{"via":"x","host":"{}"}})", host))};
}

// Two repositories that serve as "billing" and "orders" by their
// infrastructure resources.
void name_service(t::RepoBuilder& r, std::string_view name) {
  r.add(t::nk::INFRA_RESOURCE, fmt::format("infra:service:{}", name), std::string(name));
}

TEST(Rpc, PairsByProcedurePathAndNarrowsByHost) {
  t::RepoBuilder billing(1), orders(2), web(3);
  name_service(billing, "billing");
  name_service(orders, "orders");
  billing.add(t::nk::RPC_PROCEDURE, "rpc:user.get @svc/billing", "get");
  orders.add(t::nk::RPC_PROCEDURE, "rpc:user.get", "get");
  orders.graph().nodes.back().confidence = Confidence::Medium;
  orders.add(t::nk::RPC_PROCEDURE, "rpc:order.list", "list");
  web.add(t::nk::RPC_CALL, "rpc_call:user.get", "get");
  web.add(t::nk::RPC_CALL, "rpc_call:user.get @web/admin", "get", std::nullopt, {hit("billing-svc:9000")});
  web.add(t::nk::RPC_CALL, "rpc_call:User.get", "get");  // case counts
  web.add(t::nk::RPC_CALL, "rpc_call:order.list", "list");
  web.add_id(web.graph().nodes.back().id, t::nk::RPC_CALL, "rpc_call:order.list", "list");  // met twice
  auto g = t::merge({billing.take(), orders.take(), web.take()});
  tarv_testing::StderrCapture cap;
  RpcStackResolver().resolve(g);
  EXPECT_EQ(cap.take(),
            "[evidence-rules] resolver=rpc host=1\n"
            "[trpc-link] calls=5 paired=4 procedures=3 edges=4 narrowed-by-host=1\n");
  EXPECT_THAT(t::render_cross(g),
              ElementsAre("r3:rpc_call:user.get -> r1:rpc:user.get @svc/billing strong -",
                          "r3:rpc_call:user.get -> r2:rpc:user.get medium -",
                          "r3:rpc_call:user.get @web/admin -> r1:rpc:user.get @svc/billing strong host",
                          "r3:rpc_call:order.list -> r2:rpc:order.list strong -"));

  t::RepoBuilder only(1);
  only.add(t::nk::RPC_PROCEDURE, "rpc:a", "a");
  auto g2 = t::merge({only.take()});
  tarv_testing::StderrCapture cap2;
  RpcStackResolver().resolve(g2);
  EXPECT_EQ(cap2.take(), "[trpc-link] calls=0 paired=0 procedures=1 edges=0 narrowed-by-host=0\n");
  auto none = t::merge({t::RepoBuilder(1).take()});
  tarv_testing::StderrCapture cap3;
  RpcStackResolver().resolve(none);
  EXPECT_EQ(cap3.take(), "");
}

TEST(GraphQL, Key) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GetUserQuery", "getuser"}, {"useGetUserQuery", "getuser"}, {"getUser", "getuser"},
      {"get_user_query", "get_user"}, {"__getUser__", "getuser"}, {"xQuery", "xquery"},
      {"usersQuery2", "usersquery2"}, {"useful", "useful"}, {"CreateOrderMutation", "createorder"},
      {"useQuery", ""}, {"usequery", ""}, {"client.query", ""}, {"request", ""}, {"Query", ""},
      {"Mutation", ""}, {"ObjectType", ""}, {"strawberry", ""}, {"Query_", ""}, {"user.byId", ""},
      {"useX", ""}, {"", ""}, {"naïve", ""}, {"1abc", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(gql_key(in).value_or(""), want) << in;
}

TEST(GraphQL, PairsOperationsWithResolvers) {
  t::RepoBuilder a(1), b(2), web(3);
  name_service(a, "accounts");
  a.add(t::nk::GRAPHQL_RESOLVER, "graphql_resolver:getUser", "getUser");
  b.add(t::nk::GRAPHQL_RESOLVER, "graphql_resolver:GetUser @svc/b", "GetUser");
  b.add(t::nk::GRAPHQL_RESOLVER, "graphql_resolver:Query", "Query");
  b.add(t::nk::GRAPHQL_RESOLVER, "graphql_resolver:Query @x", "Query");
  web.add(t::nk::GRAPHQL_OPERATION, "graphql_op:GetUserQuery", "GetUserQuery");
  web.add(t::nk::GRAPHQL_OPERATION, "graphql_op:useGetUserQuery @web", "q", std::nullopt, {hit("accounts")});
  web.add(t::nk::GRAPHQL_OPERATION, "graphql_op:useQuery", "useQuery");
  web.add(t::nk::GRAPHQL_OPERATION, "graphql_op:listOrders", "listOrders");
  web.add(t::nk::GRAPHQL_OPERATION, "other:getUser", "getUser");  // not an operation qname
  auto g = t::merge({a.take(), b.take(), web.take()});
  tarv_testing::StderrCapture cap;
  GraphQLStackResolver().resolve(g);
  EXPECT_EQ(cap.take(),
            "[evidence-rules] resolver=graphql host=1\n"
            "[graphql-resolve] 3 pairs; dropped: type-level=2, unkeyable=1, no-match=1; narrowed-by-host=1\n");
  // 'GetUser' sorts before 'getUser', so its target comes first.
  EXPECT_THAT(t::render_cross(g),
              ElementsAre("r3:graphql_op:GetUserQuery -> r2:graphql_resolver:GetUser @svc/b strong -",
                          "r3:graphql_op:GetUserQuery -> r1:graphql_resolver:getUser strong -",
                          "r3:graphql_op:useGetUserQuery @web -> r1:graphql_resolver:getUser strong host"));
  auto none = t::merge({t::RepoBuilder(1).take()});
  tarv_testing::StderrCapture quiet;
  GraphQLStackResolver().resolve(none);
  EXPECT_EQ(quiet.take(), "");
}

}  // namespace rpc_graphql_test
}  // namespace tarv_graph::resolvers
