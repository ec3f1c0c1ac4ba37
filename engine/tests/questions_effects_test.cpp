// Effects: the sink walk (proxies, cross-service continuation), rows with
// modes, receivers and service crossings, configuration seeds, argument
// checks, filters and the absences.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "engine/src/questions/effects.h"
#include "engine/tests/flows_fixture.h"

namespace questions_effects_test {

namespace {

using namespace tarv_engine::flows_testing;
using tarv_code_domain::evidence::Evidence;
namespace fx = tarv_engine::effects;

void edge_cells(Fixture& f, uint64_t from, uint64_t to, tarv_core::EdgeCategoryId cat, tarv_core::EdgeCells cells) {
  f.m.repos.back().edges.push_back(Edge{NodeId(from), NodeId(to), cat, Confidence::Strong, std::move(cells)});
}
Cell mode(const char* m) { return Cell{ct::ACCESS_MODE, CellPayload::text(m)}; }

// handler -> save -> orders (read) and handler -> orders (write); handler ->
// mailer; save -> client endpoint (USES) and -> partner endpoint (HTTP_CALLS
// only); save -> producer -> consumer -> consume -> audit table (read).
Fixture shop() {
  Fixture f;
  f.node(1, nk::FUNCTION, "handler", "a::handler", "a/h.go");
  f.node(2, nk::FUNCTION, "save", "a::save", "a/s.go");
  f.node(3, nk::DATABASE, "orders", "db:orders");
  f.node(4, nk::EMAIL_SERVICE, "mailer", "email:mailer");
  f.node(5, nk::ENDPOINT, "pay", "endpoint:POST:/pay", "a/s.go");
  f.node(6, nk::ENDPOINT, "partner", "endpoint:GET:/partner");
  f.node(7, nk::QUEUE_PRODUCER, "p", "queue_producer:orders");
  f.node(8, nk::QUEUE_CONSUMER, "c", "queue_consumer:orders");
  f.node(9, nk::FUNCTION, "consume", "b::consume", "b/c.go");
  f.node(10, nk::DATA_ENTITY, "audit", "data_entity:audit");
  f.edge(1, 2, ec::CALLS);
  edge_cells(f, 2, 3, ec::ACCESSES_DATA, {mode("read"), Evidence("parser:go").at("a/s.go", 41).to_cell()});
  edge_cells(f, 1, 3, ec::ACCESSES_DATA, {mode("write")});
  f.edge(1, 4, ec::ACCESSES_DATA).edge(2, 5, ec::USES).edge(2, 6, ec::HTTP_CALLS).edge(2, 7, ec::USES);
  f.edge(7, 8, ec::QUEUE_FLOWS).edge(8, 9, ec::CALLS);
  edge_cells(f, 9, 10, ec::ACCESSES_DATA, {mode("read")});
  return f;
}

std::vector<std::string> render(const fx::Effects& e) {
  std::vector<std::string> out;
  for (const auto& r : e.effects) {
    std::string line = r.class_name + " " + r.qname + " d" + std::to_string(r.depth) + " mode=" + r.mode.value_or("-");
    for (const auto& d : r.downstream) line += " ->" + d.qname + "/" + d.category;
    out.push_back(line);
  }
  return out;
}

fx::Effects run(const Fixture& f, std::vector<std::string> names, fx::EffectsArgs args = {}) {
  auto r = fx::effects(f.m, {}, names, args);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : fx::Effects{};
}

TEST(Effects, SinksModesAndOrder) {
  auto f = shop();
  auto e = run(f, {"handler"});
  EXPECT_EQ(e.seeds, std::vector<std::string>{"a::handler"});
  EXPECT_EQ(render(e), (std::vector<std::string>{
                           "db db:orders d1 mode=read_write",
                           "email email:mailer d1 mode=-",
                           "queue_produce queue_producer:orders d2 mode=- ->queue_consumer:orders/QUEUE_FLOWS",
                           "http_call endpoint:POST:/pay d2 mode=-",
                       }));
  EXPECT_EQ(e.writes, 4u);
  EXPECT_EQ(e.counts.size(), 8u);
  EXPECT_EQ(e.counts.begin()->first, "db");
  EXPECT_EQ(e.counts.at("email"), 1u);
  EXPECT_FALSE(e.absence);

  // Only the direct write is a sink edge the walk reached first; the read
  // site still folds in, and its hop site is the evidence line plus one:
  // the first such edge in edge order, repository edges before cross edges.
  f.m.cross_edges.push_back(Edge{NodeId(2), NodeId(3), ec::ACCESSES_DATA, Confidence::Strong,
                                 {mode("read"), Evidence("parser:go").at("a/s.go", 90).to_cell()}});
  auto from_save = run(f, {"a::save"});
  ASSERT_FALSE(from_save.effects.empty());
  const auto& db = from_save.effects.front();
  EXPECT_EQ(db.mode, "read");
  ASSERT_EQ(db.path.size(), 1u);
  EXPECT_EQ(db.path[0].site_file, "a/s.go");
  EXPECT_EQ(db.path[0].site_line, 42);
  const auto& http = from_save.effects.back();
  EXPECT_EQ(http.class_name, "http_call");
  EXPECT_FALSE(http.path[0].site_file);
  EXPECT_FALSE(http.path[0].site_line);
}

TEST(Effects, CrossServiceWalksPastTheSend) {
  auto f = shop();
  fx::EffectsArgs args;
  args.cross_service = true;
  auto e = run(f, {"handler"}, args);
  ASSERT_EQ(e.effects.size(), 5u);
  const auto& audit = e.effects[1];
  EXPECT_EQ(audit.qname, "data_entity:audit");
  EXPECT_EQ(audit.depth, 5u);
  ASSERT_EQ(audit.path.size(), 5u);
  EXPECT_EQ(audit.path[2].category, "QUEUE_FLOWS");
  EXPECT_EQ(audit.services_crossed, 1u);  // a, a, (no file), b

  args.writes_only = true;
  auto writes = run(f, {"handler"}, args);
  for (const auto& r : writes.effects) EXPECT_NE(r.qname, "data_entity:audit");
  EXPECT_EQ(writes.effects.size(), 4u);
}

TEST(Effects, ServicesCrossedCountsChanges) {
  Fixture f;
  f.node(1, nk::FUNCTION, "s", "s", "a/1.go");
  f.node(2, nk::FUNCTION, "t", "t", "a/2.go");
  f.node(3, nk::FUNCTION, "u", "u", "b/3.go");
  f.node(4, nk::FUNCTION, "v", "v", "a/4.go");
  f.node(5, nk::DATABASE, "db", "db");
  f.edge(1, 2).edge(2, 3).edge(3, 4).edge(4, 5, ec::ACCESSES_DATA);
  auto e = run(f, {"s"});
  ASSERT_EQ(e.effects.size(), 1u);
  EXPECT_EQ(e.effects[0].services_crossed, 2u);
}

// Services are keyed as the service map keys them: a root npm project whose
// android folder is the app's own platform host is keyed by top-level
// directory, so web -> server is a crossing although neither file lies in a
// nested project.
TEST(Effects, ServicesCrossedKeysAsTheServiceMap) {
  Fixture f;
  f.node(1, nk::PROJECT, ".", "project:.", std::nullopt, {origin(R"({"path":".","ecosystem":"npm"})")});
  f.node(2, nk::PROJECT, "android", "project:android", std::nullopt,
         {origin(R"({"path":"android","ecosystem":"gradle"})")});
  f.node(3, nk::FUNCTION, "submit", "web::submit", "web/page.ts");
  f.node(4, nk::FUNCTION, "create", "server::create", "server/app.js");
  f.node(5, nk::DATABASE, "db", "db");
  f.edge(3, 4).edge(4, 5, ec::ACCESSES_DATA);
  auto e = run(f, {"web::submit"});
  ASSERT_EQ(e.effects.size(), 1u);
  EXPECT_EQ(e.effects[0].services_crossed, 1u);
}

// A sink endpoint held by two repository graphs: its outside hosts come from
// the cells of both records.
TEST(Effects, ExternalHostsGatherEveryRecordOfTheSink) {
  auto hit = [](const char* host) {
    return Cell{ct::ENDPOINT_HIT, CellPayload::json(std::string(R"({"external":true,"host":")") + host + "\"}")};
  };
  Fixture f;
  f.repo(1).node(1, nk::FUNCTION, "go", "go", "a/g.go");
  f.node(5, nk::ENDPOINT, "pay", "endpoint:POST:/pay", "a/g.go", {origin(R"({"provenance":"external"})"), hit("b.io")});
  f.edge(1, 5, ec::USES);
  f.repo(2).node(5, nk::ENDPOINT, "pay", "endpoint:POST:/pay", std::nullopt, {hit("a.io")});
  auto e = run(f, {"go"});
  ASSERT_EQ(e.effects.size(), 1u);
  EXPECT_EQ(e.effects[0].external_hosts, (std::vector<std::string>{"a.io", "b.io"}));
}

TEST(Effects, ConfigurationSeeds) {
  Fixture f;
  f.node(40, nk::CONFIG_KEY, "DB_URL", "config:env:DB_URL");
  f.node(41, nk::FUNCTION, "open", "a::open");
  f.node(42, nk::FUNCTION, "ping", "a::ping");
  f.node(43, nk::DATABASE, "main", "db:main");
  f.node(44, nk::EMAIL_SERVICE, "mail", "email:mail");
  f.node(45, nk::CONFIG_KEY, "UNUSED", "config:env:UNUSED");
  f.edge(41, 40, ec::READS_CONFIG).edge(42, 40, ec::READS_CONFIG);
  f.edge(41, 43, ec::ACCESSES_DATA).edge(42, 44, ec::ACCESSES_DATA);

  auto e = run(f, {"config:env:DB_URL"});
  EXPECT_EQ(e.seeds, (std::vector<std::string>{"a::open", "a::ping"}));
  ASSERT_EQ(e.effects.size(), 2u);
  EXPECT_EQ(e.effects[0].via_config, "config:env:DB_URL");
  EXPECT_EQ(e.effects[1].via_config, "config:env:DB_URL");

  auto named = run(f, {"config:env:DB_URL", "a::open"});
  EXPECT_FALSE(named.effects[0].via_config);
  EXPECT_EQ(named.effects[1].via_config, "config:env:DB_URL");

  auto unused = run(f, {"config:env:UNUSED"});
  EXPECT_TRUE(unused.seeds.empty());
  ASSERT_TRUE(unused.absence);
  EXPECT_EQ(unused.absence->reason, "no_edges");
  EXPECT_EQ(unused.absence->note, "no node reads `config:env:UNUSED` in this graph (no READS_CONFIG edge into it)");
  EXPECT_EQ(unused.absence->mechanisms, std::vector<std::string>{"READS_CONFIG"});
}

TEST(Effects, ArgumentChecks) {
  auto f = shop();
  auto err = [&](std::vector<std::string> names, std::optional<std::vector<std::string>> classes) {
    fx::EffectsArgs args;
    args.classes = std::move(classes);
    auto r = fx::effects(f.m, {}, names, args);
    return r.ok() ? std::string("ok") : r.error().message;
  };
  const std::string valid = "valid: db, email, queue_produce, http_call, event_emit, rpc_call, ws_send, graphql_op";
  EXPECT_EQ(err({" ", ""}, {}), "effects: no seed qname given");
  std::vector<std::string> many;
  for (int i = 0; i < 64; ++i) many.push_back("n" + std::to_string(i));
  EXPECT_EQ(err(many, {}), "ok");
  many.push_back("n64");
  many.push_back(" n64 ");
  EXPECT_EQ(err(many, {}), "effects: 65 seed names, more than the 64 one answer takes; name fewer");
  EXPECT_EQ(err({"handler"}, std::vector<std::string>{}), "effects: the class filter is empty; " + valid);
  EXPECT_EQ(err({"handler"}, std::vector<std::string>{"  "}), "effects: the class filter is empty; " + valid);
  EXPECT_EQ(err({"handler"}, std::vector<std::string>{"db", " Sql "}), "unknown effect class `Sql`; " + valid);

  fx::EffectsArgs args;
  args.classes = std::vector<std::string>{"DB", " email ", "Db"};
  auto e = run(f, {" handler", "handler"}, args);
  EXPECT_EQ(render(e), (std::vector<std::string>{"db db:orders d1 mode=read_write", "email email:mailer d1 mode=-"}));
}

// A walk graph over many blocks of edges: the walk edges keep their order,
// an edge with an end no node holds is dropped, a sink edge from such an end
// still makes its proxy, and the proxy's id differs from an end met only in
// a later block.
TEST(Effects, WalkGraphOfManyEdgeBlocksKeepsOrderAndProxyIds) {
  constexpr uint64_t kChain = 70000;
  constexpr uint64_t kDb = 900000;
  constexpr uint64_t kUnlisted = 800000;
  const uint64_t salted = kDb ^ 0x5EEDE44EC75F0A1DULL;
  Fixture f;
  for (uint64_t i = 1; i <= kChain; ++i) f.fn(i, "f" + std::to_string(i));
  f.node(kDb, nk::DATABASE, "orders", "db:orders");
  f.edge(kUnlisted, kDb, ec::ACCESSES_DATA);  // no record holds its caller
  for (uint64_t i = 1; i < kChain; ++i) f.edge(i, i + 1);
  f.edge(kChain, kDb, ec::ACCESSES_DATA);
  f.edge(kChain, salted);  // an end no record holds, in the last block
  const fx::NodeInfoMap info = fx::node_info(f.m);
  const fx::WalkGraph walk = fx::WalkGraph::build(f.m, info, fx::walk_categories(false), false);
  ASSERT_EQ(walk.sinks().size(), 1u);
  const NodeId proxy = walk.sinks().begin()->first;
  EXPECT_EQ(walk.sinks().begin()->second.node, NodeId(kDb));
  EXPECT_NE(proxy, NodeId(kDb));
  EXPECT_NE(proxy, NodeId(salted));
  ASSERT_EQ(walk.edges().size(), kChain);
  for (uint64_t i = 1; i < kChain; ++i) {
    ASSERT_EQ(walk.edges()[i - 1].from, NodeId(i));
    ASSERT_EQ(walk.edges()[i - 1].to, NodeId(i + 1));
  }
  EXPECT_EQ(walk.edges().back().from, NodeId(kChain));
  EXPECT_EQ(walk.edges().back().to, proxy);
  auto e = run(f, {"f69995"});
  ASSERT_EQ(render(e), std::vector<std::string>{"db db:orders d6 mode=-"});
}

TEST(Effects, Absences) {
  auto f = shop();
  auto unknown = run(f, {"handl", "zzz"});
  EXPECT_EQ(unknown.unresolved, (std::vector<std::string>{"handl", "zzz"}));
  ASSERT_TRUE(unknown.absence);
  EXPECT_EQ(unknown.absence->reason, "unknown_symbol");
  EXPECT_EQ(unknown.absence->query, "handl");
  EXPECT_EQ(unknown.absence->suggestions.front(), "a::handler");

  fx::EffectsArgs one;
  one.depth = 1;
  auto none = run(f, {"b::consume", "db:orders"}, one);
  EXPECT_EQ(none.effects.size(), 1u);  // the audit table; the named database itself is no hit
  Fixture lone;
  lone.fn(1, "idle");
  auto far = run(lone, {"idle"}, one);
  ASSERT_TRUE(far.absence);
  EXPECT_EQ(far.absence->note, "no effect sink is reachable from idle within 1 hop");
  EXPECT_EQ(far.absence->mechanisms, (std::vector<std::string>{"ACCESSES_DATA", "USES", "CALLS"}));

  fx::EffectsArgs filtered;
  filtered.classes = std::vector<std::string>{"rpc_call"};
  filtered.writes_only = true;
  auto nothing = run(f, {"handler"}, filtered);
  ASSERT_TRUE(nothing.absence);
  EXPECT_EQ(nothing.absence->reason, "no_match");
  EXPECT_EQ(nothing.absence->note, "4 effects reached, none of class rpc_call that writes");

  fx::EffectsArgs scoped;
  scoped.scope = "elsewhere";
  scoped.classes = std::vector<std::string>{"http_call"};
  auto out = run(f, {"handler"}, scoped);
  ASSERT_TRUE(out.absence);
  EXPECT_EQ(out.absence->reason, "no_match");
  EXPECT_TRUE(out.absence->note.starts_with("1 result outside scope")) << out.absence->note;
}

}  // namespace

}  // namespace questions_effects_test
