// Compiled into the runtime's own library, with its private headers.
#include "node_children.h"

#include "./subtree.h"
#include "./language.h"
#include "./tree.h"

// Hidden nodes nest a few levels (balanced repetitions grow with the log of
// their length); a listing that meets a deeper nesting gives up rather than
// recurse.
#define TARV_TS_MAX_HIDDEN_DEPTH 48

typedef struct {
  const Subtree *children;
  uint32_t count;
  uint32_t index;
  uint32_t structural;
  const TSSymbol *aliases;
  Length position;  // of the next child, less its padding unless it is the first
} Level;

static inline void level_open(Level *level, Subtree parent, const TSLanguage *language, Length start) {
  level->children = ts_subtree_children(parent);
  level->count = parent.ptr->child_count;
  level->index = 0;
  level->structural = 0;
  level->aliases = ts_language_alias_sequence(language, parent.ptr->production_id);
  level->position = start;
}

uint32_t tarv_ts_node_children(TSNode node, bool named_only, TSNode *out, uint32_t cap) {
  if (!node.id || !node.tree) return 0;
  const Subtree self = *(const Subtree *)node.id;
  if (ts_subtree_child_count(self) == 0) return 0;
  const TSTree *tree = node.tree;
  const TSLanguage *language = tree->language;

  Level stack[TARV_TS_MAX_HIDDEN_DEPTH];
  uint32_t depth = 1;
  level_open(&stack[0], self, language, (Length){node.context[0], {node.context[1], node.context[2]}});
  uint32_t written = 0;
  while (depth > 0) {
    Level *level = &stack[depth - 1];
    if (level->index == level->count) {
      // The hidden node's children are all listed; its own end is where the
      // next child of the level above starts from.
      --depth;
      if (depth > 0) {
        Level *up = &stack[depth - 1];
        up->position = length_add(up->position, ts_subtree_size(up->children[up->index - 1]));
      }
      continue;
    }
    const Subtree *child = &level->children[level->index];
    TSSymbol alias = 0;
    if (!ts_subtree_extra(*child)) {
      if (level->aliases) alias = level->aliases[level->structural];
      level->structural++;
    }
    if (level->index > 0) level->position = length_add(level->position, ts_subtree_padding(*child));
    level->index++;
    const bool visible = ts_subtree_visible(*child) || alias != 0;
    if (visible) {
      const bool named =
          alias ? ts_language_symbol_metadata(language, alias).named : ts_subtree_named(*child);
      if (named || !named_only) {
        if (written == cap) return TARV_TS_CHILDREN_UNLISTED;
        out[written++] = (TSNode){
            {level->position.bytes, level->position.extent.row, level->position.extent.column, alias},
            child,
            tree,
        };
      }
    } else if (ts_subtree_child_count(*child) > 0 &&
               (named_only ? child->ptr->named_child_count : child->ptr->visible_child_count) > 0) {
      // A hidden node with something to list: its children stand in its place.
      if (depth == TARV_TS_MAX_HIDDEN_DEPTH) return TARV_TS_CHILDREN_UNLISTED;
      level_open(&stack[depth], *child, language, level->position);
      ++depth;
      continue;
    }
    level->position = length_add(level->position, ts_subtree_size(*child));
  }
  return written;
}
