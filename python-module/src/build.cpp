// Build functions: parsing one file in isolation and removing a repository's
// parse cache.
#include <string>

#include "engine/src/build/cache.h"
#include "engine/src/build/extract.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/registry.h"

namespace tarv_py::build {
namespace {

constexpr args::Param kPurgeParams[] = {{"repo_path", true, false}};

PyObject* purge_parse_cache(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("purge_parse_cache", kPurgeParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (auto err = tarv_engine::cache::ParseCache::purge(repo)) {
    std::string msg = "purge_parse_cache(" + repo + "): " + *err;
    PyErr_SetString(PyExc_OSError, msg.c_str());
    return nullptr;
  }
  Py_RETURN_NONE;
}

constexpr args::Param kParseParams[] = {{"source", true, false}, {"path", true, false}, {"lang", true, false}};

PyObject* parse_file_to_json(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("parse_file_to_json", kParseParams, argv, nargs, kwnames, a)) return nullptr;
  std::string source, path, lang;
  if (!args::to_str(a[0], "source", source) || !args::to_str(a[1], "path", path) || !args::to_str(a[2], "lang", lang))
    return nullptr;
  auto r = tarv_engine::extract::parse_file_to_json(source, path, lang);
  if (!r) {
    PyErr_SetString(PyExc_ValueError, r.error().c_str());
    return nullptr;
  }
  return convert::str_of(r.value());
}

PyMethodDef kFns[] = {
    {"purge_parse_cache", convert::as_method(purge_parse_cache),
     METH_FASTCALL | METH_KEYWORDS,
     "purge_parse_cache(repo_path)\n--\n\nDeletes the repository's incremental parse cache; a missing cache is "
     "not an error."},
    {"parse_file_to_json", convert::as_method(parse_file_to_json),
     METH_FASTCALL | METH_KEYWORDS,
     "parse_file_to_json(source, path, lang)\n--\n\nParses one file's text with the parser `lang` names and "
     "returns its nodes as a JSON array of {id, kind, name, qname, confidence}."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"build", register_fns});

}  // namespace
}  // namespace tarv_py::build
