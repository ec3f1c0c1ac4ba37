#ifndef TARV_TREE_SITTER_NODE_CHILDREN_H_
#define TARV_TREE_SITTER_NODE_CHILDREN_H_
// Child listings read straight from the runtime's child arrays, compiled with
// the runtime itself so that they see its own layout. The public calls give a
// node's i-th child by stepping over every child before it, and a cursor
// pays its bookkeeping at every step; these list all of a node's children in
// one pass.
#include <stdbool.h>
#include <stdint.h>

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returned when a listing does not fit the caller's buffer or hidden nodes
// nest deeper than the listing follows: the caller lists the children
// through the public calls instead.
#define TARV_TS_CHILDREN_UNLISTED UINT32_MAX

// Writes the children of `node` to `out` in source order, exactly those a
// tree cursor visits on its first level below `node` (the children of hidden
// nodes stand in their place; aliases and extras are as the cursor gives
// them), and returns how many it wrote. With `named_only` it writes only the
// named ones. `cap` is the size of `out`: `ts_node_named_child_count` (or
// `ts_node_child_count`) is exactly enough. A null node or a leaf has none.
uint32_t tarv_ts_node_children(TSNode node, bool named_only, TSNode *out, uint32_t cap);

// The child of `node` under field `field_id`: exactly what
// `ts_node_child_by_field_id` gives (a field of a hidden child is its
// parent's, a field naming a hidden node gives that node's first child),
// found by the same steps without a call per child.
TSNode tarv_ts_node_child_by_field_id(TSNode node, TSFieldId field_id);

// The node's public symbol: exactly `ts_node_symbol`, with the runtime's
// symbol map read in place rather than through a second call.
TSSymbol tarv_ts_node_symbol(TSNode node);

#ifdef __cplusplus
}
#endif

#endif  // TARV_TREE_SITTER_NODE_CHILDREN_H_
