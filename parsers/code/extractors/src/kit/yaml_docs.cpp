#include "parsers/code/extractors/src/kit/yaml_docs.h"

namespace tarv_code_extractors::iac {

std::vector<std::string_view> split_yaml_documents(std::string_view text) {
  std::vector<std::string_view> out;
  // A byte-order mark is no content: YAML readers skip it.
  size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  size_t from = start;
  if (text.substr(start).starts_with("---")) {
    out.emplace_back();
    start = from = start + 3;
  }
  for (;;) {
    size_t at = text.find("\n---", from);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(start, at - start));
    start = at + 4;
    from = start;
  }
  out.push_back(text.substr(start));
  return out;
}

}  // namespace tarv_code_extractors::iac
