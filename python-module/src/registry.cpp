#include "python-module/src/registry.h"

namespace tarv_py::registry {

std::vector<ModuleFns>& module_entries() {
  static std::vector<ModuleFns> v;
  return v;
}

std::vector<MethodBlock>& method_blocks() {
  static std::vector<MethodBlock> v;
  return v;
}

int add_functions(PyObject* m, PyMethodDef* defs) {
  PyObject* modname = PyModule_GetNameObject(m);
  if (!modname) return -1;
  for (PyMethodDef* d = defs; d && d->ml_name; ++d) {
    PyObject* fn = PyCMethod_New(d, m, modname, nullptr);
    if (!fn) {
      Py_DECREF(modname);
      return -1;
    }
    int rc = PyModule_AddObject(m, d->ml_name, fn);
    if (rc < 0) {
      Py_DECREF(fn);
      Py_DECREF(modname);
      return -1;
    }
  }
  Py_DECREF(modname);
  return 0;
}

}  // namespace tarv_py::registry
