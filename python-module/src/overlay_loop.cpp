// The overlay loop's module functions: `overlay_propose`, `overlay_try` and
// `overlay_accept`. Bind, check the candidate, call, convert.
#include <optional>
#include <string>
#include <vector>

#include "engine/src/overlay_loop/accept.h"
#include "engine/src/overlay_loop/propose.h"
#include "engine/src/overlay_loop/trial.h"
#include "engine/src/overlay_loop/writer.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/registry.h"

namespace tarv_py::overlay_loop {

namespace {

namespace ol = tarv_engine::overlay_loop;

PyObject* value_error(const std::string& message) {
  convert::raise_message(PyExc_ValueError, message);
  return nullptr;
}

bool to_paths(PyObject* o, std::vector<std::string>& out) {
  if (!args::to_str_list(o, "repo_paths", out)) return false;
  for (const std::string& p : out)
    if (p.find('\0') != std::string::npos) {
      value_error("embedded null character");
      return false;
    }
  return true;
}

constexpr args::Param kProposeParams[] = {
    {"repo_paths", true, false}, {"categories", false, true}, {"top_k"}, {"snippet_lines"}};

PyObject* overlay_propose(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!args::bind("overlay_propose", kProposeParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<std::string> paths;
  ol::propose::ProposeOptions options;
  options.surface = "py";
  if (!to_paths(a[0], paths)) return nullptr;
  if (a[1] && !args::to_str_list(a[1], "categories", options.categories)) return nullptr;
  if (a[2] && !args::to_size(a[2], "top_k", options.top_k)) return nullptr;
  if (a[3] && !args::to_size(a[3], "snippet_lines", options.snippet_lines)) return nullptr;
  auto proposal = ol::propose::propose(paths, options);
  if (!proposal.ok()) return convert::raise_error(proposal.error());
  return convert::to_py(std::string_view(proposal->to_json()));
}

constexpr args::Param kTryParams[] = {{"repo_paths", true, false}, {"candidate", true, false}, {"leave_one_out"}};

PyObject* overlay_try(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("overlay_try", kTryParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<std::string> paths;
  std::string candidate;
  ol::trial::TrySettings settings;
  settings.surface = "py";
  if (!to_paths(a[0], paths)) return nullptr;
  if (!args::to_str(a[1], "candidate", candidate)) return nullptr;
  if (a[2] && !args::to_bool(a[2], "leave_one_out", settings.leave_one_out)) return nullptr;
  if (paths.empty()) return value_error("overlay try: no repo paths");
  auto checked = ol::writer::report_candidate(std::nullopt, candidate);
  if (!checked.ok()) return value_error("overlay try: candidate refused: " + checked.error().message);
  auto report = ol::trial::try_candidate(paths, candidate, settings);
  if (!report.ok()) return convert::raise_error(report.error());
  return convert::to_py(std::string_view(report->to_json()));
}

constexpr args::Param kAcceptParams[] = {{"repo_path", true, false},
                                         {"candidate", false, true},
                                         {"only", false, true},
                                         {"remove", false, true},
                                         {"dry_run"}};

PyObject* overlay_accept(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!args::bind("overlay_accept", kAcceptParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  std::optional<std::string> candidate;
  ol::accept::AcceptOptions options;
  options.surface = "py";
  if (!args::to_path(a[0], "repo_path", repo)) return nullptr;
  if (!args::to_opt_str(a[1], "candidate", candidate)) return nullptr;
  if (a[2] && !args::to_str_list(a[2], "only", options.only)) return nullptr;
  if (a[3] && !args::to_str_list(a[3], "remove", options.remove)) return nullptr;
  if (a[4] && !args::to_bool(a[4], "dry_run", options.dry_run)) return nullptr;
  if (candidate) {
    auto checked = ol::writer::report_candidate(std::nullopt, *candidate);
    if (!checked.ok())
      return value_error("overlay accept: candidate refused, nothing written: " + checked.error().message);
  }
  auto summary = ol::accept::accept(repo, candidate ? std::optional<std::string_view>(*candidate) : std::nullopt,
                                    options);
  if (!summary.ok()) return convert::raise_error(summary.error());
  return convert::to_py(std::string_view(summary->to_json()));
}

PyMethodDef kFns[] = {
    {"overlay_propose", convert::as_method<overlay_propose>(), METH_FASTCALL | METH_KEYWORDS,
     "overlay_propose(repo_paths, categories=None, top_k=20, snippet_lines=3)\n--\n\nThe gaps an overlay stanza "
     "could close, each with the source lines around it: {rows, counts, snippets, ambiguous_root, guide}. Builds "
     "the repositories with their overlay as it stands and writes nothing."},
    {"overlay_try", convert::as_method<overlay_try>(), METH_FASTCALL | METH_KEYWORDS,
     "overlay_try(repo_paths, candidate, leave_one_out=True)\n--\n\nBuilds the tree with the overlay as it stands, "
     "with the candidate's stanzas merged in and, with leave_one_out, once without each stanza, and judges what "
     "changed: {stanzas, base, with, delta, verdict, closed, builds}. Writes only the parse cache."},
    {"overlay_accept", convert::as_method<overlay_accept>(), METH_FASTCALL | METH_KEYWORDS,
     "overlay_accept(repo_path, candidate=None, only=None, remove=None, dry_run=False)\n--\n\nMerges the chosen "
     "candidate stanzas into .tarv/overlay.toml and deletes the stanzas of the given orphaned_rule / redundant_rule "
     "gap ids, keeping the file's comments and layout: {added, removed, duplicates, file, dry_run, written, diff}."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"overlay_loop", register_fns});

}  // namespace
}  // namespace tarv_py::overlay_loop
