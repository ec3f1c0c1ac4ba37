#include <sys/resource.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <absl/hash/hash.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "store/src/layout.h"
#include "store/src/staleness.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_store::layout {
namespace layout_test {

namespace fs = std::filesystem;
using tarv_code_domain::evidence::Evidence;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::NodeId;
using tarv_core::RepoId;
using tarv_graph::types::RepoGraph;
namespace cell_type = tarv_code_domain::cell_type;

RepoGraph graph(uint64_t repo, uint64_t first_node) {
  RepoGraph g;
  g.repo = RepoId(repo);
  for (uint64_t id = first_node; id < first_node + 3; ++id) {
    g.nodes.push_back({NodeId(id), g.repo, tarv_core::Confidence::Strong,
                       {{cell_type::POSITION, CellPayload::json(R"({"file":"main.go","start_line":0,"end_line":0})")},
                        {cell_type::CODE, CellPayload::text("package main")}}});
    g.nav.record(NodeId(id), fmt::format("n{}", id), fmt::format("main.n{}", id), tarv_code_domain::node_kind::FUNCTION,
                 std::nullopt);
  }
  g.edges.push_back(Edge{NodeId(first_node), NodeId(first_node + 1), tarv_core::EdgeCategoryId(4),
                         tarv_core::Confidence::Strong, {}}
                        .with_cell(Evidence("parser:go").with_rule("call").at("main.go", 3).to_cell()));
  return g;
}

MergedGraph stored(std::vector<RepoGraph> graphs, bool cross = true) {
  MergedGraph s;
  s.repos = std::move(graphs);
  if (cross)
    s.cross_edges.push_back(Edge{NodeId(1), NodeId(2), tarv_core::EdgeCategoryId(10), tarv_core::Confidence::Medium, {}}
                                .with_cell(Evidence("resolver:http").with_rule("path").to_cell()));
  s.pass_undo = {{NodeId(2), tarv_core::Confidence::Strong}};
  return s;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Verbose {
  Verbose() { ::setenv("TARV_STORE_VERBOSE", "1", 1); }
  ~Verbose() { ::unsetenv("TARV_STORE_VERBOSE"); }
};

TEST(LayoutWrite, NamesShardsAndReadsBackTheGraph) {
  tarv_testing::TempTree t;
  const fs::path one = t.path("one");
  MergedGraph single = stored({graph(42, 100)}, false);
  ASSERT_TRUE(write_merged_sharded_meta(single, {}, one).ok());
  EXPECT_TRUE(fs::exists(one / "repo-42.gmap"));
  EXPECT_FALSE(fs::exists(one / "cross_stack.gmap"));

  const fs::path three = t.path("three");
  const MergedGraph g = stored({graph(42, 100), graph(42, 200), graph(77, 300)});
  LayoutMeta meta{{{RepoId(77), "b", std::nullopt, std::nullopt}, {RepoId(42), "a", std::nullopt, "abc"}},
                  {"x.go: boom", "a.go: bad"}};
  tarv_testing::StderrCapture err;
  auto m = write_merged_sharded_meta(g, meta, three);
  const std::string lines = err.take();
  ASSERT_TRUE(m.ok()) << m.error().display();
  for (const char* f : {"repo-42-00.gmap", "repo-42-01.gmap", "repo-77-02.gmap", "cross_stack.gmap", "manifest.json"})
    EXPECT_TRUE(fs::exists(three / f)) << f;
  EXPECT_NE(lines.find("[gmap] layout " + three.string() + ": shards=4 format=3 sections=code:3 strings:4 evidence=4/0"),
            std::string::npos)
      << lines;
  EXPECT_EQ(m->repos[0].id, RepoId(42));  // sorted by id
  EXPECT_EQ(m->parse_errors, meta.parse_errors);

  auto back = read_merged_sharded_meta(three);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back->first.repos, g.repos);
  EXPECT_EQ(back->first.cross_edges, g.cross_edges);
  EXPECT_EQ(back->first.pass_undo, g.pass_undo);
  EXPECT_EQ(back->second.repos, m->repos);
}

TEST(LayoutWrite, UnchangedSecondWriteTouchesNothingAndDamageIsRepaired) {
  tarv_testing::TempTree t;
  const fs::path dir = t.path("g");
  const MergedGraph g = stored({graph(42, 100)});
  ASSERT_TRUE(write_merged_sharded_meta(g, {}, dir).ok());
  struct stat before {}, shard_before {};
  ::stat((dir / "manifest.json").c_str(), &before);
  ::stat((dir / "repo-42.gmap").c_str(), &shard_before);
  {
    Verbose v;
    tarv_testing::StderrCapture err;
    ASSERT_TRUE(write_merged_sharded_meta(g, {}, dir).ok());
    EXPECT_NE(err.take().find("[store] write_sharded: 2 shards skipped (unchanged), 0 written, manifest unchanged"),
              std::string::npos);
  }
  struct stat after {}, shard_after {};
  ::stat((dir / "manifest.json").c_str(), &after);
  ::stat((dir / "repo-42.gmap").c_str(), &shard_after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(shard_before.st_ino, shard_after.st_ino);
  EXPECT_EQ(shard_before.st_mtim.tv_nsec, shard_after.st_mtim.tv_nsec);

  const std::string good = slurp(dir / "repo-42.gmap");
  std::string bad = good;
  bad[40] ^= 1;
  t.write("g/repo-42.gmap", bad);
  Verbose v;
  tarv_testing::StderrCapture err;
  ASSERT_TRUE(write_merged_sharded_meta(g, {}, dir).ok());
  EXPECT_NE(err.take().find("1 shards skipped (unchanged), 1 written, manifest unchanged"), std::string::npos);
  EXPECT_EQ(slurp(dir / "repo-42.gmap"), good);
}

// A writer's hook runs once, when the last large graph's shard (the last
// graph's, when none is large) has its bytes but is not in place yet, and
// the layout is the one a write without it gives.
TEST(LayoutWrite, TheBytesMadeHookRunsOnceBeforeItsShardIsPlaced) {
  RepoGraph big = graph(43, 1000);
  for (size_t i = 0; i < 100000; ++i)
    big.edges.push_back(Edge{NodeId(1000), NodeId(1001), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong, {}});
  const struct {
    const char* what;
    std::vector<RepoGraph> graphs;
    std::vector<std::string> not_placed;  // when the hook runs
  } cases[] = {
      {"none large", {graph(42, 100), graph(44, 200)}, {"repo-44-01"}},
      {"a large one amid small ones", {graph(42, 100), big, graph(44, 200)}, {"repo-43-01", "repo-44-02"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tarv_testing::TempTree t;
    const MergedGraph g = stored(c.graphs);
    int calls = 0;
    ASSERT_TRUE(write_merged_sharded_meta(g, {}, t.path("hooked"), [&] {
                  ++calls;
                  for (const std::string& name : c.not_placed)
                    EXPECT_FALSE(fs::exists(t.path("hooked/" + name + ".gmap"))) << name;
                  EXPECT_FALSE(fs::exists(t.path("hooked/cross_stack.gmap")));
                  EXPECT_FALSE(fs::exists(t.path("hooked/manifest.json")));
                }).ok());
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(write_merged_sharded_meta(g, {}, t.path("plain")).ok());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(t.path("plain"))) {
      ++files;
      EXPECT_TRUE(slurp(e.path()) == slurp(t.path("hooked") / e.path().filename())) << e.path().filename();
    }
    EXPECT_EQ(files, c.graphs.size() + 2);
  }
}

// A shard that cannot be put in place fails the write: the layout keeps
// what it had, no manifest names the new shards and no temporary file is
// left behind.
TEST(LayoutWrite, AFailedShardLeavesNoPartialFile) {
  // The last shard's place, or that of a shard another one follows (which
  // is being planned while the failed one is put in place).
  for (const char* taken : {"cross_stack.gmap", "repo-42-00.gmap"}) {
    SCOPED_TRACE(taken);
    tarv_testing::TempTree t;
    const fs::path dir = t.path("g");
    ASSERT_TRUE(write_merged_sharded_meta(stored({graph(42, 100), graph(44, 200)}), {}, dir).ok());
    const std::string manifest = slurp(dir / "manifest.json");
    // The shard's place is taken by a directory, which no rename replaces.
    fs::remove(dir / taken);
    fs::create_directory(dir / taken);
    t.write(fmt::format("g/{}/keep", taken), "x");
    auto m = write_merged_sharded_meta(stored({graph(42, 500), graph(44, 600)}), {}, dir);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(slurp(dir / "manifest.json"), manifest);
    EXPECT_EQ(slurp(dir / taken / "keep"), "x");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cross_stack.gmap", "manifest.json", "repo-42-00.gmap", "repo-44-01.gmap"}));
  }
}

TEST(LayoutWrite, ForeignShardRules) {
  tarv_testing::TempTree t;
  const MergedGraph g = stored({graph(1, 100)}, false);
  struct Case {
    ForeignShard shard;
    std::string reason;  // empty: accepted
  };
  const std::string stem = "the name must be a plain file stem ([A-Za-z0-9._-], no leading '.')";
  const std::string type = "a foreign shard's graph_type must be set and not the code domain's";
  const std::string taken = "another shard of the layout already has this name";
  const Case cases[] = {
      {{"", "emb", "x"}, stem},          {{".hidden", "emb", "x"}, stem},   {{"a/b", "emb", "x"}, stem},
      {{"caf\xC3\xA9", "emb", "x"}, stem}, {{"ok", "", "x"}, type},         {{"ok", "code", "x"}, type},
      {{"cross_stack", "emb", "x"}, taken}, {{"repo-1", "emb", "x"}, taken}, {{"repo-1.vec", "embeddings", "x"}, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const fs::path dir = t.path(fmt::format("d{}", i));
    auto r = write_merged_sharded_extras(g, {}, {k.shard}, {}, dir);
    if (k.reason.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(slurp(dir / "repo-1.vec.gmap"), "x");
      EXPECT_EQ(r->shards.back().graph_type, "embeddings");
      continue;
    }
    ASSERT_FALSE(r.ok()) << k.shard.name;
    EXPECT_EQ(r.error().message, fmt::format("foreign shard \"{}\" (graph_type \"{}\"): {}", k.shard.name,
                                             k.shard.graph_type, k.reason));
    EXPECT_FALSE(fs::exists(dir / "repo-1.gmap"));
  }
  // A repeated foreign name is refused too.
  auto twice = write_merged_sharded_extras(g, {}, {{"v", "e", "1"}, {"v", "e", "2"}}, {}, t.path("twice"));
  ASSERT_FALSE(twice.ok());
}

TEST(LayoutRead, CorruptionTable) {
  tarv_testing::TempTree t;
  const MergedGraph g = stored({graph(42, 100)});
  auto fresh = [&](const std::string& name) {
    const fs::path dir = t.path(name);
    EXPECT_TRUE(write_merged_sharded_extras(g, {}, {{"vec", "emb", "foreign bytes"}}, {}, dir).ok());
    return dir;
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string display;
    std::string reason;
  };
  const Case cases[] = {
      {"no manifest", [](const fs::path& d) { fs::remove(d / "manifest.json"); }, "", "not found: "},
      {"missing shard", [](const fs::path& d) { fs::remove(d / "repo-42.gmap"); },
       "manifest references shard repo-42 but the file is missing", "shard repo-42 is missing"},
      {"missing foreign shard", [](const fs::path& d) { fs::remove(d / "vec.gmap"); },
       "manifest references shard vec but the file is missing", "shard vec is missing"},
      {"one byte changed",
       [](const fs::path& d) {
         std::string b = slurp(d / "repo-42.gmap");
         b[b.size() - 1] ^= 1;
         std::ofstream(d / "repo-42.gmap", std::ios::binary) << b;
       },
       "content hash mismatch on shard repo-42", "shard repo-42 does not match its manifest hash"},
      {"schema 3",
       [](const fs::path& d) { std::ofstream(d / "manifest.json") << R"({"schema_version": 3, "shards": 1})"; },
       "unsupported manifest schema version 3 (this build supports 2)", "manifest schema 3, this build reads 2"},
      {"bad confidence",
       [](const fs::path& d) {
         std::string m = slurp(d / "manifest.json");
         m.replace(m.find("\"strong\""), 8, "\"Strong\"");
         std::ofstream(d / "manifest.json") << m;
       },
       "manifest json: pass_undo: node 2 has unknown confidence \"Strong\"", "manifest.json does not parse: "},
  };
  for (const Case& k : cases) {
    const fs::path dir = fresh(k.name);
    k.damage(dir);
    tarv_testing::StderrCapture err;
    auto r = read_merged_sharded_meta(dir);
    const std::string lines = err.take();
    ASSERT_FALSE(r.ok()) << k.name;
    EXPECT_EQ(r.error().display().rfind(k.display, 0), 0u) << k.name << ": " << r.error().display();
    EXPECT_NE(lines.find("[gmap] needs rebuild: " + dir.string() + ": " + k.reason), std::string::npos)
        << k.name << ": " << lines;
  }

  // An interned evidence payload that is malformed, in a shard whose hash the manifest agrees with.
  const fs::path dir = t.path("evidence");
  MergedGraph odd = stored({graph(42, 100)}, false);
  ASSERT_TRUE(write_merged_sharded_meta(odd, {}, dir).ok());
  std::string bytes = slurp(dir / "repo-42.gmap");
  const std::string needle("\x01\x00\x02\x03\x04\x01", 6);  // emitter 0, rule 1+1, file 2+1, line 3+1, site
  const size_t at = bytes.find(needle);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = 9;  // an unknown basis
  std::ofstream(dir / "repo-42.gmap", std::ios::binary) << bytes;
  std::string manifest = slurp(dir / "manifest.json");
  auto m = parse_manifest(manifest).value();
  manifest.replace(manifest.find(m.shards[0].content_hash), 16, container::hex_xxhash64(bytes));
  std::ofstream(dir / "manifest.json") << manifest;
  tarv_testing::StderrCapture err;
  auto r = read_merged_sharded_meta(dir);
  err.take();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "shard repo-42: interned EVIDENCE of edge 0 (100 -> 101): unknown basis byte 9");

  // The same damage left out of the manifest: the shard still validates and
  // fails to decode, but the mismatched hash is what is reported, and before
  // a later shard's own failure.
  const fs::path two = t.path("evidence, unhashed");
  ASSERT_TRUE(write_merged_sharded_meta(stored({graph(42, 100), graph(43, 200)}, false), {}, two).ok());
  std::string first = slurp(two / "repo-42-00.gmap");
  const size_t place = first.find(needle);
  ASSERT_NE(place, std::string::npos);
  first[place + 5] = 9;
  std::ofstream(two / "repo-42-00.gmap", std::ios::binary) << first;
  for (bool later_missing : {false, true}) {
    if (later_missing) fs::remove(two / "repo-43-01.gmap");
    tarv_testing::StderrCapture quiet;
    auto unhashed = read_merged_sharded_meta(two);
    quiet.take();
    ASSERT_FALSE(unhashed.ok());
    EXPECT_EQ(unhashed.error().display().rfind("content hash mismatch on shard repo-42-00", 0), 0u)
        << later_missing << ": " << unhashed.error().display();
  }
}

// A file of the layout moved out of it and linked back in is never read
// through the link, even with its own hash in the manifest: a FIFO as the
// target would be named as a FIFO if it were opened.
TEST(LayoutRead, LinksInPlaceOfLayoutFilesAreRefusedUnread) {
  tarv_testing::TempTree t;
  const MergedGraph g = stored({graph(42, 100)});
  for (const std::string name : {"repo-42.gmap", "vec.gmap", "cross_stack.gmap", "manifest.json"}) {
    for (const bool fifo : {false, true}) {
      const fs::path dir = t.path(name + (fifo ? ".fifo" : ".file"));
      ASSERT_TRUE(write_merged_sharded_extras(g, {}, {{"vec", "emb", "foreign bytes"}}, {}, dir).ok());
      const fs::path outside = t.path("outside-" + name + (fifo ? ".fifo" : ".file"));
      if (fifo) {
        fs::remove(dir / name);
        ASSERT_EQ(::mkfifo(outside.c_str(), 0600), 0);
      } else {
        fs::rename(dir / name, outside);
      }
      fs::create_symlink(outside, dir / name);
      tarv_testing::StderrCapture err;
      auto r = read_merged_sharded_meta(dir);
      err.take();
      ASSERT_FALSE(r.ok()) << name << fifo;
      EXPECT_NE(r.error().display().find("is a symbolic link, not a regular file"), std::string::npos)
          << name << fifo << ": " << r.error().display();
      // The extras read only the manifest and the foreign shards.
      EXPECT_EQ(read_layout_extras(dir).ok(), name != "vec.gmap" && name != "manifest.json") << name << fifo;
    }
  }
  // A link is never the unchanged file a write may leave in place.
  t.write("same", "abc");
  fs::create_symlink(t.path("same"), t.path("linked"));
  EXPECT_FALSE(on_disk_is(t.path("linked"), "abc"));
}

// Bytes grown onto the end of a layout file (a sparse tail costs its author
// nothing) are damage seen without hashing them, and a shard that is only
// checked against its hash is read piece by piece, never into one buffer.
TEST(LayoutRead, GrownShardsAreRefusedWithoutReadingTheirTail) {
  tarv_testing::TempTree t;
  const MergedGraph g = stored({graph(42, 100)});
  struct Case {
    std::string file;
    uint64_t size;
    std::string display;
  };
  const Case cases[] = {
      {"repo-42.gmap", uint64_t{1} << 40, "damaged layout: shard repo-42 takes the layout's shards past 16 GiB"},
      {"cross_stack.gmap", uint64_t{1} << 40, "damaged layout: shard cross_stack takes the layout's shards past 16 GiB"},
      {"repo-42.gmap", uint64_t{1} << 31, "damaged layout: shard repo-42 runs "},
      {"cross_stack.gmap", uint64_t{1} << 31, "damaged layout: shard cross_stack runs "},
      {"vec.gmap", uint64_t{1} << 40, "damaged layout: foreign shard vec takes the layout's foreign shards past 1 GiB"},
      {"vec.gmap", uint64_t{1} << 31, "damaged layout: foreign shard vec takes the layout's foreign shards past 1 GiB"},
      {"vec.gmap", uint64_t{1} << 29, "content hash mismatch on shard vec"},
  };
  for (const Case& k : cases) {
    const fs::path dir = t.path(k.file + std::to_string(k.size));
    ASSERT_TRUE(write_merged_sharded_extras(g, {}, {{"vec", "emb", "foreign bytes"}}, {}, dir).ok());
    fs::resize_file(dir / k.file, k.size);
    tarv_testing::StderrCapture err;
    auto r = read_merged_sharded_meta(dir);
    err.take();
    ASSERT_FALSE(r.ok()) << k.file;
    EXPECT_EQ(r.error().display().rfind(k.display, 0), 0u) << k.file << ": " << r.error().display();
    EXPECT_TRUE(r.error().needs_rebuild()) << k.file;
  }
  struct rusage use {};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &use), 0);
  EXPECT_LT(use.ru_maxrss, 1L << 20) << "KiB at the peak";  // the 2 GiB shard was never held whole
}

// Every code shard is hashed whole, so together they are held to what one
// shard may be: a shard within the size of one, but past it with the shards
// before it, is refused unopened and unhashed.
TEST(LayoutRead, CodeShardsTogetherStayWithinWhatOneMayBe) {
  tarv_testing::TempTree t;
  const fs::path dir = t.path("g");
  ASSERT_TRUE(write_merged_sharded_meta(stored({graph(42, 100), graph(77, 300)}), {}, dir).ok());
  fs::resize_file(dir / "repo-77-01.gmap", uint64_t{16} << 30);
  tarv_testing::StderrCapture err;
  auto r = read_merged_sharded_meta(dir);
  err.take();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "damaged layout: shard repo-77-01 takes the layout's shards past 16 GiB - rebuild the graph");
}

