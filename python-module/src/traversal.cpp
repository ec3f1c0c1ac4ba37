// Traversal methods: id-level walks over the merged graph, answered as plain
// lists of tuples and ints.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/surface.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::traversal {

using tarv_engine::surface::activation::algo::Walk;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
using tarv_engine::surface::traversal::Categories;

namespace {

constexpr uint32_t kCategoryCount = 36;

// "out", "in" or "both", byte for byte.
bool parse_direction(const std::string& text, Walk& walk) {
  if (text == "out") {
    walk = Walk::Forward;
  } else if (text == "in") {
    walk = Walk::Backward;
  } else if (text == "both") {
    walk = Walk::Both;
  } else {
    std::string msg = "unknown direction '" + text + "'; valid directions: \"out\", \"in\", \"both\"";
    convert::raise_message(PyExc_ValueError, msg);
    return false;
  }
  return true;
}

// Null (argument left out) is every category; a list is exactly its ids.
bool parse_categories(PyObject* o, Categories& out) {
  out.reset();
  if (!o) return true;
  std::vector<uint32_t> ids;
  if (!args::to_u32_list(o, "categories", ids)) return false;
  std::vector<EdgeCategoryId> set;
  for (uint32_t id : ids) {
    if (id < 1 || id > kCategoryCount) {
      std::string msg = "unknown edge category id " + std::to_string(id) + "; valid ids are those category_names() lists";
      convert::raise_message(PyExc_ValueError, msg);
      return false;
    }
    set.push_back(EdgeCategoryId(id));
  }
  std::sort(set.begin(), set.end(), [](EdgeCategoryId a, EdgeCategoryId b) { return a.value < b.value; });
  set.erase(std::unique(set.begin(), set.end()), set.end());
  out = std::move(set);
  return true;
}

bool direction_arg(PyObject* o, const char* name, const char* dflt, Walk& walk) {
  std::string text = dflt;
  if (o && !args::to_str(o, name, text)) return false;
  return parse_direction(text, walk);
}

bool depth_arg(PyObject* o, uint64_t dflt, uint64_t& depth) {
  depth = dflt;
  return !o || args::to_u64(o, "depth", depth);
}

std::vector<NodeId> ids_of(const std::vector<uint64_t>& raw) {
  std::vector<NodeId> ids;
  ids.reserve(raw.size());
  for (uint64_t v : raw) ids.push_back(NodeId(v));
  return ids;
}

PyObject* id_list(const std::vector<NodeId>& ids) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(ids.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < ids.size(); ++i) {
    PyObject* v = PyLong_FromUnsignedLongLong(ids[i].value);
    if (!v) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
  }
  return list;
}

// Fills a new list with `n` items from `make(i)`; null with the error set.
// The walks hand it rows of their own and let go of the graph first: a
// collection while the list is made may run Python code, and other threads.
template <typename Make>
PyObject* list_of(size_t n, Make&& make) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (!list) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* v = make(i);
    if (!v) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
  }
  return list;
}

constexpr args::Param kBfsParams[] = {{"node_id", true, false}, {"direction"}, {"categories", false, true}, {"depth"}};

PyObject* bfs(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!args::bind("bfs", kBfsParams, argv, nargs, kwnames, a)) return nullptr;
  uint64_t node = 0, depth = 3;
  Walk walk = Walk::Forward;
  Categories cats;
  if (!args::to_u64(a[0], "node_id", node) || !depth_arg(a[3], 3, depth)) return nullptr;
  if (!direction_arg(a[1], "direction", "out", walk) || !parse_categories(a[2], cats)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  const NodeId seed[] = {NodeId(node)};
  auto rows = tarv_engine::surface::traversal::bfs(g->graph, seed, walk, cats, depth);
  g.release();
  return list_of(rows.size(), [&](size_t i) {
    const auto& r = rows[i];
    return Py_BuildValue("(KKIK)", static_cast<unsigned long long>(r.node.value),
                         static_cast<unsigned long long>(r.depth), static_cast<unsigned>(r.category.value),
                         static_cast<unsigned long long>(r.parent.value));
  });
}

constexpr args::Param kNeighboursParams[] = {{"node_id", true, false}, {"direction"}, {"categories", false, true}};

PyObject* neighbours(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("neighbours", kNeighboursParams, argv, nargs, kwnames, a)) return nullptr;
  uint64_t node = 0;
  Walk walk = Walk::Forward;
  Categories cats;
  if (!args::to_u64(a[0], "node_id", node)) return nullptr;
  if (!direction_arg(a[1], "direction", "out", walk) || !parse_categories(a[2], cats)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  tarv_engine::surface::blast::Reach reach = walk == Walk::Forward    ? tarv_engine::surface::blast::Reach::Forward
                                   : walk == Walk::Backward ? tarv_engine::surface::blast::Reach::Backward
                                                            : tarv_engine::surface::blast::Reach::Both;
  auto rows = tarv_engine::surface::traversal::neighbours(g->graph, NodeId(node), reach, cats);
  g.release();
  return list_of(rows.size(), [&](size_t i) {
    const auto& r = rows[i];
    const char* side = r.reach == tarv_engine::surface::blast::Reach::Forward    ? "out"
                       : r.reach == tarv_engine::surface::blast::Reach::Backward ? "in"
                                                                       : "both";
    return Py_BuildValue("(KIs)", static_cast<unsigned long long>(r.node.value),
                         static_cast<unsigned>(r.category.value), side);
  });
}

