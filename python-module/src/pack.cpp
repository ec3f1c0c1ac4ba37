// Context packing: filling a token budget with the code around a query or
// around given nodes.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/answers/pack.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::pack {
namespace {

// The rate as written back in a refusal: the shortest decimal that reads
// back as the same value, never with an exponent.
std::string rate_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The arguments after the seeds, shared by `pack` and `pack_ids`: `a` holds
// budget, bytes_per_token, candidates, preset and scope.
bool pack_args(PyObject* const* a, tarv_engine::pack::PackOptions& options) {
  size_t budget = 8000, candidates = 200;
  double rate = 3.7;
  if (a[0] && !args::to_size(a[0], "budget", budget)) return false;
  if (a[1] && !args::to_double(a[1], "bytes_per_token", rate)) return false;
  if (a[2] && !args::to_size(a[2], "candidates", candidates)) return false;
  for (int i = 3; i < 5; ++i) {
    if (!a[i]) continue;
    std::string s;
    if (!args::to_str(a[i], i == 3 ? "preset" : "scope", s)) return false;
    (i == 3 ? options.preset : options.scope) = std::move(s);
  }
  if (!std::isfinite(rate) || rate < 1.0 || rate > 20.0) {
    std::string msg = "bytes_per_token must be between 1.0 and 20.0, got " + rate_text(rate);
    convert::raise_message(PyExc_ValueError, msg);
    return false;
  }
  options.budget = budget;
  options.candidates = candidates;
  options.bytes_per_token = static_cast<uint32_t>(std::llround(rate * 10.0));
  return true;
}

PyObject* answer(tarv_engine::pack::Pack&& p, pygraph::Shared& g) {
  pygraph::stamp_unparsed(p, *g);
  return pygraph::to_py(g, tarv_engine::pack::pack_json(p));
}

constexpr args::Param kPackParams[] = {{"query", true, false}, {"budget"},           {"bytes_per_token"},
                                       {"seeds"},              {"candidates"},       {"preset", false, true},
                                       {"scope", false, true}};

PyObject* pack(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[7];
  if (!args::bind("pack", kPackParams, argv, nargs, kwnames, a)) return nullptr;
  std::string query;
  size_t seeds = 5;
  tarv_engine::pack::PackOptions options;
  if (!args::to_str(a[0], "query", query)) return nullptr;
  if (a[3] && !args::to_size(a[3], "seeds", seeds)) return nullptr;
  PyObject* rest[5] = {a[1], a[2], a[4], a[5], a[6]};
  if (!pack_args(rest, options)) return nullptr;
  options.seeds = seeds;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return answer(tarv_engine::pack::pack(g->graph, query, options), g);
}

constexpr args::Param kPackIdsParams[] = {{"node_ids", true, false}, {"budget"}, {"bytes_per_token"},
                                          {"candidates"},            {"preset", false, true},
                                          {"scope", false, true}};

PyObject* pack_ids(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!args::bind("pack_ids", kPackIdsParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<uint64_t> raw;
  tarv_engine::pack::PackOptions options;
  if (!args::to_u64_list(a[0], "node_ids", raw)) return nullptr;
  if (!pack_args(a + 1, options)) return nullptr;
  options.seeds = 5;
  std::vector<tarv_core::NodeId> ids;
  ids.reserve(raw.size());
  for (uint64_t v : raw) ids.push_back(tarv_core::NodeId(v));
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return answer(tarv_engine::pack::pack_ids(g->graph, ids, options), g);
}

PyMethodDef kMethods[] = {
    {"pack", convert::as_method<pack>(), METH_FASTCALL | METH_KEYWORDS,
     "pack($self, query, budget=8000, bytes_per_token=3.7, seeds=5, candidates=200, preset=None, scope=None)\n--\n\n"
     "The code context around a query, as much detail as the token budget buys."},
    {"pack_ids", convert::as_method<pack_ids>(), METH_FASTCALL | METH_KEYWORDS,
     "pack_ids($self, node_ids, budget=8000, bytes_per_token=3.7, candidates=200, preset=None, scope=None)\n--\n\n"
     "The code context around the given nodes, as much detail as the token budget buys."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"pack", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::pack
