#pragma once
// Infrastructure resources named by Kubernetes manifests, compose files and
// Dockerfiles, and the container images they run or build. Each named thing
// becomes an INFRA_RESOURCE node ("infra:<kind>:<name>") defined by the
// file's module, and each use of an image an INFRA_REFERENCES edge to the
// image's node, so that the infrastructure resolver links a service to the
// repository that builds its image through the shared qname.
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::iac {

using tarv_core::NodeId;
using tarv_core::RepoId;

// The nodes, edges and navigation facts one file contributes.
struct InfraNodes {
  std::vector<tarv_core::Node> nodes;  // at most one per id, in creation order
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;
};

// Kubernetes documents and compose services of one YAML file.
InfraNodes extract_yaml(std::string_view text, NodeId module, RepoId repo);
// The image a Dockerfile builds (named by its directory or file name) and its
// first base image.
InfraNodes extract_dockerfile(std::string_view text, std::string_view path, NodeId module, RepoId repo);

// Adds the node of (kind, name) with its DEFINES edge, once per id; returns
// the id.
NodeId emit_resource(InfraNodes& out, std::string_view kind, std::string_view name, NodeId module, RepoId repo);

// An image reference without its tag, digest, registry and repository path:
// "registry:5000/team/api:1.4" gives "api".
std::string_view image_basename(std::string_view image);

}  // namespace tarv_code_extractors::iac
