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

static inline TSNode node_at(const TSTree *tree, const Subtree *subtree, Length position, TSSymbol alias) {
  return (TSNode){{position.bytes, position.extent.row, position.extent.column, alias}, subtree, tree};
}

static inline uint32_t visible_child_count(Subtree subtree) {
  return ts_subtree_child_count(subtree) > 0 ? subtree.ptr->visible_child_count : 0;
}

// The first child of `node` a cursor would visit: its first visible child,
// or the first one under its hidden children. `node` has a visible child.
static TSNode first_visible_child(TSNode node) {
  const TSTree *tree = node.tree;
  for (;;) {
    const Subtree self = *(const Subtree *)node.id;
    const TSSymbol *aliases = ts_language_alias_sequence(tree->language, self.ptr->production_id);
    const Subtree *children = ts_subtree_children(self);
    Length position = {node.context[0], {node.context[1], node.context[2]}};
    uint32_t structural = 0;
    bool descended = false;
    for (uint32_t i = 0; i < self.ptr->child_count; ++i) {
      const Subtree *child = &children[i];
      TSSymbol alias = 0;
      if (!ts_subtree_extra(*child)) {
        if (aliases) alias = aliases[structural];
        structural++;
      }
      if (i > 0) position = length_add(position, ts_subtree_padding(*child));
      if (ts_subtree_visible(*child) || alias) return node_at(tree, child, position, alias);
      if (visible_child_count(*child) > 0) {
        node = node_at(tree, child, position, alias);
        descended = true;
        break;
      }
      position = length_add(position, ts_subtree_size(*child));
    }
    if (!descended) return (TSNode){{0, 0, 0, 0}, NULL, NULL};
  }
}

TSNode tarv_ts_node_child_by_field_id(TSNode self, TSFieldId field_id) {
  const TSNode none = {{0, 0, 0, 0}, NULL, NULL};
recur:
  if (!field_id || !self.id) return none;
  const Subtree subtree = *(const Subtree *)self.id;
  if (visible_child_count(subtree) == 0) return none;
  const TSTree *tree = self.tree;
  const TSLanguage *language = tree->language;

  const TSFieldMapEntry *field_map, *field_map_end;
  ts_language_field_map(language, subtree.ptr->production_id, &field_map, &field_map_end);
  if (field_map == field_map_end) return none;
  // The mappings are sorted by field id: narrow them to the ones of this field.
  while (field_map->field_id < field_id) {
    field_map++;
    if (field_map == field_map_end) return none;
  }
  while (field_map_end[-1].field_id > field_id) {
    field_map_end--;
    if (field_map == field_map_end) return none;
  }

  const TSSymbol *aliases = ts_language_alias_sequence(language, subtree.ptr->production_id);
  const Subtree *children = ts_subtree_children(subtree);
  Length position = {self.context[0], {self.context[1], self.context[2]}};
  uint32_t structural = 0;
  for (uint32_t i = 0; i < subtree.ptr->child_count; ++i) {
    const Subtree *child = &children[i];
    if (i > 0) position = length_add(position, ts_subtree_padding(*child));
    if (ts_subtree_extra(*child)) {
      position = length_add(position, ts_subtree_size(*child));
      continue;
    }
    const TSSymbol alias = aliases ? aliases[structural] : 0;
    const uint32_t index = structural++;
    if (index < field_map->child_index) {
      position = length_add(position, ts_subtree_size(*child));
      continue;
    }
    const TSNode node = node_at(tree, child, position, alias);
    if (field_map->inherited) {
      // A hidden child's fields are its parent's. The last mapping of the
      // field is searched in place of the rest; an earlier one may not hold
      // the field, and the search goes on after it.
      if (field_map + 1 == field_map_end) {
        self = node;
        goto recur;
      }
      const TSNode found = tarv_ts_node_child_by_field_id(node, field_id);
      if (found.id) return found;
      field_map++;
      if (field_map == field_map_end) return none;
    } else if (ts_subtree_visible(*child) || alias) {
      return node;
    } else if (visible_child_count(*child) > 0) {
      // The field names a hidden node: its first visible child stands for it.
      return first_visible_child(node);
    } else {
      field_map++;
      if (field_map == field_map_end) return none;
    }
    position = length_add(position, ts_subtree_size(*child));
  }
  return none;
}

TSSymbol tarv_ts_node_symbol(TSNode node) {
  TSSymbol symbol = (TSSymbol)node.context[3];
  if (!symbol) symbol = ts_subtree_symbol(*(const Subtree *)node.id);
  if (symbol == ts_builtin_sym_error) return symbol;
  return node.tree->language->public_symbol_map[symbol];
}
