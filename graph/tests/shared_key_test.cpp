// The resolvers that pair equal names across repositories: configuration,
// cron, package and infrastructure keys, message types and schema types.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/resolvers/config.h"
#include "graph/src/resolvers/cron.h"
#include "graph/src/resolvers/iac.h"
#include "graph/src/resolvers/message_schema.h"
#include "graph/src/resolvers/package.h"
#include "graph/src/resolvers/shared_schema.h"
#include "graph/tests/cross_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers {
namespace shared_key_test {

namespace t = tarv_graph::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SharedKey, PairsEqualQnamesAcrossRepositoriesOnly) {
  // "a" in three repositories (twice in the first), "solo" twice in one.
  t::RepoBuilder r1(1), r2(2), r3(3);
  r1.add(t::nk::CONFIG_KEY, "config:a", "a");
  r1.add_id(NodeId{77}, t::nk::CONFIG_KEY, "config:a", "a");
  r1.add(t::nk::CONFIG_KEY, "config:solo", "solo");
  r1.add_id(NodeId{78}, t::nk::CONFIG_KEY, "config:solo", "solo");
  r2.add(t::nk::CONFIG_KEY, "config:a", "a");
  r2.graph().nodes.back().confidence = Confidence::Weak;
  r2.add(t::nk::CRON_JOB, "config:a", "a");  // another kind never joins
  r3.add(t::nk::CONFIG_KEY, "config:A", "A");  // case counts
  auto g = t::merge({r1.take(), r2.take(), r3.take()});
  ConfigResolver().resolve(g);
  EXPECT_THAT(t::render_cross(g), ElementsAre("r1:config:a -> r2:config:a weak -", "r1:config:a -> r2:config:a weak -"));
  EXPECT_EQ(g.cross_edges[0].category, t::ec::SHARES_CONFIG);
  EXPECT_NE(g.cross_edges[0].from, g.cross_edges[1].from) << "each first-repository member pairs once";
}

TEST(SharedKey, EachResolverUsesItsKindAndCategory) {
  struct Case {
    const CrossGraphResolver& resolver;
    tarv_core::NodeKindId kind;
    tarv_core::EdgeCategoryId category;
  };
  CronResolver cron;
  PackageResolver package;
  ConfigResolver config;
  for (const Case& c : {Case{cron, t::nk::CRON_JOB, t::ec::SHARES_CRON_SCHEDULE},
                        Case{package, t::nk::PACKAGE_DEP, t::ec::SHARES_DEPENDENCY},
                        Case{config, t::nk::CONFIG_KEY, t::ec::SHARES_CONFIG}}) {
    t::RepoBuilder a(1), b(2), c3(3);
    for (auto* r : {&a, &b, &c3}) r->add(c.kind, "k", "k");
    auto g = t::merge({a.take(), b.take(), c3.take()});
    c.resolver.resolve(g);
    EXPECT_THAT(t::render_cross(g), ElementsAre("r1:k -> r2:k strong -", "r1:k -> r3:k strong -", "r2:k -> r3:k strong -"));
    for (const auto& e : g.cross_edges) EXPECT_EQ(e.category, c.category);
  }
}

TEST(Iac, CountsTerraformAndOtherResources) {
  auto text_pos = [](std::string s) { return tarv_core::Cell{t::ct::POSITION, tarv_core::CellPayload::text(std::move(s))}; };
  t::RepoBuilder a(1), b(2);
  a.add(t::nk::INFRA_RESOURCE, "infra:bucket:logs", "logs", std::nullopt, {text_pos("modules/net/main.tf:12")});
  a.add(t::nk::INFRA_RESOURCE, "infra:deployment:api", "api", std::nullopt, {text_pos("deploy/app.yaml:3")});
  a.add(t::nk::INFRA_RESOURCE, "infra:service:api", "api", std::nullopt, {text_pos("infra/main.tf")});
  // The JSON form names its file in a member.
  b.add(t::nk::INFRA_RESOURCE, "infra:bucket:logs", "logs", std::nullopt, {t::pos("infra/storage.tf", 3)});
  b.add(t::nk::INFRA_RESOURCE, "infra:deployment:api", "api", std::nullopt, {t::pos("k8s/api.yaml", 1)});
  b.add(t::nk::INFRA_RESOURCE, "bare", "bare");  // grouped, not counted
  auto g = t::merge({a.take(), b.take()});
  tarv_testing::StderrCapture cap;
  IacResolver().resolve(g);
  EXPECT_EQ(cap.take(), "[iac] resources=5 paired=2 tf=3 k8s=2\n");
  EXPECT_THAT(t::render_cross(g), ElementsAre("r1:infra:bucket:logs -> r2:infra:bucket:logs strong -",
                                              "r1:infra:deployment:api -> r2:infra:deployment:api strong -"));

  t::RepoBuilder c(1), d(2);
  c.add(t::nk::INFRA_RESOURCE, "bare", "bare");
  d.add(t::nk::INFRA_RESOURCE, "bare", "bare");
  auto g2 = t::merge({c.take(), d.take()});
  tarv_testing::StderrCapture quiet;
  IacResolver().resolve(g2);
  EXPECT_EQ(quiet.take(), "") << "no line without prefixed resources, even with edges";
  EXPECT_EQ(g2.cross_edges.size(), 1u);
}

