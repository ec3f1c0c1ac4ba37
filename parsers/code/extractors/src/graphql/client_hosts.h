#pragma once
// The GraphQL client libraries a file uses, which gate the GraphQL host scan
// and the reading of client operations, and the host scan itself over the
// client URL readers of the kit.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/extractors/src/kit/client_urls.h"

namespace tarv_code_extractors::graphql {

// The GraphQL client libraries one file uses.
struct GqlContext {
  bool client = false;           // a GraphQL client package is imported
  bool graphql_request = false;  // graphql-request is imported or its client built
  bool gql_tag = false;          // a `gql` or `graphql` tag or call is written
  bool tanstack = false;         // a TanStack query package is imported
  // The set flags' labels joined by "+", or "none".
  std::string label() const;
};

GqlContext gql_context(std::string_view text);

}  // namespace tarv_code_extractors::graphql
