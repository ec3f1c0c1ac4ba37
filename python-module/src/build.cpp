// Build functions: building one or several repositories into a PyGraph,
// parsing one file in isolation and removing a repository's parse cache.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/diag.h"
#include "engine/src/answers/warm.h"
#include "engine/src/persist/persist.h"
#include "engine/src/pipeline/steps/cache.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/pipeline/steps/extract.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"
#include "python-module/src/surface.h"

namespace tarv_py::build {
namespace {

// A built graph and the file of indexes kept beside its build snapshot.
// A build holds a `ForegroundCall` (the warmings of graphs already handed
// over wait for it) until its own graph is handed over.
struct Built {
  pygraph::GraphState state;
  std::optional<tarv_engine::answers::KeptFile> kept;
};

// The shared build step of `generate` and `generate_many`: the parts of a
// PyGraph, or the build's error. The driver's Python-facing builds
// already refuse a result made only of parse errors and print the "[parse]"
// line for a usable one.
tarv_core::Result<Built> build_graph(const std::vector<std::string>& repos, bool single, bool incremental,
                                     bool overlay) {
  tarv_core::diag::linef("[build] surface={} repos={} incremental={}", kSurface, repos.size(),
                         incremental ? "true" : "false");
  if (!overlay) tarv_core::diag::line("[overlay] disabled (overlay=False): not persisting to the default gmap dir");
  tarv_engine::build::BuildOptions options;
  options.overlay = overlay;
  tarv_engine::persist::RootNotes notes;
  tarv_engine::persist::note_roots(notes, repos);
  const struct timespec read_from = tarv_engine::persist::sources_clock();
  tarv_engine::build::BuildOutcome outcome = single
                                                 ? tarv_engine::build::generate_one_opts(repos.front(), incremental, options)
                                                 : tarv_engine::build::generate_many_opts(repos, incremental, options);
  if (!outcome) return std::move(outcome).take_error();
  auto& result = outcome.value();
  Built built;
  built.state.graph = std::move(result.graph);
  built.state.repo_labels = std::move(result.labels);
  built.state.repo_roots = std::move(result.roots);
  built.state.parse_errors = std::move(result.parse_errors);
  built.state.overlay_applied = overlay;
  built.state.sources_read_from = read_from;
  built.state.root_notes = std::move(notes);
  built.kept = std::move(result.snapshot);
  return built;
}

// A refused build is a ValueError; a failure inside the build a RuntimeError.
PyObject* graph_or_raise(tarv_core::Result<Built>&& built) {
  if (!built) return convert::raise_error(built.error());
  // A fresh build has no stored indexes to read: the first questions' ones
  // are built before the graph is returned. A graph served from its build
  // snapshot reads them from the file kept beside it.
  Built b = std::move(built).value();
  return pygraph::make(std::move(b.state), true, b.kept ? &*b.kept : nullptr);
}

constexpr args::Param kGenerateParams[] = {{"repo_path", true, false}, {"incremental"}, {"overlay"}};

PyObject* generate(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("generate", kGenerateParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  bool incremental = false, overlay = true;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_bool(a[1], "incremental", incremental)) return nullptr;
  if (a[2] && !args::to_bool(a[2], "overlay", overlay)) return nullptr;
  const tarv_engine::answers::ForegroundCall foreground;
  return graph_or_raise(build_graph({repo}, true, incremental, overlay));
}

constexpr args::Param kGenerateManyParams[] = {{"repo_paths", true, false}, {"incremental"}, {"overlay"}};

PyObject* generate_many(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("generate_many", kGenerateManyParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<std::string> repos;
  bool incremental = false, overlay = true;
  if (!args::to_str_list(a[0], "repo_paths", repos)) return nullptr;
  for (const std::string& r : repos) {
    // As for one path: a NUL would cut the path, an empty one act on the current directory.
    if (r.find('\0') != std::string::npos) {
      PyErr_SetString(PyExc_ValueError, "embedded null character");
      return nullptr;
    }
    if (r.empty()) {
      PyErr_SetString(PyExc_ValueError, "argument 'repo_paths': a repository path is empty");
      return nullptr;
    }
  }
  if (a[1] && !args::to_bool(a[1], "incremental", incremental)) return nullptr;
  if (a[2] && !args::to_bool(a[2], "overlay", overlay)) return nullptr;
  const tarv_engine::answers::ForegroundCall foreground;
  return graph_or_raise(build_graph(repos, false, incremental, overlay));
}

constexpr args::Param kPurgeParams[] = {{"repo_path", true, false}};

PyObject* purge_parse_cache(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("purge_parse_cache", kPurgeParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (auto err = tarv_engine::cache::ParseCache::purge(repo)) {
    std::string msg = "purge_parse_cache(" + repo + "): " + *err;
    convert::raise_message(PyExc_OSError, msg);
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
    convert::raise_message(PyExc_ValueError, r.error().message);
    return nullptr;
  }
  return convert::str_of(r.value());
}

PyMethodDef kFns[] = {
    {"generate", convert::as_method<generate>(), METH_FASTCALL | METH_KEYWORDS,
     "generate(repo_path, incremental=False, overlay=True)\n--\n\nBuilds the graph of one repository. With "
     "incremental, the repository's parse cache is read first and its changed entries saved after, and a tree "
     "unchanged since the last incremental build is served that build's graph; with overlay=False no "
     "declaration of .tarv/overlay.toml is applied."},
    {"generate_many", convert::as_method<generate_many>(), METH_FASTCALL | METH_KEYWORDS,
     "generate_many(repo_paths, incremental=False, overlay=True)\n--\n\nBuilds several repositories into one "
     "graph, one repository graph per path."},
    {"purge_parse_cache", convert::as_method<purge_parse_cache>(),
     METH_FASTCALL | METH_KEYWORDS,
     "purge_parse_cache(repo_path)\n--\n\nDeletes the repository's incremental parse cache and build "
     "snapshot; a missing one is not an error."},
    {"parse_file_to_json", convert::as_method<parse_file_to_json>(),
     METH_FASTCALL | METH_KEYWORDS,
     "parse_file_to_json(source, path, lang)\n--\n\nParses one file's text with the parser `lang` names and "
     "returns its nodes as a JSON array of {id, kind, name, qname, confidence}."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"build", register_fns});

}  // namespace
}  // namespace tarv_py::build
