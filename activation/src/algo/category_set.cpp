#include "activation/src/algo/category_set.h"

#include <algorithm>

#include "activation/src/algo/walk.h"
#include "core/src/diag.h"

namespace tarv_activation::algo {

CategorySet CategorySet::of(std::vector<tarv_core::EdgeCategoryId> list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return CategorySet{std::move(list), false};
}

bool CategorySet::contains(tarv_core::EdgeCategoryId id) const {
  if (all_flag) return true;
  if (ids.empty()) return false;
  return std::binary_search(ids.begin(), ids.end(), id);
}

bool algo_debug() { return tarv_core::diag::debug_switch("ALGO"); }

}  // namespace tarv_activation::algo
