#include "code-domain/src/cells/rpc_package.h"

#include <utility>

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

template <>
std::optional<RpcPackage> read<RpcPackage>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::RPC_PACKAGE || !cell.payload.is_json()) return std::nullopt;
  auto doc = tarv_core::json::parse(cell.payload.view());
  if (!doc.ok() || !doc.value().is_object()) return std::nullopt;
  RpcPackage out;
  // Each known key at most once: a cell that names a package twice says two
  // things, and neither is trusted.
  bool seen[5] = {};
  auto first_time = [&](size_t i) { return !std::exchange(seen[i], true); };
  auto option = [](const tarv_core::json::Value& v, std::optional<std::string>& into) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    into = v.text;
    return true;
  };
  for (const auto& m : doc.value().members) {
    std::optional<std::string>* text = nullptr;
    size_t slot = 0;
    if (m.key == "package") {
      text = &out.package;
    } else if (m.key == "go_package") {
      text = &out.go_package, slot = 1;
    } else if (m.key == "java_package") {
      text = &out.java_package, slot = 2;
    } else if (m.key == "csharp_namespace") {
      text = &out.csharp_namespace, slot = 3;
    } else if (m.key == "imports") {
      slot = 4;
    } else {
      continue;
    }
    if (!first_time(slot)) return std::nullopt;
    if (text != nullptr) {
      if (!option(m.value, *text)) return std::nullopt;
      continue;
    }
    if (!m.value.is_array()) return std::nullopt;
    for (const auto& item : m.value.items) {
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
