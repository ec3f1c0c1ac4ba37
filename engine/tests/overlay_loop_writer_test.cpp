// The candidate scan and the comment-preserving merge, on text alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/src/overlay_loop/writer.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::overlay_loop::writer {
namespace overlay_loop_writer_test {

constexpr const char* kGapA = "gap:00000000000000aa";
constexpr const char* kGapB = "gap:00000000000000bb";

std::vector<std::string> handles(const std::vector<StanzaRef>& stanzas) {
  std::vector<std::string> out;
  for (const auto& s : stanzas) out.push_back(s.handle());
  return out;
}

Candidate candidate(std::string_view text) {
  auto c = into_result(scan(text));
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message);
  if (!c.ok()) return std::move(*into_result(scan("")));
  return std::move(*c);
}

TEST(OverlayLoopScan, HandlesFollowHeaderOrderAndLinksAreRead) {
  Scanned s = scan(
      "\xEF\xBB\xBF# gap: gap:00000000000000aa, gap:00000000000000bb\n[[wrapper]]\ncall = \"a.get\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n\n"
      "# gap: gap:00000000000000aa gap:00000000000000aa\n[[edge]]\nfrom = \"x\"\nto = \"y\"\ncategory = \"CALLS\"\n\n"
      "[[wrapper]]\ncall = \"b.get\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n\n"
      "[constants]\n# gap: gap:00000000000000bb\nBASE = \"/api\"\n\n"
      "# gap: gap:00000000000000aa\n[entrypoints]\nqnames = [\n  # gap: gap:00000000000000bb\n  \"main::run\",\n  1,\n]\n");
  ASSERT_TRUE(s.doc);
  EXPECT_EQ(s.errors.size(), 1u);  // the loader refuses the integer pattern
  EXPECT_EQ(handles(s.stanzas), (std::vector<std::string>{"wrapper#1", "edge#1", "wrapper#2", "constants.BASE",
                                                          "entrypoints#1", "entrypoints#2"}));
  EXPECT_EQ(s.stanzas[0].gaps, (std::vector<std::string>{kGapA, kGapB}));
  EXPECT_EQ(s.stanzas[1].gaps, (std::vector<std::string>{kGapA}));
  EXPECT_TRUE(s.stanzas[2].gaps.empty());
  EXPECT_EQ(s.stanzas[3].gaps, (std::vector<std::string>{kGapB}));
  EXPECT_EQ(s.stanzas[4].gaps, (std::vector<std::string>{kGapA, kGapB}));
  EXPECT_EQ(s.stanzas[5].gaps, (std::vector<std::string>{kGapA}));
  EXPECT_FALSE(s.stanzas[5].key);
  EXPECT_EQ(marker(std::nullopt, s.stanzas, 0),
            "[overlay] candidate file=- stanzas=6 (route_prefix=0 wrapper=2 edge=1 constants=1 entrypoints=2) "
            "gap_links=7 errors=0");
}

// The comment above [entrypoints] links every pattern, and a bad link in
// it is a refusal for each pattern, named by its handle.
TEST(OverlayLoopScan, TheEntrypointsHeaderLinksEveryPattern) {
  std::string text = "# gap: gap:00000000000000aa gap:00000000000000bb\n[entrypoints]\nqnames = [\n";
  for (size_t i = 0; i < 300; ++i) text += fmt::format("  \"m::f{}\",\n", i);
  text += "  # gap: gap:00000000000000bb, gap:00000000000000cc\n  \"m::last\",\n]\n";
  Scanned s = scan(text);
  ASSERT_EQ(s.stanzas.size(), 301u);
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
  EXPECT_EQ(s.stanzas[299].gaps, (std::vector<std::string>{kGapA, kGapB}));
  EXPECT_EQ(s.stanzas[300].gaps, (std::vector<std::string>{kGapA, kGapB, "gap:00000000000000cc"}));
  Scanned bad = scan("# gap: gap:XYZ\n[entrypoints]\nqnames = [\"a\", \"b\"]\n");
  EXPECT_EQ(bad.errors, (std::vector<std::string>{
                            "candidate: entrypoints#1: `# gap:` link \"gap:XYZ\" is not gap:<16 lower hex>",
                            "candidate: entrypoints#2: `# gap:` link \"gap:XYZ\" is not gap:<16 lower hex>"}));
}

