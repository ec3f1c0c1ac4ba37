// The contract analyses over small hand-built graphs: holders and their
// declared fields, the comparison against a revision (schema rows, orphaned
// clients, absence), message contracts, field diffs and spec status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/contracts/contract_breaks.h"
#include "engine/src/contracts/contract_fields.h"
#include "engine/src/contracts/message_contracts.h"
#include "engine/src/contracts/spec_status.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine {
namespace contracts_graph_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

Cell json_cell(tarv_core::CellTypeId t, std::string text) { return Cell{t, CellPayload::json(std::move(text))}; }
Cell pos(const std::string& file, int64_t row) {
  return json_cell(ct::POSITION,
                   "{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(row) + ",\"end_line\":" +
                       std::to_string(row) + "}");
}
Cell origin(const std::string& members) {
  return json_cell(ct::ORIGIN, "{\"provenance\":\"contract\"" + (members.empty() ? "" : "," + members) + "}");
}
Cell fields(const std::string& text) { return json_cell(ct::SCHEMA_FIELDS, text); }

// Repository graphs built node by node.
struct G {
  MergedGraph m;
  explicit G(size_t repos = 1) {
    for (size_t i = 0; i < repos; ++i) {
      m.repos.emplace_back();
      m.repos.back().repo = tarv_core::RepoId(i + 1);
    }
  }
  NodeId add(uint64_t id, tarv_core::NodeKindId kind, const std::string& qname, std::vector<Cell> cells = {},
             size_t repo = 0) {
    auto& r = m.repos[repo];
    NodeId n(id);
    r.nodes.push_back(tarv_core::Node{n, r.repo, tarv_core::Confidence::Strong, std::move(cells)});
    r.nav.node_qnames[n] = qname;
    r.nav.node_names[n] = qname;
    r.nav.node_kinds[n] = kind;
    return n;
  }
  void edge(uint64_t from, uint64_t to, tarv_core::EdgeCategoryId cat, tarv_core::EdgeCells cells = {},
            tarv_core::Confidence conf = tarv_core::Confidence::Strong) {
    m.repos[0].edges.push_back(tarv_core::Edge{NodeId(from), NodeId(to), cat, conf, std::move(cells)});
  }
};

// ---- holders ---------------------------------------------------------------

TEST(Holders, CollectAndReadDeclaredFields) {
  G g;
  // The first ORIGIN decides: another provenance first means no holder.
  g.add(1, nk::DOC_SECTION, "doc", {json_cell(ct::ORIGIN, "{\"provenance\":\"documentation\"}"), origin("")});
  g.add(2, nk::MESSAGE_TYPE, "message:proto:shop.Order",
        {fields(R"({"format":"proto","fields":[{"name":"id","number":1,"label":"repeated"},{"type":"x"},)"
                R"({"name":"n","number":-1,"required":"true"},{"name":"f","number":1.5,"label":"Repeated"}],)"
                R"("reserved":["5",6,"9 to 11"],"empty":[1,2],"truncated":true})"),
         fields(R"({"format":"proto","fields":[{"name":"id","number":1,"label":"repeated"},{"type":"x"},)"
                R"({"name":"n","number":-1,"required":"true"},{"name":"f","number":1.5,"label":"Repeated"}],)"
                R"("reserved":["5",6,"9 to 11"],"empty":[1,2],"truncated":true})")});
  g.add(3, nk::MESSAGE_TYPE, "message:A", {fields(R"({"format":"avro"})"), fields(R"({"format":"proto"})")});
  g.add(4, nk::DOC_SECTION, "contract::op", {origin("\"source\":\"openapi\""), fields(R"({"format":3})")});
  g.add(5, nk::FUNCTION, "f", {origin("")});
  auto holders = contract_fields::collect_holders(g.m);
  ASSERT_EQ(holders.size(), 3u);
  EXPECT_FALSE(holders.contains(NodeId(1)));

  const auto& order = holders.at(NodeId(2));
  EXPECT_TRUE(order.is_message);
  EXPECT_FALSE(order.provenance);
  ASSERT_EQ(order.payloads.size(), 1u);  // identical cells count once
  auto s = order.schema();
  ASSERT_TRUE(std::holds_alternative<contract_fields::Schema>(s));
  const auto& schema = std::get<contract_fields::Schema>(s);
  EXPECT_EQ(schema.format, "proto");
  EXPECT_TRUE(schema.truncated);
  EXPECT_THAT(schema.reserved, ElementsAre("5", "9 to 11"));
  ASSERT_TRUE(schema.section("empty"));
  EXPECT_THAT(*schema.section("empty"), IsEmpty());
  EXPECT_FALSE(schema.section("reserved"));
  const auto& f = *schema.section("fields");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_TRUE(f[0].repeated);
  EXPECT_EQ(f[0].number, 1u);
  EXPECT_FALSE(f[1].number);
  EXPECT_FALSE(f[1].required);
  EXPECT_FALSE(f[2].number);
  EXPECT_FALSE(f[2].repeated);

  EXPECT_EQ(std::get<contract_fields::SchemaError>(holders.at(NodeId(3)).schema()),
            contract_fields::SchemaError::Conflicting);
  const auto& op = holders.at(NodeId(4));
  EXPECT_EQ(std::get<contract_fields::SchemaError>(op.schema()), contract_fields::SchemaError::Unparsable);
  EXPECT_EQ(op.format(), "openapi");  // falls back to the provenance's source
}

