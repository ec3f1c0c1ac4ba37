#include "python-module/src/pygraph.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/answers/warm.h"
#include "engine/src/history/tests_for.h"
#include "engine/src/pipeline/steps/heap_trim.h"
#include "graph/src/view.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/registry.h"

namespace tarv_py::pygraph {

namespace {

struct PyGraphObject {
  PyObject_HEAD
  GraphState* state;
  // Borrow count: > 0 shared borrows, -1 one exclusive borrow, 0 none.
  int64_t borrows;
  // The answers' indexes, building from the moment the graph is handed to
  // Python; a write and the end of the object wait for them first.
  tarv_engine::answers::IndexWarming* warming;
  // The process that made the object and started its warming thread.
  pid_t owner;
};

PyGraphObject* as_graph(PyObject* self) { return reinterpret_cast<PyGraphObject*>(self); }

// A child forked from the owner has a copy of the graph but not the thread
// warming it, which it can neither wait for nor join: it lets go of the
// thread's handle instead, never destroying it (destroying a handle that
// still names a thread ends the process).
void forget_foreign_warming(PyGraphObject* o) {
  if (o->owner != ::getpid()) o->warming = nullptr;
}

void dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  forget_foreign_warming(as_graph(self));
  // No question will read the indexes not built yet: they are not started.
  std::unique_ptr<tarv_engine::answers::IndexWarming> warming(as_graph(self)->warming);
  if (warming) warming->cancel();
  // The graph is freed off the caller's path, once the indexes building on
  // it have ended, and its pages go back to the system a while later, as
  // after a build. An exiting interpreter frees it here, before the
  // process's own teardown begins.
  std::unique_ptr<GraphState> state(as_graph(self)->state);
  if (_Py_IsFinalizing()) {
    warming.reset();
    state.reset();
    tarv_engine::build::heap_trim::process_trim().released();
  } else {
    // The graph's own lists are freed side by side on the pool, from the
    // freeing thread.
    struct Release {
      std::unique_ptr<tarv_engine::answers::IndexWarming> warming;
      std::unique_ptr<GraphState> state;
      Release(std::unique_ptr<tarv_engine::answers::IndexWarming> w, std::unique_ptr<GraphState> s)
          : warming(std::move(w)), state(std::move(s)) {}
      Release(Release&&) = default;
      ~Release() {
        warming.reset();
        if (state) tarv_graph::merged::release(std::move(state->graph));
      }
    };
    tarv_engine::build::heap_trim::release_later(Release(std::move(warming), std::move(state)));
  }
  tp->tp_free(self);
  Py_DECREF(tp);
}

// ---- the class's own block: attributes and counts -------------------------

// The lists below are made from copies, after the call lets go of the graph:
// a collection while a list is made may run Python code, and other threads.

PyObject* get_parse_errors(PyObject* self, void*) {
  Shared g(self);
  if (!g.ok()) return nullptr;
  const std::vector<std::string> errors = g->parse_errors;
  g.release();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(errors.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < errors.size(); ++i) {
    PyObject* s = convert::str_of(errors[i]);
    if (!s) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), s);
  }
  return list;
}

PyObject* get_overlay_applied(PyObject* self, void*) {
  Shared g(self);
  if (!g.ok()) return nullptr;
  return PyBool_FromLong(g->overlay_applied ? 1 : 0);
}

PyObject* node_count(PyObject* self, PyObject*) {
  Shared g(self);
  if (!g.ok()) return nullptr;
  return PyLong_FromUnsignedLongLong(tarv_graph::view::GraphView(g->graph).node_count());
}

PyObject* edge_count(PyObject* self, PyObject*) {
  Shared g(self);
  if (!g.ok()) return nullptr;
  return PyLong_FromUnsignedLongLong(tarv_graph::view::GraphView(g->graph).edge_count());
}

PyObject* cross_edge_count(PyObject* self, PyObject*) {
  Shared g(self);
  if (!g.ok()) return nullptr;
  return PyLong_FromUnsignedLongLong(tarv_graph::view::GraphView(g->graph).cross_edges().size());
}

constexpr args::Param kNodeCellsParams[] = {{"node_id", true, false}};

PyObject* node_cells(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("node_cells", kNodeCellsParams, argv, nargs, kwnames, a)) return nullptr;
  uint64_t id = 0;
  if (!args::to_u64(a[0], "node_id", id)) return nullptr;
  Shared g(self);
  if (!g.ok()) return nullptr;
  std::vector<std::pair<unsigned, std::string>> cells;
  if (const std::optional<tarv_graph::view::NodeRef> found = tarv_graph::view::GraphView(g->graph).node(tarv_core::NodeId(id)))
    for (const tarv_core::Cell& c : found->cells())
      cells.emplace_back(static_cast<unsigned>(c.cell_type.value),
                         c.payload.is_bytes() ? std::string() : std::string(c.payload.view()));
  g.release();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(cells.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < cells.size(); ++i) {
    const auto& [type, payload] = cells[i];
    PyObject* t = Py_BuildValue("(Is#)", type, payload.data(), static_cast<Py_ssize_t>(payload.size()));
    if (!t) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), t);
  }
  return list;
}

