// Build functions: parsing one file in isolation and removing a repository's
// parse cache.
#include <string>

#include "code-domain/src/file_parse.h"
#include "core/src/confidence.h"
#include "core/src/json_writer.h"
#include "engine/src/cache.h"
#include "engine/src/extract.h"
#include "python-module/src/args.h"
#include "python-module/src/registry.h"

namespace tarv_py::build {
namespace {

PyObject* str_of(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// `[{"id":..,"kind":..,"name":"..","qname":"..","confidence":".."},...]`, one
// record per node in the parse's node order.
std::string nodes_json(const tarv_code_domain::FileParse& fp) {
  std::string out;
  out.reserve(64 + fp.nodes.size() * 96);
  out.push_back('[');
  bool first = true;
  for (const auto& n : fp.nodes) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"id\":";
    tarv_core::json::append_u64(out, n.id.value);
    out += ",\"kind\":";
    auto kind = fp.nav.node_kinds.find(n.id);
    tarv_core::json::append_u64(out, kind == fp.nav.node_kinds.end() ? 0 : kind->second.value);
    out += ",\"name\":";
    auto name = fp.nav.node_names.find(n.id);
    tarv_core::json::append_string(out, name == fp.nav.node_names.end() ? std::string_view() : name->second);
    out += ",\"qname\":";
    auto qname = fp.nav.node_qnames.find(n.id);
    tarv_core::json::append_string(out, qname == fp.nav.node_qnames.end() ? std::string_view() : qname->second);
    out += ",\"confidence\":\"";
    out += tarv_core::confidence_text(n.confidence);
    out += "\"}";
  }
  out.push_back(']');
  return out;
}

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
  auto r = tarv_engine::extract::parse_one(source, path, lang);
  if (auto* err = std::get_if<std::string>(&r)) {
    PyErr_SetString(PyExc_ValueError, err->c_str());
    return nullptr;
  }
  return str_of(nodes_json(std::get<tarv_code_domain::FileParse>(r)));
}

PyMethodDef kFns[] = {
    {"purge_parse_cache", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(purge_parse_cache)),
     METH_FASTCALL | METH_KEYWORDS,
     "purge_parse_cache(repo_path)\n--\n\nDeletes the repository's incremental parse cache; a missing cache is "
     "not an error."},
    {"parse_file_to_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_file_to_json)),
     METH_FASTCALL | METH_KEYWORDS,
     "parse_file_to_json(source, path, lang)\n--\n\nParses one file's text with the parser `lang` names and "
     "returns its nodes as a JSON array of {id, kind, name, qname, confidence}."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"build", register_fns});

}  // namespace
}  // namespace tarv_py::build