// ---- contract breaks ---------------------------------------------------------

const char* kOp = "\"source\":\"openapi\",\"method\":\"get\",\"path\":\"/orders/{id}\"";

std::vector<std::string> row_lines(const std::vector<contract_breaks::SchemaChange>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string s = r.status + " " + r.kind + " " + r.key + " " + r.change + " " + r.tier + " " + r.format;
    if (r.note) s += " note=" + *r.note;
    for (const auto& c : r.changes) s += " [" + c.field + " " + c.rule + "]";
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> rows_between(const G& old_g, const G& new_g, std::string_view mode = "backward",
                                      std::vector<std::pair<NodeId, NodeId>> moves = {}) {
  tarv_activation::algo::delta::GraphDelta delta;
  delta.moved = std::move(moves);
  auto rows = contract_breaks::schema_rows(old_g.m, new_g.m, delta, mode);
  EXPECT_TRUE(rows.ok());
  return row_lines(rows->rows);
}

TEST(ContractBreaks, JudgementsOfPairs) {
  G o, n;
  // Unchanged declaration (cells in another order): no row, even moved.
  o.add(1, nk::DOC_SECTION, "contract::a", {origin(kOp), fields(R"({"format":"openapi"})")});
  n.add(11, nk::DOC_SECTION, "contract::a", {origin(kOp), fields(R"({"format":"openapi"})")});
  // An operation that gained its first body.
  o.add(2, nk::DOC_SECTION, "contract::b",
        {origin("\"source\":\"openapi\",\"method\":\"post\",\"path\":\"/orders\"")});
  n.add(2, nk::DOC_SECTION, "contract::b",
        {origin("\"source\":\"openapi\",\"method\":\"post\",\"path\":\"/orders\""),
         fields(R"({"format":"openapi","request":[{"name":"id","type":"string","required":true}]})")});
  // A message type without fields at the revision.
  o.add(3, nk::MESSAGE_TYPE, "message:proto:shop.Order");
  n.add(3, nk::MESSAGE_TYPE, "message:proto:shop.Order", {fields(R"({"format":"proto"})")});
  // Proto field removed with and without a reservation.
  o.add(4, nk::MESSAGE_TYPE, "message:proto:P",
        {fields(R"({"format":"proto","fields":[{"name":"a","type":"string","number":1},)"
                R"({"name":"b","type":"string","number":2}]})")});
  n.add(4, nk::MESSAGE_TYPE, "message:proto:P", {fields(R"({"format":"proto","fields":[],"reserved":["1"]})")});
  // Format words.
  o.add(5, nk::MESSAGE_TYPE, "message:M", {fields(R"({"format":"avro"})")});
  n.add(5, nk::MESSAGE_TYPE, "message:M", {fields(R"({"format":"proto"})")});
  o.add(6, nk::MESSAGE_TYPE, "message:J", {fields(R"({"format":"jsonschema"})")});
  n.add(6, nk::MESSAGE_TYPE, "message:J", {fields(R"({"format":"jsonschema","x":[]})")});
  // Removed and added by id even under one key; a pact operation never takes part.
  o.add(7, nk::DOC_SECTION, "contract::c", {origin("\"source\":\"asyncapi\",\"action\":\"publish\",\"channel\":\"/q/\"")});
  n.add(8, nk::DOC_SECTION, "contract::c", {origin("\"source\":\"asyncapi\",\"action\":\"publish\",\"channel\":\"/q/\"")});
  n.add(9, nk::DOC_SECTION, "contract::p", {origin("\"source\":\"pact\",\"method\":\"get\",\"path\":\"/x\"")});
  EXPECT_THAT(rows_between(o, n, "backward", {{NodeId(1), NodeId(11)}}),
              ElementsAre("breaking channel publish q removed fact asyncapi",
                          "breaking operation POST /orders modified fact openapi [id new_required_request_field]",
                          "unknown message message:J modified fact jsonschema note=unsupported_format",
                          "unknown message message:M modified fact proto note=format_mismatch",
                          "unknown message shop.Order modified fact proto note=before_no_fields",
                          "compatible channel publish q added fact asyncapi",
                          "compatible message P modified fact proto note=field_removed_unreserved "
                          "[a field_removed_reserved] [b field_removed_unreserved]"));
}

TEST(ContractBreaks, RenamedPathParametersPairByShape) {
  G o, n;
  auto op = [](const char* method, const char* path) {
    return origin(std::string("\"source\":\"openapi\",\"method\":\"") + method + "\",\"path\":\"" + path + "\"");
  };
  const char* body = R"({"format":"openapi","response:200":[{"name":"id","type":"string","required":true}]})";
  // The URL a client calls is unchanged: no row when the declaration is, a moved row when it changed.
  o.add(1, nk::DOC_SECTION, "contract::api::GET:/orders/{id}", {op("get", "/orders/{id}"), fields(body)});
  n.add(2, nk::DOC_SECTION, "contract::api::GET:/orders/{orderId}", {op("get", "/orders/{orderId}"), fields(body)});
  o.add(3, nk::DOC_SECTION, "contract::api::DELETE:/orders/{id}", {op("delete", "/orders/{id}"), fields(body)});
  n.add(4, nk::DOC_SECTION, "contract::api::DELETE:/orders/{orderId}",
        {op("delete", "/orders/{orderId}"), fields(R"({"format":"openapi"})")});
  // Another method, another path, or two candidates of one shape: removed and added as before.
  o.add(5, nk::DOC_SECTION, "contract::api::GET:/users/{id}", {op("get", "/users/{id}")});
  n.add(6, nk::DOC_SECTION, "contract::api::GET:/accounts/{id}", {op("get", "/accounts/{id}")});
  o.add(7, nk::DOC_SECTION, "contract::api::PUT:/items/{id}", {op("put", "/items/{id}")});
  n.add(8, nk::DOC_SECTION, "contract::api::PUT:/items/{sku}", {op("put", "/items/{sku}")});
  n.add(9, nk::DOC_SECTION, "contract::v2::PUT:/items/{itemId}", {op("put", "/items/{itemId}")});
  EXPECT_THAT(rows_between(o, n),
              ElementsAre("breaking operation DELETE /orders/{orderId} moved derived openapi [ response_removed]",
                          "breaking operation GET /users/{id} removed fact openapi",
                          "breaking operation PUT /items/{id} removed fact openapi",
                          "compatible operation GET /accounts/{id} added fact openapi",
                          "compatible operation PUT /items/{itemId} added fact openapi",
                          "compatible operation PUT /items/{sku} added fact openapi"));
}

TEST(ContractBreaks, AvroModes) {
  G o, n;
  o.add(1, nk::MESSAGE_TYPE, "message:avro:E",
        {fields(R"({"format":"avro","fields":[{"name":"a","type":"int"},{"name":"gone","type":"int"}]})")});
  n.add(1, nk::MESSAGE_TYPE, "message:avro:E",
        {fields(R"({"format":"avro","fields":[{"name":"a","type":"long"},{"name":"new","type":"int"}]})")});
  EXPECT_THAT(rows_between(o, n, "backward"),
              ElementsAre("breaking message E modified fact avro [a avro_promotion] [gone avro_writer_field_ignored] "
                          "[new avro_reader_field_no_default]"));
  EXPECT_THAT(rows_between(o, n, "forward"),
              ElementsAre("breaking message E modified fact avro [a avro_type_changed] "
                          "[new avro_writer_field_ignored] [gone avro_reader_field_no_default]"));
  // Full: the backward list, then only the forward changes it lacks.
  G o2, n2;
  o2.add(1, nk::MESSAGE_TYPE, "message:avro:E", {fields(R"({"format":"avro","fields":[{"name":"x"}]})")});
  n2.add(1, nk::MESSAGE_TYPE, "message:avro:E",
         {fields(R"({"format":"avro","fields":[{"name":"x"}],"truncated":false})")});
  EXPECT_THAT(rows_between(o2, n2, "full"), ElementsAre("unknown message E modified fact avro [x avro_no_schema]"));
}

struct Calls {
  G old_g, new_g;
  tarv_activation::algo::delta::GraphDelta delta;
};

std::string orphan_line(const contract_breaks::OrphanedClient& r) {
  return r.category + " " + r.client_qname + " -> " + r.target_qname + " " + r.reason + " " + r.tier;
}

TEST(ContractBreaks, OrphanedClients) {
  Calls c;
  for (G* g : {&c.old_g, &c.new_g}) {
    g->add(1, nk::FUNCTION, "client.lost_target", {pos("c.py", 4)});
    g->add(2, nk::FUNCTION, "client.unpaired");
    g->add(3, nk::FUNCTION, "client.still_calls");
    g->add(5, nk::ROUTE, "GET /kept");
    g->add(7, nk::FUNCTION, "client.twice");
  }
  c.old_g.add(4, nk::ROUTE, "GET /gone");
  c.old_g.add(6, nk::FUNCTION, "client.deleted");
  c.old_g.add(8, nk::FUNCTION, "client.old_name");
  c.new_g.add(9, nk::FUNCTION, "client.new_name");
  c.old_g.add(20, nk::ROUTE, "GET /dup");
  c.old_g.add(21, nk::ROUTE, "GET /dup");
  c.new_g.edge(3, 5, ec::HTTP_CALLS);
  c.delta.removed = {NodeId(4)};
  c.delta.moved = {{NodeId(8), NodeId(9)}};
  using K = tarv_activation::algo::delta::EdgeKey;
  c.delta.edges_removed = {K{NodeId(1), NodeId(4), ec::HTTP_CALLS}, K{NodeId(2), NodeId(5), ec::HTTP_CALLS},
                           K{NodeId(3), NodeId(4), ec::HTTP_CALLS}, K{NodeId(6), NodeId(4), ec::HTTP_CALLS},
                           K{NodeId(8), NodeId(5), ec::GRPC_CALLS}, K{NodeId(7), NodeId(20), ec::HTTP_CALLS},
                           K{NodeId(7), NodeId(21), ec::HTTP_CALLS}, K{NodeId(1), NodeId(5), ec::CALLS}};
  auto o = contract_breaks::orphaned_clients(c.old_g.m, c.new_g.m, c.delta);
  std::vector<std::string> got;
  for (const auto& r : o.rows) got.push_back(orphan_line(r));
  EXPECT_THAT(got, ElementsAre("GRPC_CALLS client.new_name -> GET /kept pairing_lost derived",
                               "HTTP_CALLS client.lost_target -> GET /gone target_removed fact",
                               "HTTP_CALLS client.twice -> GET /dup pairing_lost derived",
                               "HTTP_CALLS client.unpaired -> GET /kept pairing_lost derived"));
  EXPECT_EQ(o.rows[1].file, "c.py");
  EXPECT_EQ(o.rows[1].line, 5);

  // Orphans count as breaks, and a listed answer has no absence.
  tarv_testing::StderrCapture err;
  auto b = contract_breaks::breaks_of("HEAD", {c.old_g.m, 0}, {c.new_g.m, 0}, c.delta, {});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->breaking, 4u);
  EXPECT_FALSE(b->absence);
  EXPECT_THAT(err.take(), HasSubstr("[contract-breaks] base=HEAD pairs=0 breaking=0 compatible=0 unknown=0 removed=0 "
                                    "added=0 orphaned_clients=4\n"));
}

