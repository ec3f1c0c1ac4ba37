#pragma once
// The per-file state of the Kotlin parser: the read-only `FileCtx`, the scope
// the declaration walk hands to members, and the accumulator whose first
// seven fields become the FileParse.
#include <cstddef>
#include <cstdint>
#include <memory>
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

namespace tarv_parser_kotlin {

using tarv_core::NodeId;
using Syn = tarv_ts::Node;  // a syntax node; `tarv_core::Node` is a graph node
using NameSet = absl::flat_hash_set<std::string>;

struct FileCtx : tarv_parser_kit::FileCtx {
  tarv_parser_kit::Utf8Ranges utf8;
};

// What the walk hands down to the members of the file or of one class body.
struct MemberScope {
  std::string qname;
  std::string route_prefix;
  NodeId parent_id;
  std::shared_ptr<const NameSet> fn_names;
  std::shared_ptr<const NameSet> prop_names;
  bool in_class = false;
  bool is_interface = false;
  bool is_bean = false;
  bool is_client = false;  // the members of a Feign client interface
  bool in_companion = false;  // the members of a companion object
  size_t depth = 0;  // enclosing classes and objects
};

// What the call collector knows of the function's owner.
struct OwnerSets {
  const NameSet* fn_names = nullptr;
  const NameSet* prop_names = nullptr;
  std::optional<std::string> owner;  // the enclosing class's simple name
};

struct Counters {
  // spring::COUNTS
  uint64_t stereotypes = 0, routes = 0, composed = 0, injects = 0, entities = 0, repos = 0;
  // routes::COUNTS
  uint64_t ast_routes = 0, handled_by = 0, text_scan_would_find = 0;
  // android::COUNTS
  uint64_t retrofit_endpoints = 0, components = 0, spring_clients = 0, ktor_client_endpoints = 0;
};

// Whether one of the file's imports read so far passes a test. The walk
// collects imports as it meets them and asks once per class or call, so
// each answer reads only the imports added since it was last asked.
struct ImportSeen {
  size_t read = 0;
  bool found = false;
};

struct FileAcc : tarv_code_domain::FileParse {
  absl::flat_hash_set<NodeId> declared;
  // The parent and grandparent of each node the member walk met, by node
  // id: its doc comment is then found among its siblings listed once per
  // parent (a node's parent costs a descent from the root, its siblings a
  // scan).
  absl::flat_hash_map<const void*, std::pair<Syn, Syn>> doc_places;
  absl::flat_hash_set<std::string> route_keys;
  absl::flat_hash_map<uintptr_t, NodeId> fn_ids;  // syntax node id -> function
  // The property names of each class body the walk met, by the class's id:
  // an inner class's own property hides one of the class around it.
  absl::flat_hash_map<NodeId, std::shared_ptr<const NameSet>> class_props;
  absl::flat_hash_set<NodeId> endpoint_ids;
  // The verb the calls left of a `uri` call name, by each call walked: the
  // `uri` calls of one chain share one walk down it.
  absl::flat_hash_map<uintptr_t, std::optional<std::string_view>> uri_verbs;
  Counters n;
  mutable ImportSeen android_import, ktor_client_import, micronaut_client_import;
  // Where each class, object or interface node stands in `nodes`: one
  // declared again under the same qname adds no node, and a role the later
  // one earns goes on the first.
  absl::flat_hash_map<NodeId, size_t> class_node_at;
  // Declarations the grammar dropped, one text each ("line 7: class A not
  // read: ...").
  std::vector<std::string> losses;
  // Syntax trees of declarations read again on their own (annotated classes
  // the whole-file tree misreads); kept while the parse runs, as nodes of
  // them stand in the walk's stack and `fn_ids`.
  std::vector<tarv_ts::Tree> reread;
  size_t reread_tries = 0;
};

}  // namespace tarv_parser_kotlin
