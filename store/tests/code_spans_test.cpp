#include "store/src/code_spans.h"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/code_span.h"
#include "core/src/codec_text.h"

namespace tarv_store::code_section {
namespace code_spans_test {

using tarv_code_domain::code_span::CodeSpan;
using tarv_core::CellPayload;
using tarv_core::Node;
using tarv_core::NodeId;
using tarv_core::RepoId;
namespace cell_type = tarv_code_domain::cell_type;
using namespace std::string_literals;

class Files : public CodeSource {
 public:
  explicit Files(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  std::optional<std::string> read(RepoId, std::string_view path) const override {
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// Spans that nest, repeat, overlap and cut characters, all found in one
// reading of a file, then read back against edits of it: a span comes back
// as text exactly when the file still holds its bytes and they are UTF-8,
// whichever other spans hold around it and in whichever node order.
TEST(CodeSpanRehydration, NestedSpansComeBackOnlyWhereTheirBytesStand) {
  const std::string saved =
      "package a\n\nfunc outer() {\n\tcall(\"\xc3\xa9\")\n\tother()\n}\n\nfunc tail() { /* \xff */ x() }\n";
  const auto at = [&](std::string_view s) { return saved.find(s); };
  struct Span {
    size_t start, end;
  };
  const size_t outer = at("func outer");
  const size_t outer_end = at("}\n\nfunc tail") + 1;
  const size_t call = at("call(");
  const size_t call_end = at(")\n\tother") + 1;
  const size_t e_acute = at("\xc3\xa9");
  const std::vector<Span> spans = {
      {call, call_end},                    // inside outer, met before it
      {outer, outer_end},                  // a function
      {at("other()"), at("other()") + 7},  // inside outer
      {call, call_end},                    // the same span again
      {e_acute + 1, call_end},             // starts inside a character
      {call, e_acute + 1},                 // ends inside one
      {at("other"), at("func tail") + 4},  // overlaps outer's end
      {0, saved.size()},                   // the whole file
      {at("func tail"), saved.size()},     // up to the file's end, a stray byte in it
      {at("x()"), at("x()") + 3},          // inside that, clear of the byte
  };
  std::string changed_other = saved;
  changed_other.replace(at("other()"), 5, "othxr");
  std::string changed_header = saved;
  changed_header[0] = 'P';
  std::string changed_tail = saved;
  changed_tail.replace(at("x()"), 1, "y");
  const std::map<std::string, std::string> loads = {
      {"unchanged", saved},
      {"inner edit", changed_other},
      {"edit outside every function", changed_header},
      {"edit after outer", changed_tail},
      {"cut inside outer", saved.substr(0, call + 2)},
      {"shifted", "\n" + saved},
  };
  StringTable table{{"a.go"}};
  const std::string archived = archive_string_table(table);
  for (const auto& [name, loaded] : loads) {
    std::vector<Node> nodes;
    for (const Span& s : spans) {
      const CodeSpan span = CodeSpan::of("a.go", s.start, saved.substr(s.start, s.end - s.start));
      nodes.push_back({NodeId(nodes.size() + 1),
                       RepoId(1),
                       tarv_core::Confidence::Strong,
                       {{cell_type::CODE, CellPayload::bytes(span.encode(0))}}});
    }
    Files source({{"a.go", loaded}});
    auto r = expand_code_spans(nodes, ArchivedStringTable(archived), &source, RepoId(1));
    ASSERT_TRUE(r.ok()) << r.error().message;
    uint64_t texts = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
      const Span& s = spans[i];
      const std::string was = saved.substr(s.start, s.end - s.start);
      const bool stands =
          s.end <= loaded.size() && loaded.compare(s.start, was.size(), was) == 0 && tarv_core::codec::utf8_ok(was);
      const CellPayload& p = nodes[i].cells[0].payload;
      EXPECT_EQ(p.is_text(), stands) << name << ": span " << i;
      if (stands) {
        EXPECT_EQ(p.view(), was) << name << ": span " << i;
        ++texts;
      } else {
        EXPECT_EQ(CodeSpan::from_payload(p), CodeSpan::of("a.go", s.start, was)) << name << ": span " << i;
      }
    }
    EXPECT_EQ(r->rehydrated, texts) << name;
    EXPECT_EQ(r->unresolved, spans.size() - texts) << name;
  }
}

// A file's text comes back exactly when the shared UTF-8 check takes it,
// whatever stands between long stretches of ASCII: well-formed characters,
// overlong forms, surrogates, stray and missing continuation bytes.
TEST(CodeSpanRehydration, WholeFilesComeBackOnlyAsUtf8) {
  const std::string ascii(45, 'a');
  const std::vector<std::string> middles = {
      "",
      std::string(1, '\0'),
      "\xc3\xa9",
      "\xe6\x97\xa5\xc3\xa9",
      "\xf0\x9f\x98\x80",
      "\xc3\xa9" + std::string(9, 'b') + "\xe6\x97\xa5",
      "\xc0\x80",          // overlong
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\x80",
      "\xe6\x97",
      "\xc3\xa9\xa9",
      "\xc3\xa9" + std::string(9, 'b') + "\xe6",
  };
  std::map<std::string, std::string, std::less<>> files;
  std::vector<std::string> paths;
  for (size_t m = 0; m < middles.size(); ++m) {
    paths.push_back(fmt::format("f{}.go", m));
    files[paths.back()] = ascii + middles[m] + ascii.substr(m);
  }
  StringTable table{paths};
  const std::string archived = archive_string_table(table);
  std::vector<Node> nodes;
  for (size_t m = 0; m < middles.size(); ++m) {
    const CodeSpan span = CodeSpan::of(paths[m], 0, files[paths[m]]);
    nodes.push_back({NodeId(m + 1),
                     RepoId(1),
                     tarv_core::Confidence::Strong,
                     {{cell_type::CODE, CellPayload::bytes(span.encode(m))}}});
  }
  Files source(files);
  auto r = expand_code_spans(nodes, ArchivedStringTable(archived), &source, RepoId(1));
  ASSERT_TRUE(r.ok()) << r.error().message;
  for (size_t m = 0; m < middles.size(); ++m) {
    const std::string& text = files[paths[m]];
    const bool utf8 = tarv_core::codec::utf8_ok(text);
    EXPECT_EQ(nodes[m].cells[0].payload.is_text(), utf8) << m;
    if (utf8) {
      EXPECT_EQ(nodes[m].cells[0].payload.view(), text) << m;
    }
  }
}

// A damaged span stops the load with the decoder's own words, whether or not
// the spans before it named the same file; well-formed ones of that file
// decode to what the decoder reads.
TEST(CodeSpanRehydration, DamagedSpansAfterOnesOfTheSameFileAreRefused) {
  StringTable table{{"a.go", "../up.go"}};
  const std::string archived = archive_string_table(table);
  const ArchivedStringTable strings(archived);
  const std::string good = CodeSpan::of("a.go", 1, "bc").encode(0);
  const std::string hash = good.substr(good.size() - 8);
  const std::vector<std::string> payloads = {
      good,
      "\x02\x00\x01\x02"s + hash.substr(1),                            // the hash cut short
      good + "x",                                                      // a trailing byte
      "\x02\x00\x01"s,                                                 // no length
      "\x02\x00\x80\x80\x80\x80\x80\x80\x80\x80\x80\x02\x00"s + hash,  // start past 64 bits
      "\x02\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x01"s + hash,  // start + length past 64 bits
      "\x02\x01\x01\x02"s + hash,                                      // a path leaving the repository
      "\x02\x07\x01\x02"s + hash,                                      // no such path
      "\x02\x80\x00\x01\x02"s + hash,                                  // index 0, spelt long
  };
  const auto lookup = [&](uint64_t ix) { return strings.lookup(ix); };
  for (size_t k = 0; k < payloads.size(); ++k) {
    std::vector<Node> nodes;
    for (const std::string& bytes : {good, payloads[k]})
      nodes.push_back({NodeId(nodes.size() + 7),
                       RepoId(1),
                       tarv_core::Confidence::Strong,
                       {{cell_type::CODE, CellPayload::bytes(bytes)}}});
    const Files source(std::map<std::string, std::string, std::less<>>{{"a.go", "abcd"}});
    auto r = expand_code_spans(nodes, strings, &source, RepoId(1));
    const auto decoded = CodeSpan::decode(payloads[k], table.strings.size(), lookup);
    if (const std::string* err = std::get_if<std::string>(&decoded)) {
      ASSERT_FALSE(r.ok()) << k;
      EXPECT_EQ(r.error().message, fmt::format("CODE span of node 1 (8): {}", *err)) << k;
      continue;
    }
    ASSERT_TRUE(r.ok()) << k << ": " << r.error().message;
    const CodeSpan& span = std::get<CodeSpan>(decoded);
    const CellPayload& p = nodes[1].cells[0].payload;
    if (p.is_text()) {
      EXPECT_EQ(p.view(), std::string("abcd").substr(span.start, span.end - span.start)) << k;
    } else {
      EXPECT_EQ(CodeSpan::from_payload(p), span) << k;
    }
  }
}

// Code the build sliced from its reading of a file is spanned where a search
// of the file on disk places it, whether the file still holds that reading
// or not: the first place on its POSITION's line, even where the slice
// stands later on the line or on another line, and nothing where the line
// no longer holds it. Each node is spanned as one node alone is spanned,
// its hash too where the node before it spans the same place.
TEST(CodeSpans, SlicesOfTheBuildsReadingSpanWhereTheFileOnDiskPlacesThem) {
  const std::string read = "package a\n\nfunc f() { g(); g() }\nfunc h() {}\nfunc h() {}\n";
  const auto shared = tarv_core::make_shared_text(read);
  const auto other = tarv_core::make_shared_text("  g() " + read);
  struct Slice {
    std::string_view what;
    const tarv_core::SharedText* text;
    size_t at, size;
    int line;
    std::optional<uint64_t> start;  // where it is spanned while the file is unchanged
  };
  const size_t f = read.find("func f"), g2 = read.rfind("g()"), h2 = read.rfind("func h");
  const Slice slices[] = {
      {"the whole file", &shared, 0, read.size(), 0, 0},
      {"a function", &shared, f, read.find('\n', f) - f, 2, f},
      {"the same function again", &shared, f, read.find('\n', f) - f, 2, f},
      {"its head, at the same place", &shared, f, 6, 2, f},
      {"the second of two calls", &shared, g2, 3, 2, read.find("g()")},
      {"a slice on the line before its place", &shared, read.find("func h"), 11, 4, h2},
      {"a slice on the line after its place", &shared, h2, 11, 3, read.find("func h")},
      {"a slice whose place lacks it", &shared, f, 6, 3, std::nullopt},
      {"an empty slice", &shared, f, 0, 2, std::nullopt},
      {"a slice of another reading", &other, 2, 3, 2, read.find("g()")},
      {"a function after it", &shared, f, read.find('\n', f) - f, 2, f},
  };
  std::string shifted = read;
  shifted.insert(f, "\n");
  std::string edited = read;
  edited[g2] = 'k';
  const std::vector<std::pair<std::string, std::optional<std::string>>> disks = {
      {"unchanged", read},
      {"a line added", shifted},
      {"the same size, one byte changed", edited},
      {"cut short", read.substr(0, g2 + 1)},
      {"grown", read + "// more\n"},
      {"gone", std::nullopt},
  };
  for (const auto& [name, disk] : disks) {
    std::map<std::string, std::string, std::less<>> files;
    if (disk) files["a.go"] = *disk;
    const Files source(files);
    std::vector<Node> nodes;
    for (const Slice& s : slices)
      nodes.push_back({NodeId(nodes.size() + 1),
                       RepoId(1),
                       tarv_core::Confidence::Strong,
                       {{cell_type::POSITION,
                         CellPayload::json(fmt::format(R"({{"file":"a.go","start_line":{},"end_line":{}}})", s.line,
                                                       s.line))},
                        {cell_type::CODE, CellPayload::slice(tarv_core::PayloadKind::Text, *s.text, s.at, s.size)}}});
    std::vector<Node> alone = nodes;
    std::vector<std::string> alone_strings;
    SpanCounts alone_counts;
    {
      ShardFiles cache(source, RepoId(1));
      Interner interner(alone_strings);
      for (Node& n : alone) span_node_code(n.cells, cache, interner, alone_counts);
    }
    std::vector<std::string> strings;
    Interner interner(strings);
    const SpanCounts counts = span_nodes_code(nodes, source, RepoId(1), interner);
    EXPECT_EQ(nodes, alone) << name;
    EXPECT_EQ(strings, alone_strings) << name;
    EXPECT_EQ(counts.spanned, alone_counts.spanned) << name;
    EXPECT_EQ(counts.saved_bytes, alone_counts.saved_bytes) << name;
    if (name != "unchanged") continue;
    for (size_t i = 0; i < std::size(slices); ++i) {
      const CellPayload& p = nodes[i].cells[1].payload;
      const auto span = CodeSpan::decode(p.view(), strings.size(), [&](uint64_t ix) -> std::optional<std::string_view> {
        return strings[ix];
      });
      if (!slices[i].start) {
        EXPECT_TRUE(p.is_text()) << slices[i].what;
        continue;
      }
      ASSERT_TRUE(p.is_bytes()) << slices[i].what;
      ASSERT_TRUE(std::holds_alternative<CodeSpan>(span)) << slices[i].what;
      EXPECT_EQ(std::get<CodeSpan>(span).start, *slices[i].start) << slices[i].what;
      EXPECT_EQ(std::get<CodeSpan>(span).end, *slices[i].start + slices[i].size) << slices[i].what;
    }
  }
}

// A file's lines are found wherever its newlines fall, in long files and
// short, at the end of the file or not: every line's text is found at its
// start, and no text past the last line.
TEST(SourceFileSearch, FindsEachLineWhereverItsNewlinesFall) {
  for (size_t size : {0, 1, 15, 16, 63, 64, 65, 200}) {
    for (size_t every : {1, 2, 7, 31, 64, 300}) {
      SourceFile file;
      std::vector<uint64_t> starts = {0};
      for (size_t i = 0; i < size; ++i) {
        const bool nl = (i + 1) % every == 0;
        file.text.push_back(nl ? '\n' : static_cast<char>('a' + i % 26));
        if (nl) starts.push_back(i + 1);
      }
      for (uint64_t line = 0; line <= starts.size(); ++line) {
        const std::string what = fmt::format("size {} every {} line {}", size, every, line);
        const bool on = line < starts.size();
        const uint64_t start = on ? starts[line] : 0;
        const std::string_view rest = std::string_view(file.text).substr(std::min<size_t>(start, size));
        const std::string_view head = rest.substr(0, std::min<size_t>(rest.size(), 3));
        const std::optional<uint64_t> want = on && !head.empty() ? std::optional<uint64_t>(start) : std::nullopt;
        EXPECT_EQ(file.find_on_line(line, head), want) << what;
        if (want) {
          EXPECT_EQ(file.find_on_line(line, head, start), want) << what;
        }
      }
      EXPECT_EQ(file.line_starts, starts) << size << " " << every;
    }
  }
}

// On lines too long to search from their start, a text is still found at
// the first place on its line where it starts: a declaration repeated far
// into the line at its first copy, one found nowhere else at its own place,
// one that runs into the next line only where its line ends, and none that
// the line does not hold.
TEST(SourceFileSearch, FindsTheFirstCopyOnLongLines) {
  SourceFile file;
  std::string line;
  for (int i = 0; i < 500; ++i) line += fmt::format("function f{}(x){{return g(x)+{}}};", i % 300, i % 7);
  file.text = line + "function h(){\n  return 1;\n}\n" + line + line;
  const std::string_view text(file.text);
  const uint64_t last = text.find("}\n") + 2;  // line 3's start
  struct Case {
    uint64_t line;
    std::string_view needle;
    std::optional<uint64_t> want;
  } cases[] = {
      {0, "function f299(x){return g(x)+5};", text.find("function f299(")},
      {0, "function f1(x){return g(x)+0};", text.find("function f1(x){return g(x)+0}")},
      {0, "function h(){\n  return", text.find("function h(){")},
      {0, "x){\n", std::nullopt},
      {0, "function f1(x){return g(x)+9};", std::nullopt},
      {0, "return 1;", std::nullopt},
      {3, "function f0(x){return g(x)+0};", last},
      {3, "function f123(x){return g(x)+4};", last + line.find("function f123(x){return g(x)+4}")},
      {3, "}\n  return", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file.find_on_line(c.line, c.needle), c.want) << c.line << " " << c.needle;
    if (!c.want) continue;
    // Known to stand at a later copy on its line, it is still found at the first.
    const size_t later = text.find(c.needle, static_cast<size_t>(*c.want) + 1);
    const bool same_line =
        later != std::string_view::npos &&
        text.substr(static_cast<size_t>(*c.want), later - *c.want).find('\n') == std::string_view::npos;
    const uint64_t known = same_line ? later : *c.want;
    EXPECT_EQ(file.find_on_line(c.line, c.needle, known), c.want) << c.line << " " << c.needle << " @" << known;
  }
}

}  // namespace code_spans_test
}  // namespace tarv_store::code_section
