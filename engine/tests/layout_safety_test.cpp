// Hostile layouts and repositories: links out of the repository, FIFOs and
// oversized files in a layout's place, manifests that aim outside, writers
// stopped half way, and a tree changing under the walk.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/pipeline/steps/walk.h"
#include "engine/src/persist/cells.h"
#include "engine/src/persist/load.h"
#include "engine/src/persist/persist.h"
#include "store/src/layout.h"
#include "store/src/staleness.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::persist {
namespace layout_safety_test {

namespace fs = std::filesystem;
namespace ct = tarv_code_domain::cell_type;
namespace store = tarv_store::cells;
namespace layout = tarv_store::layout;
using tarv_testing::StderrCapture;
using tarv_testing::TempTree;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every entry below `dir` with its content ("<dir>" for a directory, "->t"
// for a link): what a write that stays home must leave as it was.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink())
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "<dir>";
    else
      out[rel] = slurp(it->path());
  }
  return out;
}

// A Go checkout at `<tmp>/repo` saved as its default layout, beside a
// directory `<tmp>/outside` that planted links point to.
struct Saved {
  TempTree t;
  fs::path repo = t.path("repo");
  fs::path dir = default_layout_dir(repo);
  fs::path outside = t.path("outside");
  std::string serve;

  Saved() {
    t.write("repo/go.mod", "module example.com/shop\n");
    t.write("repo/main.go", "package main\n\nfunc main() { serve() }\n\nfunc serve() {}\n");
    t.mkdir("outside");
    StderrCapture err;
    auto r = build::generate_one_opts(repo.string(), false, {});
    auto& built = r.value();
    for (const auto& g : built.graph.repos)
      for (const auto& [id, name] : g.nav.node_names)
        if (name == "serve") serve = g.nav.node_qnames.at(id);
    EXPECT_FALSE(persist_graph(built.graph, built.labels, built.roots, built.parse_errors, dir, "py"));
    err.take();
  }
  layout::Manifest manifest() const {
    StderrCapture err;
    auto m = layout::read_manifest(dir);
    EXPECT_TRUE(m.ok());
    return m.ok() ? m.value() : layout::Manifest{};
  }
  void edit_manifest(const std::function<void(layout::Manifest&)>& edit) const {
    layout::Manifest m = manifest();
    edit(m);
    std::ofstream(dir / "manifest.json", std::ios::binary | std::ios::trunc) << layout::serialise_manifest(m);
  }
  fs::path first_shard() const { return dir / manifest().shards.at(0).path; }
};

std::string write(const fs::path& repo, const std::string& qname, std::string_view entry) {
  auto v = tarv_core::json::parse(entry);
  EXPECT_TRUE(v.ok()) << entry;
  store::CellWrite w{qname, std::nullopt, std::nullopt, store::CellWrite::Entry{std::move(v).value()}, ct::DECISION};
  StderrCapture err;
  auto r = store::write_cell(repo, default_layout_dir(repo), std::nullopt, w);
  err.take();
  if (auto* e = std::get_if<tarv_store::error::StoreError>(&r)) return "error: " + e->display();
  return std::get<store::CellWriteOutcome>(r).to_json();
}

bool layout_has(const fs::path& dir, std::string_view needle) {
  StderrCapture err;
  auto read = layout::read_merged_sharded_meta(dir);
  err.take();
  if (!read.ok()) return false;
  for (const auto& g : read->first.repos)
    for (const auto& n : g.nodes)
      if (const tarv_core::Cell* c = n.cell(ct::DECISION))
        if (c->payload.str().find(needle) != std::string::npos) return true;
  return false;
}

// A FIFO that nobody writes: an open without O_NONBLOCK would wait for ever,
// so every test here runs under an alarm that turns a hang into a failure.
void make_fifo(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
}

struct Alarm {
  explicit Alarm(unsigned secs) { ::alarm(secs); }
  ~Alarm() { ::alarm(0); }
};

// ---- the layout writer stays in the repository ----------------------------------------

