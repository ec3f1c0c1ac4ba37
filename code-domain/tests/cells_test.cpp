// Each typed cell: its payload bytes, and what its reader makes of spacing,
// escapes, missing and unknown members.
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/argv.h"
#include "code-domain/src/cells/endpoint_hit.h"
#include "code-domain/src/cells/entity_table.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/role.h"
#include "code-domain/src/cells/rpc_package.h"
#include "code-domain/src/cells/site.h"
#include "code-domain/src/node_kind.h"

namespace tarv_code_domain::cells {
namespace cells_test {

using tarv_core::Cell;
using tarv_core::CellPayload;

Cell json(tarv_core::CellTypeId type, std::string text) { return Cell{type, CellPayload::json(std::move(text))}; }

TEST(CellsTest, PositionRoundTripAndReads) {
  const Position p{"src/a \"b\"\\c.go", 3, 9};
  const Cell written = to_cell(p);
  EXPECT_EQ(written.payload.str(), R"({"file":"src/a \"b\"\\c.go","start_line":3,"end_line":9})");
  ASSERT_TRUE(written.payload.is_spelt());
  // A file's positions share one template; the file read in place is a view
  // of it.
  EXPECT_EQ(to_cell(Position{p.file, 30, 90}).payload.template_text(), written.payload.template_text());
  const std::string& tmpl = *written.payload.template_text();
  const std::string_view stored = *stored_position_file(written);
  EXPECT_TRUE(stored.data() >= tmpl.data() && stored.data() + stored.size() <= tmpl.data() + tmpl.size());
  const CompactPosition compact = compact_position(written);
  EXPECT_EQ(compact.file, p.file);
  EXPECT_EQ(compact.start_line, 3u);
  EXPECT_EQ(compact.end_line, 9u);
  EXPECT_TRUE(names_file(written, *p.file));
  EXPECT_EQ(read<Position>(written), p);
  EXPECT_EQ(position_file(written), "src/a \"b\"\\c.go");
  EXPECT_EQ(stored_position_file(written), R"(src/a \"b\"\\c.go)");

