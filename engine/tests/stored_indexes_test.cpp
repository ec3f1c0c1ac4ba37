// The answers' first indexes kept beside a layout: a load that finds the
// file current and sound answers from it exactly as from indexes built
// anew; a file that is stale, cut short, damaged, of another version or
// missing is passed over and the answers stay right.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "activation/src/profile.h"
#include "core/src/json_writer.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/stored.h"
#include "engine/src/answers/warm.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/persist/load.h"
#include "engine/src/persist/persist.h"
#include "store/src/container.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::answers::stored {
namespace stored_indexes_test {

namespace fs = std::filesystem;
using tarv_graph::merged::MergedGraph;
using tarv_testing::StderrCapture;
using tarv_testing::TempTree;

// A small Go service: an interface and its implementer, methods, an entry
// point reaching some of the code and some code nothing reaches.
void shop_repo(const TempTree& t) {
  t.write("go.mod", "module example.com/shop\n");
  t.write("main.go",
          "package main\n\nfunc main() { s := NewStore(); serveOrders(s) }\n\n"
          "func serveOrders(s Store) { s.ListOrders() }\n\nfunc unusedHelper() {}\n");
  t.write("store.go",
          "package main\n\ntype Store interface { ListOrders() []Order }\n\n"
          "type Order struct { ID int; Total float64 }\n\n"
          "type memStore struct { orders []Order }\n\n"
          "func NewStore() Store { return &memStore{} }\n\n"
          "func (m *memStore) ListOrders() []Order { return m.orders }\n\n"
          "func (m *memStore) orderTotal() float64 { return 0 }\n");
}

// Another tree, for a layout written over the first.
void other_repo(const TempTree& t) {
  t.write("go.mod", "module example.com/other\n");
  t.write("main.go", "package main\n\nfunc main() { runJobs() }\n\nfunc runJobs() {}\n\nfunc ListOrders() {}\n");
}

build::GenerateResult built(const fs::path& repo) {
  build::BuildOutcome r = build::generate_one_opts(repo.string(), false, {});
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

void save(const build::GenerateResult& r, const fs::path& repo) {
  ASSERT_FALSE(persist::persist_graph(r.graph, r.labels, r.roots, r.parse_errors, persist::default_layout_dir(repo),
                                      "test"));
}

MergedGraph loaded(const fs::path& repo) {
  auto r = persist::load_or_rebuild(persist::default_layout_dir(repo), repo, false);
  auto* l = std::get_if<persist::Loaded>(&r);
  EXPECT_TRUE(l && !l->rebuild_reason);
  return l ? std::move(l->result.graph) : MergedGraph{};
}

// Everything the stored indexes feed: name searches over every tier (and a
// query too short for the trigrams), with and without a kind filter, the
// live set and every node located.
std::vector<std::string> answers_of(const MergedGraph& g) {
  std::vector<std::string> out;
  auto live = entrypoint_reachable_shared(g);
  std::vector<uint64_t> members;
  for (auto id : *live) members.push_back(id.value);
  std::sort(members.begin(), members.end());
  std::string ids;
  for (uint64_t id : members) ids += std::to_string(id) + ",";
  out.push_back("live " + ids);
  for (const char* q : {"ListOrders", "listorders", "main.serveOrders", "Order", "order", "Sto", "lsor", "or", "x"}) {
    find::FindOptions all;
    out.push_back(find::find_json(g, *live, q, all));
    find::FindOptions few;
    few.top_k = 2;
    out.push_back(find::find_json(g, *live, q, few));
  }
  Locator locator(g);
  for (const auto& r : g.repos)
    for (const auto& node : r.nodes) {
      tarv_core::json::Writer w;
      write_located(w, locator.locate(node.id));
      out.push_back(w.take());
    }
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void spill(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The locator's index as plain values: its maps and every row's fields.
std::vector<std::string> locator_rows(const LocatorIndex& ix) {
  std::vector<std::string> out;
  for (size_t g = 0; g < ix.rows_by_graph.size(); ++g)
    for (const auto& [id, row] : ix.rows_by_graph[g])
      out.push_back("at " + std::to_string(g) + " " + std::to_string(id.value) + " " + std::to_string(row));
  for (const auto& [id, g] : ix.graph_of) out.push_back("of " + std::to_string(id.value) + " " + std::to_string(g));
  std::sort(out.begin(), out.end());
  for (const NameRow& r : ix.names)
    out.push_back("row " + std::to_string(r.id.value) + " " + (r.kind ? std::to_string(r.kind->value) : "-") + " " +
                  std::to_string(r.graph) + " " + std::string(r.name) + "|" + std::string(r.qname) + "|" +
                  std::string(r.name_lower) + "|" + std::string(r.qname_lower));
  return out;
}

TEST(StoredIndexes, ALoadWithTheFileAnswersAsIndexesBuiltAnew) {
  TempTree t;
  shop_repo(t);
  StderrCapture quiet;
  const build::GenerateResult r = built(t.root());
  const std::vector<std::string> expected = answers_of(r.graph);
  save(r, t.root());
  const fs::path file = persist::default_layout_dir(t.root()) / kStoredFile;
  ASSERT_TRUE(fs::exists(file));
  // Sized by the graph, not by the trigram table's width.
  EXPECT_LT(fs::file_size(file), 64u << 10);
  // Written again unchanged, it is left as it is (a rewrite would replace
  // it by another file).
  const auto inode = [&] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
  };
  const auto first = inode();
  save(r, t.root());
  EXPECT_EQ(inode(), first);

  // Attached at the load, and still attached once the graph has moved to
  // its holder; every index is then made from the file.
  MergedGraph g = loaded(t.root());
  for (auto name : {kLiveSection, kLocatorSection, kFindSection, kGramSection})
    EXPECT_TRUE(section(g, name)) << name;
  EXPECT_EQ(answers_of(g), expected);
  // The locator was read from the file, not built again, and holds what a
  // build of it holds.
  ASSERT_TRUE(Locator(g).shared_index()->backing);
  EXPECT_FALSE(Locator(r.graph).shared_index()->backing);
  EXPECT_EQ(locator_rows(*Locator(g).shared_index()), locator_rows(*Locator(r.graph).shared_index()));

  // Without the file the same answers, built after the load.
  fs::remove(persist::default_layout_dir(t.root()) / kStoredFile);
  MergedGraph bare = loaded(t.root());
  EXPECT_FALSE(section(bare, kLiveSection));
  EXPECT_EQ(answers_of(bare), expected);
}

// An incremental build's first indexes are kept beside its build snapshot:
// the build that wrote the snapshot writes the file once they are built,
// and a build the snapshot serves reads them from it and answers as from
// indexes built anew. The file is tied to the snapshot's fingerprint, is
// written again when missing, and goes with the snapshot.
TEST(StoredIndexes, AGraphServedFromItsSnapshotReadsTheIndexesKeptBesideIt) {
  TempTree t;
  shop_repo(t);
  StderrCapture quiet;
  auto incremental = [&] {
    build::BuildOutcome r = build::generate_one_opts(t.root().string(), true, {});
    EXPECT_TRUE(r.ok());
    build::GenerateResult g = std::move(r).value();
    EXPECT_TRUE(g.snapshot);
    return g;
  };
  auto first_indexes = [](const build::GenerateResult& r) {
    const KeptFile kept = *r.snapshot;
    build_first_indexes(r.graph, {}, &kept);
  };
  const build::GenerateResult first = incremental();
  ASSERT_FALSE(first.snapshot->served);
  const std::vector<std::string> expected = answers_of(first.graph);
  first_indexes(first);
  const fs::path file = first.snapshot->dir / first.snapshot->name;
  ASSERT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(first.snapshot->dir / kStoredFile));  // a layout's file is another

  const build::GenerateResult served = incremental();
  ASSERT_TRUE(served.snapshot->served);
  EXPECT_EQ(served.snapshot->key, first.snapshot->key);
  first_indexes(served);
  for (auto name : {kLiveSection, kLocatorSection, kFindSection, kGramSection})
    EXPECT_TRUE(section(served.graph, name)) << name;
  EXPECT_EQ(answers_of(served.graph), expected);
  // Under another snapshot's key the file is stale and passed over.
  const build::GenerateResult other = incremental();
  EXPECT_EQ(attach(other.graph, other.snapshot->dir, "build snapshot 0", other.snapshot->name), Attach::Stale);
  EXPECT_FALSE(section(other.graph, kLiveSection));

  // Missing when a served graph's indexes are built: written again.
  fs::remove(file);
  first_indexes(incremental());
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(section([&] {
    build::GenerateResult g = incremental();
    first_indexes(g);
    return g;
  }().graph, kLiveSection));

  ASSERT_FALSE(cache::ParseCache::purge(t.root().string()));
  EXPECT_FALSE(fs::exists(file));
  const build::GenerateResult rebuilt = incremental();
  ASSERT_FALSE(rebuilt.snapshot->served);
  first_indexes(rebuilt);
  ASSERT_TRUE(fs::exists(file));

  // An edit builds anew, under another key; the stale snapshot it removes
  // takes the file with it.
  t.write("main.go", "package main\n\nfunc main() { serveOrders(NewStore()) }\n\nfunc serveOrders(s Store) {}\n");
  const build::GenerateResult edited = incremental();
  ASSERT_FALSE(edited.snapshot->served);
  EXPECT_NE(edited.snapshot->key, first.snapshot->key);
  EXPECT_FALSE(fs::exists(file));

  // Read through a link planted for `.tarv/graph`, the file is not read.
  first_indexes(edited);
  ASSERT_EQ(attach(edited.graph, edited.snapshot->dir, edited.snapshot->key, edited.snapshot->name),
            Attach::Attached);
  TempTree outside;
  fs::rename(edited.snapshot->dir, outside.root() / "graph");
  fs::create_directory_symlink(outside.root() / "graph", edited.snapshot->dir);
  const build::GenerateResult linked = built(t.root());
  EXPECT_EQ(attach(linked.graph, edited.snapshot->dir, edited.snapshot->key, edited.snapshot->name),
            Attach::Damaged);
  EXPECT_FALSE(section(linked.graph, kLiveSection));
}

// Sections of several blocks (the locator's rows of thousands of long
// names) read back whole: every block lands where it belongs.
TEST(StoredIndexes, SectionsOfManyBlocksReadBackAsBuilt) {
  TempTree t;
  t.write("go.mod", "module example.com/many\n");
  for (int f = 0; f < 4; ++f) {
    std::string text = "package main\n\n";
    if (f == 0) text += "func main() { handleOrderNumber0Through() }\n\n";
    for (int i = 0; i < 3000; ++i)
      text += "func handleOrderNumber" + std::to_string(f * 3000 + i) +
              "ThroughTheLongestPipelineStageAndAllTheWayBackAgainTwice() {}\n";
    t.write("part" + std::to_string(f) + ".go", text);
  }
  StderrCapture quiet;
  const build::GenerateResult r = built(t.root());
  save(r, t.root());
  MergedGraph g = loaded(t.root());
  for (auto name : {kLiveSection, kLocatorSection, kFindSection, kGramSection})
    ASSERT_TRUE(section(g, name)) << name;
  EXPECT_GT(section(g, kLocatorSection)->bytes.size(), size_t{1} << 20);  // more than one block
  ASSERT_TRUE(Locator(g).shared_index()->backing);
  // The save built the indexes for its sections alone: the built graph's
  // answers too are made from them, and match those of indexes built first.
  const build::GenerateResult asked = built(t.root());
  const std::vector<std::string> expected = answers_of(asked.graph);
  find::build_find_grams(asked.graph);
  EXPECT_EQ(locator_rows(*Locator(g).shared_index()), locator_rows(*Locator(asked.graph).shared_index()));
  EXPECT_EQ(answers_of(g), expected);
  EXPECT_EQ(answers_of(r.graph), expected);
  // Written from those built indexes, the same body.
  const Body from_built = make_body(asked.graph, true), kept = make_body(r.graph, true);
  ASSERT_TRUE(from_built.bytes && kept.bytes);
  EXPECT_EQ(from_built.bytes->hash, kept.bytes->hash);
  EXPECT_TRUE(from_built.bytes->pieces == kept.bytes->pieces);
}

TEST(StoredIndexes, AFileThatDoesNotFitIsPassedOverAndTheAnswersStayRight) {
  TempTree t, other;
  shop_repo(t);
  other_repo(other);
  StderrCapture quiet;
  const build::GenerateResult r = built(t.root());
  const std::vector<std::string> expected = answers_of(r.graph);
  save(r, t.root());
  const fs::path dir = persist::default_layout_dir(t.root());
  const std::string good = slurp(dir / kStoredFile);
  // The other tree's file, written for another layout.
  save(built(other.root()), other.root());
  const std::string foreign = slurp(persist::default_layout_dir(other.root()) / kStoredFile);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    Attach outcome;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& f) { fs::remove(f); }, Attach::Missing},
      {"another layout's", [&](const fs::path& f) { spill(f, foreign); }, Attach::Stale},
      {"cut short", [&](const fs::path& f) { spill(f, good.substr(0, good.size() / 2)); }, Attach::Damaged},
      {"header only", [&](const fs::path& f) { spill(f, good.substr(0, 20)); }, Attach::Damaged},
      {"a byte changed",
       [&](const fs::path& f) {
         std::string b = good;
         b[b.size() - 9] ^= 0x40;
         spill(f, b);
       },
       Attach::Damaged},
      {"another version",
       [&](const fs::path& f) {
         std::string b = good;
         b[8] = static_cast<char>(kVersion + 1);
         spill(f, b);
       },
       Attach::OtherVersion},
      {"the version before",
       [&](const fs::path& f) {
         std::string b = good;
         b[8] = static_cast<char>(kVersion - 1);
         spill(f, b);
       },
       Attach::OtherVersion},
      {"empty", [](const fs::path& f) { spill(f, ""); }, Attach::Damaged},
      // Sound framing and hash, but the first section's block does not give
      // back the size it names.
      {"a block of another size",
       [&](const fs::path& f) {
         std::string b = good;
         constexpr size_t body = 48;
         uint64_t lengths = 0;
         std::memcpy(&lengths, b.data() + body, 8);
         const size_t raw_at = body + 8 + 8 * lengths + 8 + 8 + 8;  // lengths, count, name "live" padded
         uint64_t raw = 0;
         std::memcpy(&raw, b.data() + raw_at, 8);
         ++raw;
         std::memcpy(b.data() + raw_at, &raw, 8);
         const std::string hash = tarv_store::container::hex_xxhash64(std::string_view(b).substr(body));
         b.replace(32, 16, hash);
         spill(f, b);
       },
       Attach::Damaged},
  };
  const std::string manifest = slurp(dir / "manifest.json");
  for (const Case& c : cases) {
    spill(dir / kStoredFile, good);
    c.spoil(dir / kStoredFile);
    MergedGraph g = loaded(t.root());
    EXPECT_FALSE(section(g, kLiveSection)) << c.name;
    EXPECT_EQ(attach(g, dir, manifest), c.outcome) << c.name;
    EXPECT_EQ(answers_of(g), expected) << c.name;
  }
  // The good file again attaches: the cases fail for what they spoil.
  spill(dir / kStoredFile, good);
  MergedGraph g = loaded(t.root());
  EXPECT_TRUE(section(g, kLiveSection));
}

