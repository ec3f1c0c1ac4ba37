#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/src/build_stamp.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/persist/load.h"
#include "engine/src/persist/persist.h"
#include "store/src/layout.h"
#include "store/src/staleness.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::persist {
namespace persist_test {

namespace fs = std::filesystem;
using tarv_testing::StderrCapture;
using tarv_testing::TempTree;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct timespec mtime_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Sets a file's modification time `secs` seconds from now (back for a
// negative count): file times move in coarse ticks, so tests that need an
// order make it explicit.
void touch_by(const fs::path& p, int secs) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += secs;
  const struct timespec times[2] = {now, now};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

void go_repo(const TempTree& t, std::string_view rel = "") {
  std::string base = rel.empty() ? "" : std::string(rel) + "/";
  t.write(base + "go.mod", "module example.com/shop\n");
  t.write(base + "main.go", "package main\n\nfunc main() { serve() }\n\nfunc serve() {}\n");
}

build::GenerateResult built(const fs::path& repo) {
  build::BuildOutcome r = build::generate_one_opts(repo.string(), false, {});
  EXPECT_TRUE(r.ok()) << r.error().message;
  return std::move(r).value();
}

Status save_default(const build::GenerateResult& r, const fs::path& repo, std::string_view writer = "py") {
  return persist_graph(r.graph, r.labels, r.roots, r.parse_errors, default_layout_dir(repo), writer);
}

TEST(PersistGraph, WritesTheDefaultLayoutAndRewritesNothingUnchanged) {
  TempTree t;
  go_repo(t);
  const build::GenerateResult r = built(t.root());
  const fs::path dir = default_layout_dir(t.root());
  StderrCapture err;
  ASSERT_FALSE(save_default(r, t.root()));
  const std::string lines = err.take();
  EXPECT_NE(lines.find("[gmap] meta: repos=1 labeled=1 rooted=1 rev_recorded=0 parse_errors=0"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[gmap] wrote " + dir.string() + " writer=py shards="), std::string::npos) << lines;
  EXPECT_NE(lines.find("[timing] persist writer=py "), std::string::npos);
  EXPECT_EQ(slurp(dir / ".gitignore"), kSelfIgnore);
  EXPECT_EQ(kSelfIgnore.size(), 52u);
  auto manifest = tarv_store::layout::read_manifest(dir);
  ASSERT_TRUE(manifest.ok());
  ASSERT_EQ(manifest->repos.size(), 1u);
  EXPECT_EQ(manifest->repos[0].root, "../..");

  const fs::path shard = dir / manifest->shards[0].path;
  const auto shard_time = mtime_of(shard), ignore_time = mtime_of(dir / ".gitignore");
  StderrCapture again;
  ASSERT_FALSE(save_default(r, t.root()));
  const std::string second = again.take();
  EXPECT_TRUE(same_time(mtime_of(shard), shard_time));
  EXPECT_TRUE(same_time(mtime_of(dir / ".gitignore"), ignore_time));
  EXPECT_EQ(second.find("orphan"), std::string::npos) << second;
  EXPECT_NE(second.find("[gmap] wrote "), std::string::npos);
}

TEST(PersistGraph, RemovesOnlyShardNamedOrphansAndNeverTouchesTheLegacyDirectory) {
  TempTree t;
  go_repo(t);
  const build::GenerateResult r = built(t.root());
  const std::string kept[] = {"repo-.gmap",  "repo-3-.gmap",  "repo-x.gmap", "notes.gmap",
                              "timeline.gmap", "parse_cache.bin"};
  for (const auto& name : kept) t.write(".tarv/graph/" + name, "x");
  t.write(".tarv/graph/repo-17.gmap", "x");
  t.write(".tarv/graph/repo-3-2.gmap", "x");
  t.mkdir(".tarv/graph/repo-5.gmap");
  t.write(".tarv/repo-9.gmap", "x");
  t.write(".tarv/cells.jsonl", "");
  t.write(".ai/veldmap/manifest.json", R"({"shards":[{"path":"repo-1.gmap"}]})");
  t.write(".ai/veldmap/repo-2.gmap", "old");

  StderrCapture err;
  ASSERT_FALSE(save_default(r, t.root()));
  const std::string lines = err.take();
  EXPECT_FALSE(fs::exists(t.path(".tarv/graph/repo-17.gmap")));
  EXPECT_FALSE(fs::exists(t.path(".tarv/graph/repo-3-2.gmap")));
  EXPECT_FALSE(fs::exists(t.path(".tarv/repo-9.gmap")));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(t.path(".tarv/graph/" + name))) << name;
  EXPECT_TRUE(fs::is_directory(t.path(".tarv/graph/repo-5.gmap")));
  EXPECT_TRUE(fs::exists(t.path(".tarv/cells.jsonl")));
  EXPECT_NE(lines.find("[gmap] removed 2 orphan shard(s) from " + default_layout_dir(t.root()).string()),
            std::string::npos)
      << lines;
  // The legacy layout is named once and left exactly as it was.
  const std::string legacy = "[gmap] legacy layout ignored: " + (t.root() / ".ai" / "veldmap").string() +
                             " (0.5.0 reads and writes .tarv/graph; safe to delete)";
  EXPECT_NE(lines.find(legacy), std::string::npos) << lines;
  EXPECT_EQ(lines.find(legacy), lines.rfind(legacy));
  EXPECT_EQ(slurp(t.path(".ai/veldmap/repo-2.gmap")), "old");
}

// The names and bytes of every file of a directory.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = slurp(e.path());
  return out;
}

// Writes fail past `bytes` bytes per file while it lives, as on a full disk
// (EFBIG instead of a signal).
struct FileSizeCap {
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved);
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = saved;
    cap.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
  }
  struct rlimit saved {};
  void (*old_handler)(int) = nullptr;
};