// The content hash of `size` zero bytes, taken piece by piece.
std::string zeros_hash(uint64_t size) {
  XXH64_state_t* state = XXH64_createState();
  XXH64_reset(state, 0);
  const std::string piece(size_t{1} << 20, '\0');
  for (uint64_t left = size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    XXH64_update(state, piece.data(), n);
    left -= n;
  }
  const std::string out = fmt::format("{:016x}", XXH64_digest(state));
  XXH64_freeState(state);
  return out;
}

// Foreign shards are held whole by whoever carries them along, so together
// they may not pass 1 GiB, however many there are and whatever their hashes:
// the read and the extras refuse the one that goes past, unread.
TEST(LayoutRead, ForeignShardsStayWithinOneBudget) {
  tarv_testing::TempTree t;
  const MergedGraph g = stored({graph(42, 100)}, false);
  const std::vector<ForeignShard> foreign{{"a", "emb", "x"}, {"b", "emb", "y"}, {"c", "emb", "z"}};
  struct Case {
    std::vector<uint64_t> sizes;  // a, b, c
    std::string display;          // empty: both reads succeed
  };
  const std::string past =
      "damaged layout: foreign shard {} takes the layout's foreign shards past 1 GiB - rebuild the graph";
  const Case cases[] = {
      {{1, 1, 1}, ""},
      {{uint64_t{1} << 29, uint64_t{1} << 29, 1}, fmt::format(fmt::runtime(past), "c")},
      {{uint64_t{1} << 29, (uint64_t{1} << 29) + 1, 1}, fmt::format(fmt::runtime(past), "b")},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const fs::path dir = t.path("g" + std::to_string(i));
    std::vector<ForeignShard> shards = foreign;
    ASSERT_TRUE(write_merged_sharded_extras(g, {}, shards, {}, dir).ok());
    // Sizes that are not the written ones, with the hashes they now have:
    // only the budget may refuse them.
    std::string text = slurp(dir / "manifest.json");
    for (size_t s = 0; s < shards.size(); ++s) {
      const fs::path file = dir / (shards[s].name + ".gmap");
      const std::string before = container::hex_xxhash64(slurp(file));
      fs::resize_file(file, 0);
      fs::resize_file(file, k.sizes[s]);
      const std::string after = zeros_hash(k.sizes[s]);
      text.replace(text.find(before), before.size(), after);
    }
    std::ofstream(dir / "manifest.json", std::ios::binary | std::ios::trunc) << text;
    tarv_testing::StderrCapture err;
    auto read = read_merged_sharded_meta(dir);
    auto extras = read_layout_extras(dir);
    err.take();
    if (k.display.empty()) {
      EXPECT_TRUE(read.ok()) << i << ": " << read.error().display();
      ASSERT_TRUE(extras.ok()) << i << ": " << extras.error().display();
      EXPECT_EQ(extras->foreign.size(), 3u);
      continue;
    }
    ASSERT_FALSE(read.ok()) << i;
    ASSERT_FALSE(extras.ok()) << i;
    EXPECT_EQ(read.error().display(), k.display) << i;
    EXPECT_EQ(extras.error().display(), k.display) << i;
    EXPECT_TRUE(extras.error().needs_rebuild()) << i;
  }
}

