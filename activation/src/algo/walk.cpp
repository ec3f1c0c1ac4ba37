#include "activation/src/algo/walk.h"

#include "core/src/diag.h"

namespace tarv_activation::algo {

bool algo_debug() { return tarv_core::diag::debug_switch("ALGO"); }

}  // namespace tarv_activation::algo
