// Elixir modules that declare what they are through `use` directives.
#include "parsers/code/extractors/src/services/services.h"

namespace tarv_code_extractors::services {

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool word_byte(char c) { return alpha(c) || digit(c) || c == '_'; }

// The end of a string region opened by the quote at i.
size_t string_end(std::string_view t, size_t i) {
  const char q = t[i];
  const bool heredoc = i + 2 < t.size() && t[i + 1] == q && t[i + 2] == q;
  size_t j = heredoc ? i + 3 : i + 1;
  while (j < t.size()) {
    const char c = t[j];
    if (c == '\\') {
      j += 2;
      continue;
    }
    if (c == '#' && j + 1 < t.size() && t[j + 1] == '{') {
      size_t depth = 0;
      while (j < t.size()) {
        if (t[j] == '{') ++depth;
        if (t[j] == '}' && --depth == 0) break;
        ++j;
      }
      ++j;
      continue;
    }
    if (c == q) {
      if (!heredoc) return j + 1;
      if (j + 2 < t.size() && t[j + 1] == q && t[j + 2] == q) return j + 3;
    }
    ++j;
  }
  return t.size();
}

// The end of a non-code region starting at i, or i when none starts there.
size_t region_end(std::string_view t, size_t i) {
  const char c = t[i];
  const bool after_word = i > 0 && (alpha(t[i - 1]) || digit(t[i - 1]));
  if (c == '"' || c == '\'') return string_end(t, i);
  if (c == '#') {
    size_t nl = t.find('\n', i);
    return nl == std::string_view::npos ? t.size() : nl;
  }
  if (c == '~' && i + 1 < t.size() && alpha(t[i + 1])) {
    size_t j = i + 1;
    while (j < t.size() && alpha(t[j])) ++j;
    if (j >= t.size()) return i + 1;
    const char d = t[j];
    if (d == '"' || d == '\'') return string_end(t, j);
    char close = 0;
    switch (d) {
      case '(': close = ')'; break;
      case '[': close = ']'; break;
      case '{': close = '}'; break;
      case '<': close = '>'; break;
      case '/': close = '/'; break;
      case '|': close = '|'; break;
      default: return i + 1;
    }
    for (size_t k = j + 1; k < t.size(); ++k) {
      if (t[k] == '\\') {
        ++k;
        continue;
      }
      if (t[k] == close) return k + 1;
    }
    return t.size();
  }
  if (c == '?' && !after_word && (i == 0 || !word_byte(t[i - 1])) && i + 1 < t.size()) {
    size_t j = i + 1;
    if (t[j] == '\\' && j + 1 < t.size()) ++j;
    const unsigned char lead = static_cast<unsigned char>(t[j]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(t.size(), j + len);
  }
  return i;
}

}  // namespace

std::string elixir_code_mask(std::string_view t) {
  std::string out(t);
  size_t i = 0;
  while (i < t.size()) {
    size_t end = region_end(t, i);
    if (end <= i) {
      ++i;
      continue;
    }
    for (size_t k = i; k < end; ++k)
      if (out[k] != '\n') out[k] = ' ';
    i = end;
  }
  return out;
}

std::pair<std::optional<std::string>, size_t> elixir_alias(std::string_view t, size_t pos) {
  size_t i = pos;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  size_t j = i;
  while (j < t.size() && (word_byte(t[j]) || t[j] == '.')) ++j;
  std::string_view run = t.substr(i, j - i);
  if (run.empty() || !((run[0] >= 'A' && run[0] <= 'Z') || run[0] == '_')) return {std::nullopt, pos};
  while (run.ends_with('.')) run.remove_suffix(1);
  return {std::string(run), j};
}

std::vector<Hit> elixir_scan(std::string_view text) {
  const std::string mask = elixir_code_mask(text);
  const std::string_view t = mask;
  std::vector<Hit> out;
  std::vector<std::pair<std::string, size_t>> stack;
  size_t depth = 0;
  std::optional<std::string> pending;
  size_t i = 0;
  while (i < t.size()) {
    if (!(alpha(t[i]) || t[i] == '_')) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < t.size() && (word_byte(t[end]) || t[end] == '!' || t[end] == '?')) ++end;
    std::string_view word = t.substr(i, end - i);
    const char before = i > 0 ? t[i - 1] : '\0';
    const size_t start = i;
    i = end;
    if (before == '&' || before == '.' || before == ':' || before == '@') continue;
    const bool keyword = end + 1 < t.size() ? (t[end] == ':' && t[end + 1] != ':') : (end < t.size() && t[end] == ':');
    (void)start;
    if (word == "defmodule") {
      auto [alias, after] = elixir_alias(t, end);
      // `defmodule __MODULE__.Worker` inside a module is its Worker, named
      // as the parser names the nested module.
      constexpr std::string_view kCurrent = "__MODULE__.";
      if (alias && !stack.empty() && alias->starts_with(kCurrent) && alias->size() > kCurrent.size())
        alias->erase(0, kCurrent.size());
      pending = std::move(alias);
      i = after;
    } else if (word == "do") {
      if (keyword) {
        pending.reset();
      } else {
        ++depth;
        if (pending) {
          stack.emplace_back(std::move(*pending), depth);
          pending.reset();
        }
      }
    } else if (word == "fn") {
      if (!keyword) ++depth;
    } else if (word == "end") {
      if (!keyword) {
        if (depth > 0) --depth;
        while (!stack.empty() && stack.back().second > depth) stack.pop_back();
      }
    } else if (word == "use") {
      if (stack.empty() || stack.back().second != depth) continue;
      auto [alias, after] = elixir_alias(t, end);
      i = after;
      if (!alias) continue;
      size_t k = after;
      while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
      std::string option;
      if (k < t.size() && t[k] == ',') {
        ++k;
        while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
        if (k < t.size() && t[k] == ':') {
          size_t o = k + 1;
          while (o < t.size() && word_byte(t[o])) ++o;
          option = std::string(t.substr(k + 1, o - k - 1));
        }
      }
      const std::string& a = *alias;
      std::string_view kind;
      if (a == "GenServer" || a == "Supervisor" || a == "DynamicSupervisor" || a == "Agent")
        kind = "otp_process";
      else if (a == "Oban.Worker")
        kind = "oban_worker";
      else if (a == "Phoenix.Controller" || a == "Phoenix.LiveView" || a == "Phoenix.Channel")
        kind = "phoenix";
      else if (a.size() >= 3 && a.ends_with("Web") &&
               (option == "controller" || option == "live_view" || option == "channel"))
        kind = "phoenix";
      if (!kind.empty()) out.emplace_back(stack.back().first, std::string(kind));
    }
  }
  return out;
}

}  // namespace tarv_code_extractors::services