TEST(LayoutSafety, SavingNeverWritesOrRemovesThroughALinkOutOfTheRepository) {
  for (const std::string link : {".tarv/graph", ".tarv"}) {
    Saved s;
    // What the link reaches: a layout of someone else's, with files named
    // like shards, and the same below a `graph` directory.
    for (const std::string base : {"", "graph/"}) {
      s.t.write("outside/" + base + "manifest.json", "{\"theirs\":1}");
      s.t.write("outside/" + base + ".gitignore", "keep-me\n");
      s.t.write("outside/" + base + "repo-7.gmap", "theirs");
      s.t.write("outside/" + base + "cross_stack.gmap", "theirs");
    }
    fs::remove_all(s.repo / link);
    s.t.symlink(s.outside.string(), "repo/" + link);
    const auto before = snapshot(s.outside);

    StderrCapture err;
    auto r = build::generate_one_opts(s.repo.string(), false, {});
    auto& built = r.value();
    Status saved = persist_graph(built.graph, built.labels, built.roots, built.parse_errors, s.dir, "py");
    err.take();
    ASSERT_TRUE(saved) << link;
    EXPECT_NE(saved->find("symbolic link"), std::string::npos) << *saved;
    EXPECT_EQ(snapshot(s.outside), before) << link;
  }
}

TEST(LayoutSafety, WriteThroughNeverRewritesALayoutBehindALink) {
  Saved s;
  fs::rename(s.dir, s.outside / "graph");
  s.t.symlink((s.outside / "graph").string(), "repo/.tarv/graph");
  const auto before = snapshot(s.outside);
  const std::string out = write(s.repo, s.serve, R"({"id":"d","title":"t"})");
  EXPECT_NE(out.find(R"("write_through":"no_gmap")"), std::string::npos) << out;
  EXPECT_EQ(snapshot(s.outside), before);
}

// A repository's layout directory replaced by a link to a layout elsewhere:
// nothing of what it reaches is read, the graph is rebuilt from the tree.
TEST(LayoutSafety, ALayoutDirectoryBehindALinkIsNotRead) {
  Saved s;
  fs::rename(s.dir, s.outside / "graph");
  s.t.symlink((s.outside / "graph").string(), "repo/.tarv/graph");
  // The layout behind the link claims a graph the repository does not have.
  fs::remove(s.repo / "main.go");
  const auto before = snapshot(s.outside);
  StderrCapture err;
  auto refused = load_or_rebuild(s.dir, s.repo, false);
  ASSERT_TRUE(std::holds_alternative<LoadError>(refused));
  EXPECT_NE(std::get<LoadError>(refused).message.find("refusing to follow the symbolic link"), std::string::npos)
      << std::get<LoadError>(refused).display();
  auto loaded = load_or_rebuild(s.dir, s.repo, true);
  err.take();
  ASSERT_TRUE(std::holds_alternative<Loaded>(loaded));
  const Loaded& l = std::get<Loaded>(loaded);
  ASSERT_TRUE(l.rebuild_reason);
  EXPECT_NE(l.rebuild_reason->find("symbolic link"), std::string::npos) << *l.rebuild_reason;
  for (const auto& g : l.result.graph.repos)
    for (const auto& [id, name] : g.nav.node_names) EXPECT_NE(name, "serve");
  EXPECT_EQ(snapshot(s.outside), before);
}

// ---- damaged layouts are rebuilt, never waited on nor followed out ----------------------

