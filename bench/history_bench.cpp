// Hotspots and co-change over a history of 5,000 commits, beside the git
// work a history capture spends reading that history.
//
// The repository is made once per process by a script fed to
// `git fast-import`: 400 files in 20 directories; each commit changes one to
// four files, the second file of a commit often the first one's partner, so
// the history holds real co-change pairs. The graph carries what the build
// ingests from such a history: module churn and symbol blame ATTN cells and
// CO_CHANGES edges with their pair counts.
//
//   BM_HistoryGitLog  the `git log --name-status` a history capture runs
//   BM_Hotspots       hotspots over the graph (PageRank included)
//   BM_Cochange       pairwise and multi-file rules and the answer for 3 files
//   BM_BlameCells     the blame ATTN cells of one generated file of 20,000
//                     functions whose blame holds 40,000 runs
//
// The share of git is BM_HistoryGitLog / (BM_HistoryGitLog + the analysis).
//
// The revision answers against a real tree: a copy of TARV_REV_BENCH_DIR
// (else Debian's Go sources, /usr/share/gocode/src) committed as one
// revision, then one line added to one file. Each row is one whole call on
// a warm parse cache, beside a cold build of the same tree:
//
//   BM_RevColdBuild      a build without the parse cache
//   BM_TestsForRev       tests_for_rev against HEAD
//   BM_ReviewVsRev       review_vs_rev against HEAD
//   BM_DiffImpactVsRev   diff_impact_vs_rev against HEAD
//   BM_ContractBreaksVsRev  contract_breaks_vs_rev against HEAD
//
// The renames of a working tree where most of a large revision is gone:
//
//   BM_DeclaredRenames/<files>/<deleted>  declared_renames against HEAD of a
//       revision of <files> files, 1,000 per directory, with the directories
//       of the first <deleted> files removed from the working tree and ten of
//       their files first moved into a new directory with `git mv`
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "activation/src/algo/splitmix.h"
#include "code-domain/src/cells/attn.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/history.h"
#include "engine/src/contracts/contract_breaks.h"
#include "engine/src/external/history.h"
#include "engine/src/history/cochange.h"
#include "engine/src/history/diff_impact.h"
#include "engine/src/history/git_rev.h"
#include "engine/src/history/hotspots.h"
#include "engine/src/history/review.h"
#include "engine/src/history/tests_for.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/pipeline/steps/heap_trim.h"

