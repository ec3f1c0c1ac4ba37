#include "activation/src/algo/adjacency.h"

#include <algorithm>

#include "activation/src/algo/walk.h"
#include "core/src/diag.h"

namespace tarv_activation::algo {

Adjacency Adjacency::over_limit(std::string_view noun, uint64_t cap) {
  tarv_core::diag::linef("[algo] adjacency: more than {} {} - u32 index limit, returning an empty index", cap, noun);
  return Adjacency{};
}

std::optional<uint32_t> Adjacency::index_of(tarv_core::NodeId id) const {
  auto it = index.find(id);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

Checked<std::span<const AdjacencyEntry>> Adjacency::outgoing(uint32_t node) const {
  if (node >= ids.size())
    return InternalError{fmt::format("adjacency: node number {} outside an index of {} nodes", node, ids.size())};
  return out_run(node);
}

namespace detail {

AdjacencyBuilder::AdjacencyBuilder(const CategorySet& categories, uint64_t cap)
    // Numbers are 32-bit whatever the caller asks for.
    : categories_(categories), cap_(std::min(cap, kIndexLimit)) {}

bool AdjacencyBuilder::number(tarv_core::NodeId id, uint32_t& out) {
  auto [it, fresh] = adj_.index.try_emplace(id, 0);
  if (!fresh) {
    out = it->second;
    return true;
  }
  if (adj_.ids.size() == cap_) {
    adj_.index.erase(it);
    fail_noun_ = "nodes";
    return false;
  }
  it->second = static_cast<uint32_t>(adj_.ids.size());
  adj_.ids.push_back(id);
  out = it->second;
  return true;
}

void AdjacencyBuilder::reserve(size_t nodes, size_t edges) {
  // A hint only: the view may list fewer distinct nodes, or filter edges out.
  nodes = std::min<size_t>(nodes, cap_);
  adj_.index.reserve(nodes);
  adj_.ids.reserve(nodes);
  kept_.reserve(std::min<size_t>(edges, cap_));
}

bool AdjacencyBuilder::add_node(tarv_core::NodeId id) {
  uint32_t ignored;
  return number(id, ignored);
}

bool AdjacencyBuilder::add_edge(const tarv_core::Edge& e) {
  ++seen_;
  if (!categories_.contains(e.category)) return true;
  if (kept_.size() == cap_) {
    fail_noun_ = "kept edges";
    return false;
  }
  uint32_t s, t;
  if (!number(e.from, s) || !number(e.to, t)) return false;
  kept_.push_back(AdjacencyEntry{s, t, e.category.value});
  return true;
}

Adjacency AdjacencyBuilder::failed() const { return Adjacency::over_limit(fail_noun_, cap_); }

namespace {

// Counting sort of the kept edges by one end (`edge` holds the source and
// `node` the target of each kept triple), keeping kept-edge order.
void fill_rows(size_t n, const std::vector<AdjacencyEntry>& kept, bool by_source, std::vector<uint32_t>& offsets,
               std::vector<AdjacencyEntry>& entries) {
  offsets.assign(n + 1, 0);
  for (const auto& k : kept) ++offsets[(by_source ? k.edge : k.node) + 1];
  for (size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
  entries.resize(kept.size());
  for (size_t e = 0; e < kept.size(); ++e) {
    const auto& k = kept[e];
    uint32_t key = by_source ? k.edge : k.node, other = by_source ? k.node : k.edge;
    entries[next[key]++] = AdjacencyEntry{static_cast<uint32_t>(e), other, k.category};
  }
}

}  // namespace

Adjacency AdjacencyBuilder::finish() {
  size_t n = adj_.ids.size();
  fill_rows(n, kept_, true, adj_.out_offsets, adj_.out_entries);
  fill_rows(n, kept_, false, adj_.in_offsets, adj_.in_entries);
  adj_.kept = kept_.size();
  if (algo_debug())
    tarv_core::diag::linef("[algo] adjacency nodes={} dangling={} kept={} of {} edges", listed_, n - listed_,
                           adj_.kept, seen_);
  return std::move(adj_);
}

}  // namespace detail
}  // namespace tarv_activation::algo