TEST(LayoutSafety, EveryKindOfDamageIsNamedAndRebuilt) {
  Alarm alarm(120);
  struct Case {
    std::string name;
    std::function<void(Saved&)> damage;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"shard is a FIFO", [](Saved& s) { make_fifo(s.first_shard()); }, "is a FIFO, not a regular file"},
      {"cross shard is a FIFO",
       [](Saved& s) {
         s.edit_manifest([](layout::Manifest& m) {
           m.cross = layout::ShardEntry{"cross_stack", "cross_stack.gmap", "0000000000000000", "code"};
         });
         make_fifo(s.dir / "cross_stack.gmap");
       },
       "is a FIFO, not a regular file"},
      {"manifest is a FIFO", [](Saved& s) { make_fifo(s.dir / "manifest.json"); }, "manifest.json is a FIFO"},
      // The manifest's own hash vouches for the shard it names, not for a link to it.
      {"shard links out of the tree",
       [](Saved& s) {
         fs::rename(s.first_shard(), s.outside / "moved.gmap");
         fs::create_symlink(s.outside / "moved.gmap", s.first_shard());
       },
       "is a symbolic link, not a regular file"},
      {"manifest links to a FIFO out of the tree",
       [](Saved& s) {
         make_fifo(s.outside / "manifest.fifo");
         fs::remove(s.dir / "manifest.json");
         fs::create_symlink(s.outside / "manifest.fifo", s.dir / "manifest.json");
       },
       "manifest.json is a symbolic link"},
      {"manifest over its cap", [](Saved& s) { fs::resize_file(s.dir / "manifest.json", (size_t{64} << 20) + 1); },
       "larger than the 64 MiB"},
      {"shard path is absolute",
       [](Saved& s) {
         fs::copy_file(s.first_shard(), s.outside / "stolen.gmap");
         s.edit_manifest([&](layout::Manifest& m) { m.shards[0].path = (s.outside / "stolen.gmap").string(); });
       },
       "leaves the layout directory"},
      {"shard path climbs out",
       [](Saved& s) {
         fs::copy_file(s.first_shard(), s.outside / "stolen.gmap");
         s.edit_manifest([](layout::Manifest& m) { m.shards[0].path = "../../../outside/stolen.gmap"; });
       },
       "leaves the layout directory"},
      {"shard path goes through a directory linked out of the tree",
       [](Saved& s) {
         const fs::path shard = s.first_shard();
         fs::rename(shard, s.outside / shard.filename());
         fs::create_directory_symlink(s.outside, s.dir / "linked");
         s.edit_manifest([&](layout::Manifest& m) { m.shards[0].path = "linked/" + shard.filename().string(); });
       },
       "not a file directly in the layout directory"},
      // Each listed file is read into the graph once: a file named twice
      // would load its nodes or edges twice.
      {"shard listed twice",
       [](Saved& s) { s.edit_manifest([](layout::Manifest& m) { m.shards.push_back(m.shards[0]); }); },
       "another entry of the manifest names too"},
      {"code shard listed as the cross shard",
       [](Saved& s) { s.edit_manifest([](layout::Manifest& m) { m.cross = m.shards[0]; }); },
       "another entry of the manifest names too"},
  };
  for (const Case& c : cases) {
    Saved s;
    c.damage(s);
    // Without a rebuild the damage is refused by name; with one it is cured.
    StderrCapture err;
    auto refused = load_or_rebuild(s.dir, s.repo, false);
    ASSERT_TRUE(std::holds_alternative<LoadError>(refused)) << c.name;
    const LoadError& e = std::get<LoadError>(refused);
    EXPECT_TRUE(e.needs_rebuild) << c.name << ": " << e.display();
    EXPECT_NE(e.message.find(c.reason), std::string::npos) << c.name << ": " << e.display();
    auto loaded = load_or_rebuild(s.dir, s.repo, true);
    err.take();
    ASSERT_TRUE(std::holds_alternative<Loaded>(loaded)) << c.name << ": " << std::get<LoadError>(loaded).display();
    const auto& reason = std::get<Loaded>(loaded).rebuild_reason;
    ASSERT_TRUE(reason) << c.name;
    EXPECT_NE(reason->find(c.reason), std::string::npos) << c.name << ": " << *reason;
    // The rebuild wrote a sound layout back.
    EXPECT_TRUE(std::holds_alternative<LayoutLoad>(read_layout(s.dir))) << c.name;
  }
}

TEST(LayoutSafety, AFifoShardNeitherHangsACellWriteNorKeepsTheLock) {
  Alarm alarm(60);
  Saved s;
  make_fifo(s.first_shard());
  EXPECT_NE(write(s.repo, s.serve, R"({"id":"d","title":"t"})").find(R"("write_through":"gmap_stale")"),
            std::string::npos);
  // The lock went with the write: the next writer is not refused.
  EXPECT_EQ(write(s.repo, s.serve, R"({"id":"e","title":"t"})").rfind("error:", 0), std::string::npos);
}

// ---- write-through keeps the layout in step ---------------------------------------------

TEST(LayoutSafety, AWriteToAMissingNodeKeepsTheLayoutCurrent) {
  Saved s;
  std::string out = write(s.repo, "nothing.here", R"({"id":"d","title":"t"})");
  EXPECT_NE(out.find(R"("target":"orphaned","tier":null,"node":null,"write_through":"node_missing")"),
            std::string::npos)
      << out;
  EXPECT_FALSE(layout::is_gmap_stale(s.dir, s.repo));
  out = write(s.repo, s.serve, R"({"id":"d","title":"t"})");
  EXPECT_NE(out.find(R"("write_through":"applied")"), std::string::npos) << out;
}