  struct Case {
    std::string payload;
    std::optional<Position> read;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {R"( { "file" : "a\u0041.py" , "start_line" : 1 } )", Position{"aA.py", 1, std::nullopt}, "aA.py"},
      {R"({"k":"file","x":{"file":"no"},"file":"a.py"})", Position{"a.py", std::nullopt, std::nullopt}, "a.py"},
      {R"({"start_line":2,"end_line":4})", Position{std::nullopt, 2, 4}, std::nullopt},
      {R"({"file":7})", Position{}, std::nullopt},
      {R"({"file":"x\ud800.py"})", std::nullopt, std::nullopt},
      {R"({"file":"open)", std::nullopt, std::nullopt},
      {"[4,6]", Position{std::nullopt, 4, 6}, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Cell cell = json(cell_type::POSITION, c.payload);
    EXPECT_EQ(read<Position>(cell), c.read) << c.payload;
    EXPECT_EQ(position_file(cell), c.file) << c.payload;
    // The same bytes, spelt where they have both lines, read the same way.
    const Cell spelt{cell_type::POSITION, position_payload(c.payload)};
    EXPECT_EQ(spelt, cell) << c.payload;
    EXPECT_EQ(read<Position>(spelt), c.read) << c.payload;
    EXPECT_EQ(position_file(spelt), c.file) << c.payload;
    EXPECT_EQ(stored_position_file(spelt), stored_position_file(cell)) << c.payload;
  }
  EXPECT_EQ(read<Position>(Cell{cell_type::CODE, CellPayload::json(R"({"file":"a"})")}), std::nullopt);
  EXPECT_EQ(position_file(Cell{cell_type::POSITION, CellPayload::bytes(R"({"file":"a"})")}), std::nullopt);
  const std::vector<Cell> cells{json(cell_type::POSITION, R"({"k":1})"), written};
  EXPECT_EQ(position_file(cells), p.file);
  EXPECT_EQ(to_cell(TextPosition{"infra/main.tf", 2, 5}).payload.str(), "infra/main.tf:2-5");
  EXPECT_EQ(text_position_path(to_cell(TextPosition{"infra/main.tf", 2, 5})), "infra/main.tf");
}

// The file read in place answers as the copying reader does, plain or spelt,
// the file before the numbers or after them, escaped or not.
TEST(CellsTest, CompactPositionFileView) {
  const char* payloads[] = {
      R"({"file":"src/a.go","start_line":3,"end_line":9})",
      R"({"file":"src/a \"b\"\\c.go","start_line":3,"end_line":9})",
      R"({"start_line":3,"end_line":9,"file":"late.go"})",
      R"({"start_line":3,"end_line":9,"file":"la\u0074e.go"})",
      R"({"file":"x\ud800.py","start_line":1,"end_line":2})",
      R"({"file":"open)",
      R"({"start_line":3,"end_line":9})",
      R"({ "file" : "spaced.go" })",
  };
  for (const char* payload : payloads) {
    const Cell plain = json(cell_type::POSITION, payload);
    const Cell spelt{cell_type::POSITION, position_payload(payload)};
    for (const Cell* c : {&plain, &spelt}) {
      std::string scratch = "left over";
      const std::vector<Cell> cells{json(cell_type::CODE, R"({"file":"code.go"})"), *c};
      const std::optional<std::string_view> view = compact_position_file_view(cells, scratch);
      EXPECT_EQ(view ? std::optional<std::string>(*view) : std::nullopt, compact_position_file(cells))
          << payload << (c == &spelt ? " spelt" : "");
    }
  }
  // A plain path is read where it lies: in a spelt payload, its template.
  const Cell spelt = to_cell(Position{"pkg/b.go", 4, 8});
  std::string scratch;
  const std::string_view view = *compact_position_file_view(std::span(&spelt, 1), scratch);
  const std::string& tmpl = *spelt.payload.template_text();
  EXPECT_EQ(view, "pkg/b.go");
  EXPECT_TRUE(view.data() >= tmpl.data() && view.data() + view.size() <= tmpl.data() + tmpl.size());
  const std::vector<Cell> none{json(cell_type::POSITION, R"({"k":1})"),
                               Cell{cell_type::POSITION, CellPayload::text("a.tf:1-2")}};
  EXPECT_EQ(compact_position_file_view(none, scratch), std::nullopt);
}

TEST(CellsTest, OriginRoundTripAndReads) {
  const Origin o{{"provenance", "documentation"}, {"source", "wi\"ki"}};
  const Cell written = to_cell(o);
  EXPECT_EQ(written.payload.str(), R"({"provenance":"documentation","source":"wi\"ki"})");
  EXPECT_EQ(read<Origin>(written), o);
  const Cell spaced = json(cell_type::ORIGIN, R"( {"n": 1, "provenance" : "nav_route", "l":[1]} )");
  EXPECT_EQ(read<Origin>(spaced), (Origin{{"provenance", "nav_route"}}));
  EXPECT_TRUE(origin_says(spaced, "provenance", "nav_route"));
  EXPECT_FALSE(origin_says(spaced, "provenance", "nav"));
  EXPECT_FALSE(origin_says(json(cell_type::ORIGIN, R"({"x":"\"provenance\":\"nav_route\""})"), "provenance",
                           "nav_route"));
  EXPECT_TRUE(any_origin_says(std::vector<Cell>{json(cell_type::ORIGIN, R"({"delivery":"trans\u0070ort"})")},
                              "delivery", "transport"));
  EXPECT_EQ(read<Origin>(json(cell_type::ORIGIN, "{broken")), std::nullopt);
  EXPECT_EQ(read<Origin>(json(cell_type::POSITION, "{}")), std::nullopt);
}

