#pragma once
// Conversion between engine values and Python objects. Engine answers are
// compact JSON text; the host's own json.loads turns them into Python
// objects, so 64-bit ids arrive as exact ints.
#include <cxxabi.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <variant>

#include "core/src/ids.h"
#include "core/src/result.h"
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

// Raises `type` with `message` as its text, whole: a NUL in it does not cut
// it short, and bytes that are not UTF-8 read as U+FFFD. Returns null.
PyObject* raise_message(PyObject* type, std::string_view message);

// Raises the Python exception an engine error's kind stands for, with
// `prefix` and the error's message as its text: a refused input is a
// ValueError, a missing file a FileNotFoundError, a failed read or write an
// OSError, a failure inside the engine a RuntimeError. Returns null.
PyObject* raise_error(const tarv_core::Error& error, std::string_view prefix = {});

// A Python str of UTF-8 text. New reference, or null with the error set.
inline PyObject* str_of(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// The signature of every METH_FASTCALL | METH_KEYWORDS function.
using FastcallFn = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// The signature of every METH_NOARGS function.
using NoargsFn = PyObject* (*)(PyObject* self, PyObject* unused);

// Runs one call into the engine. No C++ exception crosses into the
// interpreter: running out of memory is a MemoryError, anything else a
// RuntimeError with the exception's message.
//
// The one unwinding let through is a thread's own end: an exiting
// interpreter ends a daemon thread that waits to run Python code again
// (inside json.loads, say) by unwinding its stack, and that unwinding must
// reach the thread's start. Caught, it would end the process; it leaves
// without the interpreter lock, so no Python error may be set for it.
template <typename Call>
PyObject* guarded(Call&& call) {
  try {
    return call();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    const std::string_view what = e.what();
    PyObject* message = PyUnicode_DecodeUTF8(what.data(), static_cast<Py_ssize_t>(what.size()), "replace");
    if (message) {
      PyErr_SetObject(PyExc_RuntimeError, message);
      Py_DECREF(message);
    }
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    return nullptr;
  }
}

// A fast-call function as a method table's `ml_meth`, which CPython types as
// PyCFunction and calls by the flags beside it; the call runs guarded.
template <FastcallFn Fn>
PyCFunction as_method() {
  FastcallFn g = [](PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) -> PyObject* {
    return guarded([&] { return Fn(self, args, nargs, kwnames); });
  };
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(g));
}

// A METH_NOARGS function as a method table's `ml_meth`, guarded the same way.
template <NoargsFn Fn>
PyCFunction as_noargs() {
  return [](PyObject* self, PyObject* unused) -> PyObject* { return guarded([&] { return Fn(self, unused); }); };
}

// A getter of a get-set table, guarded the same way.
template <getter Fn>
getter as_getter() {
  return [](PyObject* self, void* closure) -> PyObject* { return guarded([&] { return Fn(self, closure); }); };
}

// The number of a table id: a typed id's value, or a plain number.
template <typename Id>
unsigned id_number(Id id) {
  if constexpr (requires { id.value; })
    return static_cast<unsigned>(id.value);
  else
    return static_cast<unsigned>(id);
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
