/* mimalloc for the tree-sitter runtime alone.
 *
 * Parsing makes and drops many small subtrees and stack nodes per file,
 * which glibc's malloc serves slowly (bin searches, consolidation, the heap
 * grown and trimmed again for every file). The system's libmimalloc also
 * defines malloc, free, new and delete: linked in, it would take over the
 * whole process. So it is opened here with RTLD_LOCAL, which keeps those
 * names out of the process's symbol scope, and only its mi_* functions are
 * used. The choice is made once, on the first allocation, before any block
 * exists, so every block is freed by the allocator that made it; when the
 * library cannot be opened the runtime uses the C library's functions.
 * Like the runtime's own defaults, a failed allocation aborts.
 *
 * Built without TARV_MIMALLOC_SONAME (the sanitized trees, whose runtime
 * keeps the C library's allocator so that the sanitizers see its blocks),
 * only the functions of tree_sitter_memory.h are here. */
#include <tree_sitter_memory.h>

#ifndef TARV_MIMALLOC_SONAME

void tarv_ts_trim(void) {}

const char *tarv_ts_allocator(void) { return "libc"; }

#else

#include "runtime_alloc.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

#include <mimalloc.h>

typedef struct {
  const char *name;
  void *(*malloc_fn)(size_t);
  void *(*calloc_fn)(size_t, size_t);
  void *(*realloc_fn)(void *, size_t);
  void (*free_fn)(void *);
  void (*collect_fn)(bool force); /* null: nothing to hand back */
} Allocator;

static const Allocator libc_allocator = {"libc", malloc, calloc, realloc, free, NULL};
static Allocator mi_allocator;
static const Allocator *_Atomic chosen;
static pthread_once_t choose_once = PTHREAD_ONCE_INIT;

static void choose(void) {
  const Allocator *a = &libc_allocator;
  void *lib = dlopen(TARV_MIMALLOC_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (lib) {
    /* The header's declarations give the types, so a changed signature
     * fails to compile; nothing here links against the library. */
    __typeof__(&mi_malloc) m = (__typeof__(&mi_malloc))dlsym(lib, "mi_malloc");
    __typeof__(&mi_calloc) c = (__typeof__(&mi_calloc))dlsym(lib, "mi_calloc");
    __typeof__(&mi_realloc) r = (__typeof__(&mi_realloc))dlsym(lib, "mi_realloc");
    __typeof__(&mi_free) f = (__typeof__(&mi_free))dlsym(lib, "mi_free");
    __typeof__(&mi_collect) k = (__typeof__(&mi_collect))dlsym(lib, "mi_collect");
    if (m && c && r && f && k) {
      mi_allocator = (Allocator){"mimalloc", m, c, r, f, k};
      a = &mi_allocator;
    }
  }
  atomic_store_explicit(&chosen, a, memory_order_release);
}

static inline const Allocator *allocator(void) {
  const Allocator *a = atomic_load_explicit(&chosen, memory_order_acquire);
  if (__builtin_expect(a != NULL, 1)) return a;
  pthread_once(&choose_once, choose);
  return atomic_load_explicit(&chosen, memory_order_acquire);
}

static void *checked(void *p, size_t bytes) {
  if (__builtin_expect(p == NULL && bytes > 0, 0)) {
    fprintf(stderr, "tree-sitter failed to allocate %zu bytes\n", bytes);
    abort();
  }
  return p;
}

void *tarv_ts_malloc(size_t size) { return checked(allocator()->malloc_fn(size), size); }

void *tarv_ts_calloc(size_t count, size_t size) {
  return checked(allocator()->calloc_fn(count, size), count * size);
}

void *tarv_ts_realloc(void *ptr, size_t size) { return checked(allocator()->realloc_fn(ptr, size), size); }

void tarv_ts_free(void *ptr) { allocator()->free_fn(ptr); }

/* mimalloc keeps freed pages for reuse and returns them lazily, only as the
 * thread goes on allocating: when parsing stops, what the last trees used
 * would stay resident. A forced collection after each tree returns them;
 * the next file faults in only what it uses. */
void tarv_ts_trim(void) {
  const Allocator *a = allocator();
  if (a->collect_fn) a->collect_fn(true);
}

const char *tarv_ts_allocator(void) { return allocator()->name; }

#endif
