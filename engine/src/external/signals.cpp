#include "engine/src/external/signals.h"

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "graph/src/view.h"

namespace tarv_engine::external::signals {

namespace cells = tarv_code_domain::cells;

namespace {

const tarv_core::Cell* first_attn(std::span<const tarv_core::Cell> cs) {
  for (const tarv_core::Cell& c : cs)
    if (c.cell_type == tarv_code_domain::cell_type::ATTN) return &c;
  return nullptr;
}

}  // namespace

std::optional<ModuleChurn> module_churn(std::span<const tarv_core::Cell> cs) {
  const tarv_core::Cell* c = first_attn(cs);
  if (!c) return std::nullopt;
  std::optional<cells::ModuleAttn> a = cells::read<cells::ModuleAttn>(*c);
  if (!a || a->source != "git") return std::nullopt;
  return ModuleChurn{a->commits, a->lines_added, a->lines_deleted, a->first, a->last, a->window_commits};
}

std::optional<SymbolBlame> symbol_blame(std::span<const tarv_core::Cell> cs) {
  const tarv_core::Cell* c = first_attn(cs);
  if (!c) return std::nullopt;
  std::optional<cells::SymbolAttn> a = cells::read<cells::SymbolAttn>(*c);
  if (!a || a->source != "git-blame") return std::nullopt;
  return SymbolBlame{a->last, a->span_changes};
}

std::optional<PairCounts> pair_counts(std::span<const tarv_core::Cell> cs) {
  const tarv_core::Cell* c = first_attn(cs);
  if (!c) return std::nullopt;
  return cells::read<cells::PairAttn>(*c);
}

std::optional<int64_t> history_now(const tarv_graph::merged::MergedGraph& graph) {
  std::optional<int64_t> now;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes()) {
    std::optional<int64_t> t;
    if (auto m = module_churn(n.cells())) t = m->last;
    else if (auto b = symbol_blame(n.cells())) t = b->last;
    if (t) now = now ? std::max(*now, *t) : *t;
  }
  return now;
}

std::vector<FailEntry> fail_entries(std::span<const tarv_core::Cell> cs) { return cells::fail_entries(cs); }

}  // namespace tarv_engine::external::signals
