// Job emission: a file's job list becomes nodes, edges, handler references
// and navigation facts, and the two summary lines.
#include <algorithm>
#include <set>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "parsers/code/extractors/src/cron/cron.h"

namespace tarv_code_extractors::cron {

namespace {

// Which summary counter a framework tag feeds.
enum class Counter { None, Quartz, Hangfire, Go, Apscheduler, Spring, Nestjs, Whenever, Sidekiq, Laravel, Oban };

Counter counter_of(std::string_view tag) {
  static constexpr std::pair<std::string_view, Counter> kCounted[] = {
      {"apscheduler", Counter::Apscheduler}, {"scheduled_annot", Counter::Spring}, {"quartz", Counter::Quartz},
      {"nestjs", Counter::Nestjs},           {"hangfire", Counter::Hangfire},      {"kesmor", Counter::Go},
      {"gocron", Counter::Go},               {"laravel", Counter::Laravel},        {"sidekiq_cron", Counter::Sidekiq},
      {"whenever", Counter::Whenever},       {"oban", Counter::Oban},
  };
  for (const auto& [t, c] : kCounted)
    if (t == tag) return c;
  return Counter::None;
}

bool is_script_tag(std::string_view tag) {
  return tag == "laravel" || tag == "sidekiq_cron" || tag == "whenever" || tag == "oban";
}

}  // namespace

std::string job_qname(std::string_view schedule, std::string_view handler) {
  std::string q;
  q.reserve(6 + schedule.size() + handler.size());
  q += "cron:";
  q += schedule;
  q += ':';
  q += handler;
  return q;
}

std::string job_cell_json(const CronJob& job) {
  // The usual JSON escaping: for schedules and handlers without control
  // characters it is exactly backslashes doubled and quotes escaped.
  tarv_core::json::Writer w;
  w.begin_object().member("schedule", job.schedule).member("target", job.handler).member("source", job.framework);
  w.end_object();
  return w.take();
}

std::string job_position_json(std::string_view path, const CronJob& job) {
  tarv_core::json::Writer w;
  w.begin_object().member("file", path);
  if (job.handler_ref) w.member_u64("start_line", job.handler_ref->line).member_u64("end_line", job.handler_ref->line);
  w.end_object();
  return w.take();
}

CronNodes emit_jobs(const std::vector<CronJob>& jobs, std::string_view path, tarv_core::NodeId module,
                    tarv_core::RepoId repo) {
  namespace nk = tarv_code_domain::node_kind;
  namespace ec = tarv_code_domain::edge_category;
  CronNodes out;
  std::set<std::string> seen;
  absl::flat_hash_map<tarv_core::NodeId, std::vector<size_t>> refs_of;  // indexes into `unresolved`
  uint64_t counts[11] = {};
  uint64_t code_refs = 0, script_refs = 0;
  for (const CronJob& job : jobs) {
    std::string qname = job_qname(job.schedule, job.handler);
    const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::CRON_JOB, qname);
    if (seen.insert(qname).second) {
      tarv_core::Node node{id, repo, tarv_core::Confidence::Medium, {}};
      node.cells.push_back(tarv_core::Cell{tarv_code_domain::cell_type::CODE,
                                           tarv_core::CellPayload::json(job_cell_json(job))});
      // The place of the job in this file. Files that declare the same
      // schedule and handler share the node, and each adds its own place.
      node.cells.push_back(tarv_core::Cell{tarv_code_domain::cell_type::POSITION,
                                           tarv_core::CellPayload::json(job_position_json(path, job))});
      out.nodes.push_back(std::move(node));
      out.nav.record(id, job.schedule, qname, nk::CRON_JOB, module);
      out.edges.push_back(tarv_core::Edge{module, id, ec::SCHEDULES, tarv_core::Confidence::Medium, {}});
      ++counts[static_cast<size_t>(counter_of(job.framework))];
    }
    if (!job.handler_ref) continue;
    // Only the references of this job's node can match, and a node has few.
    std::vector<size_t>& of_node = refs_of[id];
    if (std::any_of(of_node.begin(), of_node.end(),
                    [&](size_t r) { return out.unresolved[r].qualifier == job.handler_ref->qualifier; }))
      continue;
    of_node.push_back(out.unresolved.size());
    out.unresolved.push_back(tarv_code_domain::UnresolvedRef{id, module, job.handler_ref->qualifier, ec::HANDLED_BY,
                                                             job.handler_ref->line});
    ++(is_script_tag(job.framework) ? script_refs : code_refs);
  }
  auto n = [&](Counter c) { return counts[static_cast<size_t>(c)]; };
  const uint64_t code = n(Counter::Quartz) + n(Counter::Hangfire) + n(Counter::Go) + n(Counter::Apscheduler) +
                        n(Counter::Spring) + n(Counter::Nestjs);
  if (code > 0)
    tarv_core::diag::linef(
        "[cron] code jobs={} quartz={} hangfire={} go={} apscheduler={} spring={} nestjs={} handler_refs={} path={}",
        code, n(Counter::Quartz), n(Counter::Hangfire), n(Counter::Go), n(Counter::Apscheduler), n(Counter::Spring),
        n(Counter::Nestjs), code_refs, path);
  const uint64_t script = n(Counter::Whenever) + n(Counter::Sidekiq) + n(Counter::Laravel) + n(Counter::Oban);
  if (script > 0)
    tarv_core::diag::linef("[cron] script jobs={} whenever={} sidekiq={} laravel={} oban={} handler_refs={} path={}",
                           script, n(Counter::Whenever), n(Counter::Sidekiq), n(Counter::Laravel), n(Counter::Oban),
                           script_refs, path);
  return out;
}

}  // namespace tarv_code_extractors::cron