// A file read and unpacked before its graph exists is checked against the
// graph it is then attached to: one of other lengths gets nothing, and a
// file prepared against other manifest bytes fits no graph.
TEST(StoredIndexes, APreparedFileIsCheckedAgainstTheGraphItIsAttachedTo) {
  TempTree t, other;
  shop_repo(t);
  other_repo(other);
  StderrCapture quiet;
  const build::GenerateResult r = built(t.root());
  save(r, t.root());
  const fs::path dir = persist::default_layout_dir(t.root());
  const std::string manifest = slurp(dir / "manifest.json");
  const std::shared_ptr<Prepared> p = prepare(dir, manifest);
  const build::GenerateResult o = built(other.root());
  EXPECT_EQ(attach_prepared(o.graph, *p), Attach::Stale);
  EXPECT_FALSE(section(o.graph, kLiveSection));
  const build::GenerateResult again = built(t.root());
  EXPECT_EQ(attach_prepared(again.graph, *p), Attach::Attached);
  EXPECT_TRUE(section(again.graph, kLiveSection));
  EXPECT_EQ(answers_of(again.graph), answers_of(r.graph));
  // Attached once: the unpacked sections went to that graph.
  const build::GenerateResult third = built(t.root());
  EXPECT_EQ(attach_prepared(third.graph, *p), Attach::Damaged);
  EXPECT_FALSE(section(third.graph, kLiveSection));
  EXPECT_EQ(attach_prepared(third.graph, *prepare(dir, manifest + "\n")), Attach::Stale);
  EXPECT_EQ(attach_prepared(third.graph, *prepare(dir / "absent", manifest)), Attach::Missing);
}

