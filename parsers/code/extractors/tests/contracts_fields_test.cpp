// Body fields of contract operations: schemas followed through local
// references, examples, and the bounds that mark a list truncated.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/contracts/ops.h"
#include "parsers/code/extractors/tests/contracts_fixture.h"

namespace tarv_code_extractors::contracts {
namespace contracts_fields_test {

// The SCHEMA_FIELDS cell of the one operation `post /x` of a document whose
// request body schema is `schema` (YAML, indented under "schema:") and whose
// components are `components` (indented under "components:").
std::string request_fields(const std::string& schema, const std::string& components = "",
                           ContractNodes* acc_out = nullptr) {
  std::string doc =
      "openapi: 3.0.0\n"
      "paths:\n"
      "  /x:\n"
      "    post:\n"
      "      requestBody:\n"
      "        content:\n"
      "          application/json:\n"
      "            schema:\n" +
      schema + "components:\n  schemas:\n" + components;
  ContractNodes acc = extract_yaml_contracts(doc, "a.yaml", tarv_core::NodeId{}, tarv_core::RepoId(1));
  std::string out = acc.nodes.empty() ? "(no node)" : testing::fields_of(acc)[0];
  if (acc_out) *acc_out = std::move(acc);
  return out;
}

std::string cell(const std::string& fields) { return "{\"format\":\"openapi\",\"request\":[" + fields + "]}"; }

TEST(ContractFields, TheCellShape) {
  const std::string doc =
      "openapi: 3.0.0\n"
      "paths:\n"
      "  /pets:\n"
      "    post:\n"
      "      requestBody:\n"
      "        content:\n"
      "          text/plain: {schema: {type: string}}\n"
      "          application/vnd+json:\n"
      "            schema:\n"
      "              type: object\n"
      "              required: [id]\n"
      "              properties:\n"
      "                id: {type: integer}\n"
      "                tags: {type: array, items: {type: string}}\n"
      "      responses:\n"
      "        '200':\n"
      "          content:\n"
      "            application/json:\n"
      "              schema: {$ref: '#/components/schemas/Pet'}\n"
      "        default:\n"
      "          description: none\n"
      "components:\n"
      "  schemas:\n"
      "    Pet:\n"
      "      properties:\n"
      "        id: {type: integer}\n";
  ContractNodes acc = extract_yaml_contracts(doc, "a.yaml", tarv_core::NodeId{}, tarv_core::RepoId(1));
  ASSERT_EQ(acc.nodes.size(), 1u);
  EXPECT_EQ(testing::fields_of(acc)[0],
            "{\"format\":\"openapi\",\"request\":[{\"name\":\"id\",\"type\":\"integer\",\"required\":true},{\"name\":"
            "\"tags[]\",\"type\":\"string\"}],\"response:200\":[{\"name\":\"id\",\"type\":\"integer\"}]}");
  EXPECT_EQ(acc.ops_with_fields, 1u);
  EXPECT_EQ(acc.fields, 3u);
  EXPECT_EQ(acc.refs_resolved, 1u);
}

TEST(ContractFields, Schemas) {
  const struct {
    const char* name;
    std::string schema;
    std::string components;
    std::string cell;
  } cases[] = {
      {"nested object",
       "              properties:\n"
       "                address: {properties: {city: {type: string}}}\n",
       "", cell("{\"name\":\"address\",\"type\":\"object\"},{\"name\":\"address.city\",\"type\":\"string\"}")},
      {"array without items", "              properties: {tags: {type: array}}\n", "",
       cell("{\"name\":\"tags[]\",\"type\":\"any\"}")},
      {"type list, format, nullable",
       "              properties:\n"
       "                a: {type: [string, 'null']}\n"
       "                b: {type: integer, format: int64, nullable: true}\n",
       "", cell("{\"name\":\"a\",\"type\":\"string|null\"},{\"name\":\"b\",\"type\":\"integer(int64)|null\"}")},
      {"union of references",
       "              properties:\n"
       "                pet: {oneOf: [{$ref: '#/components/schemas/Cat'}, {$ref: '#/components/schemas/Dog'}]}\n",
       "    Cat: {type: object}\n    Dog: {type: object}\n", cell("{\"name\":\"pet\",\"type\":\"oneOf<Cat|Dog>\"}")},
      {"only additionalProperties", "              properties: {m: {additionalProperties: true}}\n", "",
       cell("{\"name\":\"m\",\"type\":\"object\"}")},
      {"whole body of additionalProperties", "              additionalProperties: {type: string}\n", "",
       "{\"format\":\"openapi\"}"},
      {"allOf merge, first definition wins",
       "              allOf:\n"
       "                - $ref: '#/components/schemas/Base'\n"
       "                - properties: {id: {type: string}, extra: {type: boolean}}\n"
       "                  required: [extra]\n",
       "    Base:\n      required: [id]\n      properties: {id: {type: integer}}\n",
       cell("{\"name\":\"id\",\"type\":\"integer\",\"required\":true},{\"name\":\"extra\",\"type\":\"boolean\","
            "\"required\":true}")},
      {"self reference cut",
       "              $ref: '#/components/schemas/Node'\n",
       "    Node:\n      properties:\n        children: {type: array, items: {$ref: '#/components/schemas/Node'}}\n",
       cell("{\"name\":\"children[]\",\"type\":\"object\"}")},
      {"external reference", "              $ref: 'other.yaml#/Pet'\n", "",
       cell("{\"name\":\"$ref\",\"type\":\"other.yaml#/Pet\"}")},
      {"pointer escapes",
       "              properties: {a: {$ref: '#/components/schemas/a~1b'}, b: {$ref: '#/components/schemas/%7Bc%7D'}}\n",
       "    a/b: {type: string}\n    '{c}': {type: integer}\n",
       cell("{\"name\":\"a\",\"type\":\"string\"},{\"name\":\"b\",\"type\":\"integer\"}")},
      {"scalar body", "              type: string\n", "", cell("{\"name\":\"$\",\"type\":\"string\"}")},
      {"array body", "              items: {properties: {id: {type: integer}}}\n", "",
       cell("{\"name\":\"[]\",\"type\":\"object\"},{\"name\":\"[].id\",\"type\":\"integer\"}")},
  };
  for (const auto& c : cases) {
    std::string got = request_fields(c.schema, c.components);
    if (c.cell == "{\"format\":\"openapi\"}") EXPECT_EQ(got, "") << c.name;  // no section, no cell
    else EXPECT_EQ(got, c.cell) << c.name;
  }
  ContractNodes acc;
  request_fields("              $ref: 'other.yaml#/Pet'\n", "", &acc);
  EXPECT_EQ(acc.refs_external, 1u);
}

TEST(ContractFields, FieldLimit) {
  std::string props = "              properties:\n";
  for (int i = 0; i < 501; ++i) props += "                f" + std::to_string(i) + ": {type: string}\n";
  const std::string got = request_fields(props);
  EXPECT_NE(got.find("\"f499\""), std::string::npos);
  EXPECT_EQ(got.find("\"f500\""), std::string::npos);
  EXPECT_TRUE(got.ends_with("],\"truncated\":true}"));
}


// A small document can name one long text from every field of every
// operation: the texts one operation and one document list are bounded, and
// an operation left with nothing still says it was cut.
TEST(ContractFields, TextBudget) {
  const std::string long_ref = "other.yaml#/" + std::string(20000, 'A');
  auto post = [](const std::string& path, const std::string& schema) {
    return "  " + path + ":\n    post:\n      requestBody:\n        content:\n          application/json:\n" +
           "            schema: {$ref: '#/components/schemas/" + schema + "'}\n";
  };
  std::string doc = "openapi: 3.0.0\npaths:\n" + post("/u", "W");
  const int ops = 70;
  for (int i = 0; i < ops; ++i) doc += post("/p" + std::to_string(i), "S");
  doc += "components:\n  schemas:\n    E:\n      $ref: '" + long_ref + "'\n    U:\n      oneOf:\n";
  for (int i = 0; i < 60; ++i) doc += "        - $ref: '#/" + std::string(20000, 'B') + "'\n";
  doc += "    W:\n      properties:\n        u: {$ref: '#/components/schemas/U'}\n";
  doc += "    S:\n      properties:\n";
  for (int i = 0; i < 500; ++i) doc += "        p" + std::to_string(i) + ": {$ref: '#/components/schemas/E'}\n";
  const ContractNodes acc = extract_yaml_contracts(doc, "a.yaml", tarv_core::NodeId{}, tarv_core::RepoId(1));
  const std::vector<std::string> cells = testing::fields_of(acc);
  ASSERT_EQ(cells.size(), static_cast<size_t>(ops + 1));
  // A union whose text passes the budget is left out whole.
  EXPECT_EQ(cells[0], "{\"format\":\"openapi\",\"truncated\":true}");
  uint64_t total = 0;
  for (size_t i = 1; i < cells.size(); ++i) {
    EXPECT_LT(cells[i].size(), FieldCx::kOpTextBytes + 40000);
    EXPECT_TRUE(cells[i].ends_with("\"truncated\":true}")) << i;
    total += cells[i].size();
  }
  EXPECT_LT(total, FieldCx::kDocTextBytes + 1000000);
  EXPECT_EQ(cells[1].find("{\"format\":\"openapi\",\"request\":[{\"name\":\"p0\",\"type\":\"" + long_ref), 0u);
  EXPECT_EQ(cells.back(), "{\"format\":\"openapi\",\"truncated\":true}");
}

TEST(ContractFields, ExampleUnion) {
  YNode body = json_document("{\"items\":[{\"a\":1},{\"b\":\"x\",\"a\":\"y\"}]}").value();
  FieldCx cx(&body);
  std::string got;
  for (const Field& f : cx.example(&body)) got += f.name + ":" + f.type + " ";
  EXPECT_EQ(got, "items[]:object items[].a:integer items[].b:string ");
}

}  // namespace contracts_fields_test
}  // namespace tarv_code_extractors::contracts
