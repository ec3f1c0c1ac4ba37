// gRPC: candidate keys, package picking and the resolver's pairings.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/cells/rpc_package.h"
#include "graph/src/resolvers/grpc.h"
#include "graph/tests/cross_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers {
namespace grpc_test {

namespace t = tarv_graph::testing;
using grpc::GrpcTarget;
using ::testing::ElementsAre;
using tarv_code_domain::cells::RpcPackage;

std::vector<std::string> keys(std::string_view name) {
  std::vector<std::string> out;
  for (const auto& c : grpc::grpc_candidate_keys(name)) out.push_back(c.key + (c.package_hint ? " ~" + *c.package_hint : ""));
  return out;
}

TEST(Grpc, CandidateKeysTokensAndFirstHit) {
  EXPECT_THAT(keys("a.b.C"), ElementsAre("a.b.C", "a.b", "a", "C ~a.b"));
  EXPECT_THAT(keys("C"), ElementsAre("C"));
  EXPECT_THAT(keys("..x.."), ElementsAre("x"));
  EXPECT_THAT(keys(""), ElementsAre());
  EXPECT_THAT(grpc::path_tokens("acme/gen/go/users-api;x"), ElementsAre("acme", "gen", "go", "users", "api", "x"));

  grpc::ServiceIndex index;
  index["a.b"];  // present but empty: skipped
  GrpcTarget c;
  c.node = NodeId{1};
  index["C"].push_back(c);
  auto hit = grpc::pair_servers(grpc::grpc_candidate_keys("a.b.C"), index);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->package_hint, "a.b");
  EXPECT_FALSE(grpc::pair_servers(grpc::grpc_candidate_keys("a.b.D"), index));
}

GrpcTarget target(uint64_t id, std::optional<std::string> package, std::optional<std::string> go = std::nullopt) {
  GrpcTarget t;
  t.package = std::move(package);
  t.go_package = std::move(go);
  t.node = NodeId{id};
  return t;
}

std::string pick(const std::vector<GrpcTarget>& targets, std::optional<std::string> hint,
                 std::vector<std::vector<std::string>> evidence) {
  auto p = grpc::pick_targets(targets, hint, evidence);
  if (std::holds_alternative<grpc::Unsplit>(p)) return "unsplit";
  if (std::holds_alternative<grpc::Ambiguous>(p)) return "ambiguous";
  std::string out = "narrowed";
  for (const auto* t : std::get<grpc::Narrowed>(p).targets) out += " " + std::to_string(t->node.value);
  return out;
}

TEST(Grpc, PickTargets) {
  const std::vector<GrpcTarget> one = {target(1, "a.users"), target(2, "a.users")};
  const std::vector<GrpcTarget> none = {target(1, std::nullopt), target(2, std::nullopt)};
  const std::vector<GrpcTarget> split = {target(1, "a.users", "acme/gen/go/users;userspb"), target(2, "b.users"),
                                         target(3, "a.users")};
  const std::vector<GrpcTarget> twins = {target(1, "a.users", "gen/users"), target(2, "b.users", "gen/users")};
  struct Case {
    const std::vector<GrpcTarget>& targets;
    std::optional<std::string> hint;
    std::vector<std::vector<std::string>> evidence;
    std::string want;
  };
  const std::vector<Case> cases = {
      {one, "c.users", {}, "unsplit"},
      {none, std::nullopt, {}, "unsplit"},
      {split, "a.users", {{"b/users"}}, "narrowed 1 3"},
      {split, "c.users", {{"acme/gen/go/users"}}, "ambiguous"},
      {split, std::nullopt, {{"acme/gen/go/users"}}, "narrowed 1 3"},  // a language option scores 1
      {split, std::nullopt, {{"B/Users/client"}}, "narrowed 2"},       // the package name scores 2
      {split, std::nullopt, {{"acme/gen/go/users", "b/users"}}, "narrowed 1 3"},  // 1 beats 2
      {twins, std::nullopt, {{"gen/users"}}, "ambiguous"},                       // a tie decides nothing
      {twins, std::nullopt, {{"gen/users"}, {"b.users"}}, "narrowed 2"},         // a later list still decides
      {split, std::nullopt, {{"a/users"}, {"b/users"}}, "narrowed 1 2 3"},       // both winners kept
      {split, std::nullopt, {}, "ambiguous"},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.targets, c.hint, c.evidence), c.want) << c.want;
}

tarv_core::Cell package_cell(std::optional<std::string> package, std::vector<std::string> imports = {}) {
  RpcPackage cell;
  cell.package = std::move(package);
  cell.imports = std::move(imports);
  return tarv_code_domain::cells::to_cell(cell);
}
tarv_core::Cell hit(std::string_view host) {
  return {t::ct::ENDPOINT_HIT, tarv_core::CellPayload::json(fmt::format(R"({{"via":"grpc","host":"{}"}})", host))};
}

