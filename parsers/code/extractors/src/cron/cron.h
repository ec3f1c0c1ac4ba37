#pragma once
// Scheduled jobs: work that runs on a timetable, found by plain text scans in
// CI workflows, Kubernetes CronJob manifests, scheduler calls and annotations
// in code (Spring, Quartz, Nest, node-cron, Celery beat, APScheduler,
// Hangfire, the Go cron packages) and scheduler scripts (Laravel, whenever,
// Sidekiq-Cron, Oban). Every scanner reports `CronJob` records; the driver
// collects one file's records in order and turns them into one CRON_JOB node
// per distinct "cron:<schedule>:<handler>", a SCHEDULES edge from the file's
// module, and a HANDLED_BY reference where the handler's code is named.
//
// The qname is the contract with the cross-repository cron resolver, so it
// is built from the texts exactly as scanned, nothing escaped.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::cron {

// The code a job runs, named so that the repository graph build can bind it,
// with the 0-based line of the match that produced the job.
struct HandlerRef {
  tarv_code_domain::CallQualifier qualifier;
  uint32_t line = 0;
  friend bool operator==(const HandlerRef&, const HandlerRef&) = default;
};

// One scheduled job as a scanner reports it. `framework` is one of the fixed
// tags ("github_actions", "k8s_cronjob", "node_cron", "celery_beat",
// "apscheduler", "scheduled_annot", "quartz", "nestjs", "hangfire", "kesmor",
// "gocron", "laravel", "sidekiq_cron", "whenever", "oban").
struct CronJob {
  std::optional<HandlerRef> handler_ref;
  std::string schedule;
  std::string handler;  // "anon" when the scanner names nothing
  std::string framework;
  friend bool operator==(const CronJob&, const CronJob&) = default;
};

// What one file's scan contributes to its parse.
struct CronNodes {
  std::vector<tarv_core::Node> nodes;  // one per distinct qname, in job order
  std::vector<tarv_core::Edge> edges;  // SCHEDULES from the module, one per node
  std::vector<tarv_code_domain::UnresolvedRef> unresolved;  // HANDLED_BY references
  tarv_code_domain::CodeNav nav;
};

// "cron:" + schedule + ":" + handler.
std::string job_qname(std::string_view schedule, std::string_view handler);

// The job node's CODE cell: {"schedule":S,"target":H,"source":F}.
std::string job_cell_json(const CronJob& job);

// The job node's POSITION cell for one file: {"file":P}, with "start_line"
// and "end_line" (0-based) when the job's handler reference gives its line.
std::string job_position_json(std::string_view path, const CronJob& job);

// Turns a file's job list into nodes, edges, references and navigation facts
// (the first job of each qname decides its node, which also records its
// place in the file: several files may declare one job), and prints the summary
// lines "[cron] code jobs=..." and "[cron] script jobs=..." when they count
// anything.
CronNodes emit_jobs(const std::vector<CronJob>& jobs, std::string_view path, tarv_core::NodeId module,
                    tarv_core::RepoId repo);

// Needles of the pre-filter: a file holding none of them yields no job from
// any scanner (the scanners' own gates and anchors are all built from them).
inline constexpr std::array<std::string_view, 21> kCronNeedles{
    "CronJob",     "cron:",         "every:",        "cron.schedule(", "cronTime:",   "'schedule':",
    "\"schedule\":", "@Scheduled(",   "org.quartz",    "Hangfire",       "kesmor/cron", "robfig/cron",
    "go-co-op/gocron", "apscheduler", "@nestjs/schedule", "$schedule->", "Schedule::", "Oban.Plugins.Cron",
    "every ",      "every(",        "Sidekiq::Cron::Job"};

// The one entry: every scanner over one file's text, in the fixed order, then
// job emission. `path` is repository-relative; `module` the file's MODULE id.
CronNodes extract_cron_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                             tarv_core::RepoId repo);

}  // namespace tarv_code_extractors::cron