// A save whose shard cannot be written in full fails: the layout keeps
// every file it had, byte for byte, and no part of the new shard is left
// behind. Saved again once the writes succeed, it is complete, and a save
// after that writes no shard.
TEST(PersistGraph, AFailedStreamedWriteLeavesThePreviousLayoutWhole) {
  TempTree t;
  go_repo(t);
  const fs::path dir = default_layout_dir(t.root());
  {
    const build::GenerateResult first = built(t.root());
    StderrCapture err;
    ASSERT_FALSE(save_default(first, t.root()));
  }
  const std::map<std::string, std::string> before = files_of(dir);
  t.write("extra.go", "package main\n\nfunc extra() { serve() }\n");
  const build::GenerateResult second = built(t.root());
  Status failed;
  {
    StderrCapture err;
    FileSizeCap cap(1024);
    failed = save_default(second, t.root());
  }
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find("persist to"), std::string::npos) << *failed;
  EXPECT_EQ(files_of(dir), before);

  {
    StderrCapture err;
    ASSERT_FALSE(save_default(second, t.root()));
  }
  EXPECT_NE(files_of(dir), before);
  EXPECT_TRUE(tarv_store::layout::read_merged_sharded_meta(dir).ok());
  const char* was = std::getenv("TARV_STORE_VERBOSE");
  ::setenv("TARV_STORE_VERBOSE", "1", 1);
  StderrCapture again;
  const Status unchanged = save_default(second, t.root());
  const std::string lines = again.take();
  if (was) ::setenv("TARV_STORE_VERBOSE", was, 1); else ::unsetenv("TARV_STORE_VERBOSE");
  ASSERT_FALSE(unchanged);
  EXPECT_NE(lines.find(" 0 written, manifest unchanged"), std::string::npos) << lines;
}

