// Declared rules and blind spots: `check` and `gaps` on PyGraph, and the
// module function `overlay_delta`. Bind, call, convert.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/rules/check.h"
#include "engine/src/rules/counts.h"
#include "engine/src/rules/gaps.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::check {

std::string check_json(const tarv_graph::merged::MergedGraph& graph) {
  return tarv_engine::check::check(graph).to_json();
}

namespace {

PyObject* check(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return pygraph::to_py(g, check_json(g->graph));
}

PyMethodDef kMethods[] = {
    {"check", convert::as_noargs<check>(), METH_NOARGS,
     "check($self)\n--\n\nEvaluates every declared rule (overlay [[constraint]] stanzas and rules written as "
     "cells) against this graph, with the reflexion model when components are declared: {rules, checked, "
     "unchecked, errors, violations, reflexion}."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"check", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::check

namespace tarv_py::gaps {

namespace {

constexpr args::Param kGapsParams[] = {{"top_k", false, true}, {"category", false, true}};

}  // namespace

// The report of `gaps()` as JSON text, or null with ValueError set.
std::optional<std::string> gaps_of(const pygraph::GraphState& state, const tarv_engine::gaps::GapsOptions& options) {
  tarv_engine::gaps::Roots roots(state.repo_roots.begin(), state.repo_roots.end());
  auto report = tarv_engine::gaps::gaps_report(state.graph, roots, options);
  if (!report.ok()) {
    convert::raise_message(PyExc_ValueError, report.error().message);
    return std::nullopt;
  }
  return report->to_json();
}

namespace {

PyObject* gaps(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("gaps", kGapsParams, argv, nargs, kwnames, a)) return nullptr;
  tarv_engine::gaps::GapsOptions options;
  options.surface = "py";
  if (a[0]) {
    size_t v = 0;
    if (!args::to_size(a[0], "top_k", v)) return nullptr;
    options.top_k = v;
  }
  if (!args::to_opt_str(a[1], "category", options.category)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto json = gaps_of(*g, options);
  if (!json) return nullptr;
  return pygraph::to_py(g, *json);
}

constexpr args::Param kDeltaParams[] = {{"repo_paths", true, false}, {"incremental"}};

PyObject* overlay_delta_py(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("overlay_delta", kDeltaParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<std::string> paths;
  bool incremental = false;
  if (!args::to_str_list(a[0], "repo_paths", paths)) return nullptr;
  for (const std::string& p : paths)
    if (p.find('\0') != std::string::npos) {
      PyErr_SetString(PyExc_ValueError, "embedded null character");
      return nullptr;
    }
  if (a[1] && !args::to_bool(a[1], "incremental", incremental)) return nullptr;
  auto delta = tarv_engine::gaps::overlay_delta(paths, incremental);
  if (!delta.ok()) return convert::raise_error(delta.error());
  return convert::to_py(std::string_view(delta->to_json()));
}

PyMethodDef kMethods[] = {
    {"gaps", convert::as_method<gaps>(), METH_FASTCALL | METH_KEYWORDS,
     "gaps($self, top_k=None, category=None)\n--\n\nThe ranked blind spots of this graph: {counts, skipped, rows}. "
     "top_k keeps that many rows per category; category keeps one of the twelve categories. Categories that read "
     "repository files are skipped when the graph records no repository roots."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef kFns[] = {
    {"overlay_delta", convert::as_method<overlay_delta_py>(), METH_FASTCALL | METH_KEYWORDS,
     "overlay_delta(repo_paths, incremental=False)\n--\n\nBuilds the repositories without and then with their "
     "overlay (neither build is persisted) and compares them: {rules, edges_without, edges_with, "
     "added_by_category, orphans_without, orphans_with, without, with, nodes_added_by_kind, verdict}."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddMethodBlock kBlock({"gaps", kMethods, nullptr, false});
registry::AddModuleFns kEntry({"gaps", register_fns});

}  // namespace
}  // namespace tarv_py::gaps
