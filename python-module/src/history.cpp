// Change and history questions: hotspots, co-change and diff impact over a
// PyGraph.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/history/cochange.h"
#include "engine/src/history/diff_impact.h"
#include "engine/src/history/hotspots.h"
#include "engine/src/surface.h"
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

PyObject* raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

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
  return convert::to_py(std::string_view(cochange::cochange_json(answer)));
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
  return convert::to_py(std::string_view(hotspots::hotspots_json(answer)));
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
  return convert::to_py(std::string_view(diff_impact::diff_impact_json(answer)));
}

PyMethodDef kMethods[] = {
    {"cochange", convert::as_method(cochange_method), METH_FASTCALL | METH_KEYWORDS,
     "cochange($self, files, min_confidence=0.3, min_support=3, top=20, unlinked_only=False)\n--\n\n"
     "The files that usually change together with the given repository-relative files, from the git history "
     "the build ingested: {query_files, unmapped, rows, absence}. Each row names its best rule, its support and "
     "confidence, and whether a static link of the graph already joins the files (direct, bridged or none)."},
    {"diff_impact", convert::as_method(diff_impact_method), METH_FASTCALL | METH_KEYWORDS,
     "diff_impact($self, diff_text, direction=\"both\", depth=4, top_k=None, live_only=False, scope=None)\n--\n\n"
     "What a unified diff (or a list of changed files, one per line) affects: the changed nodes, one blast "
     "radius from all of them and the diff's files that placed no node: {base, changed, edges_added, "
     "edges_removed, impact, unresolved_diff_files}."},
    {"hotspots", convert::as_method(hotspots_method), METH_FASTCALL | METH_KEYWORDS,
     "hotspots($self, level=\"both\", top=20, min_churn=2, include_tests=False, scope=None)\n--\n\n"
     "The modules and symbols that change often and carry much load, ranked by git churn and by centrality: "
     "{modules, symbols, history_head, absence}. level is module, symbol or both; top=0 keeps every ranked row."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"history", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::history
