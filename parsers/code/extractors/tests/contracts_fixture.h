#pragma once
// Small readers over a ContractNodes record for the contract tests: each
// node's qname, its cells by type, and its rendering as one line.
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "parsers/code/extractors/src/contracts/contracts.h"

namespace tarv_code_extractors::contracts::testing {

inline std::string cell_of(const tarv_core::Node& n, tarv_core::CellTypeId type) {
  const tarv_core::Cell* c = n.cell(type);
  return c ? c->payload.str() : std::string();
}

inline std::string qname_of(const ContractNodes& r, const tarv_core::Node& n) {
  auto it = r.nav.node_qnames.find(n.id);
  return it == r.nav.node_qnames.end() ? std::string() : std::string(it.text());
}

// "<qname> @<start_line> <origin>" per node.
inline std::vector<std::string> rows(const ContractNodes& r) {
  namespace ct = tarv_code_domain::cell_type;
  std::vector<std::string> out;
  for (const auto& n : r.nodes) {
    std::string pos = cell_of(n, ct::POSITION);
    const size_t at = pos.find("\"start_line\":");
    const std::string line = pos.substr(at + 13, pos.find(',', at) - at - 13);
    out.push_back(qname_of(r, n) + " @" + line + " " + cell_of(n, ct::ORIGIN));
  }
  return out;
}

inline std::vector<std::string> fields_of(const ContractNodes& r) {
  std::vector<std::string> out;
  for (const auto& n : r.nodes) out.push_back(cell_of(n, tarv_code_domain::cell_type::SCHEMA_FIELDS));
  return out;
}

}  // namespace tarv_code_extractors::contracts::testing
