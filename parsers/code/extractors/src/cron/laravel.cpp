// Laravel schedules: fluent chains on the scheduler (`$schedule->command(...)
// ->weekdays()->at('8:00')`, `Schedule::job(new X)->hourly()`). The chain's
// frequency methods are replayed onto five cron fields the way the scheduler
// composes them; modifiers that never change the fields are passed over.
#include <algorithm>
#include <array>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;
using tarv_code_domain::CallQualifier;

namespace {

constexpr std::array<std::string_view, 34> kModifiers{
    "after",          "appendOutputTo",  "before",          "between",          "description",
    "emailOutputOnFailure", "emailOutputTo", "emailWrittenOutputTo", "environments", "evenInMaintenanceMode",
    "name",           "onFailure",       "onFailureWithOutput", "onOneServer",  "onSuccess",
    "onSuccessWithOutput", "pingBefore", "pingBeforeIf",    "pingOnFailure",    "pingOnFailureIf",
    "pingOnSuccess",  "pingOnSuccessIf", "runInBackground", "sendOutputTo",     "skip",
    "storeOutput",    "then",            "thenPing",        "thenPingIf",       "timezone",
    "unlessBetween",  "user",            "when",            "withoutOverlapping"};

constexpr size_t kMaxLinks = 32;
constexpr int kMaxListDepth = 16;

using Args = std::vector<std::string_view>;

// A non-empty run of ASCII digits whose value fits in 32 bits.
std::optional<uint32_t> plain_int(std::string_view a) {
  if (a.empty() || !std::all_of(a.begin(), a.end(), is_digit)) return std::nullopt;
  return parse_u32(a);
}

// The integer argument `index` (0-based) or its default; nothing when given
// but not a plain integer at most `max`.
std::optional<uint32_t> int_arg(const Args& args, size_t index, uint32_t fallback, uint32_t max = UINT32_MAX) {
  if (index >= args.size()) return fallback;
  const auto v = plain_int(args[index]);
  if (!v || *v > max) return std::nullopt;
  return v;
}

// The time argument at 1-based `index`: 00:00 when the call has fewer
// arguments, else a quoted 24-hour clock time.
std::optional<std::pair<uint32_t, uint32_t>> time_arg(const Args& args, size_t index) {
  if (args.size() < index) return std::pair<uint32_t, uint32_t>{0, 0};
  const auto literal = string_literal(args[index - 1]);
  if (!literal) return std::nullopt;
  return clock_time(*literal, false);
}

std::optional<std::string> days_of(const Args& arguments, int depth);

std::optional<std::string> day_element(std::string_view arg, int depth) {
  if (arg.starts_with('[')) {
    if (depth >= kMaxListDepth) return std::nullopt;
    const auto items = ruby_or_php_list(arg);
    if (!items) return std::nullopt;
    return days_of(*items, depth + 1);
  }
  if (const auto literal = string_literal(arg)) {
    const bool ok = !literal->empty() && std::all_of(literal->begin(), literal->end(), [](char c) {
      return is_digit(c) || c == '*' || c == ',' || c == '-' || c == '/';
    });
    if (!ok) return std::nullopt;
    return std::string(*literal);
  }
  if (const size_t sep = arg.rfind("::"); sep != std::string_view::npos) {
    static constexpr std::array<std::string_view, 7> kDays{"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                                           "THURSDAY", "FRIDAY", "SATURDAY"};
    const auto it = std::find(kDays.begin(), kDays.end(), arg.substr(sep + 2));
    if (it == kDays.end()) return std::nullopt;
    return std::to_string(it - kDays.begin());
  }
  const auto n = parse_u32(arg);
  if (!n || *n > 6) return std::nullopt;
  return std::to_string(*n);
}

std::optional<std::string> days_of(const Args& arguments, int depth) {
  if (arguments.empty()) return std::nullopt;
  std::string out;
  for (std::string_view a : arguments) {
    const auto el = day_element(a, depth);
    if (!el) return std::nullopt;
    if (!out.empty()) out.push_back(',');
    out += *el;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool set_time(std::vector<std::string>& f, const std::optional<std::pair<uint32_t, uint32_t>>& t) {
  return t && splice(f, 1, std::to_string(t->second)) && splice(f, 2, std::to_string(t->first));
}

std::string pair_text(uint32_t a, uint32_t b) { return std::to_string(a) + "," + std::to_string(b); }

// The handler of a scheduled entry call and its reference.
void name_entry(CronJob& job, std::string_view entry, std::string_view first, uint32_t line) {
  if (entry == "command" || entry == "exec") {
    if (const auto literal = string_literal(first)) {
      const auto words = split_white(after_assignments(*literal));
      job.handler = words.empty() ? "anon" : std::string(words[0]);
      return;
    }
  }
  if (entry == "command" || entry == "job" || entry == "call") {
    if (const auto cls = php_class_ref(first)) {
      job.handler = std::string(*cls);
      job.handler_ref = HandlerRef{CallQualifier::Bare{job.handler}, line};
      return;
    }
  }
  if (entry == "call") {
    if (const auto items = ruby_or_php_list(first); items && items->size() == 2) {
      const auto cls = php_class_ref((*items)[0]);
      const auto method = string_literal((*items)[1]);
      if (cls && method && is_identifier(*method)) {
        job.handler = std::string(*method);
        job.handler_ref = HandlerRef{CallQualifier::Attribute{std::string(*cls), job.handler}, line};
        return;
      }
    }
  }
  job.handler = "anon";
}

// One statement from the entry call at `at` (just after the needle).
std::optional<CronJob> read_chain(std::string_view text, size_t at, size_t needle_start, LineCounter& lines) {
  const std::string_view entry = ident_run(text, at);
  if (entry != "command" && entry != "exec" && entry != "job" && entry != "call") return std::nullopt;
  const size_t paren = at + entry.size();
  if (paren >= text.size() || text[paren] != '(') return std::nullopt;
  const auto entry_args = bracket_items(text, paren + 1, ')');
  if (!entry_args) return std::nullopt;

  std::vector<std::string> fields(5, "*");
  bool frequency = false;
  size_t i = entry_args->end;
  for (size_t links = 0; links < kMaxLinks;) {
    i = skip_space(text, i);
    const std::string_view rest = text.substr(i);
    if (rest.size() < 2) break;
    if (rest.starts_with("->"))
      i += 2;
    else if (rest.starts_with("?->"))
      i += 3;
    else
      break;
    i = skip_space(text, i);
    if (i >= text.size()) return std::nullopt;
    ++links;
    const std::string_view method = ident_run(text, i);
    if (method.empty() || is_digit(method[0])) return std::nullopt;
    i = skip_space(text, i + method.size());
    if (i >= text.size() || text[i] != '(') return std::nullopt;
    const auto args = bracket_items(text, i + 1, ')');
    if (!args) return std::nullopt;
    i = args->end;
    if (std::find(kModifiers.begin(), kModifiers.end(), method) != kModifiers.end()) continue;
    if (!frequency_to_cron(fields, method, args->items)) return std::nullopt;
    frequency = true;
  }
  if (!frequency) return std::nullopt;
  std::string joined;
  for (const auto& f : fields) {
    if (!joined.empty()) joined.push_back(' ');
    joined += f;
  }
  auto schedule = normalise_schedule(joined);
  if (!schedule) return std::nullopt;
  CronJob job{std::nullopt, std::move(*schedule), "", "laravel"};
  const std::string_view first = entry_args->items.empty() ? std::string_view() : entry_args->items[0];
  name_entry(job, entry, first, lines(needle_start));
  return job;
}

}  // namespace

bool splice(std::vector<std::string>& fields, size_t position, std::string value) {
  if (position == 0 || position > fields.size()) return false;
  fields[position - 1] = std::move(value);
  return true;
}

std::optional<std::string> laravel_days(const std::vector<std::string_view>& arguments) { return days_of(arguments, 0); }

std::optional<std::string_view> php_class_ref(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.size() < 4) return std::nullopt;
  std::string_view ref;
  if (t.starts_with("new ")) {
    ref = t.substr(4, t.find('(') == std::string_view::npos ? std::string_view::npos : t.find('(') - 4);
  } else if (t.ends_with("::class")) {
    ref = t.substr(0, t.size() - 7);
  } else {
    return std::nullopt;
  }
  ref = uni::trim(ref);
  while (ref.starts_with('\\')) ref.remove_prefix(1);
  std::string_view last;
  while (true) {
    const size_t sep = ref.find('\\');
    const std::string_view seg = ref.substr(0, sep);
    if (!is_identifier(seg)) return std::nullopt;
    last = seg;
    if (sep == std::string_view::npos) break;
    ref.remove_prefix(sep + 1);
  }
  return last;
}

bool frequency_to_cron(std::vector<std::string>& f, std::string_view m, const std::vector<std::string_view>& a) {
  static constexpr std::pair<std::string_view, std::string_view> kMinutes[] = {
      {"everyMinute", "*"},         {"everyTwoMinutes", "*/2"},      {"everyThreeMinutes", "*/3"},
      {"everyFourMinutes", "*/4"},  {"everyFiveMinutes", "*/5"},     {"everyTenMinutes", "*/10"},
      {"everyFifteenMinutes", "*/15"}, {"everyThirtyMinutes", "0,30"}, {"hourly", "0"}};
  static constexpr std::pair<std::string_view, std::string_view> kHours[] = {{"everyOddHour", "1-23/2"},
                                                                             {"everyTwoHours", "*/2"},
                                                                             {"everyThreeHours", "*/3"},
                                                                             {"everyFourHours", "*/4"},
                                                                             {"everySixHours", "*/6"}};
  static constexpr std::pair<std::string_view, std::string_view> kWeekdays[] = {
      {"weekdays", "1-5"}, {"weekends", "6,0"},  {"sundays", "0"},  {"mondays", "1"}, {"tuesdays", "2"},
      {"wednesdays", "3"}, {"thursdays", "4"}, {"fridays", "5"}, {"saturdays", "6"}};
  for (const auto& [name, v] : kMinutes)
    if (m == name) return a.empty() && splice(f, 1, std::string(v));
  for (const auto& [name, v] : kHours)
    if (m == name) {
      const auto offset = int_arg(a, 0, 0, 59);
      return a.size() <= 1 && offset && splice(f, 1, std::to_string(*offset)) && splice(f, 2, std::string(v));
    }
  for (const auto& [name, v] : kWeekdays)
    if (m == name) return a.empty() && splice(f, 5, std::string(v));

  if (m == "hourlyAt") {
    if (a.size() != 1) return false;
    if (a[0].starts_with('[')) {
      const auto items = ruby_or_php_list(a[0]);
      if (!items) return false;
      std::string minutes;
      for (size_t k = 0; k < items->size(); ++k) {
        const auto v = parse_u32((*items)[k]);
        if (!v || *v >= 60) return false;
        if (k > 0) minutes.push_back(',');
        minutes += std::to_string(*v);
      }
      return splice(f, 1, std::move(minutes));
    }
    const auto v = plain_int(a[0]);
    return v && *v < 60 && splice(f, 1, std::to_string(*v));
  }
  if (m == "daily") return a.empty() && splice(f, 1, "0") && splice(f, 2, "0");
  if (m == "dailyAt" || m == "at") return a.size() == 1 && set_time(f, time_arg(a, 1));
  if (m == "twiceDaily") {
    const auto first = int_arg(a, 0, 1, 23), second = int_arg(a, 1, 13, 23);
    return a.size() <= 2 && first && second && splice(f, 1, "0") && splice(f, 2, pair_text(*first, *second));
  }
  if (m == "twiceDailyAt") {
    const auto first = int_arg(a, 0, 1, 23), second = int_arg(a, 1, 13, 23), minute = int_arg(a, 2, 0, 59);
    return a.size() <= 3 && first && second && minute && splice(f, 1, std::to_string(*minute)) &&
           splice(f, 2, pair_text(*first, *second));
  }
  if (m == "weekly") return a.empty() && splice(f, 1, "0") && splice(f, 2, "0") && splice(f, 5, "0");
  if (m == "weeklyOn") {
    if (a.empty() || a.size() > 2 || !set_time(f, time_arg(a, 2))) return false;
    const auto days = laravel_days({a[0]});
    return days && splice(f, 5, *days);
  }
  if (m == "monthly") return a.empty() && splice(f, 1, "0") && splice(f, 2, "0") && splice(f, 3, "1");
  if (m == "monthlyOn") {
    const auto day = int_arg(a, 0, 1, 31);
    return a.size() <= 2 && day && *day >= 1 && set_time(f, time_arg(a, 2)) && splice(f, 3, std::to_string(*day));
  }
  if (m == "twiceMonthly") {
    const auto first = int_arg(a, 0, 1), second = int_arg(a, 1, 16);
    return a.size() <= 3 && first && second && set_time(f, time_arg(a, 3)) && splice(f, 3, pair_text(*first, *second));
  }
  if (m == "quarterly")
    return a.empty() && splice(f, 1, "0") && splice(f, 2, "0") && splice(f, 3, "1") && splice(f, 4, "1-12/3");
  if (m == "quarterlyOn") {
    const auto day = int_arg(a, 0, 1);
    return a.size() <= 2 && day && set_time(f, time_arg(a, 2)) && splice(f, 3, std::to_string(*day)) &&
           splice(f, 4, "1-12/3");
  }
  if (m == "yearly")
    return a.empty() && splice(f, 1, "0") && splice(f, 2, "0") && splice(f, 3, "1") && splice(f, 4, "1");
  if (m == "yearlyOn") {
    const auto month = int_arg(a, 0, 1), day = int_arg(a, 1, 1);
    return a.size() <= 3 && month && day && set_time(f, time_arg(a, 3)) && splice(f, 3, std::to_string(*day)) &&
           splice(f, 4, std::to_string(*month));
  }
  if (m == "days") {
    const auto days = laravel_days(a);
    return days && splice(f, 5, *days);
  }
  if (m == "cron") {
    if (a.size() != 1) return false;
    const auto literal = string_literal(a[0]);
    if (!literal) return false;
    const auto schedule = normalise_schedule(*literal);
    if (!schedule) return false;
    f.clear();
    for (std::string_view w : split_white(*schedule)) f.emplace_back(w);
    return true;
  }
  return false;
}

Jobs extract_laravel_schedule(std::string_view text) {
  Jobs jobs;
  LineCounter lines(text);
  constexpr std::string_view kVariable = "$schedule->", kFacade = "Schedule::";
  for (size_t at : find_all(text, kVariable))
    if (auto job = read_chain(text, at + kVariable.size(), at, lines)) jobs.push_back(std::move(*job));
  for (size_t at : find_all(text, kFacade)) {
    if (!at_ident_boundary(text, at)) continue;
    if (auto job = read_chain(text, at + kFacade.size(), at, lines)) jobs.push_back(std::move(*job));
  }
  return jobs;
}

}  // namespace tarv_code_extractors::cron
