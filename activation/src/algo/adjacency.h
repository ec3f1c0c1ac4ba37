#pragma once
// The capped adjacency index every walk runs on.
//
// A graph view is copied once into dense 32-bit node numbers and both edge
// directions in compressed rows, so a walk touches only flat arrays; NodeIds
// are hashed only while building and by `index_of`. Numbering is fixed by the
// view alone: first its distinct `node_ids` in order, then the dangling ends
// (edge ends the view did not list) in order of first appearance.
#include <algorithm>
#include <cstdint>
#include <ranges>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

#include "activation/src/algo/category_set.h"
#include "activation/src/algo/checked.h"
#include "activation/src/algo/graph_source.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"

namespace tarv_activation::algo {

inline constexpr uint64_t kIndexLimit = 4294967295u;

// Which edges of a view's blocks a walk runs on, beside their category.
using EdgeKeep = absl::FunctionRef<bool(const tarv_core::Edge&)>;

// One kept edge as seen from one end: `node` is the target in the outgoing
// rows and the source in the incoming rows.
struct AdjacencyEntry {
  uint32_t edge;
  uint32_t node;
  tarv_core::EdgeCategoryId category;
};

struct Adjacency {
  std::vector<tarv_core::NodeId> ids;
  absl::flat_hash_map<tarv_core::NodeId, uint32_t> index;
  std::vector<uint32_t> out_offsets{0};
  std::vector<AdjacencyEntry> out_entries;
  std::vector<uint32_t> in_offsets{0};
  std::vector<AdjacencyEntry> in_entries;
  uint64_t kept = 0;

  template <GraphSource G>
  static Adjacency build_capped(const G& view, const CategorySet& categories, uint64_t cap);
  // The same index from a view's node ids and its edges cut into blocks (in
  // edge order), the blocks read on the pool.
  static Adjacency build_from_blocks(std::span<const tarv_core::NodeId> nodes,
                                     std::span<const std::span<const tarv_core::Edge>> blocks,
                                     const CategorySet& categories, uint64_t cap);
  // The same over the edges `keep` keeps: the index `build_capped` gives
  // for a view of those edges alone, in the same order. `keep` is asked of
  // edges of `categories` only, from the pool's threads.
  static Adjacency build_from_blocks(std::span<const tarv_core::NodeId> nodes,
                                     std::span<const std::span<const tarv_core::Edge>> blocks,
                                     const CategorySet& categories, uint64_t cap, EdgeKeep keep);
  // The same, with `beside` run on the pool while the nodes are numbered,
  // which needs no edge: `keep` is asked only once `beside` has returned,
  // so it may read what `beside` makes.
  static Adjacency build_from_blocks(std::span<const tarv_core::NodeId> nodes,
                                     std::span<const std::span<const tarv_core::Edge>> blocks,
                                     const CategorySet& categories, uint64_t cap, EdgeKeep keep,
                                     absl::FunctionRef<void()> beside);

  // Prints the index-limit line (always, not a debug line) and returns the
  // empty adjacency.
  static Adjacency over_limit(std::string_view noun, uint64_t cap);

  uint32_t node_count() const { return static_cast<uint32_t>(ids.size()); }
  std::optional<uint32_t> index_of(tarv_core::NodeId id) const;

  // A node's outgoing run; a number outside the index is an internal error.
  Checked<std::span<const AdjacencyEntry>> outgoing(uint32_t node) const;

  // Unchecked runs for the library's own loops, whose numbers come from the
  // index itself.
  std::span<const AdjacencyEntry> out_run(uint32_t node) const {
    return {out_entries.data() + out_offsets[node], out_entries.data() + out_offsets[node + 1]};
  }
  std::span<const AdjacencyEntry> in_run(uint32_t node) const {
    return {in_entries.data() + in_offsets[node], in_entries.data() + in_offsets[node + 1]};
  }
};

namespace detail {

// An empty node index that takes `n` entries without growing. An absl table
// whose allocation throws while it grows keeps the new capacity over its old
// (or the shared empty) slots, and its destructor then frees memory it does
// not own; so an index only ever grows into a fresh table made here, which
// is dropped unseen when its allocation fails.
absl::flat_hash_map<tarv_core::NodeId, uint32_t> reserved_index(size_t n);

// The non-generic half of `build_capped`: numbering, kept edges and the
// compressed rows. The template only feeds it the view.
class AdjacencyBuilder {
 public:
  AdjacencyBuilder(const CategorySet& categories, uint64_t cap);

  void reserve(size_t nodes, size_t edges);
  // False once the cap is hit; the build is then over.
  bool add_node(tarv_core::NodeId id);
  // Every node of the view in order, each lookup started a block ahead.
  bool add_nodes(std::span<const tarv_core::NodeId> nodes);
  void end_nodes() { listed_ = adj_.ids.size(); }
  // Starts loading the index slot of `id`; lookups of large graphs are
  // cache misses, so callers prefetch a block ahead.
  void prefetch(tarv_core::NodeId id) const { adj_.index.prefetch(id); }
  bool wanted(const tarv_core::Edge& e) const { return categories_.contains(e.category); }
  bool add_edge(const tarv_core::Edge& e);
  // Every edge of the blocks that `keep` keeps (all without one), in
  // order, as `add_edge` would add them.
  bool add_edge_blocks(std::span<const std::span<const tarv_core::Edge>> blocks, const EdgeKeep* keep = nullptr);
  Adjacency finish();
  Adjacency failed() const;

 private:
  bool number(tarv_core::NodeId id, uint32_t& out);
  // Moves the index into a table of twice the room.
  void grow();

  const CategorySet& categories_;
  uint64_t cap_;
  Adjacency adj_;
  size_t listed_ = 0;
  size_t room_ = 0;  // entries the index takes without growing
  uint64_t seen_ = 0;
  std::vector<AdjacencyEntry> kept_;  // (source, target, category) per kept edge
  std::string_view fail_noun_;
};

}  // namespace detail

template <GraphSource G>
Adjacency Adjacency::build_capped(const G& view, const CategorySet& categories, uint64_t cap) {
  detail::AdjacencyBuilder b(categories, cap);
  std::vector<tarv_core::NodeId> nodes = view.node_ids();
  auto&& edges = view.edges();
  if constexpr (std::ranges::sized_range<decltype(edges)>)
    b.reserve(nodes.size(), std::ranges::size(edges));
  else
    b.reserve(nodes.size(), 0);
  constexpr size_t kBlock = 16;
  if (!b.add_nodes(nodes)) return b.failed();
  b.end_nodes();
  if constexpr (std::ranges::random_access_range<decltype(edges)>) {
    size_t m = static_cast<size_t>(std::ranges::size(edges));
    for (size_t i = 0; i < m; ++i) {
      if (i % kBlock == 0) {
        for (size_t j = i; j < std::min(m, i + kBlock); ++j) {
          const tarv_core::Edge& e = edges[j];
          if (!b.wanted(e)) continue;
          b.prefetch(e.from);
          b.prefetch(e.to);
        }
      }
      if (!b.add_edge(edges[i])) return b.failed();
    }
  } else {
    for (const tarv_core::Edge& e : edges)
      if (!b.add_edge(e)) return b.failed();
  }
  return b.finish();
}

}  // namespace tarv_activation::algo
