#include "engine/src/history/hotspots.h"

#include <algorithm>
#include <compare>
#include <numeric>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "engine/src/answers/scope.h"
#include "engine/src/external/signals.h"
#include "graph/src/view.h"

namespace tarv_engine::hotspots {

namespace {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;

// A module's parent chain is followed at most this far.
constexpr int kMaxClimb = 256;

bool test_or_generated(const tarv_graph::view::NodeRef& n) {
  for (std::string_view word : {"test_fixture", "generated", "generated_proto"})
    if (tarv_code_domain::cells::any_origin_says(n.cells(), "provenance", word)) return true;
  return false;
}

struct Population {
  std::vector<Candidate> modules;
  std::vector<Candidate> symbols;
  bool any_blame = false;
  uint64_t tests_left_out = 0;
  uint64_t out_of_scope = 0;
};

Population candidates(const MergedGraph& graph, const HotspotArgs& args, const answers::Locator& locator,
                      const std::optional<answers::Scope>& scope_path) {
  const bool want_modules = args.level != "symbol";
  const bool want_symbols = args.level != "module";
  // Each record with enough churn, and whether tests or the scope leave it
  // out, read on the pool block by block; the blocks are then taken in node
  // order, an id's first record taken kept.
  enum class Verdict : uint8_t { keep, test, out_of_scope };
  struct Met {
    Candidate c;
    bool module = false;
    Verdict verdict = Verdict::keep;
  };
  struct Block {
    std::vector<Met> met;
    bool any_blame = false;
  };
  constexpr size_t kNodeBlock = 8192;
  const tarv_graph::view::GraphView view(graph);
  const std::vector<Block> blocks =
      tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const tarv_graph::view::GraphView::NodeBlock& b) {
        Block out;
        for (size_t row = b.first; row < b.end; ++row) {
          const tarv_graph::view::NodeRef n = view.node_at(b.graph, row);
          const std::optional<tarv_core::NodeKindId> kind = n.kind();
          if (!kind) continue;
          Met m;
          Candidate& c = m.c;
          c.id = n.id();
          if (*kind == nk::MODULE) {
            auto churn = external::signals::module_churn(n.cells());
            if (!churn || churn->commits < args.min_churn || !want_modules) continue;
            c.churn = churn->commits;
            uint64_t lines = churn->lines_added + churn->lines_deleted;
            if (lines < churn->lines_added) lines = UINT64_MAX;
            c.lines_changed = lines;
            c.last_change = churn->last;
            c.tie = lines;
            m.module = true;
          } else if (*kind == nk::CLASS || *kind == nk::FUNCTION || *kind == nk::METHOD) {
            auto blame = external::signals::symbol_blame(n.cells());
            if (blame) out.any_blame = true;
            if (!blame || blame->span_changes < args.min_churn || !want_symbols) continue;
            c.churn = static_cast<uint32_t>(std::min<uint64_t>(blame->span_changes, UINT32_MAX));
            c.last_change = blame->last;
            c.tie = blame->last;
          } else {
            continue;
          }
          if (!args.include_tests && test_or_generated(n)) {
            m.verdict = Verdict::test;
          } else if (scope_path) {
            auto file = locator.file_of(n.id());
            if (file && !answers::in_scope(locator, n.id(), *file, *scope_path)) m.verdict = Verdict::out_of_scope;
          }
          out.met.push_back(std::move(m));
        }
        return out;
      });
  Population pop;
  absl::flat_hash_set<NodeId> taken;
  for (const Block& b : blocks) {
    pop.any_blame |= b.any_blame;
    for (const Met& m : b.met) {
      if (taken.contains(m.c.id)) continue;
      if (m.verdict == Verdict::test) {
        ++pop.tests_left_out;
        continue;
      }
      if (m.verdict == Verdict::out_of_scope) {
        ++pop.out_of_scope;
        continue;
      }
      taken.insert(m.c.id);
      (m.module ? pop.modules : pop.symbols).push_back(m.c);
    }
  }
  return pop;
}