TEST(LayoutRead, ForeignShardsAreCarriedNotLoaded) {
  tarv_testing::TempTree t;
  const fs::path dir = t.path("g");
  const MergedGraph g = stored({graph(42, 100)}, false);
  ASSERT_TRUE(write_merged_sharded_extras(g, {}, {{"vec", "emb", "foreign bytes"}}, {{"m", "gmap", "s"}}, dir).ok());
  tarv_testing::StderrCapture err;
  auto r = read_merged_sharded_meta(dir);
  EXPECT_NE(err.take().find("[gmap] skipped foreign shard vec graph_type=emb"), std::string::npos);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->first.repos.size(), 1u);
  EXPECT_TRUE(r->first.cross_edges.empty());
  auto extras = read_layout_extras(dir);
  ASSERT_TRUE(extras.ok());
  EXPECT_EQ(extras->foreign, (std::vector<ForeignShard>{{"vec", "emb", "foreign bytes"}}));
  EXPECT_EQ(extras->members, (std::vector<MemberMeta>{{"m", "gmap", "s"}}));
}

TEST(LayoutRead, CodeSpansComeBackFromTheRepository) {
  tarv_testing::TempTree t;
  t.write("repo/main.go", "package main\n");
  const fs::path dir = default_gmap_dir(t.path("repo"));
  LayoutMeta meta{{{RepoId(42), "repo", "../..", std::nullopt}}, {}};
  tarv_testing::StderrCapture err;
  ASSERT_TRUE(write_merged_sharded_for_repo(stored({graph(42, 100)}, false), meta, dir, t.path("repo")).ok());
  EXPECT_NE(err.take().find("[gmap] code spans: spanned=3 inline=0"), std::string::npos);
  EXPECT_EQ(slurp(dir / "repo-42.gmap").find("package main"), std::string::npos);
  tarv_testing::StderrCapture err2;
  auto r = read_merged_sharded_meta(dir);
  EXPECT_NE(err2.take().find("[gmap] code spans: rehydrated=3 unresolved=0"), std::string::npos);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->first.repos[0].nodes, graph(42, 100).nodes);
  // The code slices the file's text, which its slices alone keep alive.
  const CellPayload code = r->first.repos[0].nodes[0].cells[1].payload;
  ASSERT_TRUE(code.is_slice());
  r = StoreError::missing_shard("gone");
  EXPECT_EQ(code.view(), "package main");
}

