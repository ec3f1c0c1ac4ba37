// Service and method nodes of .proto files, and the service list the build
// hands to the source-file scans.
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/cells/rpc_package.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
#include "parsers/code/extractors/src/grpc/proto.h"
#include "parsers/code/extractors/src/grpc/scan.h"

namespace tarv_code_extractors::grpc {

namespace {

namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::NodeId;

// The file's package cell; none when the file declares none of the four.
std::optional<Cell> package_cell(const ProtoFile& file) {
  if (!file.package && !file.go_package && !file.java_package && !file.csharp_namespace) return std::nullopt;
  tarv_code_domain::cells::RpcPackage cell;
  cell.package = file.package;
  cell.go_package = file.go_package;
  cell.java_package = file.java_package;
  cell.csharp_namespace = file.csharp_namespace;
  return tarv_code_domain::cells::to_cell(cell);
}

std::string signature(const ProtoRpc& rpc) {
  return fmt::format("rpc {}({}{}) returns ({}{})", rpc.name, rpc.client_streaming ? "stream " : "", rpc.request,
                     rpc.server_streaming ? "stream " : "", rpc.response);
}

}  // namespace

GrpcServiceExtract extract_grpc_service_nodes(std::string_view text, std::string_view path, NodeId module,
                                              tarv_core::RepoId repo) {
  ProtoFile file = parse_proto(text);
  const std::optional<Cell> package = package_cell(file);
  GrpcServiceExtract out;
  for (const GrpcService& service : file.services) {
    const std::string qname =
        file.package ? fmt::format("grpc:{}.{}", *file.package, service.name) : "grpc:" + service.name;
    const NodeId id = NodeId::from_parts("code", repo, nk::GRPC_SERVICE, qname);
    tarv_core::Node node{id, repo, Confidence::Strong, {}};
    node.cells.push_back(Cell{ct::INTENT, CellPayload::text(fmt::format("gRPC service {} with {} methods", service.name,
                                                                        service.methods.size()))});
    node.cells.push_back(position_cell(path, service.start_line, service.end_line));
    if (package) node.cells.push_back(*package);
    out.nodes.push_back(std::move(node));
    out.nav.record(id, service.name, qname, nk::GRPC_SERVICE, module);
    ++out.services;
    for (const ProtoRpc& rpc : service.methods) {
      const std::string method_qname = qname + "::" + rpc.name;
      const NodeId mid = NodeId::from_parts("code", repo, nk::METHOD, method_qname);
      tarv_core::Node method{mid, repo, Confidence::Strong, {}};
      method.cells.push_back(position_cell(path, rpc.line, rpc.line));
      method.cells.push_back(Cell{ct::INTENT, CellPayload::text(signature(rpc))});
      out.nodes.push_back(std::move(method));
      out.nav.record(mid, rpc.name, method_qname, nk::METHOD, id);
      out.edges.push_back(tarv_core::Edge{id, mid, tarv_code_domain::edge_category::DEFINES, Confidence::Strong, {}});
      ++out.methods;
    }
  }
  out.file_cells.push_back(position_cell(path, 0, file.line_count == 0 ? 0 : file.line_count - 1));
  out.package = std::move(file.package);
  return out;
}

std::vector<ProtoServiceRef> proto_service_refs(std::string_view text) {
  ProtoFile file = parse_proto(text);
  std::vector<ProtoServiceRef> out;
  out.reserve(file.services.size());
  for (GrpcService& s : file.services)
    out.push_back(ProtoServiceRef{std::move(s.name), file.package, file.go_package, file.java_package,
                                  file.csharp_namespace, std::move(s.method_names)});
  return out;
}

}  // namespace tarv_code_extractors::grpc
