#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/cell.h"
#include "core/src/node.h"

namespace tarv_core {
namespace cell_test {

SharedText file_text(std::string s) { return tarv_core::make_shared_text(std::move(s)); }

// Owned and sliced payloads with the same bytes are the same payload: equal,
// ordered alike against every other payload, hashed alike.
TEST(CellPayloadTest, SliceAndOwnedAgreeOnBytes) {
  const SharedText file = file_text("func a() {}\nfunc b() {}\n");
  const CellPayload slice = CellPayload::slice(PayloadKind::Text, file, 12, 11);
  const CellPayload owned = CellPayload::text("func b() {}");
  ASSERT_TRUE(slice.is_slice());
  ASSERT_FALSE(owned.is_slice());
  EXPECT_EQ(slice.view(), "func b() {}");
  EXPECT_EQ(slice, owned);
  EXPECT_EQ(slice <=> owned, std::strong_ordering::equal);
  EXPECT_EQ(hash_cell(Cell{CellTypeId{1}, slice}), hash_cell(Cell{CellTypeId{1}, owned}));
  EXPECT_EQ(std::hash<Cell>()(Cell{CellTypeId{1}, slice}), std::hash<Cell>()(Cell{CellTypeId{1}, owned}));

  // The order against others is the order of the bytes, then the variant.
  const CellPayload others[] = {CellPayload::text("func a"), CellPayload::text("func c"),
                                CellPayload::text("func b() {}x"), CellPayload::json("func b() {}")};
  for (const CellPayload& o : others) {
    EXPECT_EQ(slice <=> o, owned <=> o) << o.view();
    EXPECT_EQ(o <=> slice, o <=> owned) << o.view();
    EXPECT_NE(slice, o) << o.view();
  }
  // Kind still counts: a JSON slice of the same bytes is another payload.
  EXPECT_NE(CellPayload::slice(PayloadKind::Json, file, 12, 11), owned);
}

TEST(CellPayloadTest, SliceRangesAndFallbacks) {
  const SharedText file = file_text("abcdef");
  struct Case {
    size_t offset, length;
    const char* want;
  } cases[] = {{0, 6, "abcdef"}, {2, 2, "cd"}, {4, 10, "ef"}, {9, 1, ""}, {3, 0, ""}};
  for (const Case& c : cases)
    EXPECT_EQ(CellPayload::slice(PayloadKind::Text, file, c.offset, c.length).view(), c.want)
        << c.offset << "+" << c.length;
  EXPECT_EQ(CellPayload::slice(PayloadKind::Text, nullptr, 0, 3).view(), "");

  // A view into the text is sliced; anything else is copied.
  const std::string_view inside = std::string_view(*file).substr(1, 3);
  const CellPayload in = CellPayload::text_in(file, inside);
  EXPECT_TRUE(in.is_slice());
  EXPECT_EQ(in.shared_text(), file.get());
  EXPECT_EQ(in.view(), "bcd");
  const std::string elsewhere = "bcd";
  const CellPayload copied = CellPayload::text_in(file, elsewhere);
  EXPECT_FALSE(copied.is_slice());
  EXPECT_EQ(copied, in);
}

// Copies, moves and assignments across the two storages keep the bytes, and
// writing an owned value over a slice leaves the shared text untouched.
TEST(CellPayloadTest, CopyMoveAndAssignAcrossStorages) {
  const SharedText file = file_text("shared text");
  CellPayload a = CellPayload::slice(PayloadKind::Text, file, 0, 6);
  CellPayload b = CellPayload::json("{\"k\":1}");
  CellPayload c = a;
  EXPECT_EQ(c.view(), "shared");
  EXPECT_EQ(c.shared_text(), file.get());
  c = b;
  EXPECT_FALSE(c.is_slice());
  EXPECT_EQ(c, b);
  c = a;
  EXPECT_TRUE(c.is_slice());
  EXPECT_EQ(c, a);
  CellPayload moved = std::move(c);
  EXPECT_EQ(moved.view(), "shared");
  EXPECT_TRUE(c.empty()) << "a moved-from slice reads as empty";
  CellPayload other = CellPayload::slice(PayloadKind::Text, file, 7, 4);
  other = std::move(moved);
  EXPECT_EQ(other.view(), "shared");
  EXPECT_TRUE(moved.empty());
  b = std::move(other);
  EXPECT_TRUE(b.is_text());
  EXPECT_EQ(b.view(), "shared");
  EXPECT_TRUE(other.empty());
  b.assign("over");
  EXPECT_FALSE(b.is_slice());
  EXPECT_EQ(b.view(), "over");
  EXPECT_EQ(*file, "shared text");
  CellPayload d = CellPayload::slice(PayloadKind::Text, file, 7, 4);
  d.assign(d.view());  // from its own bytes
  EXPECT_EQ(d.view(), "text");
  EXPECT_EQ(std::move(a).take(), "shared");
  EXPECT_EQ(file.use_count(), 2) << "the file and `a`; nothing else holds it";
}

// A slice keeps its file text alive after every other holder let it go: the
// nodes that made it, and the text's first owner.
TEST(CellPayloadTest, SliceOutlivesItsMaker) {
  std::vector<Cell> kept;
  {
    SharedText file = file_text(std::string(1000, 'x') + "package main");
    std::vector<Node> graph(1);
    graph[0].cells.push_back(Cell{CellTypeId{1}, CellPayload::slice(PayloadKind::Text, file, 1000, 12)});
    file.reset();
    kept = graph[0].cells;
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].payload.view(), "package main");
  EXPECT_EQ(kept[0].payload, CellPayload::text("package main"));
}


// A spelt payload is the bytes it stands for: equal to, ordered and hashed
// like an owned payload of those bytes, and spelt alike through every reader.
TEST(CellPayloadTest, SpeltAgreesWithOwnedBytes) {
  const SharedText tmpl = file_text("{\"file\":\"a.go\",\"start_line\":,\"end_line\":}");
  const CellPayload spelt = CellPayload::spelt(PayloadKind::Json, tmpl, {{28, 7}, {40, 120}});
  const CellPayload owned = CellPayload::json("{\"file\":\"a.go\",\"start_line\":7,\"end_line\":120}");
  ASSERT_TRUE(spelt.is_spelt());
  std::string scratch;
  EXPECT_EQ(spelt.view_in(scratch), owned.view());
  EXPECT_EQ(spelt.str(), owned.view());
  EXPECT_EQ(spelt.size(), owned.size());
  EXPECT_EQ(spelt, owned);
  EXPECT_EQ(spelt <=> owned, std::strong_ordering::equal);
  EXPECT_EQ(hash_cell(Cell{CellTypeId{3}, spelt}), hash_cell(Cell{CellTypeId{3}, owned}));
  EXPECT_EQ(std::hash<Cell>()(Cell{CellTypeId{3}, spelt}), std::hash<Cell>()(Cell{CellTypeId{3}, owned}));

  // Against other payloads, spelt or not, it orders as its bytes do; "10"
  // sorts before "7" as bytes, whatever the numbers say.
  const CellPayload others[] = {
      CellPayload::spelt(PayloadKind::Json, tmpl, {{28, 10}, {40, 120}}),
      CellPayload::spelt(PayloadKind::Json, tmpl, {{28, 7}, {40, 12}}),
      CellPayload::spelt(PayloadKind::Json, tmpl, {{28, 8}, {40, 0}}),
      CellPayload::spelt(PayloadKind::Text, tmpl, {{28, 7}, {40, 120}}),
      CellPayload::json("{\"file\":\"a.go\",\"start_line\":7,\"end_line\":1200}"),
      CellPayload::json("{\"file\":\"b.go\"}"),
  };
  for (const CellPayload& o : others) {
    const CellPayload o_owned{o.kind, o.str()};
    EXPECT_EQ(spelt <=> o, owned <=> o_owned) << o.str();
    EXPECT_EQ(o <=> spelt, o_owned <=> owned) << o.str();
    EXPECT_NE(spelt, o) << o.str();
    EXPECT_EQ(o, o_owned);
  }
  // `view()` spells once and keeps it; the view stays put.
  const std::string_view kept = spelt.view();
  EXPECT_EQ(kept, owned.view());
  EXPECT_EQ(spelt.view().data(), kept.data());
  EXPECT_EQ(spelt.view_in(scratch).data(), kept.data());

  // A place out of order or past the template, or a third hole, gives the
  // same bytes owned.
  const CellPayload fallback = CellPayload::spelt(PayloadKind::Json, tmpl, {{40, 120}, {28, 7}});
  EXPECT_FALSE(fallback.is_spelt());
  const CellPayload none = CellPayload::spelt(PayloadKind::Text, file_text("line"), {});
  EXPECT_TRUE(none.is_spelt());
  EXPECT_EQ(none, CellPayload::text("line"));
  EXPECT_EQ(CellPayload::spelt(PayloadKind::Text, file_text("ab"), {{1, 0}, {1, 42}, {2, 9}}).view(), "a042b9");

  // Places up to the farthest a payload keeps stay spelt; one beyond gives
  // the same bytes owned.
  const SharedText wide = file_text(std::string(CellPayload::kMaxPlace + 10, 'x'));
  for (const uint32_t at : {CellPayload::kMaxPlace, CellPayload::kMaxPlace + 1}) {
    const CellPayload p = CellPayload::spelt(PayloadKind::Text, wide, {{5, 1}, {at, 42}});
    EXPECT_EQ(p.is_spelt(), at <= CellPayload::kMaxPlace) << at;
    EXPECT_EQ(p.view(), std::string(5, 'x') + "1" + std::string(at - 5, 'x') + "42" + std::string(wide->size() - at, 'x'));
  }
}

// Owned bytes of every length, kept in place or in a block of their own,
// copy, move and assign whole; a copy is its own, and the cell stays small.
TEST(CellPayloadTest, OwnedBytesOfEveryLength) {
  static_assert(sizeof(Cell) == 32);
  for (const size_t n : {0, 1, 22, 23, 24, 25, 1000}) {
    SCOPED_TRACE(n);
    const std::string bytes(n, 'q');
    CellPayload a = CellPayload::bytes(bytes);
    EXPECT_EQ(a.view(), bytes);
    EXPECT_EQ(a.size(), n);
    CellPayload copy = a;
    a.assign("other");
    EXPECT_EQ(copy.view(), bytes);
    CellPayload moved = std::move(copy);
    EXPECT_EQ(moved.view(), bytes);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.kind, PayloadKind::Bytes);
    moved.assign(moved.view().substr(n / 2));  // from its own bytes
    EXPECT_EQ(moved.view(), bytes.substr(n / 2));
    a = moved;
    EXPECT_EQ(a, moved);
    Cell cell{CellTypeId{7}, std::move(moved)};
    EXPECT_EQ(cell.cell_type, CellTypeId{7});
    EXPECT_EQ(cell.payload.view(), bytes.substr(n / 2));
    cell.payload = CellPayload::text(bytes);
    EXPECT_EQ(cell.cell_type, CellTypeId{7}) << "the payload's bytes leave the type alone";
    EXPECT_EQ(cell.payload.view(), bytes);
  }
}

