#include "engine/src/pipeline/steps/build_snapshot.h"
#include "engine/src/pipeline/steps/build_snapshot_codec.h"

#include <gtest/gtest.h>

#include <absl/hash/hash.h>
#include <xxhash.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/tests/build_snapshot_fixture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build {
namespace build_snapshot_codec_test {

using tarv_testing::TempTree;
using build_snapshot_fixture::slurp;

// Each byte of the snapshot at `path` between its head and its checksum
// flipped, the checksum made to fit: the decoding fails with a reason or
// gives a graph, never reads out of bounds.
void expect_damage_told(const std::filesystem::path& path, const snapshot::Fingerprint& fp) {
  std::ifstream in(path, std::ios::binary);
  const std::string good(std::istreambuf_iterator<char>(in), {});
  const size_t tail = good.size() - 40;
  for (size_t i = 16; i < tail; ++i) {
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      const uint64_t sum = XXH3_64bits(bad.data(), tail + 24);
      std::memcpy(bad.data() + tail + 24, &sum, sizeof sum);
      auto r = snapshot::decode(bad, fp);
      if (auto* why = std::get_if<std::string>(&r)) {
        EXPECT_FALSE(why->empty()) << i;
      }
    }
  }
}

// The blocks' numbers read the same whether they sit mid-block, where the
// short and the unchecked readings serve, or at its very end; a number that
// runs on, or past the block, fails, and every read after it fails too.
TEST(SnapshotTest, BlockNumbersReadAlikeAnywhereInTheBlock) {
  struct Case {
    std::string bytes;
    std::optional<uint64_t> value;  // none: the read fails
    bool at_end = false;            // cut short: only at the block's end
  };
  const std::string ten_ff(9, '\xFF');
  const std::vector<Case> cases = {
      {std::string(1, '\0'), 0},
      {"\x7F", 127},
      {"\x80\x01", 128},
      {"\xFF\x7F", 16383},
      {"\x80\x80\x01", 16384},
      {"\xE5\x8E\x26", 624485},
      {ten_ff + "\x01", UINT64_MAX},
      {ten_ff + std::string(1, '\0'), UINT64_MAX >> 1},
      {ten_ff + "\x02", std::nullopt},           // past 64 bits
      {ten_ff + "\xFF\x01", std::nullopt},       // an eleventh byte
      {"\x80", std::nullopt, true},
      {"\xFF\xFF\xFF", std::nullopt, true},
  };
  for (const Case& c : cases) {
    for (const bool padded : {false, true}) {
      if (padded && c.at_end) continue;
      // Padded: room for the longest number after this one, and a second
      // number behind it.
      const std::string block = padded ? c.bytes + std::string(12, '\x05') : c.bytes;
      snapshot::detail::BlockReader r(block);
      uint64_t v = 0;
      const bool ok = r.varint(v);
      std::string hex;
      for (const char b : c.bytes) hex += fmt::format("{:02x} ", static_cast<unsigned char>(b));
      SCOPED_TRACE(hex + (padded ? "padded" : "at the end"));
      ASSERT_EQ(ok, c.value.has_value());
      if (!ok) {
        EXPECT_FALSE(r.error().empty());
        EXPECT_FALSE(r.varint(v));
        continue;
      }
      EXPECT_EQ(v, *c.value);
      EXPECT_EQ(r.remaining(), block.size() - c.bytes.size());
      if (padded) {
        ASSERT_TRUE(r.varint(v));
        EXPECT_EQ(v, 5u);
      }
    }
  }
}

// A block's texts are read only when they are UTF-8: a stray byte is found
// wherever it sits in a text of any length, short texts looked at in place
// as much as long ones, and sound texts of several-byte characters read.
TEST(SnapshotTest, BlockTextsAreReadOnlyWhenUtf8) {
  auto read = [](const std::string& text) {
    std::string block(2 + text.size(), '\0');
    tarv_core::CompactWriter w(block.data());
    snapshot::detail::put_text(w, text);
    block.resize(static_cast<size_t>(w.ptr() - block.data()));
    snapshot::detail::BlockReader r(block);
    std::string_view out;
    const bool ok = snapshot::detail::get_text_view(r, out);
    EXPECT_EQ(ok, r.error().empty());
    if (ok) {
      EXPECT_EQ(out, text);
    }
    return ok;
  };
  for (size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const std::string ascii(n, 'a');
    EXPECT_TRUE(read(ascii));
    for (size_t at = 0; at < n; ++at)
      for (const char stray : {'\x80', '\xC3', '\xFF'}) {
        std::string bad = ascii;
        bad[at] = stray;
        EXPECT_FALSE(read(bad)) << "stray byte at " << at;
      }
  }
  for (const std::string good : {"\xC3\xA9", "caf\xC3\xA9", "pkg.\xE2\x82\xAC.b", "\xF0\x9F\x98\x80 smile 12345"})
    EXPECT_TRUE(read(good)) << good;
  // A character cut short, or a surrogate spelt out, is no UTF-8.
  for (const std::string bad : {"abc\xE2\x82", "\xED\xA0\x80xyz", "abcdefg\xC3"}) EXPECT_FALSE(read(bad)) << bad;
}