TEST(ContractBreaks, AbsenceNotes) {
  tarv_activation::algo::delta::GraphDelta none;
  auto note = [&](const G& o, const G& n, bool breaking_only) {
    tarv_testing::StderrCapture err;
    auto b = contract_breaks::breaks_of("HEAD~1", {o.m, 0}, {n.m, 3}, none, {"backward", breaking_only});
    EXPECT_TRUE(b.ok());
    EXPECT_TRUE(b->absence);
    EXPECT_EQ(b->absence->unparsed_files, 3u);
    EXPECT_EQ(b->breaking, 0u);
    EXPECT_THAT(err.take(), HasSubstr("[absence] primitive=contract_breaks reason=no_match"));
    return b->absence->note;
  };
  G empty;
  EXPECT_EQ(note(empty, empty, false),
            "no contract (OpenAPI / AsyncAPI op or message type) in either graph and no client edge removed vs HEAD~1");
  G o, n;
  o.add(1, nk::DOC_SECTION, "contract::a", {origin(kOp), fields(R"({"format":"openapi","request":[]})")});
  n.add(1, nk::DOC_SECTION, "contract::a",
        {origin(kOp), fields(R"({"format":"openapi","request":[{"name":"x","type":"string"}]})")});
  EXPECT_EQ(note(o, n, true),
            "1 contract pair vs HEAD~1: 1 compatible or unknown row left out by breaking_only, and no client lost its "
            "provider");
  EXPECT_EQ(note(o, o, false),
            "1 contract pair vs HEAD~1, none with a changed declaration; no contract added or removed, and no client "
            "lost its provider");
  EXPECT_EQ(note(empty, n, true),
            "0 contract pairs vs HEAD~1: 1 compatible or unknown row left out by breaking_only, and no client lost "
            "its provider");
}

