// Avro, protobuf and JSON Schema files as message types.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "code-domain/src/cell_type.h"
#include "core/src/nesting.h"
#include "parsers/code/extractors/src/schemas/schemas.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors::schemas {
namespace schemas_test {

namespace ct = tarv_code_domain::cell_type;
const tarv_core::NodeId kModule{5};
const tarv_core::RepoId kRepo{6};

// One line per node: qname, then its ORIGIN and SCHEMA_FIELDS payloads;
// then one line per edge.
std::string render(const SchemaNodes& r) {
  std::string out;
  for (const auto& n : r.nodes) {
    out += r.nav.node_qnames.at(n.id);
    for (const auto& c : n.cells)
      if (c.cell_type == ct::ORIGIN || c.cell_type == ct::SCHEMA_FIELDS) out += " " + c.payload.str();
    out += "\n";
  }
  for (const auto& e : r.edges) out += std::string(r.nav.node_qnames.at(e.from)) + " -> " + std::string(r.nav.node_qnames.at(e.to)) + "\n";
  return out;
}

TEST(AvroTest, RecordsNestedTypesAndRenderedFields) {
  const std::string_view avsc = R"({"type":"record","name":"User","namespace":"com.acme","fields":[
    {"name":"id","type":"long"},
    {"name":"tags","type":{"type":"array","items":"string"},"default":[]},
    {"name":"status","type":{"type":"enum","name":"Status","symbols":["A"]}},
    {"name":"addr","type":["null","Address"]},
    {"name":"amount","type":{"type":"bytes","logicalType":"decimal"}},
    {"name":"counts","type":{"type":"map","values":"int"}}]})";
  SchemaNodes r = extract_avro_records(avsc, "s/user.avsc", kModule, kRepo);
  EXPECT_EQ(render(r),
            "message:avro:com.acme.User {\"provenance\":\"contract\",\"source\":\"avro\",\"decl\":\"record\","
            "\"namespace\":\"com.acme\"} {\"format\":\"avro\",\"fields\":[{\"name\":\"id\",\"type\":\"long\"},"
            "{\"name\":\"tags\",\"type\":\"array<string>\",\"default\":true},{\"name\":\"status\",\"type\":"
            "\"com.acme.Status\"},{\"name\":\"addr\",\"type\":\"null|com.acme.Address\"},{\"name\":\"amount\","
            "\"type\":\"bytes(decimal)\"},{\"name\":\"counts\",\"type\":\"map<int>\"}]}\n"
            "message:avro:com.acme.Status {\"provenance\":\"contract\",\"source\":\"avro\",\"decl\":\"enum\","
            "\"namespace\":\"com.acme\"}\n"
            "message:avro:com.acme.User -> message:avro:com.acme.Status\n");
  EXPECT_EQ(r.types, 1u);
  EXPECT_EQ(r.enums, 1u);
  ASSERT_EQ(r.file_cells.size(), 1u);
  EXPECT_EQ(r.file_cells[0].payload.str(), R"({"file":"s/user.avsc","start_line":0,"end_line":6})");
  EXPECT_EQ(r.nodes[0].cells[0].payload.str(), R"({"file":"s/user.avsc","start_line":0,"end_line":6})");
}

TEST(AvroTest, NamesDuplicatesDepthAndRefusals) {
  SchemaNodes r = extract_avro_records(
      R"([{"type":"record","name":"org.x.Event","namespace":"ignored","fields":[]},
          {"type":"record","name":"org.x.Event","fields":[{"name":"e","type":{"type":"fixed","name":"F","size":2}}]}])",
      "e.avsc", kModule, kRepo);
  EXPECT_EQ(render(r),
            "message:avro:org.x.Event {\"provenance\":\"contract\",\"source\":\"avro\",\"decl\":\"record\","
            "\"namespace\":\"org.x\"} {\"format\":\"avro\",\"fields\":[]}\n"
            "message:avro:org.x.F {\"provenance\":\"contract\",\"source\":\"avro\",\"decl\":\"fixed\","
            "\"namespace\":\"org.x\"}\n"
            "message:avro:org.x.Event -> message:avro:org.x.F\n");
  std::string deep = R"({"type":"record","name":"R0","fields":[)";
  for (int i = 1; i < 40; ++i) deep += R"({"name":"f","type":{"type":"record","name":"R)" + std::to_string(i) + R"(","fields":[)";
  for (int i = 1; i < 40; ++i) deep += "]}}";
  deep += "]}";
  r = extract_avro_records(deep, "d.avsc", kModule, kRepo);
  // R0 to R32: the walk stops below depth 32.
  EXPECT_EQ(r.nodes.size(), 33u);
  EXPECT_TRUE(extract_avro_records("\xEF\xBB\xBF{\"type\":\"enum\",\"name\":\"E\",\"symbols\":[]}", "b.avsc", kModule, kRepo)
                  .nodes.empty());
  EXPECT_TRUE(extract_avro_records("{\"type\":\"enum\",\"name\":\"E\",}", "b.avsc", kModule, kRepo).nodes.empty());
  EXPECT_EQ(extract_avro_records("{\"type\":\"enum\",\"name\":\"E\",\"symbols\":[]}", "b.avsc", kModule, kRepo).enums, 1u);
  // Nesting far beyond any limit is refused without touching the stack.
  EXPECT_TRUE(extract_avro_records(std::string(1000000, '['), "x.avsc", kModule, kRepo).nodes.empty());
}

