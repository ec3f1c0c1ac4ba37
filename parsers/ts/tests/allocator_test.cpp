#include "parsers/ts/src/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "parsers/ts/src/syntax.h"

namespace allocator_test {

using namespace tarv_ts;
namespace alloc = tarv_ts::allocator;

void fill(void* p, size_t n, uint8_t seed) {
  auto* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
}

bool holds(const void* p, size_t n, uint8_t seed) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != static_cast<uint8_t>(seed + i * 7)) return false;
  return true;
}

TEST(TsAllocator, ReallocKeepsTheBytesAcrossClassesAndLargeBlocks) {
  struct Case {
    size_t from, to;
  };
  const Case cases[] = {
      {0, 1},          {1, 16},        {16, 17},        {255, 256},      {256, 257},   {300, 4000},
      {4000, 300},     {4000, 900},    {65536, 65537},  {65537, 65536},  {70000, 100}, {100, 1 << 20},
      {1 << 20, 3 << 20}, {3 << 20, 1 << 20}, {65535, 16}, {513, 512},
  };
  for (const Case& c : cases) {
    void* p = alloc::allocate(c.from);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    fill(p, c.from, 3);
    void* q = alloc::reallocate(p, c.to);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(holds(q, c.from < c.to ? c.from : c.to, 3)) << c.from << " -> " << c.to;
    fill(q, c.to, 5);  // the whole new size is writable
    alloc::release(q);
  }
  alloc::release(nullptr);
  void* fresh = alloc::reallocate(nullptr, 40);
  fill(fresh, 40, 1);
  alloc::release(fresh);
}

TEST(TsAllocator, ZeroedBlocksAreZeroEvenWhenRecycled) {
  for (size_t n : {size_t{24}, size_t{1000}, size_t{200000}}) {
    void* p = alloc::allocate(n);
    std::memset(p, 0xff, n);
    alloc::release(p);
    auto* z = static_cast<const uint8_t*>(alloc::allocate_zeroed(n / 8, 8));
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(z[i], 0u) << n << " at " << i;
    alloc::release(const_cast<uint8_t*>(z));
  }
  void* empty = alloc::allocate_zeroed(0, 8);
  alloc::release(empty);
  EXPECT_DEATH(alloc::allocate_zeroed(SIZE_MAX / 2, 4), "failed to allocate");
}

size_t heap_in_use() {
#if defined(__GLIBC__)
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
#else
  return 0;
#endif
}

// A thread keeps what it frees for reuse, up to its cap; the rest goes back,
// and what it keeps goes back when it ends.
TEST(TsAllocator, ThreadKeepsAtMostItsCap) {
  const size_t before = heap_in_use();
  std::thread([] {
    std::vector<void*> blocks;
    const size_t n = 4096, count = 4 * alloc::kThreadCacheBytes / n;
    for (size_t i = 0; i < count; ++i) blocks.push_back(alloc::allocate(n));
    for (void* p : blocks) alloc::release(p);
    const size_t kept = alloc::thread_cached_bytes();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, alloc::kThreadCacheBytes);
    void* again = alloc::allocate(n);
    EXPECT_LT(alloc::thread_cached_bytes(), kept);  // served from the kept blocks
    alloc::release(again);
  }).join();
  EXPECT_LT(heap_in_use(), before + alloc::kThreadCacheBytes / 4);
}

// Trees made on one thread and freed on another, as the pool may do: the
// freed blocks join the freeing thread's lists and serve its next parses.
TEST(TsAllocator, TreesOutliveAndCrossTheirThreads) {
  const std::string src = "package p\n\nfunc f(a int) int {\n\treturn g(a, []int{1, 2})\n}\n";
  std::vector<Tree> trees(4);
  std::vector<std::thread> makers;
  for (size_t i = 0; i < trees.size(); ++i)
    makers.emplace_back([&, i] {
      Parser p(Grammar::Go);
      for (int round = 0; round < 50; ++round) {
        auto t = p.parse(src);
        ASSERT_TRUE(t);
        trees[i] = std::move(*t);
      }
    });
  for (auto& m : makers) m.join();
  Parser p(Grammar::Go);
  for (Tree& t : trees) {
    ASSERT_TRUE(t);
    size_t named = 0;
    walk_preorder(t.root(), [&](Node n) {
      named += n.is_named();
      return true;
    });
    EXPECT_GT(named, 10u);
    t = Tree();
    auto again = p.parse(src);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->root().kind(), "source_file");
  }
  if (alloc::installed()) {
    EXPECT_GT(alloc::thread_cached_bytes(), 0u);
  }
}

