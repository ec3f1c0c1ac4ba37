// YAML contracts: the line scanners of OpenAPI, AsyncAPI and feature files,
// and the path helpers they share.
#include <gtest/gtest.h>

#include <string>

#include "parsers/code/extractors/src/contracts/ops.h"
#include "parsers/code/extractors/src/contracts/yaml_scan.h"
#include "parsers/code/extractors/tests/contracts_fixture.h"

namespace tarv_code_extractors::contracts {
namespace contracts_yaml_test {

using testing::rows;

ContractNodes extract(std::string_view text, std::string_view file = "api/spec.yaml") {
  return extract_yaml_contracts(text, file, tarv_core::NodeId{}, tarv_core::RepoId(3));
}

std::string ops_of(std::string_view text) {
  std::string out;
  for (const Op& op : scan_openapi(text))
    out += op.method + " " + op.path + " (" + op.raw_path + ") " + op.operation_id.value_or("-") + " @" +
           std::to_string(op.line) + "; ";
  return out;
}

std::string channels_of(std::string_view text) {
  std::string out;
  for (const ChannelOp& op : scan_asyncapi(text))
    out += op.action + " " + op.channel + " " + op.operation_id.value_or("-") + " @" + std::to_string(op.line) + "; ";
  return out;
}

TEST(YamlContract, OpenApiScan) {
  const struct {
    const char* name;
    const char* yaml;
    const char* ops;
  } cases[] = {
      {"swagger base path", "swagger: '2.0'\nbasePath: /api/\npaths:\n  /pets:\n    get: {}\n",
       "GET /api/pets (/pets) - @4; "},
      {"server url with a path",
       "openapi: 3.0.0\nservers:\n  - url: https://x.io/v1/\npaths:\n  /a:\n    Get:\n      operationId: one\n"
       "      operationId: two\n    POST:\n      summary: s\n",
       "GET /v1/a (/a) two @5; POST /v1/a (/a) - @8; "},
      // A comment after the value is no part of the base.
      {"commented bases",
       "openapi: 3.0.0\nservers:\n  - url: https://x.io/v2  # production\npaths:\n  /a:\n    get:\n",
       "GET /v2/a (/a) - @5; "},
      {"commented swagger base", "swagger: '2.0'\nbasePath: '/api'\t# all routes\npaths:\n  /b:\n    get:\n",
       "GET /api/b (/b) - @4; "},
      {"commented block keys",
       "openapi: 3.0.0\nservers: # one\n  - url: /v3\npaths:   # all of them\n  /a:\n    get:\n",
       "GET /v3/a (/a) - @5; "},
      {"server variable", "openapi: 3.0.0\nservers:\n- url: '{scheme}://x/v1'\npaths:\n  /a:\n    get:\n",
       "GET /a (/a) - @5; "},
      // Items of the servers list written at the key's own indent.
      {"server list at the key's indent",
       "openapi: 3.0.0\nservers:\n- url: http://x.io/api\n  description: one\n- url: /two\npaths:\n  /a:\n    get:\n",
       "GET /api/a (/a) - @7; "},
      {"server url second in its item",
       "openapi: 3.0.0\nservers:\n- description: prod\n  url: https://x.io/v4\npaths:\n  /a:\n    get:\n",
       "GET /v4/a (/a) - @6; "},
      // Servers written as flow collections, as an item or as the whole list.
      {"server item as a flow map",
       "openapi: 3.0.0\nservers:\n  - {description: d}\n  - {url: 'https://x.io/v8', description: e}\npaths:\n"
       "  /a:\n    get:\n",
       "GET /v8/a (/a) - @6; "},
      {"server list as a flow list", "openapi: 3.0.0\nservers: [{url: /v3}, {url: /v9}]\npaths:\n  /a:\n    get:\n",
       "GET /v3/a (/a) - @4; "},
      {"server flow list without a url", "openapi: 3.0.0\nservers: []\nbasePath: /no\npaths:\n  /a:\n    get:\n",
       "GET /a (/a) - @5; "},
      // A block scalar or an alias hides the URL from the line: no base.
      {"server url as a block scalar",
       "openapi: 3.0.0\nservers:\n  - url: >-\n      https://x.io/v6\npaths:\n  /a:\n    get:\n",
       "GET /a (/a) - @6; "},
      {"server url as an alias", "openapi: 3.0.0\nservers:\n  - url: *prod\npaths:\n  /a:\n    get:\n",
       "GET /a (/a) - @5; "},
      {"swagger base path as a block scalar", "swagger: '2.0'\nbasePath: |\n  /api\npaths:\n  /b:\n    get:\n",
       "GET /b (/b) - @5; "},
      {"extension keys", "openapi: 3.0.0\npaths:\n  x-ext:\n    get: {}\n  /b:\n    # c\n\n    delete:\n",
       "DELETE /b (/b) - @7; "},
      {"no paths", "openapi: 3.0.0\ninfo: {}\n", ""},
      // Only keys of the path item itself are methods: not words of a
      // description nor properties of a path-level parameter's schema.
      {"verb words below the path item's keys",
       "openapi: 3.0.0\npaths:\n  /search:\n    description: |\n      Options: filters\n    parameters:\n"
       "      - in: query\n        name: filter\n        schema:\n          properties:\n            head: {type: string}\n"
       "    get:\n      operationId: find\n",
       "GET /search (/search) find @11; "},
      // A path item written as a flow map on its key's line; one that goes
      // on over more lines is read line by line.
      {"flow path items",
       "openapi: 3.0.0\npaths:\n  /health: {get: {operationId: ping}, 'POST': {operationId: \"a\", operationId: b}}\n"
       "  /x: {x-ext: 1, summary: get}\n  /c: {\n    put: {}\n  }\n  /d: {get: [}\n",
       "GET /health (/health) ping @2; POST /health (/health) b @2; PUT /c (/c) - @5; "},
      // A path may hold ":" (custom methods); the key ends at the mapping's
      // own colon, as the reader of the document tree has it.
      {"colons in path keys",
       "openapi: 3.0.0\npaths:\n  /v1/{name}:cancel:\n    post: {}\n  '/pets:search':\n    get:\n"
       "  /a:b: {get: {}}\n",
       "POST /v1/{name}:cancel (/v1/{name}:cancel) - @3; GET /pets:search (/pets:search) - @5; "
       "GET /a:b (/a:b) - @6; "},
  };
  for (const auto& c : cases) EXPECT_EQ(ops_of(c.yaml), c.ops) << c.name;

  std::string many = "openapi: 3.0.0\npaths:\n";
  for (int i = 0; i < 2001; ++i) many += "  /p" + std::to_string(i) + ":\n    get:\n";
  EXPECT_EQ(scan_openapi(many).size(), 2000u);
}

TEST(YamlContract, AsyncApiScan) {
  const struct {
    const char* name;
    const char* yaml;
    const char* ops;
  } cases[] = {
      {"v2 operations",
       "asyncapi: 2.6.0\nchannels:\n  user/signup:\n    subscribe:\n      operationId: onSignup\n"
       "      message: {}\n    publish: inline\n  user/left:\n    publish:\n    subscribe:\n",
       "subscribe user/signup onSignup @3; publish user/left - @8; subscribe user/left - @9; "},
      {"v3 operations",
       "asyncapi: 3.0.0\nchannels:\n  orders:\n    address: orders.created\n  gone:\n    address: null\n"
       "operations:\n  sendOrder:\n    action: send\n    channel: {$ref: '#/channels/orders'}\n"
       "  dropOrder:\n    action: send\n    channel:\n      $ref: '#/channels/gone'\n"
       "  other:\n    action: receive\n    channel:\n      $ref: '#/channels/free'\n"
       "  again:\n    action: send\n    channel: {$ref: '#/channels/orders'}\n",
       "publish orders.created sendOrder @7; subscribe free other @14; "},
      {"commented keys",
       "asyncapi: 2.6.0\nchannels: # all\n  orders:\n    publish: # producer side\n      operationId: emit\n",
       "publish orders emit @3; "},
      {"commented v3 blocks",
       "asyncapi: 3.0.0\nchannels:  # c\n  o:\n    address: orders.created\noperations: # ops\n"
       "  send:\n    action: send\n    channel: {$ref: '#/channels/o'}\n",
       "publish orders.created send @5; "},
  };
  for (const auto& c : cases) EXPECT_EQ(channels_of(c.yaml), c.ops) << c.name;
}

TEST(YamlContract, KindAndFeature) {
  EXPECT_EQ(extract("openapi: \"3.0.0\"\npaths:\n  /a:\n    get:\n").nodes.size(), 1u);
  EXPECT_EQ(extract("openapi: v3\npaths:\n  /a:\n    get:\n").kind, ContractKind::none);
  const ContractNodes r = extract("openapi: 3.0.0\npaths:\n  /a:\n    get:\n", "specs/001-cart/contracts/api.yaml");
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(rows(r)[0],
            "contract::specs::001-cart::contracts::api::GET:/a @3 {\"provenance\":\"contract\",\"source\":\"openapi\","
            "\"feature\":\"001-cart\",\"method\":\"GET\",\"path\":\"/a\",\"raw_path\":\"/a\"}");
  for (const char* p : {"specs/01-cart/contracts/a.yaml", "specs/001-Cart/contracts/a.yaml", "specs/001-cart/contracts"})
    EXPECT_FALSE(speckit_feature(p)) << p;
}

// JSON is YAML: a contract written as JSON in a .yml file is read as the
// JSON contract it is.
TEST(YamlContract, JsonTextInAYamlFile) {
  const std::string json =
      "\xEF\xBB\xBF \n{\n  \"openapi\": \"3.1.0\",\n  \"paths\": {\n    \"/pets\": {\n      \"get\": {\"operationId\": \"list\"}\n"
      "    }\n  }\n}\n";
  const ContractNodes r = extract(json, "api/spec.yml");
  EXPECT_EQ(r.kind, ContractKind::openapi);
  const std::vector<std::string> want = rows(extract_json_contract(json, "api/spec.yml", tarv_core::NodeId{}, tarv_core::RepoId(3)));
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(rows(r), want);
  // Flow text that is no JSON contract still goes to the YAML reader.
  EXPECT_EQ(extract("{openapi: 3.0.0, paths: {}}\n").nodes.size(), 0u);
  EXPECT_EQ(extract("{\"info\": {}}\nopenapi: 3.0.0\npaths:\n  /a:\n    get:\n").nodes.size(), 1u);
}

TEST(YamlContract, RepeatedOperationKeepsOneCopyOfEachCell) {
  namespace ct = tarv_code_domain::cell_type;
  const ContractNodes r = extract(
      "openapi: 3.0.0\npaths:\n  /a:\n    get:\n      operationId: list\n  /b:\n    get: {}\n"
      "  /a:\n    get:\n      operationId: list\n");
  ASSERT_EQ(r.nodes.size(), 2u);
  std::vector<std::string> cells;
  for (const auto& c : r.nodes[0].cells) cells.push_back(std::to_string(c.cell_type.value) + " " + c.payload.str());
  const std::string origin = testing::cell_of(r.nodes[0], ct::ORIGIN);
  EXPECT_EQ(cells, (std::vector<std::string>{
                       std::to_string(ct::CODE.value) + " GET /a \xE2\x80\x94 list",
                       std::to_string(ct::POSITION.value) + " {\"file\":\"api/spec.yaml\",\"start_line\":3,\"end_line\":3}",
                       std::to_string(ct::ORIGIN.value) + " " + origin,
                       std::to_string(ct::POSITION.value) + " {\"file\":\"api/spec.yaml\",\"start_line\":8,\"end_line\":8}"}));
  EXPECT_EQ(testing::qname_of(r, r.nodes[1]), "contract::api::spec::GET:/b");
}

TEST(YamlContract, FeatureFiles) {
  const ContractNodes flow = extract("name: cart\nbackend_routes: [GET /cart, 'get /cart?x=1', POST /cart]\n",
                                     "features/cart/feature.yml");
  EXPECT_EQ(flow.kind, ContractKind::feature_yaml);
  const std::vector<std::string> expected{
      "contract::features::cart::feature::GET:/cart @1 {\"provenance\":\"contract\",\"source\":\"feature_yaml\","
      "\"feature\":\"cart\",\"method\":\"GET\",\"path\":\"/cart\",\"raw_path\":\"/cart\"}",
      "contract::features::cart::feature::POST:/cart @1 {\"provenance\":\"contract\",\"source\":\"feature_yaml\","
      "\"feature\":\"cart\",\"method\":\"POST\",\"path\":\"/cart\",\"raw_path\":\"/cart\"}"};
  EXPECT_EQ(rows(flow), expected);

  const ContractNodes grouped = extract(
      "backend_routes:\n  orders:\n    - GET /orders\n    - DELETE /orders/{id}  # gone\n- PUT /loose\n",
      "features/shop/feature.yaml");
  const std::vector<std::string> g = rows(grouped);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_NE(g[0].find("\"group\":\"orders\""), std::string::npos);
  EXPECT_NE(g[1].find("DELETE:/orders/{id} @3"), std::string::npos);
  EXPECT_EQ(g[2].find("\"group\""), std::string::npos);

  // Without backend_routes a feature file is read like any other.
  EXPECT_EQ(extract("openapi: 3.0.0\npaths:\n  /a:\n    get:\n", "features/x/feature.yml").kind, ContractKind::openapi);
}

TEST(YamlContract, PathHelpers) {
  EXPECT_EQ(fold_server_base("https://api.example.com"), "");
  EXPECT_EQ(fold_server_base("'https://x/v1/'"), "/v1");
  EXPECT_EQ(fold_server_base("https://u:p/w@x/v1"), "/v1");
  EXPECT_EQ(fold_server_base("v1"), "v1");
  EXPECT_EQ(fold_server_base("http://{host}/v1"), "");
  EXPECT_EQ(join_path("/api/", "pets"), "/api/pets");
  EXPECT_EQ(join_path("", ""), "/");
  EXPECT_EQ(join_path("v1", "//a///b"), "/v1/a/b");
  EXPECT_EQ(v3_channel_ref("'#/channels/a~1b~0c'"), "a/b~c");
  EXPECT_FALSE(v3_channel_ref("#/channels/a/b"));
  std::vector<ChannelOp> ops{{"a", {}, "publish", 0}, {"a", {}, "subscribe", 1}, {"a", {}, "publish", 2}};
  dedup_channel_ops(ops);
  EXPECT_EQ(ops.size(), 2u);
}

}  // namespace contracts_yaml_test
}  // namespace tarv_code_extractors::contracts
