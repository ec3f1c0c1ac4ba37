#include "engine/src/pipeline/steps/driver.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <future>

#include <fmt/ranges.h>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/diag.h"
#include "engine/src/pipeline/steps/repo_labels.h"
#include "engine/src/pipeline/languages/c_includes.h"
#include "engine/src/pipeline/extractors/data_files.h"
#include "engine/src/pipeline/grafts/grafts.h"
#include "engine/src/pipeline/steps/heap_trim.h"
#include "engine/src/pipeline/extractors/messaging.h"
#include "engine/src/pipeline/grafts/rpc_needles.h"
#include "engine/src/pipeline/steps/lang_build.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "engine/src/pipeline/steps/repo_identity.h"
#include "engine/src/pipeline/steps/route_branches.h"
#include "engine/src/pipeline/languages/rust_crates.h"
#include "engine/src/pipeline/steps/build_snapshot.h"
#include "engine/src/pipeline/steps/group_reuse.h"
#include "engine/src/pipeline/languages/ts_aliases.h"
#include "engine/src/pipeline/grafts/infer_wrappers.h"
#include "engine/src/external/repo_inputs.h"
#include "engine/src/pipeline/grafts/wrapper_pass.h"
#include "engine/src/passes/docs_graph.h"
#include "engine/src/pipeline/steps/profile_passes.h"
#include "graph/src/build.h"
#include "graph/src/build_tasks.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_engine::build {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// "[timing] passes=..ms slow: <name>=..ms ...": the passes' run and the
// passes of a tenth of a second or more, slowest first.
std::string pass_times_line(const tarv_activation::passes::PassReport& report, double run_ms) {
  auto timings = report.timings;
  std::stable_sort(timings.begin(), timings.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string line = fmt::format("[timing] passes={:.1f}ms slow:", run_ms);
  for (const auto& [name, d] : timings) {
    const double ms = static_cast<double>(d.secs) * 1000.0 + static_cast<double>(d.nanos) / 1e6;
    if (ms < 100.0) break;
    line += fmt::format(" {}={:.1f}ms", name, ms);
  }
  return line;
}

bool is_directory(std::string_view path) {
  struct stat st {};
  std::string p(path);
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace tc = tarv_code_domain::tarv_config;

// The overlay of the tree being read: the text given by the caller (for the
// build's first repository only), else the tree's own file.
std::optional<tc::LoadedConfig> load_overlay(std::string_view tree_path, const BuildOptions& options, bool first) {
  return options.overlay_text && first ? std::optional<tc::LoadedConfig>(tc::parse_str(*options.overlay_text))
                                       : tc::load(std::filesystem::path(std::string(tree_path)));
}

// JSON files some extractor reads: API contracts and JSON Schemas.
bool admit_json(std::string_view path, std::string_view text) {
  return route::admit_json(path, text) || data_files::admit_json(path, text);
}

// The walk's share of the overlay: skip patterns and declared projects. Read
// whatever the overlay switch says: they decide what is read, not what is
// declared about it.
walk::WalkOptions walk_options(const std::optional<tc::LoadedConfig>& loaded) {
  walk::WalkOptions w;
  w.admit_json = &admit_json;
  if (!loaded) return w;
  w.skip = loaded->config.walk.skip;
  for (const auto& p : loaded->config.project) {
    walk::DeclaredProject d;
    d.path = std::string(p.value.rel_path());
    d.label = p.value.label;
    w.projects.push_back(std::move(d));
  }
  return w;
}

struct RepoInput {
  std::string tree;
  std::string repo_path;
  tarv_core::RepoId repo;
  std::string label;
  bool first = false;  // the build's first repository, which a given overlay text replaces
};

struct RepoOutcome {
  RepoBuild build;
  std::vector<tarv_graph::types::RepoGraph> graphs;
  std::optional<tarv_code_domain::tarv_config::TestPaths> tests;  // the overlay's declared test code
  std::vector<std::string> errors;
  std::optional<cache::ParseCache> cache;  // loaded here, saved once the build succeeded
  // The loaded cache's file, written while the graphs were built, put in
  // place once the build succeeded.
  std::optional<cache::StagedSave> staged;
};

// A repository's graphs and the messages of the records and groups that
// failed on the way.
struct RepoGraphs {
  std::vector<tarv_graph::types::RepoGraph> graphs;
  std::vector<std::string> errors;
};

// The repository's language graphs, built from its parse records (consumed
// unless the options keep them): the repository-wide settings, the
// post-cache grafts, then one graph per language group, and one more for the
// project and region nodes.
tarv_core::Result<RepoGraphs> build_graphs_for_repo(RepoBuild& rb, const std::string& tree,
                                                    const BuildOptions& options, const tc::LoadedConfig* overlay,
                                                    group_reuse::GroupStore* reuse = nullptr,
                                                    std::string_view memo_root = {}) {
  RepoGraphs out;
  const std::filesystem::path root(tree);
  std::vector<std::pair<std::string_view, std::string_view>> files;
  std::vector<walk::TextSum> sums;
  files.reserve(rb.walk.files.size());
  sums.reserve(rb.walk.files.size());
  for (const auto& f : rb.walk.files) {
    files.emplace_back(f.path, f.text());
    sums.push_back(f.sum);
  }
  const auto aliases = lang_build::TsAliasSet::read(root, rb.walk.roots, rb.label);
  const auto includes = c_includes::IncludeRoots::read(root, files, rb.walk.roots, rb.label);
  const auto crates = lang_build::rust_crates(files, rb.walk.roots);
  std::vector<std::string> go_module_dirs;
  for (const auto& [path, text] : files) {
    if (path == "go.mod") go_module_dirs.emplace_back();
    else if (path.ends_with("/go.mod")) go_module_dirs.emplace_back(path.substr(0, path.size() - 7));
  }

  auto t0 = Clock::now();
  lang_build::Groups groups;
  // Each group is sized once: a record moved on every growth costs more
  // than its one move into place.
  std::map<std::string_view, size_t> group_sizes;
  for (const auto& p : rb.parses) ++group_sizes[p.lang];
  for (const auto& [lang, n] : group_sizes) groups[std::string(lang)].reserve(n);
  for (auto& p : rb.parses) {
    if (options.keep_parses)
      groups[p.lang].push_back(p.parse);
    else
      groups[p.lang].push_back(std::move(p.parse));
  }
  // The records now live in the groups; what the build keeps is their
  // moved-from shells.
  if (!options.keep_parses) std::vector<route::RoutedParse>().swap(rb.parses);
  rpc_needles::RpcContext rpc;
  rpc.add_files(files);
  grafts::GraftExtractors extractors;
  extractors.rpc = &rpc_needles::code_rpc_extractors();
  extractors.wrapper_sources = &external::infer_wrappers::go_wrapper_sources();
  extractors.wrapper_pass = &external::wrappers::overlay_wrapper_pass();
  extractors.refolders = messaging::refolders();
  extractors.pages = &next_pages::code_page_grafter();
  grafts::GraftInputs in{files,    rb.repo, rb.walk.roots, crates,  &aliases,   &rb.consts,
                         rb.label, &rb.plan, &rpc,         overlay, &extractors, sums, memo_root};
  const rpc_needles::RpcNeedleStats needles = grafts::apply_post_cache(groups, in, out.errors);
  rb.times.grafts_ms = ms_since(t0);
  heap_trim::debug_line("grafted");
  // The walked texts have served: the records carry all the graph build
  // reads. Documents keep theirs for the documentation graph.
  if (!options.keep_parses) {
    files.clear();
    for (auto& f : rb.walk.files) f.release_text();
  }
  // The parse workers leave free pages in their arenas (more, the more
  // workers). The merge that starts each group fills tables of its own on
  // fresh pages and frees the records' small tables without reusing them,
  // so those pages would stay under the merge's peak: they go back first.
  heap_trim::give_back_now();
  heap_trim::debug_line("given back");

  t0 = Clock::now();
  lang_build::BuildContext ctx{rb.repo, rb.label, crates, &aliases, &includes};
  for (const auto& r : rb.walk.roots) {
    ctx.project_dirs.push_back(r.dir);
    if (r.ecosystem == "npm" && !r.label.empty()) ctx.package_names.push_back(r.label);
    if (r.ecosystem == "dart" && !r.label.empty()) ctx.dart_packages.push_back({r.label, r.dir});
  }
  ctx.go_module_dirs = std::move(go_module_dirs);
  ctx.reuse = reuse;
  tarv_core::Result<lang_build::LanguageGraphs> language = lang_build::build_language_graphs(std::move(groups), ctx);
  if (!language) return std::move(language).take_error();
  lang_build::LanguageGraphs& built = *language;
  heap_trim::debug_line("bound");
  for (auto& e : built.errors) out.errors.push_back(std::move(e));
  tarv_core::diag::linef("[parallel] {}: const-scan {} files, rpc-needles {} files, {} language graphs on {} threads",
                         rb.label, rb.walk.files.size(), needles.files, built.groups,
                         tarv_core::pool::global().size());
  // The project and region records are small; the build keeps them too.
  std::vector<tarv_code_domain::FileParse> structure{rb.projects, rb.regions};
  built.graphs.push_back(tarv_graph::build::merge_parses(rb.repo, std::move(structure)).graph);
  rb.times.graphs_ms = ms_since(t0);
  out.graphs = std::move(built.graphs);
  return out;
}

// The parse cache read ahead of the build that uses it, and how long the
// reading took.
struct LoadedCache {
  cache::ParseCache cache;
  double load_ms = 0;
};

LoadedCache load_cache(const std::string& repo_path) {
  const auto t0 = Clock::now();
  LoadedCache out{cache::ParseCache::load(repo_path), 0};
  out.load_ms = ms_since(t0);
  return out;
}

// The phases of one repository's build.
// `own_cache`: the cache was loaded for this build alone, so once the files
// are routed an unchanged one (nothing to save) is let go at once, and a
// changed one as soon as its file is staged.
// A tree walked ahead of its build, with the overlay the walk followed.
struct Walked {
  std::optional<tc::LoadedConfig> overlay;
  walk::WalkResult walk;
  double walk_ms = 0;
  // The fingerprint of what the language-group builds read beside their
  // records, when the build keeps its group graphs.
  std::optional<snapshot::Fingerprint> group_context;
  // The repository's parse cache, being read while the build is prepared.
  std::future<LoadedCache> cache;
};

uint64_t source_bytes(const walk::WalkResult& w) {
  uint64_t n = 0;
  for (const auto& f : w.files) n += f.text().size();
  return n;
}

Walked walk_tree(const RepoInput& in, const BuildOptions& options) {
  auto t0 = Clock::now();
  Walked w;
  w.overlay = load_overlay(in.tree, options, in.first);
  w.walk = walk::walk_source_files(in.tree, walk_options(w.overlay));
  w.walk_ms = ms_since(t0);
  return w;
}

// A repository's build, or the internal error that stopped it. `await_cache`,
// when given, is called before `cache` is first used: a cache still being
// read is waited for only once the walk's own preparation is done.
tarv_core::Result<RepoOutcome> build_repo(const RepoInput& in, cache::ParseCache* cache, const BuildOptions& options,
                                          bool own_cache = false, std::optional<Walked> walked = std::nullopt,
                                          const std::function<void()>& await_cache = {}) {
  RepoOutcome out;
  RepoBuild& rb = out.build;
  rb.root = in.repo_path;
  rb.repo = in.repo;
  rb.label = in.label;

  if (!walked) walked = walk_tree(in, options);
  const std::optional<tc::LoadedConfig> overlay = std::move(walked->overlay);
  const std::optional<snapshot::Fingerprint> group_context = walked->group_context;
  rb.walk = std::move(walked->walk);
  rb.source_bytes = source_bytes(rb.walk);
  rb.times.walk_ms = walked->walk_ms;
  heap_trim::debug_line("walked");
  auto t0 = Clock::now();

  // The parsers' repository knowledge and the module plan read the walk
  // alone: they are made side by side.
  route::ParserContexts parsers;
  tarv_graph::build::tasks::run_all([&] { parsers = route::parser_contexts(rb.walk.files); },
                                    [&] { rb.plan = route::ModuleQnames::plan(rb.walk.files); });
  if (await_cache) await_cache();
  if (cache) {
    // Cached parses hold only under the same repository and the same
    // knowledge of it in every parser.
    // A parse cut short by its budget is not kept, so a parse kept under one
    // budget may be one another budget cancels: the setting is part of it.
    std::vector<std::string> context{fmt::format("repo={:016x}", rb.repo.value)};
    const char* budget = std::getenv("TARV_PARSE_BUDGET_MS");
    context.push_back(fmt::format("parse_budget={}", budget && *budget ? budget : "default"));
    for (const auto& c : parsers.contexts) context.push_back(c.key);
    cache->check_context(context, rb.label);
  }

  t0 = Clock::now();
  route::RouteResult routed = route::route_files(rb.walk.files, rb.plan, route::ParseContext{rb.repo, &parsers}, cache);
  rb.times.parse_ms = ms_since(t0);
  heap_trim::debug_line("parsed");
  rb.parses = std::move(routed.parses);
  rb.route = routed.stats;
  if (cache && options.routed) options.routed(*cache);
  routed.contracts.report();
  if (auto line = data_files::schema_fields_line(rb.route.schema)) tarv_core::diag::line(*line);
  out.errors = std::move(routed.errors);
  if (cache && cache->diff()) {
    const cache::CacheDiff& d = *cache->diff();
    tarv_core::diag::linef("[incremental] repo={} reused={} reparsed={} evicted={}", rb.label, d.reused.size(),
                           d.reparsed.size(), d.evicted.size());
    if (own_cache && !cache->changed()) *cache = cache::ParseCache();
  }
  // The cache this build loaded is final once the files are routed: its file
  // is written beside the graph build, which does not read it. The future
  // joins on every way out, while the caller still holds the cache.
  std::future<cache::StagedSave> staging;
  if (own_cache && cache->changed())
    staging = std::async(std::launch::async, [cache, path = in.repo_path] {
      cache::StagedSave staged = cache->stage_save(path);
      // Written out, the cache has served: its entries go now, not after the
      // graphs, whose binders reuse their pages.
      *cache = cache::ParseCache();
      return staged;
    });
  // No trim here either: the syntax trees were freed on the workers that
  // go on to run the grafts, whose allocations reuse those pages; what is
  // left free goes back before the language graphs.
  // What anchoring and rehoming made of the extracted nodes and reads.
  const route::RecordCensus& census = routed.census;
  tarv_code_extractors::anchor::report(census.anchored, rb.label);
  tarv_code_extractors::anchor::report_access(census.access, rb.label);
  tarv_code_extractors::anchor::report_config_read(census.access, rb.label);
  tarv_code_extractors::anchor::report_flag_read(census.access, rb.label);
  if (rb.route.ts_client_calls_skipped != 0)
    tarv_core::diag::linef("[extract] ts-routes client-calls skipped: {}", rb.route.ts_client_calls_skipped);
  ui_nav::report(rb.route.nav, census.page_qnamed);

  t0 = Clock::now();
  rb.consts = scan_constants(rb.walk.files, &routed.consts);
  if (overlay && options.overlay && !overlay->config.constants.empty()) {
    std::vector<std::pair<std::string, std::string>> declared;
    for (const auto& [name, value] : overlay->config.constants) declared.emplace_back(name, value.value);
    rb.pins = pin_constants(rb.consts, declared);
    tarv_core::diag::linef("[constants] repo={} pinned={} overrode={} rejected={}", rb.label, rb.pins.pinned,
                           rb.pins.overrode, rb.pins.rejected);
  }
  rb.times.consts_ms = ms_since(t0);
  if (rb.consts.names() != 0)
    tarv_core::diag::linef("[constants] repo={} names={} files={} conflicts={}", rb.label, rb.consts.names(),
                           rb.consts.files(), rb.consts.conflicts());
  rb.projects = walk::build_project_graph(rb.walk.roots, rb.repo);
  rb.regions = walk::build_region_graph(rb.walk.anchors, rb.repo);
  std::optional<group_reuse::GroupStore> reuse;
  if (group_context) reuse.emplace(in.repo_path, *group_context, rb.parses.size(), rb.walk);
  // A build that keeps its parse cache on disk keeps its RPC search verdicts beside it.
  auto graphs = build_graphs_for_repo(rb, in.tree, options, overlay && options.overlay ? &*overlay : nullptr,
                                      reuse ? &*reuse : nullptr, own_cache ? std::string_view(in.repo_path) : "");
  if (!graphs) return std::move(graphs).take_error();
  out.graphs = std::move(graphs->graphs);
  for (auto& e : graphs->errors) out.errors.push_back(std::move(e));
  if (reuse) {
    reuse->prune();
    tarv_core::diag::linef("[incremental] repo={} language graphs reused=[{}] kept=[{}]", rb.label,
                           fmt::join(reuse->reused(), " "), fmt::join(reuse->kept(), " "));
    // Its share of the texts goes with it: what still needs one holds its own.
    reuse.reset();
  }
  // No trim here: the graph build frees the parse records on the pool's
  // threads, into the arenas the passes allocate from next, and a trim would
  // hand those pages back only for the passes to fault them in again. The
  // trim once the build is done returns what is left over.
  t0 = Clock::now();
  if (auto docs = docs::repo_docs_graph(walk::doc_texts(rb.walk), std::filesystem::path(in.tree), rb.walk.roots, rb.repo))
    out.graphs.push_back(std::move(*docs));
  rb.times.docs_ms = ms_since(t0);
  heap_trim::debug_line("docs");
  if (overlay && options.overlay) out.tests = overlay->config.walk.tests_matcher();
  tarv_core::diag::linef("[timing] repo={} walk={:.1f}ms parse={:.1f}ms grafts={:.1f}ms graphs={:.1f}ms files={} "
                         "parsed={} reused={} failed={}",
                         rb.label, rb.times.walk_ms, rb.times.parse_ms, rb.times.grafts_ms, rb.times.graphs_ms,
                         rb.walk.files.size(), rb.route.parsed, rb.route.reused, rb.route.failed);
  if (staging.valid()) out.staged = staging.get();
  return out;
}

void count(GenerateResult& r) {
  r.node_count = 0;
  for (const auto& g : r.graph.repos) r.node_count += g.nodes.size();
  r.edge_count = r.graph.all_edges().size();
}

// Inputs that name a directory, with their ids and labels; the others'
// errors in `failed`. A repository directory given again, under any
// spelling or through a link, is built once, where it was first given: its
// graph twice would hold every node twice under one id, and both builds
// would share one parse cache.
std::vector<RepoInput> plan_inputs(const std::vector<std::pair<std::string, std::string>>& inputs,
                                   std::vector<std::string>& failed) {
  std::vector<RepoInput> out;
  std::vector<std::filesystem::path> roots;
  std::map<std::pair<dev_t, ino_t>, std::string_view> seen;
  for (const auto& [tree, repo_path] : inputs) {
    if (!is_directory(tree)) {
      failed.push_back("not a directory: " + tree);
      continue;
    }
    struct stat st {};
    if (::stat(repo_path.c_str(), &st) == 0) {
      const auto [at, fresh] = seen.try_emplace({st.st_dev, st.st_ino}, repo_path);
      if (!fresh) {
        tarv_core::diag::linef("[build] skipped: {}: the same directory as {}", repo_path, at->second);
        continue;
      }
    }
    RepoInput in;
    in.tree = tree;
    in.repo_path = repo_path;
    roots.emplace_back(repo_path);
    out.push_back(std::move(in));
  }
  const std::vector<std::string> identities = repo_identity::canonical_identities(roots);
  for (size_t i = 0; i < out.size(); ++i) out[i].repo = tarv_core::RepoId::from_canonical(identities[i]);
  if (!out.empty()) out.front().first = true;
  std::vector<std::pair<tarv_core::RepoId, std::string>> ids;
  for (const auto& in : out) ids.emplace_back(in.repo, in.repo_path);
  auto labels = arch::repo_label_map(ids);
  for (auto& in : out) in.label = labels[in.repo];
  return out;
}

tarv_core::Result<RepoOutcome> build_with_cache(const RepoInput& in, cache::ParseCache* given, bool incremental,
                                                const BuildOptions& options,
                                                std::optional<Walked> walked = std::nullopt) {
  if (given || !incremental) return build_repo(in, given, options);
  if (!options.write_back) {
    LoadedCache loaded = load_cache(in.repo_path);
    tarv_core::Result<RepoOutcome> built = build_repo(in, &loaded.cache, options);
    if (built) built->build.times.cache_load_ms = loaded.load_ms;
    return built;
  }
  // A cache read ahead of the build is taken once the build needs it.
  std::future<LoadedCache> reading;
  LoadedCache loaded;
  if (walked && walked->cache.valid())
    reading = std::move(walked->cache);
  else
    loaded = load_cache(in.repo_path);
  cache::ParseCache& cache = loaded.cache;
  const std::function<void()> await_cache = [&] {
    if (reading.valid()) loaded = reading.get();
  };
  tarv_core::Result<RepoOutcome> built = build_repo(in, &cache, options, true, std::move(walked), await_cache);
  if (!built) return built;
  RepoOutcome& out = *built;
  out.build.times.cache_load_ms = loaded.load_ms;
  if (cache.changed() && !out.staged) out.cache = std::move(cache);
  return built;
}

// A failed save is a warning: the build itself succeeded.
void save_cache(cache::ParseCache& cache, const std::string& repo_path) {
  if (auto err = cache.save_changed(repo_path))
    tarv_core::diag::linef("[incremental] {}: warning: failed to save parse cache: {}", repo_path, *err);
}

// The fingerprint of a walked repository's build. With `hashed`, that walk
// is fingerprinted in place of `walk`, which still decides the files read
// outside the walk.
snapshot::Fingerprint fingerprint_of(const RepoInput& in, const walk::WalkResult& walk, const BuildOptions& options,
                                     const walk::WalkResult* hashed = nullptr) {
  const std::filesystem::path root(in.tree);
  snapshot::Inputs inputs{in.repo_path, in.tree, in.repo, in.label, options.overlay, &options.overlay_text, {}};
  std::vector<std::pair<std::string_view, std::string_view>> files;
  files.reserve(walk.files.size());
  for (const auto& f : walk.files) files.emplace_back(f.path, f.text());
  inputs.files = lang_build::TsAliasSet::inputs(root, walk.roots);
  for (auto& p : c_includes::IncludeRoots::inputs(root, files, walk.roots)) inputs.files.push_back(std::move(p));
  inputs.files.push_back(docs::SnapshotDocSource::for_repo(root).path());
  // The cell side files are applied to every build: a served graph holds what they said.
  inputs.files.push_back(root / ".tarv" / "cells.jsonl");
  inputs.files.push_back(root / ".tarv" / "vectors.jsonl");
  // So are the history, test and SCIP snapshots: a new capture or ingest changes the graph.
  static constexpr std::pair<std::string_view, std::array<std::string_view, 3>> kSnapshotFiles[] = {
      {"history-snapshot", {"meta.json", "commits.jsonl", "blame.jsonl"}},
      {"test-snapshot", {"meta.json", "cases.jsonl", "lcov.jsonl"}},
      {"scip-snapshot", {"meta.json", "documents.jsonl", "symbols.jsonl"}}};
  for (const auto& [dir, names] : kSnapshotFiles)
    for (std::string_view name : names) inputs.files.push_back(root / ".tarv" / dir / name);
  return snapshot::fingerprint(inputs, hashed ? *hashed : walk);
}

// Where the answers' file beside the snapshot of `repo_path` lies, and the
// text that ties it to the snapshot's fingerprint.
answers::KeptFile snapshot_of(std::string_view repo_path, const snapshot::Fingerprint& fp, bool served) {
  return {std::filesystem::path(std::string(repo_path)) / std::filesystem::path(snapshot::kSnapshotRel).parent_path(),
          std::string(snapshot::kAnswersName), snapshot::answers_key(fp), served};
}

// The result served from a matching build snapshot.
GenerateResult served(const RepoInput& in, snapshot::Parts parts, Walked walked, double load_ms) {
  GenerateResult result;
  result.graph = std::move(parts.graph);
  result.labels = std::move(parts.labels);
  result.roots = std::move(parts.roots);
  result.parse_errors = std::move(parts.parse_errors);
  RepoBuild rb;
  rb.repo = in.repo;
  rb.root = in.repo_path;
  rb.label = in.label;
  rb.walk = std::move(walked.walk);
  rb.source_bytes = source_bytes(rb.walk);
  for (auto& f : rb.walk.files) f.release_text();  // as a build lets them go
  rb.times.walk_ms = walked.walk_ms;
  rb.times.cache_load_ms = load_ms;
  result.repos.push_back(std::move(rb));
  count(result);
  return result;
}

// `single`: one repository, whose own error is the build's error. `checked`:
// the Python-facing builds, which refuse a result made only of parse
// errors and report the errors of a usable one.
BuildOutcome run(const std::vector<std::pair<std::string, std::string>>& inputs, cache::ParseCache* given,
                 bool incremental, const BuildOptions& options, bool single, bool checked) {
  // A trim left waiting by the last build is cancelled, one running is
  // waited for, and the next is due once this build is done.
  const heap_trim::BuildSpan trim_span;
  std::vector<std::string> failed;
  std::vector<RepoInput> planned = plan_inputs(inputs, failed);
  if (planned.empty()) {
    if (single && !failed.empty()) return tarv_core::Error::invalid_argument(failed.front());
    return tarv_core::Error::invalid_argument(
        fmt::format("no graphs produced from {} paths; first error: {}", inputs.size(),
                    failed.empty() ? std::string("no paths given") : failed.front()));
  }
  for (const auto& f : failed) tarv_core::diag::linef("[build] skipped: {}", f);
  // One repository built incrementally may be served whole from its build
  // snapshot; the walk it needs for that is the build's own walk.
  std::optional<Walked> walked;
  std::optional<snapshot::Fingerprint> fingerprint;
  // The walked files' texts and checksums: held for the snapshot's decoding,
  // then only known, for the snapshot this build writes.
  std::optional<snapshot::FileTexts> known;
  // A stale snapshot is removed while the build runs, so that the one the
  // build writes is renamed into an empty place: renamed over the old file,
  // it would wait for the old file's pages and blocks to be freed and for
  // the file system to start writing the new one out.
  std::future<void> stale_removed;
  std::future<void> snapshot_released;
  if (incremental && !given && planned.size() == 1 && !options.keep_parses && options.write_back) {
    const RepoInput& in = planned.front();
    // The snapshot is mapped, checked and its lists sized while the tree is
    // walked: only the fingerprint and the texts wait for the walk. One
    // whose files look changed, or whose fingerprint proves to differ, is
    // read no further than its tables.
    snapshot::Beside beside(in.tree);
    auto opening = std::async(std::launch::async, [&beside, path = in.repo_path] {
      return snapshot::open(path, snapshot::kSnapshotRel, &beside);
    });
    walked = walk_tree(in, options);
    // The fingerprint and the table of texts both read the walk alone.
    auto t0 = Clock::now();
    tarv_graph::build::tasks::run_all([&] { fingerprint = fingerprint_of(in, walked->walk, options); },
                                      [&] { known.emplace(walked->walk); });
    beside.give(*fingerprint);
    snapshot::Pending opened = opening.get();
    auto loaded = snapshot::finish_keeping(opened, *fingerprint, &*known);
    // What the reading left (the mapping, the lists sized for a snapshot that
    // is not used) is let go beside the build.
    snapshot_released = std::async(std::launch::async, [left = std::move(opened)]() mutable { left.reset(); });
    if (auto* parts = std::get_if<snapshot::Parts>(&loaded);
        parts && !snapshot::of_repository(*parts, in.repo, in.repo_path, in.label))
      loaded = std::string("its tables name another repository");
    if (auto* parts = std::get_if<snapshot::Parts>(&loaded)) {
      GenerateResult result = served(in, std::move(*parts), std::move(*walked), ms_since(t0));
      result.snapshot = snapshot_of(in.repo_path, *fingerprint, true);
      tarv_core::diag::linef("[incremental] repo={} unchanged: graph served from the build snapshot ({} files)",
                             in.label, result.repos.front().walk.files.size());
      if (checked && !result.parse_errors.empty()) tarv_core::diag::line(parse_errors_line(result.parse_errors.size()));
      return result;
    }
    if (const auto& why = std::get<std::string>(loaded); why != "none") {
      tarv_core::diag::linef("[incremental] repo={} build snapshot not used: {}", in.label, why);
      stale_removed = std::async(std::launch::async, [path = in.repo_path] { (void)snapshot::purge(path); });
    }
    // The build runs: its parse cache is read while the rest of its
    // preparation goes on.
    walked->cache = std::async(std::launch::async, [path = in.repo_path] { return load_cache(path); });
    const walk::WalkResult context = group_reuse::context_walk(walked->walk);
    walked->group_context = fingerprint_of(in, walked->walk, options, &context);
    known->let_go();
  }
  // `walked` is set only for a single repository, so it is moved once.
  std::vector<tarv_core::Result<RepoOutcome>> outcomes = parallel::par_map_ordered(planned, [&](const RepoInput& in) {
    return build_with_cache(in, given, incremental, options, std::move(walked));
  });
  // A repository whose build failed inside fails the whole build: nothing
  // is saved, as for a build that produced nothing.
  std::vector<RepoOutcome> built;
  built.reserve(outcomes.size());
  for (auto& o : outcomes) {
    if (!o) return std::move(o).take_error();
    built.push_back(std::move(*o));
  }
  outcomes.clear();

  GenerateResult result;
  std::vector<std::pair<cache::ParseCache, std::string>> caches;
  std::vector<std::pair<cache::StagedSave, std::string>> staged;
  for (size_t i = 0; i < built.size(); ++i) {
    result.labels.emplace(planned[i].repo, planned[i].label);
    result.roots.emplace(planned[i].repo, planned[i].repo_path);
    for (auto& e : built[i].errors) result.parse_errors.push_back(std::move(e));
    result.repos.push_back(std::move(built[i].build));
    for (auto& g : built[i].graphs) result.graph.repos.push_back(std::move(g));
    if (built[i].cache) caches.emplace_back(std::move(*built[i].cache), planned[i].repo_path);
    if (built[i].staged) staged.emplace_back(std::move(*built[i].staged), planned[i].repo_path);
  }
  // The binders' working tables have served once the graphs are bound:
  // nothing after the build reads them, and a stored graph keeps none. They
  // are taken out now and freed on a thread of their own beside the passes.
  std::vector<group_reuse::BinderTables> binder_tables;
  binder_tables.reserve(result.graph.repos.size());
  for (auto& g : result.graph.repos) binder_tables.push_back(group_reuse::take_binder_tables(g.nav));
  std::future<void> tables_dropped;
  try {
    tables_dropped = std::async(std::launch::async, [tables = std::move(binder_tables)]() mutable { tables.clear(); });
  } catch (const std::system_error&) {
    // No thread to spare: the tables went with the task that was not started.
  }
  profile::CodeBuildCtx ctx;
  ctx.overlay = options.overlay;
  for (size_t i = 0; i < built.size(); ++i) {
    ctx.repo_inputs.push_back({planned[i].repo, planned[i].label, std::move(built[i].tests)});
    ctx.inputs.push_back(external::repo_inputs(planned[i].repo, planned[i].tree, planned[i].label,
                                               planned[i].first ? options.overlay_text : std::nullopt));
  }
  auto t0 = Clock::now();
  const auto pass_report = profile::run_code_passes(result.graph, ctx);
  if (tables_dropped.valid()) tables_dropped.get();
  heap_trim::debug_line("tables dropped");
  result.passes_ms = ms_since(t0);
  heap_trim::debug_line("passes");
  tarv_core::diag::line(pass_times_line(pass_report, result.passes_ms));
  t0 = Clock::now();
  external::apply_external_cells(result.graph, ctx.inputs);
  result.external_cells_ms = ms_since(t0);
  heap_trim::debug_line("external cells");
  count(result);
  if (checked && !result.parse_errors.empty()) {
    // A build that failed leaves nothing behind, not even its cache.
    if (result.node_count == 0)
      return tarv_core::Error::invalid_argument(fmt::format("no nodes produced; {} parse errors: {}",
                                                            result.parse_errors.size(), result.parse_errors.front()));
    tarv_core::diag::line(parse_errors_line(result.parse_errors.size()));
  }
  t0 = Clock::now();
  if (stale_removed.valid()) stale_removed.get();
  if (snapshot_released.valid()) snapshot_released.get();
  // The parse caches and the build snapshot are files of their own: they are
  // written side by side.
  const std::vector<int> saves{0, 1};
  std::array<double, 2> save_ms{};
  bool snapshot_saved = false;
  parallel::par_map_ordered(saves, [&](int which) {
    const auto s0 = Clock::now();
    if (which == 0) {
      for (auto& [cache, repo_path] : caches) save_cache(cache, repo_path);
      for (auto& [save, repo_path] : staged)
        if (auto err = save.commit())
          tarv_core::diag::linef("[incremental] {}: warning: failed to save parse cache: {}", repo_path, *err);
    } else if (fingerprint) {
      const snapshot::PartsView view{&result.graph, &result.labels, &result.roots, &result.parse_errors};
      if (auto err = snapshot::save(planned.front().repo_path, *fingerprint, view, known ? &*known : nullptr))
        tarv_core::diag::linef("[incremental] {}: warning: failed to save the build snapshot: {}",
                               planned.front().repo_path, *err);
      else
        snapshot_saved = true;
    }
    save_ms[static_cast<size_t>(which)] = ms_since(s0);
    return which;
  });
  result.cache_save_ms = ms_since(t0);
  if (snapshot_saved) result.snapshot = snapshot_of(planned.front().repo_path, *fingerprint, false);
  tarv_core::diag::linef("[timing] save cache={:.1f}ms snapshot={:.1f}ms", save_ms[0], save_ms[1]);
  heap_trim::debug_line("saved");
  return result;
}

}  // namespace

tarv_code_extractors::constants::ConstTable scan_constants(
    const std::vector<walk::WalkedFile>& files,
    const std::vector<std::optional<tarv_code_extractors::constants::ConstTable>>* known) {
  using tarv_code_extractors::constants::ConstTable;
  auto known_at = [&](size_t i) -> const ConstTable* {
    return known && i < known->size() && (*known)[i] ? &*(*known)[i] : nullptr;
  };
  std::vector<size_t> order(files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<ConstTable> tables = parallel::par_map_ordered(order, [&](size_t i) {
    return known_at(i) ? ConstTable() : route::file_constants(files[i]);
  });
  ConstTable repo;
  for (size_t i = 0; i < tables.size(); ++i) {
    const ConstTable* k = known_at(i);
    repo.merge_from(k ? *k : tables[i]);
  }
  return repo;
}

PinStats pin_constants(tarv_code_extractors::constants::ConstTable& table,
                       const std::vector<std::pair<std::string, std::string>>& declared) {
  PinStats s;
  for (const auto& [name, value] : declared) {
    std::vector<std::string> before = table.candidates(name);
    if (!table.pin(name, value)) {
      ++s.rejected;
      continue;
    }
    ++s.pinned;
    std::optional<std::string> now = table.get(name);
    if (!before.empty() && (before.size() > 1 || !now || before.front() != *now)) ++s.overrode;
  }
  return s;
}

std::string parse_errors_line(size_t errors) {
  return fmt::format("[parse] {} file(s) failed to parse (see PyGraph.parse_errors)", errors);
}

BuildOutcome generate_one_inner(std::string_view repo_path, std::string_view tree_path, cache::ParseCache* cache,
                                const BuildOptions& options) {
  return run({{std::string(tree_path), std::string(repo_path)}}, cache, false, options, true, false);
}

BuildOutcome generate_one_opts(std::string_view repo_path, bool incremental, const BuildOptions& options) {
  return run({{std::string(repo_path), std::string(repo_path)}}, nullptr, incremental, options, true, true);
}

BuildOutcome generate_many_opts(const std::vector<std::string>& repo_paths, bool incremental,
                                const BuildOptions& options) {
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const auto& p : repo_paths) inputs.emplace_back(p, p);
  return run(inputs, nullptr, incremental, options, false, true);
}

BuildOutcome generate_many_inner(const std::vector<std::pair<std::string, std::string>>& inputs, bool incremental,
                                 const BuildOptions& options) {
  return run(inputs, nullptr, incremental, options, false, false);
}

}  // namespace tarv_engine::build
