#pragma once
// The steps after the walk: the HTTP receiver gate, then the resolution
// inside the file (same-file calls, method references, URL-prefix builders,
// enum-member reads, injection confirmation, client endpoints) and the
// assembly of the parse record.
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/file_parse.h"
#include "parsers/code/typescript/src/acc.h"
#include "parsers/code/typescript/src/steps.h"

namespace tarv_parser_typescript {

bool is_http_client_type(std::string_view type_name);

// "vue", "angular" or "typescript", from the path.
std::string_view language_word(std::string_view path);

// The local names the file's imports bind.
absl::flat_hash_set<std::string> imported_names(const std::vector<tarv_code_domain::ImportStmt>& imports);

// URL-prefix builders: each builder with the one prefix member its code (or
// the code it calls, two levels down) mentions, in ascending id order.
struct UrlPrefixScan {
  std::vector<std::pair<NodeId, std::string>> builders;
  uint64_t ambiguous = 0;
};
UrlPrefixScan url_prefix_facts(const absl::flat_hash_map<NodeId, size_t>& param_counts,
                               const std::vector<UrlPrefixRef>& url_prefix_refs,
                               const std::vector<tarv_core::Edge>& edges);

}  // namespace tarv_parser_typescript
