#include "engine/src/pipeline/steps/build_snapshot.h"
#include "engine/src/pipeline/steps/build_snapshot_codec.h"

#include <gtest/gtest.h>

#include <absl/hash/hash.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/cache.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/tests/build_fixture.h"
#include "engine/tests/build_snapshot_fixture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::build {
namespace build_snapshot_test {

using tarv_testing::TempTree;

using build_snapshot_fixture::slurp;

constexpr std::string_view kServed = "unchanged: graph served from the build snapshot";

void make_repo(const TempTree& t) {
  t.write("go.mod", "module example.com/shop\n");
  t.write("main.go",
          "package main\n\nimport \"example.com/shop/lib\"\n\nfunc main() { lib.A() }\n");
  t.write("lib/lib.go", "package lib\n\n// A answers.\nfunc A() int { return B() }\n\nfunc B() int { return 1 }\n");
  t.write("web/package.json", "{\"name\": \"web\"}");
  t.write("web/src/app.ts", "export function go() { return fetch('/api/items'); }\n");
  t.write("native/util.c", "#include \"util.h\"\nint twice(int x) { return 2 * x; }\n");
  t.write("native/util.h", "int twice(int x);\n");
  t.write("README.md", "# Shop\n\nSee `lib.A`.\n");
  t.write(".gitignore", "out/\n");
}

using testing_build::build;
using testing_build::Built;

void expect_same(const GenerateResult& a, const GenerateResult& b) {
  EXPECT_TRUE(a.graph == b.graph);
  EXPECT_EQ(a.labels, b.labels);
  EXPECT_EQ(a.roots, b.roots);
  EXPECT_EQ(a.parse_errors, b.parse_errors);
  EXPECT_EQ(a.node_count, b.node_count);
  EXPECT_EQ(a.edge_count, b.edge_count);
}

TEST(SnapshotTest, AnUnchangedTreeIsServedTheColdGraph) {
  TempTree t;
  make_repo(t);
  const Built cold = build(t, false);
  ASSERT_GT(cold.result.node_count, 10u);
  const Built first = build(t, true);
  EXPECT_EQ(first.err.find(kServed), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(t.path(snapshot::kSnapshotRel)));
  const Built served = build(t, true);
  EXPECT_NE(served.err.find(kServed), std::string::npos) << served.err;
  expect_same(served.result, cold.result);
  ASSERT_EQ(served.result.repos.size(), 1u);
  EXPECT_EQ(served.result.repos[0].walk.files.size(), cold.result.repos[0].walk.files.size());

  // Purging the parse cache takes the snapshot with it.
  ASSERT_FALSE(cache::ParseCache::purge(t.str()));
  EXPECT_FALSE(std::filesystem::exists(t.path(snapshot::kSnapshotRel)));
}

// The bytes of the snapshot `result` saves under `t` with `fp`.
std::string saved(const TempTree& t, const GenerateResult& result, const snapshot::Fingerprint& fp) {
  const snapshot::PartsView view{&result.graph, &result.labels, &result.roots, &result.parse_errors};
  if (auto err = snapshot::save(t.str(), fp, view)) ADD_FAILURE() << *err;
  return slurp(t.path(snapshot::kSnapshotRel));
}

// The parts `bytes` decode to against the texts of `walked`, as an unchanged
// re-run decodes them (the build lets its walk's texts go; the re-run walks
// again).
std::variant<snapshot::Parts, std::string> decode_with(const walk::WalkResult& walked, const std::string& bytes,
                                                       const snapshot::Fingerprint& fp) {
  const snapshot::FileTexts texts(walked);
  return snapshot::decode(bytes, fp, &texts);
}

// The bytes of the snapshot decoded `parts` save under `t` with `fp`.
std::string saved_again(const TempTree& t, const snapshot::Parts& parts, const snapshot::Fingerprint& fp) {
  const snapshot::PartsView view{&parts.graph, &parts.labels, &parts.roots, &parts.parse_errors};
  if (auto err = snapshot::save(t.str(), fp, view)) ADD_FAILURE() << *err;
  return slurp(t.path(snapshot::kSnapshotRel));
}

// A decoded graph holds its cells as the build does (POSITION and EVIDENCE
// spelt, CODE slices of the walked files' texts), each equal, ordered and
// hashed as an owned copy of its bytes; saved again, it gives the same file.
TEST(SnapshotTest, DecodedCellsAreTheBuildsWithTheSameBytes) {
  TempTree t, again;
  make_repo(t);
  const Built cold = build(t, false);
  const snapshot::Fingerprint fp{3, 4};
  const std::string bytes = saved(t, cold.result, fp);
  ASSERT_EQ(cold.result.repos.size(), 1u);
  const walk::WalkResult walked = walk::walk_source_files(t.str(), {});
  auto decoded = decode_with(walked, bytes, fp);
  ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(decoded)) << std::get<std::string>(decoded);
  const snapshot::Parts& parts = std::get<snapshot::Parts>(decoded);
  EXPECT_TRUE(parts.graph == cold.result.graph);

