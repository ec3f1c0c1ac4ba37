#include <string>

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/file_parse_compact.h"
#include "code-domain/tests/file_parse_fixture.h"
#include "testing/src/hex.h"

namespace tarv_code_domain {
namespace file_parse_compact_test {

using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::Node;
using tarv_core::RepoId;

using tarv_testing::hex;
using file_parse_fixture::rich;

TEST(FileParseCompactTest, GoldenBytes) {
  EXPECT_EQ(encode_file_parse(FileParse{}), std::string(128, '\0'));
  CallSite c{NodeId(1), CallQualifier::Bare{"f"}, 2};
  EXPECT_EQ(hex(tarv_core::compact_encode(c)),
            "01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 66 02 00 00 00");
  ImportTarget plain = ImportTarget::Module{"os", std::nullopt};
  ImportTarget aliased = ImportTarget::Module{"os", "o"};
  ImportTarget outside = ImportTarget::Module{"os", std::nullopt, true};
  EXPECT_EQ(hex(tarv_core::compact_encode(plain)), "00 00 00 00 02 00 00 00 00 00 00 00 6F 73 00 00 00 00 00");
  EXPECT_EQ(hex(tarv_core::compact_encode(aliased)),
            "00 00 00 00 02 00 00 00 00 00 00 00 6F 73 01 01 00 00 00 00 00 00 00 6F 00 00 00 00");
  EXPECT_EQ(hex(tarv_core::compact_encode(outside)), "00 00 00 00 02 00 00 00 00 00 00 00 6F 73 00 01 00 00 00");
}

TEST(FileParseCompactTest, RoundTripAndCanonicalBytes) {
  const FileParse a = rich(false), b = rich(true);
  ASSERT_EQ(a, b);
  auto order = [](const auto& m) {
    std::vector<NodeId> v;
    for (const auto& e : m) v.push_back(e.first);
    return v;
  };
  ASSERT_NE(order(a.nav.node_names), order(b.nav.node_names));
  const std::string bytes = encode_file_parse(a);
  EXPECT_EQ(bytes.size(), compact_size(a));
  EXPECT_EQ(bytes, encode_file_parse(b));
  std::string err;
  auto back = decode_file_parse(bytes + "trailing", err);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(*back, a);
  EXPECT_EQ(encode_file_parse(*back), bytes);
  for (size_t len = 0; len < bytes.size(); len += 7)
    EXPECT_FALSE(decode_file_parse(std::string_view(bytes).substr(0, len), err)) << len;
}

TEST(FileParseCompactTest, ReaderTakesAnyOrderAndRepeats) {
  std::string buf(5 * 8, '\0');
  auto u64 = [&](uint64_t v) { buf.append(reinterpret_cast<const char*>(&v), 8); };
  auto text = [&](std::string_view s) {
    u64(s.size());
    buf += s;
  };
  u64(3);  // node_names: 9, 5, 5 again
  u64(9), text("x");
  u64(5), text("b");
  u64(5), text("c");
  for (int i = 0; i < 3; ++i) u64(0);
  u64(2);  // children: 7 listed twice, the second list replaces the first
  u64(7), u64(2), u64(1), u64(2);
  u64(7), u64(1), u64(4);
  u64(3);  // field_types: a key repeated inside 8's table, 9's table twice
  u64(8), u64(2), text("a"), text("x"), text("a"), text("y");
  u64(9), u64(1), text("b"), text("z");
  u64(9), u64(1), text("c"), text("w");
  for (int i = 0; i < 4; ++i) u64(0);
  u64(3), u64(3), u64(1), u64(3);  // accessors with a repeat
  std::string err;
  auto fp = decode_file_parse(buf, err);
  ASSERT_TRUE(fp) << err;
  EXPECT_EQ(fp->nav.node_names.size(), 2u);
  EXPECT_EQ(fp->nav.node_names.at(NodeId(5)), "c");
  EXPECT_EQ(fp->nav.children.at(NodeId(7)), std::vector<NodeId>{NodeId(4)});
  EXPECT_EQ(fp->nav.field_types.at(NodeId(8)), (TextMap{{"a", "y"}}));
  EXPECT_EQ(fp->nav.field_types.at(NodeId(9)), (TextMap{{"c", "w"}}));
  EXPECT_EQ(fp->accessors.size(), 2u);
}

TEST(FileParseCompactTest, VariantRanges) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string empty_text(8, '\0');
  struct Case {
    std::string bytes;
    bool (*read)(CompactReader&);
    const char* error;
  } cases[] = {
      {u32(2), [](CompactReader& r) { ImportTarget t; return compact_read(r, t); },
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {u32(3), [](CompactReader& r) { Mount m; return compact_read(r, m); },
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {u32(5), [](CompactReader& r) { CallQualifier q; return compact_read(r, q); },
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {u32(15), [](CompactReader& r) { NavFact f; return compact_read(r, f); },
       "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {u32(0xFFFFFFFF), [](CompactReader& r) { NavFact f; return compact_read(r, f); },
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 15"},
      {u32(4) + empty_text + empty_text + empty_text, [](CompactReader& r) { NavFact f; return compact_read(r, f); },
       "unexpected end of input"},  // FieldMount whose mount is missing
      {u32(0) + empty_text + "\x02", [](CompactReader& r) { ImportTarget t; return compact_read(r, t); },
       "invalid value: integer `2`, expected an option tag 0 or 1"},
      {u32(0) + empty_text + std::string(1, '\0') + u32(2),
       [](CompactReader& r) { ImportTarget t; return compact_read(r, t); },
       "invalid value: integer `2`, expected a flag 0 or 1"},
  };
  for (const auto& c : cases) {
    CompactReader r(c.bytes);
    EXPECT_FALSE(c.read(r));
    EXPECT_EQ(r.error().substr(0, std::string_view(c.error).size()), c.error) << r.error();
  }
}

}  // namespace file_parse_compact_test
}  // namespace tarv_code_domain
