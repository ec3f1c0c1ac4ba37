// Event emitters and handlers: key folding, owners, transports and the
// process closure of a monorepo's manifests.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/resolvers/eventbus.h"
#include "graph/src/resolvers/process_closure.h"
#include "graph/tests/cross_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers {
namespace eventbus_test {

namespace t = tarv_graph::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(EventBus, NormaliseEventKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"OrderCreatedEvent", "ordercreated"}, {"ordercreated", "ordercreated"}, {"UserEvents", "user"},
      {"AbcEvent", "abc"},                   {"AbEvent", "abevent"},           {"Event", "event"},
      {"order.created", "order.created"},    {"order_created", "order_created"}, {"Order_Placed", "order_placed"},
      {"ÉtéEvent", "été"},                   {"Order-Created", "Order-Created"}, {"", ""},
      // The stem left before the suffix counts characters, not bytes.
      {"ÉtEvent", "étevent"},                {"ÉtEvents", "étevents"},         {"ÜbeEvents", "übe"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalise_event_key(in), want) << in;
}

tarv_core::Cell origin(std::string json) { return {t::ct::ORIGIN, tarv_core::CellPayload::json(std::move(json))}; }

// A monorepo: svc/a depends on svc/b; svc/c and svc/a both use lib/shared.
void add_projects(t::RepoBuilder& r) {
  auto project = [&](std::string dir, std::string manifest, std::string label) {
    r.add(t::nk::PROJECT, "project:" + dir, label, std::nullopt,
          {origin(fmt::format(R"({{"path":"{}","manifest":"{}","label":"{}"}})", dir, manifest, label))});
  };
  project("svc/a", "svc/a/package.json", "svc-a");
  project("svc/b", "svc/b/package.json", "@acme/svc-b");
  project("svc/c", "svc/c/package.json", "svc-c");
  project("lib/shared", "lib/shared/package.json", "shared");
  NodeId ma = r.add(t::nk::MODULE, "svc::a::package.json", "package.json");
  NodeId mc = r.add(t::nk::MODULE, "svc::c::package.json", "package.json");
  NodeId b = r.add(t::nk::PACKAGE_DEP, "package:npm:@acme/svc-b", "@acme/svc-b");
  NodeId s = r.add(t::nk::PACKAGE_DEP, "package:npm:shared", "shared");
  r.edge(ma, b, t::ec::DEPENDS_ON);
  r.edge(ma, s, t::ec::DEPENDS_ON);
  r.edge(mc, s, t::ec::DEPENDS_ON);
}

TEST(EventBus, OwnersTransportsAndProcesses) {
  t::RepoBuilder r1(1), r2(2);
  add_projects(r1);
  r1.add(t::nk::EVENT_EMITTER, "event_emit:OrderCreatedEvent @svc/a", "e1");
  r1.add(t::nk::EVENT_HANDLER, "event_handle:OrderCreated @svc/b", "h_b");         // same process: a pulls in b
  r1.add(t::nk::EVENT_HANDLER, "event_handle:order_created @svc/b", "h_snake");    // key stays 'order_created'
  r1.add(t::nk::EVENT_HANDLER, "event_handle:OrderCreated @svc/c", "h_c");         // only a shared library: dropped
  r1.add(t::nk::EVENT_EMITTER, "event_emit:user.signup @svc/a", "e2");
  r1.add(t::nk::EVENT_HANDLER, "event_handle:user.signup @svc/a", "h_same");       // same owner
  r2.add(t::nk::EVENT_HANDLER, "event_handle:user.signup @svc/a", "h_other_repo");  // same owner, other repo
  r2.add(t::nk::EVENT_HANDLER, "event_handle:user.signup @svc/b", "h_transport", std::nullopt,
         {origin(R"({"delivery":"transport","kind":"x"})")});
  r2.add(t::nk::EVENT_HANDLER, "event_handle:user.signup", "h_unowned");
  r2.add(t::nk::EVENT_HANDLER, "handler_fn", "UserEvents");  // indexed by name: key "user"
  r2.add(t::nk::EVENT_EMITTER, "event_emit:User", "e3");
  auto g = t::merge({r1.take(), r2.take()});
  tarv_testing::StderrCapture cap;
  EventBusResolver().resolve(g);
  EXPECT_EQ(cap.take(),
            "[evidence-rules] resolver=eventbus exact=3 folded=1 same_process=1\n"
            "[eventbus] 5 pairs (exact=3 type-folded=2); handlers indexed: prefixed=7 by-name=1\n"
            "[eventbus-owner] same-owner=1 unowned-side=2 transport=1 same-process=1 cross-owner-dropped=2\n");
  EXPECT_THAT(t::render_cross(g),
              ElementsAre("r1:event_emit:OrderCreatedEvent @svc/a -> r1:event_handle:OrderCreated @svc/b strong same_process",
                          "r1:event_emit:user.signup @svc/a -> r1:event_handle:user.signup @svc/a strong exact",
                          "r1:event_emit:user.signup @svc/a -> r2:event_handle:user.signup @svc/b strong exact",
                          "r1:event_emit:user.signup @svc/a -> r2:event_handle:user.signup strong exact",
                          "r2:event_emit:User -> r2:handler_fn strong folded"));
}

