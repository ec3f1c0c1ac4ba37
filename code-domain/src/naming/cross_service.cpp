#include "code-domain/src/naming/cross_service.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::naming {

std::vector<std::vector<std::string>> parse_argv_cell(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::CODE || !cell.payload.is_json()) return {};
  auto doc = tarv_core::json::parse(cell.payload.data);
  if (!doc.ok() || !doc.value().is_object()) return {};
  const auto* bin = doc.value().find("bin");
  const auto* argv = doc.value().find("argv");
  if (bin == nullptr || !bin->is_string() || argv == nullptr || !argv->is_array()) return {};
  std::vector<std::vector<std::string>> lists;
  lists.reserve(argv->items.size());
  for (const auto& list : argv->items) {
    if (!list.is_array()) return {};
    auto& out = lists.emplace_back();
    for (const auto& arg : list.items) {
      if (!arg.is_string()) return {};
      out.push_back(arg.text);
    }
  }
  return lists;
}

std::string argv_cell_json(std::string_view bin, const std::vector<std::vector<std::string>>& argv) {
  tarv_core::json::Writer w;
  w.begin_object().member("bin", bin).key("argv").begin_array();
  for (const auto& list : argv) {
    w.begin_array();
    for (const auto& arg : list) w.string(arg);
    w.end_array();
  }
  w.end_array().end_object();
  return w.take();
}

}  // namespace tarv_code_domain::naming