// PageRank from every node at once; the score map and the iterations run.
uint64_t centrality(const MergedGraph& graph, Population& pop) {
  std::vector<NodeId> seeds;
  absl::flat_hash_set<NodeId> seen;
  const tarv_graph::view::GraphView view(graph);
  for (const tarv_graph::view::NodeRef n : view.nodes())
    if (seen.insert(n.id()).second) seeds.push_back(n.id());
  auto config = tarv_activation::profile::code_tables().activation_config("centrality");
  config.damping = 0.85;
  config.top_k = seeds.size();
  config.direction = tarv_activation::algo::Walk::Forward;
  config.degree_specificity = tarv_activation::DegreeSpecificity::Off;
  auto act = tarv_activation::traversal::activate(graph, seeds, config);
  absl::flat_hash_map<NodeId, double> score;
  for (const auto& [id, s] : act.ranked) score.emplace(id, s);
  auto score_of = [&](NodeId id) {
    auto it = score.find(id);
    return it == score.end() ? 0.0 : it->second;
  };
  for (Candidate& c : pop.symbols) c.centrality = score_of(c.id);
  absl::flat_hash_map<NodeId, size_t> module_at;
  for (size_t i = 0; i < pop.modules.size(); ++i) {
    pop.modules[i].centrality = score_of(pop.modules[i].id);
    module_at.emplace(pop.modules[i].id, i);
  }
  // Each node adds its score to its nearest enclosing module.
  if (!module_at.empty()) {
    seen.clear();
    for (const tarv_graph::view::NodeRef n : view.nodes()) {
      if (!seen.insert(n.id()).second) continue;
      NodeId at = n.id();
      for (int step = 0; step < kMaxClimb; ++step) {
        const std::optional<NodeId> up = view.parent_in(n.graph(), at);
        if (!up) break;
        at = *up;
        if (view.kind_in(n.graph(), at) != nk::MODULE) continue;
        if (auto m = module_at.find(at); m != module_at.end()) pop.modules[m->second].centrality += score_of(n.id());
        break;
      }
    }
  }
  return act.iterations;
}

void write_row(tarv_core::json::Writer& w, const Hotspot& h) {
  w.begin_object().member("level", h.level).member("qname", h.qname).member("kind", h.kind).key("file");
  h.file ? w.string(*h.file) : w.null();
  w.key("line");
  h.line ? w.i64(*h.line) : w.null();
  w.member_u64("churn", h.churn).key("lines_changed");
  h.lines_changed ? w.u64(*h.lines_changed) : w.null();
  w.member_i64("last_change", h.last_change)
      .member_u64("churn_rank", h.churn_rank)
      .member_u64("centrality_rank", h.centrality_rank)
      .member_u64("ranked", h.ranked)
      .member("tier", "heuristic")
      .end_object();
}

absence::Absence empty_answer(const MergedGraph& graph, const HotspotArgs& args, const Population& pop,
                              bool has_head) {
  std::string query = fmt::format("level={} min_churn={} include_tests={}", args.level, args.min_churn,
                                  args.include_tests ? "true" : "false");
  if (args.scope) query += " scope=" + *args.scope;
  std::string reason = "no_history";
  std::string note =
      "no git-history ATTN in the graph; run `tarv history sync <repo>` (add --blame for symbol rows) and rebuild";
  if (has_head) {
    reason = "no_match";
    std::vector<std::string> reasons;
    if (args.level != "symbol") reasons.push_back(fmt::format("no MODULE has >= {} commits", args.min_churn));
    if (args.level != "module")
      reasons.push_back(fmt::format("no FUNCTION / METHOD / CLASS has >= {} blame span changes{}", args.min_churn,
                                    pop.any_blame ? ""
                                                  : " (no blame ATTN: run `tarv history sync <repo> --blame` for "
                                                    "symbol rows)"));
    note = fmt::format("{} in the history window ({} test / generated and {} out-of-scope nodes left out)",
                       fmt::join(reasons, "; "), pop.tests_left_out, pop.out_of_scope);
  }
  absence::Absence a = absence::build(graph, query, reason, note, {}, std::nullopt);
  absence::log(a, "hotspots");
  return a;
}

}  // namespace

std::optional<std::string> parse_level(std::string_view text) {
  if (text == "module" || text == "symbol" || text == "both") return std::string(text);
  return std::nullopt;
}

