#pragma once
// The walk of one piece of code (a body, an initialiser or a top-level
// statement) on behalf of the node it is attributed to. It records call
// sites, client-call candidates, member reads, `this` member references,
// URL-prefix mentions and TypeORM accesses into the accumulator.
#include <optional>
#include <string>
#include <string_view>

#include "parsers/code/typescript/src/acc.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

void collect_calls_in(Node body, std::string_view source, NodeId from, std::optional<NodeId> class_id, Acc& acc);

// Whether a receiver names an entity manager (…manager, but not a Mongo one).
bool is_entity_manager(Node node, std::string_view source);

// One leading '#' dropped, '-' and '_' removed, ASCII capitals lower-cased.
std::string prefix_name_key(std::string_view name);

// Whether a key is one of the URL-prefix member keys (apipath, basepath, ...).
bool is_url_prefix_key(std::string_view key);

}  // namespace tarv_parser_typescript
