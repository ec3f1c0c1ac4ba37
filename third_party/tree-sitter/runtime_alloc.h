/* The allocator of the tree-sitter runtime. runtime.c includes this before
 * the runtime's sources, whose ts_malloc/ts_calloc/ts_realloc/ts_free then
 * resolve here; nothing else in the process allocates through it. */
#ifndef TARV_TREE_SITTER_RUNTIME_ALLOC_H_
#define TARV_TREE_SITTER_RUNTIME_ALLOC_H_

#include <stddef.h>

void *tarv_ts_malloc(size_t size);
void *tarv_ts_calloc(size_t count, size_t size);
void *tarv_ts_realloc(void *ptr, size_t size);
void tarv_ts_free(void *ptr);

#define ts_malloc tarv_ts_malloc
#define ts_calloc tarv_ts_calloc
#define ts_realloc tarv_ts_realloc
#define ts_free tarv_ts_free

#endif