// Each read cell against an owned copy of the same bytes: equal, ordered
// alike and hashed alike. Returns how many were spelt.
size_t expect_same_as_owned(std::span<const tarv_core::Cell> cells) {
  size_t spelt = 0;
  for (const tarv_core::Cell& c : cells) {
    const tarv_core::Cell owned{c.cell_type, CellPayload(c.payload.kind, c.payload.str())};
    EXPECT_TRUE(c == owned) << owned.payload.str();
    EXPECT_TRUE((c <=> owned) == 0);
    EXPECT_EQ(absl::HashOf(c), absl::HashOf(owned));
    spelt += c.payload.is_spelt();
  }
  return spelt;
}

// A read graph holds POSITION and EVIDENCE cells spelt, as a build does, with
// the bytes that were written; payloads that do not spell (another kind, a
// number that is not plain, evidence the store keeps as written) stay as
// they were. Written again, the graph gives the same shards.
TEST(LayoutRead, CellsComeBackInTheBuildsFormWithTheirBytes) {
  tarv_testing::TempTree t;
  RepoGraph g = graph(42, 100);
  g.nodes[1].cells[0].payload = CellPayload::json(R"({"file":"a.go","start_line":-1,"end_line":3})");
  g.nodes[2].cells[0].payload = CellPayload::text(R"({"file":"a.go","start_line":4,"end_line":5})");
  g.edges.push_back(Edge{NodeId(100), NodeId(102), tarv_core::EdgeCategoryId(4), tarv_core::Confidence::Strong,
                         {{cell_type::EVIDENCE, CellPayload::json(R"({"emitter": "odd", "line":7})")}}});
  const MergedGraph written = stored({g});
  ASSERT_TRUE(write_merged_sharded_meta(written, {}, t.path("a")).ok());
  auto back = read_merged_sharded_meta(t.path("a"));
  ASSERT_TRUE(back.ok()) << back.error().display();
  const MergedGraph& read = back->first;
  ASSERT_EQ(read.repos.size(), 1u);
  EXPECT_EQ(read.repos[0].nodes, g.nodes);
  EXPECT_EQ(read.repos[0].edges, g.edges);
  EXPECT_EQ(read.cross_edges, written.cross_edges);
  size_t spelt = 0;
  for (const auto& n : read.repos[0].nodes) spelt += expect_same_as_owned(n.cells);
  for (const auto& e : read.repos[0].edges) spelt += expect_same_as_owned(e.cells);
  for (const auto& e : read.cross_edges) spelt += expect_same_as_owned(e.cells);
  EXPECT_TRUE(read.repos[0].nodes[0].cells[0].payload.is_spelt());
  EXPECT_FALSE(read.repos[0].nodes[1].cells[0].payload.is_spelt());  // -1 is no plain number
  EXPECT_FALSE(read.repos[0].nodes[2].cells[0].payload.is_spelt());  // Text, not JSON
  EXPECT_TRUE(read.repos[0].edges[0].cells[0].payload.is_spelt());
  EXPECT_TRUE(read.cross_edges[0].cells[0].payload.is_spelt());
  // One position and two evidence records of the written graph, and the
  // odd evidence (kept as written, and spelt when read).
  EXPECT_EQ(spelt, 4u);

  ASSERT_TRUE(write_merged_sharded_meta(read, {}, t.path("b")).ok());
  for (const char* f : {"repo-42.gmap", "cross_stack.gmap"}) EXPECT_EQ(slurp(t.path("b") / f), slurp(t.path("a") / f)) << f;
}

