// Node question methods: why two names connect, implementors, who serves a
// channel, the effect sinks downstream of named code, and the stale
// feature-flag report.
#include <optional>
#include <string>
#include <vector>

#include "core/src/unicode.h"
#include "engine/src/questions/effects.h"
#include "engine/src/questions/flags.h"
#include "engine/src/questions/implementors.h"
#include "engine/src/questions/serves.h"
#include "engine/src/questions/why.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::questions {

namespace {

PyObject* value_error(const std::string& message) {
  convert::raise_message(PyExc_ValueError, message);
  return nullptr;
}

constexpr args::Param kWhyParams[] = {
    {"from_qname", true, false}, {"to_qname", true, false}, {"category", false, true}};

PyObject* why(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[3];
  if (!args::bind("why", kWhyParams, argv, nargs, kwnames, a)) return nullptr;
  std::string from, to;
  std::optional<std::string> category;
  if (!args::to_str(a[0], "from_qname", from) || !args::to_str(a[1], "to_qname", to) ||
      !args::to_opt_str(a[2], "category", category))
    return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = tarv_engine::why::why_edge(g->graph, from, to, category);
  if (!answer) return value_error(answer.error().message);
  pygraph::stamp_unparsed(*answer, *g);
  return pygraph::to_py(g, answer->to_json());
}

constexpr args::Param kImplementorsParams[] = {{"qname", true, false}, {"direction"}, {"transitive"}};

PyObject* implementors(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  namespace im = tarv_engine::implementors;
  PyObject* a[3];
  if (!args::bind("implementors", kImplementorsParams, argv, nargs, kwnames, a)) return nullptr;
  std::string qname, direction_text = "down";
  bool transitive = true;
  if (!args::to_str(a[0], "qname", qname)) return nullptr;
  if (a[1] && !args::to_str(a[1], "direction", direction_text)) return nullptr;
  if (a[2] && !args::to_bool(a[2], "transitive", transitive)) return nullptr;
  auto direction = im::parse_direction(direction_text);
  if (!direction) {
    auto trimmed = tarv_core::unicode::trim(direction_text);
    return value_error("unknown direction '" + std::string(trimmed) + "'; valid: down, up");
  }
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = im::implementors_with_live(g->graph, g->live(), qname, *direction, transitive);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, answer.to_json(im::write_implementor));
}

constexpr args::Param kServesParams[] = {{"channel", true, false}, {"mechanism"}};

PyObject* serves(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  namespace sv = tarv_engine::serves;
  PyObject* a[2];
  if (!args::bind("serves", kServesParams, argv, nargs, kwnames, a)) return nullptr;
  std::string channel, mechanism = "auto";
  if (!args::to_str(a[0], "channel", channel)) return nullptr;
  if (a[1] && !args::to_str(a[1], "mechanism", mechanism)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  // The mechanism is checked before the live set is computed for the rows.
  if (auto m = sv::mechanism_of(channel, mechanism); !m) return value_error(m.error().message);
  auto answer = sv::serves_with_live(g->graph, g->live(), channel, mechanism);
  if (!answer) return value_error(answer.error().message);
  pygraph::stamp_unparsed(*answer, *g);
  return pygraph::to_py(g, answer->to_json(sv::write_server));
}

constexpr args::Param kEffectsParams[] = {{"qnames", true, false}, {"depth"},         {"classes", false, true},
                                          {"writes_only"},         {"cross_service"}, {"scope", false, true}};

PyObject* effects(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  namespace fx = tarv_engine::effects;
  PyObject* a[6];
  if (!args::bind("effects", kEffectsParams, argv, nargs, kwnames, a)) return nullptr;
  std::vector<std::string> names;
  fx::EffectsArgs options;
  if (!args::to_str_list(a[0], "qnames", names)) return nullptr;
  if (a[1] && !args::to_u64(a[1], "depth", options.depth)) return nullptr;
  if (a[2]) {
    std::vector<std::string> classes;
    if (!args::to_str_list(a[2], "classes", classes)) return nullptr;
    options.classes = std::move(classes);
  }
  if (a[3] && !args::to_bool(a[3], "writes_only", options.writes_only)) return nullptr;
  if (a[4] && !args::to_bool(a[4], "cross_service", options.cross_service)) return nullptr;
  if (!args::to_opt_str(a[5], "scope", options.scope)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = fx::effects(g->graph, g->repo_labels, names, options);
  if (!answer) return value_error(answer.error().message);
  pygraph::stamp_unparsed(*answer, *g);
  return pygraph::to_py(g, answer->to_json());
}

constexpr args::Param kFlagsParams[] = {{"quiet_days"}, {"scope", false, true}};

PyObject* flags(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  namespace fl = tarv_engine::flags;
  PyObject* a[2];
  if (!args::bind("flags", kFlagsParams, argv, nargs, kwnames, a)) return nullptr;
  fl::FlagsArgs options;
  if (a[0] && !args::to_u32(a[0], "quiet_days", options.quiet_days)) return nullptr;
  if (!args::to_opt_str(a[1], "scope", options.scope)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto report = fl::flags(g->graph, options);
  pygraph::stamp_unparsed(report, *g);
  return pygraph::to_py(g, report.to_json());
}

PyMethodDef kMethods[] = {
    {"why", convert::as_method<why>(), METH_FASTCALL | METH_KEYWORDS,
     "why($self, from_qname, to_qname, category=None)\n--\n\nEvery edge from the first name's nodes to the second's, "
     "each with its evidence and tier; without one, a shortest carry path as a witness: {found, edges, path, "
     "from_nodes, to_nodes, note, absence}."},
    {"implementors", convert::as_method<implementors>(), METH_FASTCALL | METH_KEYWORDS,
     "implementors($self, qname, direction=\"down\", transitive=True)\n--\n\nImplementors and subtypes of a type "
     "(down), or its supertypes (up); a method is answered through its owner: {results, absence}."},
    {"serves", convert::as_method<serves>(), METH_FASTCALL | METH_KEYWORDS,
     "serves($self, channel, mechanism=\"auto\")\n--\n\nThe routes or queue consumers that serve an HTTP request or a "
     "topic, with their handlers, and the outside servers: {results, absence}. mechanism is auto, http or queue."},
    {"effects", convert::as_method<effects>(), METH_FASTCALL | METH_KEYWORDS,
     "effects($self, qnames, depth=8, classes=None, writes_only=False, cross_service=False, scope=None)\n--\n\nThe "
     "effect sinks (database, e-mail, queue, HTTP, event, RPC, websocket, GraphQL) downstream of the named nodes: "
     "{seeds, effects, counts, writes, unresolved, absence}."},
    {"flags", convert::as_method<flags>(), METH_FASTCALL | METH_KEYWORDS,
     "flags($self, quiet_days=90, scope=None)\n--\n\nThe stale feature-flag report: {flags, definitions_in_graph, "
     "quiet_evaluated, history_now, quiet_days, counts, absence}."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"questions", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::questions
