#pragma once
// The per-file state of one Solidity parse: what the call was given and the
// records the passes append to. The lists and the navigation index become
// the FileParse; the interface names and NatSpec counters serve the walk and
// the summary line.
#include <cstdint>
#include <string>
#include <string_view>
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

namespace tarv_parser_solidity {

using tarv_code_domain::CallQualifier;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;
using tarv_ts::Kids;
using tarv_ts::named_children;
using tarv_ts::Node;
using tarv_ts::text_of;

struct NatspecCounters {
  uint64_t tags = 0, param = 0, ret = 0, notice = 0, dev = 0, other = 0, nodes = 0;
};

struct SolidityParseState : tarv_code_domain::FileParse {
  absl::flat_hash_set<std::string> interface_names;
  NatspecCounters natspec;
};

struct FileCtx : tarv_parser_kit::FileCtx {
  SolidityParseState st;
  tarv_parser_kit::Utf8Ranges utf8;
};

// A declaration's parent and grandparent syntax nodes, for its doc lookup,
// and the declaration before it among the parent's children (null when it
// is the first): a comment that stands before its end is not the later
// declaration's doc.
struct Place {
  Node parent;
  Node grandparent;
  Node previous = Node();
};

}  // namespace tarv_parser_solidity
