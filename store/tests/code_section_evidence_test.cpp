#include "store/src/code_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "core/src/pool.h"
#include "store/tests/code_section_fixture.h"
#include "testing/src/hex.h"
#include "testing/src/temp_tree.h"

namespace tarv_store::code_section {
namespace code_section_evidence_test {

using tarv_code_domain::evidence::Basis;
using tarv_code_domain::evidence::Evidence;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::NodeId;
using tarv_core::RepoId;
namespace cell_type = tarv_code_domain::cell_type;
using code_section_fixture::edge;

TEST(InternedEvidence, EncodingVectors) {
  struct Case {
    std::string name;
    std::vector<Evidence> evidence;  // interned in this order; the last one is shown
    std::string hex;
  };
  Evidence full("E");
  full.rule = "R";
  full.line = 41;
  full.basis = Basis::site;
  Evidence bare("E");
  Evidence line0("E");
  line0.line = 0;
  Evidence shared_file("X");
  shared_file.file = "E";
  std::vector<Evidence> many;
  for (int i = 0; i < 128; ++i) many.emplace_back(fmt::format("e{}", i));
  std::vector<Evidence> many129 = many;
  many129.emplace_back("e128");
  const Case cases[] = {
      {"emitter, rule, line 41, site", {full}, "01 00 02 00 2A 01"},
      {"nothing optional", {bare}, "01 00 00 00 00 00"},
      {"line 0 is stored as 1", {line0}, "01 00 00 00 01 00"},
      {"one index for a text used twice", {bare, shared_file}, "01 01 00 01 00 00"},
      {"index 127 is one byte", many, "01 7F 00 00 00 00"},
      {"index 128 is two bytes", many129, "01 80 01 00 00 00 00"},
  };
  for (const Case& k : cases) {
    std::vector<Edge> edges;
    for (const Evidence& ev : k.evidence) edges.push_back(edge(1, 2, ev));
    std::vector<std::string> strings;
    EvidenceCounts counts = intern_evidence(edges, strings);
    EXPECT_EQ(counts.interned, k.evidence.size()) << k.name;
    EXPECT_EQ(tarv_testing::hex(edges.back().cells[0].payload.str()), k.hex) << k.name;
  }
}

TEST(InternedEvidence, KeepsWhatDoesNotRoundTripAndExpandsBack) {
  std::vector<Edge> edges = {edge(1, 2, Evidence("parser:go").with_rule("r").at("a.go", 3))};
  const std::string odd[] = {R"({"emitter": "x"})", R"({"rule":"r","emitter":"x"})", R"({"emitter":"x","extra":1})"};
  for (const std::string& j : odd)
    edges.push_back(Edge{NodeId(3), NodeId(4), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong,
                         {{cell_type::EVIDENCE, CellPayload::json(j)}}});
  const std::vector<Edge> before = edges;
  StringTable table;
  EvidenceCounts counts = intern_evidence(edges, table.strings);
  EXPECT_EQ(counts.interned, 1u);
  EXPECT_EQ(counts.kept, 3u);
  EXPECT_EQ(table.strings, (std::vector<std::string>{"parser:go", "r", "a.go"}));
  const std::string archived = archive_string_table(table);
  ASSERT_FALSE(validate_string_table(archived));
  ASSERT_FALSE(expand_evidence(edges, ArchivedStringTable(archived)));
  EXPECT_EQ(edges, before);
}

// Interns every EVIDENCE cell of `edges` and reads them back in place, each
// to the bytes it had.
void expect_round_trip(std::vector<Edge>& edges) {
  const std::vector<Edge> before = edges;
  StringTable table;
  EXPECT_EQ(intern_evidence(edges, table.strings).interned, before.size());
  const std::string archived = archive_string_table(table);
  ASSERT_FALSE(expand_evidence(edges, ArchivedStringTable(archived)));
  ASSERT_EQ(edges.size(), before.size());
  for (size_t i = 0; i < edges.size(); ++i)
    EXPECT_EQ(edges[i].cells[0].payload.str(), before[i].cells[0].payload.str()) << i;
}

// Records that share some of their texts read back each as its own JSON,
// whichever of them was read first: a line of another width or none, a rule
// or file missing or empty, another basis, texts that need escaping.
TEST(InternedEvidence, RecordsSharingTextsExpandEachToItsOwnBytes) {
  auto at = [](Evidence ev, std::optional<uint32_t> line, Basis basis) {
    ev.line = line;
    ev.basis = basis;
    return ev;
  };
  const Evidence base = Evidence("parser:go").with_rule("call").at("a.go", 9);
  Evidence no_rule = base, empty_rule = base, no_file = base, quoted = base;
  no_rule.rule.reset();
  empty_rule.rule = "";
  no_file.file.reset();
  quoted.emitter = "say \"hi\" \u00e9\n";
  std::vector<Edge> edges;
  for (const Evidence& ev : {base, no_rule, empty_rule, no_file, quoted})
    for (std::optional<uint32_t> line : {std::optional<uint32_t>(9), std::optional<uint32_t>(10),
                                         std::optional<uint32_t>(0), std::optional<uint32_t>(),
                                         std::optional<uint32_t>(4294967295u), std::optional<uint32_t>(100)})
      for (Basis b : {Basis::site, Basis::file}) edges.push_back(edge(1, 2, at(ev, line, b)));
  // A line past what a template's hole can stand at: the payload is held whole.
  Evidence far = base;
  far.file = std::string(70000, 'f');
  edges.push_back(edge(1, 2, far));
  expect_round_trip(edges);
  EXPECT_FALSE(edges.back().cells[0].payload.is_spelt());

  // The same interned bytes over another table (another shard's) read its
  // texts, not those of the table read before.
  std::vector<Edge> first = {edge(1, 2, base)}, second = {edge(1, 2, Evidence("parser:py").with_rule("def").at("b.py", 9))};
  StringTable t1, t2;
  intern_evidence(first, t1.strings);
  intern_evidence(second, t2.strings);
  ASSERT_EQ(first[0].cells[0].payload, second[0].cells[0].payload);
  const std::string a1 = archive_string_table(t1), a2 = archive_string_table(t2);
  ASSERT_FALSE(expand_evidence(first, ArchivedStringTable(a1)));
  ASSERT_FALSE(expand_evidence(second, ArchivedStringTable(a2)));
  EXPECT_EQ(first[0].cells[0].payload.str(), edge(1, 2, base).cells[0].payload.str());
  EXPECT_NE(second[0].cells[0].payload.str(), first[0].cells[0].payload.str());
  EXPECT_NE(second[0].cells[0].payload.str().find("parser:py"), std::string::npos);
}

// More distinct texts than the reader keeps templates for, met in an order
// that revisits each: every record reads back as written, and a record
// read right after one of the same texts shares its template.
TEST(InternedEvidence, ManyTextsInNoOrderExpandEachToItsOwnBytes) {
  constexpr uint32_t kFiles = 20000;
  std::vector<Edge> edges;
  for (uint32_t round = 0; round < 2; ++round)
    for (uint32_t f = 0; f < kFiles; ++f) {
      const uint32_t file = (f * 7919u + round * 13u) % kFiles;
      const std::string path = fmt::format("d/f{}.go", file);
      edges.push_back(edge(1, 2, Evidence("parser:go").with_rule("call").at(path, round * 10 + f % 3)));
      if (f % 5 == 0) edges.push_back(edge(1, 2, Evidence("parser:go").with_rule("call").at(path, 77)));
    }
  expect_round_trip(edges);
  size_t shared = 0;
  for (size_t i = 1; i < edges.size(); ++i) {
    const std::string* tmpl = edges[i].cells[0].payload.template_text();
    if (tmpl && tmpl == edges[i - 1].cells[0].payload.template_text()) ++shared;
  }
  EXPECT_EQ(shared, size_t{2} * kFiles / 5);
}

// Interning on the pool numbers the texts as one pass over the edges would:
// in the order they are first met, after what the table already held.
// Evidence spelt from shared templates is interned as the same JSON held
// whole would be, whatever number a template's hole holds: the line, or
// (in a template no build makes) a digit of another text.
TEST(InternedEvidence, SpeltPayloadsInternAsTheirText) {
  const std::string json = Evidence("e7").with_rule("r").at("a.go", 7).to_json();
  const size_t digit = json.find("e7") + 1;
  const auto odd = tarv_core::make_shared_text(json.substr(0, digit) + json.substr(digit + 1));
  std::vector<Edge> spelt;
  for (uint32_t i = 0; i < 3000; ++i) {
    spelt.push_back(edge(i, i + 1, Evidence(i % 2 ? "parser:go" : "parser:ts").at("a.go", i % 40)));
    spelt.push_back(edge(i, i + 2, Evidence("plain")));
    Edge e{NodeId(i), NodeId(i + 3), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}};
    e.cells.push_back({cell_type::EVIDENCE,
                       CellPayload::spelt(tarv_core::PayloadKind::Json, odd, {{static_cast<uint32_t>(digit), 7 + i % 3}})});
    spelt.push_back(std::move(e));
  }
  std::vector<Edge> whole = spelt;
  for (Edge& e : whole)
    for (Cell& c : e.cells) c.payload = CellPayload::json(c.payload.str());
  std::vector<std::string> a, b;
  EXPECT_EQ(intern_evidence(spelt, a).interned, spelt.size());
  intern_evidence(whole, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(spelt, whole);
}

TEST(InternedEvidence, TextsAreNumberedInTheOrderFirstMet) {
  std::vector<Edge> edges;
  std::vector<std::string> expected = {"held"};
  auto meet = [&](const std::string& s) {
    if (std::find(expected.begin(), expected.end(), s) == expected.end()) expected.push_back(s);
  };
  for (uint32_t i = 0; i < 3 * 8192 + 5; ++i) {
    const std::string emitter = fmt::format("e{}", (i * 31) % 97), rule = fmt::format("r{}", (i * 17) % 4099);
    const std::string file = i % 3 == 0 ? std::string("held") : fmt::format("f{}.go", (i * 7919) % 12289);
    edges.push_back(edge(1, 2, Evidence(emitter).with_rule(rule).at(file, i % 50)));
    meet(emitter);
    meet(rule);
    meet(file);
  }
  std::vector<std::string> strings = {"held"};
  const EvidenceCounts counts = intern_evidence(edges, strings);
  EXPECT_EQ(counts.interned, edges.size());
  EXPECT_EQ(strings, expected);
}

// A shard whose evidence spans more slices than are read at once: the
// texts are still numbered in the order first met, each payload lands on
// its own edge behind those of the windows before, and the JSON that does
// not round-trip is kept wherever it falls.
TEST(InternedEvidence, ManyWindowsOfSlicesInternAsOnePass) {
  const size_t window = 2 * std::max<size_t>(2, tarv_core::pool::global().size());
  const size_t n = (2 * window + 1) * 8192 + 17;
  std::vector<Edge> edges(n, Edge{NodeId(1), NodeId(2), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}});
  std::vector<std::string> expected;
  auto meet = [&](const std::string& t) {
    if (std::find(expected.begin(), expected.end(), t) == expected.end()) expected.push_back(t);
  };
  size_t interned = 0, kept = 0;
  for (size_t i = 0; i < n; i += 997) {
    if (i % 7 == 3) {
      edges[i].cells.push_back({cell_type::EVIDENCE, CellPayload::json(R"({"emitter": "odd"})")});
      ++kept;
      continue;
    }
    const std::string emitter = fmt::format("e{}", i % 5), file = fmt::format("f{}.go", (i / 8192) % 11);
    edges[i] = edge(i, i + 1, Evidence(emitter).at(file, static_cast<uint32_t>(i % 300)));
    meet(emitter);
    meet(file);
    ++interned;
  }
  const std::vector<Edge> before = edges;
  StringTable table;
  const EvidenceCounts counts = intern_evidence(edges, table.strings);
  EXPECT_EQ(counts.interned, interned);
  EXPECT_EQ(counts.kept, kept);
  EXPECT_EQ(table.strings, expected);
  const std::string archived = archive_string_table(table);
  ASSERT_FALSE(expand_evidence(edges, ArchivedStringTable(archived)));
  for (size_t i = 0; i < n; i += 997) EXPECT_EQ(edges[i].cells[0].payload.str(), before[i].cells[0].payload.str()) << i;
}

// Evidence over many slices of a large shard: every edge reads back as
// written, interned or kept as JSON, and of two damaged payloads the first
// in edge order is the one reported.
TEST(InternedEvidence, LargeShardsExpandInEdgeOrder) {
  tarv_testing::TempTree t;
  RepoGraph g;
  g.repo = RepoId(7);
  constexpr uint32_t kEdges = 30000;
  for (uint32_t i = 0; i < kEdges; ++i) {
    Edge e{NodeId(i + 1), NodeId(i + 2), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}};
    if (i % 1000 == 999)
      e.cells.push_back({cell_type::EVIDENCE, CellPayload::json(R"({"emitter": "odd"})")});
    else
      e = std::move(e).with_cell(Evidence("parser:go").with_rule("call").at("a.go", 200 + i).to_cell());
    g.edges.push_back(std::move(e));
  }
  auto shard = encode_repo_graph_counted(g, nullptr);
  ASSERT_TRUE(shard.ok()) << shard.error().display();
  EXPECT_EQ(shard->evidence_interned, kEdges - kEdges / 1000);
  t.write("s.gmap", shard->bytes);
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    ASSERT_TRUE(file.ok());
    auto d = decode_repo_graph_counted(*file, nullptr);
    ASSERT_TRUE(d.ok()) << d.error().display();
    EXPECT_EQ(d->first.edges, g.edges);
  }
  // Emitter 0, rule 1+1, file 2+1, the line plus one, then the basis byte.
  auto damage = [](std::string& bytes, uint32_t edge) {
    std::string needle("\x01\x00\x02\x03", 4);
    put_varint(needle, 200 + edge + 1);
    needle += '\x01';
    const size_t at = bytes.find(needle);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(at, bytes.rfind(needle));
    bytes[at + needle.size() - 1] = 9;
  };
  std::string bytes = shard->bytes;
  damage(bytes, kEdges - 3);
  damage(bytes, kEdges / 2);
  t.write("bad.gmap", bytes);
  auto file = container::MmapContainer::open(t.path("bad.gmap"));
  ASSERT_TRUE(file.ok());
  auto d = decode_repo_graph_counted(*file, nullptr);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message, fmt::format("interned EVIDENCE of edge {} ({} -> {}): unknown basis byte 9", kEdges / 2,
                                           kEdges / 2 + 1, kEdges / 2 + 2));
}

