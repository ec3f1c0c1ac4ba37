#pragma once
// The per-file state of one C# parse: what the call was given (`FileCtx`)
// and the accumulator every visitor appends to (`Acc`). The accumulator's
// lists and navigation index become the FileParse; its working sets, the
// table map and the counters only serve the walks and the summary lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

namespace tarv_parser_csharp {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::CodeNav;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;
using tarv_ts::Kids;
using tarv_ts::named_children;
using tarv_ts::Node;

// Route groups held in local variables, `var api = app.MapGroup("/api");`:
// each name's prefix, or none for a name given two different prefixes.
using GroupVars = absl::flat_hash_map<std::string, std::optional<std::string>>;

struct Acc : tarv_code_domain::FileParse {
  std::string file_qname;
  absl::flat_hash_set<NodeId> seen_endpoint_ids;
  absl::flat_hash_set<NodeId> seen_entity_ids;
  // Class name -> its `[Table]` name, built on the first data context.
  std::optional<absl::flat_hash_map<std::string, std::string>> table_attr_cache;
  // The groups the top-level statements declared so far, and whether the
  // file names `MapGroup` at all.
  GroupVars top_level_groups;
  bool mentions_map_group = false;

  uint64_t block_usings = 0;
  uint64_t file_local_in_namespaces = 0;
  uint64_t refit_clients = 0, httpclient_clients = 0, minimal_api_routes = 0;
  uint64_t efcore_contexts = 0, efcore_entities = 0, efcore_to_table = 0, efcore_table_attr = 0,
           efcore_dbset_name = 0, efcore_type_name = 0;
};

using tarv_parser_kit::Utf8Ranges;

struct FileCtx : tarv_parser_kit::FileCtx {
  Acc acc;
  Utf8Ranges utf8;
};

// Where a declaration stands: its parent and grandparent syntax nodes, which
// the doc lookup needs and a node cannot name cheaply itself.
struct Place {
  Node parent;
  Node grandparent;
};

}  // namespace tarv_parser_csharp