  size_t cells = 0, spelt = 0, built_spelt = 0, slices = 0;
  auto check = [&](std::span<const tarv_core::Cell> got, std::span<const tarv_core::Cell> built) {
    ASSERT_EQ(got.size(), built.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const tarv_core::Cell owned{got[i].cell_type, tarv_core::CellPayload(got[i].payload.kind, got[i].payload.str())};
      EXPECT_TRUE(got[i] == owned && got[i] == built[i]);
      EXPECT_TRUE((got[i] <=> owned) == 0);
      EXPECT_EQ(absl::HashOf(got[i]), absl::HashOf(owned));
      EXPECT_EQ(got[i].payload.is_slice(), built[i].payload.is_slice()) << got[i].payload.str();
      ++cells;
      slices += got[i].payload.is_slice();
      spelt += got[i].payload.is_spelt();
      built_spelt += built[i].payload.is_spelt();
    }
  };
  const auto& graph = parts.graph;
  ASSERT_EQ(graph.repos.size(), cold.result.graph.repos.size());
  for (size_t r = 0; r < graph.repos.size(); ++r) {
    for (size_t i = 0; i < graph.repos[r].nodes.size(); ++i)
      check(graph.repos[r].nodes[i].cells, cold.result.graph.repos[r].nodes[i].cells);
    for (size_t i = 0; i < graph.repos[r].edges.size(); ++i)
      check(graph.repos[r].edges[i].cells, cold.result.graph.repos[r].edges[i].cells);
  }
  for (size_t i = 0; i < graph.cross_edges.size(); ++i)
    check(graph.cross_edges[i].cells, cold.result.graph.cross_edges[i].cells);
  EXPECT_GT(cells, 20u);
  EXPECT_GT(spelt, 10u);
  EXPECT_GE(spelt, built_spelt);
  EXPECT_GT(slices, 5u);

  EXPECT_TRUE(saved_again(again, parts, fp) == bytes);

  // The walk takes each file's checksum as it reads it, and a snapshot
  // written with the walk's table lists those instead of hashing the texts
  // again: the same file. A table of another walk, whose texts the cells do
  // not slice, is not taken at its word even where it names the same path.
  for (const auto& f : walked.files) EXPECT_TRUE(f.sum == walk::text_sum(f.text())) << f.path;
  t.write("lib/lib.go", "package lib\n\nfunc A() int { return 2 }\n");
  const walk::WalkResult edited = walk::walk_source_files(t.str(), {});
  const snapshot::FileTexts own(walked, false), other(edited, false);
  // A table that held its texts and let them go only recognises them, as
  // one built without holding them does.
  snapshot::FileTexts held(walked);
  held.let_go();
  const snapshot::FileTexts& let_go = held;
  const snapshot::PartsView back{&parts.graph, &parts.labels, &parts.roots, &parts.parse_errors};
  for (const snapshot::FileTexts* known : {&own, &other, &let_go}) {
    ASSERT_FALSE(snapshot::save(again.str(), fp, back, known));
    EXPECT_TRUE(slurp(again.path(snapshot::kSnapshotRel)) == bytes);
  }
  // A table that only recognises its texts reads no code from them.
  for (const snapshot::FileTexts* known : {&own, &let_go}) {
    auto unheld = snapshot::decode(bytes, fp, known);
    ASSERT_TRUE(std::holds_alternative<std::string>(unheld));
    EXPECT_EQ(std::get<std::string>(unheld), "a file the code reads differs");
    EXPECT_FALSE(known->held("lib/lib.go").text);
    EXPECT_TRUE(known->held("lib/lib.go").sum);
  }
}

