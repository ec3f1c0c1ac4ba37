#pragma once
// The per-file state of one Ruby parse: what the call was given and the
// records the walks append to. Everything lives for one `parse_file` call.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/kit/src/utf8_ranges.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_ruby {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::CodeNav;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;
using tarv_ts::Kids;
using tarv_ts::named_children;
using tarv_ts::Node;

// Field ids of the Ruby grammar, looked up once: a lookup by name scans the
// grammar's field table, and the walks ask for fields at every node.
struct Fields {
  TSFieldId arguments, block, body, key, left, method, name, operator_, parameters, receiver, right, superclass, value;
};
const Fields& fields();

inline bool is(Node n, std::string_view kind) { return !n.is_null() && n.kind() == kind; }
// The node's text, empty when it is not valid UTF-8 or the node is null.
using tarv_ts::text_of;

struct RubyParseState : tarv_code_domain::FileParse {

  absl::flat_hash_set<NodeId> entity_ids;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> access_pairs;
  absl::flat_hash_set<NodeId> endpoint_ids;
  // Where the first node of each entity id sits in `nodes`.
  absl::flat_hash_map<NodeId, size_t> entity_at;
  // Class -> instance variable -> its constructed type; no type once two
  // different types were assigned.
  absl::flat_hash_map<NodeId, absl::flat_hash_map<std::string, std::optional<std::string>>> field_types;

  uint64_t endpoint_count = 0, model_count = 0, table_cell_count = 0;
};

// What the call was given, plus the state every step appends to.
struct FileCtx : tarv_parser_kit::FileCtx {
  RubyParseState st;
  tarv_parser_kit::Utf8Ranges utf8;
};

// Rows are 32-bit in records; a larger row saturates.
inline uint32_t line32(uint64_t row) {
  return row > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(row);
}

}  // namespace tarv_parser_ruby
