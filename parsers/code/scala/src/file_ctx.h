#pragma once
// The per-file state of the Scala parser. `FileCtx` is what the call was
// given; `ScalaParseState` collects every record the steps produce and is
// dissolved into the FileParse at the end. Nothing here outlives one call.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/kit/src/utf8_ranges.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_scala {

using tarv_core::NodeId;
using tarv_core::NodeKindId;
using Syn = tarv_ts::Node;  // a syntax node; `tarv_core::Node` is a graph node

struct FileCtx : tarv_parser_kit::FileCtx {
  tarv_parser_kit::Utf8Ranges utf8;
};

struct ScalaParseState : tarv_code_domain::FileParse {
  absl::flat_hash_set<NodeId> endpoint_ids;
  // (receiving node, type name) pairs already recorded as injections.
  absl::flat_hash_set<std::pair<NodeId, std::string>> injected;
  // (verb, path) pairs already emitted as routes, across both scans.
  absl::flat_hash_set<std::pair<std::string, std::string>> routes;
  uint64_t clients = 0;
};

}  // namespace tarv_parser_scala