TEST(ContractBreaks, AnswerJsonShape) {
  G o, n;
  o.add(1, nk::DOC_SECTION, "contract::a", {origin(kOp), pos("api.yaml", 2)});
  tarv_activation::algo::delta::GraphDelta none;
  tarv_testing::StderrCapture err;
  auto b = contract_breaks::breaks_of("v1", {o.m, 0}, {n.m, 0}, none, {});
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->to_json(),
            R"({"base":"v1","schemas":[{"kind":"operation","key":"GET /orders/{id}","format":"openapi","before":)"
            R"({"repo_id":1,"qname":"contract::a","format":"openapi","file":"api.yaml","line":3},"after":null,)"
            R"("status":"breaking","change":"removed","tier":"fact","note":null,"changes":[]}],)"
            R"("orphaned_clients":[],"breaking":1,"absence":null})");
}

// ---- message contracts ----------------------------------------------------

Cell mtype(const std::string& type, const std::string& window = "near") {
  return json_cell(ct::MESSAGE_TYPE, "{\"type\":\"" + type + "\",\"window\":\"" + window + "\"}");
}

std::vector<std::string> contract_lines(const G& g) {
  std::vector<std::string> out;
  for (const auto& r : answers::message_contracts(g.m))
    out.push_back(r.topic + " " + (r.producer ? std::to_string(r.producer->node_id.value) : "-") + " " +
                  (r.consumer ? std::to_string(r.consumer->node_id.value) : "-") + " " + r.status + " " +
                  r.confidence + (r.pattern ? " pattern" : "") + " " + r.note.value_or("-"));
  return out;
}

