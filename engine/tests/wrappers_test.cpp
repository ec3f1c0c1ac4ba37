// Inferred entity wrappers: the admission rules, the three levels over a
// small Go-like repository, and per-file containment.
#include <gtest/gtest.h>

#include <string.h>

#include <stdexcept>

#include "engine/src/pipeline/grafts/wrappers.h"
#include "engine/tests/graft_fixture.h"

namespace tarv_engine::build::wrappers {
namespace wrappers_test {

using tarv_code_domain::FileParse;
using testing_grafts::Repo;

TEST(WrapperText, IdentsCommentsAndLinePrefixes) {
  for (auto [text, want] : std::vector<std::pair<std::string_view, bool>>{
           {"coll", true}, {"_c1", true}, {"1c", false}, {"a.b", false}, {"", false}, {"x y", false}})
    EXPECT_EQ(is_ident(text), want) << text;
  for (auto [prefix, want] : std::vector<std::pair<std::string_view, bool>>{
           {"  // db.", true},
           {"# db.", true},
           {" * ", true},
           {"-- ", true},
           {"x := 1 /* open ", true},
           {"x /* closed */ y(", false},
           {"\treturn db.", false}})
    EXPECT_EQ(is_commented(prefix), want) << prefix;
  const std::string_view text = "ab\ncd é\nef";
  EXPECT_EQ(line_prefix(text, 5), "cd");
  EXPECT_EQ(line_prefix(text, 3), "");
  EXPECT_EQ(line_prefix(text, 2), "ab");
  EXPECT_EQ(line_prefix(text, 7), "") << "inside a two-byte character";
  EXPECT_EQ(line_prefix(text, 99), "");
}

// Against memmem: the needle, and a near miss that keeps its first and last
// bytes, at every place of texts shorter and longer than the blocks the
// search compares at once, in a filler that makes every place a candidate.
TEST(WrapperText, HoldsAgreesWithMemmemAtEveryPlace) {
  for (std::string_view needle : {"ollection", "on", "o", "", "0123456789abcdefghij"}) {
    std::string miss(needle);
    if (miss.size() > 2) miss[miss.size() / 2] = '#';
    for (size_t size = 0; size < 72; ++size)
      for (size_t at = 0; at <= size; ++at)
        for (int kind = 0; kind < 3; ++kind) {
          std::string text;
          for (size_t i = 0; i < size; ++i) text.push_back("on.ollectio"[i % 11]);
          if (kind < 2 && at + needle.size() <= size) text.replace(at, needle.size(), kind == 0 ? needle : miss);
          const bool want =
              needle.empty() || ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
          EXPECT_EQ(holds(text, needle), want) << needle << " in " << text;
        }
  }
}

TEST(Admit, SeenShortAndAmbiguousNames) {
  InferredWrappers set;
  absl::flat_hash_set<std::string> seen{"early"};
  absl::flat_hash_map<std::string_view, uint32_t> counts{{"Find", 2}, {"Save", 1}};
  std::vector<Candidate> cands{{"Save", "c.go", 1}, {"Save", "d.go", 2}, {"db", "a.go", 0},
                               {"Find", "a.go", 0}, {"early", "e.go", 0}, {"Load", "b.go", 3}};
  auto admitted = admit(cands, 2, set, seen, counts);
  EXPECT_EQ(admitted, (std::vector<Admitted>{{"Save", 1}, {"Load", 3}}));
  ASSERT_EQ(set.wrappers.size(), 2u);
  EXPECT_EQ(set.wrappers[0].path, "c.go");  // the first candidate of a name wins
  EXPECT_EQ(set.wrappers[1].level, 2u);
  EXPECT_EQ(set.wrappers[1].target_kind, "data_entity");
  EXPECT_EQ(set.skipped_ambiguous, 2u);  // "db" and "Find"; a repeat or an earlier name is not counted
  // A name turned away stays seen: a later level does not reconsider it.
  EXPECT_TRUE(admit(std::vector<Candidate>{{"Find", "z.go", 0}}, 3, set, seen, counts).empty());
}

// Reads a toy Go: "func name(a, b) { ... }" on one line; Collection(x) is a
// collection call taking x.
class ToySources : public WrapperSources {
 public:
  std::string failing_path;

  std::vector<Site> collection_param_calls(std::string_view text) const override {
    std::vector<Site> out;
    for (size_t at = text.find("Collection("); at != std::string_view::npos; at = text.find("Collection(", at + 1)) {
      size_t s = at + 11, e = text.find(')', s);
      std::string_view arg = text.substr(s, e - s);
      if (is_ident(arg)) out.emplace_back(at, std::string(arg));
    }
    return out;
  }

  std::pair<std::vector<Candidate>, uint64_t> owner_candidates(const GoFile& file,
                                                              std::span<const Site> sites) const override {
    if (file.path == failing_path) throw std::runtime_error("boom");
    if (!file.parse) return {{}, sites.size()};
    std::vector<Candidate> out;
    uint64_t orphans = 0;
    for (const auto& [offset, name] : sites) {
      size_t f = file.text.rfind("func ", offset);
      if (f == std::string_view::npos || file.text.find('\n', f) < offset) {
        ++orphans;
        continue;
      }
      size_t open = file.text.find('(', f), close = file.text.find(')', open);
      auto params = split(file.text.substr(open + 1, close - open - 1));
      for (size_t i = 0; i < params.size(); ++i)
        if (params[i].substr(0, params[i].find(' ')) == name)
          out.push_back({std::string(file.text.substr(f + 5, open - f - 5)), std::string(file.path), i});
    }
    return {out, orphans};
  }