TEST(LayoutDir, Helpers) {
  const std::pair<std::string, std::optional<std::string>> roots[] = {
      {"/src/app/.tarv/graph", "/src/app"}, {"/src/app/.tarv/graph/", "/src/app"}, {".tarv/graph", "."},
      {"/src/app/.tarv", std::nullopt},     {"/src/app/graph", std::nullopt},
  };
  for (const auto& [dir, want] : roots) {
    auto got = repo_root_of_gmap_dir(dir);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, want) << dir;
  }
  EXPECT_EQ(default_gmap_dir("/src/app"), fs::path("/src/app/.tarv/graph"));
  EXPECT_EQ(repo_root_of_gmap_dir(default_gmap_dir("/src/app")), fs::path("/src/app"));

  tarv_testing::TempTree t;
  t.write("f", "abc");
  EXPECT_TRUE(on_disk_is(t.path("f"), "abc"));
  EXPECT_FALSE(on_disk_is(t.path("f"), "ab"));
  EXPECT_FALSE(on_disk_is(t.path("f"), "abd"));
  EXPECT_FALSE(on_disk_is(t.path("none"), ""));
  EXPECT_EQ(layout_code_source({{RepoId(1), "a", "no/such/root", std::nullopt}}, t.root()), nullptr);
}

// --- Staleness ---------------------------------------------------------------------------