TEST(MessageContracts, PairedRowsJudgeTheirTypes) {
  G g;
  g.add(1, nk::QUEUE_PRODUCER, "queue_producer:orders @svc.pub", {mtype("OrderCreated")});
  g.add(2, nk::QUEUE_CONSUMER, "queue_consumer:orders", {mtype("OrderCreated")});
  g.add(3, nk::QUEUE_PRODUCER, "queue_producer:wide", {mtype("A"), mtype("B", "file")});
  g.add(4, nk::QUEUE_CONSUMER, "queue_consumer:wide", {mtype("A", "file")});
  g.add(5, nk::QUEUE_PRODUCER, "queue_producer:prim", {mtype("bytes")});
  g.add(6, nk::QUEUE_CONSUMER, "queue_consumer:prim", {mtype("bytes")});
  g.add(7, nk::QUEUE_PRODUCER, "queue_producer:conf", {mtype("A"), mtype("B"), mtype("string")});
  g.add(8, nk::QUEUE_CONSUMER, "queue_consumer:conf", {mtype("A")});
  g.add(9, nk::QUEUE_PRODUCER, "queue_producer:ev.*", {json_cell(ct::MESSAGE_TYPE, "{\"raw\":1}")});
  g.add(10, nk::QUEUE_CONSUMER, "queue_consumer:ev.x", {mtype("X")});
  g.edge(1, 2, ec::QUEUE_FLOWS);
  g.edge(1, 2, ec::QUEUE_FLOWS);
  g.edge(3, 4, ec::QUEUE_FLOWS);
  g.edge(5, 6, ec::QUEUE_FLOWS);
  g.edge(7, 8, ec::QUEUE_FLOWS);
  g.edge(9, 10, ec::QUEUE_FLOWS);
  tarv_testing::StderrCapture err;
  EXPECT_THAT(contract_lines(g),
              ElementsAre("conf 7 8 unknown none a side carries conflicting message types across its call sites — see "
                          "types_seen",
                          "ev.* 9 10 unknown none pattern producer side has no detectable message type",
                          "orders 1 2 match strong -",
                          "prim 5 6 match weak both sides carry the same primitive payload — the real schema is "
                          "serialised inside it",
                          "wide 3 4 match weak a side's type was read from the whole file, not beside the call site"));
  EXPECT_THAT(err.take(),
              HasSubstr("[contracts] topics=5 match=3 mismatch=0 unknown=2 literal=5 tag=0 rows=5\n"));
  auto rows = answers::message_contracts(g.m);
  const auto& p = *rows[2].producer;
  EXPECT_EQ(p.qname, "queue_producer:orders @svc.pub");
  EXPECT_EQ(p.topic, "orders");
  const auto& wide = *rows[4].producer;
  EXPECT_FALSE(wide.conflicting);  // the file-wide B is not considered beside a near A
  EXPECT_THAT(wide.types_seen, ElementsAre("A", "B"));
}

