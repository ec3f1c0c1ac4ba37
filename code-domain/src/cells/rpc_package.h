#pragma once
// RPC_PACKAGE: on a gRPC service, the service's proto file (its package and
// language options); on a client stub or server implementation only
// `imports` is read: the import statements of the calling file, which tell
// services of one name in several packages apart.
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/cells/read.h"

namespace tarv_code_domain::cells {

struct RpcPackage {
  std::optional<std::string> package;
  std::optional<std::string> go_package;  // may be "import/path;alias"
  std::optional<std::string> java_package;
  std::optional<std::string> csharp_namespace;
  std::vector<std::string> imports;
  friend bool operator==(const RpcPackage&, const RpcPackage&) = default;
};

// Absent options and empty imports are left out.
std::string to_payload(const RpcPackage& p);
tarv_core::Cell to_cell(const RpcPackage& p);

// Exactly one JSON object (white space around it allowed) whose known
// members each appear once with the right type: a text or null for the
// four options, a list of texts for `imports`. Unknown members are skipped
// whatever they hold. None otherwise: the cell then counts as absent.
template <>
std::optional<RpcPackage> read<RpcPackage>(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
