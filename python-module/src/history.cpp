// Change and history questions: hotspots, co-change and diff impact over a
// PyGraph, and the module functions that compare a repository's working tree
// with a git revision or answer from its timeline.
#include <charconv>
#include <filesystem>
#include <variant>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/history/cochange.h"
#include "engine/src/history/delta.h"
#include "engine/src/history/diff_impact.h"
#include "engine/src/history/hotspots.h"
#include "engine/src/history/timeline.h"
#include "engine/src/persist/load.h"
#include "engine/src/surface.h"
#include "python-module/src/surface.h"
#include "core/src/diag.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::blast {
// The direction word of a blast radius (blast.cpp).
bool reach_named(const std::string& text, tarv_engine::surface::blast::Reach& out);
}  // namespace tarv_py::blast

namespace tarv_py::history {

namespace {

namespace cochange = tarv_engine::cochange;
namespace hotspots = tarv_engine::hotspots;
namespace diff_impact = tarv_engine::diff_impact;
namespace delta = tarv_engine::delta;
namespace timeline = tarv_engine::timeline;

PyObject* raise(PyObject* type, const std::string& message) { return convert::raise_message(type, message); }

// The shortest text that reads back as `v`, in plain decimal notation
// (never an exponent): 2.0 is "2", 1e-7 is "0.0000001", NaN is "NaN".
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  bool negative = s.front() == '-';
  if (negative) s.erase(0, 1);
  size_t e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // digits d0 d1 d2 ... stand for d0.d1d2... x 10^exp
  std::string out;
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return negative ? "-" + out : out;
}

// The confidence floor of a co-change question, refused outside [0, 1].
bool confidence_floor(double share, uint32_t& permille) {
  if (!(share >= 0.0 && share <= 1.0)) {
    raise(PyExc_ValueError, "min_confidence must be a share in [0, 1], got " + plain_decimal(share));
    return false;
  }
  permille = cochange::permille_of_share(share);
  return true;
}

// The co-change keywords shared by the method and the revision function,
// from `a[0]` on: min_confidence, min_support, top, unlinked_only.
bool cochange_params(PyObject* const* a, cochange::CochangeParams& p) {
  double share = 0.3;
  size_t top = 20;
  if (a[0] && !args::to_double(a[0], "min_confidence", share)) return false;
  if (a[1] && !args::to_u32(a[1], "min_support", p.min_support)) return false;
  if (a[2] && !args::to_size(a[2], "top", top)) return false;
  if (a[3] && !args::to_bool(a[3], "unlinked_only", p.unlinked_only)) return false;
  p.top = top;
  return confidence_floor(share, p.min_confidence_permille);
}

constexpr args::Param kCochangeParams[] = {
    {"files", true, false}, {"min_confidence"}, {"min_support"}, {"top"}, {"unlinked_only"}};

PyObject* cochange_method(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!args::bind("cochange", kCochangeParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<std::string> files;
  if (!args::to_str_list(a[0], "files", files)) return nullptr;
  cochange::CochangeParams params;
  if (!cochange_params(a + 1, params)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = cochange::cochange_multi(g->graph, g->repo_roots, files, params);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, cochange::cochange_json(answer));
}

constexpr args::Param kHotspotParams[] = {
    {"level"}, {"top"}, {"min_churn"}, {"include_tests"}, {"scope", false, true}};

PyObject* hotspots_method(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!args::bind("hotspots", kHotspotParams, argv, nargs, kwnames, a)) return nullptr;
  hotspots::HotspotArgs h;
  size_t top = 20;
  if (a[0] && !args::to_str(a[0], "level", h.level)) return nullptr;
  if (a[1] && !args::to_size(a[1], "top", top)) return nullptr;
  if (a[2] && !args::to_u32(a[2], "min_churn", h.min_churn)) return nullptr;
  if (a[3] && !args::to_bool(a[3], "include_tests", h.include_tests)) return nullptr;
  if (!args::to_opt_str(a[4], "scope", h.scope)) return nullptr;
  h.top = top;
  if (!hotspots::parse_level(h.level))
    return raise(PyExc_ValueError, "unknown level '" + h.level + "'; valid levels: module, symbol, both");
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = hotspots::hotspots(g->graph, h);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, hotspots::hotspots_json(answer));
}


