// The derived-index cache is ready slot by slot: a reader must not wait for
// another slot that is still building, readers of one slot share one build,
// and a build that fails leaves the slot for the next reader to build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "graph/src/merged.h"

namespace tarv_graph::testing {
namespace {

using merged::DerivedCache;

const std::vector<uint64_t> kShape = {1};

TEST(DerivedCache, ASlotIsReadWhileAnotherStillBuilds) {
  DerivedCache cache;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> slow_builds{0};
  auto slow = std::async(std::launch::async, [&] {
    return *cache.get<int>("slow", kShape, [&] {
      ++slow_builds;
      released.wait();
      return 1;
    });
  });
  while (slow_builds.load() == 0) std::this_thread::yield();
  // The slow slot is still building: another slot is built and read at once
  // (asked on a thread of its own, so a cache that made it wait fails here
  // rather than hangs).
  auto quick = std::async(std::launch::async, [&] { return *cache.get<int>("quick", kShape, [] { return 2; }); });
  EXPECT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A second reader of the slow slot shares its build.
  auto again = std::async(std::launch::async, [&] { return *cache.get<int>("slow", kShape, [] { return 3; }); });
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(quick.get(), 2);
  EXPECT_EQ(slow.get(), 1);
  EXPECT_EQ(again.get(), 1);
  EXPECT_EQ(slow_builds.load(), 1);
}

TEST(DerivedCache, AFailedBuildIsBuiltAgainByTheNextReader) {
  DerivedCache cache;
  EXPECT_THROW((void)cache.get<int>("x", kShape, []() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(*cache.get<int>("x", kShape, [] { return 4; }), 4);
  // Kept until the shape changes.
  EXPECT_EQ(*cache.get<int>("x", kShape, [] { return 5; }), 4);
  EXPECT_EQ(*cache.get<int>("x", {2}, [] { return 6; }), 6);
}

}  // namespace
}  // namespace tarv_graph::testing
