#include <string>

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/file_parse_compact.h"
#include "code-domain/src/node_kind.h"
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

// One of everything: every NavFact, Mount, ImportTarget and CallQualifier
// variant, every nav table.
FileParse rich(bool reversed = false) {
  FileParse fp;
  fp.nodes.push_back(Node{NodeId(10), RepoId(1), Confidence::Strong, {Cell{1, CellPayload::text("func f() {}")}}});
  fp.edges.push_back(Edge{NodeId(10), NodeId(11), 4, Confidence::Weak, {Cell{21, CellPayload::json("{}")}}});
  fp.imports.push_back({"pkg", ImportTarget::Module{"net/http", std::nullopt}, 1});
  fp.imports.push_back({"pkg", ImportTarget::Module{"os", "o"}, 2});
  fp.imports.push_back({"pkg", ImportTarget::Symbol{"pkg", "x", "y", 2}, 3});
  fp.calls.push_back({NodeId(10), CallQualifier::Bare{"run"}, 4});
  fp.calls.push_back({NodeId(10), CallQualifier::SelfMethod{"save"}, 5});
  fp.calls.push_back({NodeId(10), CallQualifier::SuperMethod{"init"}, 6});
  fp.calls.push_back({NodeId(10), CallQualifier::Attribute{"os", "getenv"}, 7});
  fp.unresolved.push_back({NodeId(11), NodeId(1), CallQualifier::ComplexReceiver{"s.repo", "Find"}, 20, 8});

  const std::vector<NavFact> facts{
      NavFact::DeclaresFn{"ns", "f"},
      NavFact::UsingNamespace{"", "std"},
      NavFact::UsingName{"a", "std", "vector"},
      NavFact::MountArg{9, "reg", 0, Mount::Literal{"/api"}},
      NavFact::MountArg{9, "reg", 1, Mount::Param{"pkg::reg", 2, "/v1"}},
      NavFact::FieldMount{"Server", "api", Mount::Field{"Server", "root", "/x"}},
      NavFact::InternalFn{"helper"},
      NavFact::ClientHost{"graphql", "api.example.com", 3},
      NavFact::ClientBase{"dio", "baseUrl", 4},
      NavFact::ValueLiteral{"BASE", "https://x"},
      NavFact::ClassMethod{},
      NavFact::RefName{"url"},
      NavFact::TypeAlias{"ID", "string"},
  };
  // Many ids so that two hash maps filled in opposite orders iterate differently.
  std::vector<uint64_t> ids;
  for (uint64_t i = 1; i <= 64; ++i) ids.push_back(i * 0x9E3779B97F4A7C15ULL);
  if (reversed) {
    // Another insertion order and another capacity: another iteration order.
    std::reverse(ids.begin(), ids.end());
    fp.nav.node_names.reserve(4096);
    fp.nav.return_types.reserve(4096);
    fp.nav.field_types[NodeId(10)].reserve(512);
    fp.accessors.reserve(4096);
  }
  for (uint64_t raw : ids) {
    NodeId id(raw);
    fp.nav.record(id, "n" + std::to_string(raw % 97), "q::" + std::to_string(raw), node_kind::FUNCTION, NodeId(10));
    fp.nav.record_return_type(id, "int");
    fp.nav.record_method_sig(id, "(a int) int");
    fp.accessors.insert(id);
  }
  std::vector<std::string> fields{"a", "b", "c", "zz", "é", "long-field-name"};
  if (reversed) std::reverse(fields.begin(), fields.end());
  for (const auto& f : fields) {
    fp.nav.record_field_type(NodeId(10), f, "T" + f);
    fp.nav.record_local_type(NodeId(11), f, "L" + f);
  }
  for (const auto& f : facts) fp.nav.record_fact(NodeId(10), f);
  // children of node 10 keep their recording order: the same list either way.
  fp.nav.children[NodeId(10)].clear();
  fp.nav.children[NodeId(10)] = {NodeId(3), NodeId(1), NodeId(2)};
  return fp;
}

TEST(FileParseCompactTest, GoldenBytes) {
  EXPECT_EQ(encode_file_parse(FileParse{}), std::string(128, '\0'));
  CallSite c{NodeId(1), CallQualifier::Bare{"f"}, 2};
  EXPECT_EQ(hex(tarv_core::compact_encode(c)),
            "01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 66 02 00 00 00");
  ImportTarget plain = ImportTarget::Module{"os", std::nullopt};
  ImportTarget aliased = ImportTarget::Module{"os", "o"};
  EXPECT_EQ(hex(tarv_core::compact_encode(plain)), "00 00 00 00 02 00 00 00 00 00 00 00 6F 73 00");
  EXPECT_EQ(hex(tarv_core::compact_encode(aliased)),
            "00 00 00 00 02 00 00 00 00 00 00 00 6F 73 01 01 00 00 00 00 00 00 00 6F");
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
      {u32(12), [](CompactReader& r) { NavFact f; return compact_read(r, f); },
       "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {u32(0xFFFFFFFF), [](CompactReader& r) { NavFact f; return compact_read(r, f); },
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 12"},
      {u32(4) + empty_text + empty_text + empty_text, [](CompactReader& r) { NavFact f; return compact_read(r, f); },
       "unexpected end of input"},  // FieldMount whose mount is missing
      {u32(0) + empty_text + "\x02", [](CompactReader& r) { ImportTarget t; return compact_read(r, t); },
       "invalid value: integer `2`, expected an option tag 0 or 1"},
  };
  for (const auto& c : cases) {
    CompactReader r(c.bytes);
    EXPECT_FALSE(c.read(r));
    EXPECT_EQ(r.error().substr(0, std::string_view(c.error).size()), c.error) << r.error();
  }
}

