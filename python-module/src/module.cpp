// Module start-up: multi-phase initialisation with one execution step.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/src/pipeline/steps/heap_trim.h"
#include "python-module/src/py.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py {

namespace {

// Graphs let go just before the interpreter ends may still be freeing (and
// their indexes ending) on the trimming thread: the process waits for them
// before its own teardown begins.
void wait_for_released() { tarv_engine::build::heap_trim::process_trim().wait_released(); }

}  // namespace

int tarv_py(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "tarv_py: execution step needs a module object");
    return -1;
  }
  std::vector<registry::ModuleFns> entries = registry::module_entries();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const auto& e : entries)
    if (e.register_fn(module) < 0) return -1;
  static const bool waits_at_exit = Py_AtExit(&wait_for_released) == 0;
  (void)waits_at_exit;
  PyTypeObject* tp = pygraph::type();
  if (!tp) return -1;
  Py_INCREF(tp);
  if (PyModule_AddObject(module, "PyGraph", reinterpret_cast<PyObject*>(tp)) < 0) {
    Py_DECREF(tp);
    return -1;
  }
  return 0;
}

namespace {

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&tarv_py)},
    {0, nullptr},
};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "tarv_py", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace tarv_py

PyMODINIT_FUNC PyInit_tarv_py(void) { return PyModuleDef_Init(&tarv_py::kModuleDef); }
