// Schedules kept in YAML beside the code: the `cron:` lines of CI workflow
// files and the `schedule:` of Kubernetes CronJob documents. Lines are read
// one by one, without a YAML parser; schedules stay as written once they have
// the cron shape.
#include <string>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/kit/yaml_docs.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;

namespace {

// Calls `fn` with every line, its line feed and a carriage return before it
// removed, trimmed.
template <typename Fn>
void for_each_trimmed_line(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    fn(uni::trim(line));
    if (end == text.size()) break;
    start = end + 1;
  }
}

std::string slashed(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string_view last_segment(std::string_view s) {
  const size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

}  // namespace

bool is_workflow_path(std::string_view path) {
  const std::string p = slashed(path);
  return p.find(".github/workflows/") != std::string::npos && (p.ends_with(".yml") || p.ends_with(".yaml"));
}

Jobs extract_workflow_schedules(std::string_view text, std::string_view path) {
  const std::string p = slashed(path);
  std::string name(last_segment(p));
  if (name.ends_with(".yml"))
    name.resize(name.size() - 4);
  else if (name.ends_with(".yaml"))
    name.resize(name.size() - 5);
  Jobs jobs;
  for_each_trimmed_line(text, [&](std::string_view line) {
    std::string_view rest;
    if (line.starts_with("- cron:"))
      rest = line.substr(7);
    else if (line.starts_with("cron:"))
      rest = line.substr(5);
    else
      return;
    const auto value = first_yaml_string(rest);
    if (value && looks_like_cron_expr(*value)) jobs.push_back(CronJob{std::nullopt, std::string(*value), name, "github_actions"});
  });
  return jobs;
}

// The base name of a container command's first element. An element that
// is a whole command line leaves out its leading `NAME=value` assignments,
// masks the value of any later one whose name looks secret and the
// credentials of its URLs, so that no credential becomes part of the job's
// name; one holding nothing but assignments names no command.
std::optional<std::string> command_name(std::string_view element) {
  const std::string_view command = after_assignments(trim_quotes(uni::trim(element)));
  if (command.empty()) return std::nullopt;
  // URLs are masked before the base name cuts their scheme away.
  const std::string masked = tarv_code_domain::endpoint::mask_url_credentials(command);
  return mask_secret_assignments(last_segment(masked));
}

bool doc_is_cronjob(std::string_view doc) {
  bool decided = false, cronjob = false;
  for_each_trimmed_line(doc, [&](std::string_view line) {
    if (decided || line.size() < 5 || line[0] == '-' || !line.starts_with("kind:")) return;
    decided = true;
    cronjob = trim_quotes(uni::trim(line.substr(5))) == "CronJob";
  });
  return cronjob;
}

K8sScan extract_k8s_cronjobs(std::string_view text) {
  K8sScan scan;
  for (std::string_view doc : iac::split_yaml_documents(text)) {
    ++scan.documents;
    if (!doc_is_cronjob(doc)) continue;
    ++scan.cronjobs;
    std::optional<std::string> schedule, image, command;
    for_each_trimmed_line(doc, [&](std::string_view r) {
      if (r.size() < 2) return;
      if (r.starts_with("- ")) r.remove_prefix(2);
      if (r.size() >= 9 && r.starts_with("schedule:")) {
        const auto v = first_yaml_string(r.substr(9));
        if (v && looks_like_cron_expr(*v)) schedule = std::string(*v);
      } else if (r.size() >= 6 && r.starts_with("image:")) {
        if (const auto v = first_yaml_string(r.substr(6))) image = std::string(last_segment(v->substr(0, v->find(':'))));
      } else if (r.size() >= 8 && r.starts_with("command:")) {
        if (const auto el = first_list_element(r.substr(8))) command = command_name(*el);
      }
    });
    if (!schedule) continue;
    std::string handler = command ? *command : image ? *image : "anon";
    scan.jobs.push_back(CronJob{std::nullopt, std::move(*schedule), std::move(handler), "k8s_cronjob"});
  }
  if (scan.cronjobs > 0) tarv_core::diag::linef("[cron] k8s docs={} jobs={}", scan.documents, scan.jobs.size());
  return scan;
}

}  // namespace tarv_code_extractors::cron
