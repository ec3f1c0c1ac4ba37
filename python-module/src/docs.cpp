// The documentation sections that govern a node.
#include <optional>
#include <string>

#include "engine/src/answers/locator.h"
#include "engine/src/answers/resolve.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::docs {
namespace {

constexpr args::Param kParams[] = {{"qname", true, false}, {"scope", false, true}};

PyObject* governing_docs(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("governing_docs", kParams, argv, nargs, kwnames, a)) return nullptr;
  std::string qname;
  std::optional<std::string> scope;
  if (!args::to_str(a[0], "qname", qname)) return nullptr;
  if (a[1]) {
    std::string s;
    if (!args::to_str(a[1], "scope", s)) return nullptr;
    scope = std::move(s);
  }
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = tarv_engine::answers::governing_docs_with_live(g->graph, g->live(), qname, scope);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, answer.to_json(tarv_engine::answers::write_located_node));
}

PyMethodDef kMethods[] = {
    {"governing_docs", convert::as_method<governing_docs>(), METH_FASTCALL | METH_KEYWORDS,
     "governing_docs($self, qname, scope=None)\n--\n\nThe documentation sections with a DOCUMENTS edge to the "
     "node: {results, absence}."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"docs", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::docs
