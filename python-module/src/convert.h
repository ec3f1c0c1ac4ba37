#pragma once
// Engine answers are compact JSON text; the host's own json.loads turns them
// into Python objects, so 64-bit ids arrive as exact ints.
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