TEST(StoredIndexes, ALayoutRewrittenWithAnotherGraphIsNotAnsweredFromTheOldFile) {
  TempTree t;
  shop_repo(t);
  StderrCapture quiet;
  save(built(t.root()), t.root());
  const fs::path dir = persist::default_layout_dir(t.root());
  const std::string old_file = slurp(dir / kStoredFile);
  // The sources change and the layout is written again; the old file is
  // put back beside it.
  t.write("main.go", "package main\n\nfunc main() { runReport() }\n\nfunc runReport() {}\n");
  const build::GenerateResult r = built(t.root());
  save(r, t.root());
  spill(dir / kStoredFile, old_file);
  MergedGraph g = loaded(t.root());
  EXPECT_FALSE(section(g, kLiveSection));
  EXPECT_EQ(answers_of(g), answers_of(r.graph));
}

// Saving the same graph again keeps the file in place, and a file that was
// damaged since, or written for another layout, is written anew.
TEST(StoredIndexes, AnUnchangedSaveKeepsASoundFileAndRepairsADamagedOne) {
  TempTree t;
  shop_repo(t);
  StderrCapture quiet;
  const build::GenerateResult r = built(t.root());
  save(r, t.root());
  const fs::path file = persist::default_layout_dir(t.root()) / kStoredFile;
  const std::string good = slurp(file);
  struct stat before {}, after {};
  ::stat(file.c_str(), &before);
  save(r, t.root());
  ::stat(file.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  std::string damaged = good;
  damaged.back() ^= 1;
  for (const std::string& bad : {damaged, good.substr(0, good.size() - 8), std::string("tarvidx\n")}) {
    spill(file, bad);
    save(r, t.root());
    EXPECT_TRUE(slurp(file) == good);
  }
}

// A load that has to build the graph again writes the layout and the file,
// and hands the caller a graph that has the file attached: its first
// questions make their indexes from the file, not by building them again,
// and answer as indexes built anew do. So for a layout that is missing and
// for one whose sources changed.
TEST(StoredIndexes, ALoadThatRebuildsHandsOverTheFileItWrote) {
  TempTree t;
  shop_repo(t);
  StderrCapture quiet;
  const fs::path dir = persist::default_layout_dir(t.root());
  auto rebuilt = [&] {
    auto r = persist::load_or_rebuild(dir, t.root(), true);
    auto* l = std::get_if<persist::Loaded>(&r);
    EXPECT_TRUE(l && l->rebuild_reason);
    return l ? std::move(l->result.graph) : MergedGraph{};
  };
  MergedGraph g = rebuilt();
  ASSERT_TRUE(fs::exists(dir / kStoredFile));
  for (auto name : {kLiveSection, kLocatorSection, kFindSection, kGramSection})
    EXPECT_TRUE(section(g, name)) << name;
  EXPECT_EQ(answers_of(g), answers_of(built(t.root()).graph));

  t.write("main.go", "package main\n\nfunc main() { runReport() }\n\nfunc runReport() {}\n");
  fs::last_write_time(t.root() / "main.go", fs::file_time_type::clock::now() + std::chrono::hours(1));
  MergedGraph after = rebuilt();
  for (auto name : {kLiveSection, kLocatorSection, kFindSection, kGramSection})
    EXPECT_TRUE(section(after, name)) << name;
  const std::vector<std::string> expected = answers_of(built(t.root()).graph);
  EXPECT_EQ(answers_of(after), expected);
  EXPECT_NE(answers_of(g), expected);
}

// A graph alone or beside others holding the same ids, with an id met twice
// in its own node list: the locator's file reads back as the index built
// anew.
TEST(StoredIndexes, TheLocatorOfGraphsWithRepeatedIdsReadsBackAsBuilt) {
  TempTree t, other;
  shop_repo(t);
  other_repo(other);
  StderrCapture quiet;
  const build::GenerateResult shop = built(t.root());
  const build::GenerateResult second = built(other.root());
  // Several graphs, and several whose qname tables also name an id that is
  // no node of theirs (a node of the other tree, and an id of no node).
  for (const int shape : {0, 1, 2}) {
    const bool several = shape > 0;
    SCOPED_TRACE(shape == 0 ? "one graph" : shape == 1 ? "several graphs" : "qnames of no node");
    auto merged = [&] {
      MergedGraph g;
      for (const auto& r : shop.graph.repos) g.repos.push_back(r);
      auto& nodes = g.repos.front().nodes;
      nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(nodes.size() / 2), nodes.back());
      if (several) {
        for (const auto& r : second.graph.repos) g.repos.push_back(r);
        for (const auto& r : shop.graph.repos) g.repos.push_back(r);
      }
      if (shape == 2) {
        const auto& other_nodes = g.repos[shop.graph.repos.size()].nodes;
        g.repos.front().nav.node_qnames.emplace(other_nodes.front().id, "stray::other");
        g.repos.front().nav.node_qnames.emplace(tarv_core::NodeId(0x5eed), "stray::none");
        // And live ids of no node: reached from every node of the shop.
        for (const auto& n : std::vector<tarv_core::Node>(g.repos.front().nodes))
          for (const uint64_t to : {0x5eedu, 0x5eefu})
            g.repos.front().edges.push_back(
                tarv_core::Edge{n.id, tarv_core::NodeId(to), tarv_activation::profile::kCarryCategories[0],
                                tarv_core::Confidence::Strong, {}});
      }
      return g;
    };
    const MergedGraph g = merged();
    const fs::path dir = t.root() / ("shape" + std::to_string(shape));
    fs::create_directories(dir);
    ASSERT_FALSE(write(g, dir, "manifest"));
    // A body made section after section lets parts of the locator go on
    // the way; made side by side it keeps them: the same file.
    {
      const MergedGraph k = merged();
      const fs::path side = dir / "side-by-side";
      fs::create_directories(side);
      ASSERT_FALSE(write_body(make_body(k, false), side, "manifest"));
      EXPECT_TRUE(slurp(side / kStoredFile) == slurp(dir / kStoredFile));
    }
    const MergedGraph h = merged();
    ASSERT_EQ(attach(h, dir, "manifest"), Attach::Attached);
    const auto read = Locator(h).shared_index();
    ASSERT_TRUE(read->backing);
    EXPECT_EQ(read->single, g.repos.size() == 1);
    EXPECT_EQ(locator_rows(*read), locator_rows(*Locator(g).shared_index()));
    EXPECT_EQ(answers_of(h), answers_of(g));
    if (shape == 2) {
      EXPECT_TRUE(entrypoint_reachable_shared(h)->contains(tarv_core::NodeId(0x5eef)));
    }
  }
}

