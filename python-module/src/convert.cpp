#include "python-module/src/convert.h"

namespace tarv_py::convert {

PyObject* to_py(std::string_view json_text) {
  // Imported on every call; neither the module nor loads is kept.
  PyObject* json = PyImport_ImportModule("json");
  if (!json) return nullptr;
  PyObject* loads = PyObject_GetAttrString(json, "loads");
  Py_DECREF(json);
  if (!loads) return nullptr;
  PyObject* text = PyUnicode_FromStringAndSize(json_text.data(), static_cast<Py_ssize_t>(json_text.size()));
  if (!text) {
    Py_DECREF(loads);
    return nullptr;
  }
  // The answer is a tree of new containers, which holds no cycle: the
  // collector is paused while it is made rather than run over its young
  // objects again and again as it grows, and then left as it was.
  const int collecting = PyGC_Disable();
  PyObject* result = PyObject_CallOneArg(loads, text);
  if (collecting) PyGC_Enable();
  Py_DECREF(text);
  Py_DECREF(loads);
  if (!result && !PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "json.loads failed without an exception");
  return result;
}

PyObject* raise_error(const tarv_core::Error& error, std::string_view prefix) {
  using Kind = tarv_core::Error::Kind;
  PyObject* type = PyExc_ValueError;
  switch (error.kind) {
    case Kind::invalid_argument: type = PyExc_ValueError; break;
    case Kind::not_found: type = PyExc_FileNotFoundError; break;
    case Kind::io: type = PyExc_OSError; break;
    case Kind::internal: type = PyExc_RuntimeError; break;
  }
  std::string text(prefix);
  text += error.message;
  return raise_message(type, text);
}

PyObject* raise_message(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  return nullptr;
}

PyObject* to_py(const Serialised& serialised) {
  if (const auto* err = std::get_if<SerialiseError>(&serialised)) {
    return raise_message(PyExc_ValueError, err->message);
  }
  return to_py(std::string_view(std::get<std::string>(serialised)));
}

}  // namespace tarv_py::convert