TEST(OverlayLoopScan, RefusalsNameTheirCause) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"# gap: 00000000000000aa\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n",
       "candidate: edge#1: `# gap:` link \"00000000000000aa\" is not gap:<16 lower hex>"},
      {"# gap: gap:00000000000000AA\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n",
       "candidate: edge#1: `# gap:` link \"gap:00000000000000AA\" is not gap:<16 lower hex>"},
      {"#gap:\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n",
       "candidate: edge#1: a `# gap:` comment links no gap id"},
      {"edge = [{ from = \"a\", to = \"b\", category = \"CALLS\" }]\n",
       "candidate: `edge` is written as array; write it as [[edge]] tables"},
      {"constants = { A = \"b\" }\n", "candidate: `constants` is written as inline table; write it as a [constants] table"},
      {"[walk]\nskip = []\n",
       "candidate: [walk]: a candidate carries only overlay sections and entrypoints (route_prefix, wrapper, edge, "
       "constants, entrypoints)"},
      {"[[edge]\n", ""},  // not TOML: checked by prefix below
  };
  for (const Case& c : cases) {
    auto r = into_result(scan(c.text));
    ASSERT_FALSE(r.ok()) << c.text;
    if (*c.error) {
      EXPECT_EQ(r.error().message, c.error);
    } else {
      EXPECT_TRUE(r.error().message.starts_with("candidate: not valid TOML: ")) << r.error().message;
    }
  }
  // A `gaps:` comment is an ordinary comment; only comments count.
  EXPECT_TRUE(into_result(scan("# gaps: nothing\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n")).ok());
  EXPECT_TRUE(into_result(scan("version = 1\n# just a note\n")).ok());
}

TEST(OverlayLoopScan, LoaderMessagesMoveToCandidateLines) {
  // A wrapper without `kind` makes the loader ignore the text, on the wrapper's line.
  auto without_version = scan("\n[[wrapper]]\ncall = \"x\"\n");
  auto with_version = scan("version = 1\n[[wrapper]]\ncall = \"x\"\n");
  ASSERT_EQ(without_version.errors.size(), 1u);
  ASSERT_EQ(with_version.errors.size(), 1u);
  EXPECT_EQ(without_version.errors[0], "candidate:2: missing field `kind`; the whole file is ignored");
  EXPECT_EQ(with_version.errors[0], "candidate:2: missing field `kind`; the whole file is ignored");
  EXPECT_EQ(split_location(".tarv/overlay.toml:12: text").first, 12u);
  EXPECT_EQ(split_location(".tarv/overlay.toml: whole").second, "whole");
  EXPECT_FALSE(split_location("other: 3").first);
}

TEST(OverlayLoopScan, ReportPrintsTheMarkerEvenWhenRefused) {
  tarv_testing::StderrCapture cap;
  auto r = report_candidate(std::nullopt, "not toml =");
  std::string err = cap.take();
  EXPECT_FALSE(r.ok());
  EXPECT_NE(err.find("[overlay] candidate file=- stanzas=0 (route_prefix=0 wrapper=0 edge=0 constants=0 "
                     "entrypoints=0) gap_links=0 errors=1\n"),
            std::string::npos);
}

