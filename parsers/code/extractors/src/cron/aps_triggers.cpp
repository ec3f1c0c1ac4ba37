// APScheduler triggers turned into schedules: 'cron' and 'interval' with the
// call's keywords, CronTrigger(...), IntervalTrigger(...) and
// CronTrigger.from_crontab(...).
#include <algorithm>
#include <array>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;

namespace {

std::optional<std::string_view> first_keyword(const std::vector<Keyword>& keywords, std::string_view key) {
  for (const auto& [k, v] : keywords)
    if (k == key) return v;
  return std::nullopt;
}

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

struct CronField {
  std::string_view name;
  std::string_view fallback;  // taken below the least significant given field
};
// Most significant first.
constexpr std::array<CronField, 8> kFields{{{"year", "*"},
                                            {"month", "1"},
                                            {"day", "1"},
                                            {"week", "*"},
                                            {"day_of_week", "*"},
                                            {"hour", "0"},
                                            {"minute", "0"},
                                            {"second", "0"}}};
enum FieldIndex { kYear, kMonth, kDay, kWeek, kDayOfWeek, kHour, kMinute, kSecond };

// Day numbers (0 is Monday) written as names; step values after '/' stay.
std::optional<std::string> day_names(std::string_view dow) {
  static constexpr std::array<std::string_view, 7> kDays{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  std::string out;
  for (size_t i = 0; i < dow.size();) {
    if (!is_digit(dow[i])) {
      out.push_back(dow[i++]);
      continue;
    }
    size_t e = i;
    while (e < dow.size() && is_digit(dow[e])) ++e;
    const std::string_view run = dow.substr(i, e - i);
    if (i > 0 && dow[i - 1] == '/') {
      out += run;
    } else {
      const auto n = parse_u32(run);
      if (!n || *n > 6) return std::nullopt;
      out += kDays[*n];
    }
    i = e;
  }
  return out;
}

}  // namespace

SplitArgs split_kwargs(const std::vector<std::string_view>& arguments) {
  SplitArgs out;
  for (std::string_view arg : arguments) {
    const size_t eq = arg.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = uni::trim(arg.substr(0, eq));
      const bool next_eq = eq + 1 < arg.size() && arg[eq + 1] == '=';
      if (is_identifier(key) && !next_eq) {
        out.keywords.emplace_back(key, uni::trim(arg.substr(eq + 1)));
        continue;
      }
    }
    out.positional.push_back(arg);
  }
  return out;
}

std::optional<std::string> aps_interval(const std::vector<Keyword>& keywords) {
  static constexpr std::pair<std::string_view, char> kUnits[] = {
      {"weeks", 'w'}, {"days", 'd'}, {"hours", 'h'}, {"minutes", 'm'}, {"seconds", 's'}};
  std::string every;
  for (const auto& [unit, letter] : kUnits) {
    const auto v = first_keyword(keywords, unit);
    if (!v) continue;
    if (!all_digits(*v)) return std::nullopt;
    every += *v;
    every.push_back(letter);
  }
  if (every.empty()) return std::nullopt;
  return "@every " + every;
}

std::optional<std::string> aps_cron(const std::vector<Keyword>& keywords) {
  std::array<std::optional<std::string>, kFields.size()> set;
  for (size_t f = 0; f < kFields.size(); ++f) {
    const auto v = first_keyword(keywords, kFields[f].name);
    if (!v) continue;
    if (v->empty()) return std::nullopt;
    if (const auto literal = string_literal(*v)) {
      // One field of the expression: a value with blanks in it ('last fri',
      // 'mon, wed') would read as several fields and shift the rest.
      if (split_white(*literal).size() > 1) return std::nullopt;
      set[f] = std::string(*literal);
    } else if (all_digits(*v)) {
      set[f] = std::string(*v);
    } else {
      return std::nullopt;
    }
  }
  if (set[kYear] || set[kWeek]) return std::nullopt;
  size_t least = kFields.size();  // none set
  for (size_t f = 0; f < kFields.size(); ++f)
    if (set[f]) least = f;
  std::array<std::string_view, kFields.size()> value;
  for (size_t f = 0; f < kFields.size(); ++f) {
    if (set[f])
      value[f] = *set[f];
    else if (least != kFields.size() && f > least)
      value[f] = kFields[f].fallback;
    else
      value[f] = "*";
  }
  const auto dow = day_names(value[kDayOfWeek]);
  if (!dow) return std::nullopt;
  std::string text;
  if (value[kSecond] != "0") text.append(value[kSecond]).append(" ");
  text.append(value[kMinute]).append(" ").append(value[kHour]).append(" ").append(value[kDay]);
  text.append(" ").append(value[kMonth]).append(" ").append(*dow);
  if (!looks_like_cron_expr(text)) return std::nullopt;
  return text;
}

std::optional<std::string> aps_schedule(std::optional<std::string_view> trigger, const std::vector<Keyword>& keywords) {
  if (!trigger) return std::nullopt;
  if (const auto literal = string_literal(*trigger)) {
    if (*literal == "cron") return aps_cron(keywords);
    if (*literal == "interval") return aps_interval(keywords);
    return std::nullopt;
  }
  const size_t paren = trigger->find('(');
  if (paren == std::string_view::npos) return std::nullopt;
  const auto args = bracket_items(*trigger, paren + 1, ')');
  if (!args || !uni::trim(trigger->substr(args->end)).empty()) return std::nullopt;
  const std::string_view callee = uni::trim(trigger->substr(0, paren));
  if (callee == "CronTrigger.from_crontab" || callee.ends_with(".CronTrigger.from_crontab")) {
    if (args->items.empty()) return std::nullopt;
    const auto literal = string_literal(args->items[0]);
    if (!literal) return std::nullopt;
    return normalise_schedule(*literal);
  }
  const SplitArgs own = split_kwargs(args->items);
  if (!own.positional.empty()) return std::nullopt;
  const size_t dot = callee.rfind('.');
  const std::string_view name = dot == std::string_view::npos ? callee : callee.substr(dot + 1);
  if (name == "CronTrigger") return aps_cron(own.keywords);
  if (name == "IntervalTrigger") return aps_interval(own.keywords);
  return std::nullopt;
}

}  // namespace tarv_code_extractors::cron
