#include "engine/src/pipeline/steps/heap_trim.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "core/src/diag.h"
#include "core/src/huge_pages.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarv_engine::build::heap_trim {

void give_back_now() { tarv_core::huge_pages::give_back_free_pages(); }

DeferredTrim::~DeferredTrim() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeferredTrim::build_begins() {
  std::unique_lock lock(mu_);
  ++builds_;
  due_.reset();
  cv_.notify_all();
  cv_.wait(lock, [&] { return !running_ && drops_.empty() && !freeing_; });
}

void DeferredTrim::build_ends() {
  std::lock_guard lock(mu_);
  if (builds_ > 0) --builds_;
  schedule(lock);
}

void DeferredTrim::released() {
  std::lock_guard lock(mu_);
  schedule(lock);
}

void DeferredTrim::release(std::unique_ptr<Dropped> dropped) {
  if (!dropped) return;
  {
    std::lock_guard lock(mu_);
    if (!stop_ && start(lock)) {
      drops_.push_back(std::move(dropped));
      cv_.notify_all();
      return;
    }
  }
  dropped.reset();
  released();
}

void DeferredTrim::wait_released() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return drops_.empty() && !freeing_; });
}

bool DeferredTrim::start(std::lock_guard<std::mutex>&) {
  if (started_) return true;
  try {
    thread_ = std::thread([this] { serve(); });
    started_ = true;
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void DeferredTrim::schedule(std::lock_guard<std::mutex>& held) {
  if (builds_ > 0 || !trim_) return;
  due_ = Clock::now() + delay_;
  // Without a thread the pages stay with the heap; the next build reuses them.
  if (!start(held)) {
    due_.reset();
    return;
  }
  cv_.notify_all();
}

void DeferredTrim::serve() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (!drops_.empty()) {
      // Freed even while a build runs: it only hands memory back.
      std::vector<std::unique_ptr<Dropped>> drops = std::move(drops_);
      drops_.clear();
      freeing_ = true;
      lock.unlock();
      drops.clear();
      lock.lock();
      freeing_ = false;
      if (builds_ == 0 && trim_) due_ = Clock::now() + delay_;
      cv_.notify_all();
      continue;
    }
    if (!due_ || builds_ > 0) {
      cv_.wait(lock);
      continue;
    }
    if (Clock::now() < *due_) {
      cv_.wait_until(lock, *due_);
      continue;
    }
    due_.reset();
    running_ = true;
    lock.unlock();
    trim_();
    lock.lock();
    running_ = false;
    cv_.notify_all();
  }
}

void DeferredTrim::before_fork() { mu_.lock(); }

void DeferredTrim::after_fork_in_parent() { mu_.unlock(); }

void DeferredTrim::after_fork_in_child() {
  // The parent's thread did not come along: its handle is dropped unjoined,
  // and the lock and condition it used are replaced, never touched again.
  new (&thread_) std::thread();
  new (&cv_) std::condition_variable();
  new (&mu_) std::mutex();
  due_.reset();
  // What the parent was to free stays unfreed here: its pages are the
  // child's copy, and it may be half freed.
  new (&drops_) std::vector<std::unique_ptr<Dropped>>();
  freeing_ = false;
  builds_ = 0;
  running_ = false;
  stop_ = false;
  started_ = false;
}

namespace {

constexpr DeferredTrim::TrimFn kTrim =
    tarv_core::huge_pages::kGivesBack ? &tarv_core::huge_pages::give_back_free_pages : nullptr;

// Long enough for a caller that builds again at once to begin before it.
constexpr std::chrono::milliseconds kDelay{2000};

// A "<key>: <n> kB" line of /proc/self/status, in megabytes (10^6 bytes); 0
// when absent.
double status_mb(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double mb = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) {
      mb = std::strtod(line + n, nullptr) * 1024.0 / 1e6;
      break;
    }
  std::fclose(f);
  return mb;
}

}  // namespace

void debug_line(std::string_view where) {
  if (!tarv_core::diag::debug_switch("HEAP")) return;
  double used = 0, held = 0;
#if defined(__GLIBC__)
  if constexpr (tarv_core::huge_pages::kGivesBack) {
    const struct mallinfo2 mi = mallinfo2();
    used = static_cast<double>(mi.uordblks + mi.hblkhd) / 1e6;
    held = static_cast<double>(mi.fordblks) / 1e6;
  }
#endif
  tarv_core::diag::linef("[heap] {} rss={:.0f} hwm={:.0f} used={:.0f} free={:.0f}", where, status_mb("VmRSS:"),
                         status_mb("VmHWM:"), used, held);
}

DeferredTrim& process_trim() {
  static DeferredTrim* trim = [] {
    auto* made = new DeferredTrim(kTrim, kDelay);
    ::pthread_atfork([] { process_trim().before_fork(); }, [] { process_trim().after_fork_in_parent(); },
                     [] { process_trim().after_fork_in_child(); });
    return made;
  }();
  return *trim;
}

}  // namespace tarv_engine::build::heap_trim
