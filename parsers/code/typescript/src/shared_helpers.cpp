#include "parsers/code/typescript/src/shared_helpers.h"

#include "code-domain/src/cell_type.h"
#include "core/src/unicode.h"
#include "doc/src/comments.h"
#include "doc/src/position.h"

namespace tarv_parser_typescript {

namespace cell_type = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;

std::vector<Cell> build_cells_from(Node node, std::optional<Node> start, std::string_view source,
                                   std::string_view path) {
  Node first = start ? *start : node;
  std::string_view code;
  uint32_t b = first.start_byte(), e = node.end_byte();
  if (b <= e && e <= source.size()) {
    code = source.substr(b, e - b);
    if (!tarv_core::unicode::is_valid_utf8(code)) code = {};
  }
  std::vector<Cell> cells;
  cells.reserve(3);
  cells.push_back(Cell{cell_type::CODE, CellPayload::text(std::string(code))});
  cells.push_back(Cell{cell_type::POSITION, CellPayload::json(tarv_doc::position_json_span(first, node, path))});
  if (auto doc = tarv_doc::leading_doc(node, source)) cells.push_back(Cell{cell_type::DOC, CellPayload::text(std::move(*doc))});
  return cells;
}

std::string strip_string_quotes(std::string_view t) {
  t = tarv_core::unicode::trim(t);
  if (t.size() >= 2) {
    char q = t.front();
    if ((q == '\'' || q == '"' || q == '`') && t.back() == q) t = t.substr(1, t.size() - 2);
  }
  return std::string(t);
}

std::optional<std::string_view> heritage_type_name(Node node, std::string_view source) {
  if (node.kind() == "comment") return std::nullopt;
  Node n = node;
  if (node.kind() == "generic_type") {
    Node name = node.field("name");
    if (!name.is_null()) n = name;
  }
  std::string_view t = tarv_core::unicode::trim(text_of(n, source));
  if (t.empty()) return std::nullopt;
  if (size_t dot = t.rfind('.'); dot != std::string_view::npos) t = t.substr(dot + 1);
  if (size_t lt = t.find('<'); lt != std::string_view::npos) t = t.substr(0, lt);
  t = tarv_core::unicode::trim(t);
  if (t.empty()) return std::nullopt;
  return t;
}

void record_callable(NodeId id, Node node, Acc& acc) {
  size_t count = 0;
  if (Node params = node.field("parameters"); !params.is_null()) {
    for (Node p : named_children(params))
      if (p.kind() != "comment") ++count;
  } else if (!node.field("parameter").is_null()) {
    count = 1;
  }
  size_t& slot = acc.param_counts[id];
  if (count > slot) slot = count;
}

}  // namespace tarv_parser_typescript
