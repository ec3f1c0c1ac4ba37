#pragma once
// Conversion between engine values and Python objects. Engine answers are
// compact JSON text; the host's own json.loads turns them into Python
// objects, so 64-bit ids arrive as exact ints.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/ids.h"
#include "python-module/src/py.h"

namespace tarv_py::convert {

// An answer's JSON text, or the serialiser's error message.
struct SerialiseError {
  std::string message;
};
using Serialised = std::variant<std::string, SerialiseError>;

// New reference, or null with the Python error set.
PyObject* to_py(const Serialised& serialised);
PyObject* to_py(std::string_view json_text);

// A Python str of UTF-8 text. New reference, or null with the error set.
inline PyObject* str_of(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// The signature of every METH_FASTCALL | METH_KEYWORDS function.
using FastcallFn = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// A fast-call function as a method table's `ml_meth`, which CPython types as
// PyCFunction and calls by the flags beside it.
inline PyCFunction as_method(FastcallFn fn) { return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)); }

// The number of a table id, whether the table stores plain numbers or ids.
inline unsigned id_number(uint32_t id) { return id; }
template <class T>
unsigned id_number(tarv_core::TableId<T> id) {
  return id.value;
}

// Builds `[(id, name), ...]`.
template <typename Table>
PyObject* id_name_list(const Table& table) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(std::size(table)));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& e : table) {
    PyObject* t = Py_BuildValue("(Is#)", id_number(e.id), e.name.data(),
                                static_cast<Py_ssize_t>(e.name.size()));
    if (!t) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i++, t);
  }
  return list;
}

}  // namespace tarv_py::convert
