#pragma once
// Static registration of the module's functions and of PyGraph's method
// blocks. Every source module that adds module functions declares one
// `ModuleFns` entry; every source module that adds methods to PyGraph
// declares one `MethodBlock`. Both lists are complete before PyInit runs.
#include <vector>

#include "python-module/src/py.h"

namespace tarv_py::registry {

struct ModuleFns {
  const char* name;                 // the contributing source module, e.g. "build"
  int (*register_fn)(PyObject* m);  // 0 on success, -1 with a Python error set
};

struct MethodBlock {
  const char* name;
  PyMethodDef* methods;  // terminated by a zeroed entry, or null
  PyGetSetDef* getset;   // terminated by a zeroed entry, or null
  bool own_block;        // the class's own block goes first
};

std::vector<ModuleFns>& module_entries();
std::vector<MethodBlock>& method_blocks();

struct AddModuleFns {
  explicit AddModuleFns(ModuleFns e) { module_entries().push_back(e); }
};
struct AddMethodBlock {
  explicit AddMethodBlock(MethodBlock b) { method_blocks().push_back(b); }
};

// Adds each function of `defs` (zero-terminated) to module `m` in order, as
// a built-in bound to the module. Stops at the first failure.
int add_functions(PyObject* m, PyMethodDef* defs);

}  // namespace tarv_py::registry
