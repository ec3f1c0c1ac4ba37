#include "store/src/code_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/code_span.h"
#include "code-domain/src/cells/position.h"
#include "store/tests/code_section_fixture.h"
#include "testing/src/hex.h"
#include "testing/src/temp_tree.h"

namespace tarv_store::code_section {
namespace code_section_spans_test {

using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Node;
using tarv_core::NodeId;
using tarv_core::RepoId;
namespace cell_type = tarv_code_domain::cell_type;
using code_section_fixture::code;
using code_section_fixture::position;
using code_section_fixture::sample;

// Counts reads, to show each file is read once per shard. Reads run on the
// pool, so the count is atomic.
class CountingSource : public CodeSource {
 public:
  explicit CountingSource(const FsCodeSource& inner) : inner_(inner) {}
  std::optional<std::string> read(RepoId repo, std::string_view path) const override {
    ++reads;
    return inner_.read(repo, path);
  }
  mutable std::atomic<int> reads = 0;

 private:
  const FsCodeSource& inner_;
};

TEST(CodeSpans, SpansOnWriteAndRehydratesOnRead) {
  tarv_testing::TempTree t;
  const std::string src = "package a\n\nfunc two() {} // func two() {}\nfunc three() {\n  return\n}\n";
  t.write("repo/a.go", src);
  FsCodeSource fs_source({{RepoId(42), std::filesystem::canonical(t.path("repo")).string()}});
  CountingSource counting(fs_source);
  RepoGraph g = sample();
  g.nodes[1].cells = {position("a.go", 2), code("func two() {}")};
  g.nodes.push_back({NodeId(13), g.repo, tarv_core::Confidence::Strong,
                     {position("a.go", 3), code("func three() {\n  return\n}")}});
  g.nodes.push_back({NodeId(14), g.repo, tarv_core::Confidence::Strong, {position("gone.go", 0), code("x")}});
  g.nodes.push_back({NodeId(15), g.repo, tarv_core::Confidence::Strong, {position("gone.go", 0), code("y")}});
  g.nodes.push_back({NodeId(16), g.repo, tarv_core::Confidence::Strong, {position("a.go", 7), code("package")}});
  g.nodes.push_back({NodeId(17), g.repo, tarv_core::Confidence::Strong, {position("a.go", 0), code("")}});

  auto shard = encode_repo_graph_counted(g, &counting);
  ASSERT_TRUE(shard.ok());
  EXPECT_EQ(shard->spanned, 2u);
  EXPECT_EQ(shard->inline_, 4u);  // missing file twice, line past the end, empty text
  EXPECT_EQ(counting.reads.load(), 2);  // a.go and gone.go, once each
  t.write("s.gmap", shard->bytes);
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    auto d = decode_repo_graph_counted(*file, &fs_source);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->second.rehydrated, 2u);
    EXPECT_EQ(d->first.nodes, g.nodes);
  }
  // The first occurrence on the line is the one spanned.
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    auto d = decode_repo_graph_counted(*file, nullptr);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->second.unresolved, 2u);
    auto span = tarv_code_domain::code_span::CodeSpan::from_payload(d->first.nodes[1].cells[1].payload);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->start, src.find("func two"));
  }
  // An edit inside the span leaves span JSON; restoring the file restores the text.
  t.write("repo/a.go", "package a\n\nfunc owt() {} // func two() {}\nfunc three() {\n  return\n}\n");
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    auto d = decode_repo_graph_counted(*file, &fs_source);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->second.rehydrated, 1u);
    EXPECT_EQ(d->second.unresolved, 1u);
    EXPECT_TRUE(d->first.nodes[1].cells[1].payload.is_json());
  }
  t.write("repo/a.go", src);
  {
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    auto d = decode_repo_graph_counted(*file, &fs_source);
    EXPECT_EQ(d->second.rehydrated, 2u);
  }
}

