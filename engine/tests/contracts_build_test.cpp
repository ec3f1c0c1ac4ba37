// API contracts through a whole build: OpenAPI, AsyncAPI and Pact files
// routed from the walk, annotated NestJS handlers, their operation and field
// cells, the counts lines, and the links from operations to the routes that
// serve them.
#include <gtest/gtest.h>

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/driver.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace contracts_build_test {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::NodeId;

constexpr std::string_view kOpenApi =
    "openapi: 3.0.3\n"
    "info: {title: pets, version: '1'}\n"
    "paths:\n"
    "  /pets/{id}:\n"
    "    get:\n"
    "      operationId: getPet\n"
    "      responses:\n"
    "        '200':\n"
    "          content:\n"
    "            application/json:\n"
    "              schema: {$ref: '#/components/schemas/Pet'}\n"
    "components:\n"
    "  schemas:\n"
    "    Pet:\n"
    "      type: object\n"
    "      required: [id]\n"
    "      properties:\n"
    "        id: {type: integer, format: int64}\n"
    "        tags: {type: array, items: {type: string}}\n";

constexpr std::string_view kAsyncApi =
    "asyncapi: 2.6.0\n"
    "channels:\n"
    "  pet.created:\n"
    "    subscribe:\n"
    "      operationId: onPetCreated\n"
    "      message:\n"
    "        payload:\n"
    "          properties:\n"
    "            id: {type: integer}\n";

constexpr std::string_view kPact =
    "{\"consumer\":{\"name\":\"web\"},\"provider\":{\"name\":\"pets\"},\"interactions\":[\n"
    "{\"description\":\"one pet\",\"request\":{\"method\":\"GET\",\"path\":\"/pets/1\"},\n"
    " \"response\":{\"status\":200,\"body\":{\"id\":1,\"name\":\"Rex\"}}}]}\n";

constexpr std::string_view kController =
    "import { Controller, Get } from '@nestjs/common';\n"
    "import { ApiOkResponse } from '@nestjs/swagger';\n"
    "\n"
    "@Controller('pets')\n"
    "export class PetsController {\n"
    "  @Get(':id')\n"
    "  @ApiOkResponse({ type: Pet })\n"
    "  findOne() {\n"
    "    return {};\n"
    "  }\n"
    "}\n";

struct Found {
  const tarv_graph::types::RepoGraph* repo = nullptr;
  const tarv_core::Node* node = nullptr;
};

Found find(const tarv_graph::merged::MergedGraph& g, std::string_view qname) {
  for (const auto& repo : g.repos)
    for (const auto& [id, q] : repo.nav.node_qnames)
      if (q == qname)
        for (const auto& n : repo.nodes)
          if (n.id == id) return {&repo, &n};
  return {};
}

std::string cell(const tarv_core::Node* n, tarv_core::CellTypeId type) {
  const tarv_core::Cell* c = n ? n->cell(type) : nullptr;
  return c ? c->payload.str() : std::string();
}

TEST(ContractsBuildTest, ContractFilesAndAnnotationsBecomeOperations) {
  tarv_testing::TempTree t;
  t.write("api/openapi.yaml", kOpenApi);
  t.write("events/asyncapi.yaml", kAsyncApi);
  t.write("pacts/web-pets.json", kPact);
  t.write("package.json", "{\"name\":\"pets\"}\n");
  t.write("config/settings.json", "{\"a\":1}\n");
  t.write("src/pets.controller.ts", kController);

  testing::internal::CaptureStderr();
  build::BuildOutcome r = build::generate_one_opts(t.root().string(), false, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& g = r.value().graph;

  EXPECT_NE(err.find("[contract] json sniffed=2 admitted=1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[contract] files=3 ops=3 (openapi=1 asyncapi=1 pact=1 feature_yaml=0) collided=0\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[openapi-annot] framework=nestjs ops=1 unkeyed=0 in src/pets.controller.ts\n"), std::string::npos)
      << err;

  const Found op = find(g, "contract::api::openapi::GET:/pets/{id}");
  ASSERT_NE(op.node, nullptr);
  EXPECT_EQ(op.repo->nav.node_kinds.at(op.node->id), nk::DOC_SECTION);
  EXPECT_EQ(cell(op.node, ct::CODE), "GET /pets/{id} \xE2\x80\x94 getPet");
  EXPECT_EQ(cell(op.node, ct::POSITION), "{\"file\":\"api/openapi.yaml\",\"start_line\":4,\"end_line\":4}");
  EXPECT_EQ(cell(op.node, ct::SCHEMA_FIELDS),
            "{\"format\":\"openapi\",\"response:200\":[{\"name\":\"id\",\"type\":\"integer(int64)\",\"required\":true},"
            "{\"name\":\"tags[]\",\"type\":\"string\"}]}");
  const Found channel = find(g, "contract::events::asyncapi::subscribe:pet.created");
  ASSERT_NE(channel.node, nullptr);
  EXPECT_EQ(cell(channel.node, ct::SCHEMA_FIELDS),
            "{\"format\":\"asyncapi\",\"payload\":[{\"name\":\"id\",\"type\":\"integer\"}]}");
  const Found pact = find(g, "contract::pacts::web-pets::GET:/pets/1");
  ASSERT_NE(pact.node, nullptr);
  EXPECT_NE(cell(pact.node, ct::ORIGIN).find("\"consumer\":\"web\",\"provider\":\"pets\""), std::string::npos);
  const Found annotated = find(g, "contract::src::pets.controller::GET:/pets/:id");
  ASSERT_NE(annotated.node, nullptr);
  EXPECT_EQ(cell(annotated.node, ct::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"nestjs\",\"method\":\"GET\",\"path\":\"/pets/:id\",\"raw_path\":"
            "\"/pets/:id\",\"responses\":[\"200\"],\"response_types\":{\"200\":\"Pet\"}}");

  // The operations document the route the controller serves.
  auto documented = [&](const Found& f) {
    std::vector<std::string> routes;
    for (const auto& e : g.all_edges()) {
      if (e.from != f.node->id || e.category != ec::DOCUMENTS) continue;
      for (const auto& repo : g.repos)
        if (auto k = repo.nav.node_kinds.find(e.to); k != repo.nav.node_kinds.end() && k->second == nk::ROUTE)
          routes.push_back(std::string(repo.nav.node_qnames.at(e.to)));
    }
    return routes;
  };
  EXPECT_FALSE(documented(op).empty()) << err;
  EXPECT_FALSE(documented(annotated).empty()) << err;
}

}  // namespace contracts_build_test
}  // namespace tarv_engine
