// Schedulers of object-oriented code: Spring's `@Scheduled`, Quartz trigger
// builders and Nest's `@Cron` / `@Interval` decorators, with the readers that
// name the annotated method and its class.
#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;
using tarv_code_domain::CallQualifier;

namespace {

// The "class " sites and line starts of one text, found once so that the
// class enclosing each annotation is not sought by scanning back from it.
class ClassSites {
 public:
  explicit ClassSites(std::string_view text) : text_(text), lines_(text), classes_(find_all(text, "class ")) {}
  // `enclosing_class_name` of the text before `match`.
  std::optional<std::string_view> enclosing(size_t match) const;
  uint32_t line_of(size_t pos) const { return lines_.line_of(pos); }
  size_t line_start(size_t pos) const { return lines_.line_start(pos); }

 private:
  std::string_view text_;
  anchor::LineIndex lines_;
  std::vector<size_t> classes_;
};

// The method declared after an annotation, when `text` starts right after
// its closing parenthesis: the last identifier word before the first `(`.
std::optional<std::string_view> method_word(std::string_view t) {
  if (t[0] == '(' || t.size() == 1) return std::nullopt;
  const size_t paren = t.find('(');
  if (paren == std::string_view::npos) return std::nullopt;
  size_t end = paren;
  while (end > 0 && !is_ident_byte(t[end - 1])) --end;
  if (end == 0) return std::nullopt;
  size_t begin = end;
  while (begin > 0 && is_ident_byte(t[begin - 1])) --begin;
  return t.substr(begin, end - begin);
}

// `method_name_after_annotation` of one text from given offsets on. Further
// annotations are passed over on the way to the method, and the answer from
// an annotation on is the answer after it, so each annotation's answer is
// kept: a stack of annotations on one method is read once, not once for
// every annotation in it.
class MethodNames {
 public:
  explicit MethodNames(std::string_view text) : text_(text) {}

  std::optional<std::string_view> after(size_t pos) {
    std::vector<size_t> passed;
    std::optional<std::string_view> answer;
    for (size_t p = std::min(pos, text_.size());;) {
      p = text_.size() - uni::trim_start(text_.substr(p)).size();
      if (p == text_.size()) break;
      if (text_[p] != '@') {
        answer = method_word(text_.substr(p));
        break;
      }
      if (const auto known = at_annotation_.find(p); known != at_annotation_.end()) {
        answer = known->second;
        break;
      }
      passed.push_back(p);
      size_t e = p + 1;
      while (e < text_.size() && (is_ident_byte(text_[e]) || text_[e] == '.')) ++e;
      if (e == p + 1) break;
      if (e < text_.size() && text_[e] == '(') {
        const auto args = bracket_items(text_, e + 1, ')');
        if (!args) break;
        e = args->end;
      }
      p = e;
    }
    for (size_t p : passed) at_annotation_.emplace(p, answer);
    return answer;
  }

