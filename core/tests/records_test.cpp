#include <algorithm>
#include <string>
#include <unordered_set>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_core {
namespace records_test {

std::string joined(std::string_view domain, uint64_t repo, uint32_t kind, std::string_view qname) {
  std::string s(domain);
  s.push_back('\xFF');
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(repo >> (8 * i)));
  s.push_back('\xFF');
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(kind >> (8 * i)));
  s.push_back('\xFF');
  s += qname;
  return s;
}

TEST(NodeIdTest, KnownValues) {
  struct Case {
    uint64_t repo;
    uint32_t kind;
    const char* qname;
    uint64_t want;
  } cases[] = {
      {1, 3, "main", 0xcda08b6a11251b91ULL},
      {2, 3, "main", 0x24afd6d6e157990fULL},
      {1, 4, "main", 0xfd63708cf2b55182ULL},
      {1, 3, "mainx", 0xfc488f6ed4847387ULL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NodeId::from_parts("code", RepoId(c.repo), c.kind, c.qname).value, c.want) << c.qname;
}

TEST(NodeIdTest, EqualsHashOfJoinedBytes) {
  // Every qname length through several stripes (the hash has separate paths
  // for each tail length), out-of-table kinds, and other domains.
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + (i * 7) % 26));
  text[100] = '\xFF';
  for (const char* domain : {"code", "", "cod", "docs-domain"})
    for (uint32_t kind : {0u, 3u, 50u, 0xFFFFFFFFu})
      for (size_t n = 0; n <= text.size(); n += (std::string_view(domain) == "code" ? 1 : 37)) {
        const std::string_view q = std::string_view(text).substr(0, n);
        const uint64_t repo = 0x0102030405060708ULL * (kind + 1);
        std::string bytes = joined(domain, repo, kind, q);
        ASSERT_EQ(NodeId::from_parts(domain, RepoId(repo), kind, q).value, XXH64(bytes.data(), bytes.size(), 0))
            << domain << " " << kind << " " << n;
      }
  EXPECT_EQ(joined("code", 1, 3, "").size(), 19u);
  EXPECT_EQ(NodeId::from_parts("", RepoId(0), 0, "").value, XXH64("\xFF\0\0\0\0\0\0\0\0\xFF\0\0\0\0\xFF", 15, 0));
}

TEST(NodeIdTest, RepoIdAndDebugText) {
  EXPECT_EQ(RepoId::from_canonical("").value, XXH64(nullptr, 0, 0));
  EXPECT_EQ(RepoId::from_canonical("cross_stack").value, XXH64("cross_stack", 11, 0));
  EXPECT_EQ(debug_text(NodeId(42)), "NodeId(42)");
  EXPECT_EQ(debug_text(NodeId(UINT64_MAX)), "NodeId(18446744073709551615)");
}

TEST(ConfidenceTest, OrdinalsAndText) {
  EXPECT_LT(Confidence::Strong, Confidence::Medium);
  EXPECT_LT(Confidence::Medium, Confidence::Weak);
  for (Confidence c : {Confidence::Strong, Confidence::Medium, Confidence::Weak}) {
    EXPECT_EQ(confidence_from_text(confidence_text(c)), c);
    EXPECT_EQ(confidence_from_ordinal(ordinal(c)), c);
  }
  EXPECT_EQ(confidence_text(Confidence::Medium), "medium");
  EXPECT_FALSE(confidence_from_ordinal(3));
  EXPECT_FALSE(confidence_from_text("Strong"));
}

Cell text(CellTypeId t, std::string s) { return {t, CellPayload::text(std::move(s))}; }
Cell json(CellTypeId t, std::string s) { return {t, CellPayload::json(std::move(s))}; }

Edge edge(uint64_t from, uint64_t to, uint32_t cat, Confidence conf, EdgeCells cells = {}) {
  return Edge{NodeId(from), NodeId(to), cat, conf, std::move(cells)};
}

