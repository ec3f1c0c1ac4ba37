#pragma once
// The process-wide worker pool and its order-keeping parallel maps.
//
// One pool serves every build in the process: file reads, parsing and
// extraction, per-language graph builds and per-repository stages. It is
// created on first use with `TARV_THREADS` threads (a positive integer) or
// else the machine's available parallelism, and lives until the process
// ends. Work runs on oneTBB's work-stealing scheduler inside the pool's
// arena; the calling thread takes part, and its helper threads are named
// "tarv-parse-<n>". A map called from inside the pool (a per-repository
// stage that parses its files in parallel) runs in that same pool: waiting
// threads steal work instead of blocking, so nesting cannot deadlock.
//
// A process forked after the pool's threads started has none of them (the
// scheduler keeps no state across fork): there every pool reports one thread
// and runs its work on the calling thread, which gives the same results.
//
// Results always come back in input order, whatever order the items ran in.
// An exception thrown by the function propagates out of the map (the other
// items may or may not have run); `par_map_caught` and `catch_failure` keep
// a failure confined to its own item instead.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>
#include <iterator>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_for_each.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace tarv_core::pool {

// The thread count `TARV_THREADS` asks for: a positive decimal integer,
// else nothing. Counts above `kMaxThreads` are cut to it.
inline constexpr size_t kMaxThreads = 1024;
std::optional<size_t> threads_from_env(const char* value);
// The machine's available parallelism (the CPUs this process may run on),
// at least 1.
size_t available_parallelism();

namespace detail {
extern std::atomic<bool> g_forked_child;
}  // namespace detail

// Whether this process was forked after a pool was made.
inline bool in_forked_child() { return detail::g_forked_child.load(std::memory_order_relaxed); }

// A fixed-size set of threads running work in one arena.
class Pool {
 public:
  explicit Pool(size_t threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  size_t size() const { return in_forked_child() ? 1 : size_; }

  // Runs `f()` inside the pool and returns its result; parallel algorithms
  // called from `f` use the pool's threads (the parallel maps below name the
  // helper threads they run on). Called from work the pool is already
  // running, `f` simply runs there, within whatever isolation that work
  // runs in: a wait inside it then still picks up only the tasks it may.
  template <typename F>
  decltype(auto) run(F&& f);

 private:
  // Marks the thread that called `run` for the call's duration, so that
  // only helper threads are named when they pick up work.
  struct CallerMark {
    CallerMark();
    ~CallerMark();
    CallerMark(const CallerMark&) = delete;
    CallerMark& operator=(const CallerMark&) = delete;
  };

  size_t size_;
  std::unique_ptr<tbb::task_arena> arena_;
};

namespace detail {

// The pool whose work the current thread is running, if any: set for the
// duration of a `Pool::run` and of each piece of a parallel map.
const Pool* current_pool();

class InPool {
 public:
  explicit InPool(const Pool* pool);
  ~InPool();
  InPool(const InPool&) = delete;
  InPool& operator=(const InPool&) = delete;