TEST(CellsTest, EndpointHitMembers) {
  const Cell http = json(cell_type::ENDPOINT_HIT,
                         R"({"method":"GET","path":"/a","raw":"http://h/a?q","external" : true,"host":"h\"x"})");
  EXPECT_TRUE(hit_is_external(http));
  EXPECT_EQ(hit_string(http, "raw"), "http://h/a?q");
  EXPECT_EQ(hit_string(http, "missing"), std::nullopt);
  std::vector<std::string_view> hosts;
  EXPECT_TRUE(hit_hosts(http, hosts));
  EXPECT_EQ(hosts, std::vector<std::string_view>{R"(h\"x)"});
  hosts.clear();
  // The hosts are views into the payload: the cell outlives them.
  const Cell graft = json(cell_type::ENDPOINT_HIT, R"({"via":"rpc","hosts":[ "a" , "b" ]})");
  EXPECT_TRUE(hit_hosts(graft, hosts));
  EXPECT_EQ(hosts, (std::vector<std::string_view>{"a", "b"}));
  EXPECT_FALSE(hit_hosts(json(cell_type::ENDPOINT_HIT, R"({"hosts":["a",1]})"), hosts));
  EXPECT_FALSE(hit_hosts(json(cell_type::ENDPOINT_HIT, R"({"via":"ws"})"), hosts));
  EXPECT_FALSE(hit_is_external(json(cell_type::ENDPOINT_HIT, R"({"external":false,"x":"\"external\":true"})")));
  EXPECT_FALSE(hit_is_external(Cell{cell_type::ENDPOINT_HIT, CellPayload::text(R"({"external":true})")}));
}

TEST(CellsTest, RpcPackageRoundTripAndReads) {
  RpcPackage p;
  p.package = "acme.v1";
  p.go_package = "acme/v1;pb\"";
  p.imports = {"a.proto", "b.proto"};
  const Cell written = to_cell(p);
  EXPECT_EQ(written.payload.str(), R"({"package":"acme.v1","go_package":"acme/v1;pb\"","imports":["a.proto","b.proto"]})");
  EXPECT_EQ(read<RpcPackage>(written), p);
  struct Case {
    std::string payload;
    bool reads;
  };
  const Case cases[] = {
      {R"( { "package" : null , "other" : 1 } )", true},
      {R"({"package":1})", false},
      {R"({"imports":["a",2]})", false},
      {"[]", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read<RpcPackage>(json(cell_type::RPC_PACKAGE, c.payload)).has_value(), c.reads) << c.payload;
}

TEST(CellsTest, ArgvRoundTripAndReads) {
  const Argv a{"make", {{"build", "-j\"2\""}, {}}};
  const Cell written = to_cell(a);
  EXPECT_EQ(written.payload.str(), R"({"bin":"make","argv":[["build","-j\"2\""],[]]})");
  EXPECT_EQ(read<Argv>(written), a);
  EXPECT_EQ(read<Argv>(json(cell_type::CODE, R"( {"x":0, "argv" : [ ["a"] ], "bin" : "b"} )")), (Argv{"b", {{"a"}}}));
  EXPECT_EQ(read<Argv>(json(cell_type::CODE, R"({"bin":"x"})")), std::nullopt);
  EXPECT_EQ(read<Argv>(json(cell_type::CODE, R"(["b", [["a"]]])")), (Argv{"b", {{"a"}}}));
  EXPECT_EQ(read<Argv>(json(cell_type::CODE, R"({"bin":"b","argv":[],"bin":"c"})")), std::nullopt);
  EXPECT_EQ(read<Argv>(json(cell_type::CODE, R"({"bin":"b","argv":[]} x)")), std::nullopt);
  EXPECT_EQ(read<Argv>(json(cell_type::CODE, R"({"bin":"x","argv":[[1]]})")), std::nullopt);
  EXPECT_EQ(read<Argv>(Cell{cell_type::CODE, CellPayload::text(R"({"bin":"x","argv":[]})")}), std::nullopt);
}

