#pragma once
// The PyGraph class. Instances come only from the build and load functions;
// Python code cannot construct one.
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/node_id.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/warm.h"
#include "engine/src/persist/persist.h"
#include "engine/src/surface.h"
#include "python-module/src/convert.h"
#include "python-module/src/py.h"

namespace tarv_py::pygraph {

// Everything one PyGraph owns for its whole life.
struct GraphState {
  tarv_engine::surface::MergedGraph graph;
  std::map<tarv_core::RepoId, std::string> repo_labels;
  std::map<tarv_core::RepoId, std::string> repo_roots;
  std::vector<std::string> parse_errors;  // "<path>: <reason>", walk order
  bool overlay_applied = true;
  // When the graph's sources were read: the start of its build, or the time
  // of the layout it was loaded from. A save compares the tree with it.
  std::optional<struct timespec> sources_read_from;
  // The roots' own entries at that time, which only a save compares.
  tarv_engine::persist::RootNotes root_notes;

  // The nodes an entry point reaches, computed on first use and kept; never
  // recomputed, not even after a cell write.
  const tarv_engine::answers::LiveSet& live() const;

 private:
  struct LiveCache {
    std::once_flag once;
    std::shared_ptr<const tarv_engine::answers::LiveSet> set;
  };
  std::unique_ptr<LiveCache> live_ = std::make_unique<LiveCache>();
};

// The number of the graph's parse errors, which an empty answer of the
// graph's own methods reports as its unparsed files.
template <typename Answer>
void stamp_unparsed(Answer& answer, const GraphState& state) {
  if (answer.absence) answer.absence->unparsed_files = state.parse_errors.size();
}

// The type object, created on first request and kept for the process.
// Borrowed reference, or null with the Python error set.
PyTypeObject* type();

// A new PyGraph owning `state`, its answers' indexes set building in the
// background. With `first_indexes`, the first questions' indexes are built
// before it is returned, and only then the rest: side by side the two would
// take the pool from each other, and the first ones would take longer.
// `kept`: the file of those indexes kept beside the graph's build snapshot,
// read or written with them. New reference, or null with the error set.
PyObject* make(GraphState&& state, bool first_indexes = false,
               const tarv_engine::answers::KeptFile* kept = nullptr);

// A shared borrow of the graph for the length of one call. Several shared
// borrows may be held at once; none while an exclusive one is. On conflict
// `ok()` is false with RuntimeError set.
class Shared {
 public:
  explicit Shared(PyObject* self);
  ~Shared() { release(); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  bool ok() const { return state_ != nullptr; }
  // Lets go of the graph before the call ends; the state is not read after.
  void release();
  const GraphState& operator*() const { return *state_; }
  const GraphState* operator->() const { return state_; }

 private:
  PyObject* self_;
  const GraphState* state_ = nullptr;
};

// The exclusive borrow taken by the calls that change the graph in memory.
class Exclusive {
 public:
  explicit Exclusive(PyObject* self);
  ~Exclusive() { release(); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;
  bool ok() const { return state_ != nullptr; }
  void release();
  GraphState& operator*() const { return *state_; }
  GraphState* operator->() const { return state_; }

 private:
  PyObject* self_;
  GraphState* state_ = nullptr;
};

// Converts a method's answer once the call has let go of the graph. The
// host's json.loads runs Python code, where the interpreter may hand over to
// another thread: that thread's calls on the graph must not meet this call's
// borrow, as they never do while a call runs in the engine.
template <typename Borrow>
PyObject* to_py(Borrow& borrow, std::string json_text) {
  borrow.release();
  return convert::to_py(std::string_view(json_text));
}

// The indexes of the questions above the answers (the tests walk's), for the
// answers' warming to build with its own.
std::vector<tarv_engine::answers::IndexTask> question_indexes(const tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_py::pygraph
