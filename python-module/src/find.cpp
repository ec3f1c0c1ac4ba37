// Search methods: the tiered name search and signal resolution.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/resolve.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::find {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Kind names to ids, in list order, ASCII case ignored; ValueError at the
// first name no kind has.
bool kinds_by_name(const std::vector<std::string>& names, std::vector<tarv_core::NodeKindId>& out) {
  namespace nk = tarv_code_domain::node_kind;
  for (const std::string& n : names) {
    bool found = false;
    for (const auto& e : nk::kTable)
      if (ascii_iequal(n, e.name)) {
        out.push_back(tarv_core::NodeKindId(e.id));
        found = true;
        break;
      }
    if (!found) {
      std::string all;
      for (const auto& e : nk::kTable) {
        if (!all.empty()) all += ", ";
        all += e.name;
      }
      std::string msg = "unknown kind '" + n + "'; valid kinds: " + all;
      convert::raise_message(PyExc_ValueError, msg);
      return false;
    }
  }
  return true;
}

namespace {

constexpr args::Param kFindParams[] = {
    {"query", true, false}, {"top_k"}, {"kinds", false, true}, {"scope", false, true}};

PyObject* find(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!args::bind("find", kFindParams, argv, nargs, kwnames, a)) return nullptr;
  std::string query;
  size_t top_k = 20;
  std::vector<std::string> kind_names;
  tarv_engine::find::FindOptions options;
  if (!args::to_str(a[0], "query", query)) return nullptr;
  if (a[1] && !args::to_size(a[1], "top_k", top_k)) return nullptr;
  if (a[2] && !args::to_str_list(a[2], "kinds", kind_names)) return nullptr;
  if (!args::to_opt_str(a[3], "scope", options.scope)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  const auto& live = g->live();
  std::vector<tarv_core::NodeKindId> kinds;
  if (!kinds_by_name(kind_names, kinds)) return nullptr;
  if (!kinds.empty()) options.kinds = std::move(kinds);
  options.top_k = top_k;
  auto answer = tarv_engine::find::find_nodes_with_live(g->graph, live, query, options);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, answer.to_json(tarv_engine::find::write_found));
}

constexpr args::Param kResolveParams[] = {
    {"text", true, false}, {"kind"}, {"top_k", false, true}, {"scope", false, true}};

PyObject* resolve(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!args::bind("resolve", kResolveParams, argv, nargs, kwnames, a)) return nullptr;
  std::string text, kind = "auto";
  std::optional<uint64_t> top_k;
  std::optional<std::string> scope;
  if (!args::to_str(a[0], "text", text)) return nullptr;
  if (a[1] && !args::to_str(a[1], "kind", kind)) return nullptr;
  if (a[2]) {
    size_t v = 0;
    if (!args::to_size(a[2], "top_k", v)) return nullptr;
    top_k = v;
  }
  if (!args::to_opt_str(a[3], "scope", scope)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = tarv_engine::answers::resolve_signal_located_with_live(g->graph, g->live(), text, kind, top_k, scope);
  pygraph::stamp_unparsed(answer, *g);
  return pygraph::to_py(g, answer.to_json(tarv_engine::answers::write_located_node));
}

PyMethodDef kMethods[] = {
    {"find", convert::as_method<find>(), METH_FASTCALL | METH_KEYWORDS,
     "find($self, query, top_k=20, kinds=None, scope=None)\n--\n\nThe nodes whose name or qname the query names, "
     "ranked by match tier: {results, absence}. kinds filters by node kind names (any ASCII case); top_k=0 keeps "
     "every match."},
    {"resolve", convert::as_method<resolve>(), METH_FASTCALL | METH_KEYWORDS,
     "resolve($self, text, kind=\"auto\", top_k=None, scope=None)\n--\n\nThe nodes a stack trace, diff or test id "
     "points at, ranked: {results, absence}. kind is stacktrace, test, diff or auto."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"find", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::find
