// The graph's sub-projects and its known extraction gaps.
#include "engine/src/answers/coverage.h"
#include "engine/src/answers/scope.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::arch {
namespace {

PyObject* project_roots(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return pygraph::to_py(g, tarv_engine::answers::project_roots_json(g->graph));
}

PyObject* coverage(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return pygraph::to_py(g, tarv_engine::coverage::coverage_json(g->graph));
}

PyMethodDef kMethods[] = {
    {"project_roots", convert::as_noargs<project_roots>(), METH_NOARGS,
     "project_roots($self)\n--\n\nThe manifest-rooted sub-projects, sorted by path (\".\" is the repository "
     "root): the words a scope= argument takes."},
    {"coverage", convert::as_noargs<coverage>(), METH_NOARGS,
     "coverage($self)\n--\n\nThe known extraction caveats of the languages present, each with the number of "
     "edges of its category."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"arch", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::arch
