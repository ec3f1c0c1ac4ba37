#include "engine/src/pipeline/steps/heap_trim.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tarv_engine::build::heap_trim {
namespace heap_trim_test {

using namespace std::chrono_literals;

std::atomic<int> g_trims{0};
std::atomic<bool> g_started{false};
std::atomic<bool> g_finished{false};

void count_trim() { ++g_trims; }

void slow_trim() {
  g_started = true;
  std::this_thread::sleep_for(200ms);
  g_finished = true;
  ++g_trims;
}

// Waits up to two seconds for `done`.
template <typename Pred>
bool eventually(Pred done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

// A build that follows cancels the waiting trim, none runs while any build
// runs, and the last build's end brings one trim after the delay.
TEST(BuildHeapTrim, TrimsOnceAfterTheLastBuildNeverDuringOne) {
  g_trims = 0;
  DeferredTrim trim(&count_trim, 100ms);
  trim.build_begins();
  trim.build_ends();
  trim.build_begins();
  trim.build_begins();
  trim.build_ends();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(g_trims.load(), 0) << "trimmed while a build ran";
  trim.build_ends();
  EXPECT_TRUE(eventually([] { return g_trims.load() == 1; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(g_trims.load(), 1) << "one end trims once";
}

// A build that begins while the trim runs waits for it to end; a child
// forked meanwhile builds on without the parent's thread, which never ends
// a trim there.
TEST(BuildHeapTrim, RunningTrimWaitedOutForkedChildStartsOver) {
  g_started = false;
  g_finished = false;
  DeferredTrim trim(&slow_trim, 0ms);
  trim.build_begins();
  trim.build_ends();
  ASSERT_TRUE(eventually([] { return g_started.load(); }));
  trim.before_fork();
  const pid_t pid = ::fork();
  if (pid == 0) {
    trim.after_fork_in_child();
    ::alarm(5);  // a hang fails the test rather than holding it
    trim.build_begins();
    trim.build_ends();
    trim.build_begins();
    std::_Exit(0);
  }
  trim.after_fork_in_parent();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  trim.build_begins();
  EXPECT_TRUE(g_finished.load());
  trim.build_ends();
}

// A graph let go after its build brings a trim after the delay, not while
// a build runs, and one more after that build ends.
TEST(BuildHeapTrim, ReleaseAfterTheBuildTrimsAgain) {
  g_trims = 0;
  DeferredTrim trim(&count_trim, 100ms);
  trim.released();
  EXPECT_TRUE(eventually([] { return g_trims.load() == 1; })) << "a release with no build trims";
  trim.build_begins();
  trim.released();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(g_trims.load(), 1) << "trimmed while a build ran";
  trim.build_ends();
  EXPECT_TRUE(eventually([] { return g_trims.load() == 2; }));
  trim.released();
  EXPECT_TRUE(eventually([] { return g_trims.load() == 3; })) << "a release after the build trims once more";
}

// Freed slowly on the trimming thread, with a count of live values.
std::atomic<int> g_alive{0};
struct SlowToFree {
  bool owns = true;
  SlowToFree() { ++g_alive; }
  SlowToFree(SlowToFree&& o) noexcept { o.owns = false; }
  ~SlowToFree() {
    if (!owns) return;
    std::this_thread::sleep_for(150ms);
    --g_alive;
  }
};

// A released value is freed off the caller's thread; a build that begins
// meanwhile waits for the freeing, and the trim follows it. What a forked
// child inherits half freed is never freed there, and the child builds on.
TEST(BuildHeapTrim, ReleasedValueFreedBeforeTheNextBuild) {
  g_trims = 0;
  g_alive = 0;
  DeferredTrim trim(&count_trim, 50ms);
  const auto t0 = std::chrono::steady_clock::now();
  trim.release(std::make_unique<DroppedValue<SlowToFree>>(SlowToFree()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms) << "the caller waited for the freeing";
  trim.build_begins();
  EXPECT_EQ(g_alive.load(), 0) << "a build began before the freeing ended";
  trim.build_ends();
  EXPECT_TRUE(eventually([] { return g_trims.load() == 1; }));

  trim.release(std::make_unique<DroppedValue<SlowToFree>>(SlowToFree()));
  trim.release(std::make_unique<DroppedValue<SlowToFree>>(SlowToFree()));
  trim.before_fork();
  const pid_t pid = ::fork();
  if (pid == 0) {
    trim.after_fork_in_child();
    ::alarm(5);
    trim.build_begins();
    trim.wait_released();
    std::_Exit(0);
  }
  trim.after_fork_in_parent();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  trim.wait_released();
  EXPECT_EQ(g_alive.load(), 0);
}

// Dropped while a trim waits, nothing runs and nothing hangs.
TEST(BuildHeapTrim, DroppedWhileWaiting) {
  g_trims = 0;
  {
    DeferredTrim trim(&count_trim, 10s);
    trim.build_begins();
    trim.build_ends();
  }
  EXPECT_EQ(g_trims.load(), 0);
}

}  // namespace heap_trim_test
}  // namespace tarv_engine::build::heap_trim
