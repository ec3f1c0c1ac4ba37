#pragma once
// The indexes the answers read, built with the graph instead of on the first
// question. Each one is a derived index of the graph (built once, kept until
// a write); building them on the worker pool as soon as a build or a load
// hands the graph over means the first `find`, `pack`, `blast_radius`, `why`
// or `implementors` of a process costs what any later one does.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/src/answers/kept_file.h"
#include "engine/src/answers/locator.h"
#include "graph/src/merged.h"

namespace tarv_engine::answers {

// An index of a room above the answers (the tests walk's), built with theirs.
using IndexTask = std::function<void()>;

// Builds every index now, `more` with them; returns when all are built.
// Once `*stop` is set, the indexes not started yet are left to the
// questions, and it returns when those building have ended.
void build_indexes(const tarv_graph::merged::MergedGraph& graph, const std::vector<IndexTask>& more = {},
                   const std::atomic<bool>* stop = nullptr);

// The indexes the first `find` and the first `tests_for` read, built now
// side by side on the pool; a fresh build calls it before it hands its
// graph over, so that neither first question builds them. Failures are left
// to the questions, which build what is missing and report it.
//
// `kept`: the file of the indexes kept beside the build snapshot the graph
// came from. A graph served from the snapshot attaches it first, and makes
// its indexes from its sections; a graph just written to the snapshot
// writes it once they are built, for the next build the snapshot serves.
void build_first_indexes(const tarv_graph::merged::MergedGraph& graph, const std::vector<IndexTask>& more = {},
                         const KeptFile* kept = nullptr);

// Held for the length of a call the caller waits for (a build, a load):
// meanwhile the warmings of graphs already handed over start no further
// group of indexes, so that they do not take the pool from it. They go on
// once no such call is held, or end at once when cancelled; so a thread that
// waits for a warming (`wait`, the destructor) while another holds such a
// call waits for that call too.
class ForegroundCall {
 public:
  ForegroundCall();
  ~ForegroundCall();
  ForegroundCall(const ForegroundCall&) = delete;
  ForegroundCall& operator=(const ForegroundCall&) = delete;
};

// `build_indexes` on a thread of its own, so the caller goes on at once.
// The indexes `find` reads build first, then those of `resolve`, the rest
// after them, each group started only while no `ForegroundCall` is held. A
// question asked meanwhile waits only for the indexes it reads: it helps
// build those already building and builds those not started yet itself.
// The graph must neither change nor go away before `wait` returns (the
// destructor waits too).
class IndexWarming {
 public:
  explicit IndexWarming(const tarv_graph::merged::MergedGraph& graph, std::vector<IndexTask> more = {});
  ~IndexWarming();
  IndexWarming(const IndexWarming&) = delete;
  IndexWarming& operator=(const IndexWarming&) = delete;

  // Returns once every index is built.
  void wait();
  // The indexes not started yet are not built (a question builds what it
  // reads); `wait` then returns once those building have ended.
  void cancel();

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// ---- each answer's own indexes, built now ----------------------------------

// The live set, without its line (the first answer that asks prints it).
void build_live_set(const tarv_graph::merged::MergedGraph& graph);
// The index every Locator of the graph shares.
std::shared_ptr<const LocatorIndex> shared_locator_index(const tarv_graph::merged::MergedGraph& graph);
void build_locator_index(const tarv_graph::merged::MergedGraph& graph);
// What `resolve` reads: the position index of file signals and the ranking's
// indexes.
void build_resolve_indexes(const tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_engine::answers

namespace tarv_engine::find {
// The name search's name index (names, degrees, kinds).
void build_find_index(const tarv_graph::merged::MergedGraph& graph);
// Its qname trigrams; until they are built a search tests every row.
void build_find_grams(const tarv_graph::merged::MergedGraph& graph);
}  // namespace tarv_engine::find

namespace tarv_engine::implementors {
// The heritage confidences, the methods of each type and the heritage walk index.
void build_heritage_index(const tarv_graph::merged::MergedGraph& graph);
}  // namespace tarv_engine::implementors
