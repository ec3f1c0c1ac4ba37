#include "graph/src/resolvers/iac.h"

#include <cstdint>
#include <string_view>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/position.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/resolvers/shared_key.h"

namespace tarv_graph::resolvers {

namespace {

// The image a Dockerfile at the top of a repository builds: the file names no
// image, so every such repository holds this node and it links none of them.
constexpr std::string_view kUnnamedImage = "infra:image:image";

// Whether one POSITION cell places the resource in a Terraform file: a plain
// "path:line" text, or the JSON form's "file" member.
bool names_terraform(const tarv_core::Cell& cell) {
  namespace cells = tarv_code_domain::cells;
  if (auto path = cells::text_position_path(cell)) return path->ends_with(".tf");
  auto file = cells::position_file(cell);
  return file && std::string_view(*file).ends_with(".tf");
}

}  // namespace

void IacResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  namespace nk = tarv_code_domain::node_kind;
  uint64_t resources = 0, tf = 0, k8s = 0;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (uint32_t at : kinds->positions(r, nk::INFRA_RESOURCE)) {
      const view::NodeRef node = view.node_at(r, at);
      const std::optional<std::string_view> q = node.qname_if();
      if (!q || !q->starts_with(tarv_code_domain::naming::kInfraPrefix)) continue;
      ++resources;
      bool terraform = false;
      for (const auto& cell : node.cells()) {
        if (cell.cell_type == tarv_code_domain::cell_type::POSITION && names_terraform(cell)) {
          terraform = true;
          break;
        }
      }
      ++(terraform ? tf : k8s);
    }
  }
  size_t paired =
      pair_shared_keys(graph, nk::INFRA_RESOURCE, tarv_code_domain::edge_category::SHARES_INFRA_REF, out.edges,
                       kUnnamedImage);
  if (resources != 0) out.linef("[iac] resources={} paired={} tf={} k8s={}", resources, paired, tf, k8s);
}

}  // namespace tarv_graph::resolvers
