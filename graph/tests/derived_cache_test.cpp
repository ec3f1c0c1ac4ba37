// The derived-index cache is ready slot by slot: a reader must not wait for
// another slot that is still building, readers of one slot share one build,
// and a build that fails leaves the slot for the next reader to build. Builds
// run their own work on the worker pool, and are read from pool threads and
// from inside other builds, so none of that may deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/src/pool.h"
#include "graph/src/merged.h"

namespace tarv_graph::testing {
namespace derived_cache_test {

using merged::DerivedCache;

const std::vector<uint64_t> kShape = {1};

// Runs `body` and fails the whole run if it has not returned within a
// minute: a deadlock then reports instead of hanging the suite.
void finishes_in_time(const char* what, std::function<void()> body) {
  std::packaged_task<void()> task(std::move(body));
  std::future<void> done = task.get_future();
  std::thread(std::move(task)).detach();
  if (done.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    std::fprintf(stderr, "deadlock: %s did not finish\n", what);
    std::_Exit(1);
  }
  done.get();
}

// Work spread over the pool, as the index builds do; each item takes a
// little while so that other threads come while it runs.
int pooled_sum(int items) {
  std::vector<int> xs(static_cast<size_t>(items), 1);
  int sum = 0;
  for (int v : tarv_core::pool::par_map_ordered(xs, [](int x) {
         std::this_thread::sleep_for(std::chrono::microseconds(200));
         return x;
       }))
    sum += v;
  return sum;
}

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

// `ready` answers at once: nothing while a slot is absent or building (it
// neither builds nor waits), the value once built, nothing again after the
// shape changed.
TEST(DerivedCache, ReadyNeverBuildsNorWaits) {
  DerivedCache cache;
  EXPECT_EQ(cache.ready<int>("slot", kShape), nullptr);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  auto build = std::async(std::launch::async, [&] {
    return *cache.get<int>("slot", kShape, [&] {
      started = true;
      released.wait();
      return 7;
    });
  });
  while (!started.load()) std::this_thread::yield();
  auto peek = std::async(std::launch::async, [&] { return cache.ready<int>("slot", kShape); });
  ASSERT_EQ(peek.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(peek.get(), nullptr);
  release.set_value();
  EXPECT_EQ(build.get(), 7);
  auto built = cache.ready<int>("slot", kShape);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(*built, 7);
  EXPECT_EQ(cache.ready<int>("slot", {2}), nullptr);
}

TEST(DerivedCache, AFailedBuildIsBuiltAgainByTheNextReader) {
  DerivedCache cache;
  EXPECT_THROW((void)cache.get<int>("x", kShape, []() -> int { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(*cache.get<int>("x", kShape, [] { return 4; }), 4);
  // Kept until the shape changes.
  EXPECT_EQ(*cache.get<int>("x", kShape, [] { return 5; }), 4);
  EXPECT_EQ(*cache.get<int>("x", {2}, [] { return 6; }), 6);
}

// What a load does: one thread warms the indexes on the pool while the
// caller's threads ask for the same ones at once. Builds spread their work
// on the pool and read other slots from inside it; every reader, on a pool
// thread or not, gets the one value each slot was built with.
TEST(DerivedCache, ReadersOnAndOffThePoolShareBuildsWithoutDeadlock) {
  for (int round = 0; round < 20; ++round) {
    DerivedCache cache;
    std::atomic<int> base_builds{0};
    std::atomic<int> upper_builds{0};
    auto base = [&] {
      return *cache.get<int>("base", kShape, [&] {
        ++base_builds;
        return pooled_sum(32);
      });
    };
    // Reads `base` from inside its own pooled work.
    auto upper = [&] {
      return *cache.get<int>("upper", kShape, [&] {
        ++upper_builds;
        std::vector<int> xs(16, 0);
        int sum = 0;
        for (int v : tarv_core::pool::par_map_ordered(xs, [&](int) { return base(); })) sum += v;
        return sum;
      });
    };
    finishes_in_time("readers of shared slots", [&] {
      std::vector<int> asks(24);
      std::vector<std::future<int>> callers;
      // Warming: every ask on the pool.
      callers.push_back(std::async(std::launch::async, [&] {
        int sum = 0;
        for (int v : tarv_core::pool::par_map_ordered(asks, [&](int) { return base() + upper(); })) sum += v;
        return sum / static_cast<int>(asks.size());
      }));
      // Questions from threads of their own, some first to a slot.
      for (int t = 0; t < 4; ++t)
        callers.push_back(std::async(std::launch::async, [&, t] { return t % 2 == 0 ? upper() + base() : base() + upper(); }));
      for (auto& c : callers) EXPECT_EQ(c.get(), 32 + 16 * 32);
    });
    EXPECT_EQ(base_builds.load(), 1);
    EXPECT_EQ(upper_builds.load(), 1);
  }
}

// A build that throws while others wait for it: the waiters build it again
// (one of them), and only the reader whose build threw sees the failure.
TEST(DerivedCache, WaitersOfAFailedBuildBuildItAgain) {
  DerivedCache cache;
  std::atomic<int> builds{0};
  std::atomic<int> failures{0};
  auto read = [&] {
    try {
      return *cache.get<int>("flaky", kShape, [&] {
        int n = ++builds;
        int sum = pooled_sum(32);
        if (n == 1) throw std::runtime_error("first build fails");
        return sum;
      });
    } catch (const std::runtime_error&) {
      ++failures;
      return -1;
    }
  };
  finishes_in_time("readers of a failing slot", [&] {
    std::vector<int> asks(16);
    auto pooled = std::async(std::launch::async, [&] { return tarv_core::pool::par_map_ordered(asks, [&](int) { return read(); }); });
    std::vector<std::future<int>> own;
    for (int t = 0; t < 4; ++t) own.push_back(std::async(std::launch::async, read));
    int got = 0;
    for (int v : pooled.get()) got += v == 32;
    for (auto& f : own) got += f.get() == 32;
    EXPECT_EQ(got + failures.load(), 20);
  });
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(builds.load(), 2);
}

// An installed slot is read as built, is not replaced by a second install,
// and moves with the cache (its shape included) while built slots do not;
// another shape drops it like any slot.
TEST(DerivedCache, InstalledSlotsMoveWithTheCacheAndBuiltOnesDoNot) {
  DerivedCache cache;
  cache.install<int>("stored", kShape, std::make_shared<const int>(7));
  cache.install<int>("stored", kShape, std::make_shared<const int>(8));
  (void)cache.get<int>("built", kShape, [] { return 1; });
  EXPECT_EQ(*cache.get<int>("stored", kShape, []() -> int { throw std::logic_error("built again"); }), 7);

  DerivedCache moved(std::move(cache));
  ASSERT_TRUE(moved.ready<int>("stored", kShape));
  EXPECT_EQ(*moved.ready<int>("stored", kShape), 7);
  EXPECT_FALSE(moved.ready<int>("built", kShape));
  EXPECT_FALSE(cache.ready<int>("stored", kShape));

  DerivedCache assigned;
  (void)assigned.get<int>("other", {2}, [] { return 2; });
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.ready<int>("stored", kShape));
  EXPECT_FALSE(assigned.ready<int>("other", {2}));

  (void)assigned.get<int>("after a write", {3}, [] { return 3; });
  EXPECT_FALSE(assigned.ready<int>("stored", kShape));
  EXPECT_FALSE(assigned.ready<int>("stored", {3}));
}

}  // namespace derived_cache_test
}  // namespace tarv_graph::testing
