// Scheduler scripts: whole files whose purpose is a timetable. The extension
// and a few needles of the raw text pick the reader; Ruby, Elixir and PHP
// readers see the text with its comments blanked, so offsets and lines stay.
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"

namespace tarv_code_extractors::cron {

namespace {

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool whenever_gate(std::string_view text, std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 18 && p.ends_with("config/schedule.rb")) return true;
  return has(text, "every ") && (has(text, "runner ") || has(text, "rake ") || has(text, "command "));
}

}  // namespace

Jobs extract_script_schedulers(std::string_view text, std::string_view path, std::string_view extension) {
  if (extension == "yaml" || extension == "yml") {
    if (has(text, "class:") && (has(text, "cron:") || has(text, "every:"))) return extract_sidekiq_cron(text, true);
    return {};
  }
  if (extension == "php") {
    if (has(text, "$schedule->") || has(text, "Schedule::")) return extract_laravel_schedule(blank_comments(text, true));
    return {};
  }
  if (extension == "exs" || extension == "ex") {
    if (has(text, "Oban.Plugins.Cron")) return extract_oban(blank_comments(text, false));
    return {};
  }
  if (extension != "rb") return {};
  const bool whenever = whenever_gate(text, path);
  const bool sidekiq = has(text, "Sidekiq::Cron::Job");
  if (!whenever && !sidekiq) return {};
  const std::string blanked = blank_comments(text, false);
  Jobs jobs;
  if (whenever) jobs = extract_whenever(blanked);
  if (sidekiq) {
    Jobs more = extract_sidekiq_cron(blanked, false);
    jobs.insert(jobs.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return jobs;
}

}  // namespace tarv_code_extractors::cron