// Where each stanza lands, and that taking it out again gives the file back.
TEST(OverlayLoopMerge, PlacesStanzasKeepingTheFile) {
  struct Case {
    const char* name;
    std::optional<const char*> base;
    const char* candidate;
    const char* merged;
  };
  const Case cases[] = {
      {"new file", std::nullopt,
       "\n\n# gap: gap:00000000000000aa\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n",
       "version = 1\n\n# gap: gap:00000000000000aa\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n"},
      {"after the last wrapper", "version = 1 # mine\n\n[[wrapper]]\ncall = \"a\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n\n# keep me\n[walk]\n",
       "[[wrapper]]\ncall = \"b\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n",
       "version = 1 # mine\n\n[[wrapper]]\ncall = \"a\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n\n[[wrapper]]\ncall = \"b\"\n"
       "kind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n\n# keep me\n[walk]\n"},
      {"constants after keys, new table at the end", "version = 1\n[constants]\nA = \"1\"  # a\n\n[walk]\n",
       "[constants]\n\n# gap: gap:00000000000000aa\nB = \"2\" # b\n[entrypoints]\nqnames = [\"m::*\"]\n",
       "version = 1\n[constants]\nA = \"1\"  # a\n# gap: gap:00000000000000aa\nB = \"2\" # b\n\n[walk]\n\n"
       "[entrypoints]\nqnames = [\n    \"m::*\",\n]\n"},
      {"multi-line qnames keep their indent", "version = 1\n[entrypoints]\nqnames = [\n  \"a\",\n]\n",
       "# gap: gap:00000000000000aa\n[entrypoints]\nqnames = [\"b\"]\n",
       "version = 1\n[entrypoints]\nqnames = [\n  \"a\",\n  # gap: gap:00000000000000aa\n  \"b\",\n]\n"},
      {"a comment ending the last pattern's line stays on it",
       "version = 1\n[entrypoints]\nqnames = [\n  \"a\",  # the runner\n]\n",
       "# gap: gap:00000000000000aa\n[entrypoints]\nqnames = [\"b\"]\n",
       "version = 1\n[entrypoints]\nqnames = [\n  \"a\",  # the runner\n  # gap: gap:00000000000000aa\n  \"b\",\n]\n"},
      {"single-line qnames", "version = 1\n[entrypoints]\nqnames = [\"a\"]\n",
       "# gap: gap:00000000000000aa\n[entrypoints]\nqnames = [\"b\"]\n",
       "version = 1\n[entrypoints]\nqnames = [\"a\", \"b\"]\n"},
      {"empty qnames", "version = 1\n[entrypoints]\nqnames = []\n", "[entrypoints]\nqnames = [\"b\"]\n",
       "version = 1\n[entrypoints]\nqnames = [\n    \"b\",\n]\n"},
      {"interleaved sections, each after its own last table", "version = 1\n\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n\n# last\n",
       "[[wrapper]]\ncall = \"w1\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n[[edge]]\nfrom = \"c\"\nto = \"d\"\ncategory = \"CALLS\"\n"
       "[constants]\nK = \"v\"\n# gap: gap:00000000000000aa\n[[wrapper]]\ncall = \"w2\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n"
       "[[edge]]\nfrom = \"e\"\nto = \"f\"\ncategory = \"CALLS\"",
       "version = 1\n\n[[edge]]\nfrom = \"a\"\nto = \"b\"\ncategory = \"CALLS\"\n\n[[edge]]\nfrom = \"c\"\nto = \"d\"\ncategory = \"CALLS\"\n\n"
       "[[edge]]\nfrom = \"e\"\nto = \"f\"\ncategory = \"CALLS\"\n\n[[wrapper]]\ncall = \"w1\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n\n"
       "# gap: gap:00000000000000aa\n[[wrapper]]\ncall = \"w2\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n\n[constants]\nK = \"v\"\n\n# last\n"},
      {"duplicates add nothing", "version = 1\n[constants]\nA = \"1\"\n[entrypoints]\nqnames = [\"a\"]\n",
       "[constants]\nA = \"1\"\n[entrypoints]\nqnames = [\"a\"]\n",
       "version = 1\n[constants]\nA = \"1\"\n[entrypoints]\nqnames = [\"a\"]\n"},
  };
  for (const Case& c : cases) {
    Candidate cand = candidate(c.candidate);
    auto m = merge(c.base ? std::optional<std::string_view>(*c.base) : std::nullopt, cand, std::nullopt);
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error().message;
    EXPECT_EQ(m->text, c.merged) << c.name;
    const std::string base = c.base ? *c.base : "version = 1\n";
    for (const auto& [stanza, at] : m->placed) {
      auto out = m->without(stanza);
      ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().message;
      // An emptied pattern list keeps the multi-line form the merge gave it.
      if ((m->placed.size() == 1 && std::string_view(c.name) != "empty qnames") ||
          std::holds_alternative<Duplicate>(at)) {
        EXPECT_EQ(*out, m->placed.size() == 1 ? base : m->text) << c.name;
      }
    }
  }
}

