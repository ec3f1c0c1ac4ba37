#pragma once
// Parses a Go file through the parser entry and queries the record.
#include "parsers/code/go/tests/go_test_util.h"

#include <variant>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/go/src/parse.h"

namespace tarv_parser_go::testing {

using tarv_core::NodeId;

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_code_domain::FileParse;

inline const tarv_core::RepoId kRepo{7};

struct GoParse {
  FileParse fp;
  std::string err;  // captured standard error

  NodeId id(tarv_core::NodeKindId kind, std::string_view qname) const {
    return NodeId::from_parts("code", kRepo, kind, qname);
  }
  // Number of nodes pushed with this kind and qname.
  size_t count(tarv_core::NodeKindId kind, std::string_view qname) const {
    NodeId want = id(kind, qname);
    size_t n = 0;
    for (const auto& x : fp.nodes) n += x.id == want;
    return n;
  }
  const tarv_core::Node* node(tarv_core::NodeKindId kind, std::string_view qname) const {
    NodeId want = id(kind, qname);
    for (const auto& x : fp.nodes)
      if (x.id == want) return &x;
    return nullptr;
  }
  std::string cell(const tarv_core::Node* n, tarv_core::CellTypeId t) const {
    if (!n) return "<no node>";
    const tarv_core::Cell* c = n->cell(t);
    return c ? c->payload.data : "<no cell>";
  }
  bool has_edge(NodeId from, NodeId to, tarv_core::EdgeCategoryId cat) const {
    for (const auto& e : fp.edges)
      if (e.from == from && e.to == to && e.category == cat) return true;
    return false;
  }
  // Debug texts of the call sites made from `from`, in order.
  std::vector<std::string> calls_from(NodeId from) const {
    std::vector<std::string> out;
    for (const auto& c : fp.calls)
      if (c.from == from) out.push_back(tarv_code_domain::debug_text(c.qualifier));
    return out;
  }
  // Debug texts of the unresolved refs of `category` from `from`.
  std::vector<std::string> refs_from(NodeId from, tarv_core::EdgeCategoryId cat) const {
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.from == from && r.category == cat) out.push_back(tarv_code_domain::debug_text(r.qualifier));
    return out;
  }
  std::string local_type(NodeId scope, const std::string& name) const {
    auto it = fp.nav.local_types.find(scope);
    if (it == fp.nav.local_types.end()) return "<no scope>";
    auto jt = it->second.find(name);
    return jt == it->second.end() ? "<absent>" : jt->second;
  }
  std::vector<tarv_code_domain::NavFact> facts(NodeId id) const {
    auto it = fp.nav.facts.find(id);
    return it == fp.nav.facts.end() ? std::vector<tarv_code_domain::NavFact>{} : it->second;
  }
};

inline GoParse parse_go(const std::string& src, std::string_view qname = "app::main",
                        const GoModules& modules = GoModules::root_only(""), std::string_view path = "app/main.go") {
  ::testing::internal::CaptureStderr();
  auto r = parse_file_with_modules(src, path, qname, modules, kRepo);
  GoParse out;
  out.err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::holds_alternative<FileParse>(r));
  if (auto* fp = std::get_if<FileParse>(&r)) out.fp = std::move(*fp);
  return out;
}

}  // namespace tarv_parser_go::testing