// Texts that each repeat the whole of the text before them and add a byte
// take a few bytes apiece, yet n of them would grow to n²/2 bytes: a block
// may repeat only so much for its size in the file. The same block reads
// back whole when its size allows what it repeats, and fails early, with
// its reason, when it claims to have been packed far smaller.
TEST(SnapshotTest, TextsRepeatNoMoreThanTheirBlockCouldHold) {
  namespace d = snapshot::detail;
  constexpr size_t kTexts = 3000;
  auto put = [](std::string& out, uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
    out.push_back(static_cast<char>(v));
  };
  // Each text as its shared start (the whole text before it) and one byte.
  auto growing = [&](std::string& out, size_t i) {
    put(out, i);
    put(out, 1);
    out.push_back('a');
  };
  std::string texts_block;  // a slice of names: its bytes, keys by place, then the texts
  put(texts_block, kTexts);
  const uint64_t spelt = uint64_t{kTexts} * (kTexts + 1) / 2;
  texts_block.append(reinterpret_cast<const char*>(&spelt), sizeof spelt);
  std::string names_block;  // the children, the modules, the module members
  put(names_block, 0);
  put(names_block, kTexts);
  for (size_t i = 0; i < kTexts; ++i) {
    put(texts_block, 1);
    growing(texts_block, i);
    growing(names_block, i);
    names_block.push_back('\0');  // an id no node carries, in full
    names_block.append(8, '\x01');
  }
  put(names_block, 0);
  const d::NodeIds ids(kTexts);

  struct Case {
    const char* name;
    const std::string& block;
    std::function<bool(d::BlockReader&, size_t& held)> read;
  };
  const Case cases[] = {
      {"a slice of qnames", texts_block,
       [&](d::BlockReader& r, size_t& held) {
         d::TextEntries out;
         const bool ok = d::read_texts(r, out, kTexts);
         for (const d::TextEntry& e : out.entries) held += e.size;
         if (ok) {
           std::string_view last;
           out.each([&](const d::TextEntry&, tarv_core::NodeId, std::string_view text) { last = text; });
           EXPECT_EQ(last, std::string(kTexts, 'a'));
         }
         return ok;
       }},
      {"the keys of a name map", names_block,
       [&](d::BlockReader& r, size_t& held) {
         tarv_graph::types::RepoGraph g;
         d::GraphTexts texts;
         const bool ok = d::read_table(r, g, {d::TablePart::Children}, d::TableSources{ids}, texts);
         for (const auto& [k, id] : g.symbols.modules) held += k.size();
         if (ok) {
           EXPECT_EQ(g.symbols.modules.size(), kTexts);
         }
         return ok;
       }},
  };
  const size_t repeated = kTexts * (kTexts - 1) / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(repeated, 64 * c.block.size());
    size_t held = 0;
    d::BlockReader honest(c.block);
    ASSERT_TRUE(c.read(honest, held)) << honest.error();
    EXPECT_EQ(honest.remaining(), 0u);
    EXPECT_GE(held, repeated);
    // Packed to a few bytes, the block may repeat about 64 KiB.
    held = 0;
    d::BlockReader packed(c.block, 1);
    EXPECT_FALSE(c.read(packed, held));
    EXPECT_EQ(packed.error(), "texts repeat more than their block could hold");
    EXPECT_LT(held, 2 * d::BlockReader::kRepeatSlack + c.block.size());
  }
}

