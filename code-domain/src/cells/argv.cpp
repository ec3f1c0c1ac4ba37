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

namespace {

std::optional<std::vector<std::vector<std::string>>> read_lists(const tarv_core::json::Value& argv) {
  if (!argv.is_array()) return std::nullopt;
  std::vector<std::vector<std::string>> lists;
  lists.reserve(argv.items.size());
  for (const auto& list : argv.items) {
    if (!list.is_array()) return std::nullopt;
    auto& args = lists.emplace_back();
    for (const auto& arg : list.items) {
      if (!arg.is_string()) return std::nullopt;
      args.push_back(arg.text);
    }
  }
  return lists;
}

}  // namespace

template <>
std::optional<Argv> read<Argv>(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::CODE || !cell.payload.is_json()) return std::nullopt;
  auto doc = tarv_core::json::parse(cell.payload.view());
  if (!doc.ok()) return std::nullopt;
  const tarv_core::json::Value& v = doc.value();
  const tarv_core::json::Value *bin = nullptr, *argv = nullptr;
  if (v.is_object()) {
    for (const auto& m : v.members) {
      const tarv_core::json::Value** slot = m.key == "bin" ? &bin : m.key == "argv" ? &argv : nullptr;
      if (!slot) continue;
      if (*slot) return std::nullopt;  // a member given twice
      *slot = &m.value;
    }
  } else if (v.is_array() && v.items.size() == 2) {
    bin = &v.items[0];
    argv = &v.items[1];
  }
  if (bin == nullptr || !bin->is_string() || argv == nullptr) return std::nullopt;
  auto lists = read_lists(*argv);
  if (!lists) return std::nullopt;
  return Argv{bin->text, std::move(*lists)};
}

}  // namespace tarv_code_domain::cells