// Node names and qnames are stored by what each shares with the one before:
// texts whose shared start ends inside a character, an empty one and entries
// of ids no node carries come back as they were, and saved again they give
// the same file.
TEST(SnapshotTest, NodeTextsComeBackWhateverTheyShare) {
  TempTree t, again;
  make_repo(t);
  Built cold = build(t, false);
  auto& graphs = cold.result.graph.repos;
  ASSERT_FALSE(graphs.empty());
  auto& rg = *std::max_element(graphs.begin(), graphs.end(),
                               [](const auto& a, const auto& b) { return a.nodes.size() < b.nodes.size(); });
  ASSERT_GE(rg.nodes.size(), 3u);
  rg.nav.node_qnames[rg.nodes[0].id] = "pkg.caf\xc3\xa9";
  rg.nav.node_qnames[rg.nodes[1].id] = "pkg.caf\xc3\xa8s";
  rg.nav.node_names[rg.nodes[1].id] = "caf\xc3\xa8s";
  rg.nav.node_names[rg.nodes[2].id] = "";
  rg.nav.node_qnames[tarv_core::NodeId(0x5eed)] = "pkg.caf\xc3\xa9.orphan";
  rg.nav.node_names[tarv_core::NodeId(0x5eee)] = "orphan";
  // Longer shared starts, ending before, at and past a word's end, inside a
  // character that crosses one, and at the end of the shorter text: texts of
  // ids no node carries, stored one after another in id order.
  const std::vector<std::string> runs = {"github.com/a/b.Handler", "github.com/a/b.Handlez",
                                         "github.com/a/\xe2\x82\xac.b", "github.com/a/\xe2\x82\xad.b",
                                         "github.com/a/", "github.com/a/b", "github.co"};
  for (size_t i = 0; i < runs.size(); ++i) rg.nav.node_qnames[tarv_core::NodeId(0x7000 + i)] = runs[i];
  const snapshot::Fingerprint fp{8, 9};
  const std::string bytes = saved(t, cold.result, fp);
  auto decoded = decode_with(walk::walk_source_files(t.str(), {}), bytes, fp);
  ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(decoded)) << std::get<std::string>(decoded);
  EXPECT_TRUE(std::get<snapshot::Parts>(decoded).graph == cold.result.graph);
  EXPECT_TRUE(saved_again(again, std::get<snapshot::Parts>(decoded), fp) == bytes);
}