TEST(Iac, ImagesOfTopLevelDockerfilesStayApart) {
  // A Dockerfile at a repository's top names its image "image": three
  // unrelated repositories share that qname and nothing else.
  t::RepoBuilder a(1), b(2), c(3);
  for (auto* r : {&a, &b, &c}) r->add(t::nk::INFRA_RESOURCE, "infra:image:image", "image");
  a.add(t::nk::INFRA_RESOURCE, "infra:image:python", "python");
  b.add(t::nk::INFRA_RESOURCE, "infra:image:python", "python");
  auto g = t::merge({a.take(), b.take(), c.take()});
  tarv_testing::StderrCapture cap;
  IacResolver().resolve(g);
  EXPECT_EQ(cap.take(), "[iac] resources=5 paired=1 tf=0 k8s=5\n");
  EXPECT_THAT(t::render_cross(g), ElementsAre("r1:infra:image:python -> r2:infra:image:python strong -"));
}

TEST(MessageSchema, PairsQualifiedNamesAndReports) {
  struct Case {
    std::vector<std::vector<std::string>> repos;  // message qnames per repository
    std::string line;
    size_t edges;
  };
  const std::vector<Case> cases = {
      {{{"acme.orders.OrderCreated"}, {"acme.orders.OrderCreated"}}, "message_types=2 pairs=1 shared=1", 1},
      {{{"m.A", "m.A"}, {"m.A"}}, "message_types=3 pairs=2 shared=1", 2},
      {{{"m.A"}, {"m.A"}, {"m.A"}}, "message_types=3 pairs=3 shared=1", 3},
      {{{"m.A", "m.A"}, {"m.a"}}, "message_types=3 pairs=0 shared=0", 0},
      {{{}, {}}, "", 0},
  };
  for (const auto& c : cases) {
    std::vector<types::RepoGraph> repos;
    uint64_t n = 0;
    for (size_t i = 0; i < c.repos.size(); ++i) {
      t::RepoBuilder r(i + 1);
      for (const auto& q : c.repos[i]) r.add_id(NodeId{++n}, t::nk::MESSAGE_TYPE, q, q);
      repos.push_back(r.take());
    }
    auto g = t::merge(std::move(repos));
    tarv_testing::StderrCapture cap;
    MessageSchemaResolver().resolve(g);
    EXPECT_EQ(cap.take(), c.line.empty() ? "" : "[schema-link] " + c.line + "\n");
    EXPECT_EQ(g.cross_edges.size(), c.edges) << c.line;
  }
}

TEST(SharedSchema, PairsSchemaTypesByNameUnderModulesAndPackages) {
  t::RepoBuilder a(1), b(2), c(3);
  NodeId ma = a.add(t::nk::MODULE, "srv::api", "api");
  a.add(t::nk::CLASS, "srv::api::UserResponse", "UserResponse", ma);
  a.add(t::nk::CLASS, "srv::api::User", "User", ma);  // no schema word
  NodeId nested = a.add(t::nk::CLASS, "srv::api::Outer", "Outer", ma);
  a.add(t::nk::CLASS, "srv::api::Outer::OrderDto", "OrderDto", nested);  // nested: never looked at
  a.add(t::nk::CLASS, "srv::api::Anon<Request>", "", ma);  // no name: never paired
  NodeId mb = b.add(t::nk::MODULE, "web::Models::types", "types");
  b.graph().nodes.back().confidence = Confidence::Medium;
  NodeId pkg = b.add(t::nk::PACKAGE, "web::Models::types::ns", "ns", mb);
  b.add(t::nk::INTERFACE, "web::Models::types::ns::UserResponse", "UserResponse", pkg);
  b.add(t::nk::STRUCT, "web::Models::types::User", "User", mb);  // qualifies through its module path
  b.add(t::nk::INTERFACE, "web::Models::types::OrderDto", "OrderDto", mb);
  b.add(t::nk::CLASS, "web::Models::types::Anon", "", mb);
  NodeId mc = c.add(t::nk::MODULE, "cli::dto", "dto");
  c.add(t::nk::STRUCT, "cli::dto::User", "User", mc);  // no schema word here
  c.add(t::nk::CLASS, "cli::dto::Userdto", "Userdto", mc);
  auto g = t::merge({a.take(), b.take(), c.take()});
  tarv_testing::StderrCapture cap;
  SharedSchemaResolver().resolve(g);
  EXPECT_EQ(cap.take(), "[schema] indexed 6 schema types (1 in namespace packages), 1 cross-repo pairs\n");
  EXPECT_THAT(t::render_cross(g),
              ElementsAre("r1:srv::api::UserResponse -> r2:web::Models::types::ns::UserResponse medium -"));

  t::RepoBuilder x(1), y(1);
  NodeId mx = x.add(t::nk::MODULE, "m", "m");
  x.add(t::nk::CLASS, "m::UserDto", "UserDto", mx);
  NodeId my = y.add_id(NodeId{5}, t::nk::MODULE, "n", "n");
  y.add_id(NodeId{6}, t::nk::CLASS, "n::UserDto", "UserDto", my);
  auto same_repo = t::merge({x.take(), y.take()});
  tarv_testing::StderrCapture quiet;
  SharedSchemaResolver().resolve(same_repo);
  EXPECT_EQ(quiet.take(), "");
  EXPECT_THAT(same_repo.cross_edges, IsEmpty());
}

}  // namespace shared_key_test
}  // namespace tarv_graph::resolvers
