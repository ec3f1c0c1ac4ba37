#include "core/src/pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pool_test {

using namespace tarv_core::pool;

namespace {

std::string thread_name() {
  char buf[32] = {};
  ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace

TEST(Pool, ResultsKeepInputOrder) {
  Pool pool(4);
  std::vector<int> in(5000);
  std::iota(in.begin(), in.end(), 0);
  // Later items finish first, so completion order differs from input order.
  auto out = par_map_ordered(pool, in, [](int v) {
    if (v % 500 == 0) std::this_thread::sleep_for(std::chrono::microseconds(5000 - v));
    return std::to_string(v * 2);
  });
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], std::to_string(in[i] * 2));

  // Owned items are moved in, so move-only items and results work.
  std::vector<std::unique_ptr<int>> owned;
  for (int i = 0; i < 100; ++i) owned.push_back(std::make_unique<int>(i));
  auto moved = par_map_owned(pool, std::move(owned), [](std::unique_ptr<int> p) { return std::make_unique<int>(*p + 1); });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(*moved[i], i + 1);

  EXPECT_TRUE(par_map_ordered(pool, std::vector<int>{}, [](int v) { return v; }).empty());
  // The process-wide pool serves the same calls.
  EXPECT_EQ(par_map_ordered(std::vector<int>{1, 2, 3}, [](int v) { return v * v; }), (std::vector<int>{1, 4, 9}));
}

// The sort on the pool gives one stable sort's order: ties keep their input
// order, for lists too short to split, split in two and in many runs.
TEST(Pool, StableSortKeepsTiesInInputOrder) {
  uint64_t state = 99;
  auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
  for (size_t threads : {1, 3, 8})
    for (size_t n : {0, 10, 20000, 40000, 250001}) {
      Pool pool(threads);
      std::vector<std::pair<uint32_t, size_t>> items(n);
      for (size_t i = 0; i < n; ++i) items[i] = {static_cast<uint32_t>((next() >> 33) % 97), i};
      auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
      auto want = items;
      std::stable_sort(want.begin(), want.end(), by_key);
      par_stable_sort(pool, items, by_key);
      ASSERT_EQ(items, want) << threads << " threads, " << n << " items";
    }
}

