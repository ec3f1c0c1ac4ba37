#include "parsers/code/vue/src/parse.h"

#include <string>

namespace tarv_parser_vue {

ScriptBlock script_block(std::string_view source) {
  const ScriptBlock whole{0, source.size()};
  size_t open = source.find("<script");
  if (open == std::string_view::npos) return whole;
  size_t gt = source.find('>', open);
  if (gt == std::string_view::npos) return whole;
  size_t close = source.find("</script>", gt + 1);
  if (close == std::string_view::npos) return whole;
  return {gt + 1, close};
}

tarv_parser_typescript::ParseResult parse_file(std::string_view source, std::string_view path,
                                               std::string_view module_qname, tarv_core::RepoId repo) {
  ScriptBlock block = script_block(source);
  if (block.begin == 0) return tarv_parser_typescript::parse_file(source.substr(0, block.end), path, module_qname, repo);
  // The script is parsed behind blank padding that stands in for everything
  // before it: line breaks for the lines above and spaces for the bytes of its
  // first line. Rows and columns then count from the top of the component, as
  // everyone who opens the file sees them, while every node's text stays the
  // script's own.
  std::string_view before = source.substr(0, block.begin);
  size_t rows = 0;
  for (char c : before) rows += c == '\n';
  size_t line_start = before.rfind('\n');
  size_t columns = line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
  std::string padded;
  padded.reserve(rows + columns + (block.end - block.begin));
  padded.append(rows, '\n');
  padded.append(columns, ' ');
  padded.append(source.substr(block.begin, block.end - block.begin));
  return tarv_parser_typescript::parse_file(padded, path, module_qname, repo);
}

}  // namespace tarv_parser_vue