// The code cells keep only their place in their files: a decoding without the
// walked texts, or with a file missing or holding other bytes of the same
// length, serves nothing rather than wrong code. A path its position cell
// spells with escapes is found as the walk has it.
TEST(SnapshotTest, CodeIsReadFromTheSameFileTextsOnly) {
  TempTree t;
  make_repo(t);
  t.write("lib/say \"hi\".go", "package lib\n\nfunc Hi() string { return \"hi\" }\n");
  const Built cold = build(t, false);
  const snapshot::Fingerprint fp{5, 6};
  const std::string bytes = saved(t, cold.result, fp);

  struct Case {
    const char* name;
    std::function<void(const TempTree&)> change;
    const char* why;  // empty: served
  };
  const Case cases[] = {
      {"same texts", [](const TempTree&) {}, ""},
      {"same length, other bytes",
       [](const TempTree& t) {
         t.write("lib/lib.go", "package lib\n\n// A answers.\nfunc A() int { return C() }\n\nfunc C() int { return 1 }\n");
       },
       "a file the code reads differs"},
      {"file gone", [](const TempTree& t) { std::filesystem::remove(t.path("lib/lib.go")); },
       "a file the code reads differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(t);
    const walk::WalkResult walked = walk::walk_source_files(t.str(), {});
    const snapshot::FileTexts texts(walked);
    auto decoded = snapshot::decode(bytes, fp, &texts);
    if (*c.why == '\0') {
      ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(decoded)) << std::get<std::string>(decoded);
      EXPECT_TRUE(std::get<snapshot::Parts>(decoded).graph == cold.result.graph);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
      EXPECT_EQ(std::get<std::string>(decoded), c.why);
    }
  }
  auto bare = snapshot::decode(bytes, fp);
  ASSERT_TRUE(std::holds_alternative<std::string>(bare));
  EXPECT_EQ(std::get<std::string>(bare), "no file texts to read code from");
}