// Serves files from memory and counts the reads; reads may come from several threads.
class MemorySource : public CodeSource {
 public:
  explicit MemorySource(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  std::optional<std::string> read(RepoId, std::string_view path) const override {
    ++reads;
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  mutable std::atomic<int> reads = 0;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// Spans over many slices of a large shard: every span comes back as its own
// text, each file is read once, and of several damaged spans the first in
// node order is the one reported.
// A decode hands the shard's pages back as it finishes with them, keeping
// the strings table the spans name while the files are read: the mapping
// still reads the same bytes, so a second decode of it gives the same graph.
TEST(CodeSpans, ADecodedMappingReadsTheSameBytesAgain) {
  tarv_testing::TempTree t;
  std::string src;
  for (int i = 0; i < 2000; ++i) src += fmt::format("func f{}() {{ return }}\n", i);
  t.write("repo/a.go", src);
  FsCodeSource fs_source({{RepoId(42), std::filesystem::canonical(t.path("repo")).string()}});
  RepoGraph g = sample();
  for (int i = 0; i < 2000; ++i)
    g.nodes.push_back({NodeId(100 + i), g.repo, tarv_core::Confidence::Strong,
                       {position("a.go", i), code(fmt::format("func f{}() {{ return }}", i)),
                        {cell_type::CODE, CellPayload::text(fmt::format("inline text {} of its own", i))}}});
  auto shard = encode_repo_graph_counted(g, &fs_source);
  ASSERT_TRUE(shard.ok());
  ASSERT_GT(shard->bytes.size(), size_t{64} << 10);  // many pages
  t.write("s.gmap", shard->bytes);
  auto file = container::MmapContainer::open(t.path("s.gmap"));
  ASSERT_TRUE(file.ok());
  for (int pass = 0; pass < 2; ++pass) {
    auto d = decode_repo_graph_counted(*file, &fs_source);
    ASSERT_TRUE(d.ok()) << pass;
    EXPECT_EQ(d->second.rehydrated, 2000u) << pass;
    EXPECT_EQ(d->first.nodes, g.nodes) << pass;
    EXPECT_EQ(d->first.edges, g.edges) << pass;
    EXPECT_EQ(d->first.nav.node_names, g.nav.node_names) << pass;
  }
}

TEST(CodeSpans, LargeShardsRehydrateInNodeOrder) {
  const std::vector<std::string> paths = {"a.go", "b.go", "c.go"};
  std::map<std::string, std::string, std::less<>> files;
  for (size_t f = 0; f < paths.size(); ++f)
    for (int i = 0; i < 300; ++i) files[paths[f]] += fmt::format("func f{}_{}() {{}}\n", f, i);
  StringTable table{paths};
  const std::string archived = archive_string_table(table);
  constexpr size_t kNodes = 30000;
  std::vector<Node> nodes;
  std::vector<std::string> expected;
  for (size_t i = 0; i < kNodes; ++i) {
    const size_t f = i % paths.size();
    const std::string& text = files[paths[f]];
    const size_t start = (i * 37) % (text.size() - 20);
    expected.push_back(text.substr(start, 20));
    auto span = tarv_code_domain::code_span::CodeSpan::of(paths[f], start, expected.back());
    nodes.push_back({NodeId(i + 1), RepoId(1), tarv_core::Confidence::Strong,
                     {position(paths[f], 0), {cell_type::CODE, CellPayload::bytes(span.encode(f))}}});
  }
  files.erase("c.go");  // its spans stay spans
  MemorySource source(files);
  std::vector<Node> read = nodes;
  auto r = expand_code_spans(read, ArchivedStringTable(archived), &source, RepoId(1));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(source.reads.load(), 3);
  EXPECT_EQ(r->rehydrated, 20000u);
  EXPECT_EQ(r->unresolved, 10000u);
  for (size_t i = 0; i < kNodes; ++i) {
    const CellPayload& p = read[i].cells[1].payload;
    if (i % 3 == 2) {
      ASSERT_TRUE(p.is_json()) << i;
    } else {
      ASSERT_TRUE(p.is_text()) << i;
      ASSERT_EQ(p.view(), expected[i]) << i;
    }
  }
  const std::string bad = tarv_testing::unhex("02 05 00 00 00 00 00 00 00 00 00 00");
  nodes[kNodes - 5].cells[1].payload = CellPayload::bytes(bad);
  nodes[kNodes / 2].cells[1].payload = CellPayload::bytes(bad);
  auto failed = expand_code_spans(nodes, ArchivedStringTable(archived), &source, RepoId(1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message,
            fmt::format("CODE span of node {} ({}): file index 5 outside the 3-entry strings table", kNodes / 2,
                        kNodes / 2 + 1));
}

// A span comes back only as UTF-8 text, whether its file is checked whole
// (its spans cover it) or span by span: a span that starts or ends inside a
// character, or holds a byte that is no UTF-8, stays a span; an empty span
// is always text.
TEST(CodeSpans, RehydratedTextIsUtf8) {
  // "\xc3\xa9" and "\xe6\x97\xa5" are two- and three-byte characters.
  const std::string good = "a" "\xc3\xa9" "b" "\xe6\x97\xa5" "c";
  const std::string bad = "a" "\xc3\xa9" "b" "\xff" "c";
  struct Row {
    std::string_view file;
    size_t start, end;
    bool text;
  };
  const Row rows[] = {
      {"good.go", 0, good.size(), true},  // the whole file: checked once, whole
      {"good.go", 1, 3, true},
      {"good.go", 2, 4, false},  // starts inside a character
      {"good.go", 4, 6, false},  // ends inside one
      {"good.go", 4, 7, true},
      {"good.go", 2, 2, true},  // empty, inside a character
      {"good.go", 7, 8, true},  // up to the file's end
      {"bad.go", 0, bad.size(), false},
      {"bad.go", 0, 4, true},  // clear of the stray byte
      {"bad.go", 1, 2, false},
      {"bad.go", 4, 6, false},
  };
  const std::map<std::string, std::string, std::less<>> files = {{"good.go", good}, {"bad.go", bad}};
  StringTable table{{"good.go", "bad.go"}};
  const std::string archived = archive_string_table(table);
  std::vector<Node> nodes;
  for (const Row& row : rows) {
    const std::string& text = files.at(std::string(row.file));
    const auto span = tarv_code_domain::code_span::CodeSpan::of(row.file, row.start,
                                                                 text.substr(row.start, row.end - row.start));
    nodes.push_back({NodeId(nodes.size() + 1), RepoId(1), tarv_core::Confidence::Strong,
                     {{cell_type::CODE, CellPayload::bytes(span.encode(row.file == "good.go" ? 0 : 1))}}});
  }
  MemorySource source(files);
  auto r = expand_code_spans(nodes, ArchivedStringTable(archived), &source, RepoId(1));
  ASSERT_TRUE(r.ok()) << r.error().message;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const CellPayload& p = nodes[i].cells[0].payload;
    EXPECT_EQ(p.is_text(), row.text) << row.file << " " << row.start << ".." << row.end;
    if (row.text) {
      EXPECT_EQ(p.view(), files.at(std::string(row.file)).substr(row.start, row.end - row.start));
    }
  }
}

// Spanning a whole shard on the pool gives what spanning one node after the
// other gives: the same payloads, the same strings table in the same order,
// the same counts, over many slices and files met out of order.
TEST(CodeSpans, SpanningOnThePoolMatchesOneNodeAtATime) {
  std::map<std::string, std::string, std::less<>> files;
  for (int f = 0; f < 5; ++f) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += fmt::format("func f{}_{}() {{}} // f{}_{}\n", f, line, f, line);
    files[fmt::format("d/f{}.go", f)] = text;
  }
  std::vector<Node> nodes;
  for (uint64_t i = 0; i < 3 * 8192 + 17; ++i) {
    const int f = static_cast<int>((i * 7919) % 6);  // f5.go is missing
    const int line = static_cast<int>(i % 45);         // lines 40..44 are past the end
    std::vector<Cell> cells = {position(fmt::format("d/f{}.go", f), line),
                               code(fmt::format("f{}_{}()", f, line))};
    if (i % 11 == 0) cells.push_back(code("not on the line"));
    if (i % 13 == 0) cells = {code("no position")};
    if (i % 17 == 0) cells.clear();
    nodes.push_back({NodeId(i + 1), RepoId(42), tarv_core::Confidence::Strong, std::move(cells)});
  }
  MemorySource source(files);
  std::vector<Node> one_by_one = nodes;
  std::vector<std::string> expected_strings = {"pre"};
  SpanCounts expected;
  {
    ShardFiles cache(source, RepoId(42));
    Interner interner(expected_strings);
    for (Node& n : one_by_one) span_node_code(n.cells, cache, interner, expected);
  }
  std::vector<std::string> strings = {"pre"};
  Interner interner(strings);
  const SpanCounts counts = span_nodes_code(nodes, source, RepoId(42), interner);
  EXPECT_EQ(nodes, one_by_one);
  EXPECT_EQ(strings, expected_strings);
  EXPECT_EQ(counts.spanned, expected.spanned);
  EXPECT_EQ(counts.inline_, expected.inline_);
  EXPECT_EQ(counts.saved_bytes, expected.saved_bytes);
  EXPECT_GT(counts.spanned, 0u);
  EXPECT_GT(counts.inline_, 0u);
}

TEST(CodeSpans, SourceReadsStayInsideTheRepository) {
  tarv_testing::TempTree t;
  t.write("repo/ok.go", "x");
  t.write("secret.txt", "s");
  t.symlink(t.path("secret.txt").string(), "repo/link.txt");
  t.symlink("../secret.txt", "repo/up.txt");
  // Links that stay inside the repository read through, relative or absolute.
  t.write("repo/sub/inner.go", "y");
  t.symlink("sub/inner.go", "repo/rel.go");
  t.symlink(std::filesystem::canonical(t.path("repo/sub/inner.go")).string(), "repo/abs.go");
  t.symlink("../ok.go", "repo/sub/back.go");
  FsCodeSource source({{RepoId(1), std::filesystem::canonical(t.path("repo")).string()}});
  EXPECT_EQ(source.read(RepoId(1), "ok.go"), "x");
  EXPECT_EQ(source.read(RepoId(1), "./ok.go"), "x");
  EXPECT_EQ(source.read(RepoId(1), "rel.go"), "y");
  EXPECT_EQ(source.read(RepoId(1), "abs.go"), "y");
  EXPECT_EQ(source.read(RepoId(1), "sub/back.go"), "x");
  EXPECT_EQ(source.read(RepoId(1), "missing.go"), std::nullopt);
  EXPECT_EQ(source.read(RepoId(1), "sub"), std::nullopt);
  EXPECT_EQ(source.read(RepoId(1), "up.txt"), std::nullopt);
  for (const std::string& bad : std::vector<std::string>{"../secret.txt", t.path("secret.txt").string(), "link.txt", "",
                                                          "a/../../secret.txt", "sub/../ok.go", "sub\\..\\ok.go", "sub/..",
                                                          std::string("ok.go\0x", 8), "\\ok.go", "C:ok.go"})
    EXPECT_EQ(source.read(RepoId(1), bad), std::nullopt) << bad;
  // Only a whole ".." component climbs: names that merely hold dots read.
  t.write("repo/..x.go", "d1");
  t.write("repo/sub/x..", "d2");
  t.write("repo/.../a.go", "d3");
  EXPECT_EQ(source.read(RepoId(1), "..x.go"), "d1");
  EXPECT_EQ(source.read(RepoId(1), "sub/x.."), "d2");
  EXPECT_EQ(source.read(RepoId(1), ".../a.go"), "d3");
  EXPECT_EQ(source.read(RepoId(2), "ok.go"), std::nullopt);

  // One buffer read into again and again holds exactly the last file, and
  // nothing after a read that failed, whatever it held before.
  t.write("repo/long.go", std::string(100000, 'l'));
  std::string buffer;
  const std::pair<std::string, std::optional<std::string>> reads[] = {
      {"long.go", std::string(100000, 'l')}, {"ok.go", "x"},        {"missing.go", std::nullopt},
      {"abs.go", "y"},                       {"up.txt", std::nullopt}, {"sub", std::nullopt}};
  for (const auto& [path, want] : reads) {
    EXPECT_EQ(source.read_into(RepoId(1), path, buffer), want.has_value()) << path;
    EXPECT_EQ(buffer, want.value_or("")) << path;
  }
}

TEST(CodeSpans, MalformedSpanPayloads) {
  StringTable table{{"a.go"}};
  const std::string archived = archive_string_table(table);
  const std::pair<std::string, std::string> cases[] = {
      {"02 05 00 00 00 00 00 00 00 00 00 00", "file index 5 outside the 1-entry strings table"},
      {"02 00 00 01 00 00", "truncated payload: no 8-byte xxh64 at byte 4"},
      {"02 00 00 00 00 00 00 00 00 00 00 00 00", "1 trailing byte(s)"},
      {"02 00", "truncated varint (start) at byte 2"},
  };
  for (const auto& [hex, inner] : cases) {
    std::vector<Node> nodes = {{NodeId(9), RepoId(1), tarv_core::Confidence::Strong,
                                {{cell_type::CODE, CellPayload::bytes(tarv_testing::unhex(hex))}}}};
    auto r = expand_code_spans(nodes, ArchivedStringTable(archived), nullptr, RepoId(1));
    ASSERT_FALSE(r.ok()) << hex;
    EXPECT_EQ(r.error().message, "CODE span of node 0 (9): " + inner);
  }
}

// A span names its path by a table index, and a span that is not re-read
// comes back as JSON holding the path: many cells naming one long path may
// not spell it each beyond what their stored bytes could hold. A resolved
// span is a slice of its file and is never charged.
TEST(CodeSpans, UnresolvedPathsSpeltPerCellAreBoundedByTheStoredBytes) {
  constexpr uint32_t kCells = 2000;
  auto graph = [&](const std::string& path) {
    RepoGraph g;
    g.repo = RepoId(7);
    std::vector<Cell> cells = {position(path, 0)};
    for (uint32_t i = 0; i < kCells; ++i) cells.push_back(code("x"));
    g.nodes.push_back({NodeId(1), g.repo, tarv_core::Confidence::Strong, std::move(cells)});
    return g;
  };
  struct Case {
    const char* name;
    size_t path;
    bool readable;
    bool loads;
  };
  const Case cases[] = {
      {"a long path under many cells", 64 << 10, false, false},
      {"a 4 KiB path under many cells", 4096, false, true},
      {"a long path under many cells that are read back", 64 << 10, true, true},
  };
  tarv_testing::TempTree t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path(c.path, 'p');
    const RepoGraph g = graph(path);
    MemorySource source({{path, "x\n"}});
    auto shard = encode_repo_graph_counted(g, &source);
    ASSERT_TRUE(shard.ok()) << shard.error().display();
    ASSERT_EQ(shard->spanned, kCells);
    t.write("s.gmap", shard->bytes);
    auto file = container::MmapContainer::open(t.path("s.gmap"));
    ASSERT_TRUE(file.ok());
    const CodeSource* read_src = c.readable ? &source : nullptr;
    auto d = decode_repo_graph_counted(*file, read_src);
    if (!c.loads) {
      ASSERT_FALSE(d.ok());
      const std::string& message = d.error().message;
      EXPECT_NE(message.find("CODE spans of one file spell more than their cells could hold"), std::string::npos)
          << message;
      continue;
    }
    ASSERT_TRUE(d.ok()) << d.error().display();
    EXPECT_EQ(c.readable ? d->second.rehydrated : d->second.unresolved, kCells);
    const std::vector<Cell>& cells = d->first.nodes.at(0).cells;
    ASSERT_EQ(cells.size(), kCells + 1);
    if (c.readable) {
      EXPECT_EQ(d->first.nodes, g.nodes);
      continue;
    }
    auto span = tarv_code_domain::code_span::CodeSpan::from_payload(cells.back().payload);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->file, path);
  }
}

