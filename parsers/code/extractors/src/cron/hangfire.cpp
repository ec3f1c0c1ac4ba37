// Hangfire recurring jobs: `AddOrUpdate` on `RecurringJob` or a recurring-job
// manager, with a job lambda and a cron string or a `Cron.*` helper call.
// Read on the raw text: a commented-out registration counts like live code.
#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;
using tarv_code_domain::CallQualifier;

namespace {

struct CronMethod {
  std::string_view name;
  std::array<std::string_view, 4> params;  // positional order; empty past the last
  size_t count;
};
constexpr std::array<CronMethod, 6> kCronMethods{{
    {"Minutely", {}, 0},
    {"Hourly", {"minute"}, 1},
    {"Daily", {"hour", "minute"}, 2},
    {"Weekly", {"dayOfWeek", "hour", "minute"}, 3},
    {"Monthly", {"day", "hour", "minute"}, 3},
    {"Yearly", {"month", "day", "hour", "minute"}, 4},
}};

std::optional<uint32_t> day_of_week(std::string_view v) {
  static constexpr std::array<std::string_view, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                         "Thursday", "Friday", "Saturday"};
  if (!v.starts_with("DayOfWeek.")) return std::nullopt;
  const auto it = std::find(kDays.begin(), kDays.end(), v.substr(10));
  if (it == kDays.end()) return std::nullopt;
  return static_cast<uint32_t>(it - kDays.begin());
}

// The names declared as `IRecurringJobManager <name>` in one file, found
// once: a receiver is declared when it is a prefix of the identifier after
// one of them, as a search for the declaration text followed by the receiver
// would find it, without reading the whole text for every receiver.
class ManagerNames {
 public:
  bool declares(std::string_view text, std::string_view receiver) {
    if (!names_) {
      names_.emplace();
      constexpr std::string_view kDecl = "IRecurringJobManager ";
      for (size_t at : find_all(text, kDecl)) names_->insert(ident_run(text, at + kDecl.size()));
    }
    // Names that begin with `receiver` sort from it onwards, together.
    const auto it = names_->lower_bound(receiver);
    return it != names_->end() && it->starts_with(receiver);
  }

 private:
  std::optional<std::set<std::string_view>> names_;
};

bool accepted_receiver(std::string_view text, std::string_view receiver, ManagerNames& managers) {
  if (receiver == "RecurringJob") return true;
  if (tarv_core::ascii::lower(receiver).find("recurringjob") != std::string::npos) return true;
  return managers.declares(text, receiver);
}

// The generic argument that starts at `open` ('<'): its trimmed text and the
// offset after its '>'; nothing when the brackets do not close within 256
// bytes or hold code punctuation.
std::optional<std::pair<std::string_view, size_t>> generic_argument(std::string_view text, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < text.size() && i - open < 256; ++i) {
    const char c = text[i];
    if (c == '(' || c == ')' || c == ';' || c == '{' || c == '}') return std::nullopt;
    if (c == '<') ++depth;
    if (c == '>' && --depth == 0) return std::pair{uni::trim(text.substr(open + 1, i - open - 1)), i + 1};
  }
  return std::nullopt;
}

// The schedule of the cron argument: a literal, or a `Cron.<method>` call or
// method group.
std::optional<std::string> cron_argument(std::string_view arg) {
  if (const auto literal = string_literal(arg)) return normalise_schedule(*literal);
  if (arg.size() >= 9 && arg.starts_with("Hangfire.")) arg.remove_prefix(9);
  if (!arg.starts_with("Cron.")) return std::nullopt;
  const std::string_view name = ident_run(arg, 5);
  if (name.empty() || is_digit(name[0])) return std::nullopt;
  const size_t after = skip_space(arg, 5 + name.size());
  if (after == arg.size()) return hangfire_cron(name, {});
  if (arg[after] != '(') return std::nullopt;
  const auto args = bracket_items(arg, after + 1, ')');
  if (!args || skip_space(arg, args->end) != arg.size()) return std::nullopt;
  return hangfire_cron(name, args->items);
}

}  // namespace

