// JSON contracts: the content sniff, and the operations, lines and body
// fields of OpenAPI, Swagger, AsyncAPI and Pact files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "code-domain/src/cell_type.h"
#include "parsers/code/extractors/src/contracts/contracts.h"
#include "parsers/code/extractors/src/contracts/ops.h"
#include "parsers/code/extractors/tests/contracts_fixture.h"

namespace tarv_code_extractors::contracts {
namespace contracts_json_test {

using testing::fields_of;
using testing::rows;
namespace ct = tarv_code_domain::cell_type;

const tarv_core::RepoId kRepo(7);
const tarv_core::NodeId kModule = tarv_core::NodeId::from_parts("code", kRepo, tarv_core::NodeKindId{1}, "m");

ContractNodes extract(std::string_view text, std::string_view file = "api/spec.json") {
  return extract_json_contract(text, file, kModule, kRepo);
}

TEST(ContractSniff, Kinds) {
  const std::string pad(9000, ' ');
  const struct {
    const char* name;
    std::string text;
    ContractKind kind;
  } cases[] = {
      {"two marks and spaces", "\xEF\xBB\xBF\xEF\xBB\xBF  {\"openapi\": \"3.0.0\", \"paths\": {}}", ContractKind::openapi},
      {"array first", "[{\"openapi\": 1, \"paths\": {}}]", ContractKind::none},
      {"comment first", "// x\n{\"openapi\": 1, \"paths\": {}}", ContractKind::none},
      {"no paths, asyncapi keys too", "{\"openapi\":1,\"asyncapi\":\"2\",\"channels\":{}}", ContractKind::none},
      {"key followed by a comma", "{\"openapi\" , \"paths\": {}}", ContractKind::none},
      {"word as a value", "{\"x\": \"openapi\", \"paths\": {}}", ContractKind::none},
      {"spaces before the colon", "{\"swagger\"   : \"2.0\", \"paths\": {}}", ContractKind::openapi},
      {"asyncapi", "{\"asyncapi\": \"2.6.0\", \"channels\": {}}", ContractKind::asyncapi},
      {"pact", "{\"consumer\":{},\"provider\":{},\"interactions\":[]}", ContractKind::pact},
      {"pact provider in the middle",
       "{\"consumer\":{}," + pad + "\"provider\":{}," + pad + "\"interactions\":[]}", ContractKind::none},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_json_contract(c.text), c.kind) << c.name;
}

TEST(ContractSniff, Windows) {
  // "{" + filler + key at the end: exactly 16384 bytes has no tail window.
  auto doc = [](size_t total) {
    const std::string tail = "\"openapi\":1,\"paths\":{}}";
    return "{" + std::string(total - 1 - tail.size(), ' ') + tail;
  };
  EXPECT_EQ(sniff_json_contract(doc(16384)), ContractKind::none);
  EXPECT_EQ(sniff_json_contract(doc(16385)), ContractKind::openapi);
  EXPECT_EQ(key_pos("\"a\" \t:1", "\"a\""), 0u);
  EXPECT_FALSE(key_pos("x\"a\"", "\"a\""));
}

TEST(ContractCountsTest, RecordAndLines) {
  ContractNodes a = extract("{\"openapi\":\"3.0.0\",\"paths\":{\"/a\":{\"get\":{}}}}");
  ContractNodes b = a;  // the same node id again: a collision
  ContractNodes kindless = a;
  kindless.kind = ContractKind::none;
  ContractCounts counts;
  counts.record(a);
  counts.record(b);
  counts.record(kindless);
  counts.record(ContractNodes{});
  const std::vector<std::string> expected{
      "[contract] files=2 ops=2 (openapi=2 asyncapi=0 pact=0 feature_yaml=0) collided=1"};
  EXPECT_EQ(counts.lines(), expected);
  EXPECT_TRUE(ContractCounts{}.lines().empty());
}

TEST(JsonContract, SwaggerOperationsAndLines) {
  const std::string doc =
      "\xEF\xBB\xBF{\n"
      "  \"swagger\": \"2.0\",\n"
      "  \"basePath\": \"/api/\",\n"
      "  \"paths\": {\n"
      "    \"/pets\": {\n"
      "      \"parameters\": [],\n"
      "      \"GET\": {\"operationId\": \"listPets\"},\n"
      "      \"Post\": {}\n"
      "    },\n"
      "    \"x-ext\": {\"get\": {}}\n"
      "  }\n"
      "}\n";
  const ContractNodes r = extract(doc);
  EXPECT_EQ(r.kind, ContractKind::openapi);
  const std::vector<std::string> expected{
      "contract::api::spec::GET:/api/pets @6 "
      "{\"provenance\":\"contract\",\"source\":\"openapi\",\"method\":\"GET\",\"path\":\"/api/pets\",\"raw_path\":\"/"
      "pets\",\"operation_id\":\"listPets\"}",
      "contract::api::spec::POST:/api/pets @7 "
      "{\"provenance\":\"contract\",\"source\":\"openapi\",\"method\":\"POST\",\"path\":\"/api/pets\",\"raw_path\":\"/"
      "pets\"}"};
  EXPECT_EQ(rows(r), expected);
  EXPECT_EQ(r.nodes[0].cell(ct::CODE)->payload.str(), "GET /api/pets \xE2\x80\x94 listPets");
  EXPECT_EQ(r.nav.node_names.at(r.nodes[0].id), "GET /api/pets");
}

// Each key is placed at its key's first occurrence from the paths on, tried
// without overlap, that a ":" follows, wherever it stands: an escaped quote
// inside another key starts one ("/e" on the line of "/d\"/e"), and a
// value never does. Many items take the path of many keys searched from one
// cursor.
TEST(JsonContract, KeysAtTheirFirstOccurrenceFromTheCursor) {
  std::string doc = "{\n \"openapi\": \"3.0.0\",\n \"paths\": {\n"
                    R"(  "/b": {"get": {"q\"/a": 1, "r": "\"\"\"\"/c\""}, "put": {}},)" "\n"
                    R"(  "/a": {"post": {}, "get": {}},)" "\n"
                    R"(  "/c": {"get" : {}},)" "\n"
                    R"(  "/\"\"\"": {"delete": {}},)" "\n"
                    R"(  "/\"": {"patch": {}},)" "\n"
                    R"(  "/d\"/e": {"get": {}},)" "\n"
                    R"(  "/e": {"get": {}},)" "\n";
  for (int i = 0; i < 300; ++i) doc += "  \"/p" + std::to_string(i) + "\": {\"x\": \"get\", \"get\": {}},\n";
  doc += "  \"/z\": {}\n }\n}\n";
  std::vector<std::string> got;
  for (const std::string& row : rows(extract(doc))) got.push_back(row.substr(0, row.find(' ', row.find('@'))));
  // Rows are 0-based.
  std::vector<std::string> want{"GET:/b @3",           "PUT:/b @3",        "POST:/a @4",       "GET:/a @4",
                                "GET:/c @5",           "DELETE:/\"\"\" @6", "PATCH:/\" @7",     "GET:/d\"/e @8",
                                "GET:/e @8"};
  for (int i = 0; i < 300; ++i) want.push_back("GET:/p" + std::to_string(i) + " @" + std::to_string(10 + i));
  for (std::string& w : want) w = "contract::api::spec::" + w;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(JsonContract, CapsAndDuplicatesAndBadInput) {
  std::string doc = "{\"openapi\":\"3.0.0\",\"paths\":{";
  for (int i = 0; i < 2001; ++i) doc += (i ? "," : "") + std::string("\"/p") + std::to_string(i) + "\":{\"get\":{}}";
  doc += "}}";
  const ContractNodes r = extract(doc);
  ASSERT_EQ(r.nodes.size(), 2000u);
  EXPECT_EQ(testing::qname_of(r, r.nodes.back()), "contract::api::spec::GET:/p1999");

  // A repeated path key: the structural pass sees the last value only.
  const ContractNodes dup = extract("{\"openapi\":\"3\",\"paths\":{\"/a\":{\"get\":{}},\"/a\":{\"put\":{}}}}");
  ASSERT_EQ(dup.nodes.size(), 1u);
  EXPECT_EQ(testing::qname_of(dup, dup.nodes[0]), "contract::api::spec::PUT:/a");

  // Control characters in copied texts are escaped: the cells stay JSON.
  const ContractNodes tab = extract("{\"openapi\":\"3\",\"paths\":{\"/a\\tb\\u0001\":{\"get\":{}}}}", "x\x02.json");
  ASSERT_EQ(tab.nodes.size(), 1u);
  EXPECT_NE(testing::cell_of(tab.nodes[0], ct::ORIGIN).find("\"path\":\"/a\\tb\\u0001\""), std::string::npos);
  EXPECT_EQ(testing::cell_of(tab.nodes[0], ct::POSITION), "{\"file\":\"x\\u0002.json\",\"start_line\":0,\"end_line\":0}");

  EXPECT_TRUE(extract("{\"openapi\":\"3\",\"paths\":{\"/a\":{\"get\":{}}}").nodes.empty());  // unclosed
  EXPECT_EQ(extract("{\"x\":1}").kind, ContractKind::none);
}

