// Service aliases and host side-narrowing.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/resolvers/host.h"
#include "graph/tests/merged_fixture.h"

namespace tarv_graph::resolvers::host {
namespace host_test {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
namespace t = tarv_graph::testing;

tarv_core::Cell hit(std::string json) { return {t::ct::ENDPOINT_HIT, tarv_core::CellPayload::json(std::move(json))}; }

TEST(ServiceAlias, AliasForms) {
  const std::vector<std::pair<std::string, std::string>> aliases = {
      {" Orders_Svc ", "orders"},        {"payments-service-api", "payments"},
      {"-service", "-service"},          {"-api", "-api"},
      {"api.example.local", "api"},      {"Billing.Internal", "billing.internal"},
      {" \t ", ""},                      {"billing.default.svc.cluster.local", "billing"},
      {"Billing_API-Server", "billing"},
  };
  for (const auto& [in, want] : aliases) EXPECT_EQ(normalise_alias(in), want) << in;
  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"user:pw@billing-svc:9000", "billing"}, {"[::1]:80", "[::1]"}, {"orders:http", "orders:http"},
      {"orders:", "orders"},                   {"me@", ""},
  };
  for (const auto& [in, want] : hosts) EXPECT_EQ(host_alias(in), want) << in;
  EXPECT_EQ(owner_spelling("a b%"), "a%20b%25");
  EXPECT_EQ(owner_spelling("x\ty"), "x%09y");
  EXPECT_EQ(owner_spelling("a\u3000b"), "a%E3%80%80b");
  EXPECT_EQ(owner_spelling("svc/orders"), "svc/orders");
  EXPECT_EQ(module_dir("svc::billing::api::handlers"), "svc/billing/api");
  EXPECT_EQ(module_dir("main"), std::nullopt);
  std::vector<std::string_view> dirs{"a", "a/b"};
  EXPECT_EQ(owner_of_file(dirs, "a/b/c.go"), "a/b");
  std::vector<std::string_view> ab{"a/b"};
  EXPECT_EQ(owner_of_file(ab, "a/bc"), std::nullopt);
}

// A repository's project directories answer a file's owner among its own
// parent directories as a scan of every directory does.
TEST(ServiceAlias, ProjectFilesOwnerIsTheDeepestHolder) {
  const std::vector<std::string> dirs{"a", "a/b", "a/", "c/d", "a/b/c.go"};
  ProjectFiles projects;
  for (const std::string& d : dirs) {
    projects.dirs[RepoId{1}].push_back(d);
    projects.held[RepoId{1}].insert(d);
  }
  const std::vector<std::string_view> views(dirs.begin(), dirs.end());
  for (std::string_view path : {"a/b/c.go", "a/b/c.go/x", "a/bc", "a", "a//x", "a/x", "", "/a", "c/d/e/f", "c/de",
                                "x/a/b", "c"}) {
    EXPECT_EQ(projects.owner_of(RepoId{1}, path), owner_of_file(views, path)) << path;
    EXPECT_EQ(projects.owner_of(RepoId{2}, path), std::nullopt) << path;
  }
  EXPECT_EQ(projects.owner_of(RepoId{1}, "a/b/x"), "a/b");
  EXPECT_EQ(projects.owner_of(RepoId{1}, "a//x"), "a/");
}