// The blast keywords from `a[0]` on: direction, depth, top_k, live_only,
// scope; the direction is checked before any work.
bool blast_options(PyObject* const* a, tarv_engine::answers::BlastOptions& o) {
  std::string direction = "both";
  if (a[0] && !args::to_str(a[0], "direction", direction)) return false;
  if (a[1] && !args::to_u64(a[1], "depth", o.depth)) return false;
  if (a[2]) {
    uint64_t k = 0;
    if (!args::to_u64(a[2], "top_k", k)) return false;
    o.top_k = k;
  }
  if (a[3] && !args::to_bool(a[3], "live_only", o.live_only)) return false;
  if (!args::to_opt_str(a[4], "scope", o.scope)) return false;
  return blast::reach_named(direction, o.direction);
}

constexpr args::Param kDiffImpactParams[] = {{"diff_text", true, false}, {"direction"}, {"depth"},
                                             {"top_k", false, true},     {"live_only"}, {"scope", false, true}};

PyObject* diff_impact_method(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!args::bind("diff_impact", kDiffImpactParams, argv, nargs, kwnames, a)) return nullptr;
  std::string text;
  if (!args::to_str(a[0], "diff_text", text)) return nullptr;
  tarv_engine::answers::BlastOptions options;
  if (!blast_options(a + 1, options)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = diff_impact::diff_impact_from_diff(g->graph, text, options);
  pygraph::stamp_unparsed(answer.impact, *g);
  return pygraph::to_py(g, diff_impact::diff_impact_json(answer));
}

// ---- module functions over a repository and a revision ----------------------

constexpr args::Param kDeltaParams[] = {{"repo_path", true, false}, {"base"}};

PyObject* graph_delta_fn(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("graph_delta", kDeltaParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo, base = "HEAD";
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_str(a[1], "base", base)) return nullptr;
  std::string json;
  {
    auto d = delta::graph_delta_vs_rev(repo, base);
    if (!d) return convert::raise_error(d.error());
    tarv_core::diag::linef("[delta] surface={} rows={}", tarv_py::kSurface,
                           d->answer.nodes.size() + d->answer.edges.size());
    json = delta::graph_delta_json(d->answer);
  }
  return convert::to_py(std::string_view(json));
}

constexpr args::Param kDiffImpactRevParams[] = {{"repo_path", true, false}, {"base"},      {"direction"}, {"depth"},
                                                {"top_k", false, true},     {"live_only"}, {"scope", false, true}};

