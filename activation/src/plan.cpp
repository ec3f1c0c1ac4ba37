#include "activation/src/plan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <absl/container/flat_hash_set.h>

#include "core/src/diag.h"

namespace tarv_activation::plan {

std::string Marker::text() const {
  std::string drops;
  for (size_t i = 0; i < dropped.size(); ++i) {
    if (i) drops.push_back(',');
    drops += fmt::format("{}:{}", dropped[i].first, dropped[i].second);
  }
  return fmt::format(
      "[activation] plan mode={} signals=[{}] filters=[{}] synth=[{}] universe={} kept={} dropped=[{}] synth_cells={}",
      mode, fmt::join(signals, ","), fmt::join(filters, ","), fmt::join(synth, ","), universe, kept, drops,
      synth_cells);
}

bool activation_debug() { return tarv_core::diag::debug_switch("ACTIVATION"); }

void debug_line(const Marker& m) {
  if (activation_debug()) tarv_core::diag::line(m.text());
}

void sort_ranked(Ranked& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.second > b.second) return true;
    if (a.second < b.second) return false;
    return a.first < b.first;
  });
}

Ranked candidate_scores(Ranked ranked, std::span<const tarv_core::NodeId> candidates) {
  // Only the candidates' scores are kept: a handful of seeds ranked over a
  // whole graph needs no map of every node.
  absl::flat_hash_map<tarv_core::NodeId, double> score;
  score.reserve(std::min(ranked.size(), candidates.size()));
  for (tarv_core::NodeId c : candidates) score.try_emplace(c, 0.0);
  for (const auto& [id, s] : ranked)
    if (auto it = score.find(id); it != score.end()) it->second = s;  // a later entry wins
  ranked = {};
  absl::flat_hash_set<tarv_core::NodeId> seen;
  Ranked out;
  for (tarv_core::NodeId c : candidates) {
    if (!seen.insert(c).second) continue;
    const double s = score.find(c)->second;
    out.emplace_back(c, s > 0.0 ? s : 0.0);
  }
  return out;
}

ActivatedView activate_view(std::span<const tarv_core::NodeId> nodes, std::span<const tarv_core::Edge> edges,
                            std::span<const tarv_core::NodeId> seeds, const ActivationConfig& config) {
  return activate_view_over(nodes, edges, seeds, config);
}

}  // namespace tarv_activation::plan