TEST(JsonContract, AsyncApi) {
  const std::string v3 =
      "{\"asyncapi\":\"3.0.0\",\n"
      "\"channels\":{\"a\":{\"address\":\"orders.created\"},\"b\":{\"address\":null},\"c\":{}},\n"
      "\"operations\":{\n"
      "\"onOrder\":{\"action\":\"receive\",\"channel\":{\"$ref\":\"#/channels/a\"}},\n"
      "\"dropped\":{\"action\":\"send\",\"channel\":{\"$ref\":\"#/channels/b\"}},\n"
      "\"sendC\":{\"action\":\"send\",\"channel\":{\"$ref\":\"#/channels/c\"}}}}";
  const std::vector<std::string> expected3{
      "contract::api::spec::subscribe:orders.created @3 "
      "{\"provenance\":\"contract\",\"source\":\"asyncapi\",\"action\":\"subscribe\",\"channel\":\"orders.created\","
      "\"operation_id\":\"onOrder\"}",
      "contract::api::spec::publish:c @5 "
      "{\"provenance\":\"contract\",\"source\":\"asyncapi\",\"action\":\"publish\",\"channel\":\"c\",\"operation_id\":"
      "\"sendC\"}"};
  EXPECT_EQ(rows(extract(v3)), expected3);

  const std::string v2 =
      "{\"asyncapi\":\"2.6.0\",\"channels\":{\"user/signup\":{\n"
      "\"subscribe\":{\"message\":{\"payload\":{\"type\":\"object\",\"properties\":{\"id\":{\"type\":\"integer\"}}}}},\n"
      "\"publish\":{\"operationId\":\"send\"},\"Publish\":{}}}}";
  const ContractNodes r2 = extract(v2);
  ASSERT_EQ(r2.nodes.size(), 2u);
  EXPECT_EQ(testing::qname_of(r2, r2.nodes[0]), "contract::api::spec::subscribe:user/signup");
  EXPECT_EQ(testing::qname_of(r2, r2.nodes[1]), "contract::api::spec::publish:user/signup");
  EXPECT_EQ(fields_of(r2)[0], "{\"format\":\"asyncapi\",\"payload\":[{\"name\":\"id\",\"type\":\"integer\"}]}");
}