TEST(CellsTest, EvidenceFullAndPlainReaders) {
  Evidence ev("parser:go");
  ev.with_rule("intra_file").at("a/b \"c\".go", 7);
  const Cell written = to_cell(ev);
  EXPECT_EQ(written.payload.str(), R"({"emitter":"parser:go","rule":"intra_file","file":"a/b \"c\".go","line":7,"basis":"site"})");
  EXPECT_EQ(read<Evidence>(written), ev);
  EXPECT_EQ(read_view(written), std::nullopt);  // an escaped text takes the full reader

  struct Case {
    std::string payload;
    bool full;   // read<Evidence> reads it
    bool plain;  // read_view reads it
  };
  const Case cases[] = {
      {R"({"emitter":"resolver:http","basis":"none"})", true, true},
      {R"({"emitter":"e","file":"f.go","line":0,"basis":"file"})", true, true},
      {R"({"emitter":"e","line":4294967295,"basis":"site"})", true, true},
      {R"({"emitter":"e","line":4294967296,"basis":"site"})", false, false},
      {R"({"emitter":"e","line":07,"basis":"site"})", false, false},
      {R"({ "emitter" : "e", "basis" : "to_node" })", true, false},
      {R"({"emitter":"e","basis":"site","extra":1})", true, false},
      {R"({"basis":"site","emitter":"e"})", true, false},
      {R"({"emitter":"e"})", true, false},
      {R"({"emitter":"e","basis":"elsewhere"})", false, false},
      {R"({"emitter":"e","emitter":"f","basis":"site"})", false, false},
      {R"({"rule":"r","basis":"site"})", false, false},
      {R"({"emitter":"e","basis":"site"} )", true, false},
  };
  for (const Case& c : cases) {
    const Cell owned = json(cell_type::EVIDENCE, c.payload);
    // The same bytes spelt around their line read the same way.
    const Cell spelt{cell_type::EVIDENCE, evidence_payload(c.payload)};
    EXPECT_EQ(spelt, owned) << c.payload;
    for (const Cell& cell : {owned, spelt}) {
      const auto full = read<Evidence>(cell);
      const auto plain = read_view(cell);
      EXPECT_EQ(full.has_value(), c.full) << c.payload;
      ASSERT_EQ(plain.has_value(), c.plain) << c.payload;
      if (!plain) continue;
      // What the plain reader takes, the full one reads the same way.
      ASSERT_TRUE(full) << c.payload;
      EXPECT_EQ(plain->emitter, full->emitter);
      EXPECT_EQ(plain->rule, full->rule);
      EXPECT_EQ(plain->file, full->file);
      EXPECT_EQ(plain->line, full->line);
      EXPECT_EQ(plain->basis, full->basis);
    }
  }
  EXPECT_EQ(read<Evidence>(Cell{cell_type::EVIDENCE, CellPayload::bytes(R"({"emitter":"e"})")}), std::nullopt);
  EXPECT_EQ(read_view(json(cell_type::POSITION, R"({"emitter":"e","basis":"site"})")), std::nullopt);

  // Written back in place, spelt as the writer spells it, from views into the
  // payload being replaced.
  Cell cell = json(cell_type::EVIDENCE, R"({"emitter":"resolver:grpc","rule":"stub","basis":"none"})");
  EvidenceView view = *read_view(cell);
  view.file = view.rule;
  view.line = 3;
  view.basis = evidence::Basis::from_node;
  tarv_core::json::Writer w;
  write_view(cell, view, w);
  Evidence expected("resolver:grpc");
  expected.rule = "stub";
  expected.file = "stub";
  expected.line = 3;
  expected.basis = evidence::Basis::from_node;
  EXPECT_EQ(cell, to_cell(expected));
  EXPECT_TRUE(cell.payload.is_spelt());

  // The same from a spelt record: its views point into its template.
  Cell from_spelt{cell_type::EVIDENCE, evidence_payload(R"({"emitter":"resolver:grpc","rule":"stub","line":12,"basis":"site"})")};
  ASSERT_TRUE(from_spelt.payload.is_spelt());
  view = *read_view(from_spelt);
  const std::string& tmpl = *from_spelt.payload.template_text();
  EXPECT_TRUE(view.rule->data() >= tmpl.data() && view.rule->data() < tmpl.data() + tmpl.size());
  EXPECT_EQ(view.line, 12u);
  view.file = view.rule;
  view.line = 3;
  view.basis = evidence::Basis::from_node;
  write_view(from_spelt, view, w);
  EXPECT_EQ(from_spelt, to_cell(expected));
}

