#pragma once
// Handing the heap's free pages back to the system once builds are done.
//
// A build frees its parse records, syntax trees and binders' tables on
// every worker, which leaves their pages idle in the workers' arenas. A
// trim gives them back, but it walks every free chunk for most of a second
// on a large build, and every page it gives back costs a fault when it is
// used again. So it runs on a thread of its own a short while after the
// last build ends: an idle process still gets its memory back, while a
// build that follows at once cancels the waiting trim (and reuses the pages
// instead of faulting them in again) or, when the trim has begun, waits for
// it to end before its walk rather than reading files beside it. A trim
// never starts while a build runs.
//
// A built graph a caller lets go takes most of a second to free on a large
// build. The caller need not wait for that: `release_later` hands it to the
// same thread, which frees it at once, and a build that begins meanwhile
// waits for the freeing to end, so its pages are free before the next build
// needs them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarv_engine::build::heap_trim {

// Something let go, freed by its destructor on the trimming thread.
struct Dropped {
  virtual ~Dropped() = default;
};

template <typename T>
struct DroppedValue final : Dropped {
  explicit DroppedValue(T&& v) : value(std::move(v)) {}
  T value;
};
// The same, with the heap's free pages handed back once `value` is freed.
void give_back_now();
template <typename T>
struct DroppedGivenBack final : Dropped {
  explicit DroppedGivenBack(T&& v) : value(std::move(v)) {}
  ~DroppedGivenBack() override {
    value = T{};
    give_back_now();
  }
  T value;
};

class DeferredTrim {
 public:
  using Clock = std::chrono::steady_clock;
  using TrimFn = void (*)();

  DeferredTrim(TrimFn trim, std::chrono::milliseconds delay) : trim_(trim), delay_(delay) {}
  // Cancels a waiting trim and waits out a running one.
  ~DeferredTrim();
  DeferredTrim(const DeferredTrim&) = delete;
  DeferredTrim& operator=(const DeferredTrim&) = delete;

  // A build begins: a waiting trim is cancelled, a running one waited for,
  // and so is the freeing of what was released before.
  void build_begins();
  // A build ended: once no build runs, the trim is due after the delay.
  void build_ends();
  // A built graph was let go outside any build (a caller dropped it, often
  // long after its build ended): the trim is due after the delay, as after
  // a build, unless a build runs.
  void released();
  // Frees `dropped` on the trimming thread (here, when that thread cannot
  // start), then counts as `released`.
  void release(std::unique_ptr<Dropped> dropped);
  // Returns once everything released so far is freed.
  void wait_released();

  // Around a fork: the state is held still while the process forks, and the
  // child, where only the forking thread lives on, starts over with no build,
  // no trim and no trimming thread (its lock and condition are made anew, as
  // the parent's thread may have been waiting on them).
  void before_fork();
  void after_fork_in_parent();
  void after_fork_in_child();

 private:
  void serve();
  // Sets the trim due after the delay, starting the trimming thread if need be.
  void schedule(std::lock_guard<std::mutex>& held);
  // Starts the trimming thread unless it runs; false when it cannot start.
  bool start(std::lock_guard<std::mutex>& held);

  const TrimFn trim_;
  const std::chrono::milliseconds delay_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> due_;
  uint32_t builds_ = 0;  // running now
  bool running_ = false;
  std::vector<std::unique_ptr<Dropped>> drops_;  // released, not yet freed
  bool freeing_ = false;
  bool stop_ = false;
  bool started_ = false;  // the trimming thread, started at the first build's end
  std::thread thread_;
};

// The process's trim of the C library's heap (nothing where that heap is
// not the one in use); never destroyed, so a trim may still wait at exit.
// A forked child gets one of its own (see `after_fork_in_child`).
DeferredTrim& process_trim();

// Lets `value` go through `process_trim`: freed on its thread, off the
// caller's path.
template <typename T>
void release_later(T&& value) {
  process_trim().release(std::make_unique<DroppedValue<std::decay_t<T>>>(std::forward<T>(value)));
}
// The same, and the pages its freeing leaves are handed back on that thread.
template <typename T>
void release_later_given_back(T&& value) {
  process_trim().release(std::make_unique<DroppedGivenBack<std::decay_t<T>>>(std::forward<T>(value)));
}

// TARV_HEAP_DEBUG=1: prints "[heap] <where> rss=.. hwm=.. used=.. free=.."
// (megabytes: the resident set, its high-water mark, and the C heap's
// bytes in use and held free), so that a build's peak can be placed in its
// phases. Nothing otherwise.
void debug_line(std::string_view where);

// Marks one build for `process_trim` while it is alive.
class BuildSpan {
 public:
  BuildSpan() { process_trim().build_begins(); }
  ~BuildSpan() { process_trim().build_ends(); }
  BuildSpan(const BuildSpan&) = delete;
  BuildSpan& operator=(const BuildSpan&) = delete;
};

}  // namespace tarv_engine::build::heap_trim
