#pragma once
// Allocations that fail on demand, for tests of what a build leaves behind
// when memory runs out part way. The test binary replaces `operator new`;
// while the calling thread's `allocations_left` is not negative, its
// allocation that finds it at 0 throws std::bad_alloc. Other threads (the
// pool's, which start on demand) never fail.
#include <new>

namespace tarv_activation::testing {

extern thread_local long allocations_left;

// Calls `run` with its first allocation failing, then its second, and so
// on, until a call completes without reaching the failing one (at most
// `most` calls); a failure must leave `run` as std::bad_alloc, after which
// `after_failure` is called with every allocation let through. Returns
// whether a call completed.
template <typename F, typename A>
bool runs_past_every_failing_allocation(F&& run, A&& after_failure, long most = 5000) {
  for (long k = 0; k < most; ++k) {
    allocations_left = k;
    try {
      run();
      const bool completed = allocations_left >= 0;
      allocations_left = -1;
      if (completed) return true;
    } catch (const std::bad_alloc&) {
      allocations_left = -1;
      after_failure();
    }
  }
  return false;
}

template <typename F>
bool runs_past_every_failing_allocation(F&& run) {
  return runs_past_every_failing_allocation(run, [] {});
}

}  // namespace tarv_activation::testing
