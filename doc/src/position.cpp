#include "doc/src/position.h"

#include <fmt/format.h>

#include "core/src/json_writer.h"

namespace tarv_doc {

std::string position_json_rows(std::string_view path, uint32_t start_row, uint32_t end_row) {
  std::string out = "{\"file\":";
  tarv_core::json::append_string(out, path);
  fmt::format_to(std::back_inserter(out), ",\"start_line\":{},\"end_line\":{}}}", start_row, end_row);
  return out;
}

std::string position_json_span(tarv_ts::Node first, tarv_ts::Node last, std::string_view path) {
  return position_json_rows(path, first.start_row(), last.end_row());
}

std::string position_json(tarv_ts::Node node, std::string_view path) { return position_json_span(node, node, path); }

}  // namespace tarv_doc
