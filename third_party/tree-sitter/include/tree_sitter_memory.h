/* How the tree-sitter runtime's memory is held, for its C++ wrapper. */
#ifndef TARV_TREE_SITTER_MEMORY_H_
#define TARV_TREE_SITTER_MEMORY_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Called after a tree is deleted: hands the runtime's free memory on the
 * calling thread back to the system, so that what the last files' trees
 * used does not stay resident beside the records made from them. */
void tarv_ts_trim(void);

/* "mimalloc" or "libc": the allocator the runtime uses (chosen on its first
 * allocation, which this makes when none was made yet). */
const char *tarv_ts_allocator(void);

#ifdef __cplusplus
}
#endif

#endif