// A payload of a few bytes names its texts by index, so a shard whose cells
// each name one long text under another key (here, another file) would have
// every cell spell its own copy of it: two thousand cells naming 64 KiB
// would ask for 128 MiB. A slice may spell only so much for its stored
// bytes, and such a shard fails early with its reason, through either
// decoder, while as many cells naming a text as long as a path may be read
// back whole.
TEST(InternedEvidence, TextsSpeltPerCellAreBoundedByTheStoredBytes) {
  constexpr uint32_t kCells = 2000;
  auto graph = [&](const std::string& emitter, bool one_file) {
    RepoGraph g;
    g.repo = RepoId(7);
    for (uint32_t i = 0; i < kCells; ++i)
      g.edges.push_back(edge(i + 1, i + 2, Evidence(emitter).at(one_file ? std::string("a.go") : fmt::format("f{}.go", i), i)));
    return g;
  };
  const std::string path(4096, 'p');
  struct Case {
    const char* name;
    RepoGraph g;
    bool loads;
  };
  const Case cases[] = {
      {"a long text under many keys", graph(std::string(64 << 10, 'e'), false), false},
      {"a path's length under many keys", graph(path, false), true},
      {"a path's length under one key", graph(path, true), true},
  };
  tarv_testing::TempTree t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shard = encode_repo_graph_counted(c.g, nullptr);
    ASSERT_TRUE(shard.ok()) << shard.error().display();
    ASSERT_EQ(shard->evidence_interned, kCells);
    t.write("s.gmap", shard->bytes);
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    ASSERT_TRUE(file.ok());
    auto d = decode_repo_graph_counted(*file, nullptr);
    // The same cells expanded in place, as a reader of the edges alone does.
    std::vector<Edge> edges = c.g.edges;
    StringTable table;
    intern_evidence(edges, table.strings);
    const std::string archived = archive_string_table(table);
    const StoreStatus expanded = expand_evidence(edges, ArchivedStringTable(archived));
    if (c.loads) {
      ASSERT_TRUE(d.ok()) << d.error().display();
      EXPECT_EQ(d->first.edges, c.g.edges);
      EXPECT_FALSE(expanded) << expanded->message;
      EXPECT_EQ(edges, c.g.edges);
      continue;
    }
    ASSERT_FALSE(d.ok());
    ASSERT_TRUE(expanded);
    for (const std::string& message : {d.error().message, expanded->message})
      EXPECT_EQ(message.substr(message.find(": ") + 2), "evidence texts spell more than their records could hold")
          << message;
    // Refused at its first cells, not after spelling most of them.
    EXPECT_NE(d.error().message.find("interned EVIDENCE of edge 1 "), std::string::npos) << d.error().message;
  }
}

