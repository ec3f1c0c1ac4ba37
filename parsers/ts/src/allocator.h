#pragma once
// The tree-sitter runtime's own heap. A parse makes and frees hundreds of
// thousands of small blocks (subtrees, their child arrays, stack arrays);
// inside the build they share the C heap with the records the extractors
// pile up, and the heap's search for free space, its consolidation and its
// cold pages cost the runtime twice what the same parse costs alone. Here
// each thread keeps the blocks the runtime frees in lists by size and hands
// them back to its next allocations, without locks: a block freed on another
// thread joins that thread's lists. What a thread keeps is capped, so a huge
// file leaves no more than the cap behind; the rest goes back to the C heap,
// as does everything a thread keeps when it ends.
//
// Under the sanitizers the runtime keeps the C heap, which they watch.
#include <cstddef>
#include <exception>

namespace tarv_ts::allocator {

// Hands the runtime this heap. Idempotent and thread-safe; runs before the
// runtime's first allocation (the parser wrapper calls it), since blocks
// from the C heap cannot be freed here.
void install();

// Whether the runtime allocates here (false under the sanitizers).
bool installed();

// The bytes a thread may keep in its lists: room for the trees of the files
// most sources are, little beside the heap a build holds.
inline constexpr size_t kThreadCacheBytes = size_t{2} << 20;

// The runtime's four entry points, for tests.
void* allocate(size_t size);
void* allocate_zeroed(size_t count, size_t size);
void* reallocate(void* p, size_t size);
void release(void* p);

// The bytes the calling thread keeps in its lists.
size_t thread_cached_bytes();

// While an arena stands on a thread, the runtime's blocks on that thread
// are cut from slabs of its own, and when the outermost one closes they all
// go back at once: a tree that dies inside it is not walked node by node to
// be freed (the walk cost as much as a tenth of a parse), and a parse that
// grows past the thread's lists takes no fresh pages from the C heap for
// each file. Every runtime object made inside it (parsers, trees, cursors)
// must die inside it; one that lives on, like a thread's reused cursor, is
// made under an `ArenaPause`, and keeps its origin as it grows. Without
// the runtime on this heap an arena does nothing.
class Arena {
 public:
  Arena();
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
};

// Blocks made while a pause stands come from the thread's lists or the C
// heap, as without an arena.
class ArenaPause {
 public:
  ArenaPause();
  ~ArenaPause();
  ArenaPause(const ArenaPause&) = delete;
  ArenaPause& operator=(const ArenaPause&) = delete;
};

// Whether `p` (a block of the runtime) goes back with the calling thread's
// open arena.
bool arena_holds(const void* p);

// Thrown out of the runtime's allocation that would take a bounded parse
// past its bound.
class BoundPassed : public std::exception {
 public:
  const char* what() const noexcept override { return "tree-sitter passed the parse's memory bound"; }
};

// Error recovery on some unclosed shapes makes the runtime hold memory that
// grows with the square of their depth, at the end of the input, where it
// neither reads text nor asks whether to go on: only the heap sees it. While
// a bound stands on a thread with an open arena, the runtime's blocks there
// may grow by at most `bytes` in all: the allocation that would pass that
// throws `BoundPassed` out through the runtime (compiled to unwind), which
// leaves the object it was changing half done, never to be touched again.
// The arena gives back what it held. The few C-heap blocks made meanwhile
// (an object made before the arena, growing) are noted while the bound
// stands, and freed when it is passed, so the abandoned object leaves behind
// no more than it held before. The count is one addition per block; without
// an arena, or without the runtime on this heap, a bound does nothing.
class ParseBound {
 public:
  explicit ParseBound(size_t bytes);
  ~ParseBound();
  ParseBound(const ParseBound&) = delete;
  ParseBound& operator=(const ParseBound&) = delete;

 private:
  bool armed_ = false;
};

}  // namespace tarv_ts::allocator
