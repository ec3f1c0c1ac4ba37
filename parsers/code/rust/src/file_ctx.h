#pragma once
// The per-file context of one Rust parse: what the call was given and the
// accumulator every step appends to. Both live for one call; the entry
// moves the records into the FileParse at the end.
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/kit/src/utf8_ranges.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_rust {

using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;
using tarv_ts::Node;

struct FileCtx : tarv_parser_kit::FileCtx {
  tarv_parser_kit::Utf8Ranges utf8;
};

struct ParseAcc : tarv_code_domain::FileParse {
  NodeId module_id;
  // One ENDPOINT node per id per file.
  absl::flat_hash_set<NodeId> endpoint_ids;

  // The local values of the body being walked, with the byte range in which
  // each is in scope. A call of such a name calls the value. A list kept
  // across bodies serves without allocating; once the body's values are
  // known it is sorted by name and start, and `reach` is the furthest end of
  // the ranges of that name that start at or before this one, so a lookup
  // costs a binary search however many values a body binds.
  struct LocalValue {
    std::string_view name;
    uint32_t from = 0, to = 0;
    uint32_t reach = 0;
  };
  std::vector<LocalValue> local_values;

  uint64_t client_endpoints = 0;
  uint64_t macro_call_sites = 0;
  uint64_t macro_invocations = 0;
  uint64_t snapped_windows = 0;  // route verb windows moved back to a character boundary
};

// The scope whose items are walked: the file (MODULE) or an inline module
// (PACKAGE).
struct ItemScope {
  std::string qname;
  NodeId id;
};

}  // namespace tarv_parser_rust