TEST(JsonContract, Pact) {
  const std::string doc =
      "{\"consumer\":{},\"provider\":{\"name\":\"Pets\"},\"interactions\":[\n"
      "{\"description\":\"list\",\"request\":{\"method\":\"get\",\"path\":\"/pets\",\n"
      "  \"body\":{\"content\":{\"n\":18446744073709551616,\"f\":2.5E-3},\"contentType\":\"application/json\",\"encoded\":false}},\n"
      " \"response\":{\"status\":201,\"body\":[{\"id\":1},{\"name\":\"x\"}]}},\n"
      "{\"request\":{\"method\":\"GET\",\"path\":\"/pets?limit=1\"}},\n"
      "{\"request\":{\"method\":\"POST\",\"path\":\"/pets\",\"body\":{\"content\":1,\"encoded\":\"base64\"}},\n"
      " \"response\":{\"body\":\"ok\"}}]}";
  const ContractNodes r = extract(doc);
  const std::vector<std::string> expected{
      "contract::api::spec::GET:/pets @1 "
      "{\"provenance\":\"contract\",\"source\":\"pact\",\"method\":\"GET\",\"path\":\"/pets\",\"raw_path\":\"/pets\","
      "\"description\":\"list\",\"provider\":\"Pets\"}",
      "contract::api::spec::POST:/pets @5 "
      "{\"provenance\":\"contract\",\"source\":\"pact\",\"method\":\"POST\",\"path\":\"/pets\",\"raw_path\":\"/pets\","
      "\"provider\":\"Pets\"}"};
  EXPECT_EQ(rows(r), expected);
  const std::vector<std::string> fields{
      "{\"format\":\"pact\",\"request\":[{\"name\":\"n\",\"type\":\"number\"},{\"name\":\"f\",\"type\":\"number\"}],"
      "\"response:201\":[{\"name\":\"[]\",\"type\":\"object\"},{\"name\":\"[].id\",\"type\":\"integer\"},"
      "{\"name\":\"[].name\",\"type\":\"string\"}]}",
      "{\"format\":\"pact\",\"response\":[{\"name\":\"$\",\"type\":\"string\"}]}"};
  EXPECT_EQ(fields_of(r), fields);
}

