// Module functions that capture side inputs into a repository's snapshot
// directories: the git history and the test reports of a CI run.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/registry.h"
#include "python-module/src/surface.h"
#include "snapshots/src/git_history.h"
#include "snapshots/src/tests_ingest.h"

namespace tarv_py::snapshots {
namespace {

// A list of paths: any sequence of str or os.PathLike; None is an empty
// list; a single str is refused: it would read as a list of one-character
// paths.
bool to_path_list(PyObject* o, const char* name, std::vector<std::filesystem::path>& out) {
  if (!o) return true;
  if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || !PySequence_Check(o)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': must be a sequence of paths, not %.200s", name, Py_TYPE(o)->tp_name);
    return false;
  }
  // A tuple of its own: an item's __fspath__ may empty the caller's list
  // while it runs, and the item must outlive its own conversion.
  PyObject* seq = args::sequence_items(o, name, "a sequence of paths");
  if (!seq) return false;
  bool ok = true;
  for (Py_ssize_t i = 0; ok && i < PyTuple_GET_SIZE(seq); ++i) {
    std::string p;
    ok = args::to_path(PyTuple_GET_ITEM(seq, i), name, p);
    if (ok) out.emplace_back(p);
  }
  Py_DECREF(seq);
  return ok;
}

constexpr args::Param kHistoryParams[] = {{"repo_path", true, false},
                                          {"max_commits", false, false},
                                          {"since", false, true},
                                          {"blame", false, false},
                                          {"blame_max_files", false, false}};

PyObject* history_sync_py(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!args::bind("history_sync", kHistoryParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  tarv_snapshots::HistorySyncOptions o;
  o.surface = std::string(kSurface);
  size_t max_commits = 2000, blame_max_files = 300;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_size(a[1], "max_commits", max_commits)) return nullptr;
  if (!args::to_opt_str(a[2], "since", o.since)) return nullptr;
  if (a[3] && !args::to_bool(a[3], "blame", o.blame)) return nullptr;
  if (a[4] && !args::to_size(a[4], "blame_max_files", blame_max_files)) return nullptr;
  o.max_commits = max_commits;
  o.blame_max_files = blame_max_files;
  auto r = tarv_snapshots::history_sync(repo, o);
  if (!r) {
    convert::raise_message(PyExc_ValueError, r.error().message);
    return nullptr;
  }
  const std::string json = r->to_json();
  return convert::to_py(std::string_view(json));
}

constexpr args::Param kIngestParams[] = {{"repo_path", true, false}, {"junit", false, true}, {"logs", false, true},
                                         {"lcov", false, true},      {"run", false, true},   {"window", false, false},
                                         {"reset", false, false}};

PyObject* tests_ingest_py(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[7];
  if (!args::bind("tests_ingest", kIngestParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  tarv_snapshots::TestsIngestOptions o;
  o.surface = std::string(kSurface);
  size_t window = 10;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (!to_path_list(a[1], "junit", o.junit) || !to_path_list(a[2], "logs", o.logs) ||
      !to_path_list(a[3], "lcov", o.lcov))
    return nullptr;
  if (!args::to_opt_str(a[4], "run", o.run)) return nullptr;
  if (a[5] && !args::to_size(a[5], "window", window)) return nullptr;
  if (a[6] && !args::to_bool(a[6], "reset", o.reset)) return nullptr;
  o.window = window;
  auto r = tarv_snapshots::tests_ingest(repo, o);
  if (!r) {
    convert::raise_message(PyExc_ValueError, r.error().message);
    return nullptr;
  }
  const std::string json = r->to_json();
  return convert::to_py(std::string_view(json));
}

PyMethodDef kFns[] = {
    {"history_sync", convert::as_method<history_sync_py>(), METH_FASTCALL | METH_KEYWORDS,
     "history_sync(repo_path, max_commits=2000, since=None, blame=False, blame_max_files=300)\n--\n\n"
     "Captures the repository's local git history (and optionally blame) into .tarv/history-snapshot/."},
    {"tests_ingest", convert::as_method<tests_ingest_py>(), METH_FASTCALL | METH_KEYWORDS,
     "tests_ingest(repo_path, junit=None, logs=None, lcov=None, run=None, window=10, reset=False)\n--\n\n"
     "Adds one CI run's test reports to .tarv/test-snapshot/, keeping the last `window` runs."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"snapshots", register_fns});

}  // namespace
}  // namespace tarv_py::snapshots
