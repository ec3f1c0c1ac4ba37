// Blast radius: the located, ranked closure of what some seeds affect or are
// affected by.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/answers/blast.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::blast {

using tarv_engine::surface::blast::Reach;

// A str is one seed; a sequence of str the seeds in order.
bool seed_queries(PyObject* o, std::vector<std::string>& out) {
  static const char* kMessage = "qnames must be a str or a list of str";
  auto refuse = [] {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, kMessage);
    return false;
  };
  auto text = [&](PyObject* s) {
    Py_ssize_t len = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &len);
    if (!p) return refuse();
    out.emplace_back(p, static_cast<size_t>(len));
    return true;
  };
  if (PyUnicode_Check(o)) return text(o);
  if (PyBytes_Check(o) || PyByteArray_Check(o) || PyDict_Check(o) || !PySequence_Check(o)) return refuse();
  PyObject* seq = PySequence_Fast(o, "");
  // What the sequence's own iteration raised, other than a refusal of its
  // type, goes to the caller as it is: an interrupt is not a wrong shape.
  if (!seq) return PyErr_ExceptionMatches(PyExc_TypeError) ? refuse() : false;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
    if (!PyUnicode_Check(item) || !text(item)) {
      Py_DECREF(seq);
      return refuse();
    }
  }
  Py_DECREF(seq);
  return true;
}

// "forward", "backward" or "both", byte for byte.
bool reach_named(const std::string& text, Reach& out) {
  if (text == "forward") {
    out = Reach::Forward;
  } else if (text == "backward") {
    out = Reach::Backward;
  } else if (text == "both") {
    out = Reach::Both;
  } else {
    std::string msg = "direction must be forward|backward|both, got `" + text + "`";
    convert::raise_message(PyExc_ValueError, msg);
    return false;
  }
  return true;
}

namespace {

constexpr args::Param kParams[] = {{"qnames", true, false}, {"direction"},           {"depth"},
                                   {"top_k", false, true},  {"live_only"},           {"scope", false, true}};

PyObject* blast_radius(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!args::bind("blast_radius", kParams, argv, nargs, kwnames, a)) return nullptr;
  std::string direction = "both";
  size_t depth = 4;
  tarv_engine::answers::BlastOptions options;
  if (a[1] && !args::to_str(a[1], "direction", direction)) return nullptr;
  if (a[2] && !args::to_size(a[2], "depth", depth)) return nullptr;
  if (a[3]) {
    size_t v = 0;
    if (!args::to_size(a[3], "top_k", v)) return nullptr;
    options.top_k = v;
  }
  if (a[4] && !args::to_bool(a[4], "live_only", options.live_only)) return nullptr;
  if (a[5]) {
    std::string s;
    if (!args::to_str(a[5], "scope", s)) return nullptr;
    options.scope = std::move(s);
  }
  std::vector<std::string> seeds;
  if (!seed_queries(a[0], seeds)) return nullptr;
  if (!reach_named(direction, options.direction)) return nullptr;
  options.depth = depth;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  // The engine flags live rows itself. Its absence, like every other
  // answer's, reports the files the build could not parse.
  tarv_engine::answers::BlastRadius r = tarv_engine::answers::blast_radius(g->graph, seeds, options);
  pygraph::stamp_unparsed(r, *g);
  return pygraph::to_py(g, tarv_engine::answers::blast_json(r));
}

PyMethodDef kMethods[] = {
    {"blast_radius", convert::as_method<blast_radius>(), METH_FASTCALL | METH_KEYWORDS,
     "blast_radius($self, qnames, direction=\"both\", depth=4, top_k=None, live_only=False, scope=None)\n--\n\n"
     "What the seeds affect (forward), what affects them (backward) or both, located and ranked: "
     "{seeds, unresolved, results, absence}."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"blast", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::blast