class Staleness : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.write("repo/main.go", "package main\n");
    t_.write("repo/sub/util.go", "package sub\n");
    t_.write("repo/.gitignore", "ignored.txt\n");
    t_.write("repo/ignored.txt", "x");
    t_.write("repo/.tarv/overlay.toml", "version = 1\n");
    t_.write("repo/node_modules/dep/index.js", "x");
    t_.write("repo/.git/HEAD", "ref");
    // Everything existing is older than the layout.
    for (const auto& e : fs::recursive_directory_iterator(root())) set_age(e.path(), -100);
    set_age(root(), -100);
    ASSERT_TRUE(write_merged_sharded_for_repo(stored({graph(42, 100)}, false), {}, dir(), root()).ok());
    set_age(dir() / "manifest.json", 0);
  }

  fs::path root() const { return t_.path("repo"); }
  fs::path dir() const { return default_gmap_dir(root()); }
  // Sets the modification time to the manifest's time plus `seconds`.
  void set_age(const fs::path& p, int seconds) {
    fs::last_write_time(p, base_ + std::chrono::seconds(seconds));
  }
  bool stale(std::string* lines = nullptr) {
    tarv_testing::StderrCapture err;
    const bool s = is_gmap_stale(dir(), root());
    const std::string text = err.take();
    if (lines) *lines = text;
    return s;
  }

  tarv_testing::TempTree t_;
  fs::file_time_type base_ = fs::file_time_type::clock::now();
};

TEST_F(Staleness, FreshUntilASourceMoves) {
  std::string lines;
  EXPECT_FALSE(stale(&lines));
  EXPECT_EQ(lines, "");
  set_age(root() / "main.go", 0);  // exactly the manifest's time
  EXPECT_FALSE(stale());
  for (const char* quiet : {"ignored.txt", ".git/HEAD", ".tarv/graph/parse_cache.bin", "node_modules/dep/index.js"}) {
    t_.write("repo/" + std::string(quiet), "new");
    set_age(root() / quiet, 10);
    EXPECT_FALSE(stale()) << quiet;
  }
  set_age(root() / "sub/util.go", 1);
  EXPECT_TRUE(stale());
}

// A checkout touches a source without changing it: saving the same graph
// again leaves the manifest's bytes as they were and the layout current.
TEST_F(Staleness, SavingAgainAfterATouchIsCurrent) {
  set_age(dir() / "manifest.json", -100);
  set_age(root() / "main.go", -50);
  EXPECT_TRUE(stale());
  const std::string before = slurp(dir() / "manifest.json");
  ASSERT_TRUE(write_merged_sharded_for_repo(stored({graph(42, 100)}, false), {}, dir(), root()).ok());
  EXPECT_EQ(slurp(dir() / "manifest.json"), before);
  EXPECT_FALSE(stale());
}

TEST_F(Staleness, DeletionsAndGatedDirectoriesCount) {
  fs::remove(root() / "sub/util.go");
  set_age(root() / "sub", 5);
  EXPECT_TRUE(stale());
  set_age(root() / "sub", -100);
  EXPECT_FALSE(stale());
  set_age(root() / "node_modules", 5);  // an entry added directly in a gated directory
  EXPECT_TRUE(stale());
}

// A directory the walk leaves out by what it or its parent holds: a newer
// file inside it leaves the layout current, and the same directory without
// the marker or the parent's file makes it stale.
TEST_F(Staleness, MarkerAndParentGatedDirectories) {
  struct Case {
    const char* dir;     // below the root, holding the newer file
    const char* marker;  // below the root, or "" for none
    bool stale;
  };
  const std::vector<Case> cases = {
      {"venv", "venv/pyvenv.cfg", false},   {"cache", "cache/CACHEDIR.TAG", false},
      {"nested", "nested/.git/HEAD", false}, {"rs/target", "rs/Cargo.toml", false},
      {"js/build", "js/package.json", false}, {"cs/bin", "cs/app.csproj", false},
      {"venv", "", true},                   {"rs/target", "", true},
      {"cs/bin", "cs/app.txt", true},
  };
  for (const Case& c : cases) {
    const fs::path d = root() / c.dir;
    fs::remove_all(root() / fs::path(c.dir).begin()->string());
    if (*c.marker) t_.write("repo/" + std::string(c.marker), "x");
    t_.write("repo/" + std::string(c.dir) + "/new.go", "package x\n");
    for (fs::path p = d; p != root(); p = p.parent_path()) set_age(p, -100);
    for (const auto& e : fs::recursive_directory_iterator(root() / fs::path(c.dir).begin()->string()))
      set_age(e.path(), -100);
    set_age(root(), -100);
    set_age(d / "new.go", 10);
    EXPECT_EQ(stale(), c.stale) << c.dir << " " << c.marker;
    fs::remove_all(root() / fs::path(c.dir).begin()->string());
  }
}

