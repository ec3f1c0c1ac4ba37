#pragma once
// The line scanners of YAML contracts and their small helpers. They read the
// raw lines (blank and comment lines kept, so indexes are the file's rows)
// without building a value tree.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/code/extractors/src/contracts/ops.h"

namespace tarv_code_extractors::contracts {

// One line of the file: trimmed text and the bytes of its indentation.
struct RawLine {
  std::string_view raw;
  std::string_view text;
  long indent = 0;

  bool significant() const { return !text.empty() && text[0] != '#'; }
  bool top_level() const { return significant() && indent == 0; }
};

// One backend route a feature file declares.
struct RouteDecl {
  std::string method;  // upper case
  std::string path;    // without its query
  std::optional<std::string> group;
  uint32_t line = 0;
};

std::vector<RawLine> raw_lines(std::string_view text);

std::vector<Op> scan_openapi(std::string_view text);
std::vector<ChannelOp> scan_asyncapi(std::string_view text);
// The declared backend routes, or nothing without a `backend_routes` key.
std::optional<std::vector<RouteDecl>> scan_feature_yaml(const std::vector<RawLine>& lines);

// A value that starts with a digit once its comment and quotes are gone.
bool version_value(std::string_view value);
// The text after a line's first ":", comment cut, trimmed and unquoted.
std::string_view value_of(std::string_view line);
// Trimmed, one pair of matching quotes removed.
std::string_view unquote(std::string_view text);
// The first top-level line "<key>:" with nothing after it.
std::optional<size_t> top_level_block(const std::vector<RawLine>& lines, std::string_view key);
// The reference of a "{ $ref: ... }" flow value, quotes kept.
std::optional<std::string_view> flow_ref(std::string_view value);
// The rest of a list item line, or nothing for another line.
std::optional<std::string_view> list_rest(std::string_view trimmed);

}  // namespace tarv_code_extractors::contracts
