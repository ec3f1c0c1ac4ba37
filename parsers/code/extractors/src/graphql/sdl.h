#pragma once
// Schema definition language, read line by line and shallowly: only types
// literally named Query, Mutation and Subscription are roots, and only the
// leading name of each line inside their blocks is a field. The same line
// scanner reads schema files and the schema literals embedded in code, which
// are found by their markers (`gql` tags, schema-building calls, typeDefs
// bindings, heredocs, marker comments).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/graphql/scan.h"

namespace tarv_code_extractors::graphql {

// One name found in SDL text, at its 0-based line in the file.
struct SdlHit {
  std::string name;
  uint32_t line = 0;
  bool is_root = false;
};

// The schema literals of one code file and what their bodies declare.
struct EmbeddedSdl {
  std::vector<SdlHit> hits;
  uint64_t literals = 0;
  // Root type openers found outside every literal: schema text the markers
  // missed.
  uint64_t unmarked_roots = 0;
};

// `line_offset` is the line at which `text` starts in its file.
std::vector<SdlHit> sdl_resolvers(std::string_view text, uint32_t line_offset);

// One GRAPHQL_RESOLVER node per distinct name, in the given order; the first
// occurrence of a name fixes its line.
GraphqlNodes resolver_nodes(const std::vector<std::pair<std::string, uint32_t>>& hits, tarv_core::NodeId module_id,
                            tarv_core::RepoId repo);

// The body ranges of a code file's schema literals, sorted, without
// duplicates.
std::vector<Range> gql_literal_regions(std::string_view text);

EmbeddedSdl embedded_sdl(std::string_view text);

struct DecoratorScan;
// The debug lines of the resolver entry: the code-first scan's counters
// when it met any needle, the schema literals' when there were any.
std::vector<std::string> resolver_debug_lines(const DecoratorScan& code_first, const EmbeddedSdl& sdl,
                                              std::string_view language);

}  // namespace tarv_code_extractors::graphql
