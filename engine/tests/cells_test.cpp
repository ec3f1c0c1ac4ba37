#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/persist/cells.h"
#include "engine/src/persist/persist.h"
#include "store/src/staleness.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_store::cells {
namespace cells_test {

namespace fs = std::filesystem;
namespace ct = tarv_code_domain::cell_type;
using tarv_testing::StderrCapture;
using tarv_testing::TempTree;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

CellWrite entry_write(std::string qname, tarv_core::CellTypeId type, std::string_view json) {
  auto v = tarv_core::json::parse(json);
  EXPECT_TRUE(v.ok()) << json;
  return CellWrite{std::move(qname), std::nullopt, std::nullopt, CellWrite::Entry{std::move(v).value()}, type};
}

CellWrite vector_write(std::string qname, std::string bytes) {
  return CellWrite{std::move(qname), std::nullopt, std::nullopt, CellWrite::Vector{std::move(bytes), "m", std::nullopt},
                   ct::VECTOR};
}

// The outcome's JSON, or "error: <display>".
std::string write(const fs::path& repo, const CellWrite& w, const Redactor& redact = default_redactor()) {
  StderrCapture err;
  auto r = write_cell(repo, tarv_engine::persist::default_layout_dir(repo), std::nullopt, w, redact);
  err.take();
  if (auto* e = std::get_if<StoreError>(&r)) return "error: " + e->display();
  return std::get<CellWriteOutcome>(r).to_json();
}

std::string remove(const fs::path& repo, const CellRemoval& removal) {
  StderrCapture err;
  auto r = remove_cell_entry(repo, tarv_engine::persist::default_layout_dir(repo), std::nullopt, removal);
  err.take();
  if (auto* e = std::get_if<StoreError>(&r)) return "error: " + e->display();
  const auto& o = std::get<std::optional<CellWriteOutcome>>(r);
  return o ? o->to_json() : "none";
}

// A one-repository Go checkout saved as its default layout; `serve` is the
// qname of one of its functions.
struct SavedRepo {
  TempTree t;
  std::string serve;

