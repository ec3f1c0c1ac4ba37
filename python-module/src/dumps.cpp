// Whole-graph dumps: every edge as one JSON array.
#include <string>

#include <fmt/format.h>

#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::dumps {
namespace {

PyObject* edges_json(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  const auto edges = g->graph.all_edges();
  std::string out;
  out.reserve(edges.size() * 40 + 2);
  out.push_back('[');
  bool first = true;
  for (const tarv_core::Edge& e : edges) {
    if (!first) out.push_back(',');
    first = false;
    fmt::format_to(std::back_inserter(out), R"({{"from":{},"to":{},"category":{}}})", e.from.value, e.to.value,
                   e.category.value);
  }
  out.push_back(']');
  return convert::str_of(out);
}

PyMethodDef kMethods[] = {
    {"edges_json", edges_json, METH_NOARGS,
     "edges_json($self)\n--\n\nEvery edge as a JSON array of {from, to, category}: each repository graph's edges "
     "in order, then the cross edges."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"dumps", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::dumps