// A file's spans are proven by hashing the ones no proven span covers. Real
// spans nest inside the file's own, but a shard may hold spans that overlap
// without nesting, each as long as half the file, which would have the
// reader hash the file once per span: what a file's spans may have hashed
// is bounded by the file's size, and the spans past it come back unresolved.
TEST(CodeSpans, OverlappingSpansHashABoundedShareOfTheirFile) {
  constexpr size_t kSpans = 400;
  std::string line;
  for (uint32_t i = 0; line.size() < (64u << 10); ++i) line += fmt::format("{:08x},", i);
  const size_t width = line.size() / 2;
  RepoGraph g;
  g.repo = RepoId(7);
  std::vector<Cell> cells = {position("a.txt", 0)};
  for (size_t i = 0; i < kSpans; ++i) cells.push_back(code(std::string_view(line).substr(i * 9, width)));
  g.nodes.push_back({NodeId(1), g.repo, tarv_core::Confidence::Strong, std::move(cells)});
  MemorySource source({{"a.txt", line + "\n"}});
  auto shard = encode_repo_graph_counted(g, &source);
  ASSERT_TRUE(shard.ok()) << shard.error().display();
  ASSERT_EQ(shard->spanned, kSpans);
  tarv_testing::TempTree t;
  t.write("s.gmap", shard->bytes);
  auto file = container::MmapContainer::open(t.path("s.gmap"));
  ASSERT_TRUE(file.ok());
  auto d = decode_repo_graph_counted(*file, &source);
  ASSERT_TRUE(d.ok()) << d.error().display();
  EXPECT_EQ(d->second.rehydrated + d->second.unresolved, kSpans);
  EXPECT_GT(d->second.unresolved, 0u);
  EXPECT_LE(d->second.rehydrated * width, 64 * (line.size() + 1) + (1u << 20));
}

