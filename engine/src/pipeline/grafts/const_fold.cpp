#include "engine/src/pipeline/grafts/const_fold.h"

#include <map>
#include <optional>

#include "absl/container/flat_hash_set.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "engine/src/pipeline/grafts/file_modules.h"
#include "engine/src/pipeline/grafts/record_kinds.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "graph/src/build_tasks.h"
#include "parsers/code/extractors/src/eventbus/eventbus.h"

namespace tarv_engine::build::grafts {

using tarv_code_domain::FileParse;
using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

namespace {

// What tells the two runs apart.
struct RunSettings {
  bool (*is_site)(const tarv_code_domain::CodeNav& nav, NodeId id);
  // The kinds a site has: a record holding none has no site.
  bool (*site_kind)(tarv_core::NodeKindId kind);
  bool stamp_evidence;
  std::string_view failure_step;
  std::string_view summary_what;  // "topic" or "event"
  std::string_view summary_tag;
};

bool queue_site(const tarv_code_domain::CodeNav& nav, NodeId id) {
  auto k = nav.node_kinds.find(id);
  return k != nav.node_kinds.end() && (k->second == nk::QUEUE_CONSUMER || k->second == nk::QUEUE_PRODUCER);
}

bool event_site(const tarv_code_domain::CodeNav& nav, NodeId id) {
  // Only emitters and handlers are sites: the qname is looked up for those.
  auto k = nav.node_kinds.find(id);
  if (k == nav.node_kinds.end() || (k->second != nk::EVENT_HANDLER && k->second != nk::EVENT_EMITTER)) return false;
  auto q = nav.node_qnames.find(id);
  return q != nav.node_qnames.end() && is_event_site(k->second, q.text());
}

bool queue_kind(tarv_core::NodeKindId k) { return k == nk::QUEUE_CONSUMER || k == nk::QUEUE_PRODUCER; }
bool event_kind(tarv_core::NodeKindId k) { return k == nk::EVENT_HANDLER || k == nk::EVENT_EMITTER; }

constexpr RunSettings kQueueRun{queue_site, queue_kind, true, "queue const fold", "topic", "[queue-const]"};
constexpr RunSettings kEventRun{event_site, event_kind, false, "event const fold", "event", "[event-const]"};

// Record positions by (language, parent of the record's first site node).
using SiteIndex = std::map<std::pair<std::string, NodeId>, std::vector<size_t>>;

SiteIndex site_index(const lang_build::Groups& parses, const RunSettings& run) {
  SiteIndex index;
  for (const auto& [lang, records] : parses) {
    // The first site node in node order decides where the record is
    // indexed, so the index never depends on hash-table order. The records
    // are read on the pool and indexed in order.
    // A lambda may not name a structured binding in every compiler.
    const std::vector<FileParse>& group = records;
    const std::vector<std::optional<NodeId>> parents =
        tarv_graph::build::tasks::map_indexed(group.size(), 64, [&](size_t p) -> std::optional<NodeId> {
          const FileParse& rec = group[p];
          if (!holds_kind(rec.nav, run.site_kind)) return std::nullopt;
          for (const auto& node : rec.nodes) {
            if (!run.is_site(rec.nav, node.id)) continue;
            auto parent = rec.nav.parents.find(node.id);
            if (parent != rec.nav.parents.end()) return parent->second;
            return std::nullopt;
          }
          return std::nullopt;
        });
    for (size_t p = 0; p < records.size(); ++p)
      if (parents[p]) index[{lang, *parents[p]}].push_back(p);
  }
  return index;
}

bool folds_file(const FileParse& rec, std::string_view path, const RunSettings& run) {
  for (const auto& node : rec.nodes) {
    if (!run.is_site(rec.nav, node.id)) continue;
    for (const auto& c : node.cells)
      if (c.payload.is_json() && tarv_code_domain::cells::names_file(c, path)) return true;
  }
  return false;
}

// `modules`: the files' languages and module nodes, given or made in `own`
// once for both runs when the first needs them.
void run_once(std::span<const std::pair<std::string_view, std::string_view>> files, lang_build::Groups& parses,
              const route::ModuleQnames& plan, tarv_core::RepoId repo, const ConstTable& consts,
              std::vector<std::string>& errors, std::string_view label, const SiteRefolder& refolder,
              const RunSettings& run, const std::vector<FileModule>*& modules,
              std::optional<std::vector<FileModule>>& own) {
  const SiteIndex index = site_index(parses, run);
  if (index.empty()) return;
  if (!modules) modules = &own.emplace(file_modules(files, plan, repo));
  // The files whose record a fold targets, in file order. A file that
  // looks at the target of a file before it must see that file's fold
  // applied first: then the files are folded one after another.
  struct Job {
    size_t file;
    std::string_view lang;
    NodeId module;
    FileParse* target;
  };
  std::vector<Job> jobs;
  absl::flat_hash_set<const FileParse*> targets;
  bool in_turn = false;
  auto target_of = [&](size_t f, std::string_view lang, NodeId module, bool note) -> FileParse* {
    auto entry = index.find({std::string(lang), module});
    auto group = parses.find(std::string(lang));
    if (entry == index.end() || group == parses.end()) return nullptr;
    auto& records = group->second;
    for (size_t p : entry->second) {
      if (p >= records.size() || records[p].nodes.empty()) continue;
      if (note && targets.contains(&records[p])) in_turn = true;
      if (folds_file(records[p], files[f].first, run)) return &records[p];
    }
    return nullptr;
  };
  for (size_t f = 0; f < files.size(); ++f) {
    const std::optional<std::string_view> lang = (*modules)[f].lang;
    if (!lang) continue;
    const NodeId module = (*modules)[f].module;
    if (FileParse* target = target_of(f, *lang, module, true)) {
      jobs.push_back(Job{f, *lang, module, target});
      targets.insert(target);
    }
  }

  // The fold and its replacement work on a copy, so a failure leaves the
  // parser's record exactly as it was.
  struct Outcome {
    uint64_t folded = 0, unresolved = 0;
    std::optional<FileParse> next;
  };
  auto fold_one = [&](const Job& job) {
    return parallel::quiet([&]() -> Outcome {
      const auto [path, text] = files[job.file];
      const ConstTable own = ConstTable::scan_file(text, job.lang);
      ConstResolver resolve = [&](std::string_view expr) -> std::optional<std::string> {
        if (auto v = own.resolve_expr_strict(expr)) return v;
        return consts.resolve_identity(expr);
      };
      SiteFold fold = refolder.extract(text, path, job.module, repo, resolve);
      Outcome out{fold.folded, fold.unresolved, std::nullopt};
      if (fold.folded == 0) return out;
      if (run.stamp_evidence) {
        const auto ev = tarv_code_domain::evidence::Evidence("extractor:queues").with_rule("const_fold");
        tarv_code_domain::evidence::stamp_missing_with(fold.nodes, ev);
        tarv_code_domain::evidence::stamp_missing_with(fold.edges, ev);
      }
      out.next = *job.target;
      refolder.replace(*out.next, job.module, job.lang, std::move(fold));
      return out;
    });
  };
  uint64_t folded = 0, nfiles = 0, unresolved = 0;
  auto apply = [&](const Job& job, auto& caught) {
    if (!caught) {
      errors.push_back(std::string(files[job.file].first) + ": PANIC (" + std::string(run.failure_step) + ")");
      return;
    }
    Outcome& out = caught.value();
    folded += out.folded;
    unresolved += out.unresolved;
    if (out.next) {
      ++nfiles;
      *job.target = std::move(*out.next);
    }
  };
  if (in_turn) {
    // Each file's target is found once the folds before it are in.
    for (size_t f = 0; f < files.size(); ++f) {
      const std::optional<std::string_view> lang = (*modules)[f].lang;
      if (!lang) continue;
      const NodeId module = (*modules)[f].module;
      FileParse* target = target_of(f, *lang, module, false);
      if (!target) continue;
      const Job job{f, *lang, module, target};
      auto caught = fold_one(job);
      apply(job, caught);
    }
  } else {
    // The targets are distinct and no file looks at another's: the folds
    // run on the pool and are applied in file order.
    auto outcomes = parallel::par_map_ordered(jobs, [&](const Job& job) { return fold_one(job); });
    for (size_t k = 0; k < jobs.size(); ++k) apply(jobs[k], outcomes[k]);
  }
  if (folded + unresolved != 0)
    tarv_core::diag::linef("{} folded {} {} sites in {} files (unresolved={}) repo={}", run.summary_tag, folded,
                           run.summary_what, nfiles, unresolved, label);
}

}  // namespace

bool is_event_site(tarv_core::NodeKindId kind, std::string_view qname) {
  return tarv_code_extractors::eventbus::is_event_site(kind, qname);
}

void apply_event_const_names(std::span<const std::pair<std::string_view, std::string_view>> files,
                             lang_build::Groups& parses, const route::ModuleQnames& plan, tarv_core::RepoId repo,
                             const ConstTable& consts, std::vector<std::string>& errors, std::string_view label,
                             const Refolders& refolders, const std::vector<FileModule>* modules) {
  std::optional<std::vector<FileModule>> own;
  if (refolders.queues)
    run_once(files, parses, plan, repo, consts, errors, label, *refolders.queues, kQueueRun, modules, own);
  if (refolders.events)
    run_once(files, parses, plan, repo, consts, errors, label, *refolders.events, kEventRun, modules, own);
}

}  // namespace tarv_engine::build::grafts
