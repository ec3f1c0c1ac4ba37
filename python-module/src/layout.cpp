// Layout functions that need no graph: where a repository's layout lives and
// whether it is behind its sources.
#include <filesystem>
#include <string>

#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/registry.h"
#include "engine/src/surface.h"

namespace tarv_py::layout {
namespace {

// A path text: a str without NUL (the file system would cut it there).
bool path_arg(PyObject* o, const char* name, std::string& out) {
  if (!args::to_str(o, name, out)) return false;
  if (out.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return false;
  }
  return true;
}

constexpr args::Param kDirParams[] = {{"repo_path", true, false}};

PyObject* default_gmap_dir(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("default_gmap_dir", kDirParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  if (!path_arg(a[0], "repo_path", repo)) return nullptr;
  std::string dir = tarv_engine::surface::layout::default_gmap_dir(std::filesystem::path(repo)).string();
  return PyUnicode_DecodeUTF8(dir.data(), static_cast<Py_ssize_t>(dir.size()), "replace");
}

constexpr args::Param kStaleParams[] = {{"gmap_dir", true, false}, {"repo_path", true, false}};

PyObject* is_stale(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("is_stale", kStaleParams, argv, nargs, kwnames, a)) return nullptr;
  std::string dir, repo;
  if (!path_arg(a[0], "gmap_dir", dir) || !path_arg(a[1], "repo_path", repo)) return nullptr;
  return PyBool_FromLong(tarv_engine::surface::layout::is_gmap_stale(dir, repo) ? 1 : 0);
}

PyMethodDef kFns[] = {
    {"default_gmap_dir", convert::as_method(default_gmap_dir), METH_FASTCALL | METH_KEYWORDS,
     "default_gmap_dir(repo_path)\n--\n\nThe repository's default layout directory, <repo_path>/.tarv/graph. "
     "Nothing is created."},
    {"is_stale", convert::as_method(is_stale), METH_FASTCALL | METH_KEYWORDS,
     "is_stale(gmap_dir, repo_path)\n--\n\nWhether the layout is missing, was written by another engine build, or "
     "is older than anything under the repository that a build would read."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"layout", register_fns});

}  // namespace
}  // namespace tarv_py::layout
