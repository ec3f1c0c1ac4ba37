#include "activation/src/activate.h"

namespace tarv_activation {

Activation activate(std::span<const tarv_core::NodeId> nodes, std::span<const tarv_core::Edge> edges,
                    std::span<const tarv_core::NodeId> seeds, const ActivationConfig& config) {
  plan::ActivatedView view = plan::activate_view(nodes, edges, seeds, config);
  return Activation{std::move(view.ranked), view.iterations};
}

}  // namespace tarv_activation
