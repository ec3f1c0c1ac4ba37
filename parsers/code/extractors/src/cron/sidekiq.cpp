// Sidekiq-Cron: schedule YAML files (a map or list of entries with `cron` or
// `every` and `class`, possibly under a `schedule:` key) and the Ruby calls
// `Sidekiq::Cron::Job.create(...)`, `.new(...)`, `.load_from_hash(...)` and
// `.load_from_array(...)`.
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cron/scanners.h"
#include "parsers/code/extractors/src/cron/text.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;
using tarv_code_domain::CallQualifier;

namespace {

YamlLine key_line(std::string_view t, uint32_t indent) {
  size_t start = 0;
  if (t[0] == '"' || t[0] == '\'') {
    const size_t close = find_closing_quote(t, 1, t[0]);
    if (close != std::string_view::npos) start = close + 1;
  } else if (t[0] == ':') {
    start = 1;
  }
  for (size_t p = t.find(':', start); p != std::string_view::npos; p = t.find(':', p + 1)) {
    if (p + 1 != t.size() && t[p + 1] != ' ') continue;
    std::string_view key = uni::trim(t.substr(0, p));
    if (key.starts_with(':')) key.remove_prefix(1);
    return YamlLine{trim_quotes(key), uni::trim(t.substr(p + 1)), indent, false};
  }
  return YamlLine{std::nullopt, t, indent, false};
}

const YamlLine* first_field(const std::vector<const YamlLine*>& fields, std::string_view key) {
  for (const YamlLine* f : fields)
    if (f->key && *f->key == key) return f;
  return nullptr;
}

}  // namespace

std::vector<YamlLine> yaml_lines(std::string_view text) {
  std::vector<YamlLine> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = uni::trim(line);
    if (t.empty() || t[0] == '#' || t.starts_with("---") || t == "...") continue;
    const auto indent = static_cast<uint32_t>(uni::trim_start(line).data() - line.data());
    if (t[0] == '-' && (t.size() == 1 || t[1] == ' ')) {
      out.push_back(YamlLine{std::nullopt, std::string_view(), indent, true});
      const std::string_view rest = uni::trim_start(t.substr(1));
      if (!rest.empty()) out.push_back(key_line(rest, indent + static_cast<uint32_t>(rest.data() - t.data())));
      continue;
    }
    out.push_back(key_line(t, indent));
  }
  return out;
}

namespace {

// A cron text may end in the time zone it runs in ("0 * * * * America/New_York").
// A zone name with "_" fails the cron shape, so the job was lost: the
// fields before it are normalised and the zone is kept after them, as a zone
// without "_" already is.
std::optional<std::string> zoned_schedule(std::string_view cron) {
  const std::string_view text = uni::trim(cron);
  const size_t blank = text.find_last_of(" \t");
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view zone = text.substr(blank + 1);
  bool letter = false;
  for (char c : zone) {
    if (!is_zone_byte(c)) return std::nullopt;
    letter = letter || ascii::is_alpha(c);
  }
  if (!letter || zone.find('_') == std::string_view::npos) return std::nullopt;
  const auto rest = normalise_schedule(text.substr(0, blank));
  if (!rest) return std::nullopt;
  return *rest + " " + std::string(zone);
}

}  // namespace

std::optional<CronJob> sidekiq_job(std::optional<std::string_view> cron, std::optional<std::string_view> every,
                                   std::string_view cls, bool ruby_const, uint32_t line) {
  std::optional<std::string> schedule;
  if (cron) {
    schedule = normalise_schedule(*cron);
    if (!schedule) schedule = zoned_schedule(*cron);
  } else if (every)
    schedule = normalise_schedule("@every " + std::string(uni::trim(*every)));
  if (!schedule) return std::nullopt;
  const std::string_view handler = uni::trim(cls);
  if (handler.empty()) return std::nullopt;
  CronJob job{std::nullopt, std::move(*schedule), std::string(handler), "sidekiq_cron"};
  if (ruby_const)
    if (const auto path = ruby_const_path(handler); path && !path->empty())
      job.handler_ref = HandlerRef{CallQualifier::Bare{std::string(path->back())}, line};
  return job;
}

