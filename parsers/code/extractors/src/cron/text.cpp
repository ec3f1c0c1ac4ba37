#include "parsers/code/extractors/src/cron/text.h"

#include <algorithm>

#include "code-domain/src/naming/secret_names.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cron/text_util.h"

namespace tarv_code_extractors::cron {

namespace uni = tarv_core::unicode;

size_t skip_space(std::string_view text, size_t i) {
  while (i < text.size()) {
    const uni::Decoded d = uni::decode(text, i);
    if (!d.ok || !uni::is_white_space(d.cp)) break;
    i += d.len;
  }
  return i;
}

std::vector<std::string_view> split_white(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    const uni::Decoded d = uni::decode(text, i);
    const bool space = d.ok && uni::is_white_space(d.cp);
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

size_t find_closing_quote(std::string_view text, size_t from, char quote) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == quote) return i;
  }
  return std::string_view::npos;
}

// One pass that gives up at the eighth field or the first byte no cron
// field holds, so a long string tested for the shape costs only its start.
bool looks_like_cron_expr(std::string_view text) {
  size_t fields = 0;
  bool in_field = false;
  for (size_t i = 0; i < text.size();) {
    const uni::Decoded d = uni::decode(text, i);
    if (d.ok && uni::is_white_space(d.cp)) {
      in_field = false;
    } else {
      if (!in_field && ++fields > 7) return false;
      in_field = true;
      // Any byte of a non-ASCII character fails here, as its first does.
      const char c = text[i];
      const bool ok = is_ident_byte(c) ? c != '_' : (c == '*' || c == ',' || c == '-' || c == '/' || c == '?' || c == '#');
      if (!ok) return false;
    }
    i += d.len;
  }
  return fields >= 5;
}

std::optional<std::string> normalise_schedule(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.empty()) return std::nullopt;
  if (t[0] != '@') {
    if (looks_like_cron_expr(t)) return std::string(t);
    return std::nullopt;
  }
  static constexpr std::pair<std::string_view, std::string_view> kMacros[] = {
      {"@hourly", "0 * * * *"},  {"@daily", "0 0 * * *"},   {"@midnight", "0 0 * * *"}, {"@weekly", "0 0 * * 0"},
      {"@monthly", "0 0 1 * *"}, {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@reboot", "@reboot"},
  };
  for (const auto& [macro, cron] : kMacros)
    if (t == macro) return std::string(cron);
  constexpr std::string_view kEvery = "@every ";
  if (!t.starts_with(kEvery)) return std::nullopt;
  const std::string_view rest = uni::trim(t.substr(kEvery.size()));
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (!(is_ident_byte(c) && c != '_') && c != '.') return std::nullopt;
  return std::string(kEvery) + std::string(rest);
}

std::optional<BracketItems> bracket_items(std::string_view text, size_t start, char close) {
  if (start > text.size()) return std::nullopt;
  const size_t limit = start + std::min(kArgWindow, text.size() - start);
  BracketItems out;
  size_t depth = 0, item = start;
  for (size_t i = start; i < limit; ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      const size_t end = find_closing_quote(text.substr(0, limit), i + 1, c);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) {
        --depth;
      } else if (c == close) {
        std::string_view last = uni::trim(text.substr(item, i - item));
        if (!last.empty()) out.items.push_back(last);
        out.end = i + 1;
        return out;
      } else {
        return std::nullopt;
      }
    } else if (c == ',' && depth == 0) {
      out.items.push_back(uni::trim(text.substr(item, i - item)));
      item = i + 1;
    }
  }
  return std::nullopt;
}

bool is_identifier(std::string_view text) {
  if (text.empty() || is_digit(text[0])) return false;
  return std::all_of(text.begin(), text.end(), is_ident_byte);
}