// Blocks of every size made, grown, shrunk and freed inside an arena keep
// their bytes; nested arenas give back only when the outermost closes.
TEST(TsAllocator, ArenaBlocksKeepTheirBytesUntilItCloses) {
  if (!alloc::installed()) GTEST_SKIP() << "the runtime keeps the C heap here";
  alloc::Arena arena;
  const size_t sizes[] = {1, 16, 17, 300, 4000, 65536, 65537, 200000};
  std::vector<std::pair<void*, size_t>> kept;
  {
    alloc::Arena inner;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      void* p = alloc::allocate(sizes[i]);
      EXPECT_TRUE(alloc::arena_holds(p));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      fill(p, sizes[i], static_cast<uint8_t>(i));
      kept.emplace_back(p, sizes[i]);
    }
  }
  // Freed blocks are reused, grown ones move within the arena.
  for (int round = 0; round < 3; ++round) {
    void* t = alloc::allocate(48);
    alloc::release(t);
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    auto& [p, n] = kept[i];
    ASSERT_TRUE(holds(p, n, static_cast<uint8_t>(i))) << n;
    const size_t to = i % 2 ? n * 3 + 1 : n / 5 + 1;
    p = alloc::reallocate(p, to);
    EXPECT_TRUE(alloc::arena_holds(p));
    ASSERT_TRUE(holds(p, std::min(n, to), static_cast<uint8_t>(i))) << n << " -> " << to;
    n = to;
    fill(p, n, static_cast<uint8_t>(i + 1));
  }
  for (size_t i = 0; i < kept.size(); i += 2) alloc::release(kept[i].first);
  for (size_t i = 1; i < kept.size(); i += 2) ASSERT_TRUE(holds(kept[i].first, kept[i].second, static_cast<uint8_t>(i + 1)));
}

// What is made under a pause outlives the arena, even when it grows inside
// it; a thread's reused cursor is such a block, read file after file.
TEST(TsAllocator, PausedBlocksAndTheThreadCursorOutliveArenas) {
  if (!alloc::installed()) GTEST_SKIP() << "the runtime keeps the C heap here";
  void* lasting = nullptr;
  {
    alloc::Arena arena;
    {
      alloc::ArenaPause pause;
      lasting = alloc::allocate(24);
    }
    EXPECT_FALSE(alloc::arena_holds(lasting));
    fill(lasting, 24, 9);
    lasting = alloc::reallocate(lasting, 5000);
    lasting = alloc::reallocate(lasting, 100000);
    EXPECT_FALSE(alloc::arena_holds(lasting));
  }
  EXPECT_TRUE(holds(lasting, 24, 9));
  alloc::release(lasting);

  std::thread([] {
    std::string src = "package p\n\n";
    for (int i = 0; i < 40; ++i) src += "func f" + std::to_string(i) + "(a int) int { return g(a, []int{1, 2}) }\n";
    for (int file = 0; file < 20; ++file) {
      alloc::Arena arena;
      Parser p(Grammar::Go);
      auto t = p.parse(src);
      ASSERT_TRUE(t);
      EXPECT_TRUE(alloc::arena_holds(t->root().raw().tree));
      size_t named = 0;
      for (Node d : named_children(t->root()))
        for (Node k : named_children(d)) named += k.is_named();
      EXPECT_GT(named, 80u);
    }
    // Outside any arena the runtime's blocks come from the heap again.
    Parser p(Grammar::Go);
    auto t = p.parse(src);
    ASSERT_TRUE(t);
    EXPECT_FALSE(alloc::arena_holds(t->root().raw().tree));
    EXPECT_EQ(named_children(t->root()).size(), 41u);
  }).join();
}

// Inside an arena a bound counts what the runtime holds: blocks freed give
// their room back, and the block that would pass it throws. Outside an
// arena nothing is bounded.
TEST(TsAllocator, ParseBoundCountsHeldBytesAndThrowsPastThem) {
  if (!alloc::installed()) GTEST_SKIP() << "the runtime keeps the C heap here";
  {
    alloc::ParseBound bound(1000);
    alloc::release(alloc::allocate(100000));
  }
  alloc::Arena arena;
  {
    alloc::ParseBound bound(256 << 10);
    for (int i = 0; i < 200; ++i) {
      void* p = alloc::allocate(4000);
      p = alloc::reallocate(p, 40000);
      p = alloc::reallocate(p, 100);
      alloc::release(alloc::reallocate(p, 60000));
    }
    std::vector<void*> held;
    EXPECT_THROW(for (;;) held.push_back(alloc::allocate(1000)), alloc::BoundPassed);
    EXPECT_EQ(held.size(), 256u);  // blocks of 1 KiB
    EXPECT_THROW(alloc::allocate(100000), alloc::BoundPassed);
    alloc::release(held.back());
    held.back() = alloc::allocate(1000);
  }
  alloc::release(alloc::allocate(size_t{1} << 20));
}