// A spelt record is read once for its template only when its one hole, if
// any, is its line.
TEST(CellsTest, LineTemplateHoldsOnlyALineHole) {
  const Cell with_line{cell_type::EVIDENCE,
                       evidence_payload(R"({"emitter":"pass:tests","file":"a.go","line":41,"basis":"site"})")};
  ASSERT_TRUE(with_line.payload.is_spelt());
  const auto read = read_line_template(with_line);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->holes, 1u);
  EXPECT_EQ(read->view.line, 41u);
  EXPECT_EQ(read->view.file, "a.go");
  const std::string& tmpl = *with_line.payload.template_text();
  EXPECT_EQ(tmpl.substr(0, read->at).substr(read->at - 7), "\"line\":");
  EXPECT_TRUE(read->view.file->data() >= tmpl.data() && read->view.file->data() < tmpl.data() + tmpl.size());

  // No line, no hole: read, with none.
  const auto plain = read_line_template(json(cell_type::EVIDENCE, R"({"emitter":"e","basis":"none"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->holes, 0u);

  // Two holes that spell one line between them, and a record the plain
  // reader refuses.
  const auto tmpl_text = tarv_core::make_shared_text(R"({"emitter":"e","line":,"basis":"site"})");
  const Cell two{cell_type::EVIDENCE, CellPayload::spelt(tarv_core::PayloadKind::Json, tmpl_text, {{22, 4}, {22, 7}})};
  ASSERT_TRUE(two.payload.is_spelt());
  ASSERT_EQ(read_view(two)->line, 47u);
  EXPECT_FALSE(read_line_template(two).has_value());
  EXPECT_FALSE(read_line_template(to_cell(Evidence("e").at("a \"b\".go", 2))).has_value());
}

// The template a record is spelt on, made without spelling the record:
// the same text and hole as the payload `write_view` makes, whatever the
// texts hold; a hole too far in to be kept gives nothing, as the payload
// is then not spelt.
TEST(CellsTest, EvidenceTemplateMatchesTheWrittenPayload) {
  using evidence::Basis;
  const std::string far(70000, 'x');
  struct Case {
    std::string_view emitter;
    std::optional<std::string_view> rule, file;
    std::optional<uint32_t> line;
    Basis basis;
  };
  const Case cases[] = {
      {"parser:go", std::nullopt, std::nullopt, std::nullopt, Basis::none},
      {"parser:go", std::nullopt, "a/b.go", 0, Basis::site},
      {"graph:calls", "module_symbol", "a/b.go", 4294967295u, Basis::from_node},
      {"graph:iface", "r", "q\"uote\\d \x01 \u00e9 \"line\":1.go", 12, Basis::to_node},
      {"e", std::nullopt, "f.go", std::nullopt, Basis::file},
      {"e", "line", "\"line\":", 7, Basis::site},
      {"e", std::nullopt, std::string_view(far), 3, Basis::site},
      {"e", std::nullopt, std::string_view(far), std::nullopt, Basis::file},
  };
  tarv_core::json::Writer w;
  for (const Case& c : cases) {
    const EvidenceView view{c.emitter, c.rule, c.file, c.line, c.basis};
    Cell written;
    write_view(written, view, w);
    const std::optional<uint32_t> at = view_template(view, w);
    const std::string label = std::string(c.emitter) + " " + std::string(c.file.value_or("-")).substr(0, 20);
    ASSERT_EQ(at.has_value(), written.payload.is_spelt()) << label;
    if (!at) continue;
    const CellPayload::Spelling s = written.payload.spelling();
    EXPECT_EQ(w.text(), s.tmpl) << label;
    ASSERT_EQ(s.holes, c.line ? 1u : 0u) << label;
    if (c.line) {
      EXPECT_EQ(*at, s.hole[0].at) << label;
      EXPECT_EQ(s.hole[0].value, *c.line) << label;
    }
  }
}

TEST(CellsTest, RecordFileAndSite) {
  struct Case {
    tarv_core::CellTypeId type;
    CellPayload payload;
    std::optional<std::string> file;
    std::optional<int64_t> line;  // record_site's, when it reads one
  };
  const Case cases[] = {
      {cell_type::POSITION, CellPayload::json(R"({"file":"a\"b.go","start_line":3})"), "a\"b.go", std::nullopt},
      {cell_type::ENDPOINT_HIT, CellPayload::json(R"({"method":"GET","file":"w.ts","line":12})"), "w.ts", 12},
      {cell_type::ROUTE_METHOD, CellPayload::text(R"( {"file":"r.py","line":"x"} )"), "r.py", std::nullopt},
      {cell_type::ROUTE_METHOD, CellPayload::text("GET"), std::nullopt, std::nullopt},
      {cell_type::ENDPOINT_HIT, CellPayload::json(R"({"file":""})"), std::nullopt, std::nullopt},
      {cell_type::ENDPOINT_HIT, CellPayload::json(R"({"file":"a"} x)"), std::nullopt, std::nullopt},
      {cell_type::POSITION, CellPayload::bytes(R"({"file":"a"})"), std::nullopt, std::nullopt},
      {cell_type::CODE, CellPayload::json(R"({"file":"a"})"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Cell cell{c.type, c.payload};
    EXPECT_EQ(record_file(cell), c.file) << c.payload.str();
    auto site = record_site(cell);
    if (c.type == cell_type::POSITION || !c.file) {
      EXPECT_FALSE(site) << c.payload.str();
      continue;
    }
    ASSERT_TRUE(site) << c.payload.str();
    EXPECT_EQ(site->file, c.file);
    EXPECT_EQ(site->line, c.line);
  }
}

TEST(CellsTest, RolesRoundTripAndReads) {
  namespace nk = node_kind;
  const Cell written = to_cell(Roles{{nk::COMPONENT, nk::SERVICE, tarv_core::NodeKindId{9999}}});
  EXPECT_EQ(written.payload.str(), R"({"roles":["COMPONENT","SERVICE"]})");
  EXPECT_EQ(read<Roles>(written), (Roles{{nk::COMPONENT, nk::SERVICE}}));
  struct Case {
    std::string payload;
    std::optional<Roles> read;
  };
  const Case cases[] = {
      {R"( { "x" : "\"roles\":[\"HOOK\"]", "roles" : [ "GUARD" , 5, "nope", "SERVICE" ] } )",
       Roles{{nk::GUARD, nk::SERVICE}}},
      {R"({"roles":[]})", Roles{}},
      {R"({"roles":"SERVICE"})", std::nullopt},
      {R"({"roles":["PIPE")", std::nullopt},
      {R"({"other":1})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read<Roles>(json(cell_type::ROLE, c.payload)), c.read) << c.payload;
  EXPECT_EQ(read<Roles>(Cell{cell_type::ROLE, CellPayload::bytes(R"({"roles":["HOOK"]})")}), std::nullopt);
}

TEST(CellsTest, EntityTableRoundTripAndReads) {
  const EntityTable t{"gorm", "user \"accounts\""};
  const Cell written = to_cell(t);
  EXPECT_EQ(written.payload.str(), R"({"orm":"gorm","table":"user \"accounts\""})");
  EXPECT_EQ(read<EntityTable>(written), t);
  EXPECT_EQ(read<EntityTable>(json(cell_type::CODE, R"( {"table" : "t", "x": [1]} )")), (EntityTable{"", "t"}));
  EXPECT_EQ(read<EntityTable>(json(cell_type::CODE, R"({"orm":"ef","table":3})")), std::nullopt);
  EXPECT_EQ(read<EntityTable>(Cell{cell_type::CODE, CellPayload::text(R"({"table":"t"})")}), std::nullopt);
}

}  // namespace cells_test
}  // namespace tarv_code_domain::cells
