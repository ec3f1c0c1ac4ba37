#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/archive.h"
#include "testing/src/hex.h"

namespace tarv_core {
namespace archive_test {

using tarv_testing::hex;

TEST(ArchiveTest, CellAndTextForms) {
  ArchiveWriter w;
  std::vector<Cell> one{Cell{1, CellPayload::text("x")}};
  size_t at = archive_cells(w, one);
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(hex(w.bytes()), "01 00 00 00 00 00 00 00 78 FF FF FF FF FF FF FF");

  struct Case {
    std::string text;
    const char* repr_prefix;
  } cases[] = {
      {"", "FF FF FF FF FF FF FF FF"},
      {"abcdefgh", "61 62 63 64 65 66 67 68"},
      {"abcdefghi", "89 00 00 00"},
      {std::string(100, 'a'), "A4 01 00 00"},
  };
  for (const auto& c : cases) {
    ArchiveWriter t;
    size_t data = t.text_data(c.text);
    t.pad_to(8);
    size_t field = t.alloc(8);
    t.set_text(field, c.text, data);
    ASSERT_TRUE(t.ok());
    std::string repr = t.bytes().substr(field, 8);
    EXPECT_EQ(hex(repr).substr(0, std::string_view(c.repr_prefix).size()), c.repr_prefix) << c.text;
    EXPECT_EQ(ArchiveView(t.bytes()).text(field), c.text);
    ArchiveValidator v(t.bytes(), field);
    EXPECT_TRUE(v.root_text(field)) << v.error();
  }
  EXPECT_EQ(text_header_word(100), 0x1A4u);
  EXPECT_EQ(text_header_len(0x1A4), 100u);
  EXPECT_EQ(text_header_len(text_header_word((1u << 30) - 1)), (1u << 30) - 1);
}

TEST(ArchiveTest, TextFieldsAreCheckedForUtf8) {
  // An inline field holds its bytes up to the first 0xFF; an out-of-line one
  // points back at them.
  auto inline_field = [](std::string_view bytes) {
    std::string f(8, '\xFF');
    f.replace(0, bytes.size(), bytes);
    return f;
  };
  auto check = [](const std::string& buf, size_t field) {
    ArchiveValidator v(buf, field);
    return v.root_text(field) ? std::string("ok ") + std::string(ArchiveView(buf).text(field)) : v.error();
  };
  struct Case {
    std::string field;
    std::string want;
  };
  std::vector<Case> cases = {
      {inline_field(""), "ok "},
      {inline_field("abcdefgh"), "ok abcdefgh"},
      {inline_field("\xc3\xa9t\xc3\xa9"), "ok \xc3\xa9t\xc3\xa9"},
      {inline_field("abcd\xf0\x9f\x98\x80"), "ok abcd\xf0\x9f\x98\x80"},
      {inline_field("ab\xff\xc3"), "ok ab"},  // nothing after the padding is text
      {inline_field("abcdefg\xc3"), "inline text at 0 is not UTF-8"},
      {inline_field("ab\xfe"), "inline text at 0 is not UTF-8"},
      {inline_field("\xed\xa0\x80"), "inline text at 0 is not UTF-8"},
  };
  for (size_t k = 0; k < 8; ++k) {
    std::string bytes(8, 'a');
    bytes[k] = '\xe2';  // a sequence cut short by ASCII at every place of the word
    cases.push_back({inline_field(bytes), "inline text at 0 is not UTF-8"});
  }
  for (const Case& c : cases) EXPECT_EQ(check(c.field, 0), c.want) << hex(c.field);
  // Out of line: a bad byte at every place of a 19-byte text.
  const std::string good(19, 'a');
  for (size_t k = 0; k <= good.size(); ++k) {
    std::string text = good;
    if (k < text.size()) text[k] = '\xc3';
    ArchiveWriter w;
    const size_t data = w.text_data(good);
    w.pad_to(8);
    const size_t field = w.alloc(8);
    w.set_text(field, good, data);
    std::string buf = w.take();
    buf.replace(data, text.size(), text);
    EXPECT_EQ(check(buf, field), k < text.size() ? "text at 0 is not UTF-8" : "ok " + good) << k;
  }
}

// A section: nodes, edges, an id list and every pair table, with a root that
// holds their headers.
struct Section {
  std::vector<Node> nodes{
      Node{NodeId(1), RepoId(9), Confidence::Strong,
           {Cell{1, CellPayload::text("func main() { run() }")}, Cell{3, CellPayload::json(R"({"file":"m.go"})")}}},
      Node{NodeId(2), RepoId(9), Confidence::Weak, {}},
      Node{NodeId(3), RepoId(9), Confidence::Medium, {Cell{14, CellPayload::bytes("")}, Cell{2, CellPayload::text("é")}}},
  };
  std::vector<Edge> edges{
      Edge{NodeId(1), NodeId(2), 4, Confidence::Medium, {Cell{21, CellPayload::json(R"({"emitter":"go"})")}}},
      Edge{NodeId(1), NodeId(3), 1, Confidence::Strong, {}},
  };
  std::vector<NodeId> ids{NodeId(5), NodeId(6)};
  std::vector<std::pair<NodeId, NodeKindId>> kinds{{NodeId(1), 3}, {NodeId(2), 4}};
  std::map<NodeId, NodeId> parents{{NodeId(2), NodeId(1)}};
  std::vector<std::pair<NodeId, std::string>> qnames{{NodeId(1), "main"}, {NodeId(2), "pkg/server.go::run"}};
  std::vector<std::pair<std::string, NodeId>> by_name{{"a-long-qualified-name", NodeId(1)}};
  std::vector<std::pair<NodeId, std::vector<NodeId>>> children{{NodeId(1), {NodeId(2), NodeId(3)}}, {NodeId(2), {}}};
  std::vector<std::pair<NodeId, std::vector<std::pair<std::string, NodeId>>>> scoped{
      {NodeId(1), {{"x", NodeId(2)}, {"longer-name", NodeId(3)}}}};