TEST(JsonContract, PactPathKeepsNoSecretQueryValue) {
  const std::string doc =
      "{\"consumer\":{},\"provider\":{},\"interactions\":[{\"request\":{\"method\":\"GET\","
      "\"path\":\"/export?api_key=k1&page=2&token=t9\"}}]}";
  const std::vector<std::string> expected{
      "contract::api::spec::GET:/export @0 "
      "{\"provenance\":\"contract\",\"source\":\"pact\",\"method\":\"GET\",\"path\":\"/export\","
      "\"raw_path\":\"/export?api_key=***&page=2&token=***\"}"};
  EXPECT_EQ(rows(extract(doc)), expected);
}

TEST(JsonContract, PactPathsNotFoundAsWrittenKeepTheirLines) {
  // Thousands of paths written with escaped slashes are not found as quoted;
  // the ones after them still take the line of their first spelling after
  // the one before, even inside another string.
  std::string doc = "{\"consumer\":{},\"provider\":{},\"interactions\":[\n";
  for (int i = 0; i < 3000; ++i) doc += "{\"request\":{\"method\":\"GET\",\"path\":\"\\/gone\"}},\n";
  doc +=
      "{\"description\":\"not \\\"/pets\",\n"
      "\"request\":{\"method\":\"GET\",\"path\":\"/pets\"}},\n"
      "{\"request\":{\"method\":\"PUT\",\"path\":\"\\/a\\/b\"}},\n"
      "{\"request\":{\"method\":\"POST\",\"path\":\"/pets\"}}]}";
  std::vector<std::string> lines;
  for (const std::string& row : rows(extract(doc))) lines.push_back(row.substr(0, row.find(" {")));
  const std::vector<std::string> expected{"contract::api::spec::GET:/gone @0", "contract::api::spec::GET:/pets @3001",
                                          "contract::api::spec::PUT:/a/b @0", "contract::api::spec::POST:/pets @3002"};
  EXPECT_EQ(lines, expected);
}

TEST(JsonContract, TreeNumbersAndDepth) {
  const std::optional<YNode> t = json_document("[18446744073709551616, 1.0, 1e3, 2.5E-3, -7, 18446744073709551615]");
  ASSERT_TRUE(t);
  std::string texts;
  for (const YNode& i : t->items) texts += i.text + "/" + std::string(i.scalar_type) + " ";
  EXPECT_EQ(texts,
            "18446744073709552000/number 1/number 1000/number 0.0025/number -7/integer 18446744073709551615/integer ");
  EXPECT_TRUE(json_document(std::string(127, '[') + std::string(127, ']')));
  EXPECT_FALSE(json_document(std::string(128, '[') + std::string(128, ']')));
}

}  // namespace contracts_json_test
}  // namespace tarv_code_extractors::contracts
