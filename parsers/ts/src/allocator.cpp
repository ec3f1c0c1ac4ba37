#include "parsers/ts/src/allocator.h"

#include <tree_sitter/api.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#define TARV_TS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define TARV_TS_SANITIZED 1
#endif
#endif

namespace tarv_ts::allocator {
namespace {

// Every block starts with this header: its size class, or the size of a
// block too large for the classes, and where it came from. Sixteen bytes
// keep the runtime's blocks as aligned as malloc's.
enum Origin : uint32_t { kHeap = 0, kArenaSmall = 1, kArenaLarge = 2 };
struct alignas(16) Header {
  uint32_t cls;
  uint32_t origin;
  size_t large_bytes;
};
static_assert(sizeof(Header) == 16);

// Classes: 16-byte steps up to 256 bytes, then four per doubling up to
// 64 KiB (at most a quarter lost to rounding). Larger blocks go to the C
// heap as they come.
constexpr uint32_t kStepClasses = 16;
constexpr size_t kStepMax = 256;
constexpr uint32_t kClasses = kStepClasses + 4 * 8;
constexpr size_t kSmallMax = size_t{64} << 10;
constexpr uint32_t kLarge = UINT32_MAX;

constexpr uint32_t class_of(size_t n) {
  if (n <= kStepMax) return n == 0 ? 0 : static_cast<uint32_t>((n + 15) / 16 - 1);
  const uint32_t k = static_cast<uint32_t>(std::bit_width(n - 1)) - 1;  // 2^k < n <= 2^(k+1)
  const size_t step = size_t{1} << (k - 2);
  return kStepClasses + (k - 8) * 4 + static_cast<uint32_t>((n - (size_t{1} << k) + step - 1) / step) - 1;
}

constexpr size_t class_bytes(uint32_t cls) {
  if (cls < kStepClasses) return (size_t{cls} + 1) * 16;
  const uint32_t j = cls - kStepClasses, k = 8 + j / 4;
  return (size_t{1} << k) + size_t{j % 4 + 1} * (size_t{1} << (k - 2));
}

static_assert(class_of(1) == 0 && class_bytes(0) == 16);
static_assert(class_bytes(class_of(256)) == 256 && class_bytes(class_of(257)) == 320);
static_assert(class_bytes(class_of(512)) == 512 && class_bytes(class_of(513)) == 640);
static_assert(class_of(kSmallMax) == kClasses - 1 && class_bytes(kClasses - 1) == kSmallMax);

// A freed block's first word links it to the next in its list.
struct FreeBlock {
  FreeBlock* next;
};

enum class State : uint8_t { fresh, live, gone };

// Plain data, so that reaching it costs no initialisation check; the drain
// below gives the blocks back when the thread ends.
struct Cache {
  FreeBlock* heads[kClasses];
  size_t bytes;
  State state;
};

constinit thread_local Cache tl_cache{};

struct Drain {
  bool armed = false;
  ~Drain() {
    Cache& c = tl_cache;
    for (FreeBlock*& head : c.heads) {
      while (head) {
        FreeBlock* next = head->next;
        std::free(reinterpret_cast<Header*>(head) - 1);
        head = next;
      }
    }
    c.bytes = 0;
    // Blocks freed later on this thread (by other thread-local destructors)
    // go straight to the C heap.
    c.state = State::gone;
  }
};

thread_local Drain tl_drain;

[[noreturn]] void out_of_memory(size_t n) {
  std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes\n", n);
  std::abort();
}

Cache& cache() {
  Cache& c = tl_cache;
  if (c.state == State::fresh) {
    // First use on this thread: register the drain for its end.
    tl_drain.armed = true;
    c.state = State::live;
  }
  return c;
}

void* to_user(Header* h) { return h + 1; }
Header* header_of(void* p) { return static_cast<Header*>(p) - 1; }
const Header* header_of(const void* p) { return static_cast<const Header*>(p) - 1; }

// A large block of an open arena sits on the arena's list, linked ahead of
// its header, so that closing the arena frees what its trees still hold.
struct LargeLink {
  LargeLink* prev;
  LargeLink* next;
};
static_assert(sizeof(LargeLink) == 16);

// One slab of an arena: its blocks are cut from it one after another.
struct Slab {
  Slab* next;
};
constexpr size_t kSlabBytes = size_t{256} << 10;
constexpr size_t kSlabHead = 16;
static_assert(sizeof(Slab) <= kSlabHead && kSmallMax + sizeof(Header) <= kSlabBytes - kSlabHead);

// The bytes a thread's runtime may still take before a bounded parse fails:
// taking a block subtracts its bytes and freeing one adds them back, so
// with no bound standing the count starts out too large to ever run out.
constexpr int64_t kUnbounded = INT64_MAX / 2;

// The open arena of a thread: slabs in use, the room left in the newest,
// the blocks freed since it opened by size class, and its large blocks.
// Slabs an arena gave back stay with the thread for its next one, up to
// the thread cache's bytes. Beside it, the state of the parse bound.
struct ArenaState {
  uint32_t depth;  // nested opens; the outermost close gives the blocks back
  uint32_t paused;
  Slab* slabs;
  char* cur;
  char* end;
  FreeBlock* heads[kClasses];
  LargeLink large;  // list head
  Slab* spare;
  size_t spare_bytes;
  int64_t room = kUnbounded;
  bool bounded;  // a ParseBound stands: C-heap blocks are counted and noted
  bool noted;    // and some were noted
  bool passed;   // and an allocation passed it
};

constinit thread_local ArenaState tl_arena{};

bool arena_open() { return tl_arena.depth > 0 && tl_arena.paused == 0; }

[[noreturn]] void pass_bound(int64_t bytes) {
  tl_arena.room += bytes;
  tl_arena.passed = true;
  throw BoundPassed();
}

// Counts a block of `bytes` taken (or given back, when negative).
inline void take(int64_t bytes) {
  if ((tl_arena.room -= bytes) < 0) [[unlikely]]
    pass_bound(bytes);
}

// The C-heap blocks made while the bound stands and not yet freed: those of
// a parse that passed it are freed with it.
std::unordered_set<void*>& noted_blocks() {
  thread_local std::unordered_set<void*> blocks;
  return blocks;
}

Slab* take_slab() {
  ArenaState& a = tl_arena;
  if (Slab* s = a.spare) {
    a.spare = s->next;
    a.spare_bytes -= kSlabBytes;
    return s;
  }
  auto* s = static_cast<Slab*>(std::malloc(kSlabBytes));
  if (!s) out_of_memory(kSlabBytes);
  return s;
}

void* arena_allocate_small(uint32_t cls) {
  take(static_cast<int64_t>(class_bytes(cls)));
  ArenaState& a = tl_arena;
  if (FreeBlock* b = a.heads[cls]) {
    a.heads[cls] = b->next;
    return b;
  }
  const size_t need = sizeof(Header) + class_bytes(cls);
  if (static_cast<size_t>(a.end - a.cur) < need) {
    Slab* s = take_slab();
    s->next = a.slabs;
    a.slabs = s;
    a.cur = reinterpret_cast<char*>(s) + kSlabHead;
    a.end = reinterpret_cast<char*>(s) + kSlabBytes;
  }
  auto* h = reinterpret_cast<Header*>(a.cur);
  a.cur += need;
  h->cls = cls;
  h->origin = kArenaSmall;
  return to_user(h);
}

LargeLink* link_of(Header* h) { return reinterpret_cast<LargeLink*>(h) - 1; }

void link_large(LargeLink* l) {
  LargeLink& head = tl_arena.large;
  if (!head.next) head.next = head.prev = &head;
  l->prev = &head;
  l->next = head.next;
  head.next->prev = l;
  head.next = l;
}

void unlink_large(LargeLink* l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
}

void* arena_allocate_large(size_t n) {
  if (n > SIZE_MAX - sizeof(Header) - sizeof(LargeLink)) out_of_memory(n);
  take(static_cast<int64_t>(n));
  auto* l = static_cast<LargeLink*>(std::malloc(sizeof(LargeLink) + sizeof(Header) + n));
  if (!l) out_of_memory(n);
  link_large(l);
  auto* h = reinterpret_cast<Header*>(l + 1);
  h->cls = kLarge;
  h->origin = kArenaLarge;
  h->large_bytes = n;
  return to_user(h);
}

struct ArenaDrain {
  bool armed = false;
  ~ArenaDrain() {
    ArenaState& a = tl_arena;
    for (Slab* s = a.spare; s;) {
      Slab* next = s->next;
      std::free(s);
      s = next;
    }
    a.spare = nullptr;
    a.spare_bytes = 0;
  }
};

thread_local ArenaDrain tl_arena_drain;

// Gives back every block of the closing arena: the large ones to the C
// heap, the slabs to the thread's spares or the C heap.
void arena_release_all() {
  ArenaState& a = tl_arena;
  LargeLink& head = a.large;
  if (head.next) {
    for (LargeLink* l = head.next; l != &head;) {
      LargeLink* next = l->next;
      std::free(l);
      l = next;
    }
    head.next = head.prev = &head;
  }
  for (Slab* s = a.slabs; s;) {
    Slab* next = s->next;
    if (a.spare_bytes + kSlabBytes <= kThreadCacheBytes) {
      tl_arena_drain.armed = true;
      s->next = a.spare;
      a.spare = s;
      a.spare_bytes += kSlabBytes;
    } else {
      std::free(s);
    }
    s = next;
  }
  a.slabs = nullptr;
  a.cur = a.end = nullptr;
  for (FreeBlock*& head_block : a.heads) head_block = nullptr;
}


void* allocate_large(size_t n) {
  if (n > SIZE_MAX - sizeof(Header)) out_of_memory(n);
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + n));
  if (!h) out_of_memory(n);
  h->cls = kLarge;
  h->origin = kHeap;
  h->large_bytes = n;
  return to_user(h);
}

