#include "core/src/pool.h"

#include <pthread.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

namespace tarv_core::pool {

namespace {

std::atomic<size_t> g_next_worker{0};
std::once_flag g_watch_fork;
thread_local bool t_is_worker = false;
thread_local int t_caller_depth = 0;
thread_local const Pool* t_current_pool = nullptr;

// oneTBB caps its worker threads at the machine's parallelism; a larger pool
// raises the cap for the life of the process.
void allow_parallelism(size_t threads) {
  static std::mutex mu;
  static tbb::global_control* control = nullptr;
  static size_t allowed = 0;
  std::lock_guard lock(mu);
  if (threads <= allowed || threads <= available_parallelism()) return;
  // Kept alive on purpose: the cap holds only while the object exists.
  auto* next = new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
  delete control;
  control = next;
  allowed = threads;
}

}  // namespace

Pool::CallerMark::CallerMark() { ++t_caller_depth; }
Pool::CallerMark::~CallerMark() { --t_caller_depth; }

namespace detail {

std::atomic<bool> g_forked_child{false};

const Pool* current_pool() { return t_current_pool; }

InPool::InPool(const Pool* pool) : outer_(t_current_pool) { t_current_pool = pool; }
InPool::~InPool() { t_current_pool = outer_; }

void note_worker_thread() {
  if (t_is_worker || t_caller_depth > 0) return;
  t_is_worker = true;
  const std::string name = fmt::format("tarv-parse-{}", g_next_worker.fetch_add(1));
  ::pthread_setname_np(::pthread_self(), name.c_str());
}

}  // namespace detail

std::optional<size_t> threads_from_env(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view s(value);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  size_t n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) return kMaxThreads;
  if (r.ec != std::errc() || n == 0) return std::nullopt;
  return std::min(n, kMaxThreads);
}

size_t available_parallelism() {
  int n = tbb::info::default_concurrency();
  return n > 0 ? static_cast<size_t>(n) : 1;
}

Pool::Pool(size_t threads) : size_(threads == 0 ? 1 : threads) {
  std::call_once(g_watch_fork, [] {
    ::pthread_atfork(nullptr, nullptr, [] { detail::g_forked_child.store(true, std::memory_order_relaxed); });
  });
  allow_parallelism(size_);
  // One slot stays with the calling thread, which works while it waits.
  arena_ = std::make_unique<tbb::task_arena>(static_cast<int>(size_), 1);
  arena_->initialize();
}

Pool::~Pool() { arena_->terminate(); }

Pool& global() {
  static Pool* pool = [] {
    std::optional<size_t> n = threads_from_env(std::getenv("TARV_THREADS"));
    return new Pool(n.value_or(available_parallelism()));
  }();
  return *pool;
}

bool on_worker_thread() { return t_is_worker; }

std::string current_exception_message() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace tarv_core::pool