// Only the root's entries tell of a file gone from the root: a save or an
// incremental build that makes `.tarv` there moves the root's own time.
TEST(StalenessOfASave, TheRootsEntriesCountButWhatTheSaveMakesDoesNot) {
  struct Case {
    const char* what;
    const char* layout;  // below the root
    std::function<void(const fs::path&)> change;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"nothing", ".tarv/graph", [](const fs::path&) {}, false},
      {"the default layout made", ".tarv/graph", [](const fs::path& r) { fs::create_directories(r / ".tarv/graph"); },
       false},
      {"a layout made in the root", "out", [](const fs::path& r) { fs::create_directories(r / "out"); }, false},
      {"another directory made", ".tarv/graph", [](const fs::path& r) { fs::create_directories(r / "out"); }, true},
      {"a file deleted", ".tarv/graph", [](const fs::path& r) { fs::remove(r / "extra.go"); }, true},
      {"a file renamed away", ".tarv/graph",
       [](const fs::path& r) { fs::rename(r / "extra.go", r.parent_path() / "extra.go"); }, true},
  };
  for (const Case& c : cases) {
    tarv_testing::TempTree t;
    t.write("repo/main.go", "package main\n");
    t.write("repo/extra.go", "package main\n");
    const fs::path root = t.path("repo");
    const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(100);
    for (const char* f : {"repo/main.go", "repo/extra.go"}) fs::last_write_time(t.path(f), old);
    const RootNote note = note_root(root);
    ASSERT_TRUE(note.known);
    struct timespec since {};
    ::clock_gettime(CLOCK_REALTIME, &since);
    c.change(root);
    EXPECT_EQ(changed_below_since(root, root / c.layout, since, &note), c.changed) << c.what;
  }
}

// A directory's ignore file governs its own subtree only: the directories
// beside it and above it still count the files it names.
TEST_F(Staleness, ANestedIgnoreFileGovernsItsSubtreeOnly) {
  for (const char* f : {"repo/a/.gitignore", "repo/a/gen.go", "repo/a/deep/gen.go", "repo/b/gen.go", "repo/b/deep/gen.go"})
    t_.write(f, std::string_view(f).ends_with(".gitignore") ? "gen.go\n" : "package x\n");
  for (const char* d : {"a/.gitignore", "a/gen.go", "a/deep/gen.go", "b/gen.go", "b/deep/gen.go", "a/deep", "b/deep", "a", "b"})
    set_age(root() / d, -100);
  set_age(root(), -100);
  EXPECT_FALSE(stale());
  for (const char* ignored : {"a/gen.go", "a/deep/gen.go"}) {
    set_age(root() / ignored, 10);
    EXPECT_FALSE(stale()) << ignored;
  }
  for (const char* counted : {"b/deep/gen.go", "b/gen.go"}) {
    set_age(root() / counted, 10);
    EXPECT_TRUE(stale()) << counted;
    set_age(root() / counted, -100);
  }
  EXPECT_FALSE(stale());
}

TEST_F(Staleness, ALargeDirectoryIsReadToItsEnd) {
  // More entries than one read of the directory returns: the newer file is
  // the one listed last.
  const std::string stem(200, 'f');
  for (int i = 0; i < 600; ++i) {
    const std::string name = "repo/many/" + stem + std::to_string(i) + ".go";
    t_.write(name, "package many\n");
    set_age(t_.path(name), -100);
  }
  set_age(root() / "many", -100);
  set_age(root(), -100);
  EXPECT_FALSE(stale());
  fs::path last;
  for (const auto& e : fs::directory_iterator(root() / "many")) last = e.path();
  set_age(last, 5);
  EXPECT_TRUE(stale());
}

TEST_F(Staleness, ManifestAndInputChecks) {
  std::string lines;
  t_.write("repo/.tarv/overlay.toml", "version = 2\n");
  set_age(root() / ".tarv/overlay.toml", -50);
  EXPECT_TRUE(stale(&lines));
  EXPECT_EQ(lines, "[gmap] stale: external input changed (.tarv/overlay.toml) - regenerating\n");
  t_.write("repo/.tarv/overlay.toml", "version = 1\n");
  t_.write("repo/.tarv/cells.lock", "1");
  t_.write("repo/.tarv/x.tmp", "1");
  t_.write("repo/.tarv/.gitignore", "*");
  EXPECT_FALSE(stale(&lines)) << lines;
  t_.write("repo/.tarv/cells.jsonl", "{}");
  t_.write("repo/.tarv/a.txt", "{}");
  EXPECT_TRUE(stale(&lines));
  EXPECT_EQ(lines, "[gmap] stale: external input changed (.tarv/a.txt) - regenerating\n");
  fs::remove(root() / ".tarv/a.txt");
  fs::remove(root() / ".tarv/cells.jsonl");

  std::string m = slurp(dir() / "manifest.json");
  const std::string stamp = parse_manifest(m)->build_stamp;
  std::string other = m;
  other.replace(other.find(stamp), stamp.size(), "0.5.1+p0000000000000000");
  std::ofstream(dir() / "manifest.json") << other;
  set_age(dir() / "manifest.json", 0);
  EXPECT_TRUE(stale(&lines));
  EXPECT_EQ(lines, fmt::format("[gmap] stale: build stamp mismatch (manifest=0.5.1+0.5.1+p0000000000000000 build={}) "
                               "\u2014 regenerating\n",
                               stamp));
  std::ofstream(dir() / "manifest.json") << R"({"schema_version": 1})";
  EXPECT_TRUE(stale(&lines));
  EXPECT_EQ(lines, "[gmap] stale: manifest schema 1 != 2 - regenerating\n");
  fs::remove(dir() / "manifest.json");
  EXPECT_TRUE(stale(&lines));
  EXPECT_EQ(lines, "");
}

// No reader takes more than a gibibyte of a file under `.tarv/`: a larger
// one (a sparse file costs no disk) is fingerprinted by its size and time
// of change, never read, so that equal bytes with another time, or another
// size, still counts as a change.
TEST(Fingerprint, FilesNoReaderTakesAreNotRead) {
  tarv_testing::TempTree t;
  t.write(".tarv/small.txt", "x");
  const uint64_t big = uint64_t{4} << 30;
  for (const char* name : {".tarv/a.bin", ".tarv/b.bin"}) {
    t.write(name, "");
    fs::resize_file(t.path(name), big);
  }
  const auto at = fs::last_write_time(t.path(".tarv/a.bin"));
  fs::last_write_time(t.path(".tarv/b.bin"), at + std::chrono::seconds(5));
  const Fingerprint first = external_inputs_fingerprint(t.root());
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first.at(".tarv/a.bin").size(), 16u);
  EXPECT_NE(first.at(".tarv/a.bin"), first.at(".tarv/b.bin"));
  fs::resize_file(t.path(".tarv/b.bin"), big + 1);
  fs::last_write_time(t.path(".tarv/b.bin"), at);
  EXPECT_NE(external_inputs_fingerprint(t.root()).at(".tarv/b.bin"), first.at(".tarv/a.bin"));
  EXPECT_EQ(external_inputs_fingerprint(t.root()).at(".tarv/small.txt"), first.at(".tarv/small.txt"));
}