// A held template or file text is shared by each payload made from it, the
// holder's handle left as it was; one handed over is taken, not copied.
TEST(CellPayloadTest, HeldTextsAreSharedAndGivenOnesTaken) {
  const SharedText tmpl = file_text("{\"line\":}");
  {
    const CellPayload a = CellPayload::spelt(PayloadKind::Json, tmpl, {{8, 7}});
    const CellPayload b = CellPayload::spelt(PayloadKind::Json, tmpl, {{8, 70}});
    EXPECT_EQ(a.template_text(), tmpl.get());
    EXPECT_EQ(b.template_text(), tmpl.get());
    EXPECT_EQ(tmpl.use_count(), 3);
    EXPECT_EQ(a.view(), "{\"line\":7}");
    EXPECT_EQ(b.view(), "{\"line\":70}");
    const CellPayload s = CellPayload::slice(PayloadKind::Text, tmpl, 2, 4);
    EXPECT_EQ(s.shared_text(), tmpl.get());
    EXPECT_EQ(s.view(), "line");
  }
  EXPECT_EQ(tmpl.use_count(), 1);

  SharedText given = file_text("{\"line\":}");
  const std::string* text = given.get();
  const CellPayload taken = CellPayload::spelt(PayloadKind::Json, std::move(given), {{8, 1}});
  EXPECT_EQ(given, nullptr);
  EXPECT_EQ(taken.template_text(), text);
  SharedText file = file_text("abcdef");
  const CellPayload sliced = CellPayload::slice(PayloadKind::Bytes, std::move(file), 1, 3);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(sliced.view(), "bcd");

  // Holes that do not fit leave a held template untouched; no template at
  // all gives an empty payload.
  const CellPayload late = CellPayload::spelt(PayloadKind::Json, tmpl, {{10, 1}});
  EXPECT_FALSE(late.is_spelt());
  EXPECT_EQ(late.view(), "{\"line\":}1");
  EXPECT_EQ(tmpl.use_count(), 1);
  const CellPayload none = CellPayload::spelt(PayloadKind::Json, SharedText(), {{0, 1}});
  EXPECT_FALSE(none.is_spelt());
  EXPECT_TRUE(none.empty());
}