// The place a node's POSITION gives the span search, whatever form the
// payload takes: the compact form producers write (owned or spelt), and
// every near form read as JSON reads it. Line 1 holds the code; a row whose
// place is not (file "a.go", line 1) leaves the text inline.
TEST(CodeSpans, PositionFormsGiveTheirJsonPlace) {
  struct Row {
    std::string_view payload;
    bool spanned;
  };
  const Row rows[] = {
      {R"({"file":"a.go","start_line":1,"end_line":1})", true},
      {R"({"file":"a.go","start_line":1,"end_line":-1})", true},
      {R"({ "file": "a.go", "start_line": 1, "end_line": 1 })", true},
      {R"({"start_line":1,"file":"a.go"})", true},
      {R"({"file":"a\u002ego","start_line":1,"end_line":1})", true},
      {R"({"file":"b.go","start_line":1,"end_line":1,"file":"a.go"})", true},
      {R"({"file":"a.go","start_line":0,"end_line":1})", false},
      {R"({"file":"a.go","start_line":01,"end_line":1})", false},
      {R"({"file":"a.go","start_line":1,"end_line":01})", false},
      {R"({"file":"a.go","start_line":1.0,"end_line":1})", false},
      {R"({"file":"a.go","start_line":-1,"end_line":1})", false},
      {R"({"file":"","start_line":1,"end_line":1})", false},
      {R"({"file":"a.go","start_line":1,"end_line":1}x)", false},
      {R"({"file":"a.go","start_line":1})", true},
  };
  MemorySource source(std::map<std::string, std::string, std::less<>>{{"a.go", "package a\nfunc f() {}\n"}});
  for (const Row& row : rows) {
    for (bool spelt : {false, true}) {
      CellPayload payload = CellPayload::json(std::string(row.payload));
      if (spelt) payload = tarv_code_domain::cells::position_payload(row.payload);
      std::vector<Node> nodes = {{NodeId(1), RepoId(42), tarv_core::Confidence::Strong,
                                  {{cell_type::POSITION, payload}, code("func f() {}")}}};
      std::vector<std::string> strings;
      Interner interner(strings);
      const SpanCounts counts = span_nodes_code(nodes, source, RepoId(42), interner);
      EXPECT_EQ(counts.spanned, row.spanned ? 1u : 0u) << row.payload << (spelt ? " spelt" : "");
    }
  }
}

}  // namespace code_section_spans_test
}  // namespace tarv_store::code_section
