#include "activation/src/algo/delta.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include <absl/container/flat_hash_map.h>
#include <tbb/parallel_sort.h>

#include "activation/src/algo/walk.h"
#include "code-domain/src/cells/text.h"
#include "core/src/diag.h"
#include "core/src/pool.h"

namespace tarv_activation::algo::delta {

using tarv_core::Confidence;
using tarv_core::NodeId;

namespace {

// One node's content: its cells of the sorted `types`, sorted, each once.
Content node_content(const tarv_core::Node& n, std::span<const tarv_core::CellTypeId> types) {
  Content c;
  for (const auto& cell : n.cells) {
    // The type first: reading a cell's text costs more than the test.
    if (!std::binary_search(types.begin(), types.end(), cell.cell_type)) continue;
    if (std::optional<std::string_view> text = tarv_code_domain::cells::text_of(cell)) c.emplace_back(cell.cell_type, *text);
  }
  if (c.size() > 1) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
  }
  return c;
}

// Nodes read per piece of work on the pool.
constexpr size_t kNodesPerPiece = 4096;

}  // namespace

NodeContents content(std::span<const tarv_core::Node* const> nodes, std::span<const tarv_core::CellTypeId> cell_types) {
  std::vector<tarv_core::CellTypeId> types(cell_types.begin(), cell_types.end());
  std::sort(types.begin(), types.end());
  // Each node's own content is independent of the others: pieces of the list
  // read theirs on the pool and join in listed order.
  std::vector<size_t> starts;
  for (size_t s = 0; s < nodes.size(); s += kNodesPerPiece) starts.push_back(s);
  auto pieces = tarv_core::pool::par_map_ordered(starts, [&](size_t start) {
    const size_t end = std::min(nodes.size(), start + kNodesPerPiece);
    NodeContents piece;
    piece.reserve(end - start);
    for (size_t i = start; i < end; ++i) piece.emplace_back(nodes[i]->id, node_content(*nodes[i], types));
    return piece;
  });
  NodeContents out;
  out.reserve(nodes.size());
  for (NodeContents& piece : pieces) std::move(piece.begin(), piece.end(), std::back_inserter(out));
  // By id, in listed order within one id, whose cells pool into its first row.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t w = 0;
  for (size_t r = 0; r < out.size(); ++r) {
    if (w > 0 && out[w - 1].first == out[r].first) {
      Content& into = out[w - 1].second;
      into.insert(into.end(), out[r].second.begin(), out[r].second.end());
      std::sort(into.begin(), into.end());
      into.erase(std::unique(into.begin(), into.end()), into.end());
      continue;
    }
    if (w != r) out[w] = std::move(out[r]);
    ++w;
  }
  out.resize(w);
  return out;
}

const Content* content_of(const NodeContents& contents, NodeId id) {
  auto it = std::lower_bound(contents.begin(), contents.end(), id,
                             [](const auto& row, NodeId key) { return row.first < key; });
  return it != contents.end() && it->first == id ? &it->second : nullptr;
}

namespace {

struct Accepted {
  std::map<NodeId, NodeId> moves;
  uint64_t ignored = 0;
};

Accepted accept_moves(const DeltaSide& before, const NodeContents& before_nodes, const NodeContents& after_nodes,
                      std::span<const Move> candidates) {
  Accepted acc;
  std::set<NodeId> targets;
  for (const auto& [old_id, new_id] : candidates) {
    if (old_id == new_id || !content_of(before_nodes, old_id) || !content_of(after_nodes, new_id) ||
        acc.moves.contains(old_id) || targets.contains(new_id)) {
      ++acc.ignored;
      continue;
    }
    acc.moves.emplace(old_id, new_id);
    targets.insert(new_id);
  }
  // A target may be an id that existed before only when that id moves away
  // in the same delta.
  std::set<NodeId> conflict;
  for (NodeId t : targets)
    if (content_of(before_nodes, t)) conflict.insert(t);
  if (!targets.empty())
    for (const tarv_core::Edge* e : before.edges) {
      if (targets.contains(e->from)) conflict.insert(e->from);
      if (targets.contains(e->to)) conflict.insert(e->to);
    }
  for (;;) {
    std::vector<NodeId> drop;
    for (const auto& [old_id, new_id] : acc.moves)
      if (conflict.contains(new_id) && !acc.moves.contains(new_id)) drop.push_back(old_id);
    if (drop.empty()) break;
    for (NodeId o : drop) acc.moves.erase(o);
    acc.ignored += drop.size();
  }
  return acc;
}

NodeId mapped(const std::map<NodeId, NodeId>& m, NodeId id) {
  auto it = m.find(id);
  return it == m.end() ? id : it->second;
}

}  // namespace

