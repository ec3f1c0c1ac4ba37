#include "graph/src/position.h"

#include "code-domain/src/cells/position.h"

namespace tarv_graph {

std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells) {
  return tarv_code_domain::cells::compact_position_file(cells);
}

std::optional<std::string_view> file_ext(std::string_view file) {
  size_t slash = file.rfind('/');
  std::string_view last = slash == std::string_view::npos ? file : file.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return last.substr(dot + 1);
}

}  // namespace tarv_graph