size_t usable_bytes(const Header* h) { return h->cls == kLarge ? h->large_bytes : class_bytes(h->cls); }

// A block from the thread's lists or the C heap, whether an arena is open
// or not.
void* heap_block(size_t n) {
  if (n > kSmallMax) return allocate_large(n);
  const uint32_t cls = class_of(n);
  Cache& c = cache();
  if (FreeBlock* b = c.heads[cls]) {
    FreeBlock* next = b->next;
    c.heads[cls] = next;
    c.bytes -= class_bytes(cls);
    // The lists hold blocks of trees freed a file ago, long gone from the
    // caches: reading a block's link waited on memory for most of the time
    // spent here. Fetching the next block while the runtime fills this one
    // hides that wait, and the runtime writes the block it gets next.
    if (next) __builtin_prefetch(next, 1);
    return b;
  }
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + class_bytes(cls)));
  if (!h) out_of_memory(n);
  h->cls = cls;
  h->origin = kHeap;
  return to_user(h);
}

void note(void* h) {
  noted_blocks().insert(h);
  tl_arena.noted = true;
}

void forget(Header* h) {
  tl_arena.room += static_cast<int64_t>(usable_bytes(h));
  if (tl_arena.noted) noted_blocks().erase(h);
}

void* noted_heap_block(size_t n) {
  take(static_cast<int64_t>(n > kSmallMax ? n : class_bytes(class_of(n))));
  void* p = heap_block(n);
  note(header_of(p));
  return p;
}

