#pragma once
// Splitting one group's build across the worker pool without changing what
// it produces. Every task here writes only its own outputs, so the result is
// the same on one thread or many; callers merge per-task results in a fixed
// order.
//
// The waits are isolated: a thread waiting for these tasks never picks up an
// unrelated pool item (another group's build), which would otherwise run on
// top of this build's thread-local state.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/task_arena.h>

#include "core/src/huge_pages.h"
#include "core/src/pool.h"

namespace tarv_graph::build::tasks {

namespace detail {
inline thread_local bool t_serial = false;
}  // namespace detail

// A group of `nodes` nodes leaves tens of megabytes freed behind its merge
// and its largest bind steps, in holes amid what the graph keeps that no
// later table fits; a large group hands them back to the system, as a task
// beside other work (it takes tens of milliseconds).
inline void give_back_freed(size_t nodes) {
  constexpr size_t kLarge = size_t{1} << 16;
  if (nodes >= kLarge) tarv_core::huge_pages::give_back_free_pages();
}

// Hands the system the whole pages of [from, to), memory the caller holds
// and will not read again before writing it: they read as zeros after.
inline void give_back_pages(const void* from, const void* to) {
#if defined(__linux__)
  if constexpr (tarv_core::huge_pages::kGivesBack) {
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
    const uintptr_t last = reinterpret_cast<uintptr_t>(to) / page * page;
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  }
#else
  (void)from;
  (void)to;
#endif
}

// Hands the system the pages of `list`'s room past its size: room that was
// written once, when the list held more, and is not read again. The list
// keeps its capacity; room it fills again later comes back as fresh pages.
template <typename T>
void give_back_room(std::vector<T>& list) {
  if (list.data() != nullptr) give_back_pages(list.data() + list.size(), list.data() + list.capacity());
}

// Frees `list` now, its whole pages handed straight back to the system: a
// list freed amid records that stay would otherwise hold them until a trim.
template <typename T>
void drop_now(std::vector<T>& list) {
  list.clear();
  give_back_room(list);
  std::vector<T>().swap(list);
}

// While one exists, the helpers below run everything on the calling thread:
// what a build on a one-thread pool would do, for comparing the two.
class SerialScope {
 public:
  SerialScope() : saved_(detail::t_serial) { detail::t_serial = true; }
  ~SerialScope() { detail::t_serial = saved_; }
  SerialScope(const SerialScope&) = delete;
  SerialScope& operator=(const SerialScope&) = delete;

 private:
  bool saved_;
};

// Whether the pool has more than one thread to share work with.
inline bool parallel() { return !detail::t_serial && tarv_core::pool::global().size() > 1; }

// Runs every function once, concurrently when the pool allows; returns when
// all have finished. An exception from one of them propagates.
template <typename... F>
void run_all(F&&... fns) {
  if (!parallel()) {
    (fns(), ...);
    return;
  }
  tarv_core::pool::global().run([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_invoke([&] {
        tarv_core::pool::detail::note_worker_thread();
        fns();
      }...);
    });
  });
}

// Runs `body(begin, end)` over consecutive chunks of [0, n) of at least
// `grain` items, concurrently when the pool allows.
template <typename Body>
void for_chunks(size_t n, size_t grain, Body&& body) {
  if (n == 0) return;
  if (!parallel() || n <= grain) {
    body(size_t{0}, n);
    return;
  }
  tarv_core::pool::global().run([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, n, std::max<size_t>(grain, 1)),
                        [&](const tbb::blocked_range<size_t>& r) {
                          tarv_core::pool::detail::note_worker_thread();
                          body(r.begin(), r.end());
                        });
    });
  });
}

// Sorts [first, last) by `less`, on the pool when it allows. The order is
// not stable: `less` must order every two items that differ at all, so that
// any sort leaves the same sequence.
template <typename It, typename Less>
void sort(It first, It last, Less less) {
  constexpr std::ptrdiff_t kWorth = 1 << 15;
  if (!parallel() || last - first < kWorth) {
    std::sort(first, last, less);
    return;
  }
  tarv_core::pool::global().run([&] {
    tbb::this_task_arena::isolate([&] { tbb::parallel_sort(first, last, less); });
  });
}