namespace {

namespace fs = std::filesystem;
namespace cells = tarv_code_domain::cells;
using tarv_core::NodeId;

constexpr int kCommits = 5000;
constexpr int kFiles = 400;

std::string file_name(int i) { return fmt::format("d{}/f{}.go", i % 20, i); }

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The fast-import script of the whole history.
std::string history_script() {
  tarv_activation::algo::SplitMix64 rng{42};
  std::string s;
  for (int c = 0; c < kCommits; ++c) {
    s += fmt::format("commit refs/heads/main\ncommitter t <t@example.com> {} +0000\ndata <<EOF\nc{}\nEOF\n",
                     1'600'000'000 + c * 60, c);
    int first = static_cast<int>(rng.next() % kFiles);
    std::set<int> touched{first};
    if (rng.next() % 3 != 0) touched.insert((first + 1) % kFiles);  // the partner
    int extra = static_cast<int>(rng.next() % 3);
    for (int i = 0; i < extra; ++i) touched.insert(static_cast<int>(rng.next() % kFiles));
    for (int f : touched) {
      std::string body = fmt::format("package d{}\n\nfunc F{}() int {{ return {} }}\n", f % 20, f, c);
      s += fmt::format("M 100644 inline {}\ndata {}\n{}\n", file_name(f), body.size(), body);
    }
  }
  return s;
}

struct Fixture {
  fs::path repo;
  std::vector<tarv_engine::history_signals::Transaction> transactions;
  tarv_graph::merged::MergedGraph graph;
  std::map<tarv_core::RepoId, std::string> roots;

  Fixture() {
    repo = fs::temp_directory_path() / fmt::format("tarv-history-bench-{}", ::getpid());
    fs::remove_all(repo);
    fs::create_directories(repo);
    run(fmt::format("git init -q -b main {}", repo.string()));
    fs::path script = repo / ".git" / "import.txt";
    {
      std::FILE* f = std::fopen(script.c_str(), "wb");
      std::string text = history_script();
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    run(fmt::format("git -C {} fast-import --quiet < {} && git -C {} checkout -q main", repo.string(),
                    script.string(), repo.string()));
    transactions = read_transactions(git_log());
    build_graph();
    roots[tarv_core::RepoId(1)] = repo.string();
  }
  ~Fixture() { fs::remove_all(repo); }

  std::string git_log() const {
    return run(fmt::format("git -C {} log --no-renames --name-only -z --format=%x01%H {}", repo.string(),
                           "--max-count=5000"));
  }

  static std::vector<tarv_engine::history_signals::Transaction> read_transactions(const std::string& log) {
    std::vector<tarv_engine::history_signals::Transaction> out;
    size_t at = 0;
    while (at < log.size()) {
      size_t next = log.find('\x01', at + 1);
      std::string_view rec(log.data() + at, (next == std::string::npos ? log.size() : next) - at);
      tarv_engine::history_signals::Transaction t;
      size_t nl = rec.find('\n');
      size_t p = nl == std::string_view::npos ? rec.size() : nl + 1;
      while (p < rec.size()) {
        size_t z = rec.find('\0', p);
        std::string_view path = rec.substr(p, (z == std::string_view::npos ? rec.size() : z) - p);
        if (!path.empty() && path != "\n") t.emplace(path.starts_with('\n') ? path.substr(1) : path);
        if (z == std::string_view::npos) break;
        p = z + 1;
      }
      if (!t.empty()) out.push_back(std::move(t));
      if (next == std::string::npos) break;
      at = next;
    }
    return out;
  }

  void build_graph() {
    namespace nk = tarv_code_domain::node_kind;
    namespace ec = tarv_code_domain::edge_category;
    std::map<std::string, uint32_t> commits;
    std::map<std::pair<std::string, std::string>, uint32_t> pairs;
    for (const auto& t : transactions) {
      for (const auto& p : t) ++commits[p];
      for (auto a = t.begin(); a != t.end(); ++a)
        for (auto b = std::next(a); b != t.end(); ++b) ++pairs[{*a, *b}];
    }
    auto& g = graph.repos.emplace_back();
    g.repo = tarv_core::RepoId(1);
    std::map<std::string, NodeId> module_of;
    for (int i = 0; i < kFiles; ++i) {
      std::string file = file_name(i);
      NodeId m(1000 + i), fn(100000 + i);
      module_of[file] = m;
      for (auto [id, kind, qname] : {std::tuple{m, nk::MODULE, file}, std::tuple{fn, nk::FUNCTION, file + "::F"}}) {
        tarv_core::Node n;
        n.id = id;
        n.repo = g.repo;
        cells::Position pos;
        pos.file = file;
        pos.start_line = 2;
        pos.end_line = 2;
        n.cells.push_back(cells::to_cell(pos));
        uint32_t c = commits[file];
        if (kind == nk::MODULE)
          n.cells.push_back(cells::to_cell(cells::ModuleAttn{"git", c, c * 3ull, c * 1ull, 1'600'000'000, 1'600'300'000, kCommits, std::nullopt}));
        else
          n.cells.push_back(cells::to_cell(cells::SymbolAttn{"git-blame", 1'600'300'000 - i, c / 2ull, std::nullopt}));
        g.nodes.push_back(std::move(n));
        g.nav.record(id, qname, qname, kind, kind == nk::MODULE ? std::nullopt : std::optional<NodeId>(m));
      }
      g.edges.push_back(tarv_core::Edge{NodeId(100000 + i), NodeId(100000 + (i * 7 + 3) % kFiles), ec::CALLS,
                                        tarv_core::Confidence::Strong, {}});
    }
    for (const auto& [pair, count] : pairs) {
      if (count < 2) continue;
      tarv_core::Edge e{module_of[pair.first], module_of[pair.second], ec::CO_CHANGES, tarv_core::Confidence::Weak, {}};
      e.cells.push_back(cells::to_cell(cells::PairAttn{count, 0, kCommits}));
      g.edges.push_back(std::move(e));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_HistoryGitLog(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::string log = f.git_log();
    benchmark::DoNotOptimize(log);
  }
  state.counters["commits"] = static_cast<double>(f.transactions.size());
}
BENCHMARK(BM_HistoryGitLog)->Unit(benchmark::kMillisecond);

void BM_Hotspots(benchmark::State& state) {
  Fixture& f = fixture();
  tarv_engine::hotspots::HotspotArgs args;
  for (auto _ : state) {
    auto h = tarv_engine::hotspots::hotspots(f.graph, args);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_Hotspots)->Unit(benchmark::kMillisecond);

void BM_Cochange(benchmark::State& state) {
  Fixture& f = fixture();
  namespace co = tarv_engine::cochange;
  std::vector<std::string> query = {file_name(10), file_name(11), file_name(200)};
  auto source = [&](const fs::path&) { return std::optional(f.transactions); };
  co::CochangeParams params;
  params.min_confidence_permille = 100;
  params.min_support = 2;
  for (auto _ : state) {
    co::Rules rules = co::pairwise_rules(f.graph, query, params.min_confidence_permille, params.min_support);
    co::MultiStats stats = co::multi_rules(f.graph, f.roots, query, params.min_confidence_permille,
                                           params.min_support, rules, source);
    auto answer = co::answer(f.graph, query, std::move(rules), params, stats, std::nullopt);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Cochange)->Unit(benchmark::kMillisecond);

void BM_BlameCells(benchmark::State& state) {
  namespace nk = tarv_code_domain::node_kind;
  namespace snap = tarv_code_domain::snapshots;
  constexpr int64_t kFunctions = 20'000;
  char dir[] = "/tmp/tarv-blame-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return state.SkipWithError("no scratch directory");
  const fs::path root = dir;
  std::vector<snap::BlameRun> runs;
  for (int64_t i = 0; i < 2 * kFunctions; ++i) runs.push_back({2 * i + 1, 2 * i + 2, 1'600'000'000 + i});
  auto written = snap::write_history(root, snap::HistoryMeta::make(std::string(40, 'a'), 100, std::nullopt, ""),
                                     {{"c1", 100, {{"gen.go", 1, 0, std::nullopt}}}}, {{"gen.go", std::move(runs)}});
  if (!written) return state.SkipWithError(written.error().message.c_str());
  tarv_engine::external::RepoInputs inputs;
  inputs.root = root.string();
  inputs.label = "gen";
  inputs.repo = tarv_core::RepoId(1);
  tarv_graph::merged::MergedGraph base;
  auto& g = base.repos.emplace_back();
  g.repo = inputs.repo;
  for (int64_t i = 0; i < kFunctions; ++i) {
    tarv_core::Node n;
    n.id = NodeId(static_cast<uint64_t>(i) + 1);
    n.repo = g.repo;
    cells::Position pos;
    pos.file = "gen.go";
    pos.start_line = 4 * i;
    pos.end_line = 4 * i + 3;
    n.cells.push_back(cells::to_cell(pos));
    g.nav.record(n.id, fmt::format("F{}", i), fmt::format("gen::F{}", i), nk::FUNCTION, std::nullopt);
    g.nodes.push_back(std::move(n));
  }
  for (auto _ : state) {
    state.PauseTiming();
    tarv_graph::merged::MergedGraph graph = base;
    state.ResumeTiming();
    benchmark::DoNotOptimize(tarv_engine::external::history::history_cells(graph, inputs));
  }
  fs::remove_all(root);
}
BENCHMARK(BM_BlameCells)->Unit(benchmark::kMillisecond)->Iterations(5);

// The revision tree: made once per process, removed at exit.
struct RevTree {
  fs::path repo;
  bool ok = false;

  RevTree() {
    const char* env = std::getenv("TARV_REV_BENCH_DIR");
    const fs::path source = env && *env ? fs::path(env) : fs::path("/usr/share/gocode/src");
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return;
    repo = fs::temp_directory_path() / fmt::format("tarv-rev-bench-{}", ::getpid());
    fs::copy(source, repo, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
    if (ec) return;
    const std::string q = "'" + repo.string() + "'";
    run("git -C " + q + " init -q && git -C " + q + " add -A && git -C " + q +
        " -c user.name=b -c user.email=b@example.com commit -qm base");
    // One line added to the first Go file in path order.
    std::vector<fs::path> go;
    for (auto it = fs::recursive_directory_iterator(repo, ec); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file() && it->path().extension() == ".go" &&
          it->path().string().find("/.git/") == std::string::npos)
        go.push_back(it->path());
    if (go.empty()) return;
    std::sort(go.begin(), go.end());
    FILE* f = std::fopen(go.front().c_str(), "a");
    if (!f) return;
    std::fputs("\nfunc revBenchProbe() int { return 1 }\n", f);
    std::fclose(f);
    ok = true;
  }
  ~RevTree() {
    std::error_code ec;
    if (!repo.empty()) fs::remove_all(repo, ec);
  }
};

RevTree& rev_tree() {
  static RevTree t;
  return t;
}

void BM_RevColdBuild(benchmark::State& state) {
  RevTree& t = rev_tree();
  if (!t.ok) return state.SkipWithError("no revision tree");
  for (auto _ : state) {
    auto r = tarv_engine::build::generate_one_inner(t.repo.string(), t.repo.string(), nullptr, {});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RevColdBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

// One call first fills the parse cache; the measured calls find it warm.
template <typename Call>
void rev_rows(benchmark::State& state, Call&& call) {
  RevTree& t = rev_tree();
  if (!t.ok) return state.SkipWithError("no revision tree");
  if (!call(t.repo.string())) return state.SkipWithError("the call failed");
  tarv_engine::build::heap_trim::process_trim().wait_released();
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(t.repo.string()));
    // The graphs a call lets go are freed while its caller reads the
    // answer; the next call starts once they are.
    state.PauseTiming();
    tarv_engine::build::heap_trim::process_trim().wait_released();
    state.ResumeTiming();
  }
}

void BM_TestsForRev(benchmark::State& state) {
  rev_rows(state, [](const std::string& repo) {
    return tarv_engine::tests_for::tests_for_rev(repo, "HEAD", {}).ok();
  });
}
BENCHMARK(BM_TestsForRev)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReviewVsRev(benchmark::State& state) {
  rev_rows(state, [](const std::string& repo) { return tarv_engine::review::review_vs_rev(repo, "HEAD", {}).ok(); });
}
BENCHMARK(BM_ReviewVsRev)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DiffImpactVsRev(benchmark::State& state) {
  rev_rows(state, [](const std::string& repo) {
    return tarv_engine::diff_impact::diff_impact_vs_rev(repo, "HEAD", {}).ok();
  });
}
BENCHMARK(BM_DiffImpactVsRev)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ContractBreaksVsRev(benchmark::State& state) {
  rev_rows(state, [](const std::string& repo) {
    return tarv_engine::contract_breaks::contract_breaks_vs_rev(repo, "HEAD", {}).ok();
  });
}
BENCHMARK(BM_ContractBreaksVsRev)->Unit(benchmark::kMillisecond)->Iterations(3);

// The revision and working tree of BM_DeclaredRenames, removed when the
// next shape is made or at exit.
struct RenameTree {
  fs::path repo;
  tarv_engine::git_rev::Rev base;
  bool ok = false;

  RenameTree(int files, int deleted) {
    repo = fs::temp_directory_path() / fmt::format("tarv-rename-bench-{}-{}-{}", ::getpid(), files, deleted);
    fs::remove_all(repo);
    fs::create_directories(repo);
    const std::string q = "'" + repo.string() + "'";
    run("git init -q -b main " + q);
    const fs::path script = repo / ".git" / "import.txt";
    {
      std::string s = "commit refs/heads/main\ncommitter t <t@example.com> 1600000000 +0000\ndata 4\nbase\n";
      for (int i = 0; i < files; ++i) {
        std::string body = fmt::format("package d{}\n\nfunc F{}() int {{ return {} }}\n", i / 1000, i, i);
        s += fmt::format("M 100644 inline d{}/f{}.go\ndata {}\n{}\n", i / 1000, i, body.size(), body);
      }
      std::FILE* f = std::fopen(script.c_str(), "wb");
      if (!f) return;
      std::fwrite(s.data(), 1, s.size(), f);
      std::fclose(f);
    }
    run("git -C " + q + " fast-import --quiet < '" + script.string() + "' && git -C " + q + " checkout -q main");
    fs::remove(script);
    auto rev = tarv_engine::git_rev::resolve_rev(repo, "HEAD");
    if (!rev.ok()) return;
    base = *rev;
    fs::create_directories(repo / "moved");
    for (int i = 0; i < 10; ++i) {
      const int from = i * 997 % std::max(deleted, 1);
      run(fmt::format("git -C {} mv d{}/f{}.go moved/f{}.go", q, from / 1000, from, from));
    }
    for (int d = 0; d < deleted / 1000; ++d) fs::remove_all(repo / fmt::format("d{}", d));
    ok = true;
  }
  ~RenameTree() {
    std::error_code ec;
    if (!repo.empty()) fs::remove_all(repo, ec);
  }
};

void BM_DeclaredRenames(benchmark::State& state) {
  static std::pair<int64_t, int64_t> shape;
  static std::unique_ptr<RenameTree> t;
  if (!t || shape != std::pair(state.range(0), state.range(1))) {
    t.reset();
    shape = {state.range(0), state.range(1)};
    t = std::make_unique<RenameTree>(static_cast<int>(shape.first), static_cast<int>(shape.second));
  }
  if (!t->ok) return state.SkipWithError("no rename tree");
  size_t pairs = 0;
  for (auto _ : state) {
    auto renames = tarv_engine::git_rev::declared_renames(t->repo, t->base);
    pairs = renames.size();
    benchmark::DoNotOptimize(renames);
  }
  if (pairs != 10) return state.SkipWithError(fmt::format("{} renames, not 10", pairs).c_str());
  state.counters["renames"] = static_cast<double>(pairs);
}
BENCHMARK(BM_DeclaredRenames)->Args({100'000, 80'000})->Args({400'000, 300'000})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
