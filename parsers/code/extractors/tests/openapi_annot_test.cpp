// Annotated API operations: the text layer (lexemes, tokens, annotations,
// units), the meaning of each framework's annotations, and the operations
// tied to routes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/openapi_annot/decl.h"
#include "parsers/code/extractors/src/openapi_annot/openapi_annot.h"
#include "parsers/code/extractors/src/openapi_annot/scan.h"
#include "parsers/code/extractors/tests/contracts_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors::openapi_annot {
namespace openapi_annot_test {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::NodeId;

std::string render(const Toks& toks) {
  std::string out;
  for (const auto& [d, t] : toks) {
    const char* k = t.kind == Tok::Kind::Str ? "S" : t.kind == Tok::Kind::Ident ? "I" : "P";
    out += std::string(k) + "(" + t.text + ")" + std::to_string(d) + " ";
  }
  return out;
}

TEST(AnnotScan, Tokens) {
  const std::pair<const char*, const char*> cases[] = {
      {"'a\\nb'", "S(a b)0 "},
      {"\"abc", "S(ab)0 "},
      {"a)b", "I(a)0 P())-1 I(b)-1 "},
      {"{type: [Pet]}", "P({)0 I(type)1 P(:)1 P([)1 I(Pet)2 P(])1 P(})0 "},
      {"'\\u0041' /* c */ HttpStatus.OK", "S(u0041)0 I(HttpStatus.OK)0 "},
  };
  for (auto [text, toks] : cases) EXPECT_EQ(render(tokens(text)), toks) << text;
  EXPECT_EQ(skip_lexeme("// x", 0), 4u);
  EXPECT_EQ(skip_lexeme("'abc", 0), 4u);
  EXPECT_EQ(skip_lexeme("/*/", 0), 3u);
  EXPECT_FALSE(skip_lexeme("x", 0));
}

TEST(AnnotScan, Annotations) {
  auto names = [](const std::vector<Annot>& as) {
    std::string out;
    for (const Annot& a : as) out += a.name + "<" + a.generic + ">(" + a.args + ") ";
    return out;
  };
  EXPECT_EQ(names(annotations("@A(\")\") @io.x.B", false, false)), "A<>(\")\") B<>() ");
  EXPECT_EQ(names(annotations("@A(@B(x))", false, false)), "A<>(@B(x)) ");
  EXPECT_EQ(names(annotations("@B(x)", false, true)), "B<>(x) ");
  EXPECT_EQ(names(annotations("@Foo <T> (x)", false, false)), "Foo<T>(x) ");
  EXPECT_EQ(names(annotations("[HttpGet, ProducesResponseType(200)]", true, false)),
            "HttpGet<>() ProducesResponseType<>(200) ");
  EXPECT_EQ(swag_line("//   @Router /pets/{id} [get]")->args, "/pets/{id} [get]");
  EXPECT_FALSE(swag_line("// Router"));
}

TEST(AnnotScan, Segmentation) {
  const std::vector<Unit> blocks = annotation_blocks(
      "@A\n// note\n\n@B(x,\n  y)\nvoid f() {}\n@C\n}\n@D\n", false);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].annots.size(), 2u);
  EXPECT_EQ(blocks[0].annots[1].args, "x,\n  y");
  EXPECT_EQ(blocks[1].line, 6u);
  EXPECT_EQ(blocks[2].line, 8u);

  const std::vector<Unit> go = go_blocks(
      "// @BasePath /api/base/\n\n// @Summary s\n// @router /pets/{id} [GET]\nfunc a() {}\n"
      "// plain comment\n\n// @Router /x [get,post]\n// @Router /y [get\n");
  ASSERT_EQ(go.size(), 3u);
  ASSERT_EQ(go[1].routes->size(), 1u);
  EXPECT_EQ((*go[1].routes)[0].method, "GET");
  EXPECT_EQ((*go[1].routes)[0].path, "/api/base/pets/{id}");
  EXPECT_EQ((*go[1].routes)[0].raw_path, "/pets/{id}");
  EXPECT_TRUE(go[2].routes->empty());

  const std::vector<Unit> rs = rswag_blocks(
      "get 'early' do\nend\npath '/pets' do\n  get 'lists' do\n    operationId 'list'\n    response(200, 'ok') do\n"
      "    end\n  end\n  post 'no do'\nend\n");
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].annots.size(), 3u);
  EXPECT_EQ((*rs[0].routes)[0].path, "/pets");
}