// A slice of texts gives the bytes of its texts ahead of them, and the
// reading spells them into room made for that many: a slice whose texts
// spell more or fewer bytes than it gives, or that gives more than its
// block could hold, fails with its reason without going past that room.
TEST(SnapshotTest, ATextSliceSpellsTheBytesItGives) {
  namespace d = snapshot::detail;
  auto put = [](std::string& out, uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
    out.push_back(static_cast<char>(v));
  };
  // "pkg.a", "pkg.b" and, keyed by an id no node carries, "pkg.c", each
  // sharing "pkg." with the one before: 15 bytes spelt.
  auto slice = [&](uint64_t given) {
    std::string b;
    put(b, 3);
    b.append(reinterpret_cast<const char*>(&given), sizeof given);
    struct Entry {
      bool by_place;
      uint64_t shared;
      std::string rest;
    };
    for (const Entry& e : {Entry{true, 0, "pkg.a"}, Entry{true, 4, "b"}, Entry{false, 4, "c"}}) {
      if (e.by_place) {
        put(b, 1);  // the next node's position
      } else {
        put(b, 0);
        const uint64_t id = 77;
        b.append(reinterpret_cast<const char*>(&id), sizeof id);
      }
      put(b, e.shared);
      put(b, e.rest.size());
      b += e.rest;
    }
    return b;
  };
  struct Case {
    uint64_t given;
    const char* error;  // empty: read whole
  };
  const Case cases[] = {
      {15, ""},
      {14, "texts longer than their slice says"},
      {16, "texts shorter than their slice says"},
      {0, "texts longer than their slice says"},
      {uint64_t{1} << 40, "texts repeat more than their block could hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string block = slice(c.given);
    d::BlockReader r(block);
    d::TextEntries out;
    const bool ok = d::read_texts(r, out, 4);
    EXPECT_EQ(r.error(), c.error);
    if (*c.error) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    std::vector<std::string> read;
    out.each([&](const d::TextEntry& e, tarv_core::NodeId id, std::string_view text) {
      read.push_back(e.place == d::KeyReader::kNone ? fmt::format("id {} {}", id.value, text)
                                                    : fmt::format("at {} {}", e.place, text));
    });
    EXPECT_EQ(read, (std::vector<std::string>{"at 0 pkg.a", "at 1 pkg.b", "id 77 pkg.c"}));
  }
}

// A graph of many blocks, which the workers make out of turn and the file
// takes in its order, comes back whole; written again it gives the same file.
TEST(SnapshotTest, AGraphOfManyBlocksComesBackWhole) {
  namespace ec = tarv_code_domain::edge_category;
  namespace ct = tarv_code_domain::cell_type;
  namespace nk = tarv_code_domain::node_kind;
  constexpr uint64_t kNodes = 100000;
  tarv_graph::merged::MergedGraph g;
  auto& rg = g.repos.emplace_back();
  rg.repo = tarv_core::RepoId(7);
  for (uint64_t i = 1; i <= kNodes; ++i) {
    tarv_core::Node n{tarv_core::NodeId(i), rg.repo, tarv_core::Confidence::Strong, {}};
    // Some pieces far larger than the rest, so that blocks finish out of turn.
    const size_t cells = i % 30000 < 3000 ? 4 : 1;
    for (size_t c = 0; c < cells; ++c)
      n.cells.push_back({ct::DOC, tarv_core::CellPayload::text(fmt::format("name-{}-{}", i * 2654435761u, c))});
    rg.nodes.push_back(std::move(n));
    rg.edges.push_back({tarv_core::NodeId(i), tarv_core::NodeId(i % kNodes + 1), ec::CALLS,
                        tarv_core::Confidence::Strong, {}});
    // Tables far longer than the few entries their decoding holds back
    // before putting them, keyed in node order and, every so often, by an
    // id no node carries.
    const tarv_core::NodeId parent(i <= 100 ? kNodes + 1 : (i * 7919) % kNodes + 1);
    rg.nav.record(tarv_core::NodeId(i), fmt::format("n{}", i % 1000), fmt::format("github.com/x/p{}.n{}", i / 1000, i),
                  nk::FUNCTION, parent);
    if (i % 1000 == 0) rg.symbols.module_members[tarv_core::NodeId(i / 1000)] = {{fmt::format("m{}", i), parent}};
  }
  // Names and qnames of ids no node carries come after the others, in the
  // last of the slices the tables are read in.
  for (uint64_t i = 1; i <= 3; ++i) {
    rg.nav.node_names[tarv_core::NodeId(kNodes + 10 * i)] = fmt::format("orphan{}", i);
    rg.nav.node_qnames[tarv_core::NodeId(kNodes + 10 * i)] = fmt::format("github.com/x/orphan.o{}", i);
  }
  g.cross_edges.push_back({tarv_core::NodeId(1), tarv_core::NodeId(2), ec::CALLS, tarv_core::Confidence::Weak, {}});
  const std::map<tarv_core::RepoId, std::string> labels{{rg.repo, "big"}};
  const std::vector<std::string> errors{"one error"};
  const snapshot::PartsView view{&g, &labels, &labels, &errors};
  const snapshot::Fingerprint fp{1, 2};
  TempTree t;
  ASSERT_EQ(snapshot::save_at(t.str(), "a.bin", fp, view), std::nullopt);
  ASSERT_EQ(snapshot::save_at(t.str(), "b.bin", fp, view), std::nullopt);
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(t.path("a.bin")), read(t.path("b.bin")));
  auto loaded = snapshot::load_at(t.str(), "a.bin", fp);
  ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(loaded)) << std::get<std::string>(loaded);
  const auto& parts = std::get<snapshot::Parts>(loaded);
  EXPECT_TRUE(parts.graph == g);
  EXPECT_EQ(parts.labels, labels);
  EXPECT_EQ(parts.parse_errors, errors);
  auto stale = snapshot::load_at(t.str(), "a.bin", snapshot::Fingerprint{1, 3});
  ASSERT_TRUE(std::holds_alternative<std::string>(stale));
  EXPECT_EQ(std::get<std::string>(stale), "fingerprint differs");

  // Opened ahead of the fingerprint, the file gives the same graph, and the
  // faults come in the same order: a stale file is stale before it is damaged.
  auto ahead = snapshot::finish(snapshot::open(t.str(), "a.bin"), fp);
  ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(ahead)) << std::get<std::string>(ahead);
  EXPECT_TRUE(std::get<snapshot::Parts>(ahead).graph == g);
  std::string damaged = read(t.path("a.bin"));
  damaged[damaged.size() - 48] ^= 0x5A;  // the meta's last byte
  std::ofstream(t.path("c.bin"), std::ios::binary) << damaged;
  const std::pair<std::string, snapshot::Fingerprint> cases[] = {
      {"none.bin", fp}, {"c.bin", snapshot::Fingerprint{1, 3}}, {"c.bin", fp}};
  const std::string why[] = {"none", "fingerprint differs", "checksum mismatch"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto r = snapshot::finish(snapshot::open(t.str(), cases[i].first), cases[i].second);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << i;
    EXPECT_EQ(std::get<std::string>(r), why[i]);
  }
}