TEST(Pool, FedItemsAreEachVisitedOnce) {
  // A binary tree of depth 10 grown while it is walked, on a wide pool and
  // on one thread; a map inside a body runs in the same pool.
  for (size_t threads : {size_t{4}, size_t{1}}) {
    Pool pool(threads);
    std::mutex mu;
    std::multiset<int> seen;
    for_each_fed(pool, std::vector<int>{1}, [&](int node, auto more) {
      EXPECT_EQ(detail::current_pool(), &pool);
      auto twice = par_map_ordered(pool, std::vector<int>{node}, [](int v) { return v * 2; });
      {
        std::lock_guard lock(mu);
        seen.insert(node);
      }
      if (node < 1024) {
        more(twice[0]);
        more(twice[0] + 1);
      }
    });
    ASSERT_EQ(seen.size(), 2047u) << threads;
    int expect = 1;
    for (int v : seen) EXPECT_EQ(v, expect++) << threads;
  }
  Pool pool(2);
  bool ran = false;
  for_each_fed(pool, std::vector<int>{}, [&](int, auto) { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(Pool, AForkedChildRunsItsWorkOnTheCallingThread) {
  // The pool's threads are running when the process forks; the child has
  // none of them, and a map there must neither wait for them nor differ.
  Pool pool(4);
  std::vector<int> in(100000);
  std::iota(in.begin(), in.end(), 0);
  auto twice = [](int v) { return 2 * v; };
  const auto expect = par_map_ordered(pool, in, twice);
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = pool.size() == 1 && par_map_ordered(pool, in, twice) == expect;
    std::vector<int> down(in.rbegin(), in.rend());
    par_stable_sort(pool, down, std::less<>());
    ok = ok && down == in;
    int fed = 0;
    for_each_fed(pool, std::vector<int>{1}, [&](int node, auto more) {
      ++fed;
      if (node < 512) {
        more(2 * node);
        more(2 * node + 1);
      }
    });
    ok = ok && fed == 1023 && pool.run([] { return 7; }) == 7;
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  pid_t done = 0;
  for (int waited = 0; waited < 600 && done == 0; ++waited) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the forked child hung";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pool.size(), 4u);
}

TEST(Pool, NestedMapsRunInTheSamePool) {
  // Two threads, three levels: a blocking design would deadlock here.
  Pool pool(2);
  std::vector<int> outer(8);
  std::iota(outer.begin(), outer.end(), 0);
  std::atomic<int> running{0}, peak{0};
  auto sums = par_map_ordered(pool, outer, [&](int o) {
    std::vector<int> mid(6, o);
    auto inner = par_map_ordered(pool, mid, [&](int m) {
      std::vector<int> leaf(10, m);
      auto leaves = par_map_ordered(pool, leaf, [&](int x) {
        int now = ++running;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        --running;
        return x + 1;
      });
      return std::accumulate(leaves.begin(), leaves.end(), 0);
    });
    return std::accumulate(inner.begin(), inner.end(), 0);
  });
  for (int o = 0; o < 8; ++o) EXPECT_EQ(sums[o], 6 * 10 * (o + 1));
  EXPECT_LE(peak.load(), 2);  // never more threads than the pool holds
}

TEST(Pool, FailuresStayWithTheirItem) {
  Pool pool(4);
  std::vector<int> in(200);
  std::iota(in.begin(), in.end(), 0);
  auto out = par_map_caught(pool, in, [](int v) -> int {
    if (v % 50 == 7) throw std::runtime_error("bad item " + std::to_string(v));
    if (v == 99) throw 42;  // not an exception class
    return v;
  });
  for (int v : in) {
    if (v % 50 == 7) {
      ASSERT_FALSE(out[v].ok());
      EXPECT_EQ(out[v].failure().message, "bad item " + std::to_string(v));
    } else if (v == 99) {
      ASSERT_FALSE(out[v].ok());
      EXPECT_EQ(out[v].failure().message, "unknown exception");
    } else {
      ASSERT_TRUE(out[v].ok());
      EXPECT_EQ(out[v].value(), v);
    }
  }
  // Without catching, the exception reaches the caller of the map.
  EXPECT_THROW(par_map_ordered(pool, in, [](int v) -> int {
                 if (v == 150) throw std::logic_error("boom");
                 return v;
               }),
               std::logic_error);
  // The pool is still usable afterwards.
  EXPECT_EQ(par_map_ordered(pool, std::vector<int>{5}, [](int v) { return v; }).front(), 5);
  EXPECT_EQ(catch_failure([]() -> int { throw std::out_of_range("x"); }).failure().message, "x");
  EXPECT_FALSE(catch_failure([]() -> int { throw std::out_of_range("x"); }).failure().out_of_memory);
  // Running out of memory is told apart from a failure of the item.
  auto oom = catch_failure([]() -> int { throw std::bad_alloc(); });
  EXPECT_TRUE(oom.failure().out_of_memory);
  EXPECT_EQ(oom.failure().message, std::bad_alloc().what());
}

// A map that fails leaves only once every item it started has ended, with
// the first failure, whichever thread it struck on (the caller works too);
// the items after a failure need not run. A fed walk fails alike.
TEST(Pool, AFailedMapEndsAfterItsRunningItems) {
  Pool pool(4);
  std::vector<int> in(64);
  std::iota(in.begin(), in.end(), 0);
  for (bool on_caller : {true, false}) {
    for (int round = 0; round < 20; ++round) {
      std::atomic<int> running{0};
      auto item = [&](int v) -> int {
        ++running;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --running;
        if (v % 8 == 3 && on_worker_thread() != on_caller) throw std::bad_alloc();
        return v;
      };
      try {
        (void)par_map_ordered(pool, in, item);
      } catch (const std::bad_alloc&) {
      }
      EXPECT_EQ(running.load(), 0) << on_caller << " " << round;
    }
  }
  std::atomic<int> running{0};
  EXPECT_THROW(for_each_fed(pool, std::vector<int>{1}, [&](int node, auto more) {
                 ++running;
                 std::this_thread::sleep_for(std::chrono::microseconds(100));
                 --running;
                 if (node == 40) throw std::runtime_error("fed");
                 if (node < 64) {
                   more(node * 2);
                   more(node * 2 + 1);
                 }
               }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  EXPECT_EQ(par_map_ordered(pool, in, [](int v) { return v; }), in);
}

TEST(Pool, ThreadsAreNamedAndCounted) {
  Pool pool(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::set<std::string> names;
  std::set<std::thread::id> ids;
  std::vector<int> in(64);
  std::atomic<bool> shared{false};
  // Threads may take turns in the pool's arena, so more than four distinct
  // ones can show up over a run: the bound holds for those working at once.
  size_t active = 0, most_active = 0;
  par_map_ordered(pool, in, [&](int) {
    {
      std::lock_guard lock(mu);
      most_active = std::max(most_active, ++active);
      ids.insert(std::this_thread::get_id());
      if (ids.size() >= 2) shared = true;
      if (std::this_thread::get_id() != caller) {
        names.insert(thread_name());
        EXPECT_TRUE(on_worker_thread());
      }
    }
    // Hold each item until a second thread has joined in, so a loaded
    // machine cannot let one thread finish everything alone.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shared && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mu);
    --active;
    return 0;
  });
  EXPECT_GE(ids.size(), 2u);
  EXPECT_LE(most_active, 4u);
  for (const auto& n : names) EXPECT_EQ(n.rfind("tarv-parse-", 0), 0u) << n;
  EXPECT_FALSE(on_worker_thread());
  EXPECT_NE(thread_name().rfind("tarv-parse-", 0), 0u);  // the caller keeps its name

  // A pool of one runs everything on the calling thread.
  Pool one(1);
  auto where = par_map_ordered(one, std::vector<int>(10), [&](int) { return std::this_thread::get_id() == caller; });
  for (bool b : where) EXPECT_TRUE(b);
}

TEST(Pool, SizeFromEnvironment) {
  struct Row {
    const char* value;
    std::optional<size_t> want;
  };
  const Row rows[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},    {"0", std::nullopt},  {"-2", std::nullopt},
      {"+2", std::nullopt},    {" 2", std::nullopt},  {"2x", std::nullopt}, {"1.5", std::nullopt},
      {"1", 1},                {"16", 16},            {"007", 7},           {"5000", kMaxThreads},
      {"99999999999999999999999", kMaxThreads},
  };
  for (const auto& r : rows) EXPECT_EQ(threads_from_env(r.value), r.want) << (r.value ? r.value : "(unset)");
  EXPECT_GE(available_parallelism(), 1u);
}

// The process-wide pool reads TARV_THREADS once, on first use; a fresh
// process shows it.
TEST(PoolDeathTest, GlobalPoolSizedByTarvThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TARV_THREADS", "3", 1);
        std::exit(static_cast<int>(global().size()));
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        setenv("TARV_THREADS", "zero", 1);
        std::exit(global().size() == available_parallelism() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace pool_test
