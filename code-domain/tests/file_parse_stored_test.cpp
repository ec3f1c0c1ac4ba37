#include "code-domain/src/file_parse_stored.h"

#include <string>

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/file_parse_compact.h"
#include "code-domain/tests/file_parse_fixture.h"

namespace tarv_code_domain {
namespace file_parse_stored_test {

using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::Node;
using tarv_core::PayloadKind;
using tarv_core::RepoId;
namespace ct = cell_type;

std::string stored(const FileParse& fp, const std::string* file = nullptr) {
  std::string out = "left over from an earlier record";
  write_stored(out, fp, file);
  return out;
}

Cell spelt(tarv_core::CellTypeId t, std::string_view json) {
  return Cell{t, cells::stored_payload(t, PayloadKind::Json, json)};
}

// The fixture with its nav ids as nodes of the record too (a parser's
// usual record), in two repositories, with every kind of cell.
FileParse record(bool reversed = false) {
  FileParse fp = file_parse_fixture::rich(reversed);
  std::vector<NodeId> ids;
  for (const auto& [id, name] : fp.nav.node_names) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string line = std::to_string(i);
    fp.nodes.push_back(Node{ids[i], RepoId(i < 40 ? 1 : 2), Confidence::Medium,
                            {Cell{ct::DOC, CellPayload::text(std::string(fp.nav.node_names.at(ids[i])))},
                             spelt(ct::POSITION, R"({"file":"a.go","start_line":)" + line + R"(,"end_line":99})")}});
    fp.edges.push_back(Edge{NodeId(10), ids[i], 4, Confidence::Weak,
                            {spelt(ct::EVIDENCE, R"({"emitter":"parser:go","line":)" + line + "}")}});
  }
  fp.nodes.push_back(Node{NodeId(12), RepoId(1), Confidence::Strong,
                          {Cell{ct::CODE, CellPayload::text("func g() {}")},
                           spelt(ct::POSITION, R"({"file":"a.go","start_line":3,"end_line":5})")}});
  fp.nodes.push_back(Node{NodeId(13), RepoId(1), Confidence::Strong, {Cell{ct::CODE, CellPayload::bytes("\x01\xff")}}});
  fp.edges.push_back(Edge{NodeId(12), NodeId(99), 4, Confidence::Weak,
                          {spelt(ct::EVIDENCE, R"({"emitter":"go"})"), spelt(ct::EVIDENCE, R"({"line":01})")}});
  fp.calls.push_back({NodeId(12), CallQualifier::Bare{"run"}, 4});
  fp.unresolved.push_back({NodeId(12), NodeId(13), CallQualifier::Bare{"run"}, 20, 9});
  return fp;
}

struct Seen final : CodeTexts {
  std::vector<std::pair<std::string, std::string>> codes;  // (code, position bytes)
  CellPayload payload(std::string_view code, const Cell* p) override {
    codes.emplace_back(std::string(code), p ? std::string(p->payload.view()) : std::string("-"));
    return CellPayload::text(std::string(code));
  }
};

// A record reads back equal, with spelt cells spelt and sharing one
// template object per text, whatever the hash order it was written from;
// its bytes are a fraction of the canonical form's.
TEST(FileParseStoredTest, RoundTripIsCanonicalAndSmall) {
  const FileParse a = record(false), b = record(true);
  ASSERT_EQ(a, b);
  const std::string bytes = stored(a);
  EXPECT_EQ(bytes, stored(b));
  EXPECT_LT(bytes.size() * 3, encode_file_parse(a).size());
  for (bool with_code : {false, true}) {
    Seen seen;
    FileParse back;
    std::string err;
    ASSERT_TRUE(read_stored(bytes, back, with_code ? &seen : nullptr, err)) << err;
    EXPECT_EQ(back, a);
    EXPECT_EQ(encode_file_parse(back), encode_file_parse(a));
    const Node& first = back.nodes[1];
    const Node& last = back.nodes[back.nodes.size() - 3];
    ASSERT_TRUE(first.cells[1].payload.is_spelt());
    EXPECT_EQ(first.cells[1].payload.template_text(), last.cells[1].payload.template_text());
    EXPECT_TRUE(back.edges.back().cells[0].payload.is_spelt());
    EXPECT_TRUE(back.nodes.back().cells[0].payload.is_bytes());
    if (with_code) {
      EXPECT_EQ(seen.codes, (std::vector<std::pair<std::string, std::string>>{
                                {"func f() {}", "-"}, {"func g() {}", R"({"file":"a.go","start_line":3,"end_line":5})"}}));
    }
  }
  FileParse empty;
  std::string err;
  EXPECT_TRUE(read_stored(stored(FileParse{}), empty, nullptr, err)) << err;
  EXPECT_EQ(empty, FileParse{});
}

// The IMPORTS list every node of a file carries reads back as one text the
// nodes share, with the bytes it was written with.
TEST(FileParseStoredTest, ImportsListsReadBackShared) {
  const std::string list = R"(["github.com/a/b","golang.org/x/net"])";
  FileParse fp;
  for (uint64_t i = 1; i <= 3; ++i)
    fp.nodes.push_back(Node{NodeId(i), RepoId(1), Confidence::Strong,
                            {Cell{ct::DOC, CellPayload::text("d")}, Cell{ct::IMPORTS, CellPayload::json(list)}}});
  FileParse back;
  std::string err;
  ASSERT_TRUE(read_stored(stored(fp), back, nullptr, err)) << err;
  EXPECT_EQ(back, fp);
  ASSERT_NE(back.nodes[0].cells[1].payload.shared_text(), nullptr);
  for (const Node& n : back.nodes) {
    EXPECT_TRUE(n.cells[1].payload.is_json());
    EXPECT_EQ(n.cells[1].payload.view(), list);
    EXPECT_EQ(n.cells[1].payload.shared_text(), back.nodes[0].cells[1].payload.shared_text());
  }
}

// Every cut of a record, and every record with one byte changed, reads as
// a failure with a message or as some record; never a crash.
TEST(FileParseStoredTest, DamageFailsCleanly) {
  const std::string bytes = stored(record());
  FileParse back;
  std::string err;
  for (size_t len = 0; len < bytes.size(); ++len) {
    err.clear();
    EXPECT_FALSE(read_stored(std::string_view(bytes).substr(0, len), back, nullptr, err)) << len;
    EXPECT_FALSE(err.empty()) << len;
  }
  EXPECT_FALSE(read_stored(bytes + "x", back, nullptr, err));
  EXPECT_EQ(err, "trailing bytes after a record");
  for (size_t i = 0; i < bytes.size(); i += 3)
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::string bad = bytes;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      err.clear();
      if (!read_stored(bad, back, nullptr, err)) {
        EXPECT_FALSE(err.empty()) << i;
      }
    }
}