// Copies, moves and assignments of a spelt payload keep its bytes and share
// its template; the text `view()` kept is the payload's own.
TEST(CellPayloadTest, SpeltCopyMoveAndAssign) {
  const SharedText tmpl = file_text("{\"line\":}");
  CellPayload a = CellPayload::spelt(PayloadKind::Json, tmpl, {{8, 42}});
  (void)a.view();
  CellPayload b = a;
  EXPECT_EQ(b.template_text(), tmpl.get());
  EXPECT_EQ(b.view(), "{\"line\":42}");
  EXPECT_NE(b.view().data(), a.view().data());
  CellPayload c = CellPayload::text("owned text that is long enough for the heap");
  c = a;
  EXPECT_TRUE(c.is_spelt());
  EXPECT_EQ(c, a);
  CellPayload moved = std::move(c);
  EXPECT_EQ(moved.view(), "{\"line\":42}");
  EXPECT_TRUE(c.empty());
  EXPECT_FALSE(c.is_spelt());
  CellPayload slice = CellPayload::slice(PayloadKind::Text, file_text("xyz"), 1, 2);
  slice = std::move(moved);
  EXPECT_TRUE(slice.is_spelt());
  EXPECT_EQ(slice.kind, PayloadKind::Json);
  EXPECT_EQ(slice.view(), "{\"line\":42}");
  slice.assign("plain");
  EXPECT_FALSE(slice.is_spelt());
  EXPECT_EQ(slice.view(), "plain");
  CellPayload d = a;
  d.assign(d.view());  // from its own kept bytes
  EXPECT_EQ(d.view(), "{\"line\":42}");
  EXPECT_EQ(std::move(a).take(), "{\"line\":42}");
  EXPECT_EQ(tmpl.use_count(), 3) << "the template, `a` and `b`";
}