  static constexpr size_t kLists = 10;

  std::string write(size_t* root) const {
    ArchiveWriter w;
    size_t firsts[kLists], counts[kLists] = {nodes.size(),  edges.size(),   ids.size(),      kinds.size(),
                                             parents.size(), qnames.size(), by_name.size(), children.size(),
                                             scoped.size(),  0};
    firsts[0] = archive_nodes(w, nodes);
    firsts[1] = archive_edges(w, edges);
    firsts[2] = archive_ids(w, ids);
    firsts[3] = archive_id_kind_pairs(w, kinds);
    firsts[4] = archive_id_id_pairs(w, parents);
    firsts[5] = archive_id_text_pairs(w, qnames);
    firsts[6] = archive_text_id_pairs(w, by_name);
    firsts[7] = archive_id_ids_pairs(w, children);
    firsts[8] = archive_id_text_ids_pairs(w, scoped);
    firsts[9] = archive_nodes(w, std::span<const Node>());
    w.pad_to(8);
    *root = w.alloc(8 * kLists);
    for (size_t i = 0; i < kLists; ++i) w.set_list(*root + 8 * i, firsts[i], counts[i]);
    EXPECT_TRUE(w.ok()) << w.error();
    return w.take();
  }
};

bool validate(std::string_view buf, size_t root, std::string* err = nullptr) {
  ArchiveValidator v(buf, root);
  bool ok = v.nodes(root) && v.edges(root + 8) && v.ids(root + 16) && v.id_kind_pairs(root + 24) &&
            v.id_id_pairs(root + 32) && v.id_text_pairs(root + 40) && v.text_id_pairs(root + 48) &&
            v.id_ids_pairs(root + 56) && v.id_text_ids_pairs(root + 64) && v.nodes(root + 72);
  if (err) *err = v.error();
  return ok;
}

TEST(ArchiveTest, SectionRoundTrip) {
  Section s;
  size_t root;
  std::string buf = s.write(&root);
  std::string err;
  ASSERT_TRUE(validate(buf, root, &err)) << err;
  ArchiveView a(buf);
  EXPECT_EQ(archive_read_nodes(a, root), s.nodes);
  EXPECT_EQ(archive_read_edges(a, root + 8), s.edges);
  EXPECT_EQ(archive_read_ids(a, root + 16), s.ids);
  ArchivedList kinds = a.list(root + 24);
  ASSERT_EQ(kinds.count, 2u);
  EXPECT_EQ(a.u32(kinds.first + 16 + 8), 4u);
  ArchivedList q = a.list(root + 40);
  EXPECT_EQ(a.text(q.first + 16 + 8), "pkg/server.go::run");
  ArchivedList ch = a.list(root + 56);
  EXPECT_EQ(archive_read_ids(a, ch.first + 8), (std::vector<NodeId>{NodeId(2), NodeId(3)}));
  ArchivedList sc = a.list(root + 64);
  ArchivedList inner = a.list(sc.first + 8);
  ASSERT_EQ(inner.count, 2u);
  EXPECT_EQ(a.text(inner.first + 16), "longer-name");
  EXPECT_EQ(a.u64(inner.first + 16 + 8), 3u);
  // A node without cells points at the aligned place its cells would have had.
  ArchivedNode n2{&a, a.list(root).first + 32};
  EXPECT_EQ(n2.cells().count, 0u);
  EXPECT_EQ(n2.cells().first % 4, 0u);
  EXPECT_EQ(a.list(root + 72).count, 0u);
}

TEST(ArchiveTest, RejectsMalformedSections) {
  Section s;
  size_t root;
  const std::string good = s.write(&root);
  ArchiveView a(good);
  const size_t node0 = a.list(root).first;
  const size_t edge0 = a.list(root + 8).first;
  const size_t cell0 = a.list(node0 + 20).first;  // out-of-line CODE text
  const size_t cell1 = cell0 + 16;                // out-of-line POSITION json
  auto patch32 = [&](size_t at, uint32_t v) {
    std::string b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  auto patch8 = [&](size_t at, uint8_t v) {
    std::string b = good;
    b[at] = static_cast<char>(v);
    return b;
  };
  auto offset_at = [&](size_t at) { return archive_bytes::i32(good.data() + at); };
  struct Case {
    const char* what;
    std::string buf;
  } cases[] = {
      {"node confidence 3", patch8(node0 + 16, 3)},
      {"edge confidence 3", patch8(edge0 + 20, 3)},
      {"payload ordinal 3", patch8(cell0 + 4, 3)},
      {"node array misaligned", patch32(root, static_cast<uint32_t>(offset_at(root) + 4))},
      {"out-of-line length 8", patch32(cell0 + 8, text_header_word(8))},
      {"text overlaps the one before", patch32(cell1 + 12, static_cast<uint32_t>(offset_at(cell0 + 12) - 16))},
      {"text after its cell", patch32(cell0 + 12, 64)},
      {"cell array past the nodes", patch32(node0 + 20, static_cast<uint32_t>(offset_at(node0 + 20) + 0x1000))},
      {"count past the end", patch32(root + 4, 0xFFFFFFFF)},
      {"text not UTF-8", patch8(cell0 + 8 + offset_at(cell0 + 12), 0xC3)},
      {"inline text not UTF-8", patch8(a.list(root + 40).first + 8, 0xC3)},
      {"byte string past its cell", patch32(a.list(a.list(root).first + 64 + 20).first + 12, 100)},
  };
  for (const auto& c : cases) EXPECT_FALSE(validate(c.buf, root)) << c.what;
  // A root beyond the buffer and a header outside it are rejected too.
  EXPECT_FALSE(validate(good, good.size() + 8));
  ArchiveValidator v(good, root);
  EXPECT_FALSE(v.nodes(good.size() - 4));
}

TEST(ArchiveTest, EveryByteFlipIsSafe) {
  // Under the sanitizers this shows that no mutation makes the validator or a
  // reader of a validated archive step outside the buffer.
  Section s;
  size_t root;
  const std::string good = s.write(&root);
  size_t accepted = 0;
  for (size_t i = 0; i < good.size(); ++i)
    for (uint8_t x : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::string b = good;
      b[i] = static_cast<char>(b[i] ^ x);
      if (!validate(b, root)) continue;
      ++accepted;
      ArchiveView a(b);
      for (const Node& n : archive_read_nodes(a, root))
        for (const Cell& c : n.cells) EXPECT_LE(c.payload.str().size(), b.size());
      archive_read_edges(a, root + 8);
    }
  EXPECT_GT(accepted, 0u);  // ids and padding change freely
}

TEST(ArchiveTest, WriterFailures) {
  ArchiveWriter w;
  std::string small(16, 'a');
  w.text_data(std::string_view(small.data(), size_t{1} << 30));  // only the length is looked at
  EXPECT_FALSE(w.ok());
  ArchiveWriter u;
  std::vector<Cell> bad{Cell{1, CellPayload::text("\xC3")}};
  archive_cells(u, bad);
  EXPECT_FALSE(u.ok());
  ArchiveWriter b;
  std::vector<Cell> bytes{Cell{14, CellPayload::bytes("\xC3\xFF")}};
  archive_cells(b, bytes);
  EXPECT_TRUE(b.ok());
}

}  // namespace archive_test
}  // namespace tarv_core
