#include "activation/src/algo/adjacency.h"

#include <algorithm>
#include <new>

#include "activation/src/algo/walk.h"
#include "core/src/diag.h"
#include "core/src/pool.h"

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

absl::flat_hash_map<tarv_core::NodeId, uint32_t> reserved_index(size_t n) {
  using Index = absl::flat_hash_map<tarv_core::NodeId, uint32_t>;
  alignas(Index) unsigned char storage[sizeof(Index)];
  Index* fresh = new (storage) Index();
  // A throw leaves `fresh` unusable but owning nothing: it is not destroyed.
  fresh->reserve(n);
  Index out(std::move(*fresh));
  fresh->~Index();
  return out;
}

AdjacencyBuilder::AdjacencyBuilder(const CategorySet& categories, uint64_t cap)
    // Numbers are 32-bit whatever the caller asks for.
    : categories_(categories), cap_(std::min(cap, kIndexLimit)) {}

void AdjacencyBuilder::grow() {
  const size_t room = std::max<size_t>(64, 2 * room_);
  auto bigger = reserved_index(room);
  for (const auto& [id, n] : adj_.index) bigger.emplace(id, n);
  adj_.index = std::move(bigger);
  room_ = room;
}

bool AdjacencyBuilder::number(tarv_core::NodeId id, uint32_t& out) {
  if (adj_.index.size() >= room_) grow();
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
  if (nodes > room_ && adj_.index.empty()) {
    adj_.index = reserved_index(nodes);
    room_ = nodes;
  }
  adj_.ids.reserve(nodes);
  kept_.reserve(std::min<size_t>(edges, cap_));
}

bool AdjacencyBuilder::add_node(tarv_core::NodeId id) {
  uint32_t ignored;
  return number(id, ignored);
}

bool AdjacencyBuilder::add_nodes(std::span<const tarv_core::NodeId> nodes) {
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i % kAhead == 0)
      for (size_t j = i; j < std::min(nodes.size(), i + kAhead); ++j) prefetch(nodes[j]);
    if (!add_node(nodes[i])) return false;
  }
  return true;
}

bool AdjacencyBuilder::add_edge_blocks(std::span<const std::span<const tarv_core::Edge>> blocks,
                                       const EdgeKeep* keep) {
  size_t edges = 0;
  for (std::span<const tarv_core::Edge> b : blocks) edges += b.size();
  // Read side by side only while no cap can be met: every edge kept and
  // both its ends new would still fit. The numbers are then those of one
  // pass, and so is a failure.
  if (blocks.size() < 2 || edges > cap_ || adj_.ids.size() + 2 * edges > cap_) {
    for (std::span<const tarv_core::Edge> b : blocks)
      for (const tarv_core::Edge& e : b) {
        if (keep && categories_.contains(e.category) && !(*keep)(e)) {
          ++seen_;
          continue;
        }
        if (!add_edge(e)) return false;
      }
    return true;
  }
  // Each block's kept edges are written in their place with the ends the
  // nodes numbered; an end they did not is left for the pass below, which
  // numbers such ends in edge order, as one pass meets them (the source
  // before the target). With `keep`, the count marks the edges it keeps.
  std::vector<size_t> numbers(blocks.size());
  for (size_t b = 0; b < blocks.size(); ++b) numbers[b] = b;
  struct Counted {
    size_t kept = 0;
    std::vector<uint8_t> taken;  // with `keep`: per edge, whether it is kept
  };
  std::vector<Counted> counted = tarv_core::pool::par_map_ordered(numbers, [&](size_t b) {
    Counted c;
    if (keep) c.taken.resize(blocks[b].size());
    for (size_t i = 0; i < blocks[b].size(); ++i) {
      const tarv_core::Edge& e = blocks[b][i];
      if (!categories_.contains(e.category) || (keep && !(*keep)(e))) continue;
      if (keep) c.taken[i] = 1;
      ++c.kept;
    }
    return c;
  });
  std::vector<size_t> first(blocks.size() + 1, kept_.size());
  for (size_t b = 0; b < blocks.size(); ++b) first[b + 1] = first[b] + counted[b].kept;
  kept_.resize(first.back());
  const auto& index = adj_.index;
  using Missing = std::vector<std::pair<uint32_t, tarv_core::NodeId>>;  // block entry * 2 + (0 source, 1 target)
  std::vector<Missing> missing = tarv_core::pool::par_map_ordered(numbers, [&](size_t b) {
    Missing out;
    const std::span<const tarv_core::Edge> block = blocks[b];
    const std::vector<uint8_t>& taken = counted[b].taken;
    auto takes = [&](size_t i) { return keep ? taken[i] != 0 : categories_.contains(block[i].category); };
    AdjacencyEntry* into = kept_.data() + first[b];
    uint32_t k = 0;
    constexpr size_t kAhead = 16;
    auto end_of = [&](tarv_core::NodeId id, uint32_t side) {
      auto it = index.find(id);
      if (it != index.end()) return it->second;
      out.emplace_back(k * 2 + side, id);
      return uint32_t{0};
    };
    for (size_t i = 0; i < block.size(); ++i) {
      if (i % kAhead == 0)
        for (size_t j = i; j < std::min(block.size(), i + kAhead); ++j)
          if (takes(j)) {
            index.prefetch(block[j].from);
            index.prefetch(block[j].to);
          }
      if (!takes(i)) continue;
      const tarv_core::Edge& e = block[i];
      const uint32_t from = end_of(e.from, 0), to = end_of(e.to, 1);
      into[k++] = AdjacencyEntry{from, to, e.category.value};
    }
    return out;
  });
  seen_ += edges;
  for (size_t b = 0; b < blocks.size(); ++b)
    for (const auto& [at, id] : missing[b]) {
      uint32_t n = 0;
      if (!number(id, n)) return false;
      AdjacencyEntry& k = kept_[first[b] + at / 2];
      (at % 2 == 0 ? k.edge : k.node) = n;
    }
  return true;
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

}  // namespace detail