// Hand-made records that name what is not there fail with the reason.
TEST(FileParseStoredTest, ReferencesAndNumbersAreChecked) {
  auto v = [](uint64_t n) {
    std::string b;
    while (n >= 0x80) {
      b += static_cast<char>(n | 0x80);
      n >>= 7;
    }
    return b + static_cast<char>(n);
  };
  const std::string id(8, '\x07');
  // One node with its id stored and no kind nor qname, up to its cells.
  const std::string one = v(1) + v(0) + v(0) + v(2) + id + v(0);
  // That node with the given cells, then the given edges and an empty rest.
  auto rec = [&](std::string cells, std::string edges) { return one + cells + edges + std::string(12, '\0'); };
  auto cell = [&](uint32_t type, uint32_t kind, std::string rest) { return v(1) + v(type) + v(kind) + rest; };
  // One bare node carrying the qname `first`, then `rest` (a qname of an
  // id no node carries), then the names table `names`.
  auto qnames = [&](std::string first, std::string rest = "", std::string names = std::string(1, '\0')) {
    return v(1) + v(rest.empty() ? 1 : 2) + v(0) + v(2 | 8) + id + first + v(0) + v(0) + v(0) +
           std::string(3, '\0') + rest + names + std::string(8, '\0');
  };
  // The same with the node carrying its name as `name`.
  auto named = [&](std::string first, std::string name, std::string names) {
    return v(1) + v(1) + v(0) + v(2 | 8 | 16) + id + first + name + v(0) + v(0) + v(0) + std::string(3, '\0') +
           names + std::string(8, '\0');
  };
  const uint32_t pos = ct::POSITION.value, code = ct::CODE.value, doc = ct::DOC.value;
  struct Case {
    std::string bytes;
    const char* error;  // the start of the error; empty when the record reads
  } cases[] = {
      {rec(cell(doc, 0, v(2 * 2 + 1) + "ab"), v(0)), ""},
      // Lengths of one, two and three bytes, and a two-byte one cut short.
      {rec(cell(doc, 0, v(2 * 200 + 1) + std::string(200, 'a')), v(0)), ""},
      {rec(cell(doc, 0, v(2 * 20000 + 1) + std::string(20000, 'a')), v(0)), ""},
      {rec(cell(doc, 0, v(2 * 200 + 1) + std::string(199, 'a')), v(0)), "unexpected end of input"},
      {one + v(1) + v(doc) + v(0) + "\x83", "unexpected end of input"},
      {rec(cell(doc, 0, v(0)), v(0)), "a text number 0 out of range"},
      {rec(cell(doc, 0, v(3) + "\xff"), v(0)), "invalid UTF-8"},
      {rec(cell(doc, 3, v(0) + v(0)), v(0)), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {rec(cell(code, 3, v(0) + v(2)), v(0)), "invalid value: integer `3`"},  // a place without the file
      {rec(cell(doc, 5, ""), v(0)), "invalid value: integer `5`"},
      {rec(cell(pos, 4, v(2 * 2 + 1) + "xy" + v(1) + v(3) + v(2)), v(0)), "number outside its template"},
      {rec(cell(pos, 4, v(2 * 2 + 1) + "xy" + v(3)), v(0)), "invalid value: integer `3`, expected at most 2 numbers"},
      {rec(cell(pos, 4, v(2 * 2 + 1) + "xy" + v(2) + v(1) + v(2) + v(0) + v(2)), v(0)), "number outside its template"},
      // Numbers are steps from the one before; "same places" needs a template spelt before.
      {rec(cell(pos, 4, v(2 * 2 + 1) + "xy" + v(1) + v(0) + v(1)), v(0)), "a spelt number out of range"},
      {rec(cell(pos, 4, v(2 * 2 + 1) + "xy" + v(4 + 1) + v(2)), v(0)), "numbers at the places of a template not spelt"},
      {rec(cell(pos, 4, v(2 * 2 + 1) + "xy" + v(7)), v(0)), "invalid value: integer `7`, expected at most 2 numbers"},
      {rec(v(0), v(1) + v(1) + v(2) + v(4) + v(0) + v(0)), "a node reference out of range"},
      {rec(v(0), v(1) + v(1) + v(0) + id + v(4) + v(3) + v(0)), "invalid value: integer `3`"},
      {rec(v(0), v(1) + v(1) + v(1) + v(4) + v(0) + v(0)), ""},
      {rec(v(1u << 30), v(0)), "unexpected end of input"},
      {rec(v(0), v(0)).substr(0, 20) + std::string(11, '\xff'), "a number runs past 64 bits"},
      {v(1) + v(0) + v(0) + v(32) + std::string(16, '\0'), "invalid value: integer `32`, expected a node's head"},
      // An id left out needs its kind and qname; the nodes carry no more
      // of either than the record counts.
      {v(1) + v(1) + v(0) + v(8) + v(0) + v(1) + "a" + std::string(13, '\0'), "a node's id without its kind and qname"},
      {v(1) + v(0) + v(0) + v(2 | 8) + id + v(0) + v(1) + "a" + std::string(13, '\0'), "more qnames than the record"},
      {v(1) + v(1) + v(0) + v(2 | 4) + id + v(3) + std::string(13, '\0'), "more kinds than the record"},
      {v(1) + v(1) + v(1) + v(4 | 8) + v(3) + v(0) + v(1) + "a" + std::string(15, '\0'), ""},
      {std::string(7, '\0') + v(1) + v(2) + v(2 * 1 + 1) + "x", "a table key out of range"},
      // The qnames: each shares a start with the one before, cut at a character.
      {qnames(v(0) + v(2) + "\xc3\xa9", std::string(8, '\x09') + v(2) + v(1) + "x"), ""},
      {qnames(v(0) + v(2) + "\xc3\xa9", std::string(8, '\x09') + v(1) + v(1) + "x"), "a qname's shared start"},
      {qnames(v(0) + v(1) + "a", std::string(8, '\x09') + v(2) + v(0)), "a qname's shared start"},
      {qnames(v(1) + v(1) + "a"), "a qname's shared start"},
      {qnames(v(0) + v(1) + "\xff"), "invalid UTF-8"},
      // A name as the end of its node's qname: a whole character of it, no
      // longer than it; one taking a number names it later.
      {qnames(v(0) + v(3) + "a.b", "", v(1) + v(1) + v(2 * 1 + 1)), ""},
      {qnames(v(0) + v(3) + "a.b", "", v(2) + v(1) + v(2 * 1 + 2) + v(0) + id + v(0) + v(0)), ""},
      {qnames(v(0) + v(3) + "a.b", "", v(1) + v(1) + v(2 * 4 + 1)), "a name past its qname"},
      {qnames(v(0) + v(3) + "a\xc3\xa9", "", v(1) + v(1) + v(2 * 1 + 1)), "a name past its qname"},
      {qnames(v(0) + v(3) + "a.b", "", v(1) + v(1) + v(0) + v(0)), "a text number 0 out of range"},
      // A name the node carries: the end of its qname's written rest, after
      // the bytes counted; one taking a number names it later.
      {named(v(0) + v(3) + "a.b", v(2 * 2), std::string(1, '\0')), ""},
      {named(v(0) + v(3) + "a.b", v(2 * 2 + 1), v(1) + v(1) + v(0) + v(0)), ""},
      {named(v(0) + v(3) + "a.b", v(2 * 4), std::string(1, '\0')), "a name past its qname"},
      {named(v(0) + v(3) + "a\xc3\xa9", v(2 * 2), std::string(1, '\0')), "a name past its qname"},
      {named(v(0) + v(3) + "a.b", v(2 * 2), v(1) + v(1) + v(0) + v(0)), "a text number 0 out of range"},
      {v(1) + v(0) + v(0) + v(2 | 16) + id + std::string(16, '\0'), "a node's name without its qname"},
  };
  for (const auto& c : cases) {
    FileParse back;
    std::string err;
    const bool ok = read_stored(c.bytes, back, nullptr, err);
    EXPECT_EQ(ok, *c.error == '\0') << c.error << ": " << err;
    EXPECT_EQ(err.substr(0, std::string_view(c.error).size()), c.error) << err;
  }
}

// A node whose id is the hash of its repository, kind and qname is stored
// without it and reads back with it; any other id is kept as it stands: one
// whose qname or kind differ from its hash's, one of a second node of the
// same id, one of a node without a qname.
TEST(FileParseStoredTest, IdsThatAreTheirHashAreNotStored) {
  const RepoId repo(7);
  auto hashed = [&](std::string_view qname) { return NodeId::from_parts("code", repo, node_kind::FUNCTION, qname); };
  auto times = [](const std::string& bytes, NodeId id) {
    const std::string_view v(reinterpret_cast<const char*>(&id.value), 8);
    int n = 0;
    for (size_t at = bytes.find(v); at != std::string::npos; at = bytes.find(v, at + 1)) ++n;
    return n;
  };
  FileParse fp;
  const NodeId f = hashed("pkg.f"), g = hashed("pkg.g"), h = hashed("pkg.h"), odd(0x0123456789abcdef), away(0x0fedcba987654321);
  for (NodeId id : {f, g, odd, f, h}) fp.nodes.push_back(Node{id, repo, Confidence::Strong, {}});
  fp.nav.record(f, "f", "pkg.f", node_kind::FUNCTION, std::nullopt);
  fp.nav.record(g, "g", "pkg.g", node_kind::METHOD, f);  // kind not its hash's
  fp.nav.record(odd, "x", "pkg.x", node_kind::FUNCTION, f);
  fp.nav.node_kinds[h] = node_kind::FUNCTION;  // no qname
  fp.nav.record(away, "y", "other.y", node_kind::FUNCTION, f);  // no node
  fp.edges.push_back(Edge{g, f, 4, Confidence::Weak, {}});
  const std::string bytes = stored(fp);
  EXPECT_EQ(times(bytes, f), 1);  // the second node's
  for (NodeId kept : {g, odd, h}) EXPECT_EQ(times(bytes, kept), 1) << kept.value;
  FileParse back;
  std::string err;
  ASSERT_TRUE(read_stored(bytes, back, nullptr, err)) << err;
  EXPECT_EQ(back, fp);
  EXPECT_EQ(stored(back), bytes);
}

// A node carries its name when that ends the part of its qname written
// with it; any other name (one reaching into the start shared with the
// qname before, one not ending its qname, one of an id no node carries)
// stays in the names table. A carried name new to the texts is numbered
// there for the texts after it.
TEST(FileParseStoredTest, NamesRideWithTheirNodes) {
  const RepoId repo(7);
  FileParse fp;
  const char* qnames[][2] = {{"pkg.Foo", "Foo"}, {"pkg.FooBar", "FooBar"}, {"pkg.q", "z"},
                             {"pkg.\xc3\xa9", "\xc3\xa9"}, {"pkg.\xc3\xa9t\xc3\xa9", ""}};
  std::vector<NodeId> ids;
  for (const auto& [qname, name] : qnames) {
    ids.push_back(NodeId::from_parts("code", repo, node_kind::FUNCTION, qname));
    fp.nodes.push_back(Node{ids.back(), repo, Confidence::Strong, {Cell{ct::DOC, CellPayload::text("Foo")}}});
    fp.nav.record(ids.back(), name, qname, node_kind::FUNCTION, std::nullopt);
  }
  fp.nav.record(NodeId(0x0fedcba987654321), "y", "other.y", node_kind::FUNCTION, ids[0]);
  fp.nav.record_field_type(ids[2], "Foo", "FooBar");
  const std::string bytes = stored(fp);
  FileParse back;
  std::string err;
  ASSERT_TRUE(read_stored(bytes, back, nullptr, err)) << err;
  EXPECT_EQ(back, fp);
  EXPECT_EQ(stored(back), bytes);
}

// A reader's view of the file a record was parsed from: CODE places read as
// slices of `text`, DOC pieces joined from it unless `has_text` is off.
struct File final : CodeTexts {
  tarv_core::SharedText text;
  bool has_text = true;
  CellPayload payload(std::string_view code, const Cell*) override { return CellPayload::text(std::string(code)); }
  std::optional<CellPayload> at(uint64_t offset, uint64_t length) override {
    if (offset + length > text->size()) return std::nullopt;
    return CellPayload::slice(PayloadKind::Text, text, offset, length);
  }
  bool file_text(std::string_view& out) override {
    out = *text;
    return has_text;
  }
};

// A CODE slice of the file is written as its place there: only a reader
// given the file's text reads it back, as a slice of that text (a place
// outside it fails); a reader without the file refuses it.
TEST(FileParseStoredTest, CodeSlicesAreStoredAsTheirPlaces) {
  const auto file = tarv_core::make_shared_text("package a\nfunc g() {}\n");
  FileParse fp = record();
  fp.nodes.push_back(Node{NodeId(14), RepoId(1), Confidence::Strong,
                          {Cell{ct::CODE, CellPayload::slice(PayloadKind::Text, file, 10, 11)}}});
  const std::string bytes = stored(fp, file.get());
  EXPECT_EQ(stored(fp).size() - bytes.size(), 10u);  // two one-byte numbers for the text and its length

  File same;
  same.text = tarv_core::make_shared_text(*file);
  FileParse back;
  std::string err;
  ASSERT_TRUE(read_stored(bytes, back, &same, err)) << err;
  EXPECT_EQ(back, fp);
  EXPECT_EQ(back.nodes.back().cells[0].payload.shared_text(), same.text.get());
  EXPECT_FALSE(back.nodes[0].cells[0].payload.is_slice());  // stored as its bytes

  File shorter;
  shorter.text = tarv_core::make_shared_text("package a\nfunc");
  EXPECT_FALSE(read_stored(bytes, back, &shorter, err));
  EXPECT_EQ(err, "CODE text outside its file");
  EXPECT_FALSE(read_stored(bytes, back, nullptr, err));
  EXPECT_EQ(err, "invalid value: integer `3`, expected variant index 0 <= i < 3");
}

// A DOC text joined from comment lines of the file is written as their
// places and the bytes found nowhere: a reader given the file's text joins it
// again, one without its text reads it empty, one without a file refuses it,
// and a place outside the file fails.
TEST(FileParseStoredTest, DocTextsAreStoredAsPiecesOfTheFile) {
  const auto file = tarv_core::make_shared_text(
      "package a\n\n// Serve answers every request on the listener\n// until the context is done; it never\n"
      "// returns nil.\nfunc Serve() {}\n");
  const size_t code = file->find("func");
  const std::string doc =
      "Serve answers every request on the listener until the context is done; it never returns nil. (capped)";
  FileParse fp;
  fp.nodes.push_back(Node{NodeId(1), RepoId(1), Confidence::Strong,
                          {Cell{ct::DOC, CellPayload::text(doc)},
                           Cell{ct::CODE, CellPayload::slice(PayloadKind::Text, file, code, 15)}}});
  // Texts found nowhere in the file stay as they are.
  fp.nodes.push_back(Node{NodeId(2), RepoId(1), Confidence::Strong, {Cell{ct::DOC, CellPayload::text("Size: 5456 bytes")}}});
  const std::string bytes = stored(fp, file.get());
  EXPECT_LT(bytes.size() + doc.size() / 2, stored(fp).size());

  File same;
  same.text = tarv_core::make_shared_text(*file);
  FileParse back;
  std::string err;
  ASSERT_TRUE(read_stored(bytes, back, &same, err)) << err;
  EXPECT_EQ(back, fp);
  EXPECT_FALSE(back.nodes[0].cells[0].payload.is_slice());

  File blind = same;
  blind.has_text = false;
  ASSERT_TRUE(read_stored(bytes, back, &blind, err)) << err;
  EXPECT_EQ(back.nodes[0].cells[0].payload.view(), "");
  EXPECT_EQ(back.nodes[1].cells[0].payload.view(), "Size: 5456 bytes");

  File shorter;
  shorter.text = tarv_core::make_shared_text(file->substr(0, code - 5));
  EXPECT_FALSE(read_stored(bytes, back, &shorter, err));
  EXPECT_EQ(err, "DOC text outside its file");
  EXPECT_FALSE(read_stored(bytes, back, nullptr, err));
  EXPECT_EQ(err, "invalid value: integer `5`, expected variant index 0 <= i < 3");

  // The docs of a record take a bounded share of the file's bytes: past it
  // they are written as texts, and the record still reads back whole.
  FileParse many;
  for (uint64_t i = 0; i < 400; ++i)
    many.nodes.push_back(Node{NodeId(10 + i), RepoId(1), Confidence::Strong,
                              {Cell{ct::DOC, CellPayload::text(doc)},
                               Cell{ct::CODE, CellPayload::slice(PayloadKind::Text, file, code, 15)}}});
  const std::string many_bytes = stored(many, file.get());
  ASSERT_TRUE(read_stored(many_bytes, back, &same, err)) << err;
  EXPECT_EQ(back, many);
}

}  // namespace file_parse_stored_test
}  // namespace tarv_code_domain
