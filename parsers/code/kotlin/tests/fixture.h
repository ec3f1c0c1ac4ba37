#pragma once
// Parses a Kotlin snippet and renders its records as text lines for tables.
// TODO(shared): switch to parsers/testing once it lands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/kotlin/src/parse.h"

namespace kt {

using tarv_code_domain::FileParse;
using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

inline const tarv_core::RepoId kRepo{7};

inline NodeId id_of(tarv_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", kRepo, kind, qname);
}

struct Parsed {
  FileParse fp;
  std::string err;

  std::string qname(NodeId id) const {
    auto it = fp.nav.node_qnames.find(id);
    return it == fp.nav.node_qnames.end() ? "?" : it->second;
  }
  const tarv_core::Node* node(tarv_core::NodeKindId kind, std::string_view qname) const {
    NodeId id = id_of(kind, qname);
    for (const auto& n : fp.nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  bool has(tarv_core::NodeKindId kind, std::string_view qname) const { return node(kind, qname) != nullptr; }
  size_t count(tarv_core::NodeKindId kind, std::string_view qname) const {
    NodeId id = id_of(kind, qname);
    return std::count_if(fp.nodes.begin(), fp.nodes.end(), [&](const auto& n) { return n.id == id; });
  }
  // "KIND qname" of every node of `kind` (all kinds when 0), in list order.
  std::vector<std::string> nodes(tarv_core::NodeKindId kind = 0) const {
    std::vector<std::string> out;
    for (const auto& n : fp.nodes) {
      auto k = fp.nav.node_kinds.find(n.id);
      if (kind != 0 && (k == fp.nav.node_kinds.end() || k->second != kind)) continue;
      out.push_back(std::string(k == fp.nav.node_kinds.end() ? "?" : nk::name(k->second)) + " " + qname(n.id));
    }
    return out;
  }
  // "from -> to" (qnames) of the edges of one category, in list order.
  std::vector<std::string> edges(tarv_core::EdgeCategoryId cat) const {
    std::vector<std::string> out;
    for (const auto& e : fp.edges)
      if (e.category == cat) out.push_back(qname(e.from) + " -> " + qname(e.to));
    return out;
  }
  // Call sites "from: qualifier @line".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& c : fp.calls)
      out.push_back(qname(c.from) + ": " + debug_text(c.qualifier) + " @" + std::to_string(c.line));
    return out;
  }
  // Unresolved references of one category "from: qualifier".
  std::vector<std::string> refs(tarv_core::EdgeCategoryId cat) const {
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.category == cat) out.push_back(qname(r.from) + ": " + debug_text(r.qualifier));
    return out;
  }
  std::vector<std::string> lines(std::string_view tag) const {
    std::vector<std::string> out;
    size_t b = 0;
    while (b < err.size()) {
      size_t e = err.find('\n', b);
      if (e == std::string::npos) e = err.size();
      std::string_view l(err.data() + b, e - b);
      if (l.starts_with(tag)) out.emplace_back(l);
      b = e + 1;
    }
    return out;
  }
};

inline std::string cell(const tarv_core::Node* n, tarv_core::CellTypeId type) {
  if (!n) return "<no node>";
  for (const auto& c : n->cells)
    if (c.cell_type == type) return c.payload.data;
  return "<none>";
}

inline Parsed parse(std::string_view src, std::string_view qname = "p::File", std::string_view path = "src/File.kt") {
  ::testing::internal::CaptureStderr();
  auto r = tarv_parser_kotlin::parse_file(src, path, qname, kRepo);
  Parsed p;
  p.err = ::testing::internal::GetCapturedStderr();
  if (auto* fp = std::get_if<FileParse>(&r)) p.fp = std::move(*fp);
  else ADD_FAILURE() << "parse failed";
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