GraphDelta graph_delta(const DeltaSide& before, const DeltaSide& after, const DeltaOptions& options) {
  GraphDelta d;
  // The two sides are read side by side, and so are their edges below.
  const std::array<const DeltaSide*, 2> sides{&before, &after};
  auto contents =
      tarv_core::pool::par_map_ordered(sides, [&](const DeltaSide* s) { return content(s->nodes, options.cells); });
  const NodeContents& before_nodes = contents[0];
  const NodeContents& after_nodes = contents[1];
  Accepted acc = accept_moves(before, before_nodes, after_nodes, options.moves);
  for (const auto& m : acc.moves) d.moved.push_back(m);
  d.ignored_moves = acc.ignored;

  absl::flat_hash_map<NodeId, NodeId> paired;  // after id -> before id
  paired.reserve(before_nodes.size());
  for (const auto& [b, c] : before_nodes) {
    NodeId a = mapped(acc.moves, b);
    if (content_of(after_nodes, a))
      paired.emplace(a, b);
    else
      d.removed.push_back(b);
  }
  {
    // Comparing contents reads every text of both sides: pieces of the
    // after side compare on the pool and join in id order.
    struct Found {
      std::vector<NodeId> added;
      std::vector<NodeId> changed;
    };
    std::vector<size_t> starts;
    for (size_t s = 0; s < after_nodes.size(); s += kNodesPerPiece) starts.push_back(s);
    auto found = tarv_core::pool::par_map_ordered(starts, [&](size_t start) {
      Found f;
      const size_t end = std::min(after_nodes.size(), start + kNodesPerPiece);
      for (size_t i = start; i < end; ++i) {
        const auto& [a, c] = after_nodes[i];
        auto it = paired.find(a);
        if (it == paired.end()) {
          f.added.push_back(a);
        } else if (*content_of(before_nodes, it->second) != c) {
          f.changed.push_back(a);
        }
      }
      return f;
    });
    for (const Found& f : found) {
      d.added.insert(d.added.end(), f.added.begin(), f.added.end());
      d.changed.insert(d.changed.end(), f.changed.begin(), f.changed.end());
    }
  }

  // Each side's edges by key, sorted; a key held by several edges keeps the
  // strongest confidence and, before, the unmapped key of its first edge.
  struct Keyed {
    EdgeKey key;
    EdgeKey unmapped;
    Confidence confidence;
    size_t order;
  };
  auto keyed = [&](const std::vector<const tarv_core::Edge*>& edges, bool map_ends) {
    std::vector<Keyed> out;
    out.reserve(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
      const tarv_core::Edge* e = edges[i];
      EdgeKey unmapped{e->from, e->to, e->category};
      EdgeKey key = map_ends ? EdgeKey{mapped(acc.moves, e->from), mapped(acc.moves, e->to), e->category} : unmapped;
      out.push_back({key, unmapped, e->confidence, i});
    }
    // Keys then positions: a total order, so the parallel sort's result is
    // the one a serial sort gives.
    tarv_core::pool::global().run([&] {
      tbb::parallel_sort(out.begin(), out.end(), [](const Keyed& a, const Keyed& b) {
        if (auto c = a.key <=> b.key; c != 0) return c < 0;
        return a.order < b.order;
      });
    });
    size_t w = 0;
    for (size_t r = 0; r < out.size(); ++r) {
      if (w > 0 && out[w - 1].key == out[r].key) {
        out[w - 1].confidence = std::min(out[w - 1].confidence, out[r].confidence);
        continue;
      }
      out[w++] = out[r];
    }
    out.resize(w);
    return out;
  };
  const std::array<size_t, 2> side_index{0, 1};
  auto keys = tarv_core::pool::par_map_ordered(
      side_index, [&](size_t i) { return keyed(sides[i]->edges, /*map_ends=*/i == 0); });
  const std::vector<Keyed>& before_keys = keys[0];
  const std::vector<Keyed>& after_keys = keys[1];
  size_t j = 0;
  for (const Keyed& b : before_keys) {
    while (j < after_keys.size() && after_keys[j].key < b.key) d.edges_added.push_back(after_keys[j++].key);
    if (j < after_keys.size() && after_keys[j].key == b.key) {
      if (after_keys[j].confidence != b.confidence)
        d.edges_changed.push_back(EdgeChange{b.key, b.confidence, after_keys[j].confidence});
      ++j;
    } else {
      d.edges_removed.push_back(b.unmapped);
    }
  }
  for (; j < after_keys.size(); ++j) d.edges_added.push_back(after_keys[j].key);
  std::sort(d.edges_removed.begin(), d.edges_removed.end());

  if (algo_debug())
    tarv_core::diag::linef("[algo] delta nodes +{} -{} ~{} >{} | edges +{} -{} ~{} | ignored_moves={}",
                           d.added.size(), d.removed.size(), d.changed.size(), d.moved.size(), d.edges_added.size(),
                           d.edges_removed.size(), d.edges_changed.size(), d.ignored_moves);
  return d;
}

}  // namespace tarv_activation::algo::delta