// The tables and lists name the graph's nodes by their places among its ids:
// keys and ends that no node carries, nodes of another repository and byte
// cells come back as they were.
TEST(SnapshotTest, NodesNamedByPlaceComeBackWhole) {
  namespace ec = tarv_code_domain::edge_category;
  namespace ct = tarv_code_domain::cell_type;
  namespace nk = tarv_code_domain::node_kind;
  using tarv_core::NodeId;
  tarv_graph::merged::MergedGraph g;
  auto& rg = g.repos.emplace_back();
  rg.repo = tarv_core::RepoId(7);
  const NodeId a(1000), b(1), c(5000000000ull), outside(424242), foreign(77);
  rg.nodes.push_back({a, rg.repo, tarv_core::Confidence::Strong, {{ct::DOC, tarv_core::CellPayload::text("é doc")}}});
  rg.nodes.push_back({b, tarv_core::RepoId(8), tarv_core::Confidence::Weak,
                      {{ct::DOC, tarv_core::CellPayload(tarv_core::PayloadKind::Bytes, std::string("\0\xff", 2))}}});
  rg.nodes.push_back({c, rg.repo, tarv_core::Confidence::Medium, {}});
  rg.edges.push_back({a, outside, ec::CALLS, tarv_core::Confidence::Weak, {}});
  rg.edges.push_back({c, b, ec::DEFINES, tarv_core::Confidence::Strong, {}});
  rg.edges.push_back({outside, outside, ec::CALLS, tarv_core::Confidence::Medium, {}});
  // Runs of edges from one source, a node and an id no node carries: each
  // end is named as a lone edge's would be.
  rg.edges.push_back({outside, a, ec::CALLS, tarv_core::Confidence::Medium, {}});
  rg.edges.push_back({b, c, ec::CALLS, tarv_core::Confidence::Medium, {}});
  rg.edges.push_back({b, outside, ec::CALLS, tarv_core::Confidence::Medium, {}});
  // Names of nodes and of an id no node carries, sharing their starts.
  rg.nav.record(a, "héllo", "pkg.héllo", nk::FUNCTION, c);
  rg.nav.record(b, "hé", "pkg.hé", nk::FUNCTION, c);
  rg.nav.record(outside, "elsewhere", "other.elsewhere", nk::FUNCTION, foreign);
  rg.nav.record(c, "pkg", "pkg", nk::MODULE, std::nullopt);
  rg.nav.children[c].push_back(outside);
  rg.symbols.modules = {{"pkg", c}, {"other", foreign}};
  rg.symbols.module_members[c] = {{"héllo", a}, {"gone", outside}};
  rg.symbols.module_members[foreign] = {{"x", b}};
  rg.symbols.type_members[a] = {{"m", b}};
  rg.symbols.import_bindings[c] = {{"o", outside}};
  rg.symbols.home_modules = {{a, c}, {outside, foreign}};
  rg.accessors = {b, outside};
  g.cross_edges.push_back({a, foreign, ec::CALLS, tarv_core::Confidence::Weak, {}});
  const std::map<tarv_core::RepoId, std::string> labels{{rg.repo, "small"}};
  const std::vector<std::string> errors;
  const snapshot::Fingerprint fp{3, 4};
  TempTree t;
  ASSERT_EQ(snapshot::save_at(t.str(), "s.bin", fp, {&g, &labels, &labels, &errors}), std::nullopt);
  auto loaded = snapshot::load_at(t.str(), "s.bin", fp);
  ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(loaded)) << std::get<std::string>(loaded);
  EXPECT_TRUE(std::get<snapshot::Parts>(loaded).graph == g);

  // Damage that the checksum would turn away, let through with a checksum
  // made to fit.
  expect_damage_told(t.path("s.bin"), fp);
}

