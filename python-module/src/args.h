#pragma once
// Argument binding for every callable: positional or keyword, in signature
// order, with the interpreter's own wording for binding errors and
// "argument '<name>': ..." for conversion errors.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "python-module/src/py.h"

namespace tarv_py::args {

struct Param {
  const char* name;
  bool required = false;
  bool none_default = false;  // default is None: an explicit None counts as left out
};

// Binds a METH_FASTCALL | METH_KEYWORDS call. `out` gets one borrowed
// reference per parameter, null where the argument was left out (or was None
// for a `none_default` parameter). Returns false with TypeError set.
bool bind(const char* fname, std::span<const Param> params, PyObject* const* args, Py_ssize_t nargs,
          PyObject* kwnames, PyObject** out);

// Conversions; each returns false with a Python error set. `name` is the
// parameter's name for the message.
bool to_str(PyObject* o, const char* name, std::string& out);
// An optional text: left out (null) leaves `out` empty.
bool to_opt_str(PyObject* o, const char* name, std::optional<std::string>& out);
bool to_bool(PyObject* o, const char* name, bool& out);
bool to_u64(PyObject* o, const char* name, uint64_t& out);
bool to_i64(PyObject* o, const char* name, int64_t& out);
bool to_u32(PyObject* o, const char* name, uint32_t& out);
bool to_i32(PyObject* o, const char* name, int32_t& out);
bool to_size(PyObject* o, const char* name, size_t& out);
bool to_double(PyObject* o, const char* name, double& out);
// The items of a sequence as a new tuple, which holds them while they are
// converted whatever the sequence's own code does meanwhile. A sequence that
// cannot be iterated raises "argument '<name>': must be <want>, not <type>".
PyObject* sequence_items(PyObject* o, const char* name, const char* want);
bool to_str_list(PyObject* o, const char* name, std::vector<std::string>& out);
bool to_u64_list(PyObject* o, const char* name, std::vector<uint64_t>& out);
bool to_u32_list(PyObject* o, const char* name, std::vector<uint32_t>& out);
// A path: str or os.PathLike giving str. A NUL in it is refused with
// ValueError "embedded null character", as the interpreter's own file
// functions do: the C library would cut the path there.
bool to_path(PyObject* o, const char* name, std::string& out);
// A repository path: a str, refused like a path when it holds a NUL, and
// never empty (an empty path would act on the current directory).
bool to_repo_path(PyObject* o, const char* name, std::string& out);

}  // namespace tarv_py::args
