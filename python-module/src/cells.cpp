// Cells from Python: writing and removing CONSTRAINT, DECISION and CONV
// entries and VECTOR embeddings, through a repository path or through the
// graph that holds the node, and reading a node's bytes payload back.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/external_inputs.h"
#include "core/src/diag.h"
#include "core/src/json_reader.h"
#include "engine/src/persist/cells.h"
#include "engine/src/persist/persist.h"
#include "engine/src/persist/graph_cells.h"
#include "graph/src/view.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"
#include "python-module/src/surface.h"

namespace tarv_py::cells {
namespace {

// The cell type a name names exactly (case matters); ValueError otherwise.
bool cell_type_of(const std::string& name, tarv_core::CellTypeId& out) {
  auto id = tarv_code_domain::external_inputs::cell_type_id(name);
  if (!id) {
    std::string msg = "unknown cell type " + tarv_engine::persist::debug_quoted(name) + " (see cell_type_names())";
    convert::raise_message(PyExc_ValueError, msg);
    return false;
  }
  out = *id;
  return true;
}

namespace store = tarv_store::cells;
using tarv_code_domain::external_inputs::CellWrite;

PyObject* value_error(const std::string& message) {
  convert::raise_message(PyExc_ValueError, message);
  return nullptr;
}

// A payload: a str (text) or a bytes (a VECTOR's bytes); TypeError otherwise.
struct Payload {
  bool bytes = false;
  std::string data;
};

bool payload_of(PyObject* o, Payload& out) {
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) return false;
    out = {false, std::string(s, static_cast<size_t>(n))};
    return true;
  }
  if (PyBytes_Check(o)) {
    out = {true, std::string(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)))};
    return true;
  }
  PyErr_SetString(PyExc_TypeError,
                  "payload must be str (a JSON entry for CONSTRAINT / DECISION / CONV) or bytes (a VECTOR)");
  return false;
}

// The write a call asks for; ValueError on a malformed one.
bool cell_write(const std::string& qname, const std::string& type_name, Payload&& payload,
                const std::optional<std::string>& kind, const std::optional<std::string>& model,
                std::optional<uint32_t> dims, std::optional<CellWrite>& out) {
  tarv_core::CellTypeId type{};
  if (!cell_type_of(type_name, type)) return false;
  const bool vector = type == tarv_code_domain::cell_type::VECTOR;
  if (payload.bytes) {
    if (!vector) return value_error("a " + type_name + " payload is a JSON entry str; bytes are a VECTOR"), false;
    out = CellWrite{qname, kind, std::nullopt, CellWrite::Vector{std::move(payload.data), model, dims}, type};
    return true;
  }
  if (vector) return value_error("a VECTOR payload is bytes, not a JSON str"), false;
  if (model || dims) return value_error("model / dims apply to a VECTOR (bytes) payload only"), false;
  auto parsed = tarv_core::json::parse(payload.data);
  if (!parsed)
    return value_error("the " + type_name + " payload is not JSON: " +
                       tarv_core::json::describe(payload.data, parsed.error())),
           false;
  out = CellWrite{qname, kind, std::nullopt, CellWrite::Entry{std::move(parsed).value()}, type};
  return true;
}

void marker(std::string_view op, const store::CellWriteOutcome& o) {
  std::string line = fmt::format("[cells] {} qname={} cell={} id={} rows={} target={} write_through={} surface={}", op,
                                 o.qname, o.cell, o.entry_id ? *o.entry_id : std::string("-"), o.rows, o.target,
                                 store::write_through_word(o.write_through), kSurface);
  if (o.redacted) line += fmt::format(" redacted={}", o.redacted);
  tarv_core::diag::line(line);
}

PyObject* outcome_dict(const store::CellWriteOutcome& o) {
  const std::string json = o.to_json();
  return convert::to_py(std::string_view(json));
}

PyObject* store_error(const tarv_store::error::StoreError& e) { return value_error(e.display()); }