// A record read as a build keeps it: the same record as `compact_read`
// gives, POSITION and EVIDENCE spelt, text CODE handed over with the node's
// POSITION, byte CODE and a node without CODE left alone.
TEST(FileParseCompactTest, StoredReadMakesBuiltCells) {
  namespace ct = cell_type;
  const std::string pos = R"({"file":"a.go","start_line":3,"end_line":5})";
  const std::string ev = R"({"emitter":"parser:go","line":4})";
  FileParse fp = rich();
  fp.nodes.push_back(Node{NodeId(12), RepoId(1), Confidence::Strong,
                          {Cell{ct::CODE, CellPayload::text("func g() {}")}, Cell{ct::POSITION, CellPayload::json(pos)}}});
  fp.nodes.push_back(Node{NodeId(13), RepoId(1), Confidence::Strong, {Cell{ct::CODE, CellPayload::bytes("\x01\x02")}}});
  fp.edges.push_back(Edge{NodeId(12), NodeId(13), 4, Confidence::Weak, {Cell{ct::EVIDENCE, CellPayload::json(ev)}}});
  const std::string bytes = encode_file_parse(fp);

  struct Seen final : CodeTexts {
    std::vector<std::pair<std::string, std::string>> codes;  // (code, position bytes)
    CellPayload payload(std::string_view code, const Cell* p) override {
      codes.emplace_back(std::string(code), p ? std::string(p->payload.view()) : std::string("-"));
      return CellPayload::text(std::string(code));
    }
  };
  for (bool with_code : {false, true}) {
    Seen seen;
    CompactReader r(bytes);
    FileParse back;
    ASSERT_TRUE(read_stored(r, back, with_code ? &seen : nullptr)) << r.error();
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(back, fp);
    EXPECT_EQ(encode_file_parse(back), bytes);
    EXPECT_TRUE(back.nodes[1].cells[1].payload.is_spelt());
    EXPECT_TRUE(back.edges[1].cells[0].payload.is_spelt());
    EXPECT_TRUE(back.nodes[2].cells[0].payload.is_bytes());
    if (with_code) {
      EXPECT_EQ(seen.codes, (std::vector<std::pair<std::string, std::string>>{{"func f() {}", "-"}, {"func g() {}", pos}}));
    }
  }
  for (size_t len = 0; len < bytes.size(); len += 7) {
    CompactReader r(std::string_view(bytes).substr(0, len));
    FileParse back;
    EXPECT_FALSE(read_stored(r, back)) << len;
  }
}

// A CODE slice of the file is written as its place there: only a reader
// given the file's text reads it back, as a slice of that text (a place
// outside it fails); the plain reader refuses it as an unknown kind.
TEST(FileParseCompactTest, CodeSlicesAreStoredAsTheirPlaces) {
  const auto file = std::make_shared<const std::string>("package a\nfunc g() {}\n");
  FileParse fp = rich();
  fp.nodes.push_back(Node{NodeId(12), RepoId(1), Confidence::Strong,
                          {Cell{cell_type::CODE, CellPayload::slice(tarv_core::PayloadKind::Text, file, 10, 11)}}});
  std::string bytes(stored_size(fp, file.get()), '\0');
  CompactWriter w(bytes.data());
  write_stored(w, fp, file.get());

  struct File final : CodeTexts {
    tarv_core::SharedText text;
    CellPayload payload(std::string_view code, const Cell*) override { return CellPayload::text(std::string(code)); }
    std::optional<CellPayload> at(uint64_t offset, uint64_t length) override {
      if (offset + length > text->size()) return std::nullopt;
      return CellPayload::slice(tarv_core::PayloadKind::Text, text, offset, length);
    }
  };
  File same;
  same.text = std::make_shared<const std::string>(*file);
  CompactReader r(bytes);
  FileParse back;
  ASSERT_TRUE(read_stored(r, back, &same)) << r.error();
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(back, fp);
  EXPECT_EQ(back.nodes.back().cells[0].payload.shared_text(), same.text.get());
  EXPECT_FALSE(back.nodes[0].cells[0].payload.is_slice());  // stored as its bytes

  File shorter;
  shorter.text = std::make_shared<const std::string>("package a\nfunc");
  CompactReader r2(bytes);
  EXPECT_FALSE(read_stored(r2, back, &shorter));
  EXPECT_EQ(r2.error(), "CODE text outside its file");
  CompactReader r3(bytes);
  EXPECT_FALSE(compact_read(r3, back));
  EXPECT_EQ(r3.error(), "invalid value: integer `3`, expected variant index 0 <= i < 3");
}

