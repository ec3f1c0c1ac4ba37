#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/compact.h"
#include "testing/src/hex.h"

namespace tarv_core {
namespace compact_test {

using tarv_testing::hex;
using tarv_testing::unhex;

Node sample_node() {
  return Node{NodeId(1), RepoId(2), Confidence::Weak, {Cell{1, CellPayload::text("x")}}};
}

TEST(CompactTest, GoldenBytes) {
  EXPECT_EQ(hex(compact_encode(sample_node())),
            "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00 "
            "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 78");
  EXPECT_EQ(compact_size(sample_node()), 45u);
  std::string edge = compact_encode(Edge{NodeId(3), NodeId(4), 4, Confidence::Medium, {}});
  EXPECT_EQ(edge.size(), 32u);
  EXPECT_EQ(edge.substr(24), std::string(8, '\0'));
  EXPECT_EQ(hex(edge.substr(16, 8)), "04 00 00 00 01 00 00 00");
}

TEST(CompactTest, RoundTripLeavesFollowingBytesUnread) {
  Edge e{NodeId(~0ULL), NodeId(7), 36, Confidence::Strong,
         {Cell{21, CellPayload::json(R"({"emitter":"x"})")}, Cell{14, CellPayload::bytes(std::string("\xFF\0\x80", 3))},
          Cell{1, CellPayload::text("")}}};
  std::string buf;
  compact_append(buf, e);
  compact_append(buf, sample_node());
  buf += "tail";
  CompactReader r(buf);
  Edge e2;
  Node n2;
  ASSERT_TRUE(compact_read(r, e2)) << r.error();
  ASSERT_TRUE(compact_read(r, n2)) << r.error();
  EXPECT_EQ(e2, e);
  EXPECT_EQ(n2, sample_node());
  EXPECT_EQ(r.remaining(), 4u);
}

TEST(CompactTest, MalformedInputFails) {
  const std::string node = compact_encode(sample_node());
  auto with = [&](size_t at, std::string_view bytes) {
    std::string s = node;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    std::string input;
    const char* error;  // the start of the message
  } cases[] = {
      {with(16, unhex("03")), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {with(32, unhex("03")), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {with(32, unhex("01")).replace(44, 1, "\xC3"), "invalid UTF-8 in the text at byte 44"},
      {with(20, unhex("00 00 00 00 00 00 00 10")), "unexpected end of input"},  // 2^60 cells
      {with(36, unhex("FF FF FF FF FF FF FF FF")), "unexpected end of input"},  // text length 2^64-1
      {node.substr(0, 44), "unexpected end of input"},
  };
  for (const auto& c : cases) {
    CompactReader r(c.input);
    Node n;
    EXPECT_FALSE(compact_read(r, n));
    EXPECT_EQ(r.error().substr(0, std::string_view(c.error).size()), c.error) << r.error();
  }
  // The same non-UTF-8 byte is fine in a Bytes payload.
  std::string bytes = with(32, unhex("02")).replace(44, 1, "\xC3");
  CompactReader r(bytes);
  Node n;
  ASSERT_TRUE(compact_read(r, n)) << r.error();
  EXPECT_EQ(n.cells[0].payload, CellPayload::bytes("\xC3"));
  // Every proper prefix fails.
  for (size_t len = 0; len < node.size(); ++len) {
    CompactReader p(std::string_view(node).substr(0, len));
    EXPECT_FALSE(compact_read(p, n)) << len;
  }
}

TEST(CompactTest, IdListsAndHugeCounts) {
  std::vector<NodeId> ids{NodeId(1), NodeId(2)};
  std::string buf = compact_encode(ids);
  std::vector<NodeId> back;
  CompactReader r(buf);
  ASSERT_TRUE(compact_read_ids(r, back));
  EXPECT_EQ(back, ids);
  // A count of 2^60 over a short buffer fails without reserving for it.
  std::string huge = unhex("00 00 00 00 00 00 00 10") + std::string(64, '\0');
  CompactReader h1(huge);
  EXPECT_FALSE(compact_read_ids(h1, back));
  CompactReader h2(huge);
  std::vector<Node> nodes;
  EXPECT_FALSE(compact_read(h2, nodes));
  EXPECT_LE(nodes.capacity() * sizeof(Node), size_t{1} << 20);
}

}  // namespace compact_test
}  // namespace tarv_core
