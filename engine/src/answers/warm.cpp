#include "engine/src/answers/warm.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "activation/src/blast_radius.h"
#include "activation/src/profile.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "engine/src/answers/stored.h"
#include "graph/src/edge_index.h"
#include "graph/src/view.h"

namespace tarv_engine::answers {

namespace {

using Task = std::function<void()>;

// Runs the tasks side by side on the pool, those not started once `*stop`
// is set left out. A build that fails is left to the question that needs
// the index, which builds it again and reports it.
void side_by_side(const std::vector<Task>& tasks, const std::atomic<bool>* stop = nullptr) {
  tarv_core::pool::par_map_caught(tasks, [stop](const Task& task) {
    if (!stop || !stop->load(std::memory_order_relaxed)) task();
    return 0;
  });
}

// The foreground calls held now, which the warmings wait for between their
// groups. Never destroyed: a warming may still wait on it at exit.
struct Foreground {
  std::mutex mutex;
  std::condition_variable changed;
  size_t held = 0;
};

Foreground& foreground() {
  static Foreground* f = new Foreground;
  return *f;
}

// Returns once no foreground call is held, or once `stop` is set.
void yield_to_foreground(const std::atomic<bool>& stop) {
  Foreground& f = foreground();
  std::unique_lock lock(f.mutex);
  f.changed.wait(lock, [&] { return f.held == 0 || stop.load(std::memory_order_relaxed); });
}

// The indexes the first question of a session most often reads (`find`),
// one task each. Indexes that read another (the name search's reads the
// locator's) meet at its slot in the graph's cache: whichever comes second
// helps build it, as does a question that reads it meanwhile. The trigrams
// are among them: a search that comes before them tests every row, and
// would do so while the rest of the indexes hold the pool.
std::vector<Task> search_tasks(const tarv_graph::merged::MergedGraph& graph) {
  return {
      [&] { build_live_set(graph); },
      [&] { find::build_find_index(graph); },
      [&] { find::build_find_grams(graph); },
  };
}

// Everything else the answers read. These start once the search's are
// built, so they do not take the pool from the first question; a question
// that reads one before then builds it itself, without waiting for the rest.
std::vector<Task> other_tasks(const tarv_graph::merged::MergedGraph& graph, const std::vector<Task>& more) {
  std::vector<Task> tasks = {
      // `pack` also ranks with the blast ranking's tables.
      [&] { tarv_activation::blast::build_indexes(graph, tarv_activation::profile::code_tables()); },
      [&] { tarv_graph::edge_index::build_edges_by_source(graph); },
      [&] { implementors::build_heritage_index(graph); },
      [&] { (void)graph.names_exact(""); },
      [&] { (void)graph.qnames_exact(""); },
      [&] {
        // Two candidates make it build the degrees it ranks them by.
        const tarv_core::NodeId pair[2] = {tarv_core::NodeId{1}, tarv_core::NodeId{2}};
        (void)graph.pick_primary(pair);
      },
  };
  tasks.insert(tasks.end(), more.begin(), more.end());
  return tasks;
}

// `build_indexes`, each group of indexes started only once no foreground
// call is held when `yield` is set.
void build_groups(const tarv_graph::merged::MergedGraph& graph, const std::vector<IndexTask>& more,
                  const std::atomic<bool>* stop, bool yield) {
  if (tarv_graph::view::GraphView(graph).graph_count() == 0) return;
  auto group = [&](const std::vector<Task>& tasks) {
    if (yield && stop) yield_to_foreground(*stop);
    side_by_side(tasks, stop);
  };
  // The name search's indexes read the locator's: made first on the whole
  // pool, it is not made on one thread while they hold the rest of it.
  group({[&] { build_locator_index(graph); }});
  std::vector<Task> search = search_tasks(graph);
  // Indexes read from a file beside the layout are made in a fraction of
  // the time; there the trigrams (the longest to read) come after the
  // others, so that the first search has the pool to itself for what it
  // waits for, and a search meanwhile tests every row only briefly.
  if (stored::section(graph, stored::kGramSection)) {
    Task grams = std::move(search.back());
    search.pop_back();
    group(search);
    group({grams});
  } else {
    group(search);
  }
  // `resolve` ranks with a whole-graph table whose build takes longer than
  // the call itself: it comes next, on its own, so that a resolve asked
  // right after a build waits for what is left of it only, and the build
  // waits for none of it.
  group({[&] { build_resolve_indexes(graph); }});
  group(other_tasks(graph, more));
}

}  // namespace

void build_indexes(const tarv_graph::merged::MergedGraph& graph, const std::vector<IndexTask>& more,
                   const std::atomic<bool>* stop) {
  build_groups(graph, more, stop, false);
}

void build_first_indexes(const tarv_graph::merged::MergedGraph& graph, const std::vector<IndexTask>& more,
                         const KeptFile* kept) {
  if (tarv_graph::view::GraphView(graph).graph_count() == 0) return;
  const auto start = std::chrono::steady_clock::now();
  std::string_view kept_line;
  bool write_kept = kept != nullptr;
  bool attached = false;
  if (kept && kept->served) {
    const stored::Attach a = stored::attach(graph, kept->dir, kept->key, kept->name);
    kept_line = stored::attach_name(a);
    attached = a == stored::Attach::Attached;
    write_kept = !attached;
  }
  // The questions' own indexes first: the tests walk's is the longest, and
  // the pool starts its tasks in their order.
  std::vector<Task> tasks(more.begin(), more.end());
  // The name search's two indexes read the locator's: made before them on
  // the whole pool, it is not made on one thread while they hold it.
  const Task locator = [&] { build_locator_index(graph); };
  (void)tarv_core::pool::catch_failure([&] {
    if (attached) {
      // Made from the kept file, the locator and the search's indexes take
      // less than the questions' own, which read no locator: those build
      // beside all of them.
      tasks.push_back([&] {
        side_by_side({locator});
        side_by_side(search_tasks(graph));
      });
      side_by_side(tasks);
    } else {
      for (Task& t : search_tasks(graph)) tasks.push_back(std::move(t));
      side_by_side({locator});
      side_by_side(tasks);
    }
    return 0;
  });
  if (write_kept) {
    // The sections are made from the indexes just built: a short
    // serialisation, side by side. A served graph whose file was missing
    // or stale writes it too, for the next build the snapshot serves.
    const auto err = stored::write_body(stored::make_body(graph, false), kept->dir, kept->key, kept->name);
    if (err) tarv_core::diag::linef("[incremental] warning: failed to keep the answers' indexes: {}", *err);
    kept_line = err ? "failed" : kept->served ? "rewritten" : "written";
  }
  tarv_core::diag::linef("[timing] first indexes={:.1f}ms{}{}",
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                         kept_line.empty() ? "" : " kept=", kept_line);
}

IndexWarming::IndexWarming(const tarv_graph::merged::MergedGraph& graph, std::vector<IndexTask> more) {
  try {
    thread_ = std::thread([&graph, more = std::move(more), stop = &stop_] {
      // Whatever fails here, the questions still get their answer: they
      // build what is missing themselves.
      (void)tarv_core::pool::catch_failure([&] {
        build_groups(graph, more, stop, true);
        return 0;
      });
    });
  } catch (const std::system_error&) {
    // No thread: every index is built on first use instead.
  }
}

IndexWarming::~IndexWarming() { wait(); }

void IndexWarming::cancel() {
  Foreground& f = foreground();
  {
    std::lock_guard lock(f.mutex);
    stop_ = true;
  }
  f.changed.notify_all();
}

ForegroundCall::ForegroundCall() {
  Foreground& f = foreground();
  std::lock_guard lock(f.mutex);
  ++f.held;
}

ForegroundCall::~ForegroundCall() {
  Foreground& f = foreground();
  {
    std::lock_guard lock(f.mutex);
    if (--f.held != 0) return;
  }
  f.changed.notify_all();
}

void IndexWarming::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarv_engine::answers
