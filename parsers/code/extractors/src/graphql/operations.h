#pragma once
// Client operations: where client code sends a GraphQL operation and the
// name it sends it under. Call sites of client hooks and methods, `gql`
// templates, and request objects built around a query literal (the Go
// GraphQL client's `NewRequest`, C#'s `GraphQLRequest`), plus the small
// readers of GraphQL operation text they share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/graphql/graphql.h"

namespace tarv_code_extractors::graphql {

// The named requests of a file, in offset order, and what the step counted.
struct RequestOperations {
  std::vector<std::pair<std::string, size_t>> named;  // (operation name, offset)
  uint64_t go_requests = 0;
  uint64_t cs_requests = 0;
  uint64_t by_operation = 0;
  uint64_t by_root_field = 0;
  uint64_t unread = 0;
};

RequestOperations client_request_operations(std::string_view text, code_guard::LazyGuard& guard);

// The name of the operation a document starts with: "query", "mutation" or
// "subscription", one space, then the name.
std::optional<std::string> extract_operation_from_body(std::string_view body);
// Steps over an argument list and directives at `position`.
std::pair<bool, size_t> gql_skip_args_and_directives(std::string_view text, size_t position);
// The closer of the bracket at `position`.
std::pair<bool, size_t> gql_close(std::string_view text, size_t position);
// The `Query = "..."` member of the C# object initializer [open, close]:
// none when there is no such member; an absent value when one is there but
// unreadable.
std::optional<std::optional<std::string>> cs_initializer_query(std::string_view text, size_t open, size_t close);

}  // namespace tarv_code_extractors::graphql
