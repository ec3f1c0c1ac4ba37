#pragma once
// Moving one node of a file's parse record to a new id: the node list, the
// edges, call sites, unresolved references, the accessor set and the
// navigation index all follow. References from other files are not touched.
#include <span>
#include <string_view>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_engine::rekey {

// Re-keys the node `old` of `parse` to `new_id` with the qname `new_qname`.
// Nothing happens when the ids are equal or no node has the id `old`. When a
// node with `new_id` exists already, it takes the old node's cells and the
// old node goes.
void rekey_node(tarv_code_domain::FileParse& parse, tarv_core::NodeId old, tarv_core::NodeId new_id,
                std::string_view new_qname);

// One re-key of `rekey_nodes`.
struct Rekey {
  tarv_core::NodeId old;
  tarv_core::NodeId new_id;
  std::string_view new_qname;
};

// `rekey_node` for each entry in order, with one pass over the record's nodes
// and references for all of them when no two entries share an old or a new
// id and no new id is another entry's old one.
void rekey_nodes(tarv_code_domain::FileParse& parse, std::span<const Rekey> moves);

// Moves `old` to `new_id` in the names, qnames, kinds, parents and children
// of a navigation index (a child keeps its place among its siblings).
void rewrite_node_id(tarv_code_domain::CodeNav& nav, tarv_core::NodeId old, tarv_core::NodeId new_id);

}  // namespace tarv_engine::rekey
