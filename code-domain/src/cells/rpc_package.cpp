#include "code-domain/src/cells/rpc_package.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

template <>
std::optional<RpcPackage> read<RpcPackage>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::RPC_PACKAGE || !cell.payload.is_json()) return std::nullopt;
  auto doc = tarv_core::json::parse(cell.payload.data);
  if (!doc.ok() || !doc.value().is_object()) return std::nullopt;
  RpcPackage out;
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

std::string to_payload(const RpcPackage& p) {
  tarv_core::json::Writer w;
  w.begin_object();
  if (p.package) w.member("package", *p.package);
  if (p.go_package) w.member("go_package", *p.go_package);
  if (p.java_package) w.member("java_package", *p.java_package);
  if (p.csharp_namespace) w.member("csharp_namespace", *p.csharp_namespace);
  if (!p.imports.empty()) {
    w.key("imports").begin_array();
    for (const auto& i : p.imports) w.string(i);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

tarv_core::Cell to_cell(const RpcPackage& p) {
  return {cell_type::RPC_PACKAGE, tarv_core::CellPayload::json(to_payload(p))};
}

}  // namespace tarv_code_domain::cells
