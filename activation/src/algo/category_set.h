#pragma once
// A set of edge categories, the filter an adjacency is built through.
// Sorted ids with binary search: the sets are a few dozen ids at most.
#include <vector>

#include "core/src/ids.h"

namespace tarv_activation::algo {

struct CategorySet {
  std::vector<tarv_core::EdgeCategoryId> ids;  // ascending, no repeats
  bool all_flag = false;                       // every category; `ids` empty

  // The listed categories (any order, repeats allowed); empty matches nothing.
  static CategorySet of(std::vector<tarv_core::EdgeCategoryId> list);
  // Every category, including ids outside the category table.
  static CategorySet all() { return CategorySet{{}, true}; }

  bool contains(tarv_core::EdgeCategoryId id) const;
};

}  // namespace tarv_activation::algo
