#pragma once
// Hand-made parse records for the graph build tests: a file builder that
// records nodes the way parsers do (node, POSITION cell, navigation entry),
// plus small readers for edges and their evidence.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/types.h"

namespace tarv_graph::testing {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::FileParse;
using tarv_core::NodeId;
using tarv_core::RepoId;

inline constexpr RepoId kRepo{7};

inline NodeId id_of(tarv_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", kRepo, kind, qname);
}

inline tarv_core::Cell position_cell(std::string_view file, uint32_t row = 0) {
  return {ct::POSITION,
          tarv_core::CellPayload::json(fmt::format(R"({{"file":"{}","start_line":{},"end_line":{}}})", file, row, row))};
}

// One file. Declarations get a POSITION cell naming the file.
class FileBuilder {
 public:
  explicit FileBuilder(std::string path) : path_(std::move(path)) {}

  // The file's MODULE, named after the file stem; qname is the path with "/" as "::".
  NodeId module(std::string_view qname, std::string_view name) {
    module_qname_ = std::string(qname);
    module_ = node(nk::MODULE, qname, name, std::nullopt);
    return module_;
  }
  NodeId node(tarv_core::NodeKindId kind, std::string_view qname, std::string_view name,
              std::optional<NodeId> parent, std::vector<tarv_core::Cell> extra = {}) {
    NodeId id = id_of(kind, qname);
    tarv_core::Node n{id, kRepo, tarv_core::Confidence::Strong, {position_cell(path_)}};
    for (auto& c : extra) n.cells.push_back(std::move(c));
    fp_.nodes.push_back(std::move(n));
    fp_.nav.record(id, name, qname, kind, parent);
    return id;
  }
  // A declaration under `parent` whose qname is the parent's qname, "::", name.
  NodeId child(tarv_core::NodeKindId kind, NodeId parent, std::string_view name) {
    auto pq = fp_.nav.node_qnames.find(parent);
    std::string q = pq == fp_.nav.node_qnames.end() ? std::string(name) : std::string(pq.text()) + "::" + std::string(name);
    return node(kind, q, name, parent);
  }
  void edge(NodeId from, NodeId to, tarv_core::EdgeCategoryId cat,
            tarv_core::Confidence conf = tarv_core::Confidence::Strong) {
    fp_.edges.push_back({from, to, cat, conf, {}});
  }
  void import_module(std::string path, std::optional<std::string> alias = std::nullopt, uint32_t line = 0) {
    fp_.imports.push_back({module_qname_, tarv_code_domain::ImportTarget::Module{std::move(path), std::move(alias)}, line});
  }
  void import_symbol(std::string module, std::string name, std::optional<std::string> alias = std::nullopt,
                     uint32_t level = 0, uint32_t line = 0) {
    fp_.imports.push_back(
        {module_qname_,
         tarv_code_domain::ImportTarget::Symbol{std::move(module), std::move(name), std::move(alias), level}, line});
  }
  void call(NodeId from, CallQualifier q, uint32_t line = 0) { fp_.calls.push_back({from, std::move(q), line}); }
  void ref(NodeId from, CallQualifier q, tarv_core::EdgeCategoryId cat, uint32_t line = 0) {
    fp_.unresolved.push_back({from, module_, std::move(q), cat, line});
  }
  tarv_code_domain::CodeNav& nav() { return fp_.nav; }
  FileParse& parse() { return fp_; }
  FileParse take() { return std::move(fp_); }
  NodeId module_id() const { return module_; }

 private:
  std::string path_;
  std::string module_qname_;
  NodeId module_;
  FileParse fp_;
};

// "rule@line" of an edge's evidence, or "-" when it has none.
inline std::string rule_of(const tarv_core::Edge& e) {
  auto ev = tarv_code_domain::evidence::Evidence::of(e);
  if (!ev) return "-";
  return ev->rule.value_or("");
}

inline std::vector<const tarv_core::Edge*> edges_of(const types::RepoGraph& g, tarv_core::EdgeCategoryId cat) {
  std::vector<const tarv_core::Edge*> out;
  for (const auto& e : g.edges)
    if (e.category == cat) out.push_back(&e);
  return out;
}

// The short name of a node, "?" when unknown: for readable expectations.
inline std::string name_of(const types::RepoGraph& g, NodeId id) {
  auto it = g.nav.node_qnames.find(id);
  return it == g.nav.node_qnames.end() ? "?" : std::string(it.text());
}

// "from -> to [rule]" per edge of a category, in edge order.
inline std::vector<std::string> render(const types::RepoGraph& g, tarv_core::EdgeCategoryId cat) {
  std::vector<std::string> out;
  for (const auto* e : edges_of(g, cat)) out.push_back(name_of(g, e->from) + " -> " + name_of(g, e->to) + " [" + rule_of(*e) + "]");
  return out;
}

}  // namespace tarv_graph::testing
