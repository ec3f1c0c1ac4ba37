#pragma once
// The shared parse fixture with the renderings these tables compare against:
// edges as "from -> to" of one category, call sites with their rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/kotlin/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace kt {

using tarv_code_domain::FileParse;
using tarv_core::NodeId;
using tarv_parser_testing::id_of;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

struct Parsed : tarv_parser_testing::Parsed {
  bool has(tarv_core::NodeKindId k, std::string_view qname) const { return has_node(k, qname); }
  // "KIND qname" of every node of kind `k`, in list order.
  std::vector<std::string> nodes(tarv_core::NodeKindId k) const {
    std::vector<std::string> out;
    for (const auto& n : fp.nodes)
      if (kind(n.id) == k) out.push_back(std::string(nk::name(k)) + " " + qname(n.id));
    return out;
  }
  std::vector<std::string> nodes() const { return tarv_parser_testing::Parsed::nodes(); }
  // "from -> to" (qnames) of the edges of one category, in list order.
  std::vector<std::string> edges(tarv_core::EdgeCategoryId cat) const {
    std::vector<std::string> out;
    for (const auto& e : fp.edges)
      if (e.category == cat) out.push_back(qname(e.from) + " -> " + qname(e.to));
    return out;
  }
  // Call sites "from: qualifier @row".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& c : fp.calls)
      out.push_back(qname(c.from) + ": " + tarv_parser_testing::qualifier_text(c.qualifier) + " @" + std::to_string(c.line));
    return out;
  }
  // Unresolved references of one category "from: qualifier".
  std::vector<std::string> refs(tarv_core::EdgeCategoryId cat) const {
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.category == cat) out.push_back(qname(r.from) + ": " + tarv_parser_testing::qualifier_text(r.qualifier));
    return out;
  }
};

inline std::string cell(const tarv_core::Node* n, tarv_core::CellTypeId type) {
  return tarv_parser_testing::cell_text(n, type);
}

inline Parsed parse(std::string_view src, std::string_view qname = "p::File", std::string_view path = "src/File.kt") {
  Parsed p;
  static_cast<tarv_parser_testing::Parsed&>(p) = tarv_parser_testing::parse_with(tarv_parser_kotlin::parse_file, src, path, qname);
  return p;
}

}  // namespace kt

namespace kt {

// The seven summary lines of `trace` over `parses`, counters cleared after.
inline std::vector<std::string> trace_lines(std::span<const FileParse> parses, std::string_view repo = "r") {
  ::testing::internal::CaptureStderr();
  tarv_parser_kotlin::trace(parses, repo);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> out;
  size_t b = 0;
  while (b < err.size()) {
    size_t e = err.find('\n', b);
    out.push_back(err.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

// "from: qualifier" of every call site.
inline std::vector<std::string> call_texts(const Parsed& p) {
  std::vector<std::string> out;
  for (const auto& c : p.fp.calls) out.push_back(p.qname(c.from) + ": " + debug_text(c.qualifier));
  return out;
}

}  // namespace kt