// The shop saved to its default layout, with the manifest and the index
// file the save wrote.
struct SavedShop {
  TempTree t;
  StderrCapture quiet;
  build::GenerateResult r;
  fs::path dir;
  std::string manifest, file;
  SavedShop() {
    shop_repo(t);
    r = built(t.root());
    save(r, t.root());
    dir = persist::default_layout_dir(t.root());
    manifest = slurp(dir / "manifest.json");
    file = slurp(dir / kStoredFile);
  }
};

// The trigram section's parts, as its writer lays them out.
struct GramParts {
  uint64_t held = 0;
  std::string steps, counts;
  std::vector<uint64_t> skips_at, lens_at;
  std::string skips, lens;
};

GramParts gram_parts(std::string_view raw) {
  Reader r(raw);
  GramParts p;
  p.held = r.u64();
  p.steps = std::string(r.text());
  p.counts = std::string(r.text());
  const auto skips_at = r.array<uint64_t>(), lens_at = r.array<uint64_t>();
  p.skips_at.assign(skips_at.begin(), skips_at.end());
  p.lens_at.assign(lens_at.begin(), lens_at.end());
  p.skips = std::string(r.text());
  p.lens = std::string(r.text());
  EXPECT_TRUE(r.done());
  return p;
}

std::string gram_bytes(const GramParts& p) {
  Writer w;
  w.u64(p.held);
  w.text(p.steps);
  w.text(p.counts);
  w.array<uint64_t>(p.skips_at);
  w.array<uint64_t>(p.lens_at);
  w.text(p.skips);
  w.text(p.lens);
  return w.take();
}

