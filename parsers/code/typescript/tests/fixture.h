#pragma once
// Parses small snippets and looks records up by kind and qname.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/parse.h"
#include "parsers/ts/src/syntax.h"

namespace ts_test {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::FileParse;
using tarv_core::NodeId;
using tarv_core::RepoId;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

inline const RepoId kRepo{7};

inline NodeId id_of(tarv_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", kRepo, kind, qname);
}

struct Parsed {
  FileParse fp;
  std::string err;  // stderr of the parse

  std::string qname(NodeId id) const {
    auto it = fp.nav.node_qnames.find(id);
    return it == fp.nav.node_qnames.end() ? "?" : it->second;
  }
  tarv_core::NodeKindId kind(NodeId id) const {
    auto it = fp.nav.node_kinds.find(id);
    return it == fp.nav.node_kinds.end() ? 0 : it->second;
  }
  // "KIND qname" of every node record, in list order.
  std::vector<std::string> nodes() const {
    std::vector<std::string> out;
    for (const auto& n : fp.nodes) out.push_back(std::string(nk::name(kind(n.id))) + " " + qname(n.id));
    return out;
  }
  bool has_node(tarv_core::NodeKindId k, std::string_view q) const {
    NodeId id = id_of(k, q);
    return std::any_of(fp.nodes.begin(), fp.nodes.end(), [&](const auto& n) { return n.id == id; });
  }
  const tarv_core::Node* node(tarv_core::NodeKindId k, std::string_view q) const {
    NodeId id = id_of(k, q);
    for (const auto& n : fp.nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  // "CATEGORY from -> to" of every edge, qnames shown.
  std::vector<std::string> edges(std::optional<tarv_core::EdgeCategoryId> only = std::nullopt) const {
    std::vector<std::string> out;
    for (const auto& e : fp.edges)
      if (!only || e.category == *only)
        out.push_back(std::string(ec::name(e.category)) + " " + qname(e.from) + " -> " + qname(e.to));
    return out;
  }
  std::vector<std::string> lines(std::string_view tag) const {
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);)
      if (l.starts_with(tag)) out.push_back(l);
    return out;
  }
};

inline std::string cell_text(const tarv_core::Node& n, tarv_core::CellTypeId type) {
  for (const auto& c : n.cells)
    if (c.cell_type == type) return c.payload.data;
  return "<none>";
}

inline std::string qualifier_text(const CallQualifier& q) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, CallQualifier::Bare>) return "Bare " + v.name;
        if constexpr (std::is_same_v<T, CallQualifier::SelfMethod>) return "Self " + v.name;
        if constexpr (std::is_same_v<T, CallQualifier::SuperMethod>) return "Super " + v.name;
        if constexpr (std::is_same_v<T, CallQualifier::Attribute>) return "Attr " + v.base + "." + v.name;
        if constexpr (std::is_same_v<T, CallQualifier::ComplexReceiver>) return "Complex " + v.receiver + "." + v.name;
      },
      q.v);
}

template <typename F>
Parsed parse_with(F&& entry, std::string_view src, std::string_view path = "src/a.ts",
                  std::string_view module = "src::a") {
  testing::internal::CaptureStderr();
  auto r = entry(src, path, module, kRepo);
  Parsed p;
  p.err = testing::internal::GetCapturedStderr();
  if (auto* fp = std::get_if<FileParse>(&r)) {
    p.fp = std::move(*fp);
  } else {
    ADD_FAILURE() << "parse failed";
  }
  return p;
}

inline Parsed parse(std::string_view src, std::string_view path = "src/a.ts", std::string_view module = "src::a") {
  return parse_with(tarv_parser_typescript::parse_file, src, path, module);
}

}  // namespace ts_test

namespace ts_test {

// A parsed snippet for the syntax readers: finds nodes by kind in pre-order.
struct Snippet {
  std::string src;
  tarv_ts::Parser parser{tarv_ts::Grammar::TypeScript};
  tarv_ts::Tree tree;

  explicit Snippet(std::string s) : src(std::move(s)), tree(std::move(*parser.parse(src))) {}

  // The n-th node (0-based, pre-order) of `kind`, optionally with this text.
  tarv_ts::Node find(std::string_view kind, size_t n = 0, std::string_view text = {}) const {
    tarv_ts::Node found;
    tarv_ts::walk_preorder(tree.root(), [&](tarv_ts::Node x) {
      if (!found.is_null()) return false;
      if (x.kind() == kind && (text.empty() || x.text(src) == text)) {
        if (n == 0) {
          found = x;
          return false;
        }
        --n;
      }
      return true;
    });
    return found;
  }
};

}  // namespace ts_test
