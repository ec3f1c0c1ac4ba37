// The part of the graph a ranking from some seeds can touch: the nodes and
// edges their score can flow along, listed in the whole run's order so the
// plan over them scores exactly as over the whole graph.
#include "activation/src/blast_rank.h"


namespace tarv_activation::blast::detail {

std::optional<Neighbourhood> neighbourhood(const MergedGraph& g, const tarv_activation::ActivationConfig& config,
                                           std::span<const NodeId> seeds) {
  auto support = direct_rank_support(g, config);
  if (!support) return std::nullopt;
  const algo::Adjacency& adj = *support->all;
  const size_t listed = support->listed;
  // Whether score flows over a category (a weight of zero, negative or NaN
  // stops it), tabled for the small ids every category has.
  auto weighs = [&](tarv_core::EdgeCategoryId c) {
    auto it = config.weights.find(c);
    return it == config.weights.end() || it->second > 0.0;
  };
  std::array<bool, 64> small{};
  for (uint32_t c = 0; c < small.size(); ++c) small[c] = weighs(c);
  auto carries = [&](tarv_core::EdgeCategoryId c) { return c.value < small.size() ? small[c.value] : weighs(c); };
  bool out = config.direction != algo::Walk::Backward, in = config.direction != algo::Walk::Forward;
  // Edges are marked in a bit per scan position and read back in scan
  // order, so the neighbourhood keeps the whole run's edge order without a sort.
  std::vector<uint8_t> seen(adj.node_count(), 0);
  std::vector<uint64_t> edge_bits((adj.kept + 63) / 64, 0);
  std::vector<uint32_t> stack;
  for (NodeId s : seeds)
    if (auto i = adj.index_of(s); i && *i < listed && !seen[*i]) {
      seen[*i] = 1;
      stack.push_back(*i);
    }
  if (stack.empty()) return std::nullopt;
  auto visit = [&](std::span<const algo::AdjacencyEntry> run) {
    for (const auto& e : run) {
      if (e.node >= listed || !carries(e.category)) continue;
      edge_bits[e.edge / 64] |= uint64_t{1} << (e.edge % 64);
      if (!seen[e.node]) {
        seen[e.node] = 1;
        stack.push_back(e.node);
      }
    }
  };
  size_t members = 0;
  while (!stack.empty()) {
    uint32_t u = stack.back();
    stack.pop_back();
    ++members;
    if (out) visit(adj.out_run(u));
    if (in) visit(adj.in_run(u));
  }
  // Most of the graph: listing it again costs more than it saves.
  if (members * 2 > listed) return std::nullopt;
  Neighbourhood n{&g, {}, {}};
  for (size_t i = 0; i < listed; ++i)
    if (seen[i]) n.nodes.push_back(adj.ids[i]);
  for (size_t w = 0; w < edge_bits.size(); ++w)
    for (uint64_t bits = edge_bits[w]; bits != 0; bits &= bits - 1)
      n.edge_list.push_back(&support->edge(g, w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
  return n;
}

}  // namespace tarv_activation::blast::detail
