#include "engine/src/history/history_signals.h"

#include "code-domain/src/cell_type.h"

namespace tarv_engine::history_signals {

namespace {

namespace cells = tarv_code_domain::cells;

const tarv_core::Cell* first_attn(std::span<const tarv_core::Cell> list) {
  for (const tarv_core::Cell& c : list)
    if (c.cell_type == tarv_code_domain::cell_type::ATTN) return &c;
  return nullptr;
}

template <typename X>
std::optional<X> read_first(std::span<const tarv_core::Cell> list) {
  const tarv_core::Cell* c = first_attn(list);
  if (!c) return std::nullopt;
  return cells::read<X>(*c);
}

}  // namespace

std::optional<ModuleChurn> module_churn(std::span<const tarv_core::Cell> list) {
  auto a = read_first<ModuleChurn>(list);
  if (!a || a->source != "git") return std::nullopt;
  return a;
}

std::optional<SymbolBlame> symbol_blame(std::span<const tarv_core::Cell> list) {
  auto a = read_first<SymbolBlame>(list);
  if (!a || a->source != "git-blame") return std::nullopt;
  return a;
}

std::optional<PairCounts> pair_counts(std::span<const tarv_core::Cell> list) { return read_first<PairCounts>(list); }

std::optional<int64_t> history_now(const tarv_graph::merged::MergedGraph& graph) {
  std::optional<int64_t> now;
  auto see = [&](int64_t t) {
    if (!now || t > *now) now = t;
  };
  for (const auto& g : graph.repos)
    for (const auto& n : g.nodes) {
      if (auto m = module_churn(n.cells)) see(m->last);
      if (auto b = symbol_blame(n.cells)) see(b->last);
    }
  return now;
}

// The history snapshot reader belongs to the snapshot component; until it
// is wired here, no root has a readable snapshot.
std::optional<std::vector<Transaction>> snapshot_transactions(const std::filesystem::path&) { return std::nullopt; }

}  // namespace tarv_engine::history_signals
