#include "store/src/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "core/src/pool.h"
#include "store/src/evidence_read.h"
#include "testing/src/hex.h"

namespace tarv_store::code_section {
namespace strings_test {

using tarv_code_domain::evidence::Evidence;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::NodeId;
namespace cell_type = tarv_code_domain::cell_type;

Edge evidence_edge(CellPayload payload) {
  Edge e{NodeId(1), NodeId(2), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}};
  e.cells.push_back({cell_type::EVIDENCE, std::move(payload)});
  return e;
}

// The texts of the edges' evidence in the order a single pass meets them.
std::vector<std::string> first_met(const std::vector<Edge>& edges) {
  std::vector<std::string> out;
  auto meet = [&](const std::string& t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  for (const Edge& e : edges) {
    const std::optional<Evidence> ev = Evidence::parse(e.cells[0].payload.str());
    if (!ev) continue;
    meet(ev->emitter);
    if (ev->rule) meet(*ev->rule);
    if (ev->file) meet(*ev->file);
  }
  return out;
}

// Payloads that share templates across slices, templates whose hole is not
// the line (each payload then read on its own) and payloads held whole, the
// same texts first met now in one kind and now in another: the table and the
// interned payloads are those of the same records all held whole.
TEST(EvidencePlan, TemplatesSharedAcrossSlicesInternAsWholePayloads) {
  const std::string odd_json = Evidence("e7").at("odd.go", 7).to_json();
  const size_t digit = odd_json.find("e7") + 1;
  const auto odd = tarv_core::make_shared_text(odd_json.substr(0, digit) + odd_json.substr(digit + 1));
  std::vector<Edge> spelt;
  for (uint32_t i = 0; i < 5 * 8192 + 123; ++i) {
    Evidence ev(fmt::format("e{}", i % 7));
    ev.with_rule(fmt::format("r{}", (i / 3) % 5)).at(fmt::format("f{}.go", (i * 7919) % 3001), i % 50);
    switch (i % 4) {
      case 0: spelt.push_back(evidence_edge(CellPayload::json(ev.to_json()))); break;
      case 3:
        spelt.push_back(evidence_edge(
            CellPayload::spelt(tarv_core::PayloadKind::Json, odd, {{static_cast<uint32_t>(digit), 7 + i % 5}})));
        break;
      default: spelt.push_back(evidence_edge(ev.to_cell().payload));
    }
  }
  std::vector<Edge> whole = spelt;
  for (Edge& e : whole) e.cells[0].payload = CellPayload::json(e.cells[0].payload.str());
  std::vector<std::string> expected = first_met(whole);
  expected.insert(expected.begin(), "held");
  std::vector<std::string> a = {"held"}, b = {"held"};
  EXPECT_EQ(intern_evidence(spelt, a).interned, spelt.size());
  EXPECT_EQ(intern_evidence(whole, b).interned, whole.size());
  EXPECT_EQ(a, expected);
  EXPECT_EQ(b, expected);
  EXPECT_EQ(spelt, whole);
}

// Each plan reads its own templates, even where a template of an earlier
// plan, freed since, stood at the same address, and while other plans run.
TEST(EvidencePlan, PlansNeverTakeAnotherPlansTemplates) {
  auto round = [](uint32_t r) {
    const std::string json = Evidence(fmt::format("r{}", r)).at("a.go", 1).to_json();
    const size_t hole = json.find("\"line\":") + 7;
    std::string tmpl = json;
    tmpl.erase(hole, 1);
    const auto shared = tarv_core::make_shared_text(tmpl);
    std::vector<Edge> edges;
    for (uint32_t i = 0; i < 100; ++i)
      edges.push_back(evidence_edge(
          CellPayload::spelt(tarv_core::PayloadKind::Json, shared, {{static_cast<uint32_t>(hole), i}})));
    StringTable table;
    if (intern_evidence(edges, table.strings).interned != edges.size()) return std::string("not interned");
    if (table.strings != std::vector<std::string>{fmt::format("r{}", r), "a.go"}) return fmt::format("table of round {}", r);
    const std::string archived = archive_string_table(table);
    if (expand_evidence(edges, ArchivedStringTable(archived))) return std::string("no expansion");
    for (uint32_t i = 0; i < edges.size(); ++i)
      if (edges[i].cells[0].payload.str() != Evidence(fmt::format("r{}", r)).at("a.go", i).to_json())
        return fmt::format("payload {} of round {}", i, r);
    return std::string();
  };
  for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(round(r), "");
  std::vector<uint32_t> rounds(32);
  for (uint32_t r = 0; r < rounds.size(); ++r) rounds[r] = 100 + r;
  for (const std::string& failure : tarv_core::pool::par_map_ordered(rounds, round)) EXPECT_EQ(failure, "");
}

// The quick reader takes what the full one takes, to the same value and
// end, and refuses what it refuses, from a field that starts mid-buffer.
TEST(QuickVarint, ReadsAsTheFullReader) {
  const char* const cases[] = {
      "00",       "7F",       "80 01",    "FF 7F",    "80 00",   "81 80 01", "FF FF FF FF 0F",
      "FF FF FF FF FF FF FF FF FF 01", "FF FF FF FF FF FF FF FF FF 02", "FF FF FF FF FF FF FF FF FF 81 00",
      "80",       "FF FF",    "",
  };
  for (const char* hex : cases) {
    const std::string bytes = "\x05" + tarv_testing::unhex(hex) + "\x05";
    for (const size_t cut : {bytes.size(), bytes.size() - 1}) {
      const std::string_view field = std::string_view(bytes).substr(0, cut);
      size_t full_pos = 1, quick_pos = 1;
      std::string error;
      const std::optional<uint64_t> full = take_varint(field, full_pos, "v", error);
      uint64_t quick = 0;
      const bool ok = quick_varint(field, quick_pos, quick);
      ASSERT_EQ(ok, full.has_value()) << hex << " cut " << cut;
      if (!ok) continue;
      EXPECT_EQ(quick, *full) << hex;
      EXPECT_EQ(quick_pos, full_pos) << hex;
    }
  }
}

}  // namespace strings_test
}  // namespace tarv_store::code_section
