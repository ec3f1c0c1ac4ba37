#pragma once
// The per-file state of one Swift parse. Its five lists, the navigation
// index and the property members become the FileParse; the seen sets and
// counters only serve the walks and the summary lines.
#include <cstdint>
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
#include "parsers/code/swift/src/syntax.h"
#include "parsers/kit/src/file_ctx.h"

namespace tarv_parser_swift {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::CodeNav;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;

// Where an operator splits a call chain below a node (see `chain_split`).
using ChainKey = std::pair<const void*, uint32_t>;
struct ChainSplit {
  Node at;
  uint32_t depth = 0;
};

struct SwiftParseState : tarv_code_domain::FileParse {
  absl::flat_hash_set<NodeId> seen_endpoint_ids;
  absl::flat_hash_set<NodeId> seen_type_ids;
  absl::flat_hash_set<NodeId> seen_member_ids;
  // Where the first node of each id sits in `nodes`, so merging the cells
  // of a repeated type or member needs no scan.
  absl::flat_hash_map<NodeId, size_t> first_node;
  // The cells of each later declaration of a type (not an extension), in
  // the order met, that go in front of the node's cells once the walk is
  // done: putting each in front as it comes would move all the cells
  // before it again.
  absl::flat_hash_map<NodeId, std::vector<std::vector<tarv_core::Cell>>> cells_in_front;
  // The chain splits found so far, by syntax node and where it starts, and
  // the walk's path.
  absl::flat_hash_map<ChainKey, ChainSplit> chain_splits;
  std::vector<Node> chain_path;

  // Summary counters, named after their labels in the diagnostic lines.
  uint64_t self = 0, super = 0, init = 0, deinit = 0, subscript = 0, computed = 0, fields = 0, infix_calls = 0;
};

// What the parse call was given, plus the state every step appends to.
struct FileCtx : tarv_parser_kit::FileCtx {
  SwiftParseState st;
  SliceText text;  // node texts of `src`
};

// The type whose body holds a member.
struct Owner {
  std::string qname;
  NodeId id;
  Node body;  // the member's parent
  Node decl;  // the body's parent
};

}  // namespace tarv_parser_swift