TEST(ProcessClosure, ManifestsDecideWhoSharesAProcess) {
  t::RepoBuilder r(1);
  add_projects(r);
  // A cycle and a python name spelled two ways.
  r.add(t::nk::PROJECT, "project:py/lib", "Shared_Utils", std::nullopt,
        {origin(R"({"path":"py/lib","manifest":"py/lib/pyproject.toml","label":"Shared_Utils"})")});
  r.add(t::nk::PROJECT, "project:py/svc", "svc", std::nullopt,
        {origin(R"({"path":"py/svc","manifest":"py/svc/setup.py","label":"svc"})")});
  NodeId pysvc = r.add(t::nk::MODULE, "py::svc::setup.py", "setup.py");
  NodeId pylib = r.add(t::nk::MODULE, "py::lib::pyproject.toml", "pyproject.toml");
  NodeId dep_lib = r.add(t::nk::PACKAGE_DEP, "package:pypi:shared-utils", "shared-utils");
  NodeId dep_svc = r.add(t::nk::PACKAGE_DEP, "package:pypi:SVC", "SVC");
  r.edge(pysvc, dep_lib, t::ec::DEPENDS_ON);
  r.edge(pylib, dep_svc, t::ec::DEPENDS_ON);
  std::vector<types::RepoGraph> repos{r.take()};
  auto closure = ProcessClosure::build(repos);
  struct Case {
    std::string_view a, b;
    bool want;
  };
  for (const Case& c : {Case{"svc/a", "svc/b", true}, Case{"svc/a", "lib/shared", true},
                        Case{"svc/c", "lib/shared", true}, Case{"svc/a", "svc/c", false},
                        Case{"svc/b", "svc/b", true}, Case{"py/svc", "py/lib", true},
                        Case{"nowhere", "nowhere", false}})
    EXPECT_EQ(closure.shares_process(RepoId{1}, c.a, c.b), c.want) << c.a << " ~ " << c.b;
  EXPECT_FALSE(closure.shares_process(RepoId{2}, "svc/a", "svc/b"));
  EXPECT_EQ(closure.pulled_in_by.at(1).at("py/svc"), (std::set<std::string>{"py/lib", "py/svc"})) << "a cycle ends";
}

TEST(ProcessClosure, OneRepositoryAcrossItsGraphs) {
  // The projects, the manifests with their dependencies and the code of one
  // repository come from different graphs of its build. A directory with a
  // blank is spelled "%20" in the owner of a qname.
  for (auto [dir, owner] : {std::pair{"svc/api", "svc/api"}, std::pair{"svc/web api", "svc/web%20api"}}) {
    t::RepoBuilder projects(1), manifests(1), code(1), other(2);
    for (auto [at, label] : {std::pair{dir, "api"}, std::pair{"libs/events", "@shop/events"}})
      projects.add(t::nk::PROJECT, fmt::format("project:{}", at), label, std::nullopt,
                   {origin(fmt::format(R"({{"path":"{}","manifest":"{}/package.json","label":"{}"}})", at, at, label))});
    std::string module = std::string(dir) + "/package.json";
    for (size_t at = module.find('/'); at != std::string::npos; at = module.find('/', at + 2)) module.replace(at, 1, "::");
    NodeId api = manifests.add(t::nk::MODULE, module, "package.json");
    NodeId events = manifests.add(t::nk::PACKAGE_DEP, "package:npm:@shop/events", "@shop/events");
    manifests.edge(api, events, t::ec::DEPENDS_ON);
    code.add(t::nk::EVENT_EMITTER, fmt::format("event_emit:order.placed @{}", owner), "emit");
    code.add(t::nk::EVENT_HANDLER, "event_handle:order.placed @libs/events", "handle");
    other.add(t::nk::EVENT_HANDLER, "event_handle:order.placed @libs/events", "elsewhere");
    auto g = t::merge({projects.take(), manifests.take(), code.take(), other.take()});
    tarv_testing::StderrCapture cap;
    EventBusResolver().resolve(g);
    EXPECT_THAT(cap.take(), ::testing::HasSubstr("same-process=1 cross-owner-dropped=1\n")) << dir;
    EXPECT_THAT(t::render_cross(g),
                ElementsAre(fmt::format("r1:event_emit:order.placed @{} -> r1:event_handle:order.placed @libs/events "
                                        "strong same_process",
                                        owner)))
        << dir;
  }
}

TEST(ProcessClosure, TextHelpers) {
  EXPECT_EQ(dep_name_key("pypi", "Shared__Utils.x"), "shared-utils-x");
  EXPECT_EQ(dep_name_key("npm", "Acme-Util"), "Acme-Util");
}

TEST(EventBus, OwnerlessBuildsPrintNoOwnerLine) {
  t::RepoBuilder r(1);
  r.add(t::nk::EVENT_EMITTER, "event_emit:a", "a");
  r.add(t::nk::EVENT_HANDLER, "event_handle:b", "b");
  auto g = t::merge({r.take()});
  tarv_testing::StderrCapture cap;
  EventBusResolver().resolve(g);
  EXPECT_EQ(cap.take(), "");
  EXPECT_THAT(g.cross_edges, IsEmpty());
}

}  // namespace eventbus_test
}  // namespace tarv_graph::resolvers
