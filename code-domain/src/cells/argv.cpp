#include "code-domain/src/cells/argv.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

std::string to_payload(const Argv& a) {
  tarv_core::json::Writer w;
  w.begin_object().member("bin", a.bin).key("argv").begin_array();
  for (const auto& list : a.lists) {
    w.begin_array();
    for (const auto& arg : list) w.string(arg);
    w.end_array();
  }
  w.end_array().end_object();
  return w.take();
}

tarv_core::Cell to_cell(const Argv& a) {
  return tarv_core::Cell{cell_type::CODE, tarv_core::CellPayload::json(to_payload(a))};
}

template <>
std::optional<Argv> read<Argv>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::CODE || !cell.payload.is_json()) return std::nullopt;
  auto doc = tarv_core::json::parse(cell.payload.data);
  if (!doc.ok() || !doc.value().is_object()) return std::nullopt;
  const auto* bin = doc.value().find("bin");
  const auto* argv = doc.value().find("argv");
  if (bin == nullptr || !bin->is_string() || argv == nullptr || !argv->is_array()) return std::nullopt;
  Argv out;
  out.bin = bin->text;
  out.lists.reserve(argv->items.size());
  for (const auto& list : argv->items) {
    if (!list.is_array()) return std::nullopt;
    auto& args = out.lists.emplace_back();
    for (const auto& arg : list.items) {
      if (!arg.is_string()) return std::nullopt;
      args.push_back(arg.text);
    }
  }
  return out;
}

}  // namespace tarv_code_domain::cells
