#pragma once
// The scanners of the scheduled-job driver, one per scheduler family, in the
// order the driver runs them, with the readers they own. Each returns the
// jobs it found in its own order; none fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/cron/cron.h"

namespace tarv_code_extractors::cron {

using Jobs = std::vector<CronJob>;

// ---- CI workflows and Kubernetes manifests ---------------------------------------

// Whether the path (backslashes read as '/') is a workflow file.
bool is_workflow_path(std::string_view path);
// One job per `cron:` line, named after the workflow file.
Jobs extract_workflow_schedules(std::string_view text, std::string_view path);

// The state of a manifest scan: its jobs and the two counters of its line.
struct K8sScan {
  Jobs jobs;
  uint64_t documents = 0;  // non-empty documents
  uint64_t cronjobs = 0;   // documents of kind CronJob
};
// Whether the first qualifying "kind:" line of a document says CronJob.
bool doc_is_cronjob(std::string_view doc);
// Every CronJob document with a schedule; prints "[cron] k8s docs=" when the
// text holds a CronJob document.
K8sScan extract_k8s_cronjobs(std::string_view text);

// ---- Annotations and builders: Spring, Quartz, Nest --------------------------------

Jobs extract_spring_scheduled(std::string_view text, code_guard::LazyGuard& guard);
Jobs extract_quartz(std::string_view text);
Jobs extract_nest(std::string_view text);
// The method declared in text that starts after an annotation's `)`.
std::optional<std::string_view> method_name_after_annotation(std::string_view text);
// The nearest acceptable class declaration before an annotation.
std::optional<std::string_view> enclosing_class_name(std::string_view before);

// ---- JavaScript and Python libraries ----------------------------------------------

Jobs extract_node_cron(std::string_view text, code_guard::LazyGuard& guard);
Jobs extract_npm_cron(std::string_view text, code_guard::LazyGuard& guard);
Jobs extract_celery_beat(std::string_view text, code_guard::LazyGuard& guard);
Jobs extract_apscheduler(std::string_view text);

// APScheduler triggers.
using Keyword = std::pair<std::string_view, std::string_view>;
struct SplitArgs {
  std::vector<std::string_view> positional;
  std::vector<Keyword> keywords;
};
SplitArgs split_kwargs(const std::vector<std::string_view>& arguments);
std::optional<std::string> aps_schedule(std::optional<std::string_view> trigger, const std::vector<Keyword>& keywords);
std::optional<std::string> aps_cron(const std::vector<Keyword>& keywords);
std::optional<std::string> aps_interval(const std::vector<Keyword>& keywords);

// ---- Hangfire ---------------------------------------------------------------------

Jobs extract_hangfire(std::string_view text);
// The schedule of one `Cron.<method>(...)` call.
std::optional<std::string> hangfire_cron(std::string_view method, const std::vector<std::string_view>& arguments);
// What a job lambda calls: the method name and, where its class is named,
// the reference.
struct LambdaCall {
  std::string method;
  std::optional<tarv_code_domain::CallQualifier> qualifier;
};
std::optional<LambdaCall> hangfire_lambda(std::string_view lambda, std::optional<std::string_view> generic);

// ---- Go cron packages ---------------------------------------------------------------

// `first`: the text imports the first package; `second`: go-co-op/gocron.
Jobs extract_go_cron(std::string_view text, bool first, bool second);
// The function an argument expression names: "anon" and no qualifier for
// anything but a plain or dotted identifier.
std::pair<std::string, std::optional<tarv_code_domain::CallQualifier>> func_arg_handler(std::string_view text);

// ---- Scheduler scripts ----------------------------------------------------------------

// Laravel, whenever, Sidekiq-Cron and Oban, chosen by the extension.
Jobs extract_script_schedulers(std::string_view text, std::string_view path, std::string_view extension);

Jobs extract_laravel_schedule(std::string_view text);
std::optional<std::string> laravel_days(const std::vector<std::string_view>& arguments);
std::optional<std::string_view> php_class_ref(std::string_view text);
// Replaces the field at the 1-based position when the list has it.
bool splice(std::vector<std::string>& fields, size_t position, std::string value);
// Applies one chained method to the working fields; false drops the job.
bool frequency_to_cron(std::vector<std::string>& fields, std::string_view method,
                       const std::vector<std::string_view>& arguments);

Jobs extract_sidekiq_cron(std::string_view text, bool yaml);
Jobs extract_sidekiq_yaml(std::string_view text);
std::optional<CronJob> sidekiq_job(std::optional<std::string_view> cron, std::optional<std::string_view> every,
                                   std::string_view cls, bool ruby_const, uint32_t line);
// One significant line of a YAML file.
struct YamlLine {
  std::optional<std::string_view> key;
  std::string_view value;
  uint32_t indent = 0;
  bool list_item = false;
};
std::vector<YamlLine> yaml_lines(std::string_view text);

Jobs extract_whenever(std::string_view text);
std::optional<std::string> whenever_every(std::string_view frequency, std::optional<std::string_view> at);
std::optional<std::pair<std::string_view, std::string_view>> whenever_job_line(std::string_view line);

Jobs extract_oban(std::string_view text);

}  // namespace tarv_code_extractors::cron
