#pragma once
// Infrastructure resource naming, so that a resource named by Terraform and
// the same resource named by a Kubernetes or container file meet as one
// INFRA_RESOURCE node.
#include <string>
#include <string_view>

namespace tarv_code_domain::infra {

// The canonical kind of a resource type (ASCII case ignored), or the type
// itself when the table does not know it.
std::string_view canonical_kind(std::string_view resource_type);

// "infra:<kind>:<name>", both taken unchanged.
std::string qname(std::string_view kind, std::string_view name);

}  // namespace tarv_code_domain::infra
