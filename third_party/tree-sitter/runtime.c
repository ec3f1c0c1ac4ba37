/* The tree-sitter runtime, its allocations routed to runtime_alloc.c. */
#include "runtime_alloc.h"
#include "lib.c"