Jobs extract_sidekiq_yaml(std::string_view text) {
  const std::vector<YamlLine> lines = yaml_lines(text);
  // The nearest earlier line with a smaller indent, for every line.
  std::vector<std::optional<size_t>> parent(lines.size());
  std::vector<size_t> open;
  for (size_t k = 0; k < lines.size(); ++k) {
    while (!open.empty() && lines[open.back()].indent >= lines[k].indent) open.pop_back();
    if (!open.empty()) parent[k] = open.back();
    open.push_back(k);
  }
  Jobs jobs;
  for (size_t k = 0; k < lines.size(); ++k) {
    const YamlLine& head = lines[k];
    if (!head.list_item && !(head.key && head.value.empty())) continue;
    if (parent[k]) {
      const YamlLine& p = lines[*parent[k]];
      if (p.list_item || !p.key || *p.key != "schedule") continue;
    }
    std::vector<const YamlLine*> fields;
    std::optional<uint32_t> field_indent;
    for (size_t b = k + 1; b < lines.size() && lines[b].indent > head.indent; ++b) {
      if (!field_indent) field_indent = lines[b].indent;
      if (lines[b].indent == *field_indent && !lines[b].list_item) fields.push_back(&lines[b]);
    }
    if (!field_indent) continue;
    const YamlLine* cls = first_field(fields, "class");
    const auto cls_text = cls ? first_yaml_string(cls->value) : std::nullopt;
    if (!cls_text) continue;
    std::optional<std::string_view> cron, every;
    if (const YamlLine* c = first_field(fields, "cron")) cron = first_yaml_string(c->value);
    if (const YamlLine* e = first_field(fields, "every"))
      every = e->value.starts_with('[') ? first_list_element(e->value) : first_yaml_string(e->value);
    if (auto job = sidekiq_job(cron, every, *cls_text, false, 0)) jobs.push_back(std::move(*job));
  }
  return jobs;
}

namespace {

// The job of one list of pair texts of a Ruby call.
std::optional<CronJob> ruby_entry(const std::vector<std::string_view>& items, uint32_t line) {
  std::optional<std::string_view> cron_value, class_value;
  for (std::string_view item : items) {
    const auto pair = ruby_pair(item);
    if (!pair) continue;
    if (pair->first == "cron" && !cron_value) cron_value = pair->second;
    if (pair->first == "class" && !class_value) class_value = pair->second;
  }
  if (!cron_value || !class_value) return std::nullopt;
  const auto cron = string_literal(*cron_value);
  if (!cron) return std::nullopt;
  std::string_view cls;
  if (const auto literal = string_literal(*class_value)) {
    cls = *literal;
  } else {
    std::string_view v = *class_value;
    if (v.empty()) return std::nullopt;
    if (v.size() >= 5 && (v.ends_with(".name") || v.ends_with(".to_s"))) v.remove_suffix(5);
    if (!ruby_const_path(v)) return std::nullopt;
    cls = uni::trim(v);
  }
  return sidekiq_job(*cron, std::nullopt, cls, true, line);
}

}  // namespace

Jobs extract_sidekiq_cron(std::string_view text, bool yaml) {
  if (yaml) return extract_sidekiq_yaml(text);
  constexpr std::string_view kNeedle = "Sidekiq::Cron::Job.";
  Jobs jobs;
  LineCounter lines(text);
  for (size_t at : find_all(text, kNeedle)) {
    size_t i = at + kNeedle.size();
    const std::string_view method = ident_run(text, i);
    if (method.empty() || is_digit(method[0])) continue;
    i += method.size();
    if (i < text.size() && text[i] == '!') ++i;
    if (i >= text.size() || text[i] != '(') continue;
    const auto args = bracket_items(text, i + 1, ')');
    if (!args) continue;
    const auto& a = args->items;
    std::vector<std::vector<std::string_view>> lists;
    if (method == "new" || method == "create") {
      if (a.size() == 1 && a[0].starts_with('{')) {
        if (auto items = ruby_hash_items(a[0])) lists.push_back(std::move(*items));
      } else {
        lists.push_back(a);
      }
    } else if (method == "load_from_hash") {
      if (!a.empty())
        if (const auto entries = ruby_hash_items(a[0]))
          for (std::string_view entry : *entries)
            if (const auto pair = ruby_pair(entry))
              if (auto items = ruby_hash_items(pair->second)) lists.push_back(std::move(*items));
    } else if (method == "load_from_array") {
      if (!a.empty())
        if (const auto elements = ruby_or_php_list(a[0]))
          for (std::string_view el : *elements)
            if (auto items = ruby_hash_items(el)) lists.push_back(std::move(*items));
    }
    const uint32_t line = lists.empty() ? 0 : lines(at);
    for (const auto& items : lists)
      if (auto job = ruby_entry(items, line)) jobs.push_back(std::move(*job));
  }
  return jobs;
}

}  // namespace tarv_code_extractors::cron
