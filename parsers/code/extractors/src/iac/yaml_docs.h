#pragma once
// Multi-document YAML, as the Kubernetes and infrastructure readers see it:
// the text is cut at every line feed followed by "---"; the rest of that
// separator line starts the next document. Every reader of manifests splits
// the same way, so they agree on what one document is.
#include <string_view>
#include <vector>

namespace tarv_code_extractors::iac {

// The documents of `text` in order, each with its leading line feeds removed;
// empty documents are left out. Views into `text`.
std::vector<std::string_view> split_yaml_documents(std::string_view text);

}  // namespace tarv_code_extractors::iac