TEST(Grpc, ResolverPairsClientsAndServers) {
  t::RepoBuilder users(1), a(2), b(3), clients(4);
  users.add(t::nk::GRPC_SERVICE, "grpc:acme.users.UserService", "UserService");
  users.add(t::nk::GRPC_SERVICE, "grpc:Health", "Health");
  a.add(t::nk::INFRA_RESOURCE, "infra:service:accounts-a", "accounts-a");
  a.add(t::nk::GRPC_SERVICE, "grpc:Billing", "Billing", std::nullopt, {package_cell("a.billing")});
  b.add(t::nk::GRPC_SERVICE, "grpc:Billing", "Billing", std::nullopt, {package_cell("b.billing")});
  b.graph().nodes.back().confidence = Confidence::Weak;
  clients.add(t::nk::GRPC_CLIENT, "grpc_client:acme.users.UserService", "c1");
  clients.add(t::nk::GRPC_CLIENT, "grpc_client:UserService @web", "c2");
  clients.add(t::nk::GRPC_CLIENT, "grpc_client:acme.users.UserService.GetUser", "c3");
  clients.add(t::nk::GRPC_CLIENT, "grpc_client:Billing", "c4");  // two packages, no evidence: dropped
  clients.add(t::nk::GRPC_CLIENT, "grpc_client:Billing @x", "c5", std::nullopt, {hit("accounts-a:50051")});
  clients.add(t::nk::GRPC_CLIENT, "grpc_client:a.billing.Billing", "c6");  // bare key with the hint
  clients.add(t::nk::GRPC_CLIENT, "grpc_client:Missing", "c7");
  clients.add(t::nk::GRPC_SERVER, "grpc_server:acme.users.UserService", "s1");
  clients.add(t::nk::GRPC_SERVER, "grpc_server:Billing", "s2", std::nullopt, {package_cell(std::nullopt, {"gen/b/billing"})});
  clients.add(t::nk::GRPC_SERVER, "grpc_server:Nowhere", "s3");
  auto g = t::merge({users.take(), a.take(), b.take(), clients.take()});
  tarv_testing::StderrCapture cap;
  GrpcStackResolver().resolve(g);
  EXPECT_EQ(cap.take(),
            "[grpc-index] 4 services (1 qualified, 3 bare) -> 5 edges, 1 dropped ambiguous, 1 narrowed by package "
            "evidence, 1 narrowed by host\n"
            "[grpc-server] 2 impls matched (2 services, 1 unmatched)\n"
            "[evidence-rules] resolver=grpc all=3 narrowed=1 host=1 server_all=1 server_narrowed=1\n");
  EXPECT_THAT(t::render_cross(g),
              ElementsAre("r4:grpc_client:acme.users.UserService -> r1:grpc:acme.users.UserService strong all",
                          "r4:grpc_client:UserService @web -> r1:grpc:acme.users.UserService strong all",
                          "r4:grpc_client:acme.users.UserService.GetUser -> r1:grpc:acme.users.UserService strong all",
                          "r4:grpc_client:Billing @x -> r2:grpc:Billing strong host",
                          "r4:grpc_client:a.billing.Billing -> r2:grpc:Billing strong narrowed",
                          "r1:grpc:acme.users.UserService -> r4:grpc_server:acme.users.UserService strong server_all",
                          "r3:grpc:Billing -> r4:grpc_server:Billing weak server_narrowed"));

  auto none = t::merge({t::RepoBuilder(1).take()});
  tarv_testing::StderrCapture quiet;
  GrpcStackResolver().resolve(none);
  EXPECT_EQ(quiet.take(), "");
}

TEST(Grpc, OwnersFromPositionsAndSplitServices) {
  // One repository with projects svc/pay and svc/refund, each serving 'Pay'.
  // An unreadable package cell is skipped; the second one is read.
  auto bad = tarv_core::Cell{t::ct::RPC_PACKAGE, tarv_core::CellPayload::json(R"({"package":5})")};
  t::RepoBuilder mono(1), web(2);
  mono.add(t::nk::PROJECT, "project:svc/pay", "pay");
  mono.add(t::nk::PROJECT, "project:svc/refund", "refund");
  mono.add(t::nk::GRPC_SERVICE, "grpc:Pay", "Pay", std::nullopt, {bad, package_cell("p"), t::pos("svc/pay/pay.proto")});
  // Service qnames carry no owner: the positions tell the projects apart.
  mono.add_id(NodeId{9}, t::nk::GRPC_SERVICE, "grpc:Pay", "Pay", std::nullopt,
              {package_cell("p"), t::pos("svc/refund/a.proto")});
  web.add(t::nk::GRPC_CLIENT, "grpc_client:Pay", "c", std::nullopt, {hit("pay")});
  auto g = t::merge({mono.take(), web.take()});
  {
    auto copy = g;
    tarv_testing::StderrCapture quiet;
    GrpcStackResolver().resolve(copy);
    EXPECT_THAT(t::render_cross(copy), ElementsAre("r2:grpc_client:Pay -> r1:grpc:Pay strong host"))
        << "the host names the project svc/pay";
    EXPECT_NE(copy.cross_edges[0].to, NodeId{9});
  }
  // The same service declared from files of both projects: its owner is
  // unknown, so no host may narrow a list that holds it.
  g.repos[0].nodes[2].cells.push_back(t::pos("svc/refund/b.proto"));
  tarv_testing::StderrCapture quiet;
  GrpcStackResolver().resolve(g);
  EXPECT_THAT(t::render_cross(g),
              ElementsAre("r2:grpc_client:Pay -> r1:grpc:Pay strong all", "r2:grpc_client:Pay -> r1:grpc:Pay strong all"));
}

}  // namespace grpc_test
}  // namespace tarv_graph::resolvers
