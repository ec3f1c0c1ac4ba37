#pragma once
// The activation preset handed to personalised PageRank and activation
// plans. A fresh copy is made per request (DomainTables::activation_config)
// and each caller adjusts its own copy.
#include <cstdint>

#include <absl/container/flat_hash_map.h>

#include "activation/src/algo/walk.h"
#include "core/src/ids.h"

namespace tarv_activation {

// How a node's edge count adjusts its score after PageRank.
enum class DegreeSpecificity : uint8_t { Off = 0, Inverse = 1, Log = 2 };

struct ActivationConfig {
  absl::flat_hash_map<tarv_core::EdgeCategoryId, double> weights;
  double damping = 0.5;
  uint64_t top_k = 50;  // UINT64_MAX for no cap
  uint64_t max_iterations = 100;
  double tolerance = 0.000001;
  algo::Walk direction = algo::Walk::Forward;
  DegreeSpecificity degree_specificity = DegreeSpecificity::Off;
};

}  // namespace tarv_activation