  std::vector<size_t> call_hits(std::string_view text, std::string_view name) const override {
    std::vector<size_t> out;
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1))
      if (text.substr(at + name.size(), 1) == "(" && (at == 0 || !is_ident(text.substr(at - 1, 1))))
        out.push_back(at);
    return out;
  }

  bool is_definition(std::string_view prefix, std::string_view) const override { return prefix.ends_with("func "); }

  std::optional<std::vector<std::string>> call_args(std::string_view text, size_t offset) const override {
    size_t open = text.find('(', offset), close = text.find(')', open);
    if (close == std::string_view::npos) return std::nullopt;
    auto parts = split(text.substr(open + 1, close - open - 1));
    return std::vector<std::string>(parts.begin(), parts.end());
  }

 private:
  static std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
      size_t comma = std::min(s.find(',', start), s.size());
      std::string_view p = s.substr(start, comma - start);
      while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
      out.emplace_back(p);
      start = comma + 1;
    }
    return out;
  }
};

constexpr std::string_view kStore =
    "package store\n"
    "func findOne(coll string) { db.Collection(coll) }\n"
    "func getUser(id string, table string) { findOne(table) }\n"
    "func loadUser(t string) { getUser(\"x\", t) }\n"
    "func topUser(u string) { loadUser(u) }\n"
    "func other(name string) { findOne(name + \"x\") }\n"
    "func quiet(c string) {\n"
    "  // db.Collection(c)\n"
    "}\n";

// A Go record naming each function of `names`.
FileParse go_record(const Repo& r, std::string_view path, std::vector<std::string> names) {
  FileParse fp = r.record(path);
  uint64_t id = 100 + path.size();
  for (const auto& n : names) {
    fp.nodes.push_back({tarv_core::NodeId(++id), r.repo, tarv_core::Confidence::Strong, {}});
    fp.nav.record(tarv_core::NodeId(id), n, n, testing_grafts::nk::FUNCTION, std::nullopt);
  }
  return fp;
}

std::string summary(const InferredWrappers& set) {
  std::string out;
  for (const auto& w : set.wrappers)
    out += w.name + "@" + w.path + ":" + std::to_string(w.level) + "/" + std::to_string(w.arg_pos) + " ";
  return out + "ambiguous=" + std::to_string(set.skipped_ambiguous) +
         " unparsed=" + std::to_string(set.skipped_unparsed);
}

TEST(InferEntityWrappers, ThreeLevelsAtMost) {
  Repo r({{"store/store.go", std::string(kStore)}, {"web/app.ts", "Collection(x)"}});
  std::vector<FileParse> go{go_record(r, "store/store.go", {"findOne", "getUser", "loadUser", "topUser"})};
  std::vector<std::string> errors;
  ToySources toy;
  auto set = infer_entity_wrappers(r.files, &go, r.plan, r.repo, errors, toy);
  // topUser forwards to a level-3 wrapper: there is no fourth level. The
  // expression passed by `other` and the commented call give no site.
  EXPECT_EQ(summary(set),
            "findOne@store/store.go:1/0 getUser@store/store.go:2/1 loadUser@store/store.go:3/0 ambiguous=0 "
            "unparsed=0");
  EXPECT_TRUE(errors.empty());
}

TEST(InferEntityWrappers, AmbiguousNamesAndMissingParses) {
  Repo r({{"store/store.go", std::string(kStore)}, {"other/x.go", "package other\n"}});
  ToySources toy;
  std::vector<std::string> errors;
  // Another package's method of the same name makes getUser ambiguous, which
  // also ends the chain behind it.
  std::vector<FileParse> go{go_record(r, "store/store.go", {"findOne", "getUser"}),
                            go_record(r, "other/x.go", {"getUser"})};
  EXPECT_EQ(summary(infer_entity_wrappers(r.files, &go, r.plan, r.repo, errors, toy)),
            "findOne@store/store.go:1/0 ambiguous=1 unparsed=0");
  // Go files without parses: their sites stay unattributed, nothing is admitted.
  EXPECT_EQ(summary(infer_entity_wrappers(r.files, nullptr, r.plan, r.repo, errors, toy)),
            "ambiguous=0 unparsed=1");
  // No Go file at all.
  Repo ts(testing_grafts::Texts{{"a.ts", "Collection(x)"}});
  EXPECT_EQ(summary(infer_entity_wrappers(ts.files, nullptr, ts.plan, ts.repo, errors, toy)),
            "ambiguous=0 unparsed=0");
  EXPECT_TRUE(errors.empty());
}

TEST(InferEntityWrappers, AFailingFileIsContainedAtEachLevel) {
  Repo r({{"store/store.go", std::string(kStore)},
          {"bad/bad.go", "func x(c string) { db.Collection(c) }\nfunc y() { findOne(a) }\n"}});
  std::vector<FileParse> go{go_record(r, "store/store.go", {"findOne", "getUser", "loadUser"}),
                            go_record(r, "bad/bad.go", {"x", "y"})};
  ToySources toy;
  toy.failing_path = "bad/bad.go";
  std::vector<std::string> errors;
  auto set = infer_entity_wrappers(r.files, &go, r.plan, r.repo, errors, toy);
  EXPECT_EQ(set.wrappers.size(), 3u);
  // Level 1 ("ollection") and level 2 (it calls findOne); level 3 does not
  // search it, since it names neither getUser nor anything else admitted.
  EXPECT_EQ(errors, (std::vector<std::string>{"bad/bad.go: PANIC (inferred wrappers)",
                                              "bad/bad.go: PANIC (inferred wrappers)"}));
}

}  // namespace wrappers_test
}  // namespace tarv_engine::build::wrappers
