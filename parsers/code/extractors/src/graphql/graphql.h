#pragma once
// The GraphQL extractors. A server declares its entry points as the fields
// of the root types Query, Mutation and Subscription, in schema files, in
// schema text embedded in code, or in code-first classes (TypeScript
// decorators, strawberry and graphene in Python, HotChocolate in C#); each
// field becomes a GRAPHQL_RESOLVER node "graphql_resolver:<name>". A client
// sends named operations through hooks, client calls, `gql` templates and
// request objects; each becomes a GRAPHQL_OPERATION node "graphql_op:<name>".
// Neither qname holds a type or file, so the resolver pairs them by name
// across files and repositories.
//
// Everything here reads text with fixed needles and small scanners; nothing
// walks a syntax tree. Each function is pure over its arguments (apart from
// the debug switch and standard-error lines) and safe to call for many files
// at once.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/node.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::graphql {

// Gates: a file holding none of a list's texts gives its extractor nothing.
// Every root, field and schema opener names a root type (or, in TypeScript,
// is a resolved field).
inline constexpr std::array<std::string_view, 4> kResolverNeedles{"Query", "Mutation", "Subscription",
                                                                 "@ResolveField("};
// The Go GraphQL client package, recognised by its quoted import path.
inline constexpr std::string_view kGoGraphqlImport = "\"github.com/machinebox/graphql\"";
// A C# file must name the client package for its request objects to count.
inline constexpr std::string_view kCsGraphqlClient = "GraphQL.Client";
// Call sites, templates, and the two request libraries.
inline constexpr std::array<std::string_view, 11> kOperationNeedles{
    "useQuery(",     "useMutation(",  "useSubscription(",  "useLazyQuery(", "client.query(",   "client.mutate(",
    "client.subscribe(", "request(", "gql`",              kGoGraphqlImport, kCsGraphqlClient};
// Every client callee names one of these.
inline constexpr std::array<std::string_view, 2> kClientHostNeedles{"Client", "HttpLink"};

// Resolver or operation nodes of one file, one anchor per node in node
// order, and their navigation records (each under the file's module).
struct GraphqlNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<anchor::Anchor> anchors;
  tarv_code_domain::CodeNav nav;
};

// A whole schema file (.graphql, .graphqls, .gql).
GraphqlNodes extract_graphql_sdl_file_nodes(std::string_view text, tarv_core::NodeId module_id,
                                            tarv_core::RepoId repo);

// The resolvers a source file of `language` declares, code-first or in
// schema literals.
GraphqlNodes extract_graphql_resolver_nodes(std::string_view text, std::string_view language,
                                            tarv_core::NodeId module_id, tarv_core::RepoId repo);

// The operations a source file sends. `path` serves the code guard only.
GraphqlNodes extract_graphql_operation_nodes(std::string_view text, std::string_view path,
                                             tarv_core::NodeId module_id, tarv_core::RepoId repo);

// (host, 0-based line) of the endpoints GraphQL clients are configured with.
std::vector<std::pair<std::string, uint32_t>> graphql_client_hosts(std::string_view text);

// TARV_GRAPHQL_DEBUG: read once per process; on for any valid Unicode value
// that is neither empty nor "0".
bool graphql_debug();

}  // namespace tarv_code_extractors::graphql
