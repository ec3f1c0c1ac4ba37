// Structure analyses: loops, communities, splits, the service map, hubs and
// handler pattern conformance.
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/src/structure/arch.h"
#include "engine/src/structure/communities.h"
#include "engine/src/structure/cycles.h"
#include "engine/src/structure/hubs.h"
#include "engine/src/structure/patterns.h"
#include "engine/src/history/patterns_rev.h"
#include "engine/src/structure/splits.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "python-module/src/surface.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::patterns {

// The pattern options of `patterns` and `patterns_vs_rev`; false with
// ValueError set for a share above 100 or an unknown grouping.
bool options(std::optional<std::string> scope, uint64_t min_support, uint64_t min_share, const std::string& group_by,
             tarv_engine::patterns::PatternOptions& out) {
  if (min_share > 100) {
    std::string msg = "min_share is a percentage (0-100), got " + std::to_string(min_share);
    convert::raise_message(PyExc_ValueError, msg);
    return false;
  }
  if (group_by != "service" && group_by != "package") {
    std::string msg = "group_by is \"service\" or \"package\", got " + tarv_core::json::quote(group_by);
    convert::raise_message(PyExc_ValueError, msg);
    return false;
  }
  out.scope = std::move(scope);
  out.min_support = min_support;
  out.min_share = min_share;
  out.depth = 6;
  out.group_by_package = group_by == "package";
  return true;
}

}  // namespace tarv_py::patterns

namespace tarv_py::structure {
namespace {

namespace cy = tarv_engine::cycles;

constexpr args::Param kCycleParams[] = {{"kind"}, {"scope", false, true}};

PyObject* cycles(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("cycles", kCycleParams, argv, nargs, kwnames, a)) return nullptr;
  std::string kind = "all";
  if (a[0] && !args::to_str(a[0], "kind", kind)) return nullptr;
  cy::CycleArgs cargs;
  if (!args::to_opt_str(a[1], "scope", cargs.scope)) return nullptr;
  auto kinds = cy::kinds_for(kind);
  if (!kinds) return convert::raise_error(kinds.error());
  cargs.kinds = std::move(kinds).value();
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return pygraph::to_py(g, cy::rows_json(cy::cycles(g->graph, g->repo_labels, cargs)));
}

PyObject* service_map(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return pygraph::to_py(g, tarv_engine::arch::service_map(g->graph, g->repo_labels).to_json());
}

constexpr args::Param kHubParams[] = {
    {"scope", false, true}, {"top"}, {"category", false, true}, {"min_degree"}, {"include_tests"}};

PyObject* hubs(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!args::bind("hubs", kHubParams, argv, nargs, kwnames, a)) return nullptr;
  tarv_engine::hubs::HubArgs hargs;
  hargs.surface = "py";
  if (!args::to_opt_str(a[0], "scope", hargs.scope)) return nullptr;
  if (a[1] && !args::to_size(a[1], "top", hargs.top)) return nullptr;
  if (!args::to_opt_str(a[2], "category", hargs.category)) return nullptr;
  if (a[3] && !args::to_u32(a[3], "min_degree", hargs.min_degree)) return nullptr;
  if (a[4] && !args::to_bool(a[4], "include_tests", hargs.include_tests)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = tarv_engine::hubs::hubs(g->graph, g->repo_labels, hargs);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, answer.to_json());
}

constexpr args::Param kCommunityParams[] = {{"scope", false, true}, {"seed"},    {"resolution"},
                                            {"top"},                 {"members"}, {"method", false, true}};

PyObject* communities(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  namespace cm = tarv_engine::communities;
  PyObject* a[6];
  if (!args::bind("communities", kCommunityParams, argv, nargs, kwnames, a)) return nullptr;
  cm::CommunityArgs cargs;
  cargs.surface = "py";
  cargs.min_size = 2;
  if (!args::to_opt_str(a[0], "scope", cargs.scope)) return nullptr;
  if (a[1] && !args::to_u64(a[1], "seed", cargs.seed)) return nullptr;
  if (a[2] && !args::to_double(a[2], "resolution", cargs.resolution)) return nullptr;
  if (a[3] && !args::to_size(a[3], "top", cargs.top)) return nullptr;
  if (a[4] && !args::to_size(a[4], "members", cargs.members)) return nullptr;
  if (!args::to_opt_str(a[5], "method", cargs.method)) return nullptr;
  if (!std::isfinite(cargs.resolution) || !(cargs.resolution > 0)) {
    std::string msg = "resolution must be a finite number > 0, got " + cm::float_text(cargs.resolution);
    convert::raise_message(PyExc_ValueError, msg);
    return nullptr;
  }
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = cm::communities(g->graph, g->repo_labels, cargs);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, answer.to_json());
}

constexpr args::Param kPatternParams[] = {
    {"min_support"}, {"min_share"}, {"scope", false, true}, {"group_by"}};