// `file` with its trigram section's raw bytes changed by `change` (packed
// again as one block) and hashed again, so that only the section's reader
// can tell.
std::string with_grams(const std::string& file, const std::function<void(GramParts&)>& change) {
  Reader r(std::string_view(file).substr(48));
  const auto lengths = r.array<uint64_t>();
  const uint64_t count = r.u64();
  Writer body;
  body.array<uint64_t>(lengths);
  body.u64(count);
  for (uint64_t i = 0; i < count; ++i) {
    const std::string_view name = r.text();
    uint64_t raw = r.u64();
    uint64_t block = r.u64();
    auto ends = r.array<uint64_t>();
    std::string packed(r.text());
    std::vector<uint64_t> new_ends(ends.begin(), ends.end());
    if (name == kGramSection) {
      std::string bytes(raw, '\0');
      for (size_t b = 0, from = 0; b < ends.size(); from = ends[b++]) {
        const int got = LZ4_decompress_safe(packed.data() + from, bytes.data() + b * block,
                                            static_cast<int>(ends[b] - from), static_cast<int>(raw - b * block));
        EXPECT_GT(got, 0);
      }
      GramParts parts = gram_parts(bytes);
      change(parts);
      bytes = gram_bytes(parts);
      raw = block = bytes.size();
      packed.assign(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw))), '\0');
      packed.resize(static_cast<size_t>(
          LZ4_compress_default(bytes.data(), packed.data(), static_cast<int>(raw), static_cast<int>(packed.size()))));
      new_ends = {packed.size()};
    }
    body.text(name);
    body.u64(raw);
    body.u64(block);
    body.array<uint64_t>(new_ends);
    body.text(packed);
  }
  EXPECT_TRUE(r.done());
  std::string out = file.substr(0, 48) + body.take();
  out.replace(32, 16, tarv_store::container::hex_xxhash64(std::string_view(out).substr(48)));
  return out;
}