TEST(ProtoTest, MessagesFieldsReservedAndNesting) {
  const std::string_view proto =
      "package shop.orders;\n"
      "message Order {\n"
      "  string id = 1;\n"
      "  repeated Item items = 2;\n"
      "  map<string, int32> counts = 3;\n"
      "  oneof payment { Card card = 4; string voucher = 5; }\n"
      "  reserved 6, 9 to 11, 20 to max;\n"
      "  reserved \"legacy\";\n"
      "  string name = 7 [(validate.rules).string = {min_len: 1}];\n"
      "  option (my.opt) = { a: 1 };\n"
      "  optional group Result = 8 { required string url = 9; }\n"
      "  message Item { int64 sku = 0x10; }\n"
      "  enum Status { NONE = 0; }\n"
      "}\n"
      "// message Fake {\n"
      "message Order {}\n";
  SchemaNodes r = extract_proto_messages(proto, "o.proto", kModule, kRepo);
  const std::string origin = R"({"provenance":"contract","source":"proto","decl":"message","package":"shop.orders"})";
  EXPECT_EQ(render(r),
            "message:proto:shop.orders.Order " + origin +
                R"( {"format":"proto","fields":[{"name":"id","type":"string","number":1},)"
                R"({"name":"items","type":"Item","number":2,"label":"repeated"},)"
                R"({"name":"counts","type":"map<string,int32>","number":3},)"
                R"({"name":"card","type":"Card","number":4,"oneof":"payment"},)"
                R"({"name":"voucher","type":"string","number":5,"oneof":"payment"},)"
                R"({"name":"name","type":"string","number":7}],"reserved":["6","9 to 11","20 to max","legacy"]})"
                "\nmessage:proto:shop.orders.Order.Item " + origin +
                R"( {"format":"proto","fields":[{"name":"sku","type":"int64","number":16}]})"
                "\nmessage:proto:shop.orders.Order.Status "
                R"({"provenance":"contract","source":"proto","decl":"enum","package":"shop.orders"})"
                "\nmessage:proto:shop.orders.Order -> message:proto:shop.orders.Order.Item\n"
                "message:proto:shop.orders.Order -> message:proto:shop.orders.Order.Status\n");
  EXPECT_EQ(r.nodes[0].cells[0].payload.str(), R"({"file":"o.proto","start_line":1,"end_line":13})");
  EXPECT_TRUE(r.file_cells.empty());
}

TEST(ProtoTest, MessagesNestedPastTheBoundAreNotRecorded) {
  // A chain of messages three times the bound deep, then one more at the
  // top: the shallow chain and the last message stay, one line names the
  // file, and no qname holds more levels than the bound.
  constexpr size_t kBound = tarv_core::nesting::kMaxDepth;
  std::string deep = "package p;\n";
  for (size_t i = 0; i < 3 * kBound; ++i) deep += "message M" + std::to_string(i) + " { int32 f = 1;\n";
  for (size_t i = 0; i < 3 * kBound; ++i) deep += "}\n";
  deep += "message After { int32 g = 2; }\n";
  tarv_testing::StderrCapture err;
  SchemaNodes r = extract_proto_messages(deep, "api/deep.proto", kModule, kRepo);
  EXPECT_EQ(err.take(), "[nesting] api/deep.proto: declarations nested deeper than 128 levels are not recorded\n");
  ASSERT_EQ(r.nodes.size(), kBound + 1);
  EXPECT_EQ(r.edges.size(), kBound - 1);
  const std::string& innermost = std::string(r.nav.node_qnames.at(r.nodes[kBound - 1].id));
  EXPECT_TRUE(innermost.ends_with(".M127")) << innermost.substr(innermost.size() - 20);
  EXPECT_EQ(std::count(innermost.begin(), innermost.end(), '.'), static_cast<long>(kBound));
  EXPECT_EQ(r.nav.node_qnames.at(r.nodes[kBound].id), "message:proto:p.After");
  EXPECT_EQ(r.field_total, kBound + 1);

  // At the bound exactly, everything is recorded and nothing is said.
  std::string at_bound;
  for (size_t i = 0; i < kBound; ++i) at_bound += "message M" + std::to_string(i) + " {\n";
  for (size_t i = 0; i < kBound; ++i) at_bound += "}\n";
  tarv_testing::StderrCapture quiet;
  EXPECT_EQ(extract_proto_messages(at_bound, "a.proto", kModule, kRepo).nodes.size(), kBound);
  EXPECT_EQ(quiet.take(), "");
}

