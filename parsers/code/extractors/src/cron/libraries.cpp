// Schedules registered through library calls and configuration tables:
// node-cron, the npm `cron` package, Celery beat entries and APScheduler.
#include <algorithm>
#include <array>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/kit/py_scope.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;
using tarv_code_domain::CallQualifier;

namespace {

// How far past a call the node-cron and npm cron readers look for the
// schedule string and the handler: the distance an argument list is read
// within, so a large minified file with many calls stays linear.
constexpr size_t kForward = kArgWindow;

// Handler names and schedules of these readers are at most this far from
// their key.
constexpr size_t kNear = 256;

std::string_view forward_window(std::string_view text, size_t from) {
  return uni::slice(text, from, from + std::min(kForward, text.size() - std::min(from, text.size())));
}

// The name of the function after a decorator that ends at `from`.
std::optional<std::string_view> decorated_function(std::string_view text, size_t from) {
  size_t nl = text.find('\n', from);
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(nl + 1);
  for (int decorators = 0;;) {
    rest = uni::trim_start(rest);
    if (rest.empty()) return std::nullopt;
    if (rest[0] != '@') break;
    if (++decorators == 8) return std::nullopt;
    nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nl + 1);
  }
  if (rest.starts_with("async ")) rest = uni::trim_start(rest.substr(6));
  if (!rest.starts_with("def ")) return std::nullopt;
  const std::string_view name = ident_run(uni::trim_start(rest.substr(4)), 0);
  if (name.empty() || is_digit(name[0])) return std::nullopt;
  return name;
}

std::optional<std::string_view> keyword(const std::vector<Keyword>& keywords, std::string_view key) {
  for (const auto& [k, v] : keywords)
    if (k == key) return v;
  return std::nullopt;
}

}  // namespace

Jobs extract_node_cron(std::string_view text, code_guard::LazyGuard& guard) {
  constexpr std::string_view kNeedle = "cron.schedule(";
  Jobs jobs;
  for (size_t at : find_all(text, kNeedle)) {
    if (!guard.check(at, code_guard::Predicate::IsCode)) continue;
    const std::string_view rest = forward_window(text, at + kNeedle.size());
    const auto schedule = first_quoted(rest);
    if (!schedule || !looks_like_cron_expr(*schedule)) continue;
    const size_t open = static_cast<size_t>(schedule->data() - rest.data()) - 1;
    std::string handler = "anon";
    const size_t close = rest.find(rest[open], open + 1);
    const size_t comma = close == std::string_view::npos ? close : rest.find(',', close);
    if (comma != std::string_view::npos)
      if (const auto name = handler_identifier(rest.substr(comma + 1))) handler = std::string(*name);
    jobs.push_back(CronJob{std::nullopt, std::string(*schedule), std::move(handler), "node_cron"});
  }
  return jobs;
}

Jobs extract_npm_cron(std::string_view text, code_guard::LazyGuard& guard) {
  constexpr std::string_view kNeedle = "cronTime:";
  Jobs jobs;
  for (size_t at : find_all(text, kNeedle)) {
    if (!guard.check(at, code_guard::Predicate::IsCode)) continue;
    const auto schedule = first_quoted(forward_window(text, at + kNeedle.size()));
    if (!schedule || !looks_like_cron_expr(*schedule)) continue;
    const std::string_view window = uni::slice(text, at, at + kNear);
    std::string handler = "anon";
    if (const size_t tick = window.find("onTick:"); tick != std::string_view::npos)
      if (const auto name = handler_identifier(window.substr(tick + 7))) handler = std::string(*name);
    jobs.push_back(CronJob{std::nullopt, std::string(*schedule), std::move(handler), "node_cron"});
  }
  return jobs;
}

namespace {

// The task name of a Celery beat entry: the value of the nearest `'task':`
// or `"task":` key written before its schedule.
std::string celery_task(std::string_view window) {
  const size_t single = window.rfind("'task':");
  const size_t dbl = window.rfind("\"task\":");
  if (single != std::string_view::npos && (dbl == std::string_view::npos || single > dbl)) {
    const size_t open = window.find_first_of("\"'`", single + 7);
    if (open != std::string_view::npos) {
      const size_t close = find_closing_quote(window, open + 1, window[open]);
      if (close != std::string_view::npos) return std::string(window.substr(open + 1, close - open - 1));
    }
  }
  if (dbl != std::string_view::npos)
    if (const auto name = first_quoted(window.substr(dbl + 7))) return std::string(*name);
  return "anon";
}

// The schedule expression after a `'schedule':` key: up to a line feed, a
// comma or a closing bracket at depth 0. Nothing when it is `kNear` bytes or
// longer once trimmed; the walk stops as soon as that is certain, so keys
// whose brackets never close do not each read the rest of the file.
std::optional<std::string_view> celery_value(std::string_view text, size_t from) {
  size_t i = from;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\f' || text[i] == '\r'))
    ++i;
  const size_t start = i;
  size_t depth = 0, check = start + 2 * kNear;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0 && (c == '\n' || c == ',')) {
      break;
    }
    // Trimming only ever removes white space at the ends, so once what has
    // been read is too long trimmed, the whole value is. Checked at doubling
    // lengths, the test costs no more than the walk.
    if (i == check) {
      if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
        ++check;  // read up to a whole character
      } else {
        if (uni::trim(text.substr(start, i - start)).size() >= kNear) return std::nullopt;
        check = start + 2 * (check - start);
      }
    }
  }
  const std::string_view value = uni::trim(text.substr(start, i - start));
  if (value.size() >= kNear) return std::nullopt;
  return value;
}

}  // namespace