void put_one(std::string& s, uint64_t v) {
  s.clear();
  put_varint(s, v);
}

// A trigram section whose parts disagree, in a file sound around it: the
// file attaches, the section is passed over and the names are found as
// without the file. The section read back unchanged is taken.
TEST(StoredIndexes, ATrigramSectionThatDoesNotAddUpIsBuiltAnew) {
  SavedShop s;
  const std::vector<std::string> expected = answers_of(s.r.graph);
  const struct {
    const char* what;
    std::function<void(GramParts&)> change;
  } cases[] = {
      {"unchanged", [](GramParts&) {}},
      {"a bucket more than it names", [](GramParts& p) { ++p.held; }},
      {"a bucket past the last", [](GramParts& p) { p.steps.replace(0, 1, std::string(1, '\x80') + "\x80\x40"); }},
      {"a count past the rows", [](GramParts& p) { p.counts.replace(0, 1, "\xff\xff\xff\x0f"); }},
      {"a count more than its runs give", [](GramParts& p) { ++p.counts[0]; }},
      {"a run longer than its list",
       [](GramParts& p) {
         std::string big;
         put_varint(big, 1000);
         p.lens.replace(0, 1, big);
         for (size_t b = 1; b < p.lens_at.size(); ++b) p.lens_at[b] += big.size() - 1;
       }},
      {"a run past the last row",
       [](GramParts& p) {
         std::string big;
         put_varint(big, uint64_t{1} << 40);
         p.skips.replace(0, 1, big);
         for (size_t b = 1; b < p.skips_at.size(); ++b) p.skips_at[b] += big.size() - 1;
       }},
      {"a stream cut short",
       [](GramParts& p) {
         p.lens.pop_back();
         --p.lens_at.back();
       }},
      {"blocks out of order", [](GramParts& p) { p.skips_at[1] = p.skips_at.back() + 1; }},
      {"a block's starts missing", [](GramParts& p) { p.skips_at.pop_back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spill(s.dir / kStoredFile, with_grams(s.file, c.change));
    MergedGraph g = loaded(s.t.root());
    ASSERT_TRUE(section(g, kGramSection));
    find::build_find_grams(g);
    EXPECT_EQ(answers_of(g), expected);
  }
}

// A body made ahead of the manifest, alongside other work or alone, gives
// the file a write from the graph gives; a save into an empty layout
// directory (which makes it ahead) writes that same file.
TEST(StoredIndexes, ABodyMadeAheadOfTheManifestWritesTheSameFile) {
  SavedShop s;
  // A graph whose indexes are not built yet, so that the body builds them;
  // the graph then tells that its body was made.
  const build::GenerateResult fresh = built(s.t.root());
  EXPECT_TRUE(body_made(s.r.graph));
  EXPECT_FALSE(body_made(fresh.graph));
  for (const bool alongside : {true, false}) {
    SCOPED_TRACE(alongside ? "alongside" : "alone");
    const fs::path ahead = s.t.root() / (alongside ? "ahead-alongside" : "ahead-alone");
    fs::create_directories(ahead);
    ASSERT_FALSE(write_body(make_body(alongside ? fresh.graph : s.r.graph, alongside), ahead, s.manifest));
    EXPECT_TRUE(slurp(ahead / kStoredFile) == s.file);
    EXPECT_TRUE(body_made(fresh.graph));
  }
  const fs::path after = s.t.root() / "after";
  fs::create_directories(after);
  ASSERT_FALSE(write(s.r.graph, after, s.manifest));
  EXPECT_TRUE(slurp(after / kStoredFile) == s.file);
  // The save built the indexes for the file alone and the graph kept the
  // body; a graph whose indexes were built first writes the same file from
  // them, and keeps no body beside them.
  const build::GenerateResult asked = built(s.t.root());
  const std::vector<std::string> expected = answers_of(asked.graph);
  find::build_find_grams(asked.graph);
  const fs::path from_built = s.t.root() / "from-built";
  fs::create_directories(from_built);
  ASSERT_FALSE(write_body(make_body(asked.graph, true), from_built, s.manifest));
  EXPECT_TRUE(slurp(from_built / kStoredFile) == s.file);
  EXPECT_TRUE(body_made(asked.graph));
  EXPECT_FALSE(body_kept(asked.graph));
  EXPECT_TRUE(body_kept(s.r.graph));
  EXPECT_FALSE(Locator(s.r.graph).shared_index()->backing == nullptr);
  EXPECT_EQ(answers_of(s.r.graph), expected);
  // Saved again into an emptied layout directory, the graph whose body was
  // made makes it beside its shard's sync: the same layout, the same file.
  for (const auto& e : fs::directory_iterator(s.dir)) fs::remove(e.path());
  save(s.r, s.t.root());
  EXPECT_TRUE(slurp(s.dir / "manifest.json") == s.manifest);
  EXPECT_TRUE(slurp(s.dir / kStoredFile) == s.file);
}

// Whether a save is taken to keep the file: only a sound header naming the
// manifest in place, over lengths that are the graph's.
TEST(StoredIndexes, ASaveExpectsToKeepOnlyAFileCurrentForTheManifestInPlace) {
  SavedShop s;
  TempTree other;
  other_repo(other);
  EXPECT_FALSE(kept_on_save(s.r.graph, s.t.root() / "nothing-saved"));
  EXPECT_TRUE(kept_on_save(s.r.graph, s.dir));
  EXPECT_FALSE(kept_on_save(built(other.root()).graph, s.dir));
  std::string other_version = s.file;
  other_version[8] ^= 1;
  std::string other_manifest = s.file;
  other_manifest[16] = other_manifest[16] == '0' ? '1' : '0';
  const struct {
    const char* what;
    std::string file, manifest;
  } cases[] = {
      {"another version", other_version, s.manifest},
      {"written for another manifest", other_manifest, s.manifest},
      {"the manifest changed since", s.file, s.manifest + " "},
      {"cut inside the lengths", s.file.substr(0, 64), s.manifest},
      {"empty", "", s.manifest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spill(s.dir / kStoredFile, c.file);
    spill(s.dir / "manifest.json", c.manifest);
    EXPECT_FALSE(kept_on_save(s.r.graph, s.dir));
  }
  spill(s.dir / kStoredFile, s.file);
  fs::remove(s.dir / "manifest.json");
  EXPECT_FALSE(kept_on_save(s.r.graph, s.dir));
}

// A body that could not be made fails the write as a write that fails does:
// the file is removed and the reason returned; a file already current for
// the manifest is kept whatever the body holds.
TEST(StoredIndexes, ABodyThatFailedRemovesAStaleFileAndKeepsACurrentOne) {
  SavedShop s;
  Body failed;
  failed.error = "out of memory";
  EXPECT_FALSE(write_body(failed, s.dir, s.manifest));
  EXPECT_TRUE(slurp(s.dir / kStoredFile) == s.file);
  EXPECT_EQ(write_body(failed, s.dir, s.manifest + " "), "out of memory");
  EXPECT_FALSE(fs::exists(s.dir / kStoredFile));
}

TEST(StoredIndexes, TheReaderStopsAtTheEndOfItsBytes) {
  Writer w;
  w.u64(7);
  const std::vector<uint32_t> items = {1, 2, 3};
  w.array<uint32_t>(items);
  w.text("abc");
  const std::string bytes = w.bytes();
  ASSERT_EQ(bytes.size() % 8, 0u);
  {
    Reader r(bytes);
    EXPECT_EQ(r.u64(), 7u);
    auto got = r.array<uint32_t>();
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), items);
    EXPECT_EQ(r.text(), "abc");
    EXPECT_TRUE(r.done());
  }
  // Every cut short of the whole fails, and stays failed.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    Reader r(std::string_view(bytes).substr(0, cut));
    (void)r.u64();
    (void)r.array<uint32_t>();
    (void)r.text();
    EXPECT_FALSE(r.ok()) << cut;
  }
  // A count larger than what follows.
  Writer big;
  big.u64(uint64_t{1} << 61);
  Reader r(big.bytes());
  EXPECT_TRUE(r.array<uint64_t>().empty());
  EXPECT_FALSE(r.ok());
}