void* allocate_heap(size_t n) {
  if (tl_arena.bounded) [[unlikely]]
    return noted_heap_block(n);
  return heap_block(n);
}

// A block of the same origin as `like`: a block that lives beyond the
// open arena keeps doing so when it grows.
void* allocate_like(const Header* like, size_t n) {
  if (like->origin == kHeap) return allocate_heap(n);
  return n > kSmallMax ? arena_allocate_large(n) : arena_allocate_small(class_of(n));
}

}  // namespace

void* allocate(size_t n) {
  if (arena_open()) return n > kSmallMax ? arena_allocate_large(n) : arena_allocate_small(class_of(n));
  return allocate_heap(n);
}

void* allocate_zeroed(size_t count, size_t size) {
  size_t n = 0;
  if (__builtin_mul_overflow(count, size, &n)) out_of_memory(SIZE_MAX);
  void* p = allocate(n);
  std::memset(p, 0, n);
  return p;
}

void release(void* p) {
  if (!p) return;
  Header* h = header_of(p);
  const uint32_t cls = h->cls;
  if (h->origin == kArenaSmall) {
    tl_arena.room += static_cast<int64_t>(class_bytes(cls));
    auto* b = static_cast<FreeBlock*>(p);
    b->next = tl_arena.heads[cls];
    tl_arena.heads[cls] = b;
    return;
  }
  if (h->origin == kArenaLarge) {
    tl_arena.room += static_cast<int64_t>(h->large_bytes);
    LargeLink* l = link_of(h);
    unlink_large(l);
    return std::free(l);
  }
  if (tl_arena.bounded) [[unlikely]]
    forget(h);
  if (cls == kLarge) return std::free(h);
  Cache& c = cache();
  const size_t bytes = class_bytes(cls);
  if (c.state == State::gone || c.bytes + bytes > kThreadCacheBytes) return std::free(h);
  auto* b = static_cast<FreeBlock*>(p);
  b->next = c.heads[cls];
  c.heads[cls] = b;
  c.bytes += bytes;
}