TEST(MessageContracts, UnpairedRowsAndPlaces) {
  G g;
  g.add(1, nk::QUEUE_PRODUCER, "queue_producer:t");
  g.add(2, nk::QUEUE_CONSUMER, "queue_consumer:t");
  g.add(3, nk::QUEUE_CONSUMER, "queue_consumer:unresolved:celery");
  g.add(4, nk::QUEUE_PRODUCER, "queue_producer:lone");
  g.add(5, nk::MODULE, "svc/mod.py", {pos("svc/mod.py", 0)});
  g.m.repos[0].nav.parents[NodeId(4)] = NodeId(5);
  g.edge(4, 3, ec::QUEUE_FLOWS);  // a tag is never a pair
  tarv_testing::StderrCapture err;
  EXPECT_THAT(contract_lines(g),
              ElementsAre("lone 4 - unknown none no counterpart for this topic",
                          "t - 2 unknown none a counterpart names this topic but the resolver did not pair them "
                          "(broker family differs)",
                          "t 1 - unknown none a counterpart names this topic but the resolver did not pair them (broker "
                          "family differs)",
                          "unresolved:celery - 3 unknown none topic is a framework tag, not a literal — no trustworthy "
                          "pairing"));
  auto rows = answers::message_contracts(g.m);
  EXPECT_EQ(rows[0].producer->module, "svc/mod.py");
  EXPECT_EQ(rows[0].producer->file, "svc/mod.py");
  EXPECT_EQ(rows[0].producer->line, 1);
  EXPECT_TRUE(rows[3].topic_is_tag);
}

// ---- field diffs ------------------------------------------------------------

std::vector<std::string> field_lines(const G& g) {
  std::vector<std::string> out;
  for (const auto& r : contract_fields::contract_fields(g.m)) {
    std::string s = r.pairing + " " + r.key + " " + r.producer.qname + " -> " + r.consumer.qname + " " + r.status;
    if (r.note) s += " note=" + *r.note;
    for (const auto& c : r.changes) s += " [" + c.section + " " + c.field + " " + c.rule + "]";
    out.push_back(s);
  }
  return out;
}

TEST(FieldDiffs, SchemaCopiesAndTopics) {
  G g;
  g.add(1, nk::MESSAGE_TYPE, "message:avro:a.E", {fields(R"({"format":"avro","fields":[{"name":"x","type":"int"}]})")});
  g.add(2, nk::MESSAGE_TYPE, "message:avro:b.E", {fields(R"({"format":"avro","fields":[{"name":"x","type":"long"}]})")});
  g.add(3, nk::MESSAGE_TYPE, "message:json:J", {fields(R"({"format":"jsonschema"})")});
  g.add(4, nk::MESSAGE_TYPE, "message:json:K", {fields(R"({"format":"jsonschema"})")});
  g.edge(2, 1, ec::SHARES_SCHEMA);
  g.edge(1, 2, ec::SHARES_SCHEMA);
  g.edge(3, 4, ec::SHARES_SCHEMA);
  g.edge(3, 3, ec::SHARES_SCHEMA);
  // A topic whose producer resolves and whose consumer names two types.
  g.add(5, nk::MESSAGE_TYPE, "message:proto:x.Dup");
  g.add(6, nk::MESSAGE_TYPE, "message:proto:y.Dup");
  g.add(7, nk::QUEUE_PRODUCER, "queue_producer:t", {mtype("J")});
  g.add(8, nk::QUEUE_CONSUMER, "queue_consumer:t", {mtype("Dup")});
  g.add(9, nk::QUEUE_PRODUCER, "queue_producer:u", {mtype("J")});
  g.add(10, nk::QUEUE_CONSUMER, "queue_consumer:u", {mtype("List<J>")});
  g.edge(7, 8, ec::QUEUE_FLOWS);
  g.edge(9, 10, ec::QUEUE_FLOWS);
  tarv_testing::StderrCapture err;
  EXPECT_THAT(field_lines(g),
              ElementsAre("schema_copy J message:json:J -> message:json:K unknown note=unsupported_format",
                          "schema_copy a.E message:avro:a.E -> message:avro:b.E compatible [fields x avro_promotion]",
                          "schema_copy a.E message:avro:b.E -> message:avro:a.E breaking [fields x avro_type_changed]",
                          "topic t message:json:J -> queue_consumer:t unknown note=consumer_message_type_ambiguous",
                          "topic u message:json:J -> queue_consumer:u unknown note=consumer_message_type_unresolved"));
  EXPECT_THAT(err.take(), HasSubstr("[contract-fields] pairs=5 schema_copy=3 topic=2 channel=0 route=0 identical=0 "
                                    "compatible=1 breaking=1 unknown=3\n"));
}