// A section settled as it is made packs into the same blocks as one packed
// at the end: settling mid-block, after whole blocks, with a slot filled
// after a settle, or never.
TEST(StoredIndexes, ASettledSectionPacksAsOneHeldWhole) {
  std::string text;
  for (uint32_t i = 0; text.size() < (size_t{5} << 20); ++i) text += std::to_string(i * 2654435761u) + ",";
  auto make = [&](bool settle) {
    Writer w;
    w.u64(text.size());
    for (size_t at = 0; at < text.size(); at += 300007) {
      const std::string_view part = std::string_view(text).substr(at, 300007);
      std::memcpy(w.grow(part.size()), part.data(), part.size());
      if (settle) w.settle();
    }
    w.pad();
    const size_t slot = w.text_slot(5);
    std::memcpy(w.at(slot), "tail!", 5);
    if (settle) w.settle();
    w.text("end");
    return w.finish();
  };
  const PackedBytes whole = make(false), settled = make(true);
  EXPECT_GT(whole.ends.size(), 5u);
  EXPECT_EQ(settled.raw, whole.raw);
  EXPECT_EQ(settled.ends, whole.ends);
  EXPECT_TRUE(settled.packed == whole.packed);
  Writer empty;
  const PackedBytes none = empty.finish();
  EXPECT_EQ(none.raw, 0u);
  EXPECT_TRUE(none.ends.empty());
}