// Every input of the build, in the walk or outside it, retires the snapshot:
// the next incremental build is the cold build of the changed tree.
TEST(SnapshotTest, EveryInputRetiresTheSnapshot) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> change;
  };
  const Case cases[] = {
      {"edited source", [](const TempTree& t) { t.write("lib/lib.go", "package lib\n\nfunc A() int { return 2 }\n"); }},
      {"new source", [](const TempTree& t) { t.write("lib/more.go", "package lib\n\nfunc C() {}\n"); }},
      {"removed source", [](const TempTree& t) { std::filesystem::remove(t.path("web/src/app.ts")); }},
      {"overlay", [](const TempTree& t) { t.write(".tarv/overlay.toml", "version = 1\n[constants]\nAPI = \"/v2\"\n"); }},
      {"ignored compilation database",
       [](const TempTree& t) {
         t.write("out/compile_commands.json",
                 "[{\"directory\": \"" + t.str() + "\", \"file\": \"native/util.c\", \"command\": \"cc -I" + t.str() +
                     "/native -c native/util.c\"}]");
       }},
      {"document snapshot",
       [](const TempTree& t) {
         t.write(".tarv/docs-snapshot/manifest.jsonl",
                 "{\"id\":\"d1\",\"title\":\"Runbook\",\"path\":\"docs/runbook.md\",\"text\":\"# Runbook\\n\"}\n");
       }},
      {"environment", [](const TempTree&) { ::setenv("TARV_API_PREFIXES", "/api", 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    make_repo(t);
    build(t, true);
    ASSERT_NE(build(t, true).err.find(kServed), std::string::npos);
    c.change(t);
    const Built after = build(t, true);
    EXPECT_NE(after.err.find("build snapshot not used: fingerprint differs"), std::string::npos) << after.err;
    expect_same(after.result, build(t, false).result);
    // The rebuilt graph is the new snapshot.
    const Built again = build(t, true);
    EXPECT_NE(again.err.find(kServed), std::string::npos) << again.err;
    expect_same(again.result, after.result);
    ::unsetenv("TARV_API_PREFIXES");
  }
}

// An input behind a link out of the tree is read by no build step, so the
// fingerprint does not read it either: what the link reaches changes nothing.
TEST(SnapshotTest, AnInputBehindALinkOutOfTheTreeIsNotFingerprinted) {
  TempTree t, outside;
  make_repo(t);
  outside.write("docs/manifest.jsonl",
          "{\"id\":\"d1\",\"title\":\"Runbook\",\"path\":\"docs/runbook.md\",\"text\":\"# Runbook\\n\"}\n");
  t.symlink(outside.path("docs").string(), ".tarv/docs-snapshot");
  build(t, true);
  ASSERT_NE(build(t, true).err.find(kServed), std::string::npos);
  outside.write("docs/manifest.jsonl",
          "{\"id\":\"d2\",\"title\":\"Other\",\"path\":\"docs/other.md\",\"text\":\"# Other\\n\"}\n");
  const Built after = build(t, true);
  EXPECT_NE(after.err.find(kServed), std::string::npos) << after.err;
  expect_same(after.result, build(t, false).result);
}

// A damaged, foreign or linked snapshot is no snapshot: the build runs and
// writes a sound one.
TEST(SnapshotTest, DamagedSnapshotsAreRebuilt) {
  struct Case {
    const char* name;
    std::function<void(const TempTree&, const std::filesystem::path&)> damage;
    const char* why;
  };
  const Case cases[] = {
      {"flipped byte",
       [](const TempTree&, const std::filesystem::path& f) {
         std::fstream s(f, std::ios::in | std::ios::out | std::ios::binary);
         s.seekp(static_cast<std::streamoff>(std::filesystem::file_size(f) / 2));
         s.put('\x5a');
       },
       "checksum mismatch"},
      {"flipped byte in the block table",
       [](const TempTree&, const std::filesystem::path& f) {
         std::fstream s(f, std::ios::in | std::ios::out | std::ios::binary);
         s.seekp(static_cast<std::streamoff>(std::filesystem::file_size(f) - 48));
         s.put('\x5a');
       },
       "checksum mismatch"},
      {"truncated",
       [](const TempTree&, const std::filesystem::path& f) { std::filesystem::resize_file(f, 40); },
       "truncated header"},
      {"torn",
       [](const TempTree&, const std::filesystem::path& f) {
         std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2);
       },
       "truncated file"},
      {"torn at the end mark",
       [](const TempTree&, const std::filesystem::path& f) {
         std::filesystem::resize_file(f, std::filesystem::file_size(f) - 1);
       },
       "truncated file"},
      {"foreign", [](const TempTree& t, const std::filesystem::path&) { t.write(snapshot::kSnapshotRel, "TARVGMAP..."); },
       "truncated header"},
      {"other format",
       [](const TempTree& t, const std::filesystem::path&) {
         t.write(snapshot::kSnapshotRel, std::string(64, 'x'));
       },
       "not a build snapshot"},
      {"older format",
       [](const TempTree&, const std::filesystem::path& f) {
         std::fstream s(f, std::ios::in | std::ios::out | std::ios::binary);
         s.seekp(8);
         const uint32_t older = snapshot::kFormatVersion - 1;
         s.write(reinterpret_cast<const char*>(&older), sizeof older);
       },
       "build snapshot not used: format "},
      {"link",
       [](const TempTree& t, const std::filesystem::path& f) {
         std::filesystem::rename(f, t.path("elsewhere.bin"));
         t.symlink(t.path("elsewhere.bin").string(), snapshot::kSnapshotRel);
       },
       "build snapshot not used: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    make_repo(t);
    build(t, true);
    c.damage(t, t.path(snapshot::kSnapshotRel));
    const Built after = build(t, true);
    EXPECT_NE(after.err.find(c.why), std::string::npos) << after.err;
    expect_same(after.result, build(t, false).result);
    const Built again = build(t, true);
    EXPECT_NE(again.err.find(kServed), std::string::npos) << again.err;
  }
}

// A file crafted to carry the tree's fingerprint cannot root the served
// graph elsewhere: tables that name another root, label or repository make
// it no snapshot of this one, and the build runs.
TEST(SnapshotTest, ASnapshotOfAnotherRepositoryIsNotServed) {
  struct Case {
    const char* name;
    std::function<void(snapshot::Parts&)> craft;
  };
  const Case cases[] = {
      {"root elsewhere", [](snapshot::Parts& p) { p.roots.begin()->second = "/etc"; }},
      {"root climbing out", [](snapshot::Parts& p) { p.roots.begin()->second += "/.."; }},
      {"another label", [](snapshot::Parts& p) { p.labels.begin()->second = "victim"; }},
      {"a second root", [](snapshot::Parts& p) { p.roots.emplace(tarv_core::RepoId(7), "/"); }},
      {"no root", [](snapshot::Parts& p) { p.roots.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    make_repo(t);
    const Built cold = build(t, false);
    build(t, true);
    const std::string bytes = slurp(t.path(snapshot::kSnapshotRel));
    // The fingerprint is stored in the file's tail, ahead of the meta length.
    snapshot::Fingerprint fp;
    std::memcpy(&fp.lo, bytes.data() + bytes.size() - 40, 8);
    std::memcpy(&fp.hi, bytes.data() + bytes.size() - 32, 8);
    auto decoded = decode_with(walk::walk_source_files(t.str(), {}), bytes, fp);
    ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(decoded)) << std::get<std::string>(decoded);
    snapshot::Parts& parts = std::get<snapshot::Parts>(decoded);
    c.craft(parts);
    saved_again(t, parts, fp);
    const Built after = build(t, true);
    EXPECT_NE(after.err.find("build snapshot not used: its tables name another repository"), std::string::npos)
        << after.err;
    expect_same(after.result, cold.result);
    EXPECT_EQ(after.result.roots, (std::map<tarv_core::RepoId, std::string>{{parts.graph.repos.front().repo, t.str()}}));
    EXPECT_NE(build(t, true).err.find(kServed), std::string::npos);
  }
}

// An open beside the walk spares the reading of a snapshot that looks or
// proves stale, and the finishing still gives what a whole decoding gives.
TEST(SnapshotTest, AnOpenBesideTheWalkGivesTheSameAnswers) {
  namespace ec = tarv_code_domain::edge_category;
  namespace nk = tarv_code_domain::node_kind;
  tarv_graph::merged::MergedGraph g;
  auto& rg = g.repos.emplace_back();
  rg.repo = tarv_core::RepoId(3);
  for (uint64_t i = 1; i <= 50; ++i) {
    rg.nodes.push_back({tarv_core::NodeId(i), rg.repo, tarv_core::Confidence::Strong, {}});
    rg.edges.push_back({tarv_core::NodeId(i), tarv_core::NodeId(i % 50 + 1), ec::CALLS, tarv_core::Confidence::Strong, {}});
    rg.nav.record(tarv_core::NodeId(i), fmt::format("n{}", i), fmt::format("x.n{}", i), nk::FUNCTION, tarv_core::NodeId(1));
  }
  const std::map<tarv_core::RepoId, std::string> labels{{rg.repo, "small"}};
  const std::vector<std::string> errors;
  const snapshot::Fingerprint fp{4, 5};
  TempTree t;
  ASSERT_EQ(snapshot::save_at(t.str(), "a.bin", fp, {&g, &labels, &labels, &errors}), std::nullopt);
  // Told before it starts: the stale open stops at once, yet a finishing
  // with the stored fingerprint reads what it left.
  for (const snapshot::Fingerprint walked : {fp, snapshot::Fingerprint{4, 6}}) {
    snapshot::Beside beside(t.str());
    beside.give(walked);
    snapshot::Pending opened = snapshot::open(t.str(), "a.bin", &beside);
    auto r = snapshot::finish_keeping(opened, walked);
    if (walked == fp) {
      ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(r)) << std::get<std::string>(r);
    } else {
      EXPECT_EQ(std::get<std::string>(r), "fingerprint differs");
    }
    snapshot::Beside told(t.str());
    told.give(walked);
    auto whole = snapshot::finish(snapshot::open(t.str(), "a.bin", &told), fp);
    ASSERT_TRUE(std::holds_alternative<snapshot::Parts>(whole)) << std::get<std::string>(whole);
    EXPECT_TRUE(std::get<snapshot::Parts>(whole).graph == g);
  }

  // Through the build: a file touched but unchanged is still served, and
  // the snapshot's time moves on past it; an edited one is rebuilt.
  TempTree repo;
  make_repo(repo);
  build(repo, true);
  const std::filesystem::path lib = repo.path("lib/lib.go");
  const auto written = std::filesystem::last_write_time(repo.path(snapshot::kSnapshotRel));
  std::filesystem::last_write_time(lib, written + std::chrono::milliseconds(1));
  const Built touched = build(repo, true);
  EXPECT_NE(touched.err.find(kServed), std::string::npos) << touched.err;
  EXPECT_GT(std::filesystem::last_write_time(repo.path(snapshot::kSnapshotRel)), written);
  EXPECT_NE(build(repo, true).err.find(kServed), std::string::npos);
  repo.write("lib/lib.go", "package lib\n\n// A answers.\nfunc A() int { return B() + 1 }\n\nfunc B() int { return 1 }\n");
  const Built edited = build(repo, true);
  EXPECT_NE(edited.err.find("fingerprint differs"), std::string::npos) << edited.err;
  expect_same(edited.result, build(repo, false).result);
  EXPECT_NE(build(repo, true).err.find(kServed), std::string::npos);
}

// A parse cache damaged inside a compressed record, met by an edited tree
// whose snapshot is stale, is no cache: every file is parsed again and the
// graph is the cold one.
TEST(SnapshotTest, ADamagedParseCacheIsACleanMiss) {
  TempTree t;
  make_repo(t);
  build(t, true);
  const std::filesystem::path cache = t.path(cache::kCacheRel);
  {
    std::fstream s(cache, std::ios::in | std::ios::out | std::ios::binary);
    s.seekg(static_cast<std::streamoff>(std::filesystem::file_size(cache) - 20));
    const char was = static_cast<char>(s.get());
    s.seekp(static_cast<std::streamoff>(std::filesystem::file_size(cache) - 20));
    s.put(static_cast<char>(was ^ 0x10));
  }
  t.write("lib/lib.go", "package lib\n\nfunc A() int { return 2 }\n");
  const Built after = build(t, true);
  EXPECT_NE(after.err.find("parse cache ignored (checksum mismatch"), std::string::npos) << after.err;
  expect_same(after.result, build(t, false).result);
}

// A parse cache of an earlier format, met with a stale snapshot, is turned
// away by its version before any record is read: every file is parsed again,
// the log says why, and the graph is the cold one.
TEST(SnapshotTest, AnEarlierParseCacheFormatIsACleanMiss) {
  TempTree t;
  make_repo(t);
  build(t, true);
  const std::filesystem::path cache = t.path(cache::kCacheRel);
  uint32_t version = 0;
  {
    std::fstream s(cache, std::ios::in | std::ios::out | std::ios::binary);
    s.seekg(8);
    s.read(reinterpret_cast<char*>(&version), sizeof version);
    ASSERT_GT(version, 1u);
    const uint32_t earlier = version - 1;
    s.seekp(8);
    s.write(reinterpret_cast<const char*>(&earlier), sizeof earlier);
  }
  t.write("lib/lib.go", "package lib\n\nfunc A() int { return 2 }\n");
  const Built after = build(t, true);
  EXPECT_NE(after.err.find(fmt::format("[incremental] {}: parse cache ignored (format version {} (this engine reads {})",
                                       t.str(), version - 1, version)),
            std::string::npos)
      << after.err;
  expect_same(after.result, build(t, false).result);
}

TEST(SnapshotTest, OnlySingleRepositoryBuildsKeepOne) {
  TempTree a, b;
  make_repo(a);
  make_repo(b);
  testing::internal::CaptureStderr();
  BuildOutcome r = generate_many_opts({a.str(), b.str()}, true, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(std::filesystem::exists(a.path(snapshot::kSnapshotRel)));
  EXPECT_FALSE(std::filesystem::exists(b.path(snapshot::kSnapshotRel)));
}

}  // namespace build_snapshot_test
}  // namespace tarv_engine::build
