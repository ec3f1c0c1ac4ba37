// Private functions for the module's own tests: one throws a C++ exception
// of the kind asked for, so a test can see the adapters' guard turn each one
// into a Python exception instead of ending the interpreter; one raises what
// an engine error of each kind raises. Not part of the module's surface.
#include <new>
#include <stdexcept>
#include <string>

#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/registry.h"

namespace tarv_py::test_hook {
namespace {

constexpr args::Param kParams[] = {{"kind", true, false}};

PyObject* raise_for_test(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("_raise_for_test", kParams, argv, nargs, kwnames, a)) return nullptr;
  std::string kind;
  if (!args::to_str(a[0], "kind", kind)) return nullptr;
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "length_error") throw std::length_error("test: length_error");
  if (kind == "runtime_error") throw std::runtime_error("test: runtime_error");
  if (kind == "other") throw 7;
  Py_RETURN_NONE;
}

constexpr args::Param kErrorParams[] = {{"kind", true, false}};

// Raises what an engine error of the named kind raises at any entry point.
PyObject* error_for_test(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("_error_for_test", kErrorParams, argv, nargs, kwnames, a)) return nullptr;
  std::string kind;
  if (!args::to_str(a[0], "kind", kind)) return nullptr;
  using Error = tarv_core::Error;
  if (kind == "invalid_argument") return convert::raise_error(Error::invalid_argument("test: invalid_argument"));
  if (kind == "not_found") return convert::raise_error(Error::not_found("test: not_found"));
  if (kind == "io") return convert::raise_error(Error::io("test: io"));
  if (kind == "internal") return convert::raise_error(Error::internal("test: internal"), "prefix: ");
  if (kind == "message_only") return convert::raise_error(Error{"test: message_only"});
  Py_RETURN_NONE;
}

PyMethodDef kFns[] = {
    {"_raise_for_test", convert::as_method<raise_for_test>(), METH_FASTCALL | METH_KEYWORDS,
     "_raise_for_test(kind)\n--\n\nPrivate, for the module's tests: throws the C++ exception named by `kind` "
     "(\"bad_alloc\", \"length_error\", \"runtime_error\", \"other\"); anything else returns None."},
    {"_error_for_test", convert::as_method<error_for_test>(), METH_FASTCALL | METH_KEYWORDS,
     "_error_for_test(kind)\n--\n\nPrivate, for the module's tests: raises what an engine error of `kind` "
     "(\"invalid_argument\", \"not_found\", \"io\", \"internal\", \"message_only\") raises; anything else "
     "returns None."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"test_hook", register_fns});

}  // namespace
}  // namespace tarv_py::test_hook