TEST(ProtoTest, NumbersCapsAndUnclosed) {
  EXPECT_EQ(parse_proto_int("0x"), std::nullopt);
  EXPECT_EQ(parse_proto_int("0"), 0u);
  EXPECT_EQ(parse_proto_int("010"), 8u);
  EXPECT_EQ(parse_proto_int("09"), std::nullopt);
  EXPECT_EQ(parse_proto_int("18446744073709551616"), std::nullopt);
  std::string big = "message Big {\n";
  for (int i = 1; i <= 501; ++i) big += "int32 f" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  big += "}";
  auto [pkg, decls] = parse_proto_types(big);
  ASSERT_EQ(decls.size(), 1u);
  EXPECT_EQ(decls[0].fields.size(), 500u);
  EXPECT_TRUE(decls[0].truncated);
  auto [p2, open] = parse_proto_types("message M {\n  int32 a = 1;\n  int32 b = 2;");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].end_line, 2u);
  SchemaNodes bare = extract_proto_messages("message A { reserved 5; oneof o { reserved 7; int32 x = 1; } }", "a.proto", kModule, kRepo);
  EXPECT_EQ(render(bare),
            R"(message:proto:A {"provenance":"contract","source":"proto","decl":"message"} )"
            R"({"format":"proto","fields":[{"name":"x","type":"int32","number":1,"oneof":"o"}],"reserved":["5"]})"
            "\n");
}

TEST(JsonSchemaTest, RootDefinitionsAndNames) {
  SchemaNodes r = extract_json_schema_types(
      R"({"title":"Order","type":"object","properties":{"id":{"type":"string"}},)"
      R"("$defs":{"Line":{"type":"object","properties":{}},"Code":{"type":"string"}},"definitions":{"Line":{"properties":{}}}})",
      "s/order.json", kModule, kRepo);
  EXPECT_EQ(render(r),
            "message:jsonschema:Order {\"provenance\":\"contract\",\"source\":\"jsonschema\",\"decl\":\"object\"}\n"
            "message:jsonschema:Order.Line {\"provenance\":\"contract\",\"source\":\"jsonschema\",\"decl\":\"def\"}\n"
            "message:jsonschema:Order -> message:jsonschema:Order.Line\n");
  r = extract_json_schema_types("\xEF\xBB\xBF\n\n{\"title\":\"Order Item\",\"$id\":\"schemas/order.schema.json#main\",\"type\":\"object\"}",
                                "x.json", kModule, kRepo);
  EXPECT_EQ(render(r), "message:jsonschema:order {\"provenance\":\"contract\",\"source\":\"jsonschema\",\"decl\":"
                       "\"object\",\"id\":\"schemas/order.schema.json#main\"}\n");
  EXPECT_EQ(r.nodes[0].cells[0].payload.str(), R"({"file":"x.json","start_line":2,"end_line":2})");
  r = extract_json_schema_types(R"({"type":"object","properties":{}})", "contracts/Order.Schema.JSON", kModule, kRepo);
  EXPECT_EQ(r.nav.node_qnames.at(r.nodes[0].id), "message:jsonschema:Order");
  r = extract_json_schema_types(R"({"type":"array","items":{},"definitions":{"Row":{"properties":{}}}})", "rows.json",
                                kModule, kRepo);
  EXPECT_EQ(render(r), "message:jsonschema:rows.Row {\"provenance\":\"contract\",\"source\":\"jsonschema\",\"decl\":\"def\"}\n");
  EXPECT_EQ(r.nav.parents.at(r.nodes[0].id), kModule);
  EXPECT_TRUE(extract_json_schema_types(R"({"openapi":"3.0.0","title":"A","type":"object"})", "a.json", kModule, kRepo)
                  .nodes.empty());
  std::string many = R"({"type":"object","definitions":{)";
  for (int i = 0; i < 300; ++i) many += (i ? "," : "") + std::string("\"D") + std::to_string(i) + R"(":{"type":"object"})";
  many += "}}";
  EXPECT_EQ(extract_json_schema_types(many, "m.json", kModule, kRepo).nodes.size(), 256u);
}