TEST(AnnotDecl, StatusOf) {
  const struct {
    Tok tok;
    const char* status;
  } cases[] = {
      {{Tok::Kind::Str, "2XX"}, "2XX"},         {{Tok::Kind::Ident, "2XX"}, ""},
      {{Tok::Kind::Str, "default"}, "default"}, {{Tok::Kind::Ident, "default"}, ""},
      {{Tok::Kind::Ident, "200"}, "200"},       {{Tok::Kind::Ident, "099"}, ""},
      {{Tok::Kind::Ident, "600"}, ""},          {{Tok::Kind::Ident, "HttpStatus.OK"}, "200"},
      {{Tok::Kind::Ident, "HttpStatus.TEAPOT"}, ""},
      {{Tok::Kind::Ident, "StatusCodes.Status404NotFound"}, "404"},
      {{Tok::Kind::Ident, "Status20"}, ""},     {{Tok::Kind::Punct, "2"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(c.tok).value_or(""), c.status) << c.tok.text;
}

// One annotated source with a hand-made parse: a METHOD spanning `lines`
// and ROUTE nodes handled by it.
struct JavaFixture {
  tarv_code_domain::FileParse parse;
  NodeId method = NodeId::from_parts("code", tarv_core::RepoId(1), nk::METHOD, "C.m");

  JavaFixture(uint32_t start, uint32_t end) {
    tarv_core::Node m{method, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}};
    m.cells.push_back({ct::POSITION, tarv_core::CellPayload::json("{\"file\":\"C.java\",\"start_line\":" +
                                                                   std::to_string(start) +
                                                                   ",\"end_line\":" + std::to_string(end) + "}")});
    parse.nodes.push_back(std::move(m));
    parse.nav.record(method, "m", "C.m", nk::METHOD, std::nullopt);
  }
  void route(std::string qname, std::vector<tarv_core::Cell> cells = {}) {
    const NodeId r = NodeId::from_parts("code", tarv_core::RepoId(1), nk::ROUTE, qname);
    parse.nodes.push_back(tarv_core::Node{r, tarv_core::RepoId(1), tarv_core::Confidence::Strong, std::move(cells)});
    parse.nav.record(r, qname, qname, nk::ROUTE, std::nullopt);
    parse.edges.push_back(tarv_core::Edge{r, method, tarv_code_domain::edge_category::HANDLED_BY,
                                          tarv_core::Confidence::Strong, {}});
  }
};

contracts::ContractNodes run(std::string_view src, std::string_view lang, const tarv_code_domain::FileParse& parse = {},
                             std::string_view file = "src/C.java") {
  return extract_annotated_ops(src, file, lang, parse, NodeId{}, tarv_core::RepoId(1));
}

TEST(AnnotOps, JavaRoutesFromTheParse) {
  const std::string src =
      "import io.swagger.v3.oas.annotations.Operation;\n"
      "class C {\n"
      "  @Operation(summary = \"List\", operationId = \"list\",\n"
      "    responses = {@ApiResponse(responseCode = \"200\", content = @Content(schema = @Schema(implementation = "
      "Pet.class))),\n"
      "                 @ApiResponse(responseCode = \"404\")})\n"
      "  void m() {}\n"
      "}\n";
  JavaFixture fx(2, 5);
  fx.route("GET /a");
  fx.route("POST /a");
  fx.route("GET /pets");
  fx.route("ANY /pets/{id}");
  fx.route("route:/x", {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(" get ")},
                        {ct::ROUTE_METHOD, tarv_core::CellPayload::json("{\"method\":\"POST\"}")}});
  const contracts::ContractNodes r = run(src, "java", fx.parse);
  std::vector<std::string> qnames;
  for (const auto& n : r.nodes) qnames.push_back(contracts::testing::qname_of(r, n));
  const std::vector<std::string> expected{"contract::src::C::GET:/a", "contract::src::C::POST:/a",
                                          "contract::src::C::get:/x", "contract::src::C::POST:/x"};
  EXPECT_EQ(qnames, expected);
  EXPECT_EQ(contracts::testing::cell_of(r.nodes[0], ct::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"springdoc\",\"method\":\"GET\",\"path\":\"/a\",\"raw_path\":\"/"
            "a\",\"operation_id\":\"list\",\"summary\":\"List\",\"responses\":[\"200\",\"404\"],\"response_types\":{"
            "\"200\":\"Pet\"}}");
  EXPECT_EQ(contracts::testing::cell_of(r.nodes[0], ct::POSITION),
            "{\"file\":\"src/C.java\",\"start_line\":2,\"end_line\":2}");
}

// Nested annotations are read a few levels deep, never to the depth of the
// text: twenty thousand nested operations cost a few passes.
TEST(AnnotOps, DeepNestingIsBounded) {
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += "@Operation(";
      close += ")";
    }
    return "import io.swagger.v3.oas.annotations.Operation;\n"
           "class C {\n"
           "  @Operation(responses = " + open + "@ApiResponse(responseCode = \"201\")" + close + ")\n"
           "  void m() {}\n"
           "}\n";
  };
  JavaFixture fx(2, 3);
  fx.route("GET /a");
  const std::string shallow = contracts::testing::cell_of(run(nested(6), "java", fx.parse).nodes.at(0), ct::ORIGIN);
  EXPECT_NE(shallow.find("\"responses\":[\"201\"]"), std::string::npos) << shallow;
  const contracts::ContractNodes deep = run(nested(20000), "java", fx.parse);
  ASSERT_EQ(deep.nodes.size(), 1u);
  EXPECT_EQ(contracts::testing::cell_of(deep.nodes[0], ct::ORIGIN).find("responses"), std::string::npos);
}

