// Oban's cron plugin: `crontab: [{"0 * * * *", MyApp.Worker, opts}, ...]`,
// one job per tuple, the worker module as the handler.
#include <algorithm>

#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

using tarv_code_domain::CallQualifier;

Jobs extract_oban(std::string_view text) {
  constexpr std::string_view kNeedle = "crontab:";
  Jobs jobs;
  LineCounter lines(text);
  for (size_t at : find_all(text, kNeedle)) {
    if (!at_ident_boundary(text, at)) continue;
    const size_t open = skip_space(text, at + kNeedle.size());
    if (open >= text.size() || text[open] != '[') continue;
    const auto entries = bracket_items(text, open + 1, ']');
    if (!entries) continue;
    for (std::string_view entry : entries->items) {
      const auto tuple = ruby_hash_items(entry);
      if (!tuple || tuple->size() < 2 || (*tuple)[0].empty()) continue;
      const auto literal = string_literal((*tuple)[0]);
      auto schedule = literal ? normalise_schedule(*literal) : std::nullopt;
      if (!schedule) continue;
      const std::string_view worker = (*tuple)[1];
      const auto path = ident_path(worker);
      if (!path || !std::all_of(path->begin(), path->end(), [](std::string_view s) { return s[0] >= 'A' && s[0] <= 'Z'; }))
        continue;
      const size_t offset = static_cast<size_t>(entry.data() - text.data());
      jobs.push_back(CronJob{HandlerRef{CallQualifier::Bare{std::string(path->back())}, lines(offset)},
                             std::move(*schedule), std::string(worker), "oban"});
    }
  }
  return jobs;
}

}  // namespace tarv_code_extractors::cron