// A node's id made from its repository, kind and qname is not stored but
// made again; every other id is stored as it is: one made with another kind,
// another repository or another qname, a repeated id, a node with no qname
// or no kind. Across the several slices a large qnames table is read in,
// the graph comes back whole, and the made ids cost the file far less than
// stored ones.
TEST(SnapshotTest, IdsMadeFromTheirQnamesComeBackWhole) {
  namespace ec = tarv_code_domain::edge_category;
  namespace nk = tarv_code_domain::node_kind;
  using tarv_core::NodeId;
  auto graph_of = [](size_t nodes, bool made) {
    tarv_graph::merged::MergedGraph g;
    auto& rg = g.repos.emplace_back();
    rg.repo = tarv_core::RepoId(7);
    for (size_t i = 0; i < nodes; ++i) {
      const std::string qname = fmt::format("github.com/x/p{}.f{}", i / 500, i);
      const tarv_core::NodeKindId kind = i % 3 ? nk::FUNCTION : nk::METHOD;
      NodeId id = made ? NodeId::from_parts("code", rg.repo, kind, qname) : NodeId(XXH3_64bits(&i, sizeof i));
      bool qnamed = true, kinded = true;
      switch (made ? i % 97 : 0) {
        case 1: id = NodeId::from_parts("code", rg.repo, nk::MODULE, qname); break;
        case 2: id = NodeId::from_parts("code", tarv_core::RepoId(8), kind, qname); break;
        case 3: id = NodeId::from_parts("code", rg.repo, kind, qname + "x"); break;
        case 4: qnamed = false; break;
        case 5: kinded = false; break;
        case 6: id = rg.nodes[i - 1].id; qnamed = kinded = false; break;
        default: break;
      }
      rg.nodes.push_back({id, rg.repo, tarv_core::Confidence::Strong, {}});
      if (qnamed) rg.nav.node_qnames[id] = qname;
      if (kinded) rg.nav.node_kinds[id] = kind;
      rg.nav.node_names[id] = fmt::format("f{}", i);
      if (i) rg.edges.push_back({rg.nodes[i - 1].id, id, ec::CALLS, tarv_core::Confidence::Strong, {}});
    }
    // A qname of an id no node carries, which no node's id is made from.
    rg.nav.node_qnames[NodeId(5)] = "github.com/x/orphan";
    return g;
  };
  const std::map<tarv_core::RepoId, std::string> labels{{tarv_core::RepoId(7), "ids"}};
  const std::vector<std::string> errors;
  const snapshot::Fingerprint fp{5, 6};
  auto size_of = [](const std::filesystem::path& p) { return std::filesystem::file_size(p); };
  TempTree t;
  for (size_t nodes : {size_t{1}, size_t{40}, size_t{70000}}) {
    const auto g = graph_of(nodes, true);
    ASSERT_EQ(snapshot::save_at(t.str(), "made.bin", fp, {&g, &labels, &labels, &errors}), std::nullopt);
    auto loaded = snapshot::load_at(t.str(), "made.bin", fp);
    ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(loaded)) << std::get<std::string>(loaded);
    EXPECT_TRUE(std::get<snapshot::Parts>(loaded).graph == g) << nodes;
  }
  // Ids that no node's parts make are stored whole, 8 bytes a node that
  // compress to nearly as much; the made ones cost about a byte before.
  const auto stored = graph_of(70000, false);
  ASSERT_EQ(snapshot::save_at(t.str(), "stored.bin", fp, {&stored, &labels, &labels, &errors}), std::nullopt);
  auto loaded = snapshot::load_at(t.str(), "stored.bin", fp);
  ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(loaded)) << std::get<std::string>(loaded);
  EXPECT_TRUE(std::get<snapshot::Parts>(loaded).graph == stored);
  EXPECT_GT(size_of(t.path("stored.bin")), size_of(t.path("made.bin")) + 4 * 70000);

  // Damage let through with a checksum made to fit, on a small graph.
  const auto small = graph_of(40, true);
  ASSERT_EQ(snapshot::save_at(t.str(), "small.bin", fp, {&small, &labels, &labels, &errors}), std::nullopt);
  expect_damage_told(t.path("small.bin"), fp);
}