std::vector<std::string> scopes(const ServiceAliasIndex& idx, const std::string& alias, const Owners& owners) {
  std::vector<std::string> out;
  auto it = idx.aliases.find(alias);
  if (it == idx.aliases.end()) return {"<absent>"};
  for (const ServiceScope& s : it->second)
    out.push_back(std::to_string(s.repo.value) + ":" + (s.owner ? owners.names()[*s.owner] : "*"));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ServiceAlias, IndexFromProjectsAndResources) {
  Owners owners;
  owners.intern("services/orders");
  owners.intern("svc/payments");
  t::RepoBuilder a(1), b(2);
  a.add(t::nk::PROJECT, "project:services/orders", "acme/orders-service");
  a.add(t::nk::PROJECT, "project:.", "root");
  a.add(t::nk::PROJECT, "project:", "");
  a.add(t::nk::PROJECT, "project:tools/never-owned", "never");
  a.add(t::nk::PROJECT, "project:svc/payments", "payments");
  auto mod = a.add(t::nk::MODULE, "svc::payments::deploy::k8s", "k8s");
  auto dep = a.add(t::nk::INFRA_RESOURCE, "infra:deployment:payments-api", "payments-api");
  a.edge(mod, dep, t::ec::DEFINES);
  a.add(t::nk::INFRA_RESOURCE, "infra:image:image", "image");
  a.add(t::nk::INFRA_RESOURCE, "infra:configmap:x", "x");
  a.add(t::nk::INFRA_RESOURCE, "infra:service:", "");
  b.add(t::nk::INFRA_RESOURCE, "infra:service:Billing_Svc", "billing");  // no module: whole repository
  std::vector<types::RepoGraph> repos{a.take(), b.take()};
  ServiceAliasIndex idx = build_service_alias_index(repos, owners);

  EXPECT_THAT(scopes(idx, "orders", owners), ElementsAre("1:services/orders"));
  EXPECT_THAT(scopes(idx, "acme/orders", owners), ElementsAre("<absent>")) << "only the label's last segment";
  EXPECT_THAT(scopes(idx, "never", owners), ElementsAre()) << "an alias of an owner no target carries matches nothing";
  EXPECT_THAT(scopes(idx, "payments", owners), ElementsAre("1:svc/payments"));
  EXPECT_THAT(scopes(idx, "billing", owners), ElementsAre("2:*"));
  EXPECT_THAT(scopes(idx, "root", owners), ElementsAre("<absent>"));
  EXPECT_THAT(scopes(idx, "image", owners), ElementsAre("<absent>"));
  EXPECT_THAT(scopes(idx, "x", owners), ElementsAre("<absent>"));
  // orders, never, never-owned, payments; billing comes from a resource without an owner
  EXPECT_EQ(idx.project_aliases, 4u);

  Owners none;  // the payments owner never interned: the deployment names the whole repository
  EXPECT_THAT(scopes(build_service_alias_index(repos, none), "payments", none), ElementsAre("1:*"));
}

TEST(ServiceAlias, RootComposeKeepsTheProjectScopes) {
  // A compose file at the repository root lists the projects as services; it
  // lies in no project, yet must not widen the projects' aliases.
  Owners owners;
  owners.intern("api-a");
  owners.intern("api-b");
  t::RepoBuilder a(1), b(2);
  a.add(t::nk::PROJECT, "project:api-a", "api-a");
  a.add(t::nk::PROJECT, "project:api-b", "api-b");
  a.add(t::nk::PROJECT, "project:tools", "tools");  // owner never interned
  auto compose = a.add(t::nk::MODULE, "docker-compose", "docker-compose");
  for (const char* svc : {"infra:service:api-a", "infra:service:api-b", "infra:service:web", "infra:service:tools"})
    a.edge(compose, a.add(t::nk::INFRA_RESOURCE, svc, svc), t::ec::DEFINES);
  // Another repository's compose file names a service of the same name.
  auto other = b.add(t::nk::MODULE, "docker-compose", "docker-compose");
  b.edge(other, b.add(t::nk::INFRA_RESOURCE, "infra:service:api-b", "api-b"), t::ec::DEFINES);
  std::vector<types::RepoGraph> repos{a.take(), b.take()};
  ServiceAliasIndex idx = build_service_alias_index(repos, owners);
  EXPECT_THAT(scopes(idx, "api-a", owners), ElementsAre("1:api-a"));
  EXPECT_THAT(scopes(idx, "api-b", owners), ElementsAre("1:api-b", "2:*"));
  EXPECT_THAT(scopes(idx, "web", owners), ElementsAre("1:*"));
  EXPECT_THAT(scopes(idx, "tools", owners), ElementsAre("1:*"));

  AliasMap index = idx.aliases;
  std::vector<Scoped> c{{0, RepoId{1}, 0u}, {1, RepoId{1}, 1u}};
  EXPECT_EQ(narrow_by_host(index, std::optional(std::vector<std::string>{"api-b:4000"}), c), NarrowOutcome::ByProject);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].index, 1u);
}