std::optional<std::string> hangfire_cron(std::string_view method, const std::vector<std::string_view>& arguments) {
  const auto m = std::find_if(kCronMethods.begin(), kCronMethods.end(),
                              [&](const CronMethod& c) { return c.name == method; });
  if (m == kCronMethods.end() || arguments.size() > m->count) return std::nullopt;
  std::array<std::optional<std::string_view>, 4> given;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view arg = arguments[i];
    size_t slot = i;
    std::string_view value = uni::trim(arg);
    if (const size_t colon = arg.find(':'); colon != std::string_view::npos) {
      const std::string_view name = uni::trim(arg.substr(0, colon));
      const auto p = std::find(m->params.begin(), m->params.begin() + static_cast<ptrdiff_t>(m->count), name);
      if (name.empty() || p == m->params.begin() + static_cast<ptrdiff_t>(m->count)) return std::nullopt;
      slot = static_cast<size_t>(p - m->params.begin());
      value = uni::trim(arg.substr(colon + 1));
    }
    given[slot] = value;
  }
  uint32_t minute = 0, hour = 0, day = 1, month = 1, dow = 1;
  for (size_t p = 0; p < m->count; ++p) {
    if (!given[p]) continue;
    const std::string_view param = m->params[p];
    const auto v = param == "dayOfWeek" ? day_of_week(*given[p]) : parse_u32(*given[p]);
    if (!v) return std::nullopt;
    if (param == "minute") minute = *v;
    if (param == "hour") hour = *v;
    if (param == "day") day = *v;
    if (param == "month") month = *v;
    if (param == "dayOfWeek") dow = *v;
  }
  const std::string M = std::to_string(minute), H = std::to_string(hour), D = std::to_string(day),
                    Mo = std::to_string(month), W = std::to_string(dow);
  if (method == "Minutely") return std::string("* * * * *");
  if (method == "Hourly") return M + " * * * *";
  if (method == "Daily") return M + " " + H + " * * *";
  if (method == "Weekly") return M + " " + H + " * * " + W;
  if (method == "Monthly") return M + " " + H + " " + D + " * *";
  return M + " " + H + " " + D + " " + Mo + " *";
}

std::optional<LambdaCall> hangfire_lambda(std::string_view lambda, std::optional<std::string_view> generic) {
  const size_t arrow = lambda.find("=>");
  if (arrow == std::string_view::npos) return std::nullopt;
  std::string_view param = uni::trim(lambda.substr(0, arrow));
  if (param.size() > 4 && param.starts_with("async")) param = uni::trim_start(param.substr(5));
  while (!param.empty() && param.front() == '(') param.remove_prefix(1);
  while (!param.empty() && param.back() == ')') param.remove_suffix(1);
  param = param.substr(0, param.find(','));
  const std::vector<std::string_view> words = split_white(param);
  const std::string_view param_name = words.empty() ? std::string_view() : words.back();  // empty: none

  std::string_view body = uni::trim(lambda.substr(arrow + 2));
  if (body.starts_with('{')) body = uni::trim_start(body.substr(1));
  if (body.size() > 5 && body.starts_with("await ")) body = uni::trim_start(body.substr(6));
  const size_t paren = body.find('(');
  if (paren == std::string_view::npos) return std::nullopt;
  const auto path = ident_path(body.substr(0, paren));
  if (!path) return std::nullopt;
  LambdaCall call{std::string(path->back()), std::nullopt};
  if (path->size() < 2) return call;
  const std::string_view receiver = (*path)[path->size() - 2];
  if (param_name.empty() || receiver != param_name) {
    call.qualifier = CallQualifier::Attribute{std::string(receiver), call.method};
  } else if (generic) {
    std::string_view type = uni::trim(generic->substr(0, generic->find('<')));
    if (const size_t dot = type.rfind('.'); dot != std::string_view::npos) type = type.substr(dot + 1);
    if (is_identifier(type)) call.qualifier = CallQualifier::Attribute{std::string(type), call.method};
  }
  return call;
}

Jobs extract_hangfire(std::string_view text) {
  constexpr std::string_view kNeedle = ".AddOrUpdate";
  Jobs jobs;
  ManagerNames managers;
  LineCounter lines(text);
  for (size_t s : find_all(text, kNeedle)) {
    size_t r = s;
    while (r > 0 && is_ident_byte(text[r - 1])) --r;
    const std::string_view receiver = text.substr(r, s - r);
    if (receiver.empty() || !accepted_receiver(text, receiver, managers)) continue;
    size_t i = s + kNeedle.size();
    std::optional<std::string_view> generic;
    if (i < text.size() && text[i] == '<') {
      const auto g = generic_argument(text, i);
      if (!g) continue;
      generic = g->first;
      i = g->second;
    }
    if (i >= text.size() || text[i] != '(') continue;
    const auto args = bracket_items(text, i + 1, ')');
    if (!args) continue;
    const auto& items = args->items;
    const auto lambda = std::find_if(items.begin(), items.end(),
                                     [](std::string_view a) { return a.find("=>") != std::string_view::npos; });
    if (lambda == items.end() || lambda + 1 == items.end() || (lambda + 1)->empty()) continue;
    auto schedule = cron_argument(*(lambda + 1));
    if (!schedule) continue;
    CronJob job{std::nullopt, std::move(*schedule), "anon", "hangfire"};
    if (auto call = hangfire_lambda(*lambda, generic)) {
      job.handler = std::move(call->method);
      if (call->qualifier) job.handler_ref = HandlerRef{std::move(*call->qualifier), lines(s)};
    } else {
      for (auto it = items.begin(); it != lambda; ++it)
        if (const auto id = string_literal(*it)) {
          job.handler = std::string(*id);
          break;
        }
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace tarv_code_extractors::cron