TEST(PersistLayout, WritesAnyDirectoryWithoutGitignoreAndReportsWriterErrors) {
  TempTree t;
  go_repo(t, "repo");
  const build::GenerateResult r = built(t.path("repo"));
  const fs::path out = t.path("out");
  const LayoutMeta meta = layout_meta(r.labels, r.roots, r.parse_errors, out);
  ASSERT_EQ(meta.repos.size(), 1u);
  EXPECT_EQ(meta.repos[0].root, "../repo");
  StderrCapture err;
  ASSERT_FALSE(persist_layout(r.graph, meta, out, "py"));
  err.take();
  EXPECT_TRUE(fs::exists(out / "manifest.json"));
  EXPECT_FALSE(fs::exists(out / ".gitignore"));

  t.write("blocked", "a file, not a directory");
  StderrCapture err2;
  Status e = persist_layout(r.graph, meta, t.path("blocked/inner"), "py");
  err2.take();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("py: persist to " + t.path("blocked/inner").string() + ": ", 0), 0u) << *e;
}

TEST(Paths, RelativeRootsAndLenientAbsolutes) {
  TempTree t;
  t.mkdir("repo/.tarv/graph");
  t.mkdir("real");
  t.symlink(t.path("real").string(), "link");
  const fs::path root = fs::canonical(t.root());
  struct Row {
    fs::path base, target;
    std::optional<std::string> want;
  } rows[] = {
      {t.path("repo/.tarv/graph"), t.path("repo"), "../.."},
      {t.path("repo"), t.path("repo"), "."},
      {t.path("repo"), t.path("repo/sub/dir"), "sub/dir"},
      {t.path("repo/missing/deeper"), t.path("repo"), "../.."},
      {t.path("repo"), t.path("link"), "../real"},
      {t.path("repo"), t.path(std::string("bad\xff")), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(relative_root(row.base, row.target), row.want) << row.target;
  EXPECT_EQ(lenient_absolute(t.path("repo/missing/../x")), root / "repo" / "x");
  EXPECT_EQ(lenient_absolute(t.path("link/new")), root / "real" / "new");
}

TEST(Paths, RevisionFromGitDirsAndGitdirFiles) {
  TempTree t;
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  // A plain checkout on a branch stored as a loose ref.
  t.write("one/.git/HEAD", "ref: refs/heads/main\n");
  t.write("one/.git/refs/heads/main", a + "\n");
  t.mkdir("one/src");
  EXPECT_EQ(checkout_rev(t.path("one/src")), a);
  // A worktree: a `.git` file with a relative gitdir, refs in the common directory's packed refs.
  t.write("main/.git/packed-refs", "# pack-refs with: peeled\n" + b + " refs/heads/feature\n");
  t.write("main/.git/worktrees/wt/HEAD", "ref: refs/heads/feature\n");
  t.write("main/.git/worktrees/wt/commondir", "../..\n");
  t.write("wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
  t.write("main/.git/worktrees/wt/gitdir", t.path("wt/.git").string() + "\n");
  EXPECT_EQ(checkout_rev(t.path("wt")), b);
  // A `.git` file naming another checkout's git directory borrows its history.
  t.write("thief/.git", "gitdir: " + t.path("one/.git").string() + "\n");
  EXPECT_EQ(checkout_rev(t.path("thief")), std::nullopt);
  // A `.git` directory without HEAD is passed over; the search goes on upward.
  t.write("outer/.git/HEAD", c + "\n");
  t.mkdir("outer/inner/.git");
  EXPECT_EQ(checkout_rev(t.path("outer/inner")), c);
  // A ref that climbs out of the git directory is not followed.
  t.write("evil/.git/HEAD", "ref: ../../one/.git/refs/heads/main\n");
  EXPECT_EQ(checkout_rev(t.path("evil")), std::nullopt);
}

TEST(Paths, ManifestTimeOnlyMovesForward) {
  TempTree t;
  t.write("m/manifest.json", "{}");
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec later = now, earlier = now;
  later.tv_sec += 100;
  earlier.tv_sec -= 100;
  settle_manifest_mtime(t.path("m"), later);
  EXPECT_TRUE(same_time(mtime_of(t.path("m/manifest.json")), later));
  settle_manifest_mtime(t.path("m"), earlier);
  EXPECT_TRUE(same_time(mtime_of(t.path("m/manifest.json")), later));
}

// ---- loading or rebuilding ----------------------------------------------------------

struct NoPersist {
  explicit NoPersist(const char* value) { ::setenv("TARV_NO_PERSIST", value, 1); }
  ~NoPersist() { ::unsetenv("TARV_NO_PERSIST"); }
};

std::string load_error(const fs::path& dir, std::optional<fs::path> repo, bool rebuild) {
  StderrCapture err;
  auto r = load_or_rebuild(dir, repo, rebuild);
  err.take();
  if (auto* e = std::get_if<LoadError>(&r)) return e->display();
  return "loaded";
}

TEST(LoadOrRebuild, FreshLayoutLoadsWithoutWriting) {
  TempTree t;
  go_repo(t);
  const build::GenerateResult r = built(t.root());
  {
    StderrCapture err;
    ASSERT_FALSE(save_default(r, t.root()));
    err.take();
  }
  const fs::path dir = default_layout_dir(t.root());
  const auto manifest_time = mtime_of(dir / "manifest.json");
  StderrCapture err;
  auto loaded = load_or_rebuild(dir, std::nullopt, true);
  const std::string lines = err.take();
  ASSERT_TRUE(std::holds_alternative<Loaded>(loaded)) << std::get<LoadError>(loaded).display();
  const Loaded& l = std::get<Loaded>(loaded);
  EXPECT_FALSE(l.rebuild_reason);
  EXPECT_EQ(l.result.graph, r.graph);
  EXPECT_EQ(l.result.labels, r.labels);
  EXPECT_EQ(l.result.roots.begin()->second, fs::canonical(t.root()).string());
  EXPECT_NE(lines.find("[gmap] loaded " + dir.string() + ": repos=1 labeled=1 parse_errors=0"), std::string::npos);
  EXPECT_EQ(lines.find("rebuilt"), std::string::npos);
  EXPECT_TRUE(same_time(mtime_of(dir / "manifest.json"), manifest_time));
}

TEST(LoadOrRebuild, ReasonsAndRefusals) {
  TempTree t;
  go_repo(t, "repo");
  const fs::path repo = t.path("repo");
  const fs::path dir = default_layout_dir(repo);
  const std::string d = dir.string();

  // No layout: refused without a repository, rebuilt and written with one.
  EXPECT_EQ(load_error(dir, std::nullopt, true), d + ": needs rebuild (no layout); pass repo_path to rebuild it");
  {
    StderrCapture err;
    auto r = load_or_rebuild(dir, repo, true);
    const std::string lines = err.take();
    ASSERT_TRUE(std::holds_alternative<Loaded>(r));
    EXPECT_EQ(std::get<Loaded>(r).rebuild_reason, "no layout");
    EXPECT_NE(lines.find("[gmap] rebuilt " + d + " (no layout)"), std::string::npos) << lines;
    EXPECT_TRUE(fs::exists(dir / "manifest.json"));
  }
  EXPECT_EQ(load_error(dir, std::nullopt, true), "loaded");

  // Sources newer than the manifest: stale; refusing to rebuild says so.
  touch_by(dir / "manifest.json", -10);
  {
    // The layout is read while the sources are looked at, but a stale one
    // is never reported as loaded.
    StderrCapture err;
    auto r = load_or_rebuild(dir, std::nullopt, false);
    const std::string lines = err.take();
    ASSERT_TRUE(std::holds_alternative<LoadError>(r));
    EXPECT_EQ(std::get<LoadError>(r).display(),
              d + ": needs rebuild (stale: sources changed since the layout was written); rebuild disabled by the caller");
    EXPECT_EQ(lines.find("[gmap] loaded"), std::string::npos) << lines;
  }
  // A shard damaged as well: the sources' change is still the reason given,
  // though the shards are read while the sources are looked at.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".gmap") {
      std::string bytes = slurp(e.path());
      bytes[bytes.size() / 2] ^= 0x5a;
      std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << bytes;
    }
  touch_by(dir / "manifest.json", -10);
  EXPECT_EQ(load_error(dir, std::nullopt, false),
            d + ": needs rebuild (stale: sources changed since the layout was written); rebuild disabled by the caller");
  // Rebuilt from the recorded root (this is that root's default layout), and
  // the manifest ends no earlier than the rebuild began.
  EXPECT_EQ(load_error(dir, std::nullopt, true), "loaded");
  EXPECT_EQ(load_error(dir, std::nullopt, false), "loaded");

  // Another engine build's stamp.
  std::string manifest = slurp(dir / "manifest.json");
  const std::string stamp(tarv_core::build_stamp());
  const std::string other = manifest.replace(manifest.find(stamp), stamp.size(), "0.0.1+p0000000000000000");
  t.write("repo/.tarv/graph/manifest.json", other);
  EXPECT_EQ(load_error(dir, std::nullopt, false),
            d + ": needs rebuild (written by another tarv build (0.0.1+p0000000000000000)); rebuild disabled by the "
                "caller");

  // A manifest that does not parse takes the store's reason.
  t.write("repo/.tarv/graph/manifest.json", "{ not json");
  EXPECT_NE(load_error(dir, std::nullopt, true).find("; pass repo_path to rebuild it"), std::string::npos);
  EXPECT_EQ(load_error(dir, repo, true), "loaded");

  // The schema of another format version.
  manifest = slurp(dir / "manifest.json");
  manifest.replace(manifest.find("\"schema_version\": 2"), 19, "\"schema_version\": 1");
  t.write("repo/.tarv/graph/manifest.json", manifest);
  EXPECT_EQ(load_error(dir, repo, false),
            d + ": needs rebuild (old format (manifest schema 1, this build reads 2)); rebuild disabled by the caller");

  // A missing root.
  EXPECT_EQ(load_error(dir, t.path("gone"), true),
            d + ": needs rebuild (old format (manifest schema 1, this build reads 2)); cannot rebuild: repo root " +
                t.path("gone").string() + " does not exist");
}

TEST(LoadOrRebuild, ACopiedLayoutNeverRebuildsIntoItsRecordedRoot) {
  TempTree t;
  go_repo(t, "repo");
  const fs::path repo = t.path("repo");
  const build::GenerateResult r = built(repo);
  const fs::path copy = t.path("copy");
  {
    StderrCapture err;
    ASSERT_FALSE(persist_layout(r.graph, layout_meta(r.labels, r.roots, r.parse_errors, copy), copy, "py"));
    err.take();
  }
  EXPECT_EQ(load_error(copy, std::nullopt, true), "loaded");
  touch_by(copy / "manifest.json", -10);
  // The recorded root is read to test staleness, but a rebuild (which would
  // write the root's parse cache) needs the caller to name the repository.
  EXPECT_EQ(load_error(copy, std::nullopt, true),
            copy.string() + ": needs rebuild (stale: sources changed since the layout was written); pass repo_path to "
                            "rebuild it");
  EXPECT_FALSE(fs::exists(repo / ".tarv"));
  EXPECT_EQ(load_error(copy, repo, true), "loaded");
}

// A manifest that records one repository twice (the same root, or the same
// directory spelt another way) names one checkout: it is rebuilt once, not
// built twice into a graph of doubled nodes that is then served as current.
TEST(LoadOrRebuild, ARepeatedRepositoryRecordIsRebuiltOnce) {
  TempTree t;
  go_repo(t, "repo");
  const fs::path repo = t.path("repo");
  const build::GenerateResult r = built(repo);
  {
    StderrCapture err;
    ASSERT_FALSE(save_default(r, repo));
    err.take();
  }
  const fs::path dir = default_layout_dir(repo);
  std::string manifest = slurp(dir / "manifest.json");
  const size_t from = manifest.find("    {\n      \"id\"", manifest.find("\"repos\""));
  const size_t to = manifest.find("    }", from) + 5;
  ASSERT_NE(from, std::string::npos);
  std::string record = manifest.substr(from, to - from);
  std::string respelt = record;
  respelt.replace(respelt.find("\"../..\""), 7, "\"../../.\"");
  manifest.insert(to, ",\n" + record + ",\n" + respelt);
  t.write("repo/.tarv/graph/manifest.json", manifest);
  touch_by(dir / "manifest.json", -10);
  StderrCapture err;
  auto loaded = load_or_rebuild(dir, std::nullopt, true);
  err.take();
  ASSERT_TRUE(std::holds_alternative<Loaded>(loaded)) << std::get<LoadError>(loaded).display();
  EXPECT_TRUE(std::get<Loaded>(loaded).rebuild_reason);
  EXPECT_EQ(std::get<Loaded>(loaded).result.graph.repos.size(), r.graph.repos.size());
  EXPECT_EQ(std::get<Loaded>(loaded).result.graph, r.graph);
}

fs::path edited_during_rebuild;

TEST(LoadOrRebuild, AnEditWhileTheRebuildRanLeavesTheWrittenLayoutStale) {
  TempTree t;
  go_repo(t);
  edited_during_rebuild = t.path("main.go");
  rebuilt_before_write = [] {
    std::ofstream(edited_during_rebuild, std::ios::app) << "\nfunc later() {}\n";
    touch_by(edited_during_rebuild, 0);
  };
  const fs::path dir = default_layout_dir(t.root());
  StderrCapture err;
  auto r = load_or_rebuild(dir, t.root(), true);
  rebuilt_before_write = nullptr;
  const std::string lines = err.take();
  ASSERT_TRUE(std::holds_alternative<Loaded>(r)) << std::get<LoadError>(r).display();
  EXPECT_NE(lines.find("left stale"), std::string::npos) << lines;
  EXPECT_TRUE(tarv_store::layout::is_gmap_stale(dir, t.root()));
  // Nothing edited meanwhile: the rebuild's layout stands.
  StderrCapture again;
  ASSERT_TRUE(std::holds_alternative<Loaded>(load_or_rebuild(dir, t.root(), true)));
  EXPECT_EQ(again.take().find("left stale"), std::string::npos);
  EXPECT_FALSE(tarv_store::layout::is_gmap_stale(dir, t.root()));
}

TEST(LoadOrRebuild, NoPersistRebuildsInMemoryOnlyWhenExactlyOne) {
  TempTree t;
  go_repo(t, "a");
  go_repo(t, "b");
  {
    NoPersist off("1");
    StderrCapture err;
    auto r = load_or_rebuild(t.path("a/out"), t.path("a"), true);
    const std::string lines = err.take();
    ASSERT_TRUE(std::holds_alternative<Loaded>(r));
    EXPECT_NE(lines.find("[gmap] rebuilt "), std::string::npos);
    EXPECT_FALSE(fs::exists(t.path("a/out")));
    EXPECT_FALSE(fs::exists(t.path("a/.tarv")));
  }
  {
    NoPersist on("true");
    EXPECT_EQ(load_error(t.path("b/out"), t.path("b"), true), "loaded");
    EXPECT_TRUE(fs::exists(t.path("b/out/manifest.json")));
  }
}

TEST(LoadError, FromStoreErrors) {
  const auto missing = LoadError::from_store("/l", tarv_store::error::StoreError::missing_shard("repo-1"));
  EXPECT_TRUE(missing.needs_rebuild);
  EXPECT_EQ(missing.display(), "/l: " + *tarv_store::error::StoreError::missing_shard("repo-1").rebuild_reason() +
                                   " - rebuild the graph");
  const auto denied =
      LoadError::from_store("/l", tarv_store::error::StoreError::io(std::make_error_code(std::errc::permission_denied),
                                                                    "Permission denied"));
  EXPECT_FALSE(denied.needs_rebuild);
  EXPECT_EQ(denied.hint, "");
}

}  // namespace persist_test
}  // namespace tarv_engine::persist