TEST(EdgeTest, CanonicalOrder) {
  // Each pair: a sorts strictly before b.
  struct Case {
    Edge a, b;
  } cases[] = {
      {edge(1, 2, 30, Confidence::Weak), edge(1, 3, 1, Confidence::Strong)},
      {edge(1, 2, 4, Confidence::Weak), edge(2, 1, 4, Confidence::Strong)},
      {edge(1, 2, 4, Confidence::Weak), edge(1, 2, 5, Confidence::Strong)},
      {edge(1, 2, 4, Confidence::Strong), edge(1, 2, 4, Confidence::Weak)},
      {edge(1, 2, 4, Confidence::Strong), edge(1, 2, 4, Confidence::Strong, {text(1, "")})},
      {edge(1, 2, 4, Confidence::Strong, {text(3, "z")}), edge(1, 2, 4, Confidence::Strong, {text(21, "a")})},
      {edge(1, 2, 4, Confidence::Strong, {text(3, "b")}), edge(1, 2, 4, Confidence::Strong, {json(3, "a")})},
      {edge(1, 2, 4, Confidence::Strong, {text(3, "ab")}), edge(1, 2, 4, Confidence::Strong, {text(3, "b")})},
      {edge(1, 2, 4, Confidence::Strong, {text(3, "a")}), edge(1, 2, 4, Confidence::Strong, {text(3, "ab")})},
      // Bytes compare unsigned: 0x7F before 0x80.
      {edge(1, 2, 4, Confidence::Strong, {text(3, "\x7F")}), edge(1, 2, 4, Confidence::Strong, {text(3, "\x80")})},
      {edge(1, 2, 4, Confidence::Strong, {text(3, "a")}),
       edge(1, 2, 4, Confidence::Strong, {text(3, "a"), text(1, "a")})},
      // Ids compare unsigned.
      {edge(1, 2, 4, Confidence::Strong), edge(0x8000000000000000ULL, 0, 0, Confidence::Strong)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(canonical_edge_cmp(c.a, c.b) < 0);
    EXPECT_TRUE(canonical_edge_cmp(c.b, c.a) > 0);
    EXPECT_TRUE(canonical_edge_cmp(c.a, c.a) == 0);
    EXPECT_NE(c.a, c.b);
  }
}

TEST(EdgeTest, CellOrderMakesDistinctEdges) {
  Edge a = edge(1, 2, 4, Confidence::Strong, {text(3, "p"), json(21, "{}")});
  Edge b = edge(1, 2, 4, Confidence::Strong, {json(21, "{}"), text(3, "p")});
  EXPECT_NE(a, b);
  EXPECT_TRUE(canonical_edge_cmp(a, b) != 0);
  EXPECT_NE(std::hash<Edge>{}(a), std::hash<Edge>{}(b));
  std::unordered_set<Edge> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
  Edge a2 = a;
  EXPECT_EQ(std::hash<Edge>{}(a), std::hash<Edge>{}(a2));
  // A sort by the canonical order puts equal edges together whatever the input order.
  std::vector<Edge> v1{b, a, a2}, v2{a, b, a2};
  std::sort(v1.begin(), v1.end(), CanonicalEdgeLess{});
  std::sort(v2.begin(), v2.end(), CanonicalEdgeLess{});
  EXPECT_EQ(v1, v2);
}

TEST(EdgeTest, CellLookupAndWithCell) {
  Edge e = edge(1, 2, 4, Confidence::Strong).with_cell(json(21, "first")).with_cell(json(21, "second"));
  ASSERT_EQ(e.cells.size(), 2u);
  ASSERT_NE(e.cell(21), nullptr);
  EXPECT_EQ(e.cell(21)->payload.str(), "first");
  EXPECT_EQ(e.cells.back().payload.str(), "second");
  EXPECT_EQ(e.cell(3), nullptr);
  EXPECT_EQ(edge(1, 2, 4, Confidence::Strong).cell(21), nullptr);
  const Edge base = edge(1, 2, 4, Confidence::Strong);
  Edge copy = base.with_cell(text(1, "x"));
  EXPECT_TRUE(base.cells.empty());
  EXPECT_EQ(copy.cells.size(), 1u);
}

// Whatever is done to an edge's cells leaves its own fields, kept in the
// list's spare bytes, as they were; a list grown from its own cell, cut,
// resized and fitted keeps the right cells in order.
TEST(EdgeTest, CellListChangesKeepTheEdgeAndTheirOrder) {
  static_assert(sizeof(Edge) == 56);
  Edge e = edge(1, 2, 7, Confidence::Weak);
  const auto names = [&] {
    std::string out;
    for (const Cell& c : e.cells) out += c.payload.str() + ",";
    return out;
  };
  e.cells.push_back(text(1, std::string(30, 'a')));
  e.cells.push_back(e.cells[0]);  // from its own inline cell, as the list moves to the heap
  e.cells.emplace_back(e.cells[1]);
  for (const char* t : {"b", "c", "d"}) e.cells.push_back(text(2, t));
  const std::string a = std::string(30, 'a') + ",";
  EXPECT_EQ(names(), a + a + a + "b,c,d,");
  e.cells.erase(e.cells.begin(), e.cells.begin() + 3);
  EXPECT_EQ(names(), "b,c,d,");
  e.cells.resize(1);
  EXPECT_EQ(names(), "b,");
  e.cells.shrink_to_fit();
  EXPECT_EQ(e.cells.capacity(), 1u) << "one cell moves back inside";
  EXPECT_EQ(names(), "b,");
  e.cells.resize(3);
  EXPECT_EQ(e.cells.size(), 3u);
  EXPECT_TRUE(e.cells[2].payload.empty());
  e.cells.clear();
  e.cells.shrink_to_fit();
  EXPECT_TRUE(e.cells.empty());
  e.cells = {text(3, "x")};
  EXPECT_EQ(names(), "x,");
  EXPECT_EQ(e.from, NodeId{1});
  EXPECT_EQ(e.to, NodeId{2});
  EXPECT_EQ(e.category, EdgeCategoryId{7});
  EXPECT_EQ(e.confidence, Confidence::Weak);
}

// An edge's first cell is held inline and longer lists on the heap: copies
// and moves between every pair of those states keep the cells in order.
TEST(EdgeTest, CellsMoveAndCopyBetweenInlineAndHeap) {
  auto cells_of = [](size_t n) {
    EdgeCells cells;
    // Long enough that each payload's bytes sit on the heap and must follow it.
    for (size_t i = 0; i < n; ++i) cells.push_back(text(static_cast<uint32_t>(i + 1), std::string(40, char('a' + i))));
    return cells;
  };
  for (size_t from = 0; from <= 3; ++from) {
    for (size_t to = 0; to <= 3; ++to) {
      const EdgeCells want = cells_of(from);
      Edge moved = edge(1, 2, 4, Confidence::Strong, cells_of(to));
      Edge source = edge(1, 2, 4, Confidence::Strong, cells_of(from));
      moved = std::move(source);
      EXPECT_EQ(moved.cells, want) << from << " over " << to;
      Edge copied = edge(1, 2, 4, Confidence::Strong, cells_of(to));
      copied = moved;
      EXPECT_EQ(copied.cells, want) << from << " over " << to;
      Edge built(std::move(copied));
      EXPECT_EQ(built.cells, want);
      built.cells.insert(built.cells.begin(), text(9, "first"));
      ASSERT_EQ(built.cells.size(), from + 1);
      EXPECT_EQ(built.cells.front().payload.str(), "first");
      built.cells.erase(built.cells.begin());
      EXPECT_EQ(built.cells, want);
    }
  }
  Edge self = edge(1, 2, 4, Confidence::Strong, cells_of(2));
  Edge& alias = self;
  self = std::move(alias);
  EXPECT_EQ(self.cells, cells_of(2));
  // Growing and sorting a list of edges moves them: the cells go along.
  std::vector<Edge> list;
  for (uint64_t i = 0; i < 100; ++i) list.push_back(edge(100 - i, 1, 4, Confidence::Strong, cells_of(i % 3)));
  std::sort(list.begin(), list.end(), CanonicalEdgeLess{});
  for (uint64_t i = 0; i < 100; ++i) EXPECT_EQ(list[i].cells, cells_of((99 - i) % 3)) << i;
}

}  // namespace records_test
}  // namespace tarv_core

// The three table ids are distinct types: none converts into another or back
// into a plain number.
static_assert(!std::is_convertible_v<tarv_core::NodeKindId, tarv_core::CellTypeId>);
static_assert(!std::is_convertible_v<tarv_core::CellTypeId, tarv_core::EdgeCategoryId>);
static_assert(!std::is_convertible_v<tarv_core::EdgeCategoryId, tarv_core::NodeKindId>);
static_assert(!std::is_convertible_v<tarv_core::NodeKindId, uint32_t>);