std::vector<Hotspot> rank(const answers::Locator& locator, const std::vector<Candidate>& cands,
                          std::string_view level, uint64_t top) {
  const size_t n = cands.size();
  std::vector<answers::Located> loc;
  loc.reserve(n);
  for (const Candidate& c : cands) loc.push_back(locator.locate(c.id));
  auto name_then_id = [&](size_t a, size_t b) {
    if (int c = loc[a].qname.compare(loc[b].qname); c != 0) return c < 0;
    return cands[a].id < cands[b].id;
  };
  std::vector<size_t> by_churn(n);
  std::iota(by_churn.begin(), by_churn.end(), 0);
  std::stable_sort(by_churn.begin(), by_churn.end(), [&](size_t a, size_t b) {
    if (cands[a].churn != cands[b].churn) return cands[a].churn > cands[b].churn;
    if (cands[a].tie != cands[b].tie) return cands[a].tie > cands[b].tie;
    return name_then_id(a, b);
  });
  auto churn_rank = competition_ranks(by_churn, n, [&](size_t a, size_t b) {
    return cands[a].churn == cands[b].churn && cands[a].tie == cands[b].tie;
  });
  std::vector<size_t> by_centrality(n);
  std::iota(by_centrality.begin(), by_centrality.end(), 0);
  std::stable_sort(by_centrality.begin(), by_centrality.end(), [&](size_t a, size_t b) {
    auto c = std::strong_order(cands[b].centrality, cands[a].centrality);
    if (c != 0) return c < 0;
    return name_then_id(a, b);
  });
  auto centrality_rank = competition_ranks(by_centrality, n, [&](size_t a, size_t b) {
    return std::strong_order(cands[a].centrality, cands[b].centrality) == 0;
  });
  std::vector<size_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
    unsigned __int128 pa = static_cast<unsigned __int128>(churn_rank[a]) * centrality_rank[a];
    unsigned __int128 pb = static_cast<unsigned __int128>(churn_rank[b]) * centrality_rank[b];
    if (pa != pb) return pa < pb;
    uint64_t ma = std::max(churn_rank[a], centrality_rank[a]);
    uint64_t mb = std::max(churn_rank[b], centrality_rank[b]);
    if (ma != mb) return ma < mb;
    return name_then_id(a, b);
  });
  if (top != 0 && top < rows.size()) rows.resize(top);
  std::vector<Hotspot> out;
  out.reserve(rows.size());
  for (size_t i : rows) {
    Hotspot h;
    h.level = std::string(level);
    h.qname = loc[i].qname;
    h.kind = loc[i].kind;
    h.file = loc[i].file;
    h.line = loc[i].line;
    h.churn = cands[i].churn;
    h.lines_changed = cands[i].lines_changed;
    h.last_change = cands[i].last_change;
    h.churn_rank = churn_rank[i];
    h.centrality_rank = centrality_rank[i];
    h.ranked = n;
    out.push_back(std::move(h));
  }
  return out;
}

Hotspots hotspots(const MergedGraph& graph, const HotspotArgs& args) {
  answers::Locator locator(graph);
  std::optional<answers::Scope> scope_path;
  if (args.scope) scope_path = answers::scope_of(graph, *args.scope);
  Population pop = candidates(graph, args, locator, scope_path);
  uint64_t iterations = 0;
  if (!pop.modules.empty() || !pop.symbols.empty()) iterations = centrality(graph, pop);
  Hotspots out;
  out.history_head = external::signals::history_now(graph);
  out.modules = rank(locator, pop.modules, "module", args.top);
  out.symbols = rank(locator, pop.symbols, "symbol", args.top);
  tarv_core::diag::linef("[hotspots] modules={}/{} symbols={}/{} pagerank_iterations={} head={}", out.modules.size(),
                         pop.modules.size(), out.symbols.size(), pop.symbols.size(), iterations,
                         out.history_head ? std::to_string(*out.history_head) : std::string("-"));
  if (out.modules.empty() && out.symbols.empty())
    out.absence = empty_answer(graph, args, pop, out.history_head.has_value());
  return out;
}

std::string hotspots_json(const Hotspots& h) {
  tarv_core::json::Writer w;
  w.begin_object().key("modules").begin_array();
  for (const Hotspot& r : h.modules) write_row(w, r);
  w.end_array().key("symbols").begin_array();
  for (const Hotspot& r : h.symbols) write_row(w, r);
  w.end_array().key("history_head");
  h.history_head ? w.i64(*h.history_head) : w.null();
  w.key("absence");
  absence::write_absence(w, h.absence);
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::hotspots