// A slice's records are stored by column, places, lines and hole values as
// steps from the one before and a spelt cell's holes as where its template's
// last sat: steps back and forth to the ends of 32 bits, ends no node
// carries between them, cross edges between two graphs, and a template
// used with its holes elsewhere, then where they were, come back as they
// were.
TEST(SnapshotTest, StepsAndHolesComeBackWhateverTheirOrder) {
  namespace ec = tarv_code_domain::edge_category;
  namespace ct = tarv_code_domain::cell_type;
  using tarv_core::Hole;
  using tarv_core::NodeId;
  using Q = tarv_code_domain::CallQualifier;
  tarv_graph::merged::MergedGraph g;
  auto& rg = g.repos.emplace_back();
  rg.repo = tarv_core::RepoId(7);
  const auto tmpl = tarv_core::make_shared_text(R"({"file":"a.go","line":,"end":})");
  const auto other = tarv_core::make_shared_text(R"({"line":})");
  const uint32_t at = 22, end = 29, most = UINT32_MAX;
  const std::vector<std::vector<Hole>> holes = {
      {{at, 50}, {end, 60}}, {{at, 10}, {end, 5}}, {{at, most}, {end, 0}}, {{at, 0}, {end, most}},
      {{end, 7}},            {{at, 3}, {end, 4}},  {},                     {{at, 9}, {end, 9}}};
  auto spelt = [](const tarv_core::SharedText& t, const std::vector<Hole>& h) {
    switch (h.size()) {
      case 0: return tarv_core::CellPayload::spelt(tarv_core::PayloadKind::Json, t, {});
      case 1: return tarv_core::CellPayload::spelt(tarv_core::PayloadKind::Json, t, {h[0]});
      default: return tarv_core::CellPayload::spelt(tarv_core::PayloadKind::Json, t, {h[0], h[1]});
    }
  };
  for (size_t i = 0; i < holes.size(); ++i) {
    tarv_core::Node n{NodeId(100 + i * 1000), rg.repo, tarv_core::Confidence::Strong, {}};
    n.cells.push_back({ct::POSITION, spelt(tmpl, holes[i])});
    if (i % 3 == 0) n.cells.push_back({ct::EVIDENCE, spelt(other, {{8, static_cast<uint32_t>(holes.size() - i)}})});
    rg.nodes.push_back(std::move(n));
  }
  const size_t n = rg.nodes.size();
  const NodeId outside(424242);
  const std::vector<std::pair<size_t, size_t>> ends = {{0, n - 1}, {n - 1, 0}, {3, 3}, {n, 2}, {1, n}, {0, 1}};
  const std::vector<uint32_t> lines = {100, 3, most, 0, most, 1};
  auto node = [&](size_t i) { return i < n ? rg.nodes[i].id : outside; };
  for (size_t i = 0; i < ends.size(); ++i) {
    rg.edges.push_back({node(ends[i].first), node(ends[i].second), ec::CALLS, tarv_core::Confidence::Weak,
                        {{ct::EVIDENCE, spelt(other, {{8, lines[i]}})}}});
    rg.unresolved_calls.push_back({node(ends[i].second), Q{Q::Bare{"f"}}, lines[i]});
    rg.unresolved_refs.push_back({node(ends[i].first), node(ends[i].second), Q{Q::Bare{"g"}}, ec::CALLS, lines[i]});
  }
  // Cross edges name their ends among all the graphs' nodes, the second
  // graph's after the first's.
  const std::map<tarv_core::RepoId, std::string> labels{{rg.repo, "steps"}};
  const NodeId first = rg.nodes.front().id, last = rg.nodes.back().id;
  tarv_graph::types::RepoGraph& second = g.repos.emplace_back();
  second.repo = tarv_core::RepoId(8);
  for (uint64_t id : {5, 6}) second.nodes.push_back({NodeId(id), second.repo, tarv_core::Confidence::Weak, {}});
  for (const auto& [from, to] : std::vector<std::pair<NodeId, NodeId>>{
           {NodeId(6), first}, {last, NodeId(5)}, {outside, NodeId(6)}, {NodeId(5), outside}})
    g.cross_edges.push_back({from, to, ec::CALLS, tarv_core::Confidence::Weak, {}});
  const std::vector<std::string> errors;
  const snapshot::Fingerprint fp{5, 6};
  TempTree t;
  ASSERT_EQ(snapshot::save_at(t.str(), "s.bin", fp, {&g, &labels, &labels, &errors}), std::nullopt);
  auto loaded = snapshot::load_at(t.str(), "s.bin", fp);
  ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(loaded)) << std::get<std::string>(loaded);
  const auto& back = std::get<snapshot::Parts>(loaded).graph;
  EXPECT_TRUE(back == g);
  ASSERT_EQ(back.repos.size(), 2u);
  for (size_t i = 0; i < n; ++i) {
    const tarv_core::Cell* pos = back.repos[0].nodes[i].cell(ct::POSITION);
    ASSERT_TRUE(pos && pos->payload.is_spelt()) << i;
    EXPECT_EQ(pos->payload.str(), g.repos[0].nodes[i].cells[0].payload.str()) << i;
  }
}