// Spelt POSITION and EVIDENCE are stored as template and numbers: read back
// spelt, with one template object per text, the same bytes as built; the
// plain reader refuses them as an unknown kind.
TEST(FileParseCompactTest, SpeltCellsAreStoredAsTemplates) {
  namespace ct = cell_type;
  using tarv_core::PayloadKind;
  auto spelt = [](tarv_core::CellTypeId t, std::string_view json) {
    return Cell{t, cells::stored_payload(t, PayloadKind::Json, json)};
  };
  FileParse fp = rich();
  for (uint64_t i = 0; i < 3; ++i) {
    const std::string line = std::to_string(7 * i + 1);
    fp.nodes.push_back(Node{NodeId(20 + i), RepoId(1), Confidence::Strong,
                            {spelt(ct::POSITION, R"({"file":"é.go","start_line":)" + line + R"(,"end_line":99})"),
                             spelt(ct::EVIDENCE, R"({"emitter":"parser:go","line":)" + line + "}")}});
    fp.edges.push_back(Edge{NodeId(20 + i), NodeId(10), 4, Confidence::Weak,
                            {spelt(ct::EVIDENCE, R"({"emitter":"go","line":)" + line + "}")}});
  }
  fp.edges.push_back(Edge{NodeId(20), NodeId(21), 4, Confidence::Weak,
                          {spelt(ct::EVIDENCE, R"({"emitter":"go"})"), spelt(ct::EVIDENCE, R"({"line":01})")}});
  ASSERT_TRUE(fp.nodes.back().cells[0].payload.is_spelt());
  ASSERT_FALSE(fp.edges.back().cells[1].payload.is_spelt());  // not a plain number: owned
  std::string bytes(stored_size(fp, nullptr), '\0');
  CompactWriter w(bytes.data());
  write_stored(w, fp, nullptr);
  ASSERT_EQ(w.ptr(), bytes.data() + bytes.size());

  CompactReader r(bytes);
  FileParse back;
  ASSERT_TRUE(read_stored(r, back)) << r.error();
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(back, fp);
  EXPECT_EQ(encode_file_parse(back), encode_file_parse(fp));
  const auto& first = back.nodes[back.nodes.size() - 3].cells[0].payload;
  const auto& last = back.nodes.back().cells[0].payload;
  EXPECT_TRUE(last.is_spelt());
  EXPECT_EQ(first.template_text(), last.template_text());
  EXPECT_TRUE(back.edges.back().cells[0].payload.is_spelt());
  for (size_t len = 0; len < bytes.size(); len += 7) {
    CompactReader t(std::string_view(bytes).substr(0, len));
    EXPECT_FALSE(read_stored(t, back)) << len;
  }
  CompactReader plain(bytes);
  EXPECT_FALSE(compact_read(plain, back));
  EXPECT_EQ(plain.error(), "invalid value: integer `4`, expected variant index 0 <= i < 3");
}

// A stored template whose numbers do not fit it is damage, not a payload.
TEST(FileParseCompactTest, StoredTemplatesAreChecked) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u64 = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  auto cell = [&](uint32_t type, std::string_view tmpl, std::vector<std::pair<uint32_t, uint32_t>> holes) {
    std::string b = u64(1) + u32(type) + u32(kSpeltKind) + u64(tmpl.size()) + std::string(tmpl) + u32(holes.size());
    for (auto [at, value] : holes) b += u32(at) + u32(value);
    return b;
  };
  const uint32_t pos = cell_type::POSITION.value;
  struct Case {
    std::string bytes;
    const char* read;  // the payload, or the start of the error
  } cases[] = {
      {cell(pos, R"({"a":,"b":})", {{5, 12}, {10, 3}}), R"({"a":12,"b":3})"},
      {cell(pos, "é", {{0, 1}, {2, 2}}), "1é2"},
      {cell(pos, "x", {{0, 1}, {0, 2}, {1, 3}}), "invalid value: integer `3`, expected at most 2 numbers"},
      {cell(pos, "xy", {{3, 1}}), "number outside its template"},
      {cell(pos, "xyz", {{2, 1}, {1, 2}}), "number outside its template"},
      {cell(pos, "é", {{1, 1}}), "number outside its template"},
      {cell(cell_type::CODE.value, "x", {}), "invalid value: integer `4`"},
      {cell(pos, "x", {{0, 1}}).substr(0, 30), "unexpected end of input"},
  };
  for (const auto& c : cases) {
    CompactReader r(c.bytes);
    std::vector<Cell> cells;
    if (read_stored_cells(r, cells)) {
      ASSERT_EQ(cells.size(), 1u);
      EXPECT_TRUE(cells[0].payload.is_spelt());
      EXPECT_EQ(cells[0].payload.view(), c.read);
    } else {
      EXPECT_EQ(r.error().substr(0, std::string_view(c.read).size()), c.read) << r.error();
    }
  }
}

}  // namespace file_parse_compact_test
}  // namespace tarv_code_domain
