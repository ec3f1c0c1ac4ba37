#pragma once
// Parses a Dart snippet through the parser entry and queries the record.
// TODO(shared): switch to parsers/testing once the shared fixture lands.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/dart/src/parse.h"

namespace tarv_parser_dart::testing {

using tarv_core::NodeId;
using tarv_code_domain::FileParse;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

inline const tarv_core::RepoId kRepo{7};

struct Parsed {
  FileParse fp;
  std::string err;  // captured standard error

  static NodeId id(tarv_core::NodeKindId kind, std::string_view qname) {
    return NodeId::from_parts("code", kRepo, kind, qname);
  }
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
  static std::string cell(const tarv_core::Node* n, tarv_core::CellTypeId t) {
    if (!n) return "<no node>";
    const tarv_core::Cell* c = n->cell(t);
    return c ? c->payload.data : "<no cell>";
  }
  size_t edges(NodeId from, NodeId to, tarv_core::EdgeCategoryId cat) const {
    size_t n = 0;
    for (const auto& e : fp.edges) n += e.from == from && e.to == to && e.category == cat;
    return n;
  }
  // "Bare(\"f\")@3" for each call site from `from`, in order.
  std::vector<std::string> calls_from(NodeId from) const {
    std::vector<std::string> out;
    for (const auto& c : fp.calls)
      if (c.from == from) out.push_back(tarv_code_domain::debug_text(c.qualifier) + "@" + std::to_string(c.line));
    return out;
  }
  std::vector<std::string> refs(tarv_core::EdgeCategoryId cat) const {
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.category == cat) out.push_back(tarv_code_domain::debug_text(r.qualifier) + "@" + std::to_string(r.line));
    return out;
  }
  std::string field_type(NodeId owner, const std::string& field) const {
    auto it = fp.nav.field_types.find(owner);
    if (it == fp.nav.field_types.end()) return "";
    auto jt = it->second.find(field);
    return jt == it->second.end() ? "" : jt->second;
  }
  std::string local_type(NodeId owner, const std::string& name) const {
    auto it = fp.nav.local_types.find(owner);
    if (it == fp.nav.local_types.end()) return "<absent>";
    auto jt = it->second.find(name);
    return jt == it->second.end() ? "<absent>" : jt->second;
  }
  std::vector<tarv_code_domain::NavFact> facts(NodeId id) const {
    auto it = fp.nav.facts.find(id);
    return it == fp.nav.facts.end() ? std::vector<tarv_code_domain::NavFact>{} : it->second;
  }
  // Qnames of the nodes of `kind`, in record order.
  std::vector<std::string> qnames(tarv_core::NodeKindId kind) const {
    std::vector<std::string> out;
    for (const auto& x : fp.nodes) {
      auto k = fp.nav.node_kinds.find(x.id);
      if (k != fp.nav.node_kinds.end() && k->second == kind) out.push_back(fp.nav.node_qnames.at(x.id));
    }
    return out;
  }
};

inline Parsed parse_dart(const std::string& src, std::string_view qname = "app::main",
                         std::string_view path = "lib/main.dart") {
  ::testing::internal::CaptureStderr();
  auto r = parse_file(src, path, qname, kRepo);
  Parsed out;
  out.err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::holds_alternative<FileParse>(r));
  if (auto* fp = std::get_if<FileParse>(&r)) out.fp = std::move(*fp);
  return out;
}

}  // namespace tarv_parser_dart::testing