TEST(FieldDiffs, ChannelsAndRoutes) {
  G g;
  auto async = [&](uint64_t id, const char* action, const char* channel, const char* file, const std::string& body) {
    g.add(id, nk::DOC_SECTION, std::string("contract::") + std::to_string(id),
          {origin(std::string("\"source\":\"asyncapi\",\"action\":\"") + action + "\",\"channel\":\"" + channel +
                  "\""),
           fields(body), pos(file, 0)});
  };
  async(1, "publish", "/orders/", "a.yaml", R"({"format":"asyncapi","payload":[{"name":"id","type":"integer"}]})");
  async(2, "subscribe", "orders", "b.yaml",
        R"({"format":"asyncapi","payload":[{"name":"id","type":"number"}],"payload:Extra":[]})");
  async(3, "subscribe", "orders", "a.yaml", R"({"format":"asyncapi"})");  // same document: not paired
  auto http = [&](uint64_t id, const char* source, const char* method, const char* path, const std::string& body) {
    g.add(id, nk::DOC_SECTION, std::string("contract::") + std::to_string(id),
          {origin(std::string("\"source\":\"") + source + "\",\"method\":\"" + method + "\",\"path\":\"" + path + "\""),
           fields(body), pos(std::string(source) + ".json", 0)});
  };
  http(10, "openapi", "get", "/users/{id}", R"({"format":"openapi","response:2XX":[{"name":"id","type":"string"}]})");
  http(11, "openapi", "GET", "/users/me", R"({"format":"openapi","response:200":[]})");
  http(12, "pact", "get", "/users/me",
       R"({"format":"pact","request":[],"response:200":[{"name":"id","type":"string"}],"response:404":[]})");
  http(13, "pact", "GET", "/users/42", R"({"format":"pact","response:201":[{"name":"id","type":"string"}]})");
  tarv_testing::StderrCapture err;
  EXPECT_THAT(field_lines(g),
              ElementsAre("channel orders contract::1 -> contract::2 unknown [payload id type_widened] "
                          "[payload:Extra  section_undeclared]",
                          "route GET /users/me contract::11 -> contract::12 breaking [request  section_undeclared] "
                          "[response:200 id consumer_expects_undeclared_field] [response:404  section_undeclared]",
                          "route GET /users/{id} contract::10 -> contract::13 identical"));
}

// ---- spec status --------------------------------------------------------------

Cell evidence(const std::string& emitter, const std::string& rule) {
  return json_cell(ct::EVIDENCE, "{\"emitter\":\"" + emitter + "\",\"rule\":\"" + rule + "\"}");
}

std::vector<std::string> status_lines(const spec_status::SpecStatus& s) {
  std::vector<std::string> out;
  for (const auto& r : s.rows)
    out.push_back(r.feature.value_or("-") + " " + r.status + " " + r.method + " " + r.path + " " +
                  r.confidence.value_or("-") + " " + r.pairing.value_or("-") + " route=" +
                  (r.route ? std::to_string(r.route->id.value) : "-") +
                  " handler=" + (r.handler ? r.handler->qname : "-"));
  return out;
}

