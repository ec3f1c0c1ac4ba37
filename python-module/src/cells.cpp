// Cells from Python: reading a node's bytes payload back.
#include <cstdint>
#include <string>

#include "code-domain/src/external_inputs.h"
#include "python-module/src/args.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::cells {
namespace {

// A name in its quoted debug form: between double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* kHex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// The cell type a name names exactly (case matters); ValueError otherwise.
bool cell_type_of(const std::string& name, tarv_core::CellTypeId& out) {
  auto id = tarv_code_domain::external_inputs::cell_type_id(name);
  if (!id) {
    std::string msg = "unknown cell type " + quoted(name) + " (see cell_type_names())";
    PyErr_SetString(PyExc_ValueError, msg.c_str());
    return false;
  }
  out = *id;
  return true;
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
  for (const auto& r : g->graph.repos)
    for (const auto& n : r.nodes) {
      if (n.id.value != id) continue;
      const tarv_core::Cell* c = n.cell(type);
      if (!c || !c->payload.is_bytes()) Py_RETURN_NONE;
      return PyBytes_FromStringAndSize(c->payload.data.data(), static_cast<Py_ssize_t>(c->payload.data.size()));
    }
  Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {
    {"node_cell_bytes", convert::as_method(node_cell_bytes), METH_FASTCALL | METH_KEYWORDS,
     "node_cell_bytes($self, node_id, cell_type)\n--\n\nThe bytes of the node's first cell of this type, or None "
     "when the node, the cell or a bytes payload is missing."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"cells", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::cells