TEST(InternedEvidence, MalformedPayloads) {
  StringTable table{{"E", "R"}};
  const std::string archived = archive_string_table(table);
  struct Case {
    std::string payload_hex;
    std::string inner;
  };
  const Case cases[] = {
      {"01 00 00 00 00 00 00", "1 trailing byte(s)"},
      {"01 00 00 00 00", "truncated payload: no basis byte at byte 5"},
      {"01 00 00 00 00 05", "unknown basis byte 5"},
      {"01 00 03 00 00 00", "rule index 2 outside the 2-entry strings table"},
      {"01 02 00 00 00 00", "emitter index 2 outside the 2-entry strings table"},
      {"01 00 00 00 81 80 80 80 10 00", "line 4294967296 past u32"},
      {"01 00 00 00 FF FF FF FF FF FF FF FF FF 7F 00", "varint (line) overflows u64"},
      {"01 80", "truncated varint (emitter) at byte 2"},
  };
  for (const Case& k : cases) {
    std::vector<Edge> edges = {Edge{NodeId(7), NodeId(8), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong,
                                    {{cell_type::EVIDENCE, CellPayload::bytes(tarv_testing::unhex(k.payload_hex))}}}};
    StoreStatus e = expand_evidence(edges, ArchivedStringTable(archived));
    ASSERT_TRUE(e) << k.payload_hex;
    EXPECT_EQ(e->message, "interned EVIDENCE of edge 0 (7 -> 8): " + k.inner);
  }
  // Without a table the first interned cell fails on its emitter.
  std::vector<Edge> edges = {Edge{NodeId(7), NodeId(8), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong,
                                  {{cell_type::EVIDENCE, CellPayload::bytes(tarv_testing::unhex("01 00 00 00 00 00"))}}}};
  StoreStatus none = expand_evidence(edges, ArchivedStringTable());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message, "interned EVIDENCE of edge 0 (7 -> 8): emitter index 0 outside the 0-entry strings table");
}

}  // namespace code_section_evidence_test
}  // namespace tarv_store::code_section
