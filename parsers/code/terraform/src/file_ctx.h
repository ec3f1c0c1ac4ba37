#pragma once
// The per-file state of one Terraform parse: what the call was given, the
// address map of the file's resources, and the records the block visits
// append to.
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_terraform {

using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;
using tarv_ts::Kids;
using tarv_ts::named_children;
using tarv_ts::Node;
using tarv_ts::text_of;

// What the blocks append to: the file's FileParse as it grows.
using Records = tarv_code_domain::FileParse;

// Resource address "T.N" -> the NodeId of that resource's node.
using AddressMap = absl::flat_hash_map<std::string, NodeId>;

struct FileCtx : tarv_parser_kit::FileCtx {
  AddressMap addresses;
  Records rec;
};

}  // namespace tarv_parser_terraform