// Many constants and patterns at once land as merging them one at a time
// would put them, whatever the file's layout.
TEST(OverlayLoopMerge, ManyConstantsAndPatternsLandAsOneByOne) {
  const std::optional<const char*> bases[] = {
      std::nullopt,
      "version = 1\n[constants]\nA = \"1\"  # a\n\n[walk]\n",
      "version = 1\n[entrypoints]\nqnames = [\"a\"]\n",
      "version = 1\n[entrypoints]\nqnames = [\"a\",]  # tail\n",
      "version = 1\n[entrypoints]\nqnames = [\n  \"a\",  # the runner\n]\n",
      "version = 1\n[entrypoints]\nqnames = [\n\t\"a\"\n]\n",
      "version = 1\n[entrypoints]\nqnames = [ # none yet\n  # \"old\",\n]\n",
      "version = 1\r\n[constants]\r\nA = \"1\"\r\n[entrypoints]\r\nqnames = [\r\n  \"a\",\r\n]\r\n",
      "version = 1\n[entrypoints]\n# none yet\n",
  };
  const char* cand =
      "[constants]\n# gap: gap:00000000000000aa\nB = \"2\" # b\nA = \"1\"\n\"c.d\" = \"3\"\n"
      "# gap: gap:00000000000000bb\n[entrypoints]\nqnames = [\n  \"a\",\n  # gap: gap:00000000000000aa\n  \"m::x\",\n"
      "  \"m::y\",\n  \"m::x\",\n  \"m::*\",\n]\n";
  const Candidate c = candidate(cand);
  for (const auto& base : bases) {
    auto all = merge(base ? std::optional<std::string_view>(*base) : std::nullopt, c, std::nullopt);
    ASSERT_TRUE(all.ok()) << (base ? *base : "no file") << ": " << all.error().message;
    std::optional<std::string> text;
    if (base) text = *base;
    size_t duplicates = 0;
    for (size_t i = 0; i < c.stanzas.size(); ++i) {
      auto one = merge(text ? std::optional<std::string_view>(*text) : std::nullopt, c,
                       std::vector<StanzaRef>{c.stanzas[i]});
      ASSERT_TRUE(one.ok()) << one.error().message;
      text = one->text;
      duplicates += one->duplicates;
      EXPECT_EQ(all->placed[i].second.index(), one->placed[0].second.index()) << c.stanzas[i].handle();
    }
    EXPECT_EQ(all->text, *text) << (base ? *base : "no file");
    EXPECT_EQ(all->duplicates, duplicates);
  }
}