  explicit SavedRepo(bool save = true) {
    t.write("go.mod", "module example.com/shop\n");
    t.write("main.go", "package main\n\nfunc main() { serve() }\n\nfunc serve() {}\n");
    auto r = tarv_engine::build::generate_one_opts(t.str(), false, {});
    auto& built = r.value();
    for (const auto& g : built.graph.repos)
      for (const auto& [id, name] : g.nav.node_names)
        if (name == "serve") serve = g.nav.node_qnames.at(id);
    if (save) {
      StderrCapture err;
      EXPECT_FALSE(tarv_engine::persist::persist_graph(built.graph, built.labels, built.roots, built.parse_errors,
                                                       tarv_engine::persist::default_layout_dir(t.root()), "py"));
      err.take();
    }
  }
  const fs::path& root() const { return t.root(); }
};

TEST(WriteCell, OutcomeAndSideFileWithoutALayout) {
  TempTree t;
  EXPECT_EQ(write(t.root(), entry_write("pkg.f", ct::DECISION, R"({"id":"d1","title":"Use queues"})")),
            R"({"qname":"pkg.f","cell":"DECISION","kind":null,"hint":null,"entry_id":"d1",)"
            R"("entry":{"id":"d1","source":"api","title":"Use queues"},"rows":1,"target":"pending","tier":null,)"
            R"("node":null,"write_through":"no_gmap","redacted":0})");
  // A null source is the default too; an explicit one stays.
  EXPECT_NE(write(t.root(), entry_write("pkg.f", ct::DECISION, R"({"id":"d2","title":"x","source":null})"))
                .find(R"("source":"api")"),
            std::string::npos);
  EXPECT_NE(write(t.root(), entry_write("pkg.f", ct::DECISION, R"({"id":"d3","title":"x","source":"adr"})"))
                .find(R"("source":"adr")"),
            std::string::npos);
  // The same row key replaces its row.
  EXPECT_NE(write(t.root(), entry_write("pkg.f", ct::DECISION, R"({"id":"d1","title":"Use streams"})")).find(R"("rows":3)"),
            std::string::npos);
  // Rows are written sorted by key whatever the order they were added in.
  write(t.root(), entry_write("a.first", ct::DECISION, R"({"id":"z","title":"x"})"));
  const std::string cells = slurp(t.path(".tarv/cells.jsonl"));
  EXPECT_LT(cells.find("a.first"), cells.find("pkg.f"));
  EXPECT_NE(cells.find("Use streams"), std::string::npos);
  EXPECT_EQ(cells.find("Use queues"), std::string::npos);
}

TEST(WriteCell, ConvIdsCountOnlyAllDigitIdsOfTheSameSource) {
  TempTree t;
  auto id_of = [&](std::string_view entry) {
    std::string out = write(t.root(), entry_write("q", ct::CONV, entry));
    size_t at = out.find(R"("entry_id":")");
    return at == std::string::npos ? out : out.substr(at + 12, out.find('"', at + 12) - at - 12);
  };
  EXPECT_EQ(id_of(R"({"text":"one"})"), "1");
  EXPECT_EQ(id_of(R"({"text":"two"})"), "2");
  EXPECT_EQ(id_of(R"({"text":"x","id":"41"})"), "41");
  EXPECT_EQ(id_of(R"({"text":"x","id":"4a2"})"), "4a2");
  EXPECT_EQ(id_of(R"({"text":"x","id":"-99"})"), "-99");
  EXPECT_EQ(id_of(R"({"text":"three"})"), "42");
  EXPECT_EQ(id_of(R"({"text":"other source","source":"adr"})"), "1");
}

TEST(WriteCell, Refusals) {
  TempTree t;
  struct Row {
    CellWrite write;
    std::string want;
  } rows[] = {
      {entry_write("q", ct::POSITION, "{}"),
       "error: invalid cell write: cell type POSITION is not writable (WRITABLE: CONSTRAINT | DECISION | CONV | VECTOR); "
       "every other type is owned by an extractor or a build pass"},
      {entry_write("q", ct::DECISION, R"({"id":"d","title":"t"})").with_kind("function"),
       "error: invalid cell write: unknown node kind \"function\""},
      {entry_write("q", ct::VECTOR, "{}"),
       "error: invalid cell write: cell type VECTOR does not take this payload: VECTOR takes bytes, CONSTRAINT / DECISION / "
       "CONV a JSON entry"},
      {entry_write("q", ct::DECISION, "[1]"), "error: invalid cell write: a DECISION entry must be a JSON object"},
      {entry_write("q", ct::DECISION, R"({"id":"d"})"), "error: invalid cell write: a DECISION needs `title` or `text`"},
  };
  for (const Row& row : rows) EXPECT_EQ(write(t.root(), row.write), row.want);
  CellWrite short_vector = vector_write("q", "abc");
  std::get<CellWrite::Vector>(short_vector.payload).dims = 2;
  EXPECT_EQ(write(t.root(), short_vector).rfind("error: invalid cell write: ", 0), 0u);
  EXPECT_FALSE(fs::exists(t.path(".tarv/cells.jsonl")));
}

TEST(WriteCell, AMalformedSideFileLineRefusesEveryWriteAndIsKept) {
  TempTree t;
  const std::string text = "{\"qname\":\"a\",\"cell\":\"DECISION\",\"entry\":{}}\nnot json\n";
  t.write(".tarv/cells.jsonl", text);
  const std::string out = write(t.root(), entry_write("q", ct::DECISION, R"({"id":"d","title":"t"})"));
  EXPECT_EQ(out.rfind("error: invalid cell write: " + t.path(".tarv/cells.jsonl").string() + " has 1 unreadable line(s) (first: ",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("); fix or remove them"), std::string::npos);
  EXPECT_EQ(slurp(t.path(".tarv/cells.jsonl")), text);
}

TEST(WriteCell, VectorsAreReplacedByQname) {
  TempTree t;
  const std::string four(4, '\1');
  write(t.root(), vector_write("b", four));
  write(t.root(), vector_write("a", four).with_kind("FUNCTION"));
  EXPECT_NE(write(t.root(), vector_write("a", std::string(8, '\2'))).find(R"("rows":2)"), std::string::npos);
  const std::string vectors = slurp(t.path(".tarv/vectors.jsonl"));
  EXPECT_LT(vectors.find("\"a\""), vectors.find("\"b\""));
  EXPECT_NE(vectors.find("AgICAgICAgI="), std::string::npos);
}

TEST(WriteCell, EveryUserStringIsRedactedButTheStructuralMembers) {
  TempTree t;
  const Redactor mask = [](std::string_view s) {
    std::string out(s);
    size_t n = 0;
    for (size_t at; (at = out.find("hunter2")) != std::string::npos; ++n) out.replace(at, 7, "***");
    return std::pair<std::string, size_t>(out, n);
  };
  const std::string out =
      write(t.root(),
            entry_write("q", ct::DECISION,
                        R"({"id":"hunter2","title":"pw hunter2","rationale":"hunter2","notes":["a hunter2"],)"
                        R"("status":"hunter2","links":{"x":"hunter2 hunter2"}})"),
            mask);
  EXPECT_NE(out.find(R"("redacted":5)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("id":"hunter2")"), std::string::npos);
  EXPECT_NE(out.find(R"("status":"hunter2")"), std::string::npos);
  EXPECT_NE(out.find(R"("rationale":"***")"), std::string::npos);
  EXPECT_NE(out.find(R"("links":{"x":"*** ***"})"), std::string::npos);
  const std::string stored = slurp(t.path(".tarv/cells.jsonl"));
  EXPECT_EQ(stored.find("pw hunter2"), std::string::npos);
  EXPECT_EQ(stored.find("a hunter2"), std::string::npos);
}

// A value stored under a secret-looking name is masked whole, at any depth,
// while the other members stay byte for byte.
TEST(WriteCell, ValuesOfSecretLookingMembersAreMasked) {
  struct Case {
    std::string_view entry, stored;
    int redacted;
  };
  const Case cases[] = {
      {R"({"id":"a","title":"t","password":"hunter2"})", R"({"id":"a","password":"***","source":"api","title":"t"})", 1},
      {R"({"id":"a","title":"t","secret":"abc123456789","api-key":"k1"})",
       R"({"api-key":"***","id":"a","secret":"***","source":"api","title":"t"})", 2},
      {R"({"id":"a","title":"t","links":{"DbPassword":"p"},"tokens":["t"]})",
       R"({"id":"a","links":{"DbPassword":"***"},"source":"api","title":"t","tokens":["t"]})", 1},
      // Nothing to hide: empty, already masked, not a string, not a secret name.
      {R"({"id":"a","title":"t","password":"","token":"***","secret":7,"author":"hunter2"})",
       R"({"author":"hunter2","id":"a","password":"","secret":7,"source":"api","title":"t","token":"***"})", 0},
  };
  for (const Case& c : cases) {
    TempTree t;
    const std::string out = write(t.root(), entry_write("q", ct::DECISION, c.entry));
    EXPECT_NE(out.find(fmt::format(R"("entry":{},)", c.stored)), std::string::npos) << c.entry << "\n" << out;
    EXPECT_NE(out.find(fmt::format(R"("redacted":{}}})", c.redacted)), std::string::npos) << out;
    EXPECT_NE(slurp(t.path(".tarv/cells.jsonl")).find(c.stored), std::string::npos) << c.entry;
  }
}

TEST(WriteThrough, FreshLayoutTakesTheCellAndStaysFresh) {
  SavedRepo repo;
  ASSERT_FALSE(repo.serve.empty());
  const fs::path dir = tarv_engine::persist::default_layout_dir(repo.root());
  std::string out = write(repo.root(), entry_write(repo.serve, ct::DECISION, R"({"id":"d","title":"t"})"));
  EXPECT_NE(out.find(R"("target":"bound")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("write_through":"applied")"), std::string::npos);
  EXPECT_EQ(out.find(R"("hint":null)"), std::string::npos);
  EXPECT_EQ(out.find(R"("node":null)"), std::string::npos);
  // The layout now carries the cell and is still current.
  EXPECT_FALSE(layout::is_gmap_stale(dir, repo.root()));
  {
    StderrCapture err;
    auto read = layout::read_merged_sharded_meta(dir);
    err.take();
    ASSERT_TRUE(read.ok());
    bool found = false;
    for (const auto& g : read->first.repos)
      for (const auto& n : g.nodes)
        if (const tarv_core::Cell* c = n.cell(ct::DECISION)) found = c->payload.str().find("\"d\"") != std::string::npos;
    EXPECT_TRUE(found);
  }
  // Removing the only entry removes the cell from the layout; kind and hint come from the row.
  out = remove(repo.root(), CellRemoval::with_kind(CellRemoval::entry(repo.serve, ct::DECISION, "api", "d"), "CLASS"));
  EXPECT_NE(out.find(R"("target":"bound")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("kind":null)"), std::string::npos);
  EXPECT_NE(out.find(R"("entry":{"id":"d","source":"api","title":"t"})"), std::string::npos);
  EXPECT_NE(out.find(R"("redacted":0})"), std::string::npos);
  {
    StderrCapture err;
    auto read = layout::read_merged_sharded_meta(dir);
    err.take();
    for (const auto& g : read->first.repos)
      for (const auto& n : g.nodes) EXPECT_EQ(n.cell(ct::DECISION), nullptr);
  }
  // An unknown qname still writes its row; the layout's graph is left as it
  // was, and it records the side file's new fingerprint.
  out = write(repo.root(), entry_write("nothing.here", ct::DECISION, R"({"id":"d","title":"t"})"));
  EXPECT_NE(out.find(R"("target":"orphaned","tier":null,"node":null,"write_through":"node_missing")"),
            std::string::npos)
      << out;
}

TEST(WriteThrough, ReasonsTheLayoutWasNotWritten) {
  SavedRepo repo;
  const fs::path dir = tarv_engine::persist::default_layout_dir(repo.root());
  // Stale: a source newer than the manifest.
  struct timespec old {};
  ::clock_gettime(CLOCK_REALTIME, &old);
  old.tv_sec -= 60;
  const struct timespec times[2] = {old, old};
  ::utimensat(AT_FDCWD, (dir / "manifest.json").c_str(), times, 0);
  EXPECT_NE(write(repo.root(), entry_write(repo.serve, ct::DECISION, R"({"id":"d","title":"t"})"))
                .find(R"("target":"pending","tier":null,"node":null,"write_through":"gmap_stale")"),
            std::string::npos);
  // Several repositories and none named.
  SavedRepo other(false);
  auto a = tarv_engine::build::generate_many_opts({repo.t.str(), other.t.str()}, false, {});
  auto& both = a.value();
  {
    StderrCapture err;
    ASSERT_FALSE(tarv_engine::persist::persist_layout(both.graph, {}, dir, "py"));
    err.take();
  }
  EXPECT_NE(write(repo.root(), entry_write(repo.serve, ct::DECISION, R"({"id":"d","title":"t"})"))
                .find(R"("write_through":"multi_repo")"),
            std::string::npos);
}

// A source rewritten within its old modification time (a tool that keeps
// times, a coarse clock) is no change to the scan, but its code spans no
// longer resolve: the write-through must leave such a layout for a rebuild
// rather than write its span-only CODE cells back as if they were current.
TEST(WriteThrough, ALayoutWhoseCodeSpansNoLongerResolveIsNotWritten) {
  SavedRepo repo;
  const fs::path dir = tarv_engine::persist::default_layout_dir(repo.root());
  const fs::path main = repo.t.path("main.go");
  struct stat file {}, root {};
  ASSERT_EQ(::stat(main.c_str(), &file), 0);
  ASSERT_EQ(::stat(repo.root().c_str(), &root), 0);
  repo.t.write("main.go", "package main\n\nfunc main() { serve() }\n\nfunc serve() { }\n");
  const struct timespec file_times[2] = {file.st_atim, file.st_mtim}, root_times[2] = {root.st_atim, root.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, main.c_str(), file_times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, repo.root().c_str(), root_times, 0), 0);
  ASSERT_FALSE(layout::is_gmap_stale(dir, repo.root()));
  const std::string manifest = slurp(dir / "manifest.json");
  EXPECT_NE(write(repo.root(), entry_write(repo.serve, ct::DECISION, R"({"id":"d","title":"t"})"))
                .find(R"("target":"pending","tier":null,"node":null,"write_through":"gmap_stale")"),
            std::string::npos);
  EXPECT_EQ(slurp(dir / "manifest.json"), manifest);
  StderrCapture err;
  auto read = layout::read_merged_sharded_counted(dir);
  err.take();
  ASSERT_TRUE(read.ok());
  EXPECT_GT(read->unresolved_spans, 0u);
}

// A side file changed behind the layout (edited by hand, checked out from
// another branch, or left by a writer stopped before its layout write) may
// have lost rows the layout still holds: the next write must leave the layout
// for a rebuild rather than write it back as current with those rows.
TEST(WriteThrough, ASideFileChangedBehindTheLayoutLeavesItForARebuild) {
  SavedRepo repo;
  const fs::path dir = tarv_engine::persist::default_layout_dir(repo.root());
  ASSERT_NE(write(repo.root(), entry_write(repo.serve, ct::DECISION, R"({"id":"gone","title":"t"})"))
                .find(R"("write_through":"applied")"),
            std::string::npos);
  repo.t.write(".tarv/cells.jsonl", "");
  const std::string manifest = slurp(dir / "manifest.json");
  EXPECT_NE(write(repo.root(), entry_write(repo.serve, ct::DECISION, R"({"id":"kept","title":"t"})"))
                .find(R"("target":"pending","tier":null,"node":null,"write_through":"gmap_stale")"),
            std::string::npos);
  EXPECT_EQ(slurp(dir / "manifest.json"), manifest);
  StderrCapture err;
  EXPECT_TRUE(layout::is_gmap_stale(dir, repo.root()));
  err.take();
}

TEST(RemoveCell, AnAbsentEntryChangesNothing) {
  TempTree t;
  write(t.root(), entry_write("q", ct::DECISION, R"({"id":"d","title":"t"})"));
  write(t.root(), vector_write("q", std::string(4, '\1')));
  const std::string before = slurp(t.path(".tarv/cells.jsonl"));
  EXPECT_EQ(remove(t.root(), CellRemoval::entry("q", ct::DECISION, "adr", "d")), "none");
  EXPECT_EQ(remove(t.root(), CellRemoval::entry("other", ct::DECISION, "api", "d")), "none");
  EXPECT_EQ(slurp(t.path(".tarv/cells.jsonl")), before);
  // A vector goes whatever the entry id says.
  EXPECT_NE(remove(t.root(), CellRemoval::entry("q", ct::VECTOR, "", "")).find(R"("entry_id":null,"entry":null,"rows":0)"),
            std::string::npos);
  EXPECT_EQ(remove(t.root(), CellRemoval::entry("q", ct::POSITION, "api", "d")).rfind("error: invalid cell write: ", 0), 0u);
}

// ---- the writer lock, across processes ------------------------------------------------

// Runs `body` in a child process; its exit status.
template <typename Body>
pid_t spawn(Body body) {
  fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = body();
    ::_exit(code);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(CellsLock, TwoProcessesWritingAtOnceLoseNoRow) {
  TempTree t;
  constexpr int kEach = 15;
  auto writer = [&](std::string prefix) {
    return [&t, prefix] {
      for (int i = 0; i < kEach; ++i) {
        // Retry while the other holds the lock: losing a race is not losing a row.
        for (int attempt = 0;; ++attempt) {
          auto w = entry_write(prefix + std::to_string(i), ct::DECISION, R"({"id":"d","title":"t"})");
          auto r = write_cell(t.root(), std::nullopt, std::nullopt, w);
          if (std::holds_alternative<CellWriteOutcome>(r)) break;
          if (attempt > 50) return 1;
        }
      }
      return 0;
    };
  };
  pid_t a = spawn(writer("a")), b = spawn(writer("b"));
  EXPECT_EQ(wait_for(a), 0);
  EXPECT_EQ(wait_for(b), 0);
  auto rows = tarv_code_domain::external_inputs::read_rows<CellRow>(t.path(".tarv/cells.jsonl"));
  EXPECT_TRUE(rows.problems.empty());
  EXPECT_EQ(rows.rows.size(), 2u * kEach);
}

TEST(CellsLock, AHeldLockFailsAfterTheRetriesAndADeadHoldersLockDoesNot) {
  TempTree t;
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t holder = spawn([&] {
    auto lock = CellsLock::take(t.root());
    char c = std::holds_alternative<CellsLock>(lock) ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    return 0;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const auto start = std::chrono::steady_clock::now();
  auto refused = CellsLock::take(t.root());
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<StoreError>(refused));
  EXPECT_EQ(std::get<StoreError>(refused).display(),
            "io: " + t.path(".tarv/cells.lock").string() +
                " is held by another writer (retry, or remove it if no writer is running)");
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(waited, std::chrono::seconds(3));
  // In one process a second take waits like any other writer.
  (void)!::write(done[1], "x", 1);
  EXPECT_EQ(wait_for(holder), 0);
  // The holder is gone: its lock file is still there, its lock is not.
  EXPECT_TRUE(fs::exists(t.path(".tarv/cells.lock")));
  auto taken = CellsLock::take(t.root());
  ASSERT_TRUE(std::holds_alternative<CellsLock>(taken));
  EXPECT_EQ(slurp(t.path(".tarv/cells.lock")), std::to_string(::getpid()) + "\n");
  EXPECT_TRUE(std::holds_alternative<StoreError>(CellsLock::take(t.root())));
}

TEST(CellsLock, ALinkedTarvDirectoryIsNotFollowed) {
  TempTree t;
  t.mkdir("elsewhere");
  t.mkdir("repo");
  t.symlink(t.path("elsewhere").string(), "repo/.tarv");
  EXPECT_EQ(write(t.path("repo"), entry_write("q", ct::DECISION, R"({"id":"d","title":"t"})")).rfind("error: io: ", 0),
            0u);
  EXPECT_TRUE(fs::is_empty(t.path("elsewhere")));
}

}  // namespace cells_test
}  // namespace tarv_store::cells
