// Text projections of the whole graph or of chosen nodes, and spreading
// activation from seed nodes under a named preset.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/surface.h"
#include "graph/src/view.h"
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
  tarv_engine::surface::activation::ActivationConfig config = tarv_engine::surface::activation::profile::code_tables().activation_config(
      profile ? std::optional<std::string_view>(*profile) : std::nullopt);
  if (top_k) config.top_k = *top_k;
  std::vector<tarv_core::NodeId> seeds;
  seeds.reserve(raw.size());
  for (uint64_t v : raw) seeds.push_back(tarv_core::NodeId(v));
  tarv_engine::surface::activation::Activation act = tarv_engine::surface::traversal::activate(g->graph, seeds, config);
  // The rows are the call's own: the list is made without the graph, since
  // a collection while it is made may run Python code, and other threads.
  g.release();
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

PyObject* dense_text(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return convert::str_of(tarv_engine::surface::projection::render_merged(g->graph));
}

PyObject* dense_text_full(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return convert::str_of(tarv_engine::surface::projection::render_merged_full(g->graph));
}

bool node_ids_arg(PyObject* o, std::vector<tarv_core::NodeId>& ids) {
  std::vector<uint64_t> raw;
  if (!args::to_u64_list(o, "node_ids", raw)) return false;
  ids.reserve(raw.size());
  for (uint64_t v : raw) ids.push_back(tarv_core::NodeId(v));
  return true;
}

constexpr args::Param kSubsetParams[] = {{"node_ids", true, false}, {"full"}};

PyObject* dense_text_subset(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("dense_text_subset", kSubsetParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<tarv_core::NodeId> ids;
  bool full = false;
  if (!node_ids_arg(a[0], ids)) return nullptr;
  if (a[1] && !args::to_bool(a[1], "full", full)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  tarv_engine::surface::MergedGraph sub = tarv_graph::view::subset_of(g->graph, ids);
  return convert::str_of(full ? tarv_engine::surface::projection::render_merged_full(sub) : tarv_engine::surface::projection::render_merged(sub));
}

constexpr args::Param kProseParams[] = {{"node_ids", true, false}};

PyObject* prose(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("prose", kProseParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<tarv_core::NodeId> ids;
  if (!node_ids_arg(a[0], ids)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  return convert::str_of(tarv_engine::surface::projection::render_prose(tarv_graph::view::subset_of(g->graph, ids)));
}

PyMethodDef kMethods[] = {
    {"dense_text", convert::as_noargs<dense_text>(), METH_NOARGS,
     "dense_text($self)\n--\n\nThe dense sigil text of the whole graph, cell bodies cut to a one-line preview."},
    {"dense_text_full", convert::as_noargs<dense_text_full>(), METH_NOARGS,
     "dense_text_full($self)\n--\n\nThe dense sigil text of the whole graph with full cell bodies."},
    {"dense_text_subset", convert::as_method<dense_text_subset>(), METH_FASTCALL | METH_KEYWORDS,
     "dense_text_subset($self, node_ids, full=False)\n--\n\nThe dense text of the chosen nodes and the edges "
     "between them."},
    {"prose", convert::as_method<prose>(), METH_FASTCALL | METH_KEYWORDS,
     "prose($self, node_ids)\n--\n\nOne readable block per chosen node: kind, qname, location and a "
     "documentation or code preview."},
    {"activate", convert::as_method<activate>(), METH_FASTCALL | METH_KEYWORDS,
     "activate($self, seed_ids, top_k=None, profile=None)\n--\n\nSpreading activation (personalised PageRank) "
     "from the seeds: (id, score) pairs, highest first, at most top_k (50 by default). profile names a preset: "
     "repair, review, onboard or centrality; any other name gives the base weights."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"text", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::text
