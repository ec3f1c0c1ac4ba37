// Activation: spreading activation from seed nodes under a named preset.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::text {
namespace {

constexpr args::Param kActivateParams[] = {
    {"seed_ids", true, false}, {"top_k", false, true}, {"profile", false, true}};

PyObject* activate(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("activate", kActivateParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<uint64_t> raw;
  std::optional<uint64_t> top_k;
  std::optional<std::string> profile;
  if (!args::to_u64_list(a[0], "seed_ids", raw)) return nullptr;
  if (a[1]) {
    uint64_t v = 0;
    if (!args::to_u64(a[1], "top_k", v)) return nullptr;
    top_k = v;
  }
  if (a[2]) {
    std::string p;
    if (!args::to_str(a[2], "profile", p)) return nullptr;
    profile = std::move(p);
  }
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  // Unknown preset names, "default" among them, give the base weights.
  tarv_activation::ActivationConfig config = tarv_activation::profile::code_tables().activation_config(
      profile ? std::optional<std::string_view>(*profile) : std::nullopt);
  if (top_k) config.top_k = *top_k;
  std::vector<tarv_core::NodeId> seeds;
  seeds.reserve(raw.size());
  for (uint64_t v : raw) seeds.push_back(tarv_core::NodeId(v));
  tarv_activation::Activation act = tarv_graph::traversal::activate(g->graph, seeds, config);
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(act.ranked.size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < act.ranked.size(); ++i) {
    PyObject* t = Py_BuildValue("(Kd)", static_cast<unsigned long long>(act.ranked[i].first.value),
                                act.ranked[i].second);
    if (!t) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), t);
  }
  return list;
}

PyMethodDef kMethods[] = {
    {"activate", convert::as_method(activate), METH_FASTCALL | METH_KEYWORDS,
     "activate($self, seed_ids, top_k=None, profile=None)\n--\n\nSpreading activation (personalised PageRank) "
     "from the seeds: (id, score) pairs, highest first, at most top_k (50 by default). profile names a preset: "
     "repair, review, onboard or centrality; any other name gives the base weights."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"text", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::text
