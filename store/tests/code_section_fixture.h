#pragma once
// The small graph and the cells the code section's tests build their
// shards from.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "store/src/code_section.h"

namespace tarv_store::code_section::code_section_fixture {

using tarv_code_domain::evidence::Evidence;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::NodeId;
using tarv_core::RepoId;
namespace cell_type = tarv_code_domain::cell_type;
namespace node_kind = tarv_code_domain::node_kind;

inline Cell position(std::string_view file, int line) {
  return {cell_type::POSITION,
          CellPayload::json(fmt::format(R"({{"file":"{}","start_line":{},"end_line":{}}})", file, line, line))};
}

inline Cell code(std::string_view text) { return {cell_type::CODE, CellPayload::text(std::string(text))}; }

inline Edge edge(uint64_t from, uint64_t to, const Evidence& ev) {
  return Edge{NodeId(from), NodeId(to), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}}.with_cell(
      ev.to_cell());
}

// A small graph with every stored table filled; `reverse` inserts the hash
// tables' entries in the opposite order.
inline RepoGraph sample(bool reverse = false) {
  RepoGraph g;
  g.repo = RepoId(42);
  if (reverse) {
    // Other bucket counts give the hash tables another iteration order.
    g.nav.node_names.reserve(4096);
    g.nav.node_qnames.reserve(1000);
    g.nav.parents.reserve(333);
    g.accessors.reserve(777);
    g.symbols.interface_members.reserve(999);
  }
  for (uint64_t id : {11, 12, 13, 14}) {
    const auto kind = id == 11 ? node_kind::MODULE : id == 14 ? node_kind::INTERFACE : node_kind::FUNCTION;
    g.nav.record(NodeId(id), fmt::format("n{}", id), fmt::format("pkg.n{}", id), kind,
                 id == 11 ? std::nullopt : std::optional<NodeId>(NodeId(11)));
    g.accessors.insert(NodeId(id));
  }
  g.nodes.push_back({NodeId(11), g.repo, tarv_core::Confidence::Strong, {position("a.go", 0)}});
  g.nodes.push_back({NodeId(12), g.repo, tarv_core::Confidence::Weak, {position("a.go", 2), code("func two() {}")}});
  g.edges.push_back(edge(11, 12, Evidence("parser:go").with_rule("intra_file").at("a.go", 2)));
  g.symbols.modules = {{"pkg", NodeId(11)}, {"pkg/alias", NodeId(11)}};
  g.symbols.module_members[NodeId(11)] = {{"n12", NodeId(12)}, {"n13", NodeId(13)}};
  g.symbols.interface_members[NodeId(14)] = {{"Run", NodeId(13)}, {"Stop", NodeId(12)}};
  g.symbols.interface_members[NodeId(13)] = {{"Go", NodeId(12)}};
  g.symbols.home_modules[NodeId(12)] = NodeId(11);
  g.unresolved_calls = {{NodeId(12), tarv_code_domain::CallQualifier::Bare{"helper"}, 3},
                        {NodeId(12), tarv_code_domain::CallQualifier::Attribute{"os", "Getenv"}, 4}};
  g.unresolved_refs = {{NodeId(13), NodeId(11), tarv_code_domain::CallQualifier::Bare{"T"},
                        tarv_core::EdgeCategoryId(5), 7}};
  return g;
}

}  // namespace tarv_store::code_section::code_section_fixture