PyObject* diff_impact_vs_rev_fn(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[7];
  if (!args::bind("diff_impact_vs_rev", kDiffImpactRevParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo, base = "HEAD";
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_str(a[1], "base", base)) return nullptr;
  tarv_engine::answers::BlastOptions options;
  if (!blast_options(a + 2, options)) return nullptr;
  auto answer = diff_impact::diff_impact_vs_rev(repo, base, options);
  if (!answer) return convert::raise_error(answer.error());
  return convert::to_py(std::string_view(diff_impact::diff_impact_json(*answer)));
}

constexpr args::Param kCochangeRevParams[] = {
    {"repo_path", true, false}, {"base"}, {"min_confidence"}, {"min_support"}, {"top"}, {"unlinked_only"}};

PyObject* cochange_vs_rev_fn(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!args::bind("cochange_vs_rev", kCochangeRevParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo, base = "HEAD";
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_str(a[1], "base", base)) return nullptr;
  cochange::CochangeParams params;
  if (!cochange_params(a + 2, params)) return nullptr;
  auto answer = cochange::cochange_vs_rev(repo, base, params);
  if (!answer) return convert::raise_error(answer.error());
  return convert::to_py(std::string_view(cochange::cochange_json(*answer)));
}

// ---- the timeline -----------------------------------------------------------

constexpr args::Param kTimelineBuildParams[] = {{"repo_path", true, false}, {"revs"}, {"head"}};

PyObject* timeline_build_fn(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("timeline_build", kTimelineBuildParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  uint64_t revs = 20;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_u64(a[1], "revs", revs)) return nullptr;
  timeline::TimelineArgs t = timeline::TimelineArgs::defaults();
  if (a[2] && !args::to_str(a[2], "head", t.head)) return nullptr;
  if (revs < 1 || revs > timeline::kMaxRevs)
    return raise(PyExc_ValueError, "timeline_build: revs must be 1..=200, not " + std::to_string(revs));
  t.revs = revs;
  auto built = timeline::build_timeline(repo, t);
  if (!built) return raise(PyExc_RuntimeError, "timeline_build: " + built.error().message);
  tarv_core::diag::linef("[timeline] surface={} build rows={}", tarv_py::kSurface, built->revs.size());
  return convert::to_py(std::string_view(timeline::built_json(*built)));
}

constexpr args::Param kAsOfParams[] = {{"repo_path", true, false}, {"rev", true, false}};

PyObject* timeline_as_of_fn(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("timeline_as_of", kAsOfParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo, rev;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  // The revision's index may come as an int, as its help says, or as text.
  if (PyLong_Check(a[1]) && !PyBool_Check(a[1])) {
    long long index = PyLong_AsLongLong(a[1]);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    rev = std::to_string(index);
  } else if (!args::to_str(a[1], "rev", rev)) {
    return nullptr;
  }
  auto store = timeline::load_timeline(repo);
  if (!store) return raise(PyExc_RuntimeError, "timeline_as_of: " + store.error().message);
  auto view = timeline::as_of(*store, rev);
  if (!view) return raise(PyExc_ValueError, "timeline_as_of: " + view.error().message);
  auto summary = view->summary();
  tarv_core::diag::linef("[timeline] surface={} as_of rows={}", tarv_py::kSurface, summary.edges);
  return convert::to_py(std::string_view(timeline::summary_json(summary)));
}

constexpr args::Param kHistoryParams[] = {{"repo_path", true, false}, {"qname", true, false}, {"category", false, true}};

PyObject* timeline_history_fn(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("timeline_history", kHistoryParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo, qname;
  std::optional<std::string> category;
  if (!args::to_repo_path(a[0], "repo_path", repo) || !args::to_str(a[1], "qname", qname)) return nullptr;
  if (!args::to_opt_str(a[2], "category", category)) return nullptr;
  auto store = timeline::load_timeline(repo);
  if (!store) return raise(PyExc_RuntimeError, "timeline_history: " + store.error().message);
  auto dir = tarv_engine::surface::layout::default_gmap_dir(std::filesystem::path(repo));
  auto loaded = tarv_engine::persist::load_or_rebuild(dir, std::filesystem::path(repo), true);
  if (auto* err = std::get_if<tarv_engine::persist::LoadError>(&loaded))
    return raise(PyExc_RuntimeError, "timeline_history: the current graph of " + repo + ": " + err->display());
  const auto& graph = std::get<tarv_engine::persist::Loaded>(loaded).result.graph;
  auto answer = timeline::edge_history(*store, graph, qname, category);
  tarv_core::diag::linef("[timeline] surface={} history rows={}", tarv_py::kSurface, answer.results.size());
  return convert::to_py(std::string_view(answer.to_json(timeline::write_history_row)));
}

PyMethodDef kMethods[] = {
    {"cochange", convert::as_method<cochange_method>(), METH_FASTCALL | METH_KEYWORDS,
     "cochange($self, files, min_confidence=0.3, min_support=3, top=20, unlinked_only=False)\n--\n\n"
     "The files that usually change together with the given repository-relative files, from the git history "
     "the build ingested: {query_files, unmapped, rows, absence}. Each row names its best rule, its support and "
     "confidence, and whether a static link of the graph already joins the files (direct, bridged or none)."},
    {"diff_impact", convert::as_method<diff_impact_method>(), METH_FASTCALL | METH_KEYWORDS,
     "diff_impact($self, diff_text, direction=\"both\", depth=4, top_k=None, live_only=False, scope=None)\n--\n\n"
     "What a unified diff (or a list of changed files, one per line) affects: the changed nodes, one blast "
     "radius from all of them and the diff's files that placed no node: {base, changed, edges_added, "
     "edges_removed, impact, unresolved_diff_files}."},
    {"hotspots", convert::as_method<hotspots_method>(), METH_FASTCALL | METH_KEYWORDS,
     "hotspots($self, level=\"both\", top=20, min_churn=2, include_tests=False, scope=None)\n--\n\n"
     "The modules and symbols that change often and carry much load, ranked by git churn and by centrality: "
     "{modules, symbols, history_head, absence}. level is module, symbol or both; top=0 keeps every ranked row."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"history", kMethods, nullptr, false});

PyMethodDef kCochangeFns[] = {
    {"cochange_vs_rev", convert::as_method<cochange_vs_rev_fn>(), METH_FASTCALL | METH_KEYWORDS,
     "cochange_vs_rev(repo_path, base=\"HEAD\", min_confidence=0.3, min_support=3, top=20, unlinked_only=False)"
     "\n--\n\nThe files that usually change together with every path the working tree changed against base, "
     "over an in-memory build of the working tree that writes nothing: {query_files, unmapped, rows, absence}."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef kDeltaFns[] = {
    {"graph_delta", convert::as_method<graph_delta_fn>(), METH_FASTCALL | METH_KEYWORDS,
     "graph_delta(repo_path, base=\"HEAD\")\n--\n\nThe graph of the working tree against the graph of a git "
     "revision: added, removed, modified and moved nodes, added, removed and reconfidenced edges: {base, files, "
     "counts, nodes, edges}. Saves the working tree's parse cache."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef kDiffImpactFns[] = {
    {"diff_impact_vs_rev", convert::as_method<diff_impact_vs_rev_fn>(), METH_FASTCALL | METH_KEYWORDS,
     "diff_impact_vs_rev(repo_path, base=\"HEAD\", direction=\"both\", depth=4, top_k=None, live_only=False, "
     "scope=None)\n--\n\nWhat the working tree's change against a git revision affects: the changed nodes, the "
     "gained and lost edges and one blast radius from the changed nodes."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef kTimelineFns[] = {
    {"timeline_as_of", convert::as_method<timeline_as_of_fn>(), METH_FASTCALL | METH_KEYWORDS,
     "timeline_as_of(repo_path, rev)\n--\n\nThe graph at one revision of the stored timeline (an index, 0 the "
     "oldest, or a commit id prefix of at least 7 hex digits): {rev, nodes, edges, by_category}."},
    {"timeline_build", convert::as_method<timeline_build_fn>(), METH_FASTCALL | METH_KEYWORDS,
     "timeline_build(repo_path, revs=20, head=\"HEAD\")\n--\n\nBuilds the graph at each of the last revs "
     "first-parent commits of head and stores their spans in .tarv/graph/timeline.gmap (not with "
     "TARV_NO_PERSIST=1): {revs, skipped, nodes, edges, edge_spans, closed, moves, written}."},
    {"timeline_history", convert::as_method<timeline_history_fn>(), METH_FASTCALL | METH_KEYWORDS,
     "timeline_history(repo_path, qname, category=None)\n--\n\nEvery edge span of the stored timeline that "
     "touched the node, followed across the ids it had: {results, absence}."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddModuleFns kCochangeEntry({"cochange", [](PyObject* m) { return registry::add_functions(m, kCochangeFns); }});
registry::AddModuleFns kDeltaEntry({"delta", [](PyObject* m) { return registry::add_functions(m, kDeltaFns); }});
registry::AddModuleFns kDiffImpactEntry(
    {"diff_impact", [](PyObject* m) { return registry::add_functions(m, kDiffImpactFns); }});
registry::AddModuleFns kTimelineEntry(
    {"timeline", [](PyObject* m) { return registry::add_functions(m, kTimelineFns); }});

}  // namespace
}  // namespace tarv_py::history