 private:
  std::string_view text_;
  absl::flat_hash_map<size_t, std::optional<std::string_view>> at_annotation_;
};

// The method after an annotation and its class: the handler name and, when
// both are known, the reference to the method.
void name_annotated(CronJob& job, const ClassSites& sites, MethodNames& methods, size_t match, size_t after_close) {
  const auto method = methods.after(after_close);
  if (!method) {
    job.handler = "anon";
    return;
  }
  job.handler = std::string(*method);
  if (const auto cls = sites.enclosing(match))
    job.handler_ref = HandlerRef{CallQualifier::Attribute{std::string(*cls), std::string(*method)}, sites.line_of(match)};
}

// The `)` that closes each annotation's arguments (double-quoted strings
// skipped), or the end of the text, for annotations whose arguments start at
// the ascending offsets `froms`. The walk from one start is the same
// whatever reaches it, so the closes are found from the last annotation to
// the first, and a walk that meets a later annotation's arguments jumps to
// that annotation's close instead of reading them again: annotations stacked
// or left open in one file cost one pass, not one pass each.
std::vector<size_t> annotation_closes(std::string_view text, const std::vector<size_t>& froms) {
  std::vector<size_t> closes(froms.size(), text.size());
  for (size_t m = froms.size(); m-- > 0;) {
    size_t depth = 1, later = m + 1;
    size_t i = froms[m];
    for (; i < text.size(); ++i) {
      while (later < froms.size() && froms[later] < i) ++later;
      if (later < froms.size() && froms[later] == i) {
        // The later arguments, opened by the `(` just counted, close where
        // its own walk closed them; one that runs to the end takes this
        // walk with it.
        if (closes[later] == text.size()) {
          i = text.size();
          break;
        }
        --depth;
        i = closes[later];
        continue;
      }
      const char c = text[i];
      if (c == '"') {
        const size_t end = find_closing_quote(text, i + 1, '"');
        if (end == std::string_view::npos) {
          i = text.size();
          break;
        }
        i = end;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
    }
    closes[m] = std::min(i, text.size());
  }
  return closes;
}

// Offsets of every occurrence of a few bytes or texts in one file, so a
// search bounded by an annotation's arguments costs a look-up, not a scan
// of arguments that may run to the end of the text.
class Sites {
 public:
  explicit Sites(std::vector<size_t> offsets) : offsets_(std::move(offsets)) {}
  // The first site in [from, to - width], or npos.
  size_t first_in(size_t from, size_t to, size_t width = 1) const {
    const auto it = std::lower_bound(offsets_.begin(), offsets_.end(), from);
    return it != offsets_.end() && *it + width <= to ? *it : std::string_view::npos;
  }

 private:
  std::vector<size_t> offsets_;
};

std::vector<size_t> byte_sites(std::string_view text, std::string_view bytes) {
  std::vector<size_t> out;
  for (size_t i = text.find_first_of(bytes); i != std::string_view::npos; i = text.find_first_of(bytes, i + 1))
    out.push_back(i);
  return out;
}

// `first_quoted` of text[from, to), with each string's closing quote
// found once per opening quote however many argument lists share it.
class QuotedStrings {
 public:
  explicit QuotedStrings(std::string_view text) : text_(text), quotes_(byte_sites(text, "\"'`")) {}
  std::optional<std::string_view> first_in(size_t from, size_t to) {
    const size_t open = quotes_.first_in(from, to);
    if (open == std::string_view::npos) return std::nullopt;
    auto [it, fresh] = closing_.try_emplace(open, 0);
    if (fresh) it->second = find_closing_quote(text_, open + 1, text_[open]);
    const size_t close = it->second;
    if (close == std::string_view::npos || close >= to) return std::nullopt;
    return text_.substr(open + 1, close - open - 1);
  }

 private:
  std::string_view text_;
  Sites quotes_;
  absl::flat_hash_map<size_t, size_t> closing_;
};

constexpr std::array<std::string_view, 15> kClassModifiers{
    "open",    "data",    "final",    "export",   "public",   "static",    "sealed",     "default",
    "private", "partial", "internal", "abstract", "strictfp", "protected", "non-sealed"};

bool is_class_modifier(std::string_view word) {
  return word[0] == '@' || std::find(kClassModifiers.begin(), kClassModifiers.end(), word) != kClassModifiers.end();
}

// Whether every white-space separated word of `line_head` is an annotation
// or a class modifier; stops at the first word that is neither.
bool only_modifiers(std::string_view line_head) {
  size_t i = 0, start = std::string_view::npos;
  while (i < line_head.size()) {
    const uni::Decoded d = uni::decode(line_head, i);
    const bool space = d.ok && uni::is_white_space(d.cp);
    if (space && start != std::string_view::npos) {
      if (!is_class_modifier(line_head.substr(start, i - start))) return false;
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  return start == std::string_view::npos || is_class_modifier(line_head.substr(start));
}

std::optional<std::string_view> ClassSites::enclosing(size_t match) const {
  const std::string_view before = text_.substr(0, std::min(match, text_.size()));
  if (before.size() < 6) return std::nullopt;
  // "class " cannot overlap itself, so the sites before one site all end
  // before it, as a search back from it would find them.
  auto it = std::upper_bound(classes_.begin(), classes_.end(), before.size() - 6);
  for (int tries = 0; tries < 64; ++tries) {
    if (it == classes_.begin()) return std::nullopt;
    const size_t at = *--it;
    const size_t line_start = lines_.line_start(at);
    if (!only_modifiers(before.substr(line_start, at - line_start))) continue;
    const std::string_view rest = uni::trim_start(before.substr(at + 6));
    const std::string_view name = ident_run(rest, 0);
    if (name.empty() || is_digit(name[0])) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

// The statement around a Quartz schedule runs from just after the last `;`,
// `{` or `}` before it to the first `;` at or after it. The bounds and the
// "withIdentity(" sites are found once per file, so schedules in one long
// statement do not each rescan it.
class Statements {
 public:
  explicit Statements(std::string_view text) : identities_(find_all(text, "withIdentity(")) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == ';' || c == '{' || c == '}') bounds_.push_back(i);
      if (c == ';') semis_.push_back(i);
    }
    size_ = text.size();
  }
  // The offset of the first "withIdentity(" wholly inside the statement
  // around `at`.
  std::optional<size_t> identity_in_statement(size_t at) const {
    const auto open = std::lower_bound(bounds_.begin(), bounds_.end(), at);
    const size_t begin = open == bounds_.begin() ? 0 : *std::prev(open) + 1;
    const auto semi = std::lower_bound(semis_.begin(), semis_.end(), at);
    const size_t end = semi == semis_.end() ? size_ : *semi;
    const auto ident = std::lower_bound(identities_.begin(), identities_.end(), begin);
    if (ident == identities_.end() || *ident + 13 > end) return std::nullopt;
    return *ident;
  }

 private:
  std::vector<size_t> identities_, bounds_, semis_;
  size_t size_ = 0;
};

}  // namespace

std::optional<std::string_view> method_name_after_annotation(std::string_view text) {
  return MethodNames(text).after(0);
}

std::optional<std::string_view> enclosing_class_name(std::string_view before) {
  return ClassSites(before).enclosing(before.size());
}

Jobs extract_spring_scheduled(std::string_view text, code_guard::LazyGuard& guard) {
  constexpr std::string_view kNeedle = "@Scheduled(";
  Jobs jobs;
  const std::vector<size_t> matches = find_all(text, kNeedle);
  if (matches.empty()) return jobs;
  std::vector<size_t> froms;
  for (size_t at : matches) froms.push_back(at + kNeedle.size());
  const std::vector<size_t> closes = annotation_closes(text, froms);
  const Sites crons(find_all(text, "cron")), equals(byte_sites(text, "="));
  QuotedStrings quoted(text);
  std::optional<ClassSites> sites;
  std::optional<MethodNames> methods;
  for (size_t m = 0; m < matches.size(); ++m) {
    const size_t at = matches[m];
    if (!guard.check(at, code_guard::Predicate::IsCode)) continue;
    const size_t from = froms[m], close = closes[m];
    const size_t cron = crons.first_in(from, close, 4);
    if (cron == std::string_view::npos) continue;
    const size_t eq = equals.first_in(cron + 4, close);
    if (eq == std::string_view::npos) continue;
    const auto schedule = quoted.first_in(eq + 1, close);
    if (!schedule || !looks_like_cron_expr(*schedule)) continue;
    CronJob job{std::nullopt, std::string(*schedule), "", "scheduled_annot"};
    if (!sites) sites.emplace(text);
    if (!methods) methods.emplace(text);
    name_annotated(job, *sites, *methods, at, close + 1);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

Jobs extract_quartz(std::string_view text) {
  constexpr std::string_view kNewJob = "newJob(";
  // Only whether exactly one distinct class is built matters, so the scan
  // keeps the first name and notes a second one.
  std::optional<std::string_view> first_class;
  bool several = false;
  for (size_t at : find_all(text, kNewJob)) {
    if (!at_ident_boundary(text, at)) continue;
    const auto args = bracket_items(text, at + kNewJob.size(), ')');
    if (!args || args->items.empty()) continue;
    const std::string_view first = args->items[0];
    if (!first.ends_with(".class")) continue;
    const auto path = ident_path(first.substr(0, first.size() - 6));
    if (!path) continue;
    if (!first_class)
      first_class = path->back();
    else if (*first_class != path->back())
      several = true;
  }
  // The file's job class, when it builds exactly one; empty otherwise.
  const std::string single = first_class && !several ? std::string(*first_class) : std::string();

  Jobs jobs;
  std::optional<anchor::LineIndex> lines;
  std::optional<Statements> statements;
  constexpr std::array<std::string_view, 2> kNeedles{"cronSchedule(", "new CronExpression("};
  for (std::string_view needle : kNeedles) {
    for (size_t at : find_all(text, needle)) {
      if (!at_ident_boundary(text, at)) continue;
      const auto args = bracket_items(text, at + needle.size(), ')');
      if (!args || args->items.empty()) continue;
      const auto literal = string_literal(args->items[0]);
      if (!literal) continue;
      auto schedule = normalise_schedule(*literal);
      if (!schedule) continue;
      CronJob job{std::nullopt, std::move(*schedule), "anon", "quartz"};
      if (!single.empty()) {
        job.handler = single;
        if (!lines) lines.emplace(text);
        job.handler_ref = HandlerRef{CallQualifier::Bare{single}, lines->line_of(at)};
      } else {
        if (!statements) statements.emplace(text);
        if (const auto ident = statements->identity_in_statement(at)) {
          const auto id_args = bracket_items(text, *ident + 13, ')');
          if (id_args && !id_args->items.empty())
            if (const auto name = string_literal(id_args->items[0])) job.handler = std::string(*name);
        }
      }
      jobs.push_back(std::move(job));
    }
  }
  return jobs;
}

Jobs extract_nest(std::string_view text) {
  constexpr std::string_view kCron = "@Cron(", kInterval = "@Interval(";
  std::vector<std::pair<size_t, bool>> matches;  // offset, is @Cron
  for (size_t at : find_all(text, kCron)) matches.emplace_back(at, true);
  for (size_t at : find_all(text, kInterval)) matches.emplace_back(at, false);
  std::sort(matches.begin(), matches.end());

  Jobs jobs;
  if (matches.empty()) return jobs;
  const ClassSites sites(text);
  MethodNames methods(text);
  // Every "//" and "/*" of the text, so a line's head before a match is
  // asked whether it opens a comment without reading the whole head.
  std::vector<size_t> openers;
  for (size_t p = text.find('/'); p != std::string_view::npos && p + 1 < text.size(); p = text.find('/', p + 1))
    if (text[p + 1] == '/' || text[p + 1] == '*') openers.push_back(p);
  for (const auto& [at, is_cron] : matches) {
    const size_t line_start = sites.line_start(at);
    const std::string_view head = uni::trim_start(text.substr(line_start, at - line_start));
    if (!head.empty() && head[0] != '@') continue;
    if (!head.empty()) {
      const auto opener = std::lower_bound(openers.begin(), openers.end(), line_start);
      if (opener != openers.end() && *opener + 2 <= at) continue;
    }
    const size_t from = at + (is_cron ? kCron.size() : kInterval.size());
    const auto args = bracket_items(text, from, ')');
    if (!args) continue;
    const auto& items = args->items;
    std::optional<std::string> schedule;
    if (is_cron) {
      if (items.empty()) continue;
      if (const auto literal = string_literal(items[0])) {
        schedule = normalise_schedule(*literal);
      } else if (const auto path = ident_path(items[0]); path && path->size() == 2 && (*path)[0] == "CronExpression") {
        schedule = "CronExpression." + std::string((*path)[1]);
      }
    } else {
      std::string_view interval;
      if (items.size() == 1) {
        interval = items[0];
      } else if (items.size() == 2 && string_literal(items[0])) {
        interval = items[1];
      } else {
        continue;
      }
      std::string digits;
      for (char c : interval)
        if (c != '_') digits.push_back(c);
      if (!interval.empty() && is_digit(interval[0]) && std::all_of(digits.begin(), digits.end(), is_digit))
        schedule = "@every " + digits + "ms";
    }
    if (!schedule) continue;
    CronJob job{std::nullopt, std::move(*schedule), "", "nestjs"};
    name_annotated(job, sites, methods, at, args->end);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace tarv_code_extractors::cron
