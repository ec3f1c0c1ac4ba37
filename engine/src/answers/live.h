#pragma once
// The live set: every node an entry point of the code reaches over the carry
// categories, plus the types of live methods and the implementors of live
// interfaces. A row's `live` flag is membership in it.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "activation/src/algo/category_set.h"
#include "activation/src/plan.h"
#include "core/src/edge.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::answers {

using LiveSet = absl::flat_hash_set<tarv_core::NodeId>;

// Computes the set and prints the "[live] profile=..." line. The graph is
// read-only, so the set is computed once per graph and shared; every call
// still prints its line.
LiveSet entrypoint_reachable(const tarv_graph::merged::MergedGraph& graph);
// The same set without a copy.
std::shared_ptr<const LiveSet> entrypoint_reachable_shared(const tarv_graph::merged::MergedGraph& graph);

// The number of entry kinds of the code domain's entry rule.
uint64_t entry_kind_count();
// "[live] annotate surface={} rows={} live={} entry_kinds={}".
void log_live_annotation(std::string_view surface, size_t rows, size_t live);

class LiveFilter : public tarv_activation::plan::FilterPredicate<tarv_graph::merged::MergedGraph> {
 public:
  explicit LiveFilter(const LiveSet& live) : live_(live) {}
  std::string_view name() const override { return "live"; }
  bool keep(const tarv_graph::merged::MergedGraph&, tarv_core::NodeId node, double) const override {
    if (live_.contains(node)) return true;
    ++dropped_;
    return false;
  }
  uint64_t dropped() const { return dropped_; }

 private:
  const LiveSet& live_;
  mutable uint64_t dropped_ = 0;
};

}  // namespace tarv_engine::answers
