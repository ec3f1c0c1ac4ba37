// The driver: every scanner over one file, in the fixed order, then job
// emission. The order decides which framework a shared schedule and handler
// is attributed to, since only the first job of each qname becomes a node.
#include <algorithm>

#include "core/src/ascii.h"
#include "parsers/code/extractors/src/cron/cron.h"
#include "parsers/code/extractors/src/cron/scanners.h"

namespace tarv_code_extractors::cron {

namespace {

void append(Jobs& into, Jobs&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool contains_ascii_ci(std::string_view text, std::string_view lower_needle) {
  auto it = std::search(text.begin(), text.end(), lower_needle.begin(), lower_needle.end(),
                        [](char a, char b) { return tarv_core::ascii::lower(a) == b; });
  return it != text.end();
}

bool one_of(std::string_view ext, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), ext) != words.end();
}

// The extension-gated scanners: at most one applies to a file.
Jobs gated_scan(std::string_view text, std::string_view ext) {
  if (one_of(ext, {"kt", "kts", "java", "scala", "groovy"})) {
    if (contains(text, "org.quartz")) return extract_quartz(text);
  } else if (one_of(ext, {"cs", "vb", "fs"})) {
    if (contains(text, "Hangfire")) return extract_hangfire(text);
  } else if (ext == "go") {
    // The first package is recognised by its published path as well.
    const bool first = contains(text, "kesmor/cron") || contains(text, "robfig/cron");
    const bool second = contains(text, "go-co-op/gocron");
    if (first || second) return extract_go_cron(text, first, second);
  } else if (one_of(ext, {"py", "pyw"})) {
    if (contains(text, "apscheduler")) return extract_apscheduler(text);
  } else if (one_of(ext, {"ts", "js", "tsx", "mts", "cts"})) {
    if (contains(text, "@nestjs/schedule")) return extract_nest(text);
  }
  return {};
}

}  // namespace

CronNodes extract_cron_nodes(std::string_view text, std::string_view path, tarv_core::NodeId module,
                             tarv_core::RepoId repo) {
  Jobs jobs;
  if (is_workflow_path(path)) append(jobs, extract_workflow_schedules(text, path));
  if (text.size() >= 7 && contains_ascii_ci(text, "cronjob")) append(jobs, extract_k8s_cronjobs(text).jobs);

  code_guard::LazyGuard guard(path, text);
  append(jobs, extract_node_cron(text, guard));
  append(jobs, extract_npm_cron(text, guard));
  append(jobs, extract_celery_beat(text, guard));
  append(jobs, extract_spring_scheduled(text, guard));
  guard.report("cron");

  const size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  append(jobs, gated_scan(text, ext));
  append(jobs, extract_script_schedulers(text, path, ext));
  return emit_jobs(jobs, path, module, repo);
}

}  // namespace tarv_code_extractors::cron
