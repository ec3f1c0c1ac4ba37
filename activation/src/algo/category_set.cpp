#include "activation/src/algo/category_set.h"

#include <algorithm>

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

}  // namespace tarv_activation::algo
