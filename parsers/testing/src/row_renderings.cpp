#include "parsers/testing/src/row_renderings.h"

namespace tarv_parser_testing {

namespace nk = tarv_code_domain::node_kind;

std::vector<std::string> RowParsed::nodes(tarv_core::NodeKindId k) const {
  std::vector<std::string> out;
  for (const auto& n : fp.nodes)
    if (kind(n.id) == k) out.push_back(std::string(nk::name(k)) + " " + qname(n.id));
  return out;
}

std::vector<std::string> RowParsed::edges(tarv_core::EdgeCategoryId cat) const {
  std::vector<std::string> out;
  for (const auto& e : fp.edges)
    if (e.category == cat) out.push_back(qname(e.from) + " -> " + qname(e.to));
  return out;
}

std::vector<std::string> RowParsed::calls() const {
  std::vector<std::string> out;
  for (const auto& c : fp.calls)
    out.push_back(qname(c.from) + ": " + qualifier_text(c.qualifier) + " @" + std::to_string(c.line));
  return out;
}

std::vector<std::string> RowParsed::refs(tarv_core::EdgeCategoryId cat) const {
  std::vector<std::string> out;
  for (const auto& r : fp.unresolved)
    if (r.category == cat) out.push_back(qname(r.from) + ": " + qualifier_text(r.qualifier));
  return out;
}

}  // namespace tarv_parser_testing
