// Contract methods and the contract comparison against a revision: bind,
// call the engine, convert its JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/diag.h"
#include "engine/src/contracts/contract_breaks.h"
#include "engine/src/contracts/contract_fields.h"
#include "engine/src/contracts/message_contracts.h"
#include "engine/src/contracts/spec_status.h"
#include "graph/src/view.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"
#include "python-module/src/surface.h"

namespace tarv_py::contracts {
namespace {

PyObject* contracts(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  const size_t repos = tarv_graph::view::GraphView(g->graph).repo_ids().size();
  tarv_core::diag::line(fmt::format("[contracts] surface={} repos={}", kSurface, repos));
  auto rows = tarv_engine::answers::message_contracts(g->graph);
  return pygraph::to_py(g, tarv_engine::answers::message_rows_json(rows));
}

PyObject* contract_fields(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto rows = tarv_engine::contract_fields::contract_fields(g->graph);
  tarv_core::diag::line(fmt::format("[contract-fields] surface={} rows={}", kSurface, rows.size()));
  return pygraph::to_py(g, tarv_engine::contract_fields::field_rows_json(rows));
}

constexpr args::Param kSpecParams[] = {{"feature", false, true}};

PyObject* spec_status(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  if (!args::bind("spec_status", kSpecParams, argv, nargs, kwnames, a)) return nullptr;
  std::optional<std::string> feature;
  if (!args::to_opt_str(a[0], "feature", feature)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto answer = tarv_engine::spec_status::spec_status(g->graph, g->repo_labels, feature);
  return pygraph::to_py(g, answer.to_json());
}

PyMethodDef kMethods[] = {
    {"contracts", convert::as_noargs<contracts>(), METH_NOARGS,
     "contracts($self)\n--\n\nPer queue topic, the message type the producer declares and the one the consumer "
     "expects, and whether they agree: a list of rows."},
    {"contract_fields", convert::as_noargs<contract_fields>(), METH_NOARGS,
     "contract_fields($self)\n--\n\nField-level differences between the two sides of every contract pairing "
     "(schema copies, queue topics, AsyncAPI channels, OpenAPI operations against Pact interactions)."},
    {"spec_status", convert::as_method<spec_status>(), METH_FASTCALL | METH_KEYWORDS,
     "spec_status($self, feature=None)\n--\n\nDeclared API operations against the server routes that implement "
     "them: {rows, by_feature, governed_services, ungoverned_routes}."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"contracts", kMethods, nullptr, false});

constexpr args::Param kBreaksParams[] = {
    {"repo_path", true, false}, {"base"}, {"avro"}, {"breaking_only"}, {"with_repos", false, true}};

PyObject* contract_breaks_vs_rev(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!args::bind("contract_breaks_vs_rev", kBreaksParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo, base = "HEAD";
  tarv_engine::contract_breaks::BreakOptions options;
  std::vector<std::string> clients;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  if (a[1] && !args::to_str(a[1], "base", base)) return nullptr;
  if (a[2] && !args::to_str(a[2], "avro", options.avro)) return nullptr;
  if (a[3] && !args::to_bool(a[3], "breaking_only", options.breaking_only)) return nullptr;
  if (a[4] && !args::to_str_list(a[4], "with_repos", clients)) return nullptr;
  if (auto mode = tarv_engine::contract_breaks::check_mode(options); !mode.ok()) {
    convert::raise_message(PyExc_ValueError, mode.error().message);
    return nullptr;
  }
  auto answer = tarv_engine::contract_breaks::contract_breaks_vs_rev_with(repo, base, clients, options);
  if (!answer.ok()) return convert::raise_error(answer.error());
  return convert::to_py(std::string_view(answer->to_json()));
}

PyMethodDef kFns[] = {
    {"contract_breaks_vs_rev", convert::as_method<contract_breaks_vs_rev>(), METH_FASTCALL | METH_KEYWORDS,
     "contract_breaks_vs_rev(repo_path, base=\"HEAD\", avro=\"backward\", breaking_only=False, with_repos=None)\n--\n\n"
     "The API contracts whose declaration changed against a git revision, judged by their formats' evolution "
     "rules, and the clients that lost their provider: {base, schemas, orphaned_clients, breaking, absence}. avro "
     "is backward, forward or full; with_repos lists client repositories built beside the repository."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"contract_breaks", register_fns});

}  // namespace
}  // namespace tarv_py::contracts