TEST(OverlayLoopMerge, RefusesWhatItCannotMergeSafely) {
  struct Case {
    const char* base;
    const char* candidate;
    const char* error;
  };
  const Case cases[] = {
      {"version = 1\n[constants]\nA = \"x\\\"y\"\n", "[constants]\nA = \"z\"\n", "constant A already pinned to \"x\\\"y\""},
      {"version = 1\n[constants]\nA = 12 \n", "[constants]\nA = \"z\"\n", "constant A already pinned to 12"},
      {"version = 1\nconstants = { A = \"1\" }\n", "[constants]\nB = \"z\"\n",
       ".tarv/overlay.toml writes `constants` as something other than a [constants] table; merge by hand"},
      {"version = 1\n[entrypoints]\nqnames = \"a\"\n", "[entrypoints]\nqnames = [\"b\"]\n",
       ".tarv/overlay.toml [entrypoints] qnames is not an array; merge by hand"},
      {"version = 1\n[wrapper]\n", "[[wrapper]]\ncall = \"b\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n",
       ".tarv/overlay.toml writes `wrapper` as something other than [[wrapper]] tables; merge by hand"},
      {"version = 1\nbogus = 1\n", "[[wrapper]]\ncall = \"b\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n",
       "the merged .tarv/overlay.toml loads wrapper=0, expected 1 (the base file: .tarv/overlay.toml:2:"},
      {"version = [\n", "[[wrapper]]\ncall = \"b\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n", ".tarv/overlay.toml is not valid TOML: "},
  };
  for (const Case& c : cases) {
    auto m = merge(std::string_view(c.base), candidate(c.candidate), std::nullopt);
    ASSERT_FALSE(m.ok()) << c.base;
    EXPECT_TRUE(m.error().message.starts_with(c.error)) << m.error().message;
  }
  Candidate two = candidate("[[wrapper]]\ncall = \"b\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n");
  auto m = merge(std::nullopt, two, std::vector<StanzaRef>{StanzaRef{{}, std::nullopt, "edge", 1}});
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message, "stanza edge#1 is not in the candidate (it has: wrapper#1)");
}

// A candidate that cannot merge is refused with the first problem a
// placement in candidate order meets, whichever section holds it and
// however many stanzas of other sections come before it.
TEST(OverlayLoopMerge, TheFirstRefusalInCandidateOrderIsReported) {
  const char* base = "version = 1\nconstants = { A = \"1\" }\n[entrypoints]\nqnames = \"a\"\n";
  std::string edges;
  for (size_t i = 0; i < 5000; ++i)
    edges += fmt::format("[[edge]]\nfrom = \"a.f{}\"\nto = \"b.g{}\"\ncategory = \"CALLS\"\n\n", i, i);
  const std::string consts = "[constants]\nB = \"2\"\n", patterns = "[entrypoints]\nqnames = [\"m::x\"]\n";
  const std::string constants_refused =
      ".tarv/overlay.toml writes `constants` as something other than a [constants] table; merge by hand";
  const std::string patterns_refused = ".tarv/overlay.toml [entrypoints] qnames is not an array; merge by hand";
  struct Case {
    std::string candidate;
    std::string error;
  };
  const Case cases[] = {
      {edges + consts + patterns, constants_refused},
      {edges + patterns + consts, patterns_refused},
      {patterns + edges + consts, patterns_refused},
  };
  for (const Case& c : cases) {
    auto m = merge(std::string_view(base), candidate(c.candidate), std::nullopt);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message, c.error);
  }
}

TEST(OverlayLoopMerge, LeaveOneOutTextsLackExactlyOneStanza) {
  const std::string base = "version = 1\n\n# ours\n[[wrapper]]\ncall = \"a\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n";
  Candidate cand = candidate(
      "[[wrapper]]\ncall = \"b\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n[[wrapper]]\ncall = \"c\"\nkind = \"http\"\npath_arg = 0\nmethod = \"GET\"\n"
      "[constants]\nK = \"v\"\n[entrypoints]\nqnames = [\"p\"]\n");
  auto m = merge(std::string_view(base), cand, std::nullopt);
  ASSERT_TRUE(m.ok()) << m.error().message;
  ASSERT_EQ(m->placed.size(), 4u);
  for (const auto& placed : m->placed) {
    const auto& stanza = placed.first;
    auto out = m->without(stanza);
    ASSERT_TRUE(out.ok()) << stanza.handle() << ": " << out.error().message;
    auto again = merge(std::string_view(base), cand,
                       [&] {
                         std::vector<StanzaRef> rest;
                         for (const auto& [s, a] : m->placed)
                           if (!s.same(stanza)) rest.push_back(s);
                         return rest;
                       }());
    ASSERT_TRUE(again.ok());
    if (stanza.section == "wrapper") {
      EXPECT_EQ(*out, again->text) << stanza.handle();
    }
    EXPECT_EQ(out->find(stanza.section == "wrapper" ? (stanza.index == 1 ? "\"b\"" : "\"c\"")
                                                    : stanza.section == "constants" ? "K =" : "\"p\""),
              std::string::npos)
        << stanza.handle() << "\n" << *out;
  }
  auto missing = m->without(StanzaRef{{}, std::nullopt, "edge", 1});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "stanza edge#1 is not in this merge");
}

