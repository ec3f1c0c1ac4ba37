#include "graph/src/moves.h"

#include <gtest/gtest.h>

#include "graph/tests/merged_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace moves_test {

using identity::MoveMap;

// 48 characters of code: enough for a content hash.
const std::string kCodeA = "def alpha():\n    return compute_everything(1, 2, 3)";
const std::string kCodeB = "def beta():\n    return compute_everything(4, 5, 6)";

// One file: its module's qname is the path without extension, "/" as "::";
// a declaration's qname is the module's plus its name, or the name itself
// when it starts with "=" (a qname without the file in it).
struct File {
  uint64_t repo;
  std::string path;
  std::string code;
  std::vector<std::string> decls;
  std::string qname = {};  // the module's, when not derived from the path
};

std::vector<types::RepoGraph> build(const std::vector<File>& files) {
  std::map<uint64_t, RepoBuilder> repos;
  for (const File& f : files) {
    RepoBuilder& r = repos.try_emplace(f.repo, f.repo).first->second;
    std::string q = f.path.substr(0, f.path.rfind('.'));
    std::replace(q.begin(), q.end(), '/', ':');
    for (size_t i = q.find(':'); i != std::string::npos; i = q.find(':', i + 2)) q.insert(i, ":");
    if (!f.qname.empty()) q = f.qname;
    NodeId m = r.add(nk::MODULE, q, q, std::nullopt, {pos(f.path), code(f.code)});
    for (const std::string& d : f.decls) {
      bool fixed = d[0] == '=';
      std::string name = fixed ? d.substr(1) : d;
      r.add(nk::FUNCTION, fixed ? name : q + "::" + name, name, m);
    }
  }
  std::vector<types::RepoGraph> out;
  for (auto& [id, r] : repos) out.push_back(r.take());
  return out;
}

std::vector<std::string> lines(const MoveMap& m) {
  std::vector<std::string> out;
  for (const auto& f : m.files) out.push_back(fmt::format("file {} -> {} {}", f.from, f.to, identity::tier_word(f.tier)));
  for (const auto& n : m.nodes)
    out.push_back(fmt::format("node {} -> {} {}", n.from_qname, n.to_qname, identity::tier_word(n.tier)));
  if (m.rejected) out.push_back(fmt::format("rejected {}", m.rejected));
  return out;
}

struct Case {
  std::string name;
  std::vector<File> prior, current;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> want;
};

TEST(Moves, Tiers) {
  std::vector<Case> cases{
      {"identical content",
       {{1, "src/a.py", kCodeA, {"f"}}},
       {{1, "lib/b.py", kCodeA, {"f"}}},
       {},
       {"file src/a.py -> lib/b.py identical", "node src::a -> lib::b identical", "node src::a::f -> lib::b::f identical"}},
      {"declared wins, paths normalised and deduplicated",
       {{1, "src/a.py", kCodeA, {"f"}}},
       {{1, "lib/b.py", kCodeA, {"f"}}},
       {{"src/a.py", "lib/b.py"}, {"./src\\a.py", " ./lib/b.py "}},
       {"file src/a.py -> lib/b.py declared", "node src::a -> lib::b declared", "node src::a::f -> lib::b::f declared"}},
      {"two vanished copies pair nothing as identical, then fall to same name",
       {{1, "x/a.py", kCodeA, {"f"}}, {1, "y/c.py", kCodeA, {"f"}}},
       {{1, "z/a.py", kCodeA, {"f"}}},
       {},
       {"file x/a.py -> z/a.py same-name", "node x::a -> z::a same-name", "node x::a::f -> z::a::f same-name"}},
      {"a declared rename pairs within each repository that holds the path",
       {{1, "a.py", kCodeA, {"f"}}, {2, "a.py", kCodeB, {"f"}}},
       {{1, "b.py", "one", {"f"}}, {2, "b.py", "two", {"f"}}, {2, "c.py", kCodeA, {}}},
       {{"a.py", "b.py"}, {"a.py", "c.py"}},
       {"file a.py -> b.py declared", "node a -> b declared", "node a -> b declared", "node a::f -> b::f declared",
        "node a::f -> b::f declared"}},
      {"a declared rename with two vanished matches pairs nothing",
       {{1, "a.py", kCodeA, {}}, {1, "a.py", kCodeB, {}, "gen::a"}},
       {{1, "b.py", "short", {}}},
       {{"a.py", "b.py"}},
       {}},
      {"same name keeps fewer than half: rejected",
       {{1, "old/m.py", "x", {"f", "g", "h"}}},
       {{1, "new/m.py", "y", {"f", "k", "l"}}},
       {},
       {"rejected 1"}},
      {"same name keeps exactly half: paired",
       {{1, "old/m.py", "x", {"f", "g", "h", "i"}}},
       {{1, "new/m.py", "y", {"f", "g", "k"}}},
       {},
       {"file old/m.py -> new/m.py same-name", "node old::m -> new::m same-name",
        "node old::m::f -> new::m::f same-name", "node old::m::g -> new::m::g same-name"}},
      {"no declarations: always rejected",
       {{1, "old/m.py", "x", {}}},
       {{1, "new/m.py", "x", {}}},
       {},
       {"rejected 1"}},
      {"only within one repository",
       {{1, "src/a.py", kCodeA, {"f"}}},
       {{1, "src/keep.py", "", {}}, {2, "lib/b.py", kCodeA, {"f"}}},
       {},
       {}},
      {"a qname without the file is not a node move",
       {{1, "pkg/a.go", kCodeA, {"=pkg::Run", "helper"}}},
       {{1, "pkg/b.go", kCodeA, {"=pkg::Run", "helper"}}},
       {},
       {"file pkg/a.go -> pkg/b.go identical", "node pkg::a -> pkg::b identical",
        "node pkg::a::helper -> pkg::b::helper identical"}},
  };
  for (const Case& c : cases) {
    auto prior = build(c.prior), current = build(c.current);
    tarv_testing::StderrCapture quiet;
    EXPECT_EQ(lines(identity::detect_moves_with(prior, current, c.renames)), c.want) << c.name;
  }
}

TEST(Moves, DiagnosticLine) {
  auto prior = build({{1, "src/a.py", kCodeA, {"f"}}, {1, "old/m.py", "x", {}}});
  auto current = build({{1, "lib/b.py", kCodeA, {"f"}}, {1, "new/m.py", "x", {}}});
  tarv_testing::StderrCapture cap;
  identity::detect_moves_with(prior, current, {});
  EXPECT_EQ(cap.take(),
            "[moves] files=1 (declared=0 identical=1 same-name=0 rejected=1) nodes=2 prior=3 current=3\n");
}

}  // namespace moves_test
}  // namespace tarv_graph::testing