PyObject* run_patterns(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames, const char* fname,
                       bool deprecated) {
  PyObject* a[4];
  if (!args::bind(fname, kPatternParams, argv, nargs, kwnames, a)) return nullptr;
  uint64_t min_support = 5, min_share = 75;
  std::optional<std::string> scope;
  std::string group_by = "service";
  if (a[0] && !args::to_u64(a[0], "min_support", min_support)) return nullptr;
  if (a[1] && !args::to_u64(a[1], "min_share", min_share)) return nullptr;
  if (!args::to_opt_str(a[2], "scope", scope)) return nullptr;
  if (a[3] && !args::to_str(a[3], "group_by", group_by)) return nullptr;
  if (deprecated &&
      PyErr_WarnEx(PyExc_DeprecationWarning, "patterns_experimental is deprecated: use patterns (removed in 0.5.2)",
                   1) < 0)
    return nullptr;
  tarv_engine::patterns::PatternOptions options;
  if (!patterns::options(std::move(scope), min_support, min_share, group_by, options)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto report = tarv_engine::patterns::pattern_conformance(g->graph, g->repo_labels, options);
  tarv_core::diag::linef("[patterns] surface={} mode=graph", kSurface);
  return pygraph::to_py(g, report.to_json());
}

PyObject* patterns_method(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return run_patterns(self, argv, nargs, kwnames, "patterns", false);
}

PyObject* patterns_experimental(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return run_patterns(self, argv, nargs, kwnames, "patterns_experimental", true);
}

constexpr args::Param kSplitParams[] = {{"scope", false, true}, {"parts"},          {"quotient"},
                                        {"source", false, true}, {"sink", false, true}, {"min_share"},
                                        {"seed"}};

PyObject* splits(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  namespace sp = tarv_engine::splits;
  PyObject* a[7];
  if (!args::bind("splits", kSplitParams, argv, nargs, kwnames, a)) return nullptr;
  sp::SplitArgs sargs;
  sargs.surface = "py";
  if (!args::to_opt_str(a[0], "scope", sargs.scope)) return nullptr;
  // A negative or huge int is out of range like any other: its text goes
  // into the parts message.
  std::optional<std::string> parts_text;
  if (a[1] && !args::to_u64(a[1], "parts", sargs.parts)) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return nullptr;
    PyErr_Clear();
    PyObject* text = PyObject_Str(a[1]);
    if (!text) return nullptr;
    std::string shown;
    const bool ok = args::to_str(text, "parts", shown);
    Py_DECREF(text);
    if (!ok) return nullptr;
    parts_text = std::move(shown);
  }
  if (a[2] && !args::to_str(a[2], "quotient", sargs.quotient)) return nullptr;
  if (!args::to_opt_str(a[3], "source", sargs.source) || !args::to_opt_str(a[4], "sink", sargs.sink)) return nullptr;
  if (a[5] && !args::to_double(a[5], "min_share", sargs.min_share)) return nullptr;
  if (a[6] && !args::to_u64(a[6], "seed", sargs.seed)) return nullptr;
  std::string msg;
  if (parts_text || sargs.parts < 2 || sargs.parts > sp::kMaxParts)
    msg = "parts must be in 2..=" + std::to_string(sp::kMaxParts) + ", got " +
          (parts_text ? *parts_text : std::to_string(sargs.parts));
  else if (sargs.sink && !sargs.source)
    msg = "sink needs source: the source is not set";
  else if (sargs.source && !sargs.sink)
    msg = "source needs sink: the sink is not set";
  else if (!(sargs.min_share >= 0 && sargs.min_share <= sp::kMaxShare))
    msg = "min_share must be a number in [0, " + tarv_engine::communities::float_text(sp::kMaxShare) + "], got " +
          tarv_engine::communities::float_text(sargs.min_share);
  if (!msg.empty()) {
    convert::raise_message(PyExc_ValueError, msg);
    return nullptr;
  }
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = sp::splits(g->graph, g->repo_labels, sargs);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, answer.to_json());
}