// One repository built as several graphs: the PROJECT nodes in one, a
// project's own Kubernetes Service and its module in another. The Service
// still scopes to its project, so the host picks that project's routes.
TEST(ServiceAlias, ResourceInAnotherGraphOfTheRepository) {
  Owners owners;
  owners.intern("customers-app");
  owners.intern("vets-app");
  t::RepoBuilder code(1), infra(1), other(2);
  code.add(t::nk::PROJECT, "project:customers-app", "customers-app");
  code.add(t::nk::PROJECT, "project:vets-app", "vets-app");
  auto yaml = infra.add(t::nk::MODULE, "customers-app::k8s::service.yaml", "service.yaml");
  infra.edge(yaml, infra.add(t::nk::INFRA_RESOURCE, "infra:service:customers-service", "customers-service"),
             t::ec::DEFINES);
  // A repository without projects of its own learns nothing from repository 1.
  auto foreign = other.add(t::nk::MODULE, "customers::k8s::svc.yaml", "svc.yaml");
  other.edge(foreign, other.add(t::nk::INFRA_RESOURCE, "infra:deployment:accounts", "accounts"), t::ec::DEFINES);
  std::vector<types::RepoGraph> repos{code.take(), infra.take(), other.take()};
  ServiceAliasIndex idx = build_service_alias_index(repos, owners);
  EXPECT_THAT(scopes(idx, "customers", owners), ElementsAre("1:customers-app"));
  EXPECT_THAT(scopes(idx, "accounts", owners), ElementsAre("2:*"));

  std::vector<Scoped> c{{0, RepoId{1}, 0u}, {1, RepoId{1}, 1u}};
  EXPECT_EQ(narrow_by_host(idx.aliases, std::optional(std::vector<std::string>{"customers-service"}), c),
            NarrowOutcome::ByProject);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].index, 0u);
}

TEST(HostNarrowing, HitHosts) {
  using Hosts = std::optional<std::vector<std::string>>;
  EXPECT_EQ(hit_hosts(std::vector{hit(R"({"hosts":[ "billing" , "x\"y"]})"), hit(R"({"host":"billing"})")}),
            (Hosts{{"billing", R"(x\"y)"}}));
  EXPECT_EQ(hit_hosts(std::vector{hit(R"({"hosts":["billing"]})"), hit(R"({"raw":"/x"})")}), std::nullopt)
      << "one call site without a host disables narrowing";
  EXPECT_EQ(hit_hosts(std::vector{hit(R"({"hosts":[]})")}), std::nullopt);
  EXPECT_EQ(hit_hosts(std::vector{hit(R"({"hosts":["a",1]})")}), std::nullopt);
  EXPECT_EQ(hit_hosts(std::vector{hit(R"({"hosts":["a")")}), std::nullopt);
  EXPECT_EQ(hit_hosts(std::vector<tarv_core::Cell>{t::code("x")}), std::nullopt);
  EXPECT_EQ(hit_hosts(std::vector{tarv_core::Cell{t::ct::ENDPOINT_HIT, tarv_core::CellPayload::text(R"({"host":"a"})")}}),
            std::nullopt);
}

// A client merged from many call sites, each naming its own host (or one
// named before): every host once, in first-seen order, in time linear in
// the sites (the test would not finish if each host rescanned the list).
TEST(HostNarrowing, HitHostsOfManyCallSites) {
  constexpr size_t kSites = 200000;
  std::vector<tarv_core::Cell> cells;
  cells.reserve(kSites + 1);
  for (size_t i = 0; i < kSites; ++i) cells.push_back(hit(fmt::format(R"({{"host":"h{}.test"}})", i)));
  cells.push_back(hit(R"({"hosts":["h7.test","h0.test"]})"));
  const auto hosts = hit_hosts(cells);
  ASSERT_TRUE(hosts);
  ASSERT_EQ(hosts->size(), kSites);
  EXPECT_EQ(hosts->front(), "h0.test");
  EXPECT_EQ((*hosts)[7], "h7.test");
  EXPECT_EQ(hosts->back(), fmt::format("h{}.test", kSites - 1));
}

