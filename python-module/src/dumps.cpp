// Whole-graph dumps: every node and every edge as one JSON array each.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/src/surface.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/node_kind.h"
#include "core/src/confidence.h"
#include "core/src/json_writer.h"
#include "engine/src/answers/live.h"
#include "graph/src/view.h"
#include "python-module/src/convert.h"
#include "python-module/src/pygraph.h"
#include "python-module/src/registry.h"

namespace tarv_py::dumps {
namespace {

struct Position {
  std::string file;
  int64_t start_line = 0;  // 0-based
  int64_t end_line = 0;
};

// The first POSITION cell with a JSON payload; none when it lacks the file
// or either line.
std::optional<Position> node_position(std::span<const tarv_core::Cell> cells) {
  for (const tarv_core::Cell& c : cells) {
    if (c.cell_type != tarv_code_domain::cell_type::POSITION || !c.payload.is_json()) continue;
    std::optional<tarv_code_domain::cells::Position> read = tarv_code_domain::cells::read<tarv_code_domain::cells::Position>(c);
    if (!read || !read->file || !read->start_line || !read->end_line) return std::nullopt;
    return Position{std::move(*read->file), *read->start_line, *read->end_line};
  }
  return std::nullopt;
}

PyObject* nodes_json(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  const auto& live = g->live();
  const auto& entry = tarv_engine::surface::activation::profile::code_tables().entry;
  const tarv_graph::view::GraphView view(g->graph);
  const size_t node_count = view.node_count();
  std::string out;
  out.reserve(node_count * 192 + 2);  // a typical row is 120 to 180 bytes
  out.push_back('[');
  uint64_t rows = 0, live_rows = 0;
  for (const tarv_graph::view::NodeRef n : view.nodes()) {
    if (rows) out.push_back(',');
    ++rows;
    const std::optional<tarv_core::NodeKindId> kind = n.kind();
    const std::string_view name = n.name(), qname = n.qname();
    fmt::format_to(std::back_inserter(out), R"({{"id":{},"kind":{},"name":")", n.id().value,
                   kind ? kind->value : 0u);
    tarv_core::json::append_escaped(out, name);
    out += R"(","qname":")";
    tarv_core::json::append_escaped(out, qname);
    out += R"(","confidence":")";
    out += tarv_core::confidence_text(n.confidence());
    out.push_back('"');
    if (auto pos = node_position(n.cells())) {
      out += R"(,"path":")";
      tarv_core::json::append_escaped(out, pos->file);
      fmt::format_to(std::back_inserter(out), R"(","start_line":{},"end_line":{})", pos->start_line + 1,
                     pos->end_line + 1);
    } else {
      out += R"(,"path":null,"start_line":null,"end_line":null)";
    }
    std::vector<tarv_core::NodeKindId> roles =
        tarv_engine::surface::roles::roles_in(kind.has_value(), kind.value_or(tarv_core::NodeKindId(0)), n.cells());
    out += R"(,"roles":[)";
    for (size_t i = 0; i < roles.size(); ++i) {
      if (i) out.push_back(',');
      out.push_back('"');
      tarv_core::json::append_escaped(out, tarv_code_domain::node_kind::name(roles[i]));
      out.push_back('"');
    }
    const bool is_entry = entry.is_entry(kind, name, roles);
    const bool is_live = live.contains(n.id());
    live_rows += is_live ? 1 : 0;
    fmt::format_to(std::back_inserter(out), R"(],"entry":{},"live":{}}})", is_entry, is_live);
  }
  out.push_back(']');
  tarv_engine::answers::log_live_annotation("nodes_json", rows, live_rows);
  return convert::str_of(out);
}

PyObject* edges_json(PyObject* self, PyObject*) {
  pygraph::Shared g(self);
  if (!g.ok()) return nullptr;
  const auto edges = tarv_graph::view::GraphView(g->graph).edges();
  std::string out;
  out.reserve(edges.size() * 40 + 2);
  out.push_back('[');
  bool first = true;
  for (const tarv_core::Edge& e : edges) {
    if (!first) out.push_back(',');
    first = false;
    fmt::format_to(std::back_inserter(out), R"({{"from":{},"to":{},"category":{}}})", e.from.value, e.to.value,
                   e.category.value);
  }
  out.push_back(']');
  return convert::str_of(out);
}

PyMethodDef kMethods[] = {
    {"nodes_json", convert::as_noargs<nodes_json>(), METH_NOARGS,
     "nodes_json($self)\n--\n\nEvery node as a JSON array of {id, kind, name, qname, confidence, path, "
     "start_line, end_line, roles, entry, live}; lines are 1-based."},
    {"edges_json", convert::as_noargs<edges_json>(), METH_NOARGS,
     "edges_json($self)\n--\n\nEvery edge as a JSON array of {from, to, category}: each repository graph's edges "
     "in order, then the cross edges."},
    {nullptr, nullptr, 0, nullptr},
};

registry::AddMethodBlock kBlock({"dumps", kMethods, nullptr, false});

}  // namespace
}  // namespace tarv_py::dumps
