#include "graph/src/position.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"

namespace tarv_graph {

std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells) {
  for (const auto& c : cells) {
    if (c.cell_type != tarv_code_domain::cell_type::POSITION || !c.payload.is_json()) continue;
    const std::string& text = c.payload.data;
    if (text.find("\"file\":\"") == std::string::npos) continue;
    auto doc = tarv_core::json::parse(text);
    if (!doc) continue;
    const auto* f = doc->find("file");
    if (!f || !f->is_string()) continue;
    return f->text;
  }
  return std::nullopt;
}

std::optional<std::string_view> file_ext(std::string_view file) {
  size_t slash = file.rfind('/');
  std::string_view last = slash == std::string_view::npos ? file : file.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return last.substr(dot + 1);
}

}  // namespace tarv_graph
