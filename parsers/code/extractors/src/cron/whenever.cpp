// whenever schedule files: `every <frequency>[, at: <time>] do` blocks whose
// first job line (`runner`, `rake`, `command`, `script`) names the handler.
#include <algorithm>
#include <array>

#include "core/src/split.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;
using tarv_code_domain::CallQualifier;

namespace {

constexpr size_t kMaxContinuations = 4;

using tarv_core::text::lines_of;

std::string hm(uint32_t m, uint32_t h, std::string_view rest) {
  return std::to_string(m) + " " + std::to_string(h) + std::string(rest);
}

// The count form `N.unit`.
std::optional<std::string> count_form(uint32_t n, std::string_view unit, std::optional<std::string_view> at,
                                      const std::optional<std::pair<uint32_t, uint32_t>>& time) {
  const std::string N = std::to_string(n);
  if (unit == "hour") {
    uint32_t minute = 0;
    if (at) {
      const auto v = parse_u32(*at);
      if (!v || *v >= 60) return std::nullopt;
      minute = *v;
    }
    if (n == 1) return std::to_string(minute) + " * * * *";
    if (n <= 23) return std::to_string(minute) + " */" + N + " * * *";
    return std::nullopt;
  }
  if (unit == "minute") {
    if (at) return std::nullopt;
    if (n == 1) return std::string("* * * * *");
    if (n <= 59) return "*/" + N + " * * * *";
    return std::nullopt;
  }
  if (!time) return std::nullopt;
  const auto [h, m] = *time;
  if (unit == "day") {
    if (n == 1) return hm(m, h, " * * *");
    if (n <= 31) return hm(m, h, " */" + N + " * *");
    return std::nullopt;
  }
  if (n != 1) return std::nullopt;
  if (unit == "week") return hm(m, h, " * * 0");
  if (unit == "month") return hm(m, h, " 1 * *");
  if (unit == "year") return hm(m, h, " 1 1 *");
  return std::nullopt;
}

// The handler of a job line: a runner's `Constant.method` with its
// reference, else the first word of the command text.
void name_job(CronJob& job, std::string_view kind, std::string_view rest, uint32_t line) {
  if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') rest = rest.substr(1, rest.size() - 2);
  const auto parts = split_top_level(rest);
  const auto literal = parts && !parts->empty() ? string_literal((*parts)[0]) : std::nullopt;
  if (!literal) return;
  const std::string_view code = uni::trim(*literal);
  if (kind == "runner") {
    size_t n = 0;
    while (n < code.size() &&
           (is_ident_byte(code[n]) || code[n] == '.' || code[n] == ':' || code[n] == '!' || code[n] == '?'))
      ++n;
    const std::string_view prefix = code.substr(0, n);
    if (const size_t dot = prefix.rfind('.'); dot != std::string_view::npos) {
      const auto consts = ruby_const_path(prefix.substr(0, dot));
      const std::string_view method = prefix.substr(dot + 1);
      std::string_view bare = method;
      if (bare.ends_with('!') || bare.ends_with('?')) bare.remove_suffix(1);
      if (consts && !consts->empty() && is_identifier(bare)) {
        job.handler = std::string(prefix);
        job.handler_ref = HandlerRef{CallQualifier::Attribute{std::string(consts->back()), std::string(method)}, line};
        return;
      }
    }
  }
  const auto words = split_white(after_assignments(code));
  if (!words.empty()) job.handler = std::string(words[0]);
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> whenever_job_line(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kKinds{"runner", "rake", "command", "script"};
  for (std::string_view kind : kKinds)
    if (line.size() > kind.size() && line.starts_with(kind) && (line[kind.size()] == ' ' || line[kind.size()] == '('))
      return std::pair{kind, uni::trim(line.substr(kind.size()))};
  return std::nullopt;
}

std::optional<std::string> whenever_every(std::string_view frequency, std::optional<std::string_view> at) {
  std::optional<std::pair<uint32_t, uint32_t>> time;
  if (!at) {
    time = std::pair<uint32_t, uint32_t>{0, 0};
  } else if (const auto literal = string_literal(*at)) {
    time = clock_time(*literal, true);
  }
  if (const auto literal = string_literal(frequency)) return normalise_schedule(*literal);
  if (frequency.starts_with(':')) {
    const std::string_view name = frequency.substr(1);
    static constexpr std::array<std::string_view, 6> kUnits{"day", "hour", "week", "month", "year", "minute"};
    if (std::find(kUnits.begin(), kUnits.end(), name) != kUnits.end()) return count_form(1, name, at, time);
    static constexpr std::array<std::string_view, 8> kMacros{"reboot",  "daily",  "hourly",   "weekly",
                                                             "monthly", "yearly", "annually", "midnight"};
    if (std::find(kMacros.begin(), kMacros.end(), name) != kMacros.end()) {
      if (at) return std::nullopt;
      return normalise_schedule("@" + std::string(name));
    }
    static constexpr std::array<std::string_view, 7> kDays{"sunday",   "monday", "tuesday", "wednesday",
                                                           "thursday", "friday", "saturday"};
    const auto day = std::find(kDays.begin(), kDays.end(), name);
    std::string dow;
    if (day != kDays.end())
      dow = std::to_string(day - kDays.begin());
    else if (name == "weekday")
      dow = "1-5";
    else if (name == "weekend")
      dow = "0,6";
    else
      return std::nullopt;
    if (!time) return std::nullopt;
    return hm(time->second, time->first, " * * " + dow);
  }
  const size_t dot = frequency.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view digits = frequency.substr(0, dot);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  const auto n = parse_u32(digits);
  if (!n || *n == 0) return std::nullopt;
  std::string_view unit = frequency.substr(dot + 1);
  static constexpr std::array<std::string_view, 6> kUnits{"day", "hour", "week", "month", "year", "minute"};
  for (std::string_view u : kUnits)
    if (unit == u || (unit.size() == u.size() + 1 && unit.starts_with(u) && unit.back() == 's'))
      return count_form(*n, u, at, time);
  return std::nullopt;
}

Jobs extract_whenever(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  Jobs jobs;
  for (size_t i = 0; i < lines.size();) {
    const std::string_view head = uni::trim_start(lines[i]);
    if (head.size() < 6 || !head.starts_with("every") || (head[5] != ' ' && head[5] != '(')) {
      ++i;
      continue;
    }
    std::string args(uni::trim(head.substr(5)));
    size_t last = i;
    while (args.ends_with(',') && last + 1 < lines.size() && last - i < kMaxContinuations) {
      ++last;
      args += ' ';
      args += uni::trim(lines[last]);
    }
    i = last + 1;

    std::string_view t = uni::trim_end(args);
    if (t.ends_with('|')) {
      const size_t bar = t.substr(0, t.size() - 1).rfind('|');
      if (bar == std::string_view::npos) continue;
      t = uni::trim_end(t.substr(0, bar));
    }
    if (t.size() <= 2 || !t.ends_with("do") || (t[t.size() - 3] != ')' && t[t.size() - 3] != ' ')) continue;
    t = uni::trim(t.substr(0, t.size() - 2));
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = t.substr(1, t.size() - 2);
    const auto parts = split_top_level(t);
    if (!parts || parts->empty()) continue;
    std::optional<std::string_view> at;
    for (size_t p = 1; p < parts->size() && !at; ++p)
      if (const auto pair = ruby_pair((*parts)[p]); pair && pair->first == "at") at = pair->second;
    auto schedule = whenever_every(uni::trim((*parts)[0]), at);
    if (!schedule) continue;

    CronJob job{std::nullopt, std::move(*schedule), "anon", "whenever"};
    for (size_t j = last + 1; j < lines.size(); ++j) {
      const std::string_view line = uni::trim(lines[j]);
      if (line == "end" || line.starts_with("every ")) break;
      if (const auto job_line = whenever_job_line(line)) {
        name_job(job, job_line->first, job_line->second, static_cast<uint32_t>(j));
        break;
      }
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace tarv_code_extractors::cron
