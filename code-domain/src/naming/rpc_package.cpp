#include "code-domain/src/naming/rpc_package.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::naming {

std::optional<RpcPackageCell> RpcPackageCell::parse(std::string_view json) {
  auto doc = tarv_core::json::parse(json);
  if (!doc.ok() || !doc.value().is_object()) return std::nullopt;
  RpcPackageCell out;
  auto option = [&](std::string_view key, std::optional<std::string>& into) {
    const auto* v = doc.value().find(key);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return false;
    into = v->text;
    return true;
  };
  if (!option("package", out.package) || !option("go_package", out.go_package) ||
      !option("java_package", out.java_package) || !option("csharp_namespace", out.csharp_namespace))
    return std::nullopt;
  if (const auto* imports = doc.value().find("imports"); imports != nullptr && !imports->is_null()) {
    if (!imports->is_array()) return std::nullopt;
    for (const auto& item : imports->items) {
      if (!item.is_string()) return std::nullopt;
      out.imports.push_back(item.text);
    }
  }
  return out;
}

std::string RpcPackageCell::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object();
  if (package) w.member("package", *package);
  if (go_package) w.member("go_package", *go_package);
  if (java_package) w.member("java_package", *java_package);
  if (csharp_namespace) w.member("csharp_namespace", *csharp_namespace);
  if (!imports.empty()) {
    w.key("imports").begin_array();
    for (const auto& i : imports) w.string(i);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

tarv_core::Cell RpcPackageCell::to_cell() const {
  return {cell_type::RPC_PACKAGE, tarv_core::CellPayload::json(to_json())};
}

}  // namespace tarv_code_domain::naming
