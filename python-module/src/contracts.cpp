// Contract methods and the contract comparison against a revision: bind,
// call the engine, convert its JSON.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/diag.h"
#include "engine/src/contracts/contract_breaks.h"
#include "engine/src/contracts/contract_fields.h"
#include "engine/src/contracts/message_contracts.h"
#include "engine/src/contracts/spec_status.h"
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
  std::set<uint64_t> repos;
  for (const auto& r : g->graph.repos) repos.insert(r.repo.value);
  tarv_core::diag::line(fmt::format("[contracts] surface={} repos={}", kSurface, repos.size()));
  auto rows = tarv_engine::answers::message_contracts(g->graph);
  return convert::to_py(std::string_view(tarv_engine::answers::message_rows_json(rows)));
}

PyObject* contract_fields(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  auto rows = tarv_engine::contract_fields::contract_fields(g->graph);
  tarv_core::diag::line(fmt::format("[contract-fields] surface={} rows={}", kSurface, rows.size()));
  return convert::to_py(std::string_view(tarv_engine::contract_fields::field_rows_json(rows)));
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
  return convert::to_py(std::string_view(answer.to_json()));
}

PyMethodDef kMethods[] = {
    {"contracts", contracts, METH_NOARGS,
     "contracts($self)\n--\n\nPer queue topic, the message type the producer declares and the one the consumer "
     "expects, and whether they agree: a list of rows."},
    {"contract_fields", contract_fields, METH_NOARGS,
     "contract_fields($self)\n--\n\nField-level differences between the two sides of every contract pairing "
     "(schema copies, queue topics, AsyncAPI channels, OpenAPI operations against Pact interactions)."},
    {"spec_status", convert::as_method(spec_status), METH_FASTCALL | METH_KEYWORDS,
     "spec_status($self, feature=None)\n--\n\nDeclared API operations against the server routes that implement "
     "them: {rows, by_feature, governed_services, ungoverned_routes}."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"contracts", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::contracts
