// The evidence record: its exact payload, the tolerant reader, and how
// missing locations are completed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"

namespace evidence_test {

namespace ev = tarv_code_domain::evidence;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::NodeId;

namespace {

Cell json_cell(tarv_core::CellTypeId t, std::string s) { return Cell{t, CellPayload::json(std::move(s))}; }

TEST(Evidence, PayloadText) {
  ev::Evidence e("x");
  EXPECT_EQ(e.to_json(), R"({"emitter":"x","basis":"none"})");
  e.with_rule("r").at("f", 3);
  EXPECT_EQ(e.to_json(), R"({"emitter":"x","rule":"r","file":"f","line":3,"basis":"site"})");
  Cell c = e.to_cell();
  EXPECT_EQ(c.cell_type, ct::EVIDENCE);
  EXPECT_TRUE(c.payload.is_json());

  ev::Evidence odd("p");
  odd.at("a\"b\\c\td", 0);
  EXPECT_EQ(ev::Evidence::read(std::vector<Cell>{odd.to_cell()}), odd);
}

// A site writer's cells spell exactly what the record's own cell spells, for
// every line, with and without the optional texts, escapes included.
TEST(Evidence, SiteWriterMatchesRecordCells) {
  struct Case {
    std::string emitter;
    std::optional<std::string> rule, file;
  };
  const std::vector<Case> cases{{"graph:calls", "module_symbol", std::nullopt},
                                {"graph:go_packages", std::nullopt, std::nullopt},
                                {"p", "r", "dir/a.go"},
                                {"q\"x", "line", "a\"line\":1\tb"}};
  for (const auto& c : cases) {
    tarv_code_domain::cells::SiteEvidence writer(c.emitter, c.rule, c.file);
    for (uint32_t line : {0u, 7u, 10u, 4294967295u}) {
      ev::Evidence e(c.emitter);
      e.rule = c.rule;
      e.file = c.file;
      e.line = line;
      e.basis = ev::Basis::site;
      const Cell want = e.to_cell();
      const Cell got = writer.at(line);
      EXPECT_EQ(got.cell_type, want.cell_type);
      EXPECT_EQ(got.payload.view(), want.payload.view()) << c.emitter << " " << line;
      EXPECT_EQ(got.payload.is_spelt(), want.payload.is_spelt());
      EXPECT_EQ(ev::Evidence::read(std::vector<Cell>{got}), e);
      EXPECT_TRUE(writer.writes(e));
      e.rule = c.rule ? std::nullopt : std::optional<std::string>("other");
      EXPECT_FALSE(writer.writes(e));
    }
  }
}

TEST(Evidence, Reading) {
  struct Case {
    std::string payload;
    std::optional<ev::Evidence> want;
  };
  ev::Evidence x("x");
  ev::Evidence full = ev::Evidence("x").with_rule("r").at("f", 3);
  ev::Evidence from = ev::Evidence("x");
  from.basis = ev::Basis::from_node;
  Case cases[] = {
      {R"({"emitter":"x"})", x},
      {R"({"basis":"site","line":3,"file":"f","rule":"r","emitter":"x"})", full},
      {R"({"emitter":"x","rule":null,"file":null,"line":null})", x},
      {R"({"emitter":"x","extra":1})", x},
      {R"({"emitter":"x","basis":{"from_node":null}})", from},
      {R"(["x","r","f",3,"site"])", full},
      {R"(["x"])", x},
      {R"({"rule":"r","basis":"site"})", std::nullopt},
      {R"({"emitter":"x","line":-1})", std::nullopt},
      {R"({"emitter":"x","line":4294967296})", std::nullopt},
      {R"({"emitter":"x","line":1.0})", std::nullopt},
      {R"({"emitter":"x","basis":"elsewhere"})", std::nullopt},
      {R"({"emitter":"x","emitter":"y"})", std::nullopt},
      {R"({"emitter":"x"} 1)", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["x",null,null,null,"none",6])", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ev::Evidence::parse(c.payload), c.want) << c.payload;

  // The first EVIDENCE cell decides, even when it holds bytes; text payloads read like JSON ones.
  std::vector<Cell> bytes_first{Cell{ct::CODE, CellPayload::text("c")},
                                Cell{ct::EVIDENCE, CellPayload::bytes("{}")}, x.to_cell()};
  EXPECT_EQ(ev::Evidence::read(bytes_first), std::nullopt);
  std::vector<Cell> text{Cell{ct::EVIDENCE, CellPayload::text(R"({"emitter":"x"})")}};
  EXPECT_EQ(ev::Evidence::read(text), x);
  Edge e{NodeId(1), NodeId(2), ec::CALLS, tarv_core::Confidence::Strong, {}};
  EXPECT_EQ(ev::Evidence::of(e), std::nullopt);
  EXPECT_EQ(ev::Evidence::of(std::move(e).with_cell(x.to_cell())), x);
}

TEST(Evidence, Fill) {
  using L = std::optional<ev::Location>;
  L from = ev::Location{"a.go", 4};
  L to = ev::Location{"b.go", 9};
  L to_file_only = ev::Location{"b.go", std::nullopt};
  struct Case {
    const char* name;
    ev::Evidence start;
    tarv_core::EdgeCategoryId cat;
    std::optional<tarv_core::NodeKindId> to_kind;
    L from, to;
    std::optional<std::string> file;
    std::optional<uint32_t> line;
    ev::Basis basis;
  };
  ev::Evidence plain("x");
  ev::Evidence has_file = ev::Evidence("x");
  has_file.file = "keep.go";
  ev::Evidence has_line = ev::Evidence("x");
  has_line.line = 7;
  has_line.basis = ev::Basis::site;
  ev::Evidence says_to = ev::Evidence("x");
  says_to.basis = ev::Basis::to_node;
  Case cases[] = {
      {"file kept", has_file, ec::CALLS, std::nullopt, from, to, "keep.go", std::nullopt, ev::Basis::none},
      {"line takes source file", has_line, ec::CONTAINS, std::nullopt, from, to, "a.go", 7, ev::Basis::site},
      {"line without source", has_line, ec::CALLS, std::nullopt, std::nullopt, to, std::nullopt, 7, ev::Basis::site},
      {"contains prefers target", plain, ec::CONTAINS, std::nullopt, from, to, "b.go", 9, ev::Basis::to_node},
      {"call to endpoint", plain, ec::CALLS, nk::ENDPOINT, from, to, "b.go", 9, ev::Basis::to_node},
      {"call between functions", plain, ec::CALLS, nk::FUNCTION, from, to, "a.go", 4, ev::Basis::from_node},
      {"unknown target kind", plain, ec::CALLS, std::nullopt, from, to, "a.go", 4, ev::Basis::from_node},
      {"fallback to other side", plain, ec::DEFINES, std::nullopt, from, std::nullopt, "a.go", 4, ev::Basis::from_node},
      {"recorded basis decides", says_to, ec::CALLS, std::nullopt, from, to, "b.go", 9, ev::Basis::to_node},
      {"file only", plain, ec::DEFINES, std::nullopt, from, to_file_only, "b.go", std::nullopt, ev::Basis::file},
      {"nothing known", says_to, ec::CALLS, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       ev::Basis::none},
  };
  for (auto c : cases) {
    c.start.fill(c.cat, c.to_kind, c.from, c.to);
    EXPECT_EQ(c.start.file, c.file) << c.name;
    EXPECT_EQ(c.start.line, c.line) << c.name;
    EXPECT_EQ(c.start.basis, c.basis) << c.name;
  }
}

TEST(Evidence, AttachStampAndIntraFileCall) {
  ev::Evidence a("a"), b("b"), fresh("new");
  std::vector<Cell> cells{Cell{ct::CODE, CellPayload::text("c")}, a.to_cell(), json_cell(ct::POSITION, "{}"),
                          b.to_cell()};
  ev::attach(cells, fresh);
  EXPECT_EQ(cells, (std::vector<Cell>{Cell{ct::CODE, CellPayload::text("c")}, fresh.to_cell(),
                                      json_cell(ct::POSITION, "{}")}));
  std::vector<Cell> none{Cell{ct::DOC, CellPayload::text("d")}};
  ev::attach(none, fresh);
  EXPECT_EQ(none.back(), fresh.to_cell());

  Edge plain{NodeId(1), NodeId(2), ec::CALLS, tarv_core::Confidence::Strong, {}};
  std::vector<Edge> edges{plain, Edge(plain).with_cell(Cell{ct::EVIDENCE, CellPayload::bytes("z")}), plain};
  EXPECT_EQ(ev::stamp_missing(edges, "graph:build"), 2u);
  EXPECT_EQ(edges[0].cells, (tarv_core::EdgeCells{ev::Evidence("graph:build").to_cell()}));
  EXPECT_EQ(edges[0].cells, edges[2].cells);
  EXPECT_EQ(edges[1].cells.size(), 1u);
  std::vector<tarv_core::Node> nodes(1);
  EXPECT_EQ(ev::stamp_missing_with(nodes, ev::Evidence("extractor:config")), 1u);

  Edge call = ev::intra_file_call("go", NodeId(5), NodeId(6), 12);
  EXPECT_EQ(call.category, ec::CALLS);
  EXPECT_EQ(call.confidence, tarv_core::Confidence::Strong);
  ASSERT_EQ(call.cells.size(), 1u);
  EXPECT_EQ(call.cells[0].payload.str(), R"({"emitter":"parser:go","rule":"intra_file","line":12,"basis":"site"})");
}

TEST(Evidence, Locate) {
  using L = std::optional<ev::Location>;
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    L want;
  } cases[] = {
      {"position", {json_cell(ct::POSITION, R"({"file":"a.ts","start_line":2,"end_line":5})")}, ev::Location{"a.ts", 2}},
      {"empty file skipped",
       {json_cell(ct::POSITION, R"({"file":"","start_line":1})"), json_cell(ct::POSITION, R"({"file":"b","start_line":0})")},
       ev::Location{"b", 0}},
      {"bad line", {json_cell(ct::POSITION, R"({"file":"a","start_line":-1})")}, ev::Location{"a", std::nullopt}},
      {"bytes and junk skipped",
       {Cell{ct::POSITION, CellPayload::bytes(R"({"file":"x"})")}, json_cell(ct::POSITION, "nope"),
        json_cell(ct::ENDPOINT_HIT, R"({"method":"GET","path":"/a","file":"web/c.py","line":12,"col":5})")},
       ev::Location{"web/c.py", 11}},
      {"route method span", {Cell{ct::ROUTE_METHOD, CellPayload::text(R"({"file":"r.go","line":0})")}},
       ev::Location{"r.go", std::nullopt}},
      {"nothing", {Cell{ct::CODE, CellPayload::text("x")}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ev::locate(c.cells), c.want) << c.name;
}

}  // namespace

}  // namespace evidence_test
