#include "engine/src/pipeline/steps/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tarv_engine::parallel {
namespace parallel_test {

// Started costliest first, the items still come back in their own order,
// each made once, whatever their costs and however many share one.
TEST(BuildParallel, CostliestFirstKeepsInputOrder) {
  struct Case {
    std::string name;
    std::vector<uint64_t> costs;
  };
  std::vector<uint64_t> mixed;
  for (uint64_t i = 0; i < 200; ++i) mixed.push_back((i * 7919) % 13);
  const std::vector<Case> cases = {
      {"none", {}},
      {"one", {5}},
      {"rising", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"all equal", std::vector<uint64_t>(50, 3)},
      {"mixed with ties", mixed},
  };
  for (const Case& c : cases) {
    std::vector<size_t> items(c.costs.size());
    for (size_t i = 0; i < items.size(); ++i) items[i] = i;
    std::vector<std::atomic<int>> made(items.size());
    const std::vector<std::string> out = par_map_costliest_first(items, c.costs, [&](size_t i) {
      made[i].fetch_add(1);
      return std::to_string(i * 3);
    });
    ASSERT_EQ(out.size(), items.size()) << c.name;
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(out[i], std::to_string(i * 3)) << c.name << " item " << i;
      EXPECT_EQ(made[i].load(), 1) << c.name << " item " << i;
    }
  }
}

}  // namespace parallel_test
}  // namespace tarv_engine::parallel
