#pragma once
// Seeded activation: the ranking alone and the number of iterations run.
#include <cstdint>
#include <span>

#include "activation/src/plan.h"

namespace tarv_activation {

struct Activation {
  plan::Ranked ranked;
  uint64_t iterations = 0;
};

Activation activate(std::span<const tarv_core::NodeId> nodes, std::span<const tarv_core::Edge> edges,
                    std::span<const tarv_core::NodeId> seeds, const ActivationConfig& config);

}  // namespace tarv_activation