Jobs extract_celery_beat(std::string_view text, code_guard::LazyGuard& guard) {
  constexpr std::array<std::string_view, 2> kNeedles{"'schedule':", "\"schedule\":"};
  Jobs jobs;
  for (std::string_view needle : kNeedles) {
    for (size_t at : find_all(text, needle)) {
      if (!guard.check(at, code_guard::Predicate::OpensLiteral)) continue;
      const auto value = celery_value(text, at + needle.size());
      if (!value || value->empty()) continue;
      const std::string_view window = uni::slice(text, at >= kNear ? at - kNear : 0, at);
      jobs.push_back(CronJob{std::nullopt, std::string(*value), celery_task(window), "celery_beat"});
    }
  }
  return jobs;
}

Jobs extract_apscheduler(std::string_view text) {
  Jobs jobs;
  constexpr std::string_view kDecorator = ".scheduled_job(";
  std::optional<anchor::LineIndex> lines;
  std::optional<cli::CodeMap> map;
  std::optional<cli::ScopeCursor> scopes;
  for (size_t at : find_all(text, kDecorator)) {
    if (!lines) lines.emplace(text);
    const size_t line_start = lines->line_start(at);
    const std::string_view head = uni::trim_start(text.substr(line_start, at - line_start));
    if (head.empty() || head[0] != '@') continue;
    const auto args = bracket_items(text, at + kDecorator.size(), ')');
    if (!args) continue;
    const SplitArgs split = split_kwargs(args->items);
    std::optional<std::string_view> trigger =
        split.positional.empty() ? keyword(split.keywords, "trigger") : std::optional(split.positional[0]);
    auto schedule = aps_schedule(trigger, split.keywords);
    if (!schedule) continue;
    CronJob job{std::nullopt, std::move(*schedule), "anon", "apscheduler"};
    if (const auto fn = decorated_function(text, args->end)) {
      job.handler = std::string(*fn);
      if (!scopes) {
        map.emplace(cli::CodeMap::script(text, 0));
        scopes.emplace(text, map->ranges());
      }
      // A method is its class's; a function defined inside another is local
      // to it, and its bare name would bind to a namesake elsewhere.
      const cli::DefScope scope = scopes->at(at);
      const uint32_t line = lines->line_of(at);
      if (scope.kind == cli::DefScope::Class)
        job.handler_ref = HandlerRef{CallQualifier::Attribute{std::string(scope.cls), std::string(*fn)}, line};
      else if (scope.kind == cli::DefScope::Module)
        job.handler_ref = HandlerRef{CallQualifier::Bare{std::string(*fn)}, line};
    }
    jobs.push_back(std::move(job));
  }

  constexpr std::array<std::string_view, 2> kCalls{".add_job(", ".add_schedule("};
  for (std::string_view needle : kCalls) {
    for (size_t at : find_all(text, needle)) {
      const auto args = bracket_items(text, at + needle.size(), ')');
      if (!args) continue;
      const SplitArgs split = split_kwargs(args->items);
      std::optional<std::string_view> func, trigger;
      if (auto f = keyword(split.keywords, "func")) {
        func = f;
        trigger = split.positional.empty() ? keyword(split.keywords, "trigger") : std::optional(split.positional[0]);
      } else if (!split.positional.empty()) {
        func = split.positional[0];
        trigger = split.positional.size() > 1 ? std::optional(split.positional[1]) : keyword(split.keywords, "trigger");
      } else {
        trigger = keyword(split.keywords, "trigger");
      }
      auto schedule = aps_schedule(trigger, split.keywords);
      if (!schedule) continue;
      CronJob job{std::nullopt, std::move(*schedule), "anon", "apscheduler"};
      std::optional<std::string_view> named = func;
      if (func) {
        if (const auto literal = string_literal(*func)) {
          const size_t colon = literal->find(':');
          named = colon == std::string_view::npos ? std::nullopt : std::optional(literal->substr(colon + 1));
        }
      }
      if (named) {
        auto [handler, qualifier] = func_arg_handler(*named);
        job.handler = std::move(handler);
        if (qualifier) job.handler_ref = HandlerRef{std::move(*qualifier), (lines ? *lines : lines.emplace(text)).line_of(at)};
      }
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

}  // namespace tarv_code_extractors::cron