TEST(HostNarrowing, NarrowByHost) {
  AliasMap index;
  index["billing"] = {ServiceScope{RepoId{1}, std::nullopt}};
  index["orders"] = {ServiceScope{RepoId{2}, std::nullopt}};
  index["p"] = {ServiceScope{RepoId{4}, 0u}};
  index["ghost"] = {};
  struct Row {
    std::string name;
    std::vector<std::string> hosts;
    std::vector<std::pair<uint64_t, std::optional<uint32_t>>> cands;
    NarrowOutcome want;
    std::vector<size_t> kept;
  };
  const std::vector<Row> rows = {
      {"two hosts, third repo dropped", {"billing", "orders:80"}, {{1, {}}, {3, {}}, {2, {}}}, NarrowOutcome::ByRepo, {0, 2}},
      {"project inside a repo", {"p"}, {{4, 0u}, {4, 1u}, {4, 0u}}, NarrowOutcome::ByProject, {0, 2}},
      {"empty scope set", {"ghost"}, {{1, {}}, {2, {}}}, NarrowOutcome::Unchanged, {0, 1}},
      {"one unknown host", {"billing", "nobody"}, {{1, {}}, {2, {}}}, NarrowOutcome::Unchanged, {0, 1}},
      {"every candidate matches", {"billing"}, {{1, {}}, {1, 5u}}, NarrowOutcome::Unchanged, {0, 1}},
      {"single candidate", {"billing"}, {{2, {}}}, NarrowOutcome::Unchanged, {0}},
  };
  for (const Row& r : rows) {
    std::vector<Scoped> c;
    for (size_t i = 0; i < r.cands.size(); ++i) c.push_back({i, RepoId{r.cands[i].first}, r.cands[i].second});
    EXPECT_EQ(narrow_by_host(index, std::optional(r.hosts), c), r.want) << r.name;
    std::vector<size_t> kept;
    for (const Scoped& s : c) kept.push_back(s.index);
    EXPECT_EQ(kept, r.kept) << r.name;
  }
  std::vector<Scoped> c{{0, RepoId{1}, {}}, {1, RepoId{2}, {}}};
  EXPECT_EQ(narrow_by_host(index, std::nullopt, c), NarrowOutcome::Unchanged);
}

TEST(HostNarrowing, SideNarrowingOverTargets) {
  t::RepoBuilder a(1), b(2), c(3);
  a.add(t::nk::PROJECT, "project:svc/billing", "billing");
  NodeId pa = a.add(t::nk::RPC_PROCEDURE, "rpc:orders.get @svc/billing", "get");
  NodeId pb = b.add(t::nk::RPC_PROCEDURE, "rpc:orders.get", "get");
  NodeId call = c.add(t::nk::RPC_CALL, "rpc_call:orders.get", "get", std::nullopt, {hit(R"({"host":"billing-svc:9000"})")});
  NodeId bare = c.add(t::nk::RPC_CALL, "rpc_call:orders.list", "list");
  std::vector<types::RepoGraph> repos{a.take(), b.take(), c.take()};
  SideNarrowing side(repos, t::nk::RPC_CALL, t::nk::RPC_PROCEDURE);
  std::vector<ServiceTarget> targets{{pb, Confidence::Strong}, {pa, Confidence::Weak}};
  EXPECT_FALSE(side.narrow(bare, targets));
  EXPECT_EQ(targets.size(), 2u);
  EXPECT_TRUE(side.narrow(call, targets));
  EXPECT_THAT(targets, ElementsAre(ServiceTarget{pa, Confidence::Weak}));
  std::vector<ServiceTarget> unknown{{pb, Confidence::Strong}, {call, Confidence::Strong}};
  EXPECT_FALSE(side.narrow(call, unknown)) << "a target without a scope stops narrowing";
}

}  // namespace host_test
}  // namespace tarv_graph::resolvers::host
