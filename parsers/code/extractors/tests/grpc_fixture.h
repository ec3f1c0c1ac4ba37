#pragma once
// A file's parse record built by hand for the gRPC scans that read one:
// declarations with their kinds, names, owners and line spans.
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/grpc/grpc.h"

namespace tarv_code_extractors::grpc::testing {

struct Decl {
  tarv_core::NodeKindId kind;
  std::string name;
  uint32_t start = 0;
  uint32_t end = 0;
  std::optional<size_t> parent;  // index of an earlier declaration
};

struct Record {
  std::vector<tarv_core::Node> nodes;
  tarv_code_domain::CodeNav nav;

  explicit Record(const std::vector<Decl>& decls) {
    for (size_t i = 0; i < decls.size(); ++i) {
      const Decl& d = decls[i];
      const tarv_core::NodeId id(1000 + i);
      nodes.push_back(tarv_core::Node{id, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
      nodes.back().cells.push_back(anchor::position_cell("f", d.start));
      nodes.back().cells.back().payload.assign(
          "{\"file\":\"f\",\"start_line\":" + std::to_string(d.start) + ",\"end_line\":" + std::to_string(d.end) + "}");
      nav.record(id, d.name, d.name, d.kind,
                 d.parent ? std::optional<tarv_core::NodeId>(nodes[*d.parent].id) : std::nullopt);
    }
  }
  FileRecord view() const { return FileRecord{nodes, nav}; }
  tarv_core::NodeId id(size_t i) const { return nodes[i].id; }
};

// One line per node: its qname and its anchor lines in order.
inline std::string render(const GrpcNodes& r) {
  std::string out;
  for (const auto& n : r.nodes) {
    out += std::string(r.nav.node_qnames.at(n.id)) + " @";
    for (const auto& a : r.anchors)
      if (a.node == n.id) out += " " + std::to_string(a.line);
    out += "\n";
  }
  return out;
}

}  // namespace tarv_code_extractors::grpc::testing
