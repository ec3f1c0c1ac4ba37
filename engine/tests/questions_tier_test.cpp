// The evidence tier of an edge: one row per grading rule.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "engine/src/answers/tier.h"

namespace questions_tier_test {

namespace {

using tarv_code_domain::evidence::Basis;
using tarv_code_domain::evidence::Evidence;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::NodeId;

struct Case {
  const char* name;
  std::optional<std::string> emitter;  // none: no evidence at all
  std::optional<std::string> rule;
  Basis basis;
  std::optional<std::string> file;
  std::optional<uint32_t> line;
  Confidence confidence;
  tarv_core::EdgeCells cells;
  std::string tier;
  std::optional<std::string> note;
};

Cell origin(CellPayload p) { return Cell{tarv_code_domain::cell_type::ORIGIN, std::move(p)}; }

TEST(EdgeTier, GradesEveryRule) {
  const auto S = Confidence::Strong;
  const std::vector<Case> cases = {
      {"no evidence", std::nullopt, {}, Basis::none, {}, {}, S, {}, "derived", "no evidence recorded"},
      {"name-only wins over basis none", "graph:refs", "global_unique", Basis::none, {}, {}, S, {}, "heuristic",
       "name-only binding (global_unique)"},
      {"same rule, other binder", "graph:go_packages", "global_unique", Basis::site, "a.go", 1, S, {}, "fact", {}},
      {"rust tail", "graph:rust_paths", "tail_unique", Basis::site, "a.rs", 1, S, {}, "heuristic",
       "name-only binding (tail_unique)"},
      {"parser without location", "parser:go", {}, Basis::none, {}, {}, S, {}, "derived", "no location recorded"},
      {"parser weak but located", "parser:go", {}, Basis::from_node, {}, {}, Confidence::Weak, {}, "fact", {}},
      {"graph weak without rule", "graph:calls", {}, Basis::site, "a.go", 3, Confidence::Weak, {}, "derived",
       "inferred binding (-, weak confidence)"},
      {"graph medium with rule", "graph:calls", "receiver_type", Basis::site, "a.go", 3, Confidence::Medium, {},
       "derived", "inferred binding (receiver_type, medium confidence)"},
      {"graph strong", "graph:calls", "receiver_type", Basis::site, "a.go", 3, S, {}, "fact", {}},
      {"scip confirms", "scip:scip-go", "confirms:graph:refs/global_unique", Basis::site, "a.go", 9, S, {}, "fact",
       "confirmed by a SCIP index (scip-go) at a.go:10; first emitted by graph:refs (global_unique)"},
      {"scip confirms without slash or line", "scip:x", "confirms:parser:go", Basis::file, "a.go", {}, S, {}, "fact",
       "confirmed by a SCIP index (x) at a.go; first emitted by parser:go"},
      {"scip alone", "scip", {}, Basis::site, "a.go", 0, S, {}, "fact", "resolved by a SCIP index (index)"},
      {"overlay edge, nothing known", "overlay:edge", {}, Basis::site, {}, {}, S, {}, "heuristic",
       "declared in .tarv/overlay.toml by overlay"},
      {"overlay edge, numeric provenance skipped", "overlay:edge", {}, Basis::site, ".tarv/overlay.toml", 4, S,
       {origin(CellPayload::json("{\"provenance\":3}")), origin(CellPayload::bytes("x")),
        origin(CellPayload::text("{\"provenance\":\"accepted\"}"))},
       "heuristic", "declared in .tarv/overlay.toml:5 by accepted"},
      {"overlay stanza without rule", "overlay:http", {}, Basis::site, {}, {}, S, {}, "heuristic",
       "matched by a declared `.tarv/overlay.toml` stanza"},
      {"overlay stanza with rule", "overlay:http", "mount", Basis::site, {}, {}, S, {}, "heuristic",
       "matched by a declared `.tarv/overlay.toml` stanza (mount)"},
      {"history", "history:cochange", {}, Basis::none, {}, {}, S, {}, "heuristic",
       "files change together in git history; not a code reference"},
      {"resolver", "resolver:http", "exact", Basis::none, {}, {}, Confidence::Weak, {}, "derived", {}},
      {"pass", "pass", {}, Basis::site, {}, {}, S, {}, "derived", {}},
      {"unknown stage", "custom:thing", {}, Basis::site, {}, {}, S, {}, "derived", "unknown emitter stage `custom`"},
      {"stage is case-sensitive", "Graph:refs", "global_unique", Basis::site, {}, {}, S, {}, "derived",
       "unknown emitter stage `Graph`"},
  };
  for (const auto& c : cases) {
    Edge e{NodeId(1), NodeId(2), tarv_code_domain::edge_category::CALLS, c.confidence, c.cells};
    std::optional<Evidence> ev;
    if (c.emitter) {
      ev = Evidence(*c.emitter);
      ev->rule = c.rule;
      ev->basis = c.basis;
      ev->file = c.file;
      ev->line = c.line;
    }
    auto [tier, note] = tarv_engine::why::tier_of(ev ? &*ev : nullptr, e);
    EXPECT_EQ(tier, c.tier) << c.name;
    EXPECT_EQ(note, c.note) << c.name;
  }
}

}  // namespace

}  // namespace questions_tier_test