TEST(SpecStatus, DeclaredImplementedAndUndeclared) {
  G g;
  auto op = [&](uint64_t id, const std::string& members, const std::string& file) {
    std::vector<Cell> cells{origin(members)};
    if (!file.empty()) cells.push_back(pos(file, 0));
    g.add(id, nk::DOC_SECTION, "contract::" + std::to_string(id), std::move(cells));
  };
  op(1, R"("source":"openapi","method":"get","path":"/orders","feature":"billing")", "api/orders.yaml");
  op(2, R"("source":"feature_yaml","method":"post","path":"/login")", "features/auth/auth.feature.yaml");
  op(3, R"("source":"openapi","method":"delete","path":"/orders")", "");
  op(4, R"("source":"pact","method":"get","path":"/x")", "p.json");
  op(5, R"("source":"openapi","method":"connect","path":"/x")", "p.json");
  g.add(20, nk::ROUTE, "GET /orders", {pos("svc/routes.py", 3)});
  g.add(21, nk::ROUTE, "route:/orders",
        {Cell{ct::ROUTE_METHOD, CellPayload::text(" get ")},
         json_cell(ct::ROUTE_METHOD, R"({"method":"post"})"), pos("svc/routes.py", 9)});
  g.add(22, nk::ROUTE, "route:/health", {pos("svc/health.py", 1)});
  g.add(23, nk::ROUTE, "POST login", {pos("web/app.py", 1)});
  g.add(30, nk::FUNCTION, "svc.list_orders", {pos("svc/handlers.py", 1)});
  g.edge(1, 20, ec::DOCUMENTS, {evidence("pass:contract_link", "exact")}, tarv_core::Confidence::Medium);
  g.edge(1, 21, ec::DOCUMENTS, {evidence("pass:other", "exact")});
  g.edge(1, 21, ec::DOCUMENTS, {evidence("pass:contract_link", "prefix")});
  g.edge(20, 30, ec::HANDLED_BY);
  tarv_testing::StderrCapture err;
  std::map<tarv_core::RepoId, std::string> labels{{tarv_core::RepoId(1), "shop"}};
  auto all = spec_status::spec_status(g.m, labels, std::nullopt);
  EXPECT_THAT(status_lines(all),
              ElementsAre("(unplaced) declared_missing DELETE /orders - - route=- handler=-",
                          "auth.feature declared_missing POST /login - - route=- handler=-",
                          "billing implemented GET /orders medium exact route=20 handler=svc.list_orders",
                          "billing implemented GET /orders strong - route=21 handler=-",
                          "- undeclared ANY /health - - route=22 handler=-"));
  EXPECT_EQ(all.rows[3].method, "GET");
  EXPECT_THAT(all.governed_services, ElementsAre("svc"));
  EXPECT_EQ(all.ungoverned_routes, 1u);
  EXPECT_EQ(all.summary(), "features=3 declared=3 implemented=1 declared_missing=2 undeclared=1 ungoverned=1");
  EXPECT_THAT(err.take(), HasSubstr("[sdd] spec_status features=3 declared=3"));

  tarv_testing::StderrCapture err2;
  auto billing = spec_status::spec_status(g.m, labels, std::string("billing"));
  EXPECT_EQ(billing.rows.size(), 2u);
  EXPECT_EQ(billing.ungoverned_routes, 1u);
  auto none = spec_status::spec_status(g.m, labels, std::string("nope"));
  EXPECT_THAT(none.rows, IsEmpty());
  EXPECT_EQ(none.to_json(), R"({"rows":[],"by_feature":{},"governed_services":["svc"],"ungoverned_routes":1})");
}

TEST(SpecStatus, RowsSerialiseAbsentPlacesAsNull) {
  spec_status::DeclaredOp op{"f", "GET", "/x", "openapi", NodeId(1)};
  tarv_core::json::Writer w;
  spec_status::write_row(w, spec_status::declared_row(op, "declared_missing", std::nullopt, std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(w.take(), R"({"feature":"f","source":"openapi","method":"GET","path":"/x","status":"declared_missing",)"
                      R"("confidence":null,"pairing":null,"route":null,"handler":null,"decl":null})");
  EXPECT_EQ(spec_status::fallback_feature(std::string("api/orders.feature.yaml")), "orders.feature");
  EXPECT_EQ(spec_status::fallback_feature(std::string("a/..")), "(unplaced)");
  EXPECT_EQ(spec_status::fallback_feature(std::nullopt), "(unplaced)");
}

}  // namespace contracts_graph_test
}  // namespace tarv_engine