// A block numbers its spelt templates by their text: a graph whose cells
// share each template gives the same bytes as one whose every cell holds a
// copy of its own, with the block's records taking turns among more
// templates than it keeps close at hand, met again after others pushed
// them aside, and two texts alike held apart.
TEST(SnapshotTest, TemplatesAreNumberedByTheirTextWhoeverHoldsThem) {
  namespace ct = tarv_code_domain::cell_type;
  using tarv_core::NodeId;
  constexpr size_t kTemplates = 300;
  std::vector<tarv_core::SharedText> shared;
  for (size_t i = 0; i < kTemplates; ++i)
    shared.push_back(tarv_core::make_shared_text(fmt::format(R"({{"file":"f{}.go","line":}})", i % 250)));
  auto graph_of = [&](bool copies) {
    tarv_graph::merged::MergedGraph g;
    auto& rg = g.repos.emplace_back();
    rg.repo = tarv_core::RepoId(3);
    for (size_t i = 0; i < 3000; ++i) {
      // Runs of one template, strides across them, and returns to the first.
      const size_t pick = i % 7 == 0 ? 0 : (i / 3 * 37) % kTemplates;
      const tarv_core::SharedText t = copies ? tarv_core::make_shared_text(*shared[pick]) : shared[pick];
      const auto hole = static_cast<uint32_t>(t->size() - 1);
      tarv_core::Node n{NodeId(1000 + i), rg.repo, tarv_core::Confidence::Strong, {}};
      n.cells.push_back(
          {ct::POSITION, tarv_core::CellPayload::spelt(tarv_core::PayloadKind::Json, t, {{hole, static_cast<uint32_t>(i)}})});
      rg.nodes.push_back(std::move(n));
    }
    return g;
  };
  const auto held = graph_of(false), copied = graph_of(true);
  const std::map<tarv_core::RepoId, std::string> labels{{tarv_core::RepoId(3), "templates"}};
  const std::vector<std::string> errors;
  const snapshot::Fingerprint fp{9, 10};
  TempTree t;
  ASSERT_EQ(snapshot::save_at(t.str(), "held.bin", fp, {&held, &labels, &labels, &errors}), std::nullopt);
  ASSERT_EQ(snapshot::save_at(t.str(), "copied.bin", fp, {&copied, &labels, &labels, &errors}), std::nullopt);
  EXPECT_TRUE(slurp(t.path("held.bin")) == slurp(t.path("copied.bin")));
  auto loaded = snapshot::load_at(t.str(), "held.bin", fp);
  ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(loaded)) << std::get<std::string>(loaded);
  const auto& back = std::get<snapshot::Parts>(loaded).graph;
  ASSERT_EQ(back.repos.size(), 1u);
  ASSERT_EQ(back.repos[0].nodes.size(), held.repos[0].nodes.size());
  for (size_t i = 0; i < back.repos[0].nodes.size(); ++i)
    ASSERT_EQ(back.repos[0].nodes[i].cells[0].payload.str(), held.repos[0].nodes[i].cells[0].payload.str()) << i;
}

// The nodes' index answers each id's first place and nothing for an id no
// node carries: the id 0 and repeated ids included, and in a table large
// enough for long probe runs and huge pages.
TEST(SnapshotTest, TheNodeIndexKeepsEachIdsFirstPlace) {
  using tarv_core::NodeId;
  for (size_t n : {size_t{0}, size_t{5}, size_t{200000}}) {
    std::vector<tarv_core::Node> nodes(n);
    std::map<uint64_t, uint32_t> first;
    for (size_t i = 0; i < n; ++i) {
      // Every seventh node repeats an earlier one's id; the first is id 0.
      nodes[i].id = NodeId(i % 7 == 6 ? nodes[i / 2].id.value : absl::HashOf(i) * (i != 0));
      first.try_emplace(nodes[i].id.value, static_cast<uint32_t>(i));
    }
    const snapshot::detail::NodeIndex index = snapshot::detail::index_of(nodes);
    EXPECT_EQ(index.size(), first.size()) << n;
    for (const auto& [id, place] : first) ASSERT_EQ(index.find(NodeId(id)), place) << n << " " << id;
    for (uint64_t missing : {uint64_t{1}, uint64_t{424242}, ~uint64_t{0}})
      EXPECT_EQ(index.contains(NodeId(missing)), first.contains(missing)) << n;
  }
  EXPECT_EQ(snapshot::detail::NodeIndex().find(NodeId(0)), snapshot::detail::NodeIndex::kNone);
}

// A table of few entries is put in node order by asking the index for each
// entry's place: the same order as meeting the entries at the nodes, the
// entries of ids no node carries after them by ascending id, for tables
// from empty to just over the size where the walk changes.
TEST(SnapshotTest, ASmallTableTakesTheNodesOrder) {
  using tarv_core::NodeId;
  namespace d = snapshot::detail;
  std::vector<tarv_core::Node> nodes(4000);
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i].id = NodeId(absl::HashOf(i, 3));
  const d::NodeIndex index = d::index_of(nodes);
  for (size_t entries : {size_t{0}, size_t{1}, size_t{37}, nodes.size() / 4, nodes.size() / 4 + 1}) {
    absl::flat_hash_map<NodeId, uint32_t> m;
    for (size_t k = 0; k < entries; ++k) {
      // Every fifth entry's id is no node's.
      const NodeId id = k % 5 == 4 ? NodeId(absl::HashOf(k, 9)) : nodes[(k * 7919) % nodes.size()].id;
      m.emplace(id, static_cast<uint32_t>(k));
    }
    d::NodeOrder<decltype(m)> met = d::node_order_met(m, nodes);
    d::node_order_rest(met, m, index);
    const d::NodeOrder<decltype(m)> order = d::node_order(m, nodes, index);
    ASSERT_EQ(order.size(), m.size()) << entries;
    EXPECT_TRUE(order == met) << entries;
    EXPECT_TRUE(d::node_order_of_entries(m, index) == met) << entries;
  }
}