constexpr args::Param kWriteParams[] = {{"repo_path", true, false}, {"qname", true, false},
                                        {"cell_type", true, false}, {"payload", true, false},
                                        {"kind", false, true},      {"model", false, true},
                                        {"dims", false, true}};

// Binds (qname, cell_type, payload, kind, model, dims) from `a` into a write.
bool bind_write(PyObject** a, std::optional<CellWrite>& write) {
  std::string qname, type;
  std::optional<std::string> kind, model;
  std::optional<uint32_t> dims;
  if (!args::to_str(a[0], "qname", qname) || !args::to_str(a[1], "cell_type", type)) return false;
  if (!args::to_opt_str(a[3], "kind", kind) || !args::to_opt_str(a[4], "model", model)) return false;
  if (a[5]) {
    uint32_t d = 0;
    if (!args::to_u32(a[5], "dims", d)) return false;
    dims = d;
  }
  Payload payload;
  if (!payload_of(a[2], payload)) return false;
  return cell_write(qname, type, std::move(payload), kind, model, dims, write);
}

PyObject* write_cell(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[7];
  if (!args::bind("write_cell", kWriteParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  std::optional<CellWrite> write;
  if (!bind_write(a + 1, write)) return nullptr;
  auto r = store::write_cell(repo, tarv_engine::persist::default_layout_dir(repo), std::nullopt, *write);
  if (auto* e = std::get_if<tarv_store::error::StoreError>(&r)) return store_error(*e);
  const auto& outcome = std::get<store::CellWriteOutcome>(r);
  marker("write", outcome);
  return outcome_dict(outcome);
}

constexpr args::Param kRemoveParams[] = {{"repo_path", true, false},
                                         {"qname", true, false},
                                         {"cell_type", true, false},
                                         {"entry_id", true, false},
                                         {"source"}};

// Binds (qname, cell_type, entry_id, source) into a removal.
bool bind_removal(PyObject** a, std::optional<store::CellRemoval>& out) {
  std::string qname, type, entry_id, source = "api";
  if (!args::to_str(a[0], "qname", qname) || !args::to_str(a[1], "cell_type", type) ||
      !args::to_str(a[2], "entry_id", entry_id))
    return false;
  if (a[3] && !args::to_str(a[3], "source", source)) return false;
  tarv_core::CellTypeId id{};
  if (!cell_type_of(type, id)) return false;
  if (id == tarv_code_domain::cell_type::VECTOR) source.clear(), entry_id.clear();
  out = store::CellRemoval::entry(qname, id, source, entry_id);
  return true;
}

PyObject* remove_cell(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[5];
  if (!args::bind("remove_cell", kRemoveParams, argv, nargs, kwnames, a)) return nullptr;
  std::string repo;
  if (!args::to_repo_path(a[0], "repo_path", repo)) return nullptr;
  std::optional<store::CellRemoval> removal;
  if (!bind_removal(a + 1, removal)) return nullptr;
  auto r = store::remove_cell_entry(repo, tarv_engine::persist::default_layout_dir(repo), std::nullopt, *removal);
  if (auto* e = std::get_if<tarv_store::error::StoreError>(&r)) return store_error(*e);
  const auto& outcome = std::get<std::optional<store::CellWriteOutcome>>(r);
  if (!outcome) Py_RETURN_FALSE;
  marker("remove", *outcome);
  Py_RETURN_TRUE;
}

PyObject* set_cell(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[6];
  if (!args::bind("set_cell", std::span(kWriteParams).subspan(1), argv, nargs, kwnames, a)) return nullptr;
  std::optional<CellWrite> write;
  if (!bind_write(a, write)) return nullptr;
  pygraph::Exclusive g(self);
  if (!g.ok()) return nullptr;
  auto r = tarv_engine::persist::set_cell_in(g->graph, g->repo_roots, std::move(*write));
  // Every failure of a graph's cell write is a ValueError, as for the
  // repository-path writes above, whatever its kind.
  if (!r) return value_error(r.error().message);
  const auto& outcome = r.value();
  marker("write", outcome);
  return pygraph::to_py(g, outcome.to_json());
}

PyObject* remove_cell_method(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[4];
  if (!args::bind("remove_cell", std::span(kRemoveParams).subspan(1), argv, nargs, kwnames, a)) return nullptr;
  std::optional<store::CellRemoval> removal;
  if (!bind_removal(a, removal)) return nullptr;
  pygraph::Exclusive g(self);
  if (!g.ok()) return nullptr;
  auto r = tarv_engine::persist::remove_cell_in(g->graph, g->repo_roots, *removal);
  if (!r) return value_error(r.error().message);
  const auto& outcome = r.value();
  if (!outcome) Py_RETURN_FALSE;
  marker("remove", *outcome);
  Py_RETURN_TRUE;
}

constexpr args::Param kBytesParams[] = {{"node_id", true, false}, {"cell_type", true, false}};

PyObject* node_cell_bytes(PyObject* self, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  if (!args::bind("node_cell_bytes", kBytesParams, argv, nargs, kwnames, a)) return nullptr;
  uint64_t id = 0;
  std::string name;
  if (!args::to_u64(a[0], "node_id", id) || !args::to_str(a[1], "cell_type", name)) return nullptr;
  tarv_core::CellTypeId type{};
  if (!cell_type_of(name, type)) return nullptr;
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  // The first repository graph holding the node decides.
  const std::optional<tarv_graph::view::NodeRef> n = tarv_graph::view::GraphView(g->graph).node(tarv_core::NodeId(id));
  const tarv_core::Cell* c = n ? n->cell(type) : nullptr;
  if (!c || !c->payload.is_bytes()) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(c->payload.view().data(), static_cast<Py_ssize_t>(c->payload.size()));
}

PyMethodDef kFns[] = {
    {"write_cell", convert::as_method<write_cell>(), METH_FASTCALL | METH_KEYWORDS,
     "write_cell(repo_path, qname, cell_type, payload, kind=None, model=None, dims=None)\n--\n\nWrites one cell "
     "for the repository: a JSON entry (str) for CONSTRAINT, DECISION or CONV, bytes for VECTOR. The row goes to "
     "the repository's side file and, when it is fresh, into its default layout. Returns the outcome as a dict."},
    {"remove_cell", convert::as_method<remove_cell>(), METH_FASTCALL | METH_KEYWORDS,
     "remove_cell(repo_path, qname, cell_type, entry_id, source=\"api\")\n--\n\nRemoves the entry (source, "
     "entry_id), or for VECTOR the node's vector; True when the side file held it."},
    {nullptr, nullptr, 0, nullptr},
};

int register_fns(PyObject* m) { return registry::add_functions(m, kFns); }

registry::AddModuleFns kEntry({"cells", register_fns});

PyMethodDef kMethods[] = {
    {"set_cell", convert::as_method<set_cell>(), METH_FASTCALL | METH_KEYWORDS,
     "set_cell($self, qname, cell_type, payload, kind=None, model=None, dims=None)\n--\n\nWrites one cell on the "
     "node qname names: into the side file of the repository that owns it, its default layout when fresh, and "
     "this graph."},
    {"remove_cell", convert::as_method<remove_cell_method>(), METH_FASTCALL | METH_KEYWORDS,
     "remove_cell($self, qname, cell_type, entry_id, source=\"api\")\n--\n\nThe removal counterpart of set_cell; "
     "True when the side file held the entry."},
    {"node_cell_bytes", convert::as_method<node_cell_bytes>(), METH_FASTCALL | METH_KEYWORDS,
     "node_cell_bytes($self, node_id, cell_type)\n--\n\nThe bytes of the node's first cell of this type, or None "
     "when the node, the cell or a bytes payload is missing."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"cells", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::cells
