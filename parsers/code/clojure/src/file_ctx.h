#pragma once
// The per-file state of the Clojure parser. `FileCtx` is what the call was
// given; `ClojureParseState` collects every record the steps produce and is
// dissolved into the FileParse at the end. Nothing here outlives one call.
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
#include "parsers/kit/src/file_ctx.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_clojure {

using tarv_core::NodeId;
using tarv_core::NodeKindId;
using Syn = tarv_ts::Node;  // a syntax node; `tarv_core::Node` is a graph node

using tarv_parser_kit::FileCtx;

struct ClojureParseState : tarv_code_domain::FileParse {
  // Require alias -> namespace, read by the client pass.
  absl::flat_hash_map<std::string, std::string> aliases;
  absl::flat_hash_set<NodeId> endpoint_ids;
  // (verb, canonical path) pairs already emitted, across both route scans.
  absl::flat_hash_set<std::pair<std::string, std::string>> routes;
  uint64_t clj_http_calls = 0, hato_calls = 0, def_docs = 0, ns_docs = 0;
};

}  // namespace tarv_parser_clojure