// Neighbouring qnames that start alike (for a word, for part of one, for
// the whole of the shorter one, or not at all): the trigram section made
// straight from the rows is the one made from the built trigram lists.
TEST(StoredIndexes, TrigramsOfQnamesThatStartAlikeAreWrittenAsBuilt) {
  const char* qnames[] = {"ab",           "abc",          "abcd",        "abc",          "abc",
                          "pkg/a.Alpha",  "pkg/a.AlphaB", "pkg/a.Alpha", "pkg/b.Beta",   "PKG/B.BETAX",
                          "xkg/b.Beta",   "",             "pkg/a.Al",    "abcdefghijk1", "abcdefghijk2",
                          "abcdefgh",     "abcdefghX",    "abcdefgXhij", "é/É.Ü",        "é/É.Üx"};
  auto graph = [&] {
    MergedGraph g;
    g.repos.resize(1);
    auto& r = g.repos[0];
    for (uint64_t i = 0; i < std::size(qnames); ++i) {
      const tarv_core::NodeId id(i + 1);
      r.nodes.push_back({id, tarv_core::RepoId(1), tarv_core::Confidence::Strong, {}});
      r.nav.node_names[id] = "n" + std::to_string(i);
      r.nav.node_qnames[id] = qnames[i];
    }
    return g;
  };
  StderrCapture quiet;
  MergedGraph from_lists = graph(), from_rows = graph();
  find::build_find_grams(from_lists);
  const Body a = make_body(from_lists, false), b = make_body(from_rows, false);
  ASSERT_TRUE(a.bytes && b.bytes);
  EXPECT_EQ(a.bytes->hash, b.bytes->hash);
  EXPECT_TRUE(a.bytes->pieces == b.bytes->pieces);
}

}  // namespace stored_indexes_test
}  // namespace tarv_engine::answers::stored