PyMethodDef kMethods[] = {
    {"node_count", convert::as_noargs<node_count>(), METH_NOARGS,
     "node_count($self)\n--\n\nThe number of node records over every repository graph."},
    {"edge_count", convert::as_noargs<edge_count>(), METH_NOARGS,
     "edge_count($self)\n--\n\nThe number of edges: every repository graph's, plus the cross edges."},
    {"cross_edge_count", convert::as_noargs<cross_edge_count>(), METH_NOARGS,
     "cross_edge_count($self)\n--\n\nThe number of edges between repository graphs and of pass edges."},
    {"node_cells", convert::as_method<node_cells>(), METH_FASTCALL | METH_KEYWORDS,
     "node_cells($self, node_id)\n--\n\nThe cells of the first node with this id, as (cell_type_id, payload); "
     "a bytes payload reads as \"\"."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"parse_errors", convert::as_getter<get_parse_errors>(), nullptr,
     "The files whose parse failed in the build, as \"<path>: <reason>\"; a new list on each read.", nullptr},
    {"overlay_applied", convert::as_getter<get_overlay_applied>(), nullptr,
     "False only for a graph built with overlay=False.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

registry::AddMethodBlock kBlock({"pygraph", kMethods, kGetSet, true});

}  // namespace

const tarv_engine::answers::LiveSet& GraphState::live() const {
  std::call_once(live_->once, [&] { live_->set = tarv_engine::answers::entrypoint_reachable_shared(graph); });
  return *live_->set;
}

Shared::Shared(PyObject* self) : self_(self) {
  PyGraphObject* o = as_graph(self);
  if (o->borrows < 0) {
    PyErr_SetString(PyExc_RuntimeError, "PyGraph is being changed by another call");
    return;
  }
  ++o->borrows;
  state_ = o->state;
}

void Shared::release() {
  if (state_) --as_graph(self_)->borrows;
  state_ = nullptr;
}

Exclusive::Exclusive(PyObject* self) : self_(self) {
  PyGraphObject* o = as_graph(self);
  if (o->borrows != 0) {
    PyErr_SetString(PyExc_RuntimeError, "PyGraph is in use by another call");
    return;
  }
  o->borrows = -1;
  state_ = o->state;
  forget_foreign_warming(o);
  if (o->warming) o->warming->wait();
}

void Exclusive::release() {
  if (state_) as_graph(self_)->borrows = 0;
  state_ = nullptr;
}

PyObject* make(GraphState&& state, bool first_indexes, const tarv_engine::answers::KeptFile* kept) {
  PyTypeObject* tp = type();
  if (!tp) return nullptr;
  auto* owned = new GraphState(std::move(state));
  PyObject* self = tp->tp_alloc(tp, 0);
  if (!self) {
    delete owned;
    return nullptr;
  }
  as_graph(self)->state = owned;
  as_graph(self)->borrows = 0;
  as_graph(self)->warming = nullptr;
  as_graph(self)->owner = ::getpid();
  if (first_indexes)
    tarv_engine::answers::build_first_indexes(owned->graph, pygraph::question_indexes(owned->graph), kept);
  as_graph(self)->warming = new tarv_engine::answers::IndexWarming(owned->graph, pygraph::question_indexes(owned->graph));
  return self;
}

PyTypeObject* type() {
  static PyObject* tp = nullptr;
  if (tp) return reinterpret_cast<PyTypeObject*>(tp);

  // The class's own block first, then every other block in name order.
  std::vector<registry::MethodBlock> blocks = registry::method_blocks();
  std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
    if (a.own_block != b.own_block) return a.own_block;
    return std::string_view(a.name) < std::string_view(b.name);
  });
  // These arrays must outlive the type: kept for the life of the process.
  static std::vector<PyMethodDef> methods;
  static std::vector<PyGetSetDef> getset;
  methods.clear();
  getset.clear();
  for (const auto& b : blocks) {
    for (PyMethodDef* d = b.methods; d && d->ml_name; ++d) methods.push_back(*d);
    for (PyGetSetDef* g = b.getset; g && g->name; ++g) getset.push_back(*g);
  }
  methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  getset.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {Py_tp_methods, methods.data()},
      {Py_tp_getset, getset.data()},
      {0, nullptr},
  };
  PyType_Spec spec = {
      "tarv_py.PyGraph", static_cast<int>(sizeof(PyGraphObject)), 0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots,
  };
  tp = PyType_FromSpec(&spec);
  return reinterpret_cast<PyTypeObject*>(tp);
}

std::vector<tarv_engine::answers::IndexTask> question_indexes(const tarv_graph::merged::MergedGraph& graph) {
  return {[&graph] { tarv_engine::tests_for::build_tests_index(graph); }};
}

}  // namespace tarv_py::pygraph
