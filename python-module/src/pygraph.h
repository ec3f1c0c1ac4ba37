#pragma once
// The PyGraph class. Instances come only from the build and load functions;
// Python code cannot construct one.
#include "python-module/src/py.h"

namespace tarv_py::pygraph {

// The type object, created on first request and kept for the process.
// Borrowed reference, or null with the Python error set.
PyTypeObject* type();

}  // namespace tarv_py::pygraph