TEST(JsonSchemaTest, IdCredentialsAreMaskedInTheOrigin) {
  struct Case {
    std::string_view id;
    std::string_view name;    // the type's name, read from the id as written
    std::string_view origin;  // the "id" member of the ORIGIN cell
  } cases[] = {
      {"https://ci:s3cret@schemas.example.com/order.schema.json", "order",
       "https://***@schemas.example.com/order.schema.json"},
      {"https://ghp_token@example.com/x/Line.json#", "Line", "https://***@example.com/x/Line.json#"},
      {"https://example.com/a/Plain.json", "Plain", "https://example.com/a/Plain.json"},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"type":"object","$id":")" + std::string(c.id) + R"("})";
    SchemaNodes r = extract_json_schema_types(text, "f.json", kModule, kRepo);
    ASSERT_EQ(r.nodes.size(), 1u) << c.id;
    EXPECT_EQ(r.nav.node_qnames.at(r.nodes[0].id), "message:jsonschema:" + std::string(c.name));
    EXPECT_EQ(r.nodes[0].cells[1].payload.str(), R"({"provenance":"contract","source":"jsonschema","decl":"object","id":")" +
                                                     std::string(c.origin) + R"("})");
  }
}

TEST(JsonSchemaTest, Sniff) {
  EXPECT_TRUE(sniff_json_schema(R"({"$schema": "https://json-schema.org/draft/2020-12/schema"})"));
  EXPECT_TRUE(sniff_json_schema("\xEF\xBB\xBF {\"properties\" : {}, \"type\": \"object\"}"));
  EXPECT_FALSE(sniff_json_schema(R"([{"type":"object","properties":{}}])"));
  std::string far = "{\"a\":\"" + std::string(80, 'x') + "\",\"type\":\"object\",\"b\":\"" + std::string(8900, 'y') +
                    "\",\"properties\":{}}";
  EXPECT_FALSE(sniff_json_schema(far));
  EXPECT_FALSE(sniff_json_schema(""));
}

TEST(SchemaJsonTest, ReaderLinesDepthAndCells) {
  JsonReader a(R"({"a":1,"a":2})");
  auto v = a.value(0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->members.size(), 2u);
  EXPECT_EQ(v->get("a"), &v->members[0].second);
  JsonReader lenient("[1 2,,3]");
  EXPECT_EQ(lenient.value(0)->items.size(), 3u);
  JsonReader lines("\n\n\n{\n\n\n\n}");
  auto o = lines.value(0);
  EXPECT_EQ(o->line, 3u);
  EXPECT_EQ(o->end_line, 7u);
  EXPECT_TRUE(JsonReader(std::string(129, '[') + std::string(129, ']')).value(0));
  EXPECT_FALSE(JsonReader(std::string(130, '[') + std::string(130, ']')).value(0));

  EXPECT_EQ(json_string("a\"\\\x01/é"), "\"a\\\"\\\\\\u0001/é\"");
  EXPECT_EQ(position_cell("a\\b\"c\n", 1, 2).payload.str(), R"({"file":"a\\b\"c\n","start_line":1,"end_line":2})");
  EXPECT_EQ(schema_fields_cell("proto", {}, {}, false).payload.str(), R"({"format":"proto","fields":[]})");
  EXPECT_EQ(schema_fields_cell("avro", {"{}"}, {"x"}, true).payload.str(),
            R"({"format":"avro","fields":[{}],"reserved":["x"],"truncated":true})");
  EXPECT_EQ(file_position_cell("f", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n").payload.str(),
            R"({"file":"f","start_line":0,"end_line":9})");
  EXPECT_EQ(file_position_cell("f", "").payload.str(), R"({"file":"f","start_line":0,"end_line":0})");
}

}  // namespace schemas_test
}  // namespace tarv_code_extractors::schemas