void* reallocate(void* p, size_t n) {
  if (!p) return allocate(n);
  Header* h = header_of(p);
  if (h->cls == kLarge && n > kSmallMax) {
    if (n > SIZE_MAX - sizeof(Header) - sizeof(LargeLink)) out_of_memory(n);
    const int64_t growth = static_cast<int64_t>(n) - static_cast<int64_t>(h->large_bytes);
    if (h->origin == kArenaLarge) {
      take(growth);
      LargeLink* l = link_of(h);
      unlink_large(l);
      auto* grown = static_cast<LargeLink*>(std::realloc(l, sizeof(LargeLink) + sizeof(Header) + n));
      if (!grown) out_of_memory(n);
      link_large(grown);
      auto* gh = reinterpret_cast<Header*>(grown + 1);
      gh->large_bytes = n;
      return to_user(gh);
    }
    // The C heap grows large blocks in place where it can.
    const bool bounded = tl_arena.bounded;
    if (bounded) {
      take(growth);
      if (tl_arena.noted) noted_blocks().erase(h);
    }
    auto* grown = static_cast<Header*>(std::realloc(h, sizeof(Header) + n));
    if (!grown) out_of_memory(n);
    grown->large_bytes = n;
    if (bounded) note(grown);
    return to_user(grown);
  }
  const size_t have = usable_bytes(h);
  // A block that still fits, and is not mostly left empty, stays.
  if (n <= have && (n > have / 4 || have <= kStepMax)) return p;
  void* moved = allocate_like(h, n);
  std::memcpy(moved, p, n < have ? n : have);
  release(p);
  return moved;
}

Arena::Arena() {
  if (!installed()) return;
  ++tl_arena.depth;
}

Arena::~Arena() {
  if (!installed()) return;
  if (--tl_arena.depth == 0) arena_release_all();
}

ParseBound::ParseBound(size_t bytes) {
  ArenaState& a = tl_arena;
  if (!installed() || !arena_open() || a.bounded) return;
  armed_ = true;
  a.bounded = true;
  a.room = static_cast<int64_t>(bytes < size_t{kUnbounded} ? bytes : size_t{kUnbounded});
}

ParseBound::~ParseBound() {
  if (!armed_) return;
  ArenaState& a = tl_arena;
  if (a.noted) {
    // The blocks of a parse that passed the bound are held by nothing but
    // the runtime object it abandoned.
    auto& blocks = noted_blocks();
    if (a.passed)
      for (void* h : blocks) std::free(h);
    blocks.clear();
  }
  a.bounded = a.noted = a.passed = false;
  a.room = kUnbounded;
}

ArenaPause::ArenaPause() { ++tl_arena.paused; }
ArenaPause::~ArenaPause() { --tl_arena.paused; }

bool arena_holds(const void* p) {
  return p && tl_arena.depth > 0 && header_of(p)->origin != kHeap;
}

size_t thread_cached_bytes() { return tl_cache.bytes; }

#ifdef TARV_TS_SANITIZED
void install() {}
bool installed() { return false; }
#else
void install() {
  static const bool done = [] {
    ts_set_allocator(&allocate, &allocate_zeroed, &reallocate, &release);
    return true;
  }();
  static_cast<void>(done);
}
bool installed() { return true; }
#endif

}  // namespace tarv_ts::allocator