// Constants written as dotted keys of the root are the same stanzas as in a
// [constants] table: they are linked, merged as keys of the file's table,
// and taken out again.
TEST(OverlayLoopMerge, DottedConstantsMergeAsKeys) {
  const char* base = "version = 1\n[constants]\nA = \"1\"\n";
  const Candidate c = candidate(
      "version = 1\n# gap: gap:00000000000000aa\nconstants.B = \"2\"  # why\n\"constants\".'c.d' = \"3\"\n");
  EXPECT_EQ(handles(c.stanzas), (std::vector<std::string>{"constants.B", "constants.c.d"}));
  EXPECT_EQ(c.stanzas[0].gaps, (std::vector<std::string>{kGapA}));
  auto m = merge(std::string_view(base), c, std::nullopt);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->text, "version = 1\n[constants]\nA = \"1\"\n# gap: gap:00000000000000aa\nB = \"2\"  # why\n'c.d' = \"3\"\n");
  auto out = m->without(c.stanzas[0]);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(*out, "version = 1\n[constants]\nA = \"1\"\n'c.d' = \"3\"\n");
  // Without a [constants] table in the file the table is made.
  auto fresh = merge(std::nullopt, c, std::nullopt);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
  EXPECT_EQ(fresh->text, "version = 1\n\n[constants]\n# gap: gap:00000000000000aa\nB = \"2\"  # why\n'c.d' = \"3\"\n");
}

// A candidate of many constants, merged into a file of many others: every
// key is looked up, not searched for, and each keeps its own gap link.
TEST(OverlayLoopMerge, ManyConstantsKeepTheirLinksAndValues) {
  constexpr size_t kKeys = 40000;
  std::string base = "version = 1\n[constants]\n", cand = "[constants]\n";
  for (size_t i = 0; i < kKeys; ++i) {
    base += fmt::format("HELD{} = \"h{}\"\n", i, i);
    cand += fmt::format("# gap: gap:{:016x}\nNEW{} = \"n{}\"\n", i, i, i);
  }
  cand += "HELD7 = \"h7\"\n";
  const Candidate c = candidate(cand);
  ASSERT_EQ(c.stanzas.size(), kKeys + 1);
  EXPECT_EQ(c.stanzas[12345].gaps, (std::vector<std::string>{fmt::format("gap:{:016x}", 12345)}));
  EXPECT_TRUE(c.stanzas.back().gaps.empty());
  auto m = merge(std::string_view(base), c, std::nullopt);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->duplicates, 1u);
  EXPECT_TRUE(m->text.starts_with(base));
  EXPECT_NE(m->text.find("# gap: gap:0000000000009c3f\nNEW39999 = \"n39999\"\n"), std::string::npos);
  // A selection of every stanza merges the same text.
  auto chosen = merge(std::string_view(base), c, c.stanzas);
  ASSERT_TRUE(chosen.ok()) << chosen.error().message;
  EXPECT_EQ(chosen->text, m->text);
}

}  // namespace overlay_loop_writer_test
}  // namespace tarv_engine::overlay_loop::writer
