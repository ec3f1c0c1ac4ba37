// The two Go cron packages: `AddFunc` / `AddJob` on a cron object, and the
// gocron scheduler's `Cron(...).Do(task)` chains and
// `NewJob(gocron.CronJob(...), gocron.NewTask(task))`.
#include <array>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;
using tarv_code_domain::CallQualifier;

namespace {

// The time zone prefix the packages accept before a spec, as in
// "CRON_TZ=Asia/Tokyo 30 4 * * *" (or the older "TZ="): its length up to the
// blank after the zone name, or 0 when the spec has none.
size_t zone_prefix(std::string_view spec) {
  size_t i = 0;
  while (i < spec.size() && (spec[i] == ' ' || spec[i] == '\t')) ++i;
  const std::string_view rest = spec.substr(i);
  size_t at = rest.starts_with("CRON_TZ=") ? 8 : rest.starts_with("TZ=") ? 3 : 0;
  if (at == 0) return 0;
  const size_t zone = at;
  while (at < rest.size() && is_zone_byte(rest[at])) ++at;
  if (at == zone || at >= rest.size() || (rest[at] != ' ' && rest[at] != '\t')) return 0;
  return i + at;
}

// A spec keeps its zone prefix in front of the normalised schedule, so a job
// run at 4:30 in Tokyo is not told apart from one run at 4:30 local time only
// by its place, and is not dropped for the prefix.
std::optional<std::string> spec_schedule(const std::vector<std::string_view>& args) {
  if (args.empty()) return std::nullopt;
  const auto literal = string_literal(args[0]);
  if (!literal) return std::nullopt;
  if (const size_t zone = zone_prefix(*literal)) {
    const auto rest = normalise_schedule(literal->substr(zone));
    if (!rest) return std::nullopt;
    return std::string(uni::trim(literal->substr(0, zone))) + " " + *rest;
  }
  return normalise_schedule(*literal);
}

CronJob go_job(std::string schedule, std::pair<std::string, std::optional<CallQualifier>> handler,
               std::string_view framework, uint32_t line) {
  CronJob job{std::nullopt, std::move(schedule), std::move(handler.first), std::string(framework)};
  if (handler.second) job.handler_ref = HandlerRef{std::move(*handler.second), line};
  return job;
}

std::pair<std::string, std::optional<CallQualifier>> anon() { return {"anon", std::nullopt}; }

// The value given to `AddJob`: a FuncJob conversion, a struct literal (whose
// Run method runs), or a variable.
std::pair<std::string, std::optional<CallQualifier>> add_job_handler(std::string_view arg) {
  constexpr std::string_view kFuncJob = "cron.FuncJob(";
  if (arg.size() > kFuncJob.size() && arg.starts_with(kFuncJob) && arg.ends_with(')'))
    return func_arg_handler(arg.substr(kFuncJob.size(), arg.size() - kFuncJob.size() - 1));
  std::string_view rest = arg.starts_with('&') ? arg.substr(1) : arg;
  if (const size_t brace = rest.find('{'); brace != std::string_view::npos) {
    if (const auto path = ident_path(rest.substr(0, brace))) {
      const std::string type(path->back());
      return {type, CallQualifier::Attribute{type, "Run"}};
    }
  }
  const std::string_view whole = uni::trim(arg);
  if (is_identifier(whole)) return {std::string(whole), std::nullopt};
  return anon();
}

// The handler of `.Do(task)` at the end of a gocron chain that starts at
// `from`, read for at most eight calls.
std::pair<std::string, std::optional<CallQualifier>> chain_handler(std::string_view text, size_t from) {
  size_t i = from;
  for (int calls = 0; calls < 8; ++calls) {
    i = skip_space(text, i);
    if (i >= text.size() || text[i] != '.') return anon();
    const std::string_view name = ident_run(text, i + 1);
    if (name.empty() || is_digit(name[0])) return anon();
    const size_t paren = i + 1 + name.size();
    if (paren >= text.size() || text[paren] != '(') return anon();
    const auto args = bracket_items(text, paren + 1, ')');
    if (!args) return anon();
    if (name == "Do") return args->items.empty() ? anon() : func_arg_handler(args->items[0]);
    i = args->end;
  }
  return anon();
}

}  // namespace

std::pair<std::string, std::optional<CallQualifier>> func_arg_handler(std::string_view text) {
  const auto path = ident_path(text);
  if (!path) return anon();
  std::string name(path->back());
  if (path->size() == 1) return {name, CallQualifier::Bare{name}};
  return {name, CallQualifier::Attribute{std::string((*path)[path->size() - 2]), name}};
}

Jobs extract_go_cron(std::string_view text, bool first, bool second) {
  Jobs jobs;
  LineCounter lines(text);
  if (first) {
    constexpr std::array<std::string_view, 2> kNeedles{".AddFunc(", ".AddJob("};
    for (std::string_view needle : kNeedles) {
      for (size_t at : find_all(text, needle)) {
        const auto args = bracket_items(text, at + needle.size(), ')');
        if (!args || args->items.size() < 2) continue;
        auto handler = needle == ".AddFunc(" ? func_arg_handler(args->items[1]) : add_job_handler(args->items[1]);
        auto schedule = spec_schedule(args->items);
        if (!schedule) continue;
        jobs.push_back(go_job(std::move(*schedule), std::move(handler), "kesmor", lines(at)));
      }
    }
  }
  if (!second) return jobs;
  constexpr std::array<std::string_view, 2> kChains{".Cron(", ".CronWithSeconds("};
  for (std::string_view needle : kChains) {
    for (size_t at : find_all(text, needle)) {
      const auto args = bracket_items(text, at + needle.size(), ')');
      if (!args) continue;
      auto schedule = spec_schedule(args->items);
      if (!schedule) continue;
      jobs.push_back(go_job(std::move(*schedule), chain_handler(text, args->end), "gocron", lines(at)));
    }
  }
  constexpr std::string_view kCronJob = "gocron.CronJob(", kNewTask = "gocron.NewTask(";
  for (size_t at : find_all(text, kCronJob)) {
    const auto args = bracket_items(text, at + kCronJob.size(), ')');
    if (!args) continue;
    auto schedule = spec_schedule(args->items);
    if (!schedule) continue;
    auto handler = anon();
    size_t i = skip_space(text, args->end);
    if (i < text.size() && text[i] == ',') {
      i = skip_space(text, i + 1);
      if (text.substr(i).starts_with(kNewTask)) {
        const auto task = bracket_items(text, i + kNewTask.size(), ')');
        if (task && !task->items.empty()) handler = func_arg_handler(task->items[0]);
      }
    }
    jobs.push_back(go_job(std::move(*schedule), std::move(handler), "gocron", lines(at)));
  }
  return jobs;
}

}  // namespace tarv_code_extractors::cron