// A move hands over every storage whole: the bytes, the shared text or
// template and a spelt payload's kept text (the same buffer, not spelt
// again), over a payload of any storage; the moved-from payload reads as
// empty owned bytes and takes a new value. A list of cells growing moves
// them alike. Nothing is held twice or lost: the shared texts' counts come
// back to their holders alone.
TEST(CellPayloadTest, MoveHandsOverEveryStorage) {
  const SharedText file = file_text("package main");
  const SharedText tmpl = file_text("{\"line\":}");
  const auto make = [&](int which) {
    switch (which) {
      case 0: return CellPayload::text("short");
      case 1: return CellPayload::bytes(std::string(64, 'b'));
      case 2: return CellPayload::slice(PayloadKind::Text, file, 8, 4);
      case 3: return CellPayload::spelt(PayloadKind::Json, tmpl, {{8, 42}});
      default: {
        CellPayload p = CellPayload::spelt(PayloadKind::Json, tmpl, {{8, 7}});
        (void)p.view();  // keeps its text
        return p;
      }
    }
  };
  constexpr int kStorages = 5;
  const auto expect_handed_over = [](const CellPayload& to, const CellPayload& like, const char* kept,
                                     const CellPayload& from) {
    EXPECT_EQ(to, like);
    EXPECT_EQ(to.kind, like.kind);
    EXPECT_EQ(to.shared_text(), like.shared_text());
    EXPECT_EQ(to.template_text(), like.template_text());
    if (kept) {
      EXPECT_EQ(to.view().data(), kept) << "the kept text moves with the payload";
    }
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(from.view(), "");
    EXPECT_FALSE(from.is_slice());
    EXPECT_FALSE(from.is_spelt());
  };
  for (int src = 0; src < kStorages; ++src) {
    SCOPED_TRACE(src);
    const CellPayload like = make(src);
    CellPayload a = make(src);
    const char* kept = src == 4 ? a.view().data() : nullptr;
    CellPayload b = std::move(a);
    expect_handed_over(b, like, kept, a);
    for (int dst = 0; dst < kStorages; ++dst) {
      SCOPED_TRACE(dst);
      CellPayload c = make(dst);
      c = std::move(b);
      expect_handed_over(c, like, kept, b);
      b = std::move(c);
      expect_handed_over(b, like, kept, c);
      c = make(dst);  // a moved-from payload takes a new value
      EXPECT_EQ(c, make(dst));
    }
    a.assign("again");
    EXPECT_EQ(a.view(), "again");
  }

  std::vector<Cell> cells;
  std::vector<const char*> kept_texts;
  for (uint32_t i = 0; i < 100; ++i) {
    cells.push_back(Cell{CellTypeId{i}, CellPayload::spelt(PayloadKind::Json, tmpl, {{8, i}})});
    kept_texts.push_back(cells.back().payload.view().data());
  }
  for (uint32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(cells[i].payload.view().data(), kept_texts[i]);
    EXPECT_EQ(cells[i].payload.view(), "{\"line\":" + std::to_string(i) + "}");
  }
  cells.clear();
  EXPECT_EQ(file.use_count(), 1);
  EXPECT_EQ(tmpl.use_count(), 1);
}

}  // namespace cell_test
}  // namespace tarv_core