constexpr args::Param kPredecessorsParams[] = {{"node_id", true, false}, {"categories", false, true}, {"depth"}};

PyObject* predecessors(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("predecessors", kPredecessorsParams, argv, nargs, kwnames, a)) return nullptr;
  uint64_t node = 0, depth = 3;
  Categories cats;
  if (!args::to_u64(a[0], "node_id", node) || !depth_arg(a[2], 3, depth)) return nullptr;
  if (!parse_categories(a[1], cats)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  const std::vector<NodeId> found = tarv_engine::surface::traversal::predecessors(g->graph, NodeId(node), cats, depth);
  g.release();
  return id_list(found);
}

constexpr args::Param kReachableParams[] = {
    {"sink_id", true, false}, {"source_ids", true, false}, {"categories", false, true}, {"depth"}};

PyObject* reachable_by(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!args::bind("reachable_by", kReachableParams, argv, nargs, kwnames, a)) return nullptr;
  uint64_t sink = 0, depth = 6;
  std::vector<uint64_t> sources;
  Categories cats;
  if (!args::to_u64(a[0], "sink_id", sink) || !args::to_u64_list(a[1], "source_ids", sources) ||
      !depth_arg(a[3], 6, depth))
    return nullptr;
  if (!parse_categories(a[2], cats)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  std::vector<NodeId> ids = ids_of(sources);
  const std::vector<NodeId> found = tarv_engine::surface::traversal::reachable_by(g->graph, NodeId(sink), ids, cats, depth);
  g.release();
  return id_list(found);
}

constexpr args::Param kPathParams[] = {
    {"from_id", true, false}, {"to_id", true, false}, {"direction"}, {"categories", false, true}, {"depth"}};

PyObject* shortest_path(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!args::bind("shortest_path", kPathParams, argv, nargs, kwnames, a)) return nullptr;
  uint64_t from = 0, to = 0, depth = 12;
  Walk walk = Walk::Both;
  Categories cats;
  if (!args::to_u64(a[0], "from_id", from) || !args::to_u64(a[1], "to_id", to) || !depth_arg(a[4], 12, depth))
    return nullptr;
  if (!direction_arg(a[2], "direction", "both", walk) || !parse_categories(a[3], cats)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto steps = tarv_engine::surface::traversal::shortest_path(g->graph, NodeId(from), NodeId(to), walk, cats, depth);
  g.release();
  if (!steps) Py_RETURN_NONE;
  return list_of(steps->size(), [&](size_t i) -> PyObject* {
    const auto& s = (*steps)[i];
    if (!s.category)
      return Py_BuildValue("(KO)", static_cast<unsigned long long>(s.node.value), Py_None);
    return Py_BuildValue("(KI)", static_cast<unsigned long long>(s.node.value),
                         static_cast<unsigned>(s.category->value));
  });
}

PyMethodDef kMethods[] = {
    {"neighbours", convert::as_method<neighbours>(), METH_FASTCALL | METH_KEYWORDS,
     "neighbours($self, node_id, direction=\"out\", categories=None)\n--\n\nOne (id, category, \"out\" | \"in\") "
     "row per edge touching the node, in edge order."},
    {"bfs", convert::as_method<bfs>(), METH_FASTCALL | METH_KEYWORDS,
     "bfs($self, node_id, direction=\"out\", categories=None, depth=3)\n--\n\nThe nodes reached within depth hops, "
     "as (id, depth, category, parent) in discovery order."},
    {"predecessors", convert::as_method<predecessors>(), METH_FASTCALL | METH_KEYWORDS,
     "predecessors($self, node_id, categories=None, depth=3)\n--\n\nThe ids that reach the node within depth "
     "hops, in discovery order."},
    {"reachable_by", convert::as_method<reachable_by>(), METH_FASTCALL | METH_KEYWORDS,
     "reachable_by($self, sink_id, source_ids, categories=None, depth=6)\n--\n\nThe source ids that reach the "
     "sink within depth hops, in the order given."},
    {"shortest_path", convert::as_method<shortest_path>(), METH_FASTCALL | METH_KEYWORDS,
     "shortest_path($self, from_id, to_id, direction=\"both\", categories=None, depth=12)\n--\n\nThe fewest-hop "
     "path as (id, category) steps, the first without a category; None when to_id is not reached."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"traversal", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::traversal