PyMethodDef kMethods[] = {
    {"cycles", convert::as_method<cycles>(), METH_FASTCALL | METH_KEYWORDS,
     "cycles($self, kind=\"all\", scope=None)\n--\n\n"
     "Loops of the system: event and call loops across services, possible loops between services that publish "
     "to and consume from each other, and module import cycles; each row with one located witness loop."},
    {"service_map", convert::as_noargs<service_map>(), METH_NOARGS,
     "service_map($self)\n--\n\nThe services of the graph (size, languages, entry kinds) and the links between "
     "them aggregated from the cross edges: {keying, services, links, self_links, unlocated_nodes}."},
    {"hubs", convert::as_method<hubs>(), METH_FASTCALL | METH_KEYWORDS,
     "hubs($self, scope=None, top=20, category=None, min_degree=5, include_tests=False)\n--\n\n"
     "The nodes that carry the most load: fan_in (utility hubs), fan_out and cross_service lists, each row with "
     "its label, busiest categories, caller and callee services, HITS scores and liveness."},
    {"communities", convert::as_method<communities>(), METH_FASTCALL | METH_KEYWORDS,
     "communities($self, scope=None, seed=42, resolution=1.0, top=30, members=10, method=None)\n--\n\n"
     "Seeded community detection (Leiden; label propagation on very large graphs) with a summary per listed "
     "community: label, cohesion, top members, entries, kinds, services, sinks and links."},
    {"patterns", convert::as_method<patterns_method>(), METH_FASTCALL | METH_KEYWORDS,
     "patterns($self, min_support=5, min_share=75, scope=None, group_by=\"service\")\n--\n\n"
     "Handler pattern conformance: per service (or package) the handlers' role chains to their first effect, "
     "the convention when one holds min_share percent, and the handlers that diverge from it."},
    {"patterns_experimental", convert::as_method<patterns_experimental>(), METH_FASTCALL | METH_KEYWORDS,
     "patterns_experimental($self, min_support=5, min_share=75, scope=None, group_by=\"service\")\n--\n\n"
     "Deprecated: use patterns."},
    {"splits", convert::as_method<splits>(), METH_FASTCALL | METH_KEYWORDS,
     "splits($self, scope=None, parts=2, quotient=\"module\", source=None, sink=None, min_share=0.1, seed=42)"
     "\n--\n\n"
     "Where the graph splits into services at the least coupling: module or community units cut into 2..8 parts "
     "(or between a source and a sink), with cut edges, part rows, service alignment, shared data writes and "
     "part cycles."},
    {nullptr, nullptr, 0, nullptr},
};

constexpr args::Param kRevParams[] = {{"repo_path", true, false}, {"base"},  {"min_support"},
                                      {"min_share"},              {"scope", false, true}, {"group_by"}};

PyObject* run_patterns_vs_rev(PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames, const char* fname,
                              bool deprecated) {
  PyObject* a[6];
  if (!args::bind(fname, kRevParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo, base = "HEAD", group_by = "service";
  uint64_t min_support = 5, min_share = 75;
  std::optional<std::string> scope;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_str(a[1], "base", base)) return nullptr;
  if (a[2] && !args::to_u64(a[2], "min_support", min_support)) return nullptr;
  if (a[3] && !args::to_u64(a[3], "min_share", min_share)) return nullptr;
  if (!args::to_opt_str(a[4], "scope", scope)) return nullptr;
  if (a[5] && !args::to_str(a[5], "group_by", group_by)) return nullptr;
  if (deprecated && PyErr_WarnEx(PyExc_DeprecationWarning,
                                 "patterns_vs_rev_experimental is deprecated: use patterns_vs_rev (removed in 0.5.2)",
                                 1) < 0)
    return nullptr;
  tarv_engine::patterns::PatternOptions options;
  if (!patterns::options(std::move(scope), min_support, min_share, group_by, options)) return nullptr;
  auto result = tarv_engine::patterns::patterns_vs_rev(repo, base, options);
  // A refused path or revision is a ValueError, a failure inside a build a
  // RuntimeError.
  if (!result) return convert::raise_error(result.error());
  tarv_core::diag::linef("[patterns] surface={} mode=delta", kSurface);
  return convert::to_py(std::string_view(result.value().to_json()));
}

PyObject* patterns_vs_rev(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return run_patterns_vs_rev(argv, nargs, kwnames, "patterns_vs_rev", false);
}

PyObject* patterns_vs_rev_experimental(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return run_patterns_vs_rev(argv, nargs, kwnames, "patterns_vs_rev_experimental", true);
}

PyMethodDef kFns[] = {
    {"patterns_vs_rev", convert::as_method<patterns_vs_rev>(), METH_FASTCALL | METH_KEYWORDS,
     "patterns_vs_rev(repo_path, base=\"HEAD\", min_support=5, min_share=75, scope=None, group_by=\"service\")"
     "\n--\n\n"
     "Builds the working tree and the base revision and reports the handler pattern divergences the change "
     "touched; populations and conventions come from the whole working tree."},
    {"patterns_vs_rev_experimental", convert::as_method<patterns_vs_rev_experimental>(), METH_FASTCALL | METH_KEYWORDS,
     "patterns_vs_rev_experimental(repo_path, base=\"HEAD\", min_support=5, min_share=75, scope=None, "
     "group_by=\"service\")\n--\n\nDeprecated: use patterns_vs_rev."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddMethodBlock kBlock({"structure", kMethods, nullptr, false});
registry::AddModuleFns kEntry({"patterns", register_fns});

}  // namespace
}  // namespace tarv_py::structure
