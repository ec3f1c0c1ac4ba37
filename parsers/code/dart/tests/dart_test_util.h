#pragma once
// Parses a Dart snippet through the parser entry, with the shared parse
// fixture, plus the queries these tests ask beyond it.
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/dart/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_dart::testing {

using tarv_core::NodeId;
using tarv_parser_testing::cell_text;
using tarv_parser_testing::id_of;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

struct Parsed : tarv_parser_testing::Parsed {
  size_t edge_count(NodeId from, NodeId to, tarv_core::EdgeCategoryId cat) const {
    size_t n = 0;
    for (const auto& e : fp.edges) n += e.from == from && e.to == to && e.category == cat;
    return n;
  }
  // `Bare("f")@3`: each call site from `from` with its 0-based line, in order.
  std::vector<std::string> sites_from(NodeId from) const {
    std::vector<std::string> out;
    for (const auto& c : fp.calls)
      if (c.from == from) out.push_back(tarv_parser_testing::qualifier_text(c.qualifier) + "@" + std::to_string(c.line));
    return out;
  }
  std::vector<std::string> refs(tarv_core::EdgeCategoryId cat) const {
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.category == cat)
        out.push_back(tarv_parser_testing::qualifier_text(r.qualifier) + "@" + std::to_string(r.line));
    return out;
  }
  std::string field_type(NodeId owner, const std::string& field) const {
    auto it = fp.nav.field_types.find(owner);
    if (it == fp.nav.field_types.end()) return "";
    auto jt = it->second.find(field);
    return jt == it->second.end() ? "" : jt->second;
  }
  // Qnames of the nodes of `kind`, in record order.
  std::vector<std::string> qnames(tarv_core::NodeKindId kind) const {
    std::vector<std::string> out;
    for (const auto& x : fp.nodes)
      if (this->kind(x.id) == kind) out.push_back(qname(x.id));
    return out;
  }
};

inline Parsed parse_dart(const std::string& src, std::string_view qname = "app::main",
                         std::string_view path = "lib/main.dart") {
  return Parsed{tarv_parser_testing::parse_with(parse_file, src, path, qname)};
}

}  // namespace tarv_parser_dart::testing
