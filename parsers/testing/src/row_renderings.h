#pragma once
// One parse rendered the way the JVM parsers' tables compare it: nodes of a
// kind as "KIND qname", edges of a category as "from -> to", call sites with
// their rows and references with their qualifiers, all qnames shown.
#include <string>
#include <string_view>
#include <vector>

#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_testing {

struct RowParsed : Parsed {
  bool has(tarv_core::NodeKindId k, std::string_view qname) const { return has_node(k, qname); }
  // "KIND qname" of every node of kind `k`, in list order.
  std::vector<std::string> nodes(tarv_core::NodeKindId k) const;
  std::vector<std::string> nodes() const { return Parsed::nodes(); }
  // "from -> to" (qnames) of the edges of one category, in list order.
  std::vector<std::string> edges(tarv_core::EdgeCategoryId cat) const;
  // Call sites "from: qualifier @row".
  std::vector<std::string> calls() const;
  // Unresolved references of one category "from: qualifier".
  std::vector<std::string> refs(tarv_core::EdgeCategoryId cat) const;
};

inline std::string cell(const tarv_core::Node* n, tarv_core::CellTypeId type) { return cell_text(n, type); }

namespace rows {
using namespace names;
using tarv_code_domain::FileParse;
using tarv_parser_testing::cell;
using Parsed = tarv_parser_testing::RowParsed;
}  // namespace rows

}  // namespace tarv_parser_testing
