// Flow methods: entry flows, the cross-stack trace, feature flows and their
// files, duplicate flows and the page flow.
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "engine/src/surface.h"
#include "graph/src/view.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"
#include "python-module/src/surface.h"

namespace tarv_py::flows {

namespace ff = tarv_engine::surface::feature_flows;
namespace df = tarv_engine::surface::duplicate_flows;
namespace tr = tarv_engine::surface::trace;
namespace pg = tarv_engine::surface::pages;

// The answer of write_feature_flows, rendered here.
struct Written {
  std::string dir;
  uint64_t written = 0;
  uint64_t unchanged = 0;
  uint64_t removed = 0;

  std::string to_json() const {
    return fmt::format("{{\"written\":{},\"unchanged\":{},\"removed\":{},\"dir\":{}}}", written, unchanged, removed,
                       tarv_core::json::quote(dir));
  }
};

// ValueError for a grouping word other than "feature" or "entry".
bool grouping_arg(PyObject* o, ff::FlowGrouping& out) {
  std::string text = "feature";
  if (o && !args::to_str(o, "group_by", text)) return false;
  auto g = ff::FlowGrouping::from_name(text);
  if (!g) {
    std::string msg = "feature_flows: group_by must be \"feature\" or \"entry\", not " + tarv_core::json::quote(text);
    convert::raise_message(PyExc_ValueError, msg);
    return false;
  }
  out = *g;
  return true;
}

// The shortest round-trip decimal form, never with an exponent; NaN as NaN.
std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  tarv_core::json::append_f64_plain(out, v);
  return out;
}

namespace {

constexpr args::Param kFeatureParams[] = {
    {"group_by"}, {"depth"}, {"feature", false, true}, {"scope", false, true}};

PyObject* feature_flows(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!args::bind("feature_flows", kFeatureParams, argv, nargs, kwnames, a)) return nullptr;
  ff::FlowOptions options;
  if (!grouping_arg(a[0], options.grouping)) return nullptr;
  if (a[1] && !args::to_u64(a[1], "depth", options.depth)) return nullptr;
  if (!args::to_opt_str(a[2], "feature", options.feature) || !args::to_opt_str(a[3], "scope", options.scope)) return nullptr;
  options.caller_depth = 3;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto records = ff::feature_flows(g->graph, g->repo_labels, options);
  return pygraph::to_py(g, ff::feature_flows_json(records));
}

constexpr args::Param kWriteParams[] = {{"out_dir", false, true}, {"group_by"}, {"depth"}};

PyObject* write_feature_flows(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("write_feature_flows", kWriteParams, argv, nargs, kwnames, a)) return nullptr;
  std::optional<std::string> out_dir;
  if (a[0]) {
    std::string s;
    if (!args::to_path(a[0], "out_dir", s)) return nullptr;
    // An empty path names no directory; the writer would take it for the
    // working directory, writing (and removing) flow files there.
    if (s.empty()) return convert::raise_message(PyExc_ValueError, "argument 'out_dir': the directory path is empty");
    out_dir = std::move(s);
  }
  ff::FlowOptions options;
  if (!grouping_arg(a[1], options.grouping)) return nullptr;
  if (a[2] && !args::to_u64(a[2], "depth", options.depth)) return nullptr;
  options.caller_depth = 3;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;

  std::filesystem::path dir;
  std::vector<std::filesystem::path> roots;
  if (out_dir) {
    dir = *out_dir;
    for (const auto& [_, root] : g->repo_roots) roots.emplace_back(root);
    if (roots.empty()) tarv_core::diag::line("[feature-flows] note: repo roots unknown - walked-tree check skipped");
  } else if (g->repo_roots.empty()) {
    PyErr_SetString(PyExc_ValueError,
                    "write_feature_flows: this graph records no repo roots, so there is no default flows dir; pass "
                    "out_dir");
    return nullptr;
  } else if (g->repo_roots.size() > 1) {
    std::string msg = fmt::format(
        "write_feature_flows: this graph holds {} repos, so there is no single default flows dir; pass out_dir (e.g. "
        "the first repo's <repo>/.tarv/graph/flows)",
        g->repo_roots.size());
    convert::raise_message(PyExc_ValueError, msg);
    return nullptr;
  } else {
    roots.emplace_back(g->repo_roots.begin()->second);
    dir = ff::default_flows_dir(roots.front());
  }
  auto records = ff::feature_flows(g->graph, g->repo_labels, options);
  auto result = ff::write_feature_flows(roots, dir, records, options.grouping);
  if (const auto* err = std::get_if<ff::WriteError>(&result)) {
    std::string msg = fmt::format("write_feature_flows({}): {}", dir.string(), err->message);
    convert::raise_message(PyExc_ValueError, msg);
    return nullptr;
  }
  const auto& counts = std::get<ff::WriteCounts>(result);
  Written w{dir.string(), counts.written, counts.unchanged, counts.removed};
  return pygraph::to_py(g, w.to_json());
}

