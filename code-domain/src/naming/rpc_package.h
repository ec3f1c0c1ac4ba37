#pragma once
// The RPC_PACKAGE cell of gRPC nodes. On a service it describes the service's
// proto file (its package and language options); on a client stub or server
// implementation only `imports` is read: the import statements of the calling
// file, which tell services of one name in several packages apart.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cell.h"

namespace tarv_code_domain::naming {

struct RpcPackageCell {
  std::optional<std::string> package;
  std::optional<std::string> go_package;  // may be "import/path;alias"
  std::optional<std::string> java_package;
  std::optional<std::string> csharp_namespace;
  std::vector<std::string> imports;

  // Exactly one JSON object (white space around it allowed) whose known
  // members each appear once with the right type: a text or null for the
  // four options, a list of texts for `imports`. Unknown members are skipped
  // whatever they hold. None otherwise: the cell then counts as absent.
  static std::optional<RpcPackageCell> parse(std::string_view json);
  // Absent options and empty imports are left out.
  std::string to_json() const;
  tarv_core::Cell to_cell() const;
  friend bool operator==(const RpcPackageCell&, const RpcPackageCell&) = default;
};

}  // namespace tarv_code_domain::naming
