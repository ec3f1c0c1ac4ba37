#include "store/src/container.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/src/temp_tree.h"

namespace tarv_store::container {
namespace container_test {

using error::StoreErrorKind;

uint64_t u64_at(const std::string& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

void put_u64(std::string& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
void put_u32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

Container sample() {
  Container c;
  c.header = Header::for_code();
  c.repo = tarv_core::RepoId(7);
  c.nodes.push_back({tarv_core::NodeId(9), tarv_core::RepoId(7), tarv_core::Confidence::Medium,
                     {{tarv_core::CellTypeId(2), tarv_core::CellPayload::text("a doc comment longer than 8")}}});
  c.kinds = {{tarv_core::NodeId(9), tarv_core::NodeKindId(3)}, {tarv_core::NodeId(2), tarv_core::NodeKindId(1)}};
  return c;
}

std::string write_file(const tarv_testing::TempTree& t, std::string_view name, const std::string& bytes) {
  t.write(name, bytes);
  return t.path(name).string();
}

TEST(Container, PlacesSectionsAndCoreOnSixteenByteBoundaries) {
  Container bare = sample();
  auto no_sections = encode_file(bare, {});
  ASSERT_TRUE(no_sections.ok());
  EXPECT_EQ(u64_at(*no_sections, 16), 32u);
  EXPECT_EQ(no_sections->size(), 32 + u64_at(*no_sections, 24));

  Container c = sample();
  auto file = encode_file(c, {{"a", std::string(100, 'x')}, {"b", std::string(5, 'y')}});
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(c.sections.size(), 2u);
  EXPECT_EQ(c.sections[0], (SectionEntry{"a", 32, 100}));
  EXPECT_EQ(c.sections[1], (SectionEntry{"b", 144, 5}));
  EXPECT_EQ(file->substr(132, 12), std::string(12, '\0'));
  EXPECT_EQ(u64_at(*file, 16), 160u);
  EXPECT_EQ(file->substr(0, 8), "TARVGMAP");
  // kinds are sorted by node id on the way out
  EXPECT_EQ(c.kinds.front().first, tarv_core::NodeId(2));

  Container dup = sample();
  auto refused = encode_file(dup, {{"a", ""}, {"a", ""}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "corrupt .gmap: duplicate section name 'a' in one file - rebuild the graph");
}

TEST(Container, SectionsMadeAsTheyAreWrittenKeepTheirPlace) {
  // A section made piece by piece only when its place is reached gives the
  // bytes of one held whole; one that hands over more or fewer bytes than
  // it was laid out at fails the write.
  const std::string bytes = std::string(100, 'x') + std::string(7, 'q');
  auto made = [&](size_t size, std::string handed) {
    return EncodedSection("a", size, [handed](const ByteSink& sink) {
      for (size_t at = 0; at < handed.size(); at += 10)
        if (StoreStatus e = sink(std::string_view(handed).substr(at, 10))) return e;
      return StoreStatus();
    });
  };
  Container held = sample();
  const std::string expected = encode_file(held, {{"a", bytes}, {"b", "yy"}}).value();
  Container c = sample();
  EXPECT_TRUE(encode_file(c, {made(bytes.size(), bytes), {"b", "yy"}}).value() == expected);
  for (const std::string& wrong : {bytes.substr(1), bytes + "z"}) {
    Container w = sample();
    auto failed = encode_file(w, {made(bytes.size(), wrong), {"b", "yy"}});
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("took"), std::string::npos) << failed.error().message;
  }
}

TEST(Container, OverriddenCellsAreWrittenAsTheirBytesInPlace) {
  // Overrides joined from parts, over runs of records written apart and
  // records with one, two or no overridden cells, give the bytes of a
  // container whose cells hold those bytes themselves.
  constexpr uint32_t kEdges = 20000;
  Container held;
  held.header = Header::for_code();
  held.repo = tarv_core::RepoId(7);
  for (uint32_t i = 0; i < kEdges; ++i)
    held.edges.push_back({tarv_core::NodeId(i), tarv_core::NodeId(i + 1), tarv_core::EdgeCategoryId(1),
                          tarv_core::Confidence::Medium,
                          {{tarv_core::CellTypeId(2), tarv_core::CellPayload::text(fmt::format("t{}", i))},
                           {tarv_core::CellTypeId(3), tarv_core::CellPayload::text(fmt::format("a longer text {}", i))}}});
  held.nodes.push_back({tarv_core::NodeId(1), tarv_core::RepoId(7), tarv_core::Confidence::Medium,
                        {{tarv_core::CellTypeId(2), tarv_core::CellPayload::text("a doc comment longer than 8")}}});
  const std::vector<tarv_core::Edge> edges = held.edges;
  const std::vector<tarv_core::Node> nodes = held.nodes;
  std::vector<CellOverrides> parts(2);
  for (uint32_t i = 0; i < kEdges; ++i)
    for (uint32_t k = 0; k < 2; ++k) {
      if (k == 0 ? i % 7 != 0 : i % 3 != 0) continue;
      const std::string b = std::string(1 + i % 11, static_cast<char>('a' + k)) + std::to_string(i);
      ASSERT_TRUE(parts[i < 9000 ? 0 : 1].add(i, k, b));
      held.edges[i].cells[k].payload = tarv_core::CellPayload::bytes(b);
    }
  CellOverrides edge_cells, node_cells;
  ASSERT_TRUE(CellOverrides::join(parts, edge_cells));
  ASSERT_TRUE(node_cells.add(0, 0, "span"));
  held.nodes[0].cells[0].payload = tarv_core::CellPayload::bytes("span");
  const std::string expected = encode_file(held, {}).value();

  RecordsToWrite records;
  const Header header = Header::for_code();
  records.header = &header;
  records.repo = tarv_core::RepoId(7);
  records.nodes = nodes;
  records.edges = edges;
  records.node_cells = &node_cells;
  records.edge_cells = &edge_cells;
  std::vector<EncodedSection> sections;
  std::string written;
  ASSERT_FALSE(write_records_to(records, sections, [&](std::string_view b) {
    written.append(b);
    return StoreStatus();
  }));
  EXPECT_TRUE(written == expected);
}

TEST(Container, OpensAndReadsBackWhatWasWritten) {
  tarv_testing::TempTree t;
  Container c = sample();
  auto file = encode_file(c, {{"code", std::string(16, 'z')}});
  ASSERT_TRUE(file.ok());
  auto m = MmapContainer::open(write_file(t, "x.gmap", *file));
  ASSERT_TRUE(m.ok()) << m.error().display();
  auto core = m->archived();
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(core->to_owned(), c);
  auto present = m->section("code", [](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present.value(), std::optional<std::string_view>(std::string(16, 'z')));
  auto absent = m->section("strings", [](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().has_value());
  auto refused = m->section("code", [](std::string_view) { return std::optional<std::string>("no"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, std::string("section 'code': ") + std::string(kDoesNotValidate));
}

TEST(Container, PreambleChecks) {
  Container c = sample();
  const std::string good = encode_file(c, {}).value();
  auto with = [&](auto edit) {
    std::string b = good;
    edit(b);
    return b;
  };
  struct Case {
    std::string name;
    std::string bytes;
    StoreErrorKind kind;
    std::string display;
  };
  const Case cases[] = {
      {"empty", "", StoreErrorKind::OldFormat, "old format (no preamble, written by tarv < 0.5.0) - rebuild the graph"},
      {"seven bytes", "TARVGMA", StoreErrorKind::OldFormat,
       "old format (no preamble, written by tarv < 0.5.0) - rebuild the graph"},
      {"other magic", with([](std::string& b) { b[0] = 'X'; }), StoreErrorKind::OldFormat,
       "old format (no preamble, written by tarv < 0.5.0) - rebuild the graph"},
      {"truncated", good.substr(0, 20), StoreErrorKind::Corrupt,
       "corrupt .gmap: truncated preamble (20 of 32 bytes) - rebuild the graph"},
      {"version 2", with([](std::string& b) { put_u32(b, 8, 2); }), StoreErrorKind::OldFormat,
       "old format v2 (this build reads v3) - rebuild the graph"},
      {"version 4", with([](std::string& b) { put_u32(b, 8, 4); }), StoreErrorKind::NewerFormat,
       "newer format v4 (this build reads v3; written by a newer tarv) - rebuild the graph"},
      {"unaligned core", with([](std::string& b) { put_u64(b, 16, 40); put_u64(b, 24, 8); }), StoreErrorKind::Corrupt,
       "corrupt .gmap: core offset 40 is not 16-byte aligned - rebuild the graph"},
      {"core in preamble", with([](std::string& b) { put_u64(b, 16, 16); }), StoreErrorKind::Corrupt,
       fmt::format("corrupt .gmap: core range 16+{} lies outside the {}-byte file - rebuild the graph",
                   u64_at(good, 24), good.size())},
      {"core overflows", with([](std::string& b) { put_u64(b, 24, UINT64_MAX); }), StoreErrorKind::Corrupt,
       fmt::format("corrupt .gmap: core range 32+{} lies outside the {}-byte file - rebuild the graph", UINT64_MAX,
                   good.size())},
  };
  for (const Case& k : cases) {
    auto r = split_file(k.bytes);
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().kind, k.kind) << k.name;
    EXPECT_EQ(r.error().display(), k.display) << k.name;
  }
  EXPECT_TRUE(split_file(good).ok());
}

TEST(Container, OpenRefusesBadCoresAndSectionTables) {
  tarv_testing::TempTree t;
  // A section table out of ascending order, all entries aligned and inside.
  Container c = sample();
  std::string file = encode_file(c, {{"a", std::string(16, 'a')}, {"b", std::string(16, 'b')}}).value();
  Container swapped = c;
  std::swap(swapped.sections[0], swapped.sections[1]);
  std::string core = archive_container(swapped).value();
  std::string bad = file.substr(0, 64) + core;
  put_u64(bad, 24, core.size());
  auto opened = MmapContainer::open(write_file(t, "order.gmap", bad));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message,
            "section 'a' at 32+16 is not between the previous section (ending 64) and the core (at 64)");

  // Header magic and version.
  Container magic = sample();
  magic.header.magic = {'A', 'B', 'C', 'D'};
  auto m = MmapContainer::open(write_file(t, "magic.gmap", encode_file(magic, {}).value()));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().display(), "bad magic bytes \u2014 expected [71, 77, 65, 80], got [65, 66, 67, 68]");
  EXPECT_EQ(m.error().rebuild_reason(), "bad header magic [65, 66, 67, 68]");
  Container v9 = sample();
  v9.header.version = 9;
  auto v = MmapContainer::open(write_file(t, "v9.gmap", encode_file(v9, {}).value()));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().display(), "unsupported format version 9 (this build supports 3)");

  // A damaged core.
  std::string damaged = encode_file(c, {}).value();
  damaged[damaged.size() - 20] = '\x7f';  // a list count in the root
  auto d = MmapContainer::open(write_file(t, "damaged.gmap", damaged));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message, std::string(kDoesNotValidate));

  auto missing = MmapContainer::open(t.path("none.gmap"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().needs_rebuild());
  EXPECT_EQ(missing.error().rebuild_reason()->rfind("not found: ", 0), 0u);
}

// The node records and what follows them are checked apart: a fault on
// either side is found, one in the nodes is the one reported when both
// sides have one, and the edges may not claim bytes below the nodes' end.
TEST(Container, CoreChecksFindFaultsOnBothSidesOfTheNodes) {
  Container c = sample();
  for (uint64_t i = 0; i < 300; ++i) {
    c.nodes.push_back({tarv_core::NodeId(100 + i), tarv_core::RepoId(7), tarv_core::Confidence::Strong,
                       {{tarv_core::CellTypeId(2), tarv_core::CellPayload::text("node text of more than eight")}}});
    c.edges.push_back(tarv_core::Edge{tarv_core::NodeId(100 + i), tarv_core::NodeId(9), tarv_core::EdgeCategoryId(1),
                                      tarv_core::Confidence::Weak,
                                      {{tarv_core::CellTypeId(3), tarv_core::CellPayload::json("{\"edge\":\"evidence\"}")}}});
  }
  const std::string core = archive_container(c).value();
  ASSERT_EQ(validate_container(core), std::nullopt);
  const ArchivedContainer archived(core);
  const size_t node = archived.node(200).pos, edge = archived.edge(100).pos;
  std::string bad_node = core, bad_edge = core, both = core;
  bad_node[node + 16] = both[node + 16] = '\x07';
  bad_edge[edge + 20] = both[edge + 20] = '\x07';
  const std::string node_error = fmt::format("node at {} has confidence ordinal 7; expected 0, 1 or 2", node);
  EXPECT_EQ(validate_container(bad_node), node_error);
  EXPECT_EQ(validate_container(bad_edge), fmt::format("edge at {} has confidence ordinal 7; expected 0, 1 or 2", edge));
  EXPECT_EQ(validate_container(both), node_error);

  // The first edge's cells pointed at the first node's cells.
  const tarv_core::ArchiveView view(core);
  const size_t nodes_end = archived.node(c.nodes.size() - 1).pos + tarv_core::kArchivedNodeSize;
  const size_t node_cells = archived.node(0).cells().first, edges_start = archived.edge(0).pos;
  std::string overlap = core;
  const size_t header = archived.edge(0).pos + 24;
  const auto offset = static_cast<int32_t>(static_cast<int64_t>(node_cells) - static_cast<int64_t>(header));
  std::memcpy(overlap.data() + header, &offset, 4);
  EXPECT_EQ(validate_container(overlap),
            fmt::format("array of 1 record(s) at {} lies outside the unclaimed range {}..{}", node_cells, nodes_end,
                        edges_start));
}

// Long node and edge lists are checked range by range: a core passes or
// fails as one pass over it would, with that pass's message, a fault at a
// range's first record or reaching across ranges included.
TEST(Container, LongListsCheckedInRangesAsInOnePass) {
  Container c = sample();
  for (uint64_t i = 0; i < 40000; ++i) {
    c.nodes.push_back({tarv_core::NodeId(100 + i), tarv_core::RepoId(7), tarv_core::Confidence::Strong,
                       {{tarv_core::CellTypeId(2), tarv_core::CellPayload::text("node text of more than eight")},
                        {tarv_core::CellTypeId(4), tarv_core::CellPayload::bytes(std::string(i % 3, 'b'))}}});
    c.edges.push_back(tarv_core::Edge{tarv_core::NodeId(100 + i), tarv_core::NodeId(9), tarv_core::EdgeCategoryId(1),
                                      tarv_core::Confidence::Weak,
                                      {{tarv_core::CellTypeId(3), tarv_core::CellPayload::text("short")}}});
  }
  const std::string core = archive_container(c).value();
  ASSERT_EQ(validate_container(core), std::nullopt);
  const ArchivedContainer archived(core);
  const auto node_pos = [&](size_t i) { return archived.node(i).pos; };
  // The offset at `at` made to reach `target` from `from`.
  const auto set_offset = [](std::string& bytes, size_t at, size_t from, size_t target) {
    const auto offset = static_cast<int32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(from));
    std::memcpy(bytes.data() + at, &offset, 4);
  };
  // The first node of the second range, its text pointed back at the text of
  // the node before it.
  const size_t first = 16384;
  const size_t cells = archived.node(first).cells().first, before = archived.node(first - 1).cells().first;
  const tarv_core::ArchiveView view(core);
  const size_t text_at = before + 8;
  const size_t earlier_text = text_at + tarv_core::archive_bytes::i32(view.at(text_at + 4));
  std::string overlap = core;
  set_offset(overlap, cells + 8 + 4, cells + 8, earlier_text);
  const uint64_t lo = before + 2 * tarv_core::kArchivedCellSize;
  EXPECT_EQ(validate_container(overlap), fmt::format("text of 28 byte(s) at {} lies outside the unclaimed range {}..{}",
                                                     earlier_text, lo, cells));
  // A node's cells pointed into the node records themselves.
  std::string inside = core;
  set_offset(inside, node_pos(30000) + 20, node_pos(30000) + 20, node_pos(30001));
  EXPECT_EQ(validate_container(inside),
            fmt::format("array of 2 record(s) at {} lies outside the unclaimed range {}..{}", node_pos(30001),
                        archived.node(29999).cells().first + 2 * tarv_core::kArchivedCellSize, node_pos(0)));
  // The last node's single cell read from the first node record: it checks
  // as a cell, but it lies above the unclaimed bytes.
  std::string above = core;
  const size_t last = archived.node_count() - 1;
  set_offset(above, node_pos(last) + 20, node_pos(last) + 20, node_pos(0));
  const uint32_t one = 1;
  std::memcpy(above.data() + node_pos(last) + 24, &one, 4);
  EXPECT_EQ(validate_container(above),
            fmt::format("array of 1 record(s) at {} lies outside the unclaimed range {}..{}", node_pos(0),
                        archived.node(last - 1).cells().first + 2 * tarv_core::kArchivedCellSize, node_pos(0)));
  // Confidence faults in a later range of each list; the nodes' is reported.
  std::string both = core;
  const size_t node = node_pos(35000), edge = archived.edge(39000).pos;
  both[node + 16] = '\x07';
  both[edge + 20] = '\x07';
  EXPECT_EQ(validate_container(both), fmt::format("node at {} has confidence ordinal 7; expected 0, 1 or 2", node));
}

TEST(Container, HashRegistryAndAtomicWrite) {
  EXPECT_EQ(hex_xxhash64(""), "ef46db3751d8e999");
  for (std::string s : {"", "a", "abc", "0123456789"}) EXPECT_EQ(hex_xxhash64(s).size(), 16u);

  auto dup = registry("node_kind", {{2, "B"}, {1, "A"}, {2, "C"}});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "duplicate registry id 2 in the node_kind table (B and C)");
  Header h = Header::for_code();
  EXPECT_EQ(h.node_kinds.size(), 49u);
  EXPECT_EQ(h.edge_categories.size(), 36u);
  EXPECT_EQ(h.cell_types.size(), 25u);
  EXPECT_EQ(h.node_kinds.front().name, "MODULE");

  tarv_testing::TempTree t;
  ASSERT_FALSE(write_atomic(t.path("f.gmap"), "old"));
  ASSERT_FALSE(write_atomic(t.path("f.gmap"), "new bytes"));
  std::ifstream in(t.path("f.gmap"));
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "new bytes");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.root())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

size_t entries(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Streams `pieces` over a file holding `old` (none when empty); the layout
// recorded `old`'s hash when `recorded` (or some other hash when
// `other_hash`).
struct StreamCase {
  const char* what;
  std::string old;
  std::vector<std::string> pieces;
  bool recorded;
  bool other_hash;
  bool replaced;
};

TEST(StreamedFile, ReplacesOnlyWhatChanged) {
  const std::string big(100000, 'q');
  // Pieces large enough to be hashed beside their writing, each unlike the
  // other: a hash that took them out of order would differ.
  std::string large(300000, '\0'), large2(200000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  for (size_t i = 0; i < large2.size(); ++i) large2[i] = static_cast<char>('A' + i % 19);
  std::string large_changed = large2;
  large_changed[150000] = '#';
  const std::vector<StreamCase> cases = {
      {"new file", "", {"ab", "cd"}, false, false, true},
      {"the same bytes, recorded", "abcd", {"ab", "cd"}, true, false, false},
      {"the same bytes, no record", "abcd", {"ab", "cd"}, false, false, true},
      {"the same bytes, another hash recorded", "abcd", {"abcd"}, true, true, true},
      {"differs inside a later piece", big + "xyz", {big, "xYz"}, true, false, true},
      {"a prefix of the old bytes", "abcdef", {"ab", "cd"}, true, false, true},
      {"longer than the old bytes", "abcd", {"ab", "cd", "ef"}, true, false, true},
      {"nothing at all", "abcd", {}, true, false, true},
      {"large pieces, new file", "", {"ab", large, "cd", large2, large}, false, false, true},
      {"large pieces, the same bytes", "ab" + large + large2, {"ab", large, large2}, true, false, false},
      {"differs inside a large piece", "ab" + large + large2, {"ab", large, large_changed}, true, false, true},
      {"large pieces past the old bytes", "ab", {"ab", large, large2}, true, false, true},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    tarv_testing::TempTree t;
    const auto path = t.path("f.gmap");
    if (!c.old.empty()) t.write("f.gmap", c.old);
    struct stat before {};
    ::stat(path.c_str(), &before);
    std::optional<std::string> recorded;
    if (c.recorded) recorded = c.other_hash ? std::string("0123456789abcdef") : hex_xxhash64(c.old);
    StreamedFile f;
    ASSERT_FALSE(f.open(path, t.root(), recorded));
    std::string all;
    for (const std::string& p : c.pieces) {
      ASSERT_FALSE(f.write(p));
      all += p;
    }
    auto done = f.finish();
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_EQ(done->hash, hex_xxhash64(all));
    EXPECT_EQ(done->replaced, c.replaced);
    EXPECT_EQ(slurp(path), all);
    struct stat after {};
    ::stat(path.c_str(), &after);
    if (!c.replaced) {
      EXPECT_EQ(before.st_ino, after.st_ino);
    }
    EXPECT_EQ(entries(t.root()), 1u);  // no temporary file left
  }
}

// However a streamed write fails, the file keeps its old bytes and no
// temporary file is left behind.
TEST(StreamedFile, AFailureLeavesTheOldFileAndNoPartialOne) {
  const std::string old = "old bytes";
  const std::string piece(64 * 1024, 'n');
  {
    SCOPED_TRACE("abandoned half-way");
    tarv_testing::TempTree t;
    t.write("f.gmap", old);
    {
      StreamedFile f;
      ASSERT_FALSE(f.open(t.path("f.gmap"), t.root(), std::nullopt));
      ASSERT_FALSE(f.write(piece));
      ASSERT_FALSE(f.write(piece));
    }  // dropped without finishing
    EXPECT_EQ(slurp(t.path("f.gmap")), old);
    EXPECT_EQ(entries(t.root()), 1u);
  }
  {
    SCOPED_TRACE("the disk refuses more bytes");
    tarv_testing::TempTree t;
    t.write("f.gmap", old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto* prev = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Small pieces, and pieces large enough to be hashed beside their
    // writing: the failure is met while the hash is still being taken.
    for (const size_t size : {piece.size(), size_t{512} * 1024}) {
      StreamedFile f;
      StoreStatus failed = f.open(t.path("f.gmap"), t.root(), hex_xxhash64(old));
      for (int i = 0; i < 8 && !failed; ++i) failed = f.write(std::string(size, 'n'));
      if (!failed) failed = f.finish().ok() ? std::nullopt : StoreStatus(StoreError::corrupt("finish"));
      EXPECT_TRUE(failed) << size;
      EXPECT_TRUE(f.write("x")) << size;  // closed by the failure
      EXPECT_EQ(slurp(t.path("f.gmap")), old) << size;
      EXPECT_EQ(entries(t.root()), 1u) << size;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, prev);
  }
  {
    SCOPED_TRACE("no directory to write in");
    tarv_testing::TempTree t;
    StreamedFile f;
    EXPECT_TRUE(f.open(t.path("missing/f.gmap"), t.root(), std::nullopt));
    EXPECT_TRUE(f.write("x"));
    EXPECT_FALSE(f.finish().ok());
    EXPECT_EQ(entries(t.root()), 0u);
  }
}

TEST(StoreError, DisplayAndRebuildReasons) {
  struct Case {
    StoreError e;
    std::string display;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {StoreError::io(std::make_error_code(std::errc::permission_denied), "x: Permission denied"),
       "io: x: Permission denied", std::nullopt},
      {StoreError::corrupt("m"), "corrupt .gmap: m - rebuild the graph", "corrupt: m"},
      {StoreError::old_format(std::nullopt), "old format (no preamble, written by tarv < 0.5.0) - rebuild the graph",
       "old format (no preamble, written by tarv < 0.5.0)"},
      {StoreError::newer_format(9), "newer format v9 (this build reads v3; written by a newer tarv) - rebuild the graph",
       "newer format v9 (this build reads v3; written by a newer tarv)"},
      {StoreError::unsupported_version(4, 3), "unsupported format version 4 (this build supports 3)",
       "header format v4, this build reads v3"},
      {StoreError::manifest_json("e"), "manifest json: e", "manifest.json does not parse: e"},
      {StoreError::unsupported_manifest_schema(3, 2), "unsupported manifest schema version 3 (this build supports 2)",
       "manifest schema 3, this build reads 2"},
      {StoreError::content_hash_mismatch("s", "a", "b"), "content hash mismatch on shard s \u2014 manifest says a, file is b",
       "shard s does not match its manifest hash"},
      {StoreError::missing_shard("s"), "manifest references shard s but the file is missing", "shard s is missing"},
      {StoreError::invalid_cell_write("w"), "invalid cell write: w", std::nullopt},
      {StoreError::archive("x"), "archive: x", "archive does not deserialize"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.e.display(), k.display);
    EXPECT_EQ(k.e.rebuild_reason(), k.reason) << k.display;
    EXPECT_EQ(k.e.needs_rebuild(), k.reason.has_value()) << k.display;
  }
}

}  // namespace container_test
}  // namespace tarv_store::container