// `fn(i)` for every index in [0, n), results in index order.
template <typename F>
auto map_indexed(size_t n, size_t grain, F&& fn) {
  using R = std::decay_t<std::invoke_result_t<F&, size_t>>;
  std::vector<R> out(n);
  for_chunks(n, grain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) out[i] = fn(i);
  });
  return out;
}

// One piece of work started on the pool now and joined where its output is
// first read, so that the steps in between need not wait for it. What it
// reads must not change, and nothing may read what it writes, before the
// join. Without a pool to share, it runs at once, in `start`.
class Later {
 public:
  Later() = default;
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;
  // Joins work still running (a failure unwinding past it is the one told).
  ~Later() {
    try {
      join();
    } catch (...) {
    }
  }

  // Starts `fn`: queued for a free thread of the pool, which the starting
  // thread's later isolated waits do not take up on the way.
  void start(std::function<void()> fn) {
    if (!parallel()) {
      fn();
      return;
    }
    state_ = std::make_shared<State>();
    state_->fn = std::move(fn);
    tarv_core::pool::global().run([state = state_] {
      tbb::this_task_arena::enqueue([state] {
        tarv_core::pool::detail::note_worker_thread();
        state->run();
      });
    });
  }

  // Waits for the work started, rethrowing its failure. Work no thread has
  // taken up yet is done here: every other thread may be waiting inside
  // work of its own, where none of them can take it up.
  void join() {
    if (!state_) return;
    const std::shared_ptr<State> state = std::move(state_);
    state->run();
    for (int stage = state->stage.load(std::memory_order_acquire); stage != kDone;
         stage = state->stage.load(std::memory_order_acquire))
      state->stage.wait(stage, std::memory_order_acquire);
    if (state->failure) std::rethrow_exception(state->failure);
  }

 private:
  static constexpr int kQueued = 0, kRunning = 1, kDone = 2;
  // Shared with the queued task, which may come up after the join did the
  // work and the `Later` is gone.
  struct State {
    std::function<void()> fn;
    std::exception_ptr failure;
    std::atomic<int> stage{kQueued};
    // Does the work unless a thread took it up before.
    void run() {
      int queued = kQueued;
      if (!stage.compare_exchange_strong(queued, kRunning, std::memory_order_acq_rel)) return;
      try {
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
      fn = nullptr;
      stage.store(kDone, std::memory_order_release);
      stage.notify_all();
    }
  };
  std::shared_ptr<State> state_;
};

// Backs [from, to) with pages now, a few megabytes a task on the pool, so
// that a large list about to be written in one pass does not take its page
// faults one at a time on one thread. Only advice: where the system does not
// take it, the pages come at the first write as before.
inline void populate(const void* from, const void* to) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t kChunk = uintptr_t{4} << 20;
  static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(from) / page * page;
  const uintptr_t last = (reinterpret_cast<uintptr_t>(to) + page - 1) / page * page;
  if (first >= last) return;
  const size_t chunks = (last - first + kChunk - 1) / kChunk;
  for_chunks(chunks, 1, [&](size_t begin, size_t end) {
    const uintptr_t a = first + begin * kChunk;
    const uintptr_t b = std::min(last, first + end * kChunk);
    (void)::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
  });
#else
  (void)from;
  (void)to;
#endif
}

// Appends `make(i)` for every index in [0, n) to `into`, in index order.
// The items are made on the pool when it allows: worth it where each one
// allocates (an edge with its own copy of a cell).
template <typename T, typename Make>
void append_made(std::vector<T>& into, size_t n, size_t grain, Make&& make) {
  const size_t at = into.size();
  // Room the list already holds is backed with pages on the pool first: the
  // resize would otherwise take its page faults one at a time.
  if (into.capacity() - at >= n) populate(into.data() + at, into.data() + at + n);
  into.resize(at + n);
  for_chunks(n, grain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) into[at + i] = make(i);
  });
}

}  // namespace tarv_graph::build::tasks