 private:
  const Pool* outer_;
};

}  // namespace detail

template <typename F>
decltype(auto) Pool::run(F&& f) {
  if (detail::current_pool() == this || in_forked_child()) return std::forward<F>(f)();
  CallerMark mark;
  return arena_->execute([&]() -> decltype(auto) {
    detail::InPool in(this);
    return std::forward<F>(f)();
  });
}

// The process-wide pool, created on first use and never torn down (worker
// threads must not be joined from static destructors of a host process).
Pool& global();

// Whether the current thread is one of the pool's helper threads.
bool on_worker_thread();

// A failure caught from one item: the exception's message, and whether it
// was the allocator running out of memory (`std::bad_alloc`), which a caller
// may pass on as such rather than as a fault of the item.
struct Failure {
  std::string message;
  bool out_of_memory = false;
};

// The result of one item, or its failure.
template <typename T>
class Caught {
 public:
  Caught(T v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Caught(Failure f) : failure_(std::move(f)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const Failure& failure() const { return failure_; }

 private:
  std::optional<T> value_;
  Failure failure_;
};

// The message of the exception being handled (call inside a catch block).
std::string current_exception_message();

// Calls `fn()`, turning any exception into a `Failure`.
template <typename F>
auto catch_failure(F&& fn) -> Caught<std::decay_t<std::invoke_result_t<F>>> {
  try {
    return std::forward<F>(fn)();
  } catch (const std::bad_alloc& e) {
    return Failure{e.what(), true};
  } catch (...) {
    return Failure{current_exception_message()};
  }
}

namespace detail {

// Names the current thread "tarv-parse-<n>" the first time a helper thread
// (not a caller of `Pool::run`) runs pool work.
void note_worker_thread();

// The first exception thrown by the items of one map. Each item runs
// through `run`, which keeps its exception instead of letting it out of the
// scheduler's task, so every task the map spawned ends normally and the wait
// ends when the last has; `rethrow` passes the exception on once the wait is
// over. Items that start after a failure are skipped. (The scheduler would
// carry an escaping exception in a record it allocates, and drops the
// exception when that allocation fails: out of memory, the map would then
// return as if every item had run.)
class FirstFailure {
 public:
  template <typename F>
  void run(F&& fn) noexcept {
    if (failed_.load(std::memory_order_relaxed)) return;
    try {
      std::forward<F>(fn)();
    } catch (...) {
      if (!failed_.exchange(true)) error_ = std::current_exception();
    }
  }
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

// Runs `body(i)` for every index in [0, n) on `pool`.
template <typename Body>
void for_each_index(Pool& pool, size_t n, Body&& body) {
  if (n == 0) return;
  if (n == 1 || pool.size() == 1) {
    for (size_t i = 0; i < n; ++i) body(i);
    return;
  }
  FirstFailure failure;
  pool.run([&] {
    // A map of its own: cancelling the work that called it does not cut it
    // short, whether it was called from inside the pool or not.
    tbb::task_group_context own(tbb::task_group_context::isolated);
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, n, 1),
        [&](const tbb::blocked_range<size_t>& r) {
          failure.run([&] {
            note_worker_thread();
            InPool in(&pool);
            for (size_t i = r.begin(); i != r.end(); ++i) body(i);
          });
        },
        own);
  });
  failure.rethrow();
}

template <typename R>
std::vector<R> unwrap(std::vector<std::optional<R>>& slots) {
  std::vector<R> out;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace detail

// `body(item, more)` for every seed and every item a body hands to `more`
// (`more(item)`), on `pool`: an item's work starts as soon as it is handed
// over, in no set order.
template <typename T, typename Body>
void for_each_fed(Pool& pool, std::vector<T> seeds, Body&& body) {
  if (seeds.empty()) return;
  if (pool.size() == 1) {
    // The last item handed over runs next, as the pool's own thread would
    // take it.
    detail::InPool in(&pool);
    while (!seeds.empty()) {
      T item = std::move(seeds.back());
      seeds.pop_back();
      body(std::move(item), [&seeds](T next) { seeds.push_back(std::move(next)); });
    }
    return;
  }
  detail::FirstFailure failure;
  pool.run([&] {
    // Its own context, as the maps': cancelled work around it does not cut
    // it short.
    tbb::task_group_context own(tbb::task_group_context::isolated);
    tbb::parallel_for_each(
        seeds.begin(), seeds.end(),
        [&](T item, tbb::feeder<T>& feeder) {
          failure.run([&] {
            detail::note_worker_thread();
            detail::InPool in(&pool);
            body(std::move(item), [&feeder](T next) { feeder.add(std::move(next)); });
          });
        },
        own);
  });
  failure.rethrow();
}

// The first index of each block of `size` indices in [0, n): work to share
// out with `par_map_ordered`.
inline std::vector<size_t> block_starts(size_t n, size_t size) {
  std::vector<size_t> firsts;
  for (size_t i = 0; i < n; i += size) firsts.push_back(i);
  return firsts;
}

// The blocks' items in block order, moved out of them: the results of a map
// over blocks, joined.
template <typename T>
std::vector<T> joined(std::vector<std::vector<T>> blocks) {
  size_t n = 0;
  for (const auto& b : blocks) n += b.size();
  std::vector<T> out;
  out.reserve(n);
  for (auto& b : blocks) {
    out.insert(out.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    std::vector<T>().swap(b);
  }
  return out;
}

// `fn(item)` for every item of a random-access range, on `pool`; results in
// input order.
template <std::ranges::random_access_range Items, typename F>
auto par_map_ordered(Pool& pool, const Items& items, F&& fn) {
  using R = std::decay_t<std::invoke_result_t<F&, std::ranges::range_reference_t<const Items>>>;
  static_assert(!std::is_void_v<R>, "par_map needs a function that returns a value");
  const size_t n = static_cast<size_t>(std::ranges::size(items));
  std::vector<std::optional<R>> slots(n);
  auto first = std::ranges::begin(items);
  detail::for_each_index(pool, n, [&](size_t i) { slots[i].emplace(fn(first[static_cast<std::ptrdiff_t>(i)])); });
  return detail::unwrap(slots);
}

template <std::ranges::random_access_range Items, typename F>
auto par_map_ordered(const Items& items, F&& fn) {
  return par_map_ordered(global(), items, std::forward<F>(fn));
}

// Like `par_map_ordered`, but each item is moved into `fn`.
template <typename T, typename F>
auto par_map_owned(Pool& pool, std::vector<T> items, F&& fn) {
  using R = std::decay_t<std::invoke_result_t<F&, T&&>>;
  static_assert(!std::is_void_v<R>, "par_map needs a function that returns a value");
  std::vector<std::optional<R>> slots(items.size());
  detail::for_each_index(pool, items.size(), [&](size_t i) { slots[i].emplace(fn(std::move(items[i]))); });
  return detail::unwrap(slots);
}

template <typename T, typename F>
auto par_map_owned(std::vector<T> items, F&& fn) {
  return par_map_owned(global(), std::move(items), std::forward<F>(fn));
}

// `par_map_ordered` in which an exception thrown for one item becomes that
// item's `Failure`; every other item still runs.
template <std::ranges::random_access_range Items, typename F>
auto par_map_caught(Pool& pool, const Items& items, F&& fn) {
  return par_map_ordered(pool, items, [&fn](const auto& item) { return catch_failure([&] { return fn(item); }); });
}

template <std::ranges::random_access_range Items, typename F>
auto par_map_caught(const Items& items, F&& fn) {
  return par_map_caught(global(), items, std::forward<F>(fn));
}

// `std::stable_sort` of `items` by `less` on `pool`: runs of the list are
// sorted side by side, then merged pairwise, ties taken from the earlier
// run, which is the order one stable sort gives. Short lists sort in place.
template <typename T, typename Less>
void par_stable_sort(Pool& pool, std::vector<T>& items, Less less) {
  constexpr size_t kLeast = size_t{1} << 14;  // items per run, at least
  const size_t n = items.size();
  const size_t runs = std::min(pool.size(), n / kLeast);
  if (runs < 2) return std::stable_sort(items.begin(), items.end(), less);
  std::vector<size_t> bounds(runs + 1);
  for (size_t r = 0; r <= runs; ++r) bounds[r] = n * r / runs;
  auto at = [&](size_t r) { return items.begin() + static_cast<std::ptrdiff_t>(bounds[std::min(r, runs)]); };
  std::vector<size_t> firsts(runs);
  for (size_t r = 0; r < runs; ++r) firsts[r] = r;
  par_map_ordered(pool, firsts, [&](size_t r) {
    std::stable_sort(at(r), at(r + 1), less);
    return 0;
  });
  for (size_t width = 1; width < runs; width *= 2) {
    firsts.clear();
    for (size_t r = 0; r + width < runs; r += 2 * width) firsts.push_back(r);
    par_map_ordered(pool, firsts, [&](size_t r) {
      std::inplace_merge(at(r), at(r + width), at(r + 2 * width), less);
      return 0;
    });
  }
}

template <typename T, typename Less>
void par_stable_sort(std::vector<T>& items, Less less) {
  par_stable_sort(global(), items, std::move(less));
}

}  // namespace tarv_core::pool