// Blocks of the C heap made while a bound stands are freed with a bound that
// was passed (they belong to the runtime object it abandoned), kept with one
// that was not; one freed meanwhile is not freed again.
TEST(TsAllocator, HeapBlocksGrownUnderAPassedBoundAreFreed) {
  if (!alloc::installed()) GTEST_SKIP() << "the runtime keeps the C heap here";
  const size_t grown = size_t{8} << 20;
  for (bool pass : {false, true}) {
    void* lasting = nullptr;
    {
      alloc::ArenaPause pause;
      lasting = alloc::allocate(24);
    }
    fill(lasting, 24, 4);
    const size_t before = heap_in_use();
    {
      alloc::Arena arena;
      alloc::ParseBound bound(grown + (1 << 20));
      lasting = alloc::reallocate(lasting, 300);
      lasting = alloc::reallocate(lasting, grown / 2);
      lasting = alloc::reallocate(lasting, grown);
      {
        alloc::ArenaPause pause;
        alloc::release(alloc::reallocate(alloc::allocate(5000), 200000));
      }
      if (pass) {
        EXPECT_THROW(alloc::allocate(2 << 20), alloc::BoundPassed);
      }
    }
    if (pass) {
      EXPECT_LT(heap_in_use(), before + grown / 8);
    } else {
      EXPECT_GT(heap_in_use(), before + grown / 2);
      EXPECT_TRUE(holds(lasting, 24, 4));
      alloc::release(lasting);
    }
  }
}

// Unclosed shapes on which the runtime's error recovery takes memory as the
// square of their length: gigabytes at these sizes. The parse is refused at
// its bound, and the parser parses the next file, whether it was made in the
// file's arena (as the build makes it) or before it, and then outlives it.
// Refusals leave no more than a few kilobytes behind.
TEST(TsAllocator, ParseRefusedAtItsMemoryBoundLeavesTheParserWorking) {
  if (!alloc::installed()) GTEST_SKIP() << "the runtime keeps the C heap here";
  struct Case {
    Grammar g;
    std::string unit;
    size_t times;
    std::string next;
    std::string_view root;
  };
  const Case cases[] = {
      {Grammar::Go, "%w[", 20000, "package p\n\nfunc f() int { return g([]int{1}) }\n", "source_file"},
      {Grammar::CSharp, "a<", 20000, "class A { int F() { return G(new[] { 1 }); } }\n", "compilation_unit"},
  };
  for (const Case& c : cases) {
    std::string src;
    for (size_t i = 0; i < c.times; ++i) src += c.unit;
    std::thread([&] {
      auto parses = [&](Parser& p) {
        auto t = p.parse(c.next);
        return t && t->root().kind() == c.root && !t->root().has_error();
      };
      auto refused = [&](Parser& p) {
        ParseBudget budget(600000);
        const bool none = !p.parse(src);
        return none && budget.memory_passed() == parse_memory_bound(src.size()) && !budget.cancelled();
      };
      Parser lasting(c.g);
      size_t before = 0;
      for (int round = 0; round < 3; ++round) {
        {
          alloc::Arena arena;
          Parser p(c.g);
          EXPECT_TRUE(refused(p)) << grammar_name(c.g);
          EXPECT_TRUE(parses(p)) << grammar_name(c.g);
        }
        {
          alloc::Arena arena;
          EXPECT_TRUE(refused(lasting)) << grammar_name(c.g);
        }
        // The next file's arena reuses the slabs; the lasting parser's
        // replacement is not among them.
        {
          alloc::Arena arena;
          Parser p(c.g);
          for (int i = 0; i < 20; ++i) EXPECT_TRUE(parses(p));
        }
        EXPECT_TRUE(parses(lasting)) << grammar_name(c.g);
        if (round == 0) before = heap_in_use();
      }
      EXPECT_LT(heap_in_use(), before + 2 * 16384) << grammar_name(c.g);
    }).join();
  }
}

TEST(TsAllocator, ParseMemoryBoundGrowsWithTheTextUpToItsCap) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  EXPECT_EQ(tarv_ts::parse_memory_bound(0), 64 * kMiB);
  EXPECT_EQ(tarv_ts::parse_memory_bound(100000), 64 * kMiB + 100000 * 1024);
  // A file of the walk's largest size is held to the cap, not four gigabytes.
  EXPECT_EQ(tarv_ts::parse_memory_bound(4 * kMiB), tarv_ts::kMaxParseMemory);
  EXPECT_EQ(tarv_ts::parse_memory_bound(SIZE_MAX / 2048), tarv_ts::kMaxParseMemory);
}

}  // namespace allocator_test
