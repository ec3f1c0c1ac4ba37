#include "python-module/src/args.h"

#include <climits>
#include <cstring>

namespace tarv_py::args {

namespace {

bool conversion_error(const char* name, const char* want, PyObject* o) {
  PyErr_Format(PyExc_TypeError, "argument '%s': must be %s, not %.200s", name, want, Py_TYPE(o)->tp_name);
  return false;
}

}  // namespace

bool bind(const char* fname, std::span<const Param> params, PyObject* const* args, Py_ssize_t nargs,
          PyObject* kwnames, PyObject** out) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(params.size());
  for (Py_ssize_t i = 0; i < n; ++i) out[i] = nullptr;
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs > n) {
    if (n == 0)
      PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", fname, nargs + nkw);
    else
      PyErr_Format(PyExc_TypeError, "%s() takes at most %zd argument%s (%zd given)", fname, n, n == 1 ? "" : "s",
                   nargs + nkw);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    // The whole key is compared: one with a NUL or a lone surrogate in it
    // names no parameter, however it begins.
    Py_ssize_t klen = 0;
    const char* kname = PyUnicode_AsUTF8AndSize(key, &klen);
    if (!kname) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
      PyErr_Clear();
    }
    Py_ssize_t idx = -1;
    for (Py_ssize_t i = 0; kname && i < n; ++i)
      if (std::strlen(params[i].name) == static_cast<size_t>(klen) && std::memcmp(params[i].name, kname, klen) == 0) {
        idx = i;
        break;
      }
    if (idx < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
      return false;
    }
    if (idx < nargs) {
      PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zd)", fname, kname,
                   idx + 1);
      return false;
    }
    out[idx] = args[nargs + k];
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (out[i] == nullptr && params[i].required) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zd)", fname, params[i].name, i + 1);
      return false;
    }
    if (out[i] == Py_None && params[i].none_default) out[i] = nullptr;
  }
  return true;
}

bool to_str(PyObject* o, const char* name, std::string& out) {
  if (!PyUnicode_Check(o)) return conversion_error(name, "str", o);
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &len);
  if (!s) return false;
  out.assign(s, static_cast<size_t>(len));
  return true;
}

bool to_opt_str(PyObject* o, const char* name, std::optional<std::string>& out) {
  if (!o) return true;
  std::string s;
  if (!to_str(o, name, s)) return false;
  out = std::move(s);
  return true;
}

bool to_bool(PyObject* o, const char* name, bool& out) {
  if (!PyBool_Check(o)) return conversion_error(name, "bool", o);
  out = (o == Py_True);
  return true;
}

bool to_u64(PyObject* o, const char* name, uint64_t& out) {
  if (!PyLong_Check(o)) return conversion_error(name, "int", o);
  unsigned long long v = PyLong_AsUnsignedLongLong(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool to_i64(PyObject* o, const char* name, int64_t& out) {
  if (!PyLong_Check(o)) return conversion_error(name, "int", o);
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool to_u32(PyObject* o, const char* name, uint32_t& out) {
  uint64_t v = 0;
  if (!to_u64(o, name, v)) return false;
  if (v > UINT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "int too big to convert");
    return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

bool to_i32(PyObject* o, const char* name, int32_t& out) {
  int64_t v = 0;
  if (!to_i64(o, name, v)) return false;
  if (v > INT32_MAX || v < INT32_MIN) {
    PyErr_SetString(PyExc_OverflowError, "int too big to convert");
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

bool to_size(PyObject* o, const char* name, size_t& out) {
  if (!PyLong_Check(o)) return conversion_error(name, "int", o);
  size_t v = PyLong_AsSize_t(o);
  if (v == static_cast<size_t>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool to_double(PyObject* o, const char* name, double& out) {
  if (!PyFloat_Check(o) && !PyLong_Check(o)) return conversion_error(name, "float", o);
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

PyObject* sequence_items(PyObject* o, const char* name, const char* want) {
  PyObject* items = PySequence_Tuple(o);
  if (items) return items;
  // A sequence that cannot be iterated is a value of the wrong shape; what
  // its iteration raised otherwise (an interrupt among others) goes to the
  // caller as it is.
  if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();
    conversion_error(name, want, o);
  }
  return nullptr;
}

template <typename T, typename Conv>
static bool to_list(PyObject* o, const char* name, const char* want, std::vector<T>& out, Conv conv) {
  if (PyUnicode_Check(o) || PyBytes_Check(o) || !PySequence_Check(o)) return conversion_error(name, want, o);
  PyObject* seq = sequence_items(o, name, want);
  if (!seq) return false;
  Py_ssize_t n = PyTuple_GET_SIZE(seq);
  out.clear();
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(seq, i);
    T v{};
    if (!conv(item, v)) {
      Py_DECREF(seq);
      return false;
    }
    out.push_back(std::move(v));
  }
  Py_DECREF(seq);
  return true;
}

bool to_str_list(PyObject* o, const char* name, std::vector<std::string>& out) {
  return to_list<std::string>(o, name, "a sequence of str", out, [&](PyObject* item, std::string& v) {
    if (!PyUnicode_Check(item)) {
      PyErr_Format(PyExc_TypeError, "argument '%s': expected str, not %.200s", name, Py_TYPE(item)->tp_name);
      return false;
    }
    return to_str(item, name, v);
  });
}

bool to_u64_list(PyObject* o, const char* name, std::vector<uint64_t>& out) {
  return to_list<uint64_t>(o, name, "a sequence of int", out,
                           [&](PyObject* item, uint64_t& v) { return to_u64(item, name, v); });
}

bool to_u32_list(PyObject* o, const char* name, std::vector<uint32_t>& out) {
  return to_list<uint32_t>(o, name, "a sequence of int", out,
                           [&](PyObject* item, uint32_t& v) { return to_u32(item, name, v); });
}

namespace {

bool path_text(PyObject* o, const char* name, std::string& out) {
  if (PyUnicode_Check(o)) return to_str(o, name, out);
  PyObject* p = PyOS_FSPath(o);
  if (!p) {
    // Only the refusal of the object's type is ours to word; what its own
    // __fspath__ raised (an interrupt among others) goes to the caller.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    return conversion_error(name, "str or os.PathLike", o);
  }
  bool ok = PyUnicode_Check(p) ? to_str(p, name, out) : conversion_error(name, "str or os.PathLike", o);
  Py_DECREF(p);
  return ok;
}

bool refuse_nul(const std::string& path) {
  if (path.find('\0') == std::string::npos) return true;
  PyErr_SetString(PyExc_ValueError, "embedded null character");
  return false;
}

}  // namespace

bool to_path(PyObject* o, const char* name, std::string& out) { return path_text(o, name, out) && refuse_nul(out); }

bool to_repo_path(PyObject* o, const char* name, std::string& out) {
  if (!to_str(o, name, out) || !refuse_nul(out)) return false;
  if (out.empty()) {
    PyErr_Format(PyExc_ValueError, "argument '%s': the repository path is empty", name);
    return false;
  }
  return true;
}

}  // namespace tarv_py::args