TEST(AnnotOps, NestJsController) {
  const std::string src =
      "import { ApiOkResponse, ApiOperation } from '@nestjs/swagger';\n"
      "@Controller('pets')\n"
      "export class PetsController {\n"
      "  @Get(':id')\n"
      "  @ApiOperation({ summary: 'Get one', operationId: 'getPet' })\n"
      "  @ApiOkResponse({ type: Pet })\n"
      "  get() {}\n"
      "  @Post()\n"
      "  @ApiResponse({ status: HttpStatus.CREATED, type: [Pet] })\n"
      "  create() {}\n"
      "  @Get(':id')\n"
      "  @ApiNotFoundResponse()\n"
      "  again() {}\n"
      "  @Delete()\n"
      "  @ApiExcludeEndpoint()\n"
      "  @ApiOkResponse()\n"
      "  hidden() {}\n"
      "}\n";
  tarv_testing::StderrCapture err;
  const contracts::ContractNodes r = run(src, "typescript", {}, "src/pets.controller.ts");
  const std::string log = err.take();
  ASSERT_EQ(r.nodes.size(), 2u);
  EXPECT_EQ(contracts::testing::cell_of(r.nodes[0], ct::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"nestjs\",\"method\":\"GET\",\"path\":\"/pets/:id\",\"raw_path\":"
            "\"/pets/:id\",\"operation_id\":\"getPet\",\"summary\":\"Get one\",\"responses\":[\"200\",\"404\"],"
            "\"response_types\":{\"200\":\"Pet\"}}");
  EXPECT_EQ(contracts::testing::cell_of(r.nodes[1], ct::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"nestjs\",\"method\":\"POST\",\"path\":\"/pets\",\"raw_path\":"
            "\"/pets\",\"responses\":[\"201\"],\"response_types\":{\"201\":\"Pet[]\"}}");
  EXPECT_EQ(log, "[openapi-annot] framework=nestjs ops=2 unkeyed=0 in src/pets.controller.ts\n");
}

TEST(AnnotOps, GoCSharpAndRuby) {
  auto err = std::make_unique<tarv_testing::StderrCapture>();
  const contracts::ContractNodes go = run(
      "package p\n// @Summary List pets\n// @ID listPets\n// @Success 200,201 {array} model.Pet\n"
      "// @Failure 400 \"bad\"\n// @Router /pets [get]\nfunc A() {}\n\n// @Router /x [get,post]\nfunc B() {}\n",
      "go", {}, "p/h.go");
  EXPECT_EQ(err->take(), "[openapi-annot] framework=swaggo ops=1 unkeyed=1 in p/h.go\n");
  err.reset();
  ASSERT_EQ(go.nodes.size(), 1u);
  EXPECT_EQ(contracts::testing::cell_of(go.nodes[0], ct::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"swaggo\",\"method\":\"GET\",\"path\":\"/pets\",\"raw_path\":\"/"
            "pets\",\"operation_id\":\"listPets\",\"summary\":\"List pets\",\"responses\":[\"200\",\"201\",\"400\"],"
            "\"response_types\":{\"200\":\"model.Pet[]\",\"201\":\"model.Pet[]\"}}");

  JavaFixture fx(2, 4);
  fx.route("GET /api/pets");
  const contracts::ContractNodes cs = run(
      "using Microsoft.AspNetCore.Mvc;\nclass C {\n  [HttpGet]\n  [ProducesResponseType(typeof(List<Pet>))]\n"
      "  public void M() {}\n}\n",
      "csharp", fx.parse, "C.cs");
  ASSERT_EQ(cs.nodes.size(), 1u);
  EXPECT_NE(contracts::testing::cell_of(cs.nodes[0], ct::ORIGIN)
                .find("\"source\":\"aspnet-apiexplorer\",\"method\":\"GET\",\"path\":\"/api/pets\",\"raw_path\":\"/api/"
                      "pets\",\"responses\":[\"200\"],\"response_types\":{\"200\":\"List<Pet>\"}}"),
            std::string::npos);

  const contracts::ContractNodes rb = run(
      "require 'swagger_helper'\npath '/pets' do\n  get 'Lists pets' do\n    operationId 'listPets'\n"
      "    response(200, 'ok') do\n    end\n  end\nend\n",
      "ruby", {}, "spec/pets_spec.rb");
  ASSERT_EQ(rb.nodes.size(), 1u);
  EXPECT_EQ(contracts::testing::cell_of(rb.nodes[0], ct::ORIGIN),
            "{\"provenance\":\"contract\",\"source\":\"rswag\",\"method\":\"GET\",\"path\":\"/pets\",\"raw_path\":\"/"
            "pets\",\"operation_id\":\"listPets\",\"summary\":\"Lists pets\",\"responses\":[\"200\"]}");

  // Kotlin is read by nothing here; a Java file without markers costs nothing.
  EXPECT_TRUE(run("@Operation(summary=\"x\")\nfun f() {}\n", "kotlin").nodes.empty());
  EXPECT_TRUE(run("@Operation(summary=\"x\")\nvoid f() {}\n", "java").nodes.empty());
}

}  // namespace openapi_annot_test
}  // namespace tarv_code_extractors::openapi_annot