// The kinds and the parents of a graph whose nodes carry distinct ids are
// written as the nodes are walked, the kinds from what the qnames' walk
// found: the bytes are those of the general walk (which a repeated node
// takes), and the graph comes back whole with nodes lacking either, entries
// of ids no node carries and a kind too large to mark.
TEST(SnapshotTest, TablesWrittenAtTheirNodesKeepTheirBytes) {
  namespace nk = tarv_code_domain::node_kind;
  namespace d = snapshot::detail;
  using tarv_core::NodeId;
  struct Case {
    const char* what;
    size_t nodes;
    bool gaps = false;     // every seventh node lacks a kind, every fifth a parent
    bool orphans = false;  // entries of ids no node carries, parents no node is
    bool huge_kind = false;
  };
  const Case cases[] = {
      {"whole", 70000},
      {"gaps", 70000, true},
      {"orphans", 3000, false, true},
      {"a kind too large to mark", 3000, false, false, true},
      {"few", 5, true, true},
  };
  for (const Case& c : cases) {
    tarv_graph::merged::MergedGraph g;
    auto& rg = g.repos.emplace_back();
    rg.repo = tarv_core::RepoId(7);
    for (size_t i = 0; i < c.nodes; ++i) {
      const std::string qname = fmt::format("p{}.f{}", i / 300, i);
      const tarv_core::NodeKindId kind = i % 3 ? nk::FUNCTION : nk::METHOD;
      const NodeId id = NodeId::from_parts("code", rg.repo, kind, qname);
      rg.nodes.push_back({id, rg.repo, tarv_core::Confidence::Strong, {}});
      rg.nav.node_qnames[id] = qname;
      if (!c.gaps || i % 7) rg.nav.node_kinds[id] = kind;
      if (i && (!c.gaps || i % 5)) rg.nav.parents[id] = rg.nodes[(i * 31) % i].id;
    }
    if (c.orphans) {
      rg.nav.node_kinds[NodeId(5)] = nk::MODULE;
      rg.nav.parents[NodeId(5)] = rg.nodes.back().id;
      rg.nav.parents[NodeId(6)] = NodeId(9);
      rg.nav.parents[rg.nodes.front().id] = NodeId(9);
    }
    if (c.huge_kind) rg.nav.node_kinds[rg.nodes[c.nodes / 2].id] = tarv_core::NodeKindId(UINT32_MAX);

    const size_t n = rg.nodes.size();
    d::TextOrders texts;
    texts.made.assign(n, 0);
    texts.kinds.assign(n, 0);
    d::qname_order_met(rg, rg.nodes, 0, texts.made, texts.kinds);
    const d::NodeIndex index = d::index_of(rg.nodes);
    // The first node again at the end: a repeated id, which the general
    // walk takes and which names nothing new.
    std::vector<tarv_core::Node> repeated = rg.nodes;
    repeated.push_back(rg.nodes.front());
    const d::NodeIndex repeated_index = d::index_of(repeated);
    for (const auto kind : {d::TablePart::Kinds, d::TablePart::Parents}) {
      const d::TableWrite part{{kind, 0, 1}, texts};
      d::Buffers::Buf walked, general;
      const std::string_view a = d::write_table(walked, rg, part, d::TableSinks{rg.nodes, index});
      const std::string_view b = d::write_table(general, rg, part, d::TableSinks{repeated, repeated_index});
      EXPECT_EQ(a, b) << c.what << " " << int(kind);
    }

    const std::map<tarv_core::RepoId, std::string> labels{{rg.repo, "tables"}};
    const std::vector<std::string> errors;
    const snapshot::Fingerprint fp{7, 8};
    TempTree t;
    ASSERT_EQ(snapshot::save_at(t.str(), "t.bin", fp, {&g, &labels, &labels, &errors}), std::nullopt);
    auto loaded = snapshot::load_at(t.str(), "t.bin", fp);
    ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(loaded)) << std::get<std::string>(loaded);
    EXPECT_TRUE(std::get<snapshot::Parts>(loaded).graph == g) << c.what;
  }
}

}  // namespace build_snapshot_codec_test
}  // namespace tarv_engine::build
