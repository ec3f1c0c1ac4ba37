#pragma once
// YAML streams hold several documents separated by `---` lines; the
// line-based readers of deployment descriptors read one document at a time.
#include <string_view>
#include <vector>

namespace tarv_code_extractors::iac {

// The documents of `text`, split at every line that starts with `---`: the
// piece before such a line ends before its line feed, and the next piece
// starts right after the three hyphens (the rest of the separator line).
std::vector<std::string_view> split_yaml_documents(std::string_view text);

}  // namespace tarv_code_extractors::iac
