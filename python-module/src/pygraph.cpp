#include "python-module/src/pygraph.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "python-module/src/registry.h"

namespace tarv_py::pygraph {

namespace {

struct PyGraphObject {
  PyObject_HEAD
};

void dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

}  // namespace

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

}  // namespace tarv_py::pygraph