constexpr args::Param kDupParams[] = {{"scope", false, true}, {"depth"},         {"threshold"},
                                      {"min_size"},           {"include_tests"}, {"keep_hubs"}};

PyObject* duplicate_flows(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!args::bind("duplicate_flows", kDupParams, argv, nargs, kwnames, a)) return nullptr;
  df::DupOptions options;
  options.surface = "py";
  if (!args::to_opt_str(a[0], "scope", options.scope)) return nullptr;
  if (a[1] && !args::to_u64(a[1], "depth", options.depth)) return nullptr;
  if (a[2] && !args::to_double(a[2], "threshold", options.threshold)) return nullptr;
  if (a[3] && !args::to_u64(a[3], "min_size", options.min_size)) return nullptr;
  if (a[4] && !args::to_bool(a[4], "include_tests", options.include_tests)) return nullptr;
  if (a[5] && !args::to_bool(a[5], "keep_hubs", options.keep_hubs)) return nullptr;
  if (!(options.threshold > 0.0 && options.threshold <= 1.0)) {
    std::string msg = "threshold must be in (0, 1], got " + number_text(options.threshold);
    convert::raise_message(PyExc_ValueError, msg);
    return nullptr;
  }
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = df::duplicate_flows(g->graph, g->repo_labels, options);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, df::duplicate_flows_json(answer));
}

constexpr args::Param kEntryParams[] = {{"depth"}};

PyObject* entry_flows(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("entry_flows", kEntryParams, argv, nargs, kwnames, a)) return nullptr;
  uint64_t depth = 6;
  if (a[0] && !args::to_u64(a[0], "depth", depth)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto rows = tr::entry_flows_with_live(g->graph, g->live(), g->repo_labels, depth);
  const std::string text = tr::entry_flows_json(rows);
  tr::release_flows(std::move(rows));
  return pygraph::to_py(g, text);
}

constexpr args::Param kTraceParams[] = {{"feature", true, false}, {"depth"}, {"to", false, true}, {"max_paths"}};

PyObject* cross_stack_trace(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!args::bind("cross_stack_trace", kTraceParams, argv, nargs, kwnames, a)) return nullptr;
  std::string feature;
  tr::TraceOptions options;
  if (!args::to_str(a[0], "feature", feature)) return nullptr;
  if (a[1] && !args::to_u64(a[1], "depth", options.depth)) return nullptr;
  if (!args::to_opt_str(a[2], "to", options.to)) return nullptr;
  if (a[3] && !args::to_u64(a[3], "max_paths", options.max_paths)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = tr::cross_stack_trace_with_live(g->graph, g->live(), feature, options);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, tr::trace_json(answer));
}

PyObject* page_flow(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  const size_t repos = tarv_graph::view::GraphView(g->graph).repo_ids().size();
  auto flow = pg::page_flow(g->graph);
  tarv_core::diag::line(flow.marker(kSurface, repos));
  return pygraph::to_py(g, pg::page_flow_json(flow));
}

PyMethodDef kMethods[] = {
    {"feature_flows", convert::as_method<feature_flows>(), METH_FASTCALL | METH_KEYWORDS,
     "feature_flows($self, group_by=\"feature\", depth=6, feature=None, scope=None)\n--\n\n"
     "Entry points grouped by feature (or one record per entry), each with its forward steps, callers, weakest "
     "confidence, services and data sources."},
    {"write_feature_flows", convert::as_method<write_feature_flows>(), METH_FASTCALL | METH_KEYWORDS,
     "write_feature_flows($self, out_dir=None, group_by=\"feature\", depth=6)\n--\n\n"
     "Writes one YAML file per feature and an index.json (default <repo>/.tarv/graph/flows); unchanged files are "
     "not touched. Returns {written, unchanged, removed, dir}."},
    {"duplicate_flows", convert::as_method<duplicate_flows>(), METH_FASTCALL | METH_KEYWORDS,
     "duplicate_flows($self, scope=None, depth=6, threshold=0.8, min_size=3, include_tests=False, "
     "keep_hubs=False)\n--\n\n"
     "Groups of entry points whose forward flows are identical (exact) or nearly so (near, by Jaccard)."},
    {"entry_flows", convert::as_method<entry_flows>(), METH_FASTCALL | METH_KEYWORDS,
     "entry_flows($self, depth=6)\n--\n\nEvery entry point's forward flow over the carry edges, with its services "
     "and hops."},
    {"cross_stack_trace", convert::as_method<cross_stack_trace>(), METH_FASTCALL | METH_KEYWORDS,
     "cross_stack_trace($self, feature, depth=6, to=None, max_paths=10)\n--\n\n"
     "The ranked paths a feature takes across services, or the paths from it to `to`: "
     "{seed, target, resolved_by, hops, paths, truncated, absence}."},
    {"page_flow", convert::as_noargs<page_flow>(), METH_NOARGS,
     "page_flow($self)\n--\n\nClient pages, navigation links, dead links and unlinked pages: "
     "{pages, links, dead, unlinked}."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"flows", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::flows