std::string_view ident_run(std::string_view text, size_t at) {
  size_t e = at;
  while (e < text.size() && is_ident_byte(text[e])) ++e;
  return text.substr(std::min(at, text.size()), e - std::min(at, text.size()));
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<std::vector<std::string_view>> ident_path(std::string_view text) {
  std::string_view t = uni::trim(text);
  std::vector<std::string_view> out;
  while (true) {
    const size_t dot = t.find('.');
    std::string_view seg = t.substr(0, dot);
    if (!is_identifier(seg)) return std::nullopt;
    out.push_back(seg);
    if (dot == std::string_view::npos) break;
    t.remove_prefix(dot + 1);
  }
  return out;
}

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

std::optional<std::string_view> first_list_element(std::string_view text) {
  std::string_view t = uni::trim_start(text);
  if (t.empty() || t[0] != '[') return std::nullopt;
  const size_t close = t.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = t.substr(1, close - 1);
  inside = inside.substr(0, inside.find(','));
  std::string_view el = trim_quotes(uni::trim(inside));
  if (el.empty()) return std::nullopt;
  return el;
}

std::optional<std::string_view> first_quoted(std::string_view text) {
  const size_t open = text.find_first_of("\"'`");
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = find_closing_quote(text, open + 1, text[open]);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(open + 1, close - open - 1);
}

std::optional<std::string_view> handler_identifier(std::string_view text) {
  std::string_view t = uni::trim_start(text);
  if (t.empty()) return std::nullopt;
  if (t[0] == '(' || t[0] == '{') return std::string_view("anon");
  size_t n = 0;
  while (n < t.size() && (is_ident_byte(t[n]) || t[n] == '.')) ++n;
  if (n == 0) return std::nullopt;
  return t.substr(0, n);
}

std::optional<std::string_view> first_yaml_string(std::string_view text) {
  std::string_view t = uni::trim_start(text);
  if (t.empty()) return std::nullopt;
  if (t[0] == '\'' || t[0] == '"') {
    const size_t close = t.find(t[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    return t.substr(1, close - 1);
  }
  std::string_view v = uni::trim(t.substr(0, t.find_first_of("#\n")));
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::pair<uint32_t, uint32_t>> clock_time(std::string_view text, bool words_allowed) {
  std::string t(uni::trim(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (words_allowed && t == "midnight") return std::pair<uint32_t, uint32_t>{0, 0};
  if (words_allowed && t == "noon") return std::pair<uint32_t, uint32_t>{12, 0};
  std::string_view v = t;
  bool twelve = false;
  uint32_t add = 0;
  if (words_allowed && v.size() >= 2 && (v.ends_with("pm") || v.ends_with("am"))) {
    twelve = true;
    add = v.ends_with("pm") ? 12 : 0;
    v = uni::trim_end(v.substr(0, v.size() - 2));
  }
  const size_t colon = v.find(':');
  std::string_view hour = v.substr(0, colon);
  std::string_view minute = colon == std::string_view::npos ? std::string_view("0") : v.substr(colon + 1);
  auto small = [](std::string_view s) -> std::optional<uint32_t> {
    if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), is_digit)) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(std::string(s)));
  };
  const auto h = small(hour), m = small(minute);
  if (!h || !m || *m >= 60) return std::nullopt;
  if (twelve) {
    if (*h < 1 || *h > 12) return std::nullopt;
    return std::pair<uint32_t, uint32_t>{*h % 12 + add, *m};
  }
  if (*h >= 24) return std::nullopt;
  return std::pair<uint32_t, uint32_t>{*h, *m};
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the shell word that starts at `i`: unquoted white space ends
// it; quotes and backslashes as a shell reads them. An unterminated quote
// runs to the end.
size_t shell_word_end(std::string_view command, size_t i) {
  while (i < command.size() && !is_blank(command[i])) {
    const char c = command[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '\'') {
      const size_t close = command.find('\'', i + 1);
      i = close == std::string_view::npos ? command.size() : close + 1;
    } else if (c == '"') {
      ++i;
      while (i < command.size() && command[i] != '"') i += command[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, command.size());
    } else {
      ++i;
    }
  }
  return std::min(i, command.size());
}

// The length of the `NAME` of a `NAME=value` word at `at`, or 0.
size_t assigned_name_size(std::string_view command, size_t at) {
  const std::string_view name = ident_run(command, at);
  const size_t eq = at + name.size();
  return is_identifier(name) && eq < command.size() && command[eq] == '=' ? name.size() : 0;
}

}  // namespace

std::string_view after_assignments(std::string_view command) {
  size_t at = 0;
  for (;;) {
    while (at < command.size() && is_blank(command[at])) ++at;
    const size_t name = assigned_name_size(command, at);
    if (name == 0) return command.substr(at);
    at = shell_word_end(command, at + name + 1);
  }
}

std::string mask_secret_assignments(std::string_view command) {
  std::string out;
  size_t i = 0;
  while (i < command.size()) {
    // An assignment may stand anywhere, also inside a quoted script
    // (`sh -c 'TOKEN=... run'`) or as a flag (`--password=...`).
    const size_t name = at_ident_boundary(command, i) && !is_digit(command[i]) ? assigned_name_size(command, i) : 0;
    if (name > 0 && tarv_code_domain::is_secret_name(command.substr(i, name))) {
      out.append(command.substr(i, name + 1));
      out.append(tarv_code_domain::kRedacted);
      i = shell_word_end(command, i + name + 1);
    } else {
      out.push_back(command[i++]);
    }
  }
  return out;
}

}  // namespace tarv_code_extractors::cron
