// Layout functions: where a repository's layout lives, whether it is behind
// its sources, loading (or rebuilding) one into a PyGraph, and saving a
// PyGraph as one.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/src/answers/warm.h"
#include "engine/src/persist/load.h"
#include "engine/src/persist/persist.h"
#include "engine/src/surface.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::layout {
namespace {

namespace persist = tarv_engine::persist;

PyObject* value_error(const std::string& message) {
  convert::raise_message(PyExc_ValueError, message);
  return nullptr;
}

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

constexpr args::Param kLoadParams[] = {{"dir", true, false}, {"repo_path", false, true}, {"rebuild"}};

PyObject* load_from_gmap(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("load_from_gmap", kLoadParams, argv, nargs, kwnames, a)) return nullptr;
  std::string dir, repo;
  bool rebuild = true;
  if (!path_arg(a[0], "dir", dir)) return nullptr;
  if (a[1] && !args::to_repo_path(a[1], "repo_path", repo)) return nullptr;
  if (a[2] && !args::to_bool(a[2], "rebuild", rebuild)) return nullptr;
  std::optional<std::filesystem::path> repo_path;
  if (a[1]) repo_path = repo;
  // As a build, a load keeps the warmings of other graphs waiting.
  const tarv_engine::answers::ForegroundCall foreground;
  persist::RootNotes notes;
  if (repo_path) persist::note_roots(notes, {repo});
  const struct timespec began = persist::sources_clock();
  auto loaded = persist::load_or_rebuild(dir, repo_path, rebuild);
  if (auto* e = std::get_if<persist::LoadError>(&loaded)) return value_error("load_from_gmap: " + e->display());
  auto& result = std::get<persist::Loaded>(loaded).result;
  pygraph::GraphState state;
  // A layout served as it stood holds the sources as they were when its
  // manifest was written; a rebuilt one those of this call.
  struct stat manifest {};
  if (std::get<persist::Loaded>(loaded).rebuild_reason)
    state.sources_read_from = began;
  else if (::stat((std::filesystem::path(dir) / tarv_store::layout::kManifestFile).c_str(), &manifest) == 0)
    state.sources_read_from = manifest.st_mtim;
  // The roots the load found, where the caller named none: a layout served
  // as current had none newer than itself, so they stand as they stood then.
  std::vector<std::string> roots;
  for (const auto& entry : result.roots) roots.push_back(entry.second);
  persist::note_roots(notes, roots);
  state.root_notes = std::move(notes);
  state.graph = std::move(result.graph);
  state.repo_labels = std::move(result.labels);
  state.repo_roots = std::move(result.roots);
  state.parse_errors = std::move(result.parse_errors);
  state.overlay_applied = true;
  return pygraph::make(std::move(state));
}

// ---- PyGraph methods ----------------------------------------------------------

constexpr args::Param kSaveToParams[] = {{"dir", true, false}, {"repo_path", false, true}};

PyObject* save_to(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("save_to", kSaveToParams, argv, nargs, kwnames, a)) return nullptr;
  std::string dir, repo;
  if (!path_arg(a[0], "dir", dir)) return nullptr;
  if (a[1] && !args::to_repo_path(a[1], "repo_path", repo)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  // As a build, a save keeps the index warmings waiting.
  const tarv_engine::answers::ForegroundCall foreground;
  const auto meta = persist::layout_meta(g->repo_labels, g->repo_roots, g->parse_errors, dir);
  if (!a[1]) {
    if (auto e = persist::persist_layout(g->graph, meta, dir, "py")) return value_error("save_to(" + dir + "): " + *e);
  } else {
    auto written = persist::write_layout_for_repo(g->graph, meta, dir, repo);
    if (!written)
      return value_error("save_to(" + dir + "): py: persist to " + dir + ": " + written.error().display());
  }
  if (g->sources_read_from) persist::backdate_for_later_edits(dir, g->repo_roots, *g->sources_read_from, g->root_notes);
  Py_RETURN_NONE;
}

constexpr args::Param kSaveDefaultParams[] = {{"repo_path", true, false}};

PyObject* save_to_default(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("save_to_default", kSaveDefaultParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  const std::string dir = persist::default_layout_dir(repo).string();
  if (!g->overlay_applied)
    return value_error("save_to_default(" + dir +
                       "): this graph was built with overlay=False; the default gmap dir holds the overlay-applied "
                       "graph (use save_to(dir) for an extraction-only graph)");
  const tarv_engine::answers::ForegroundCall foreground;
  if (auto e = persist::persist_graph(g->graph, g->repo_labels, g->repo_roots, g->parse_errors, dir, "py"))
    return value_error("save_to_default(" + dir + "): " + *e);
  if (g->sources_read_from) persist::backdate_for_later_edits(dir, g->repo_roots, *g->sources_read_from, g->root_notes);
  Py_RETURN_NONE;
}

PyMethodDef kFns[] = {
    {"load_from_gmap", convert::as_method<load_from_gmap>(), METH_FASTCALL | METH_KEYWORDS,
     "load_from_gmap(dir, repo_path=None, rebuild=True)\n--\n\nThe graph of a layout directory. A layout that is not "
     "current (another engine build, changed sources, a damaged shard) is rebuilt from repo_path, or from the "
     "repository whose default layout it is, and written back; without a way to rebuild it raises ValueError."},
    {"default_gmap_dir", convert::as_method<default_gmap_dir>(), METH_FASTCALL | METH_KEYWORDS,
     "default_gmap_dir(repo_path)\n--\n\nThe repository's default layout directory, <repo_path>/.tarv/graph. "
     "Nothing is created."},
    {"is_stale", convert::as_method<is_stale>(), METH_FASTCALL | METH_KEYWORDS,
     "is_stale(gmap_dir, repo_path)\n--\n\nWhether the layout is missing, was written by another engine build, or "
     "is older than anything under the repository that a build would read."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef kMethods[] = {
    {"save_to", convert::as_method<save_to>(), METH_FASTCALL | METH_KEYWORDS,
     "save_to($self, dir, repo_path=None)\n--\n\nWrites the graph as a layout into dir. With repo_path the layout "
     "also records that repository's .tarv inputs, so is_stale(dir, repo_path) sees them change."},
    {"save_to_default", convert::as_method<save_to_default>(), METH_FASTCALL | METH_KEYWORDS,
     "save_to_default($self, repo_path)\n--\n\nWrites the graph as the repository's default layout "
     "<repo_path>/.tarv/graph, with its .gitignore, removing shards the new manifest no longer names."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"layout", register_fns});
registry::AddMethodBlock kBlock({"layout", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::layout