// A writer killed between its side-file write and its layout write leaves
// the layout behind its side files: the next writer leaves it for a rebuild
// (which binds every row) and clears the dead writer's temporary files.
TEST(LayoutSafety, AWriterStoppedBeforeItsLayoutWriteLeavesTheLayoutForARebuild) {
  Saved s;
  ASSERT_NE(write(s.repo, s.serve, R"({"id":"a","title":"first"})").find(R"("write_through":"applied")"),
            std::string::npos);
  // What a writer killed after its side-file rename leaves: a row the layout
  // has not seen (and the temporary file of its unfinished layout write).
  std::string rows = slurp(s.repo / ".tarv/cells.jsonl");
  rows += "{\"cell\":\"DECISION\",\"entry\":{\"id\":\"b\",\"source\":\"api\",\"title\":\"interrupted\"},\"qname\":\"" +
          s.serve + "\"}\n";
  std::ofstream(s.repo / ".tarv/cells.jsonl", std::ios::binary | std::ios::trunc) << rows;
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string temp = "manifest.json.tmp." + std::to_string(gone) + ".0";
  s.t.write("repo/.tarv/graph/" + temp, "half");
  s.t.write("repo/.tarv/cells.jsonl.tmp." + std::to_string(gone) + ".1", "half");
  EXPECT_TRUE(layout::is_gmap_stale(s.dir, s.repo));

  const std::string out = write(s.repo, s.serve, R"({"id":"c","title":"third"})");
  EXPECT_NE(out.find(R"("write_through":"gmap_stale")"), std::string::npos) << out;
  EXPECT_FALSE(layout_has(s.dir, "third"));
  EXPECT_TRUE(layout::is_gmap_stale(s.dir, s.repo));
  EXPECT_FALSE(fs::exists(s.dir / temp));
  EXPECT_FALSE(fs::exists(s.repo / (".tarv/cells.jsonl.tmp." + std::to_string(gone) + ".1")));
}

// ---- side files are read only from inside the repository ---------------------------------

TEST(LayoutSafety, ASideFileLinkedOutOfTheRepositoryIsNotRead) {
  TempTree t;
  t.write("outside.jsonl",
          "{\"cell\":\"DECISION\",\"entry\":{\"id\":\"x\",\"source\":\"api\",\"title\":\"outside row\"},"
          "\"qname\":\"q\"}\n");
  t.mkdir("repo/.tarv");
  t.symlink(t.path("outside.jsonl").string(), "repo/.tarv/cells.jsonl");
  const std::string out = write(t.path("repo"), "p", R"({"id":"d","title":"t"})");
  EXPECT_EQ(out.rfind("error: invalid cell write: ", 0), 0u) << out;
  EXPECT_NE(out.find("symbolic link"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_symlink(t.path("repo/.tarv/cells.jsonl")));
  EXPECT_NE(slurp(t.path("outside.jsonl")).find("outside row"), std::string::npos);
}

// ---- the walk never reads through a directory swapped for a link -----------------------

TEST(LayoutSafety, ADirectorySwappedForALinkDuringTheWalkIsNotFollowed) {
  TempTree t;
  t.write("repo/go.mod", "module example.com/shop\n");
  for (int i = 0; i < 40; ++i) t.write("repo/src/f" + std::to_string(i) + ".go", "package src\n");
  for (int i = 0; i < 40; ++i) t.write("outside/f" + std::to_string(i) + ".go", "package stolen\n");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path src = t.path("repo/src"), real = t.path("repo/src_real");
    while (!stop.load()) {
      std::error_code ec;
      fs::rename(src, real, ec);
      fs::create_directory_symlink(t.path("outside"), src, ec);
      std::this_thread::yield();
      fs::remove(src, ec);
      fs::rename(real, src, ec);
    }
  });
  int leaked = 0;
  for (int i = 0; i < 60 && leaked == 0; ++i) {
    StderrCapture err;
    walk::WalkResult r = walk::walk_source_files(t.path("repo").string(), {});
    err.take();
    for (const auto& f : r.files)
      if (f.text().find("stolen") != std::string::npos) ++leaked;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
}

}  // namespace layout_safety_test
}  // namespace tarv_engine::persist