namespace {

Adjacency index_of_blocks(std::span<const tarv_core::NodeId> nodes,
                          std::span<const std::span<const tarv_core::Edge>> blocks, const CategorySet& categories,
                          uint64_t cap, const EdgeKeep* keep, const absl::FunctionRef<void()>* beside = nullptr) {
  detail::AdjacencyBuilder b(categories, cap);
  size_t edges = 0;
  for (std::span<const tarv_core::Edge> block : blocks) edges += block.size();
  bool numbered = false;
  auto number_nodes = [&] {
    b.reserve(nodes.size(), edges);
    numbered = b.add_nodes(nodes);
    if (numbered) b.end_nodes();
  };
  if (beside) {
    const std::vector<int> tasks = {0, 1};
    tarv_core::pool::par_map_ordered(tasks, [&](int task) {
      if (task == 0)
        number_nodes();
      else
        (*beside)();
      return 0;
    });
  } else {
    number_nodes();
  }
  if (!numbered) return b.failed();
  if (!b.add_edge_blocks(blocks, keep)) return b.failed();
  return b.finish();
}

}  // namespace

Adjacency Adjacency::build_from_blocks(std::span<const tarv_core::NodeId> nodes,
                                       std::span<const std::span<const tarv_core::Edge>> blocks,
                                       const CategorySet& categories, uint64_t cap) {
  return index_of_blocks(nodes, blocks, categories, cap, nullptr);
}

Adjacency Adjacency::build_from_blocks(std::span<const tarv_core::NodeId> nodes,
                                       std::span<const std::span<const tarv_core::Edge>> blocks,
                                       const CategorySet& categories, uint64_t cap, EdgeKeep keep) {
  return index_of_blocks(nodes, blocks, categories, cap, &keep);
}

Adjacency Adjacency::build_from_blocks(std::span<const tarv_core::NodeId> nodes,
                                       std::span<const std::span<const tarv_core::Edge>> blocks,
                                       const CategorySet& categories, uint64_t cap, EdgeKeep keep,
                                       absl::FunctionRef<void()> beside) {
  return index_of_blocks(nodes, blocks, categories, cap, &keep, &beside);
}

namespace detail {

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
  // The two directions fill lists of their own: side by side once large.
  constexpr size_t kRowsApart = size_t{1} << 16;
  const std::vector<int> sides = {0, 1};
  auto fill = [&](int side) {
    if (side == 0) fill_rows(n, kept_, true, adj_.out_offsets, adj_.out_entries);
    else fill_rows(n, kept_, false, adj_.in_offsets, adj_.in_entries);
    return 0;
  };
  if (kept_.size() >= kRowsApart) tarv_core::pool::par_map_ordered(sides, fill);
  else
    for (int side : sides) fill(side);
  adj_.kept = kept_.size();
  if (algo_debug())
    tarv_core::diag::linef("[algo] adjacency nodes={} dangling={} kept={} of {} edges", listed_, n - listed_,
                           adj_.kept, seen_);
  return std::move(adj_);
}

}  // namespace detail
}  // namespace tarv_activation::algo