// A link under `.tarv/` is an input only when it leads to a file inside the
// repository; what a link to elsewhere reaches, or a `.tarv` that is itself
// a link out, is never read. The repository is the tree's `repo`, and
// `outside` lies beside it.
TEST(Fingerprint, LinksOutOfTheRepositoryAreNotRead) {
  struct Case {
    const char* name;
    std::function<void(const tarv_testing::TempTree&)> plant;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"file link inside",
       [](const tarv_testing::TempTree& t) {
         t.write("repo/docs/notes.md", "n");
         t.symlink(t.path("repo/docs/notes.md").string(), "repo/.tarv/notes.md");
       },
       {".tarv/notes.md", ".tarv/overlay.toml"}},
      {"file link out",
       [](const tarv_testing::TempTree& t) { t.symlink(t.path("outside/secret").string(), "repo/.tarv/secret"); },
       {".tarv/overlay.toml"}},
      {"relative link climbing out",
       [](const tarv_testing::TempTree& t) { t.symlink("../../outside/secret", "repo/.tarv/secret"); },
       {".tarv/overlay.toml"}},
      {".tarv a link out",
       [](const tarv_testing::TempTree& t) {
         fs::remove_all(t.path("repo/.tarv"));
         t.symlink(t.path("outside").string(), "repo/.tarv");
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarv_testing::TempTree t;
    t.write("outside/secret", "s");
    t.write("outside/overlay.toml", "version = 1\n");
    t.write("repo/.tarv/overlay.toml", "version = 1\n");
    c.plant(t);
    std::vector<std::string> keys;
    for (const auto& [key, hash] : external_inputs_fingerprint(t.path("repo"))) keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(Fingerprint, RecordedInputsPerRepository) {
  tarv_testing::TempTree t;
  t.write("a/.tarv/overlay.toml", "a");
  t.write("b/.tarv/overlay.toml", "b");
  const fs::path dir = t.path("merged");
  const std::vector<RepoMeta> repos = {{RepoId(1), "a", "../a", std::nullopt}, {RepoId(2), "b", "../b", std::nullopt}};
  fs::create_directories(dir);
  const auto by_repo = inputs_by_repo(repos, dir);
  ASSERT_EQ(by_repo.size(), 2u);
  Manifest m;
  m.repos = repos;
  m.external_inputs = {{"top", "1"}};
  m.external_inputs_by_repo = {{RepoId(1), by_repo.at(RepoId(1))}};
  EXPECT_EQ(recorded_inputs(m, dir, t.path("a")), external_inputs_fingerprint(t.path("a")));
  EXPECT_EQ(recorded_inputs(m, dir, t.path("b")), Fingerprint{});
  EXPECT_EQ(recorded_inputs(m, dir, t.path("c")), m.external_inputs);
  EXPECT_EQ(first_changed_input({{"a", "1"}, {"c", "1"}}, {{"b", "1"}, {"c", "2"}}), "a");
  EXPECT_EQ(first_changed_input({{"c", "1"}}, {{"b", "1"}, {"c", "2"}}), "b");
  EXPECT_EQ(first_changed_input({{"c", "1"}}, {{"c", "1"}}), std::nullopt);
}

// A layout over several repositories is asked about each recorded root in
// turn: the answers are those asked one root at a time, and a manifest that
// records very many roots costs each of them a look-up, not a pass over all.
TEST(Fingerprint, ManyRootsAreAskedInOnePass) {
  tarv_testing::TempTree t;
  t.write("a/main.go", "package main\n");
  t.write("a/.tarv/overlay.toml", "a");
  t.write("b/main.go", "package main\n");
  t.write("b/.tarv/overlay.toml", "b");
  const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(100);
  for (const char* top : {"a", "b"}) {
    for (const auto& e : fs::recursive_directory_iterator(t.path(top))) fs::last_write_time(e.path(), old);
    fs::last_write_time(t.path(top), old);
  }
  const fs::path dir = t.path("merged");
  LayoutMeta meta{{{RepoId(1), "a", "../a", std::nullopt}, {RepoId(2), "b", "../b", std::nullopt}}, {}};
  std::vector<fs::path> roots{t.path("a"), t.path("b")};
  for (uint64_t i = 0; i < 12000; ++i) {
    meta.repos.push_back({RepoId(100 + i), fmt::format("r{}", i), fmt::format("../nope/r{}", i), std::nullopt});
    roots.push_back(t.path(fmt::format("nope/r{}", i)));
  }
  ASSERT_TRUE(write_merged_sharded_meta(stored({graph(1, 100), graph(2, 200)}, false), meta, dir).ok());
  tarv_testing::StderrCapture err;
  ManifestMemo memo;
  EXPECT_FALSE(any_gmap_stale(dir, roots, memo));
  EXPECT_FALSE(any_gmap_stale(dir, {}, memo));

  t.write("b/.tarv/overlay.toml", "b changed");
  fs::last_write_time(t.path("b/.tarv/overlay.toml"), old);
  EXPECT_FALSE(is_gmap_stale(dir, t.path("a")));
  EXPECT_TRUE(is_gmap_stale(dir, t.path("b")));
  EXPECT_TRUE(any_gmap_stale(dir, {t.path("a"), t.path("b")}, memo));
  EXPECT_NE(err.take().find("[gmap] stale: external input changed (.tarv/overlay.toml) - regenerating"),
            std::string::npos);
}

}  // namespace layout_test
}  // namespace tarv_store::layout
