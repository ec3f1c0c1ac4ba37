#pragma once
// Lifetimes of edges and nodes over a sequence of graph versions, oldest
// first: for every edge key and node the revisions during which it existed,
// following nodes across id changes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "activation/src/algo/delta.h"

namespace tarv_activation::algo::timeline {

struct EdgeSpan {
  delta::EdgeKey key;
  uint32_t since = 0;
  std::optional<uint32_t> until;  // first revision without it; open at the end

  friend bool operator==(const EdgeSpan&, const EdgeSpan&) = default;
};

struct NodeSpan {
  tarv_core::NodeId node;  // its id at the end of the span
  uint32_t since = 0;
  std::optional<uint32_t> until;
  std::vector<std::pair<uint32_t, tarv_core::NodeId>> ids;  // (revision, id it had before)

  friend bool operator==(const NodeSpan&, const NodeSpan&) = default;
};

struct Timeline {
  std::vector<EdgeSpan> edge_spans;
  std::vector<NodeSpan> node_spans;
  uint32_t revs = 0;
  uint64_t moves_applied = 0;
  uint64_t moves_ignored = 0;
};

class TimelineBuilder {
 public:
  // Revision 0.
  explicit TimelineBuilder(const delta::DeltaSide& first);

  // The next revision; `previous` must be the side fed last.
  void push(const delta::DeltaSide& previous, const delta::DeltaSide& next, std::span<const delta::Move> moves);

  Timeline finish() &&;

 private:
  struct OpenNode {
    uint32_t since;
    std::vector<std::pair<uint32_t, tarv_core::NodeId>> ids;
  };
  std::vector<EdgeSpan> closed_edges_;
  std::vector<NodeSpan> closed_nodes_;
  std::map<delta::EdgeKey, uint32_t> open_edges_;
  std::map<tarv_core::NodeId, OpenNode> open_nodes_;
  uint64_t moves_applied_ = 0;
  uint64_t moves_ignored_ = 0;
  uint32_t last_ = 0;
};

}  // namespace tarv_activation::algo::timeline
