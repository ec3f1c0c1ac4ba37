#include "parsers/code/extractors/src/iac/yaml_docs.h"

namespace tarv_code_extractors::iac {

std::vector<std::string_view> split_yaml_documents(std::string_view text) {
  std::vector<std::string_view> out;
  auto add = [&](std::string_view doc) {
    while (!doc.empty() && doc.front() == '\n') doc.remove_prefix(1);
    if (!doc.empty()) out.push_back(doc);
  };
  size_t start = 0;
  for (size_t at = text.find("\n---"); at != std::string_view::npos; at = text.find("\n---", start)) {
    add(text.substr(start, at - start));
    start = at + 4;
  }
  add(text.substr(start));
  return out;
}

}  // namespace tarv_code_extractors::iac
