#include "parsers/code/extractors/src/kit/yaml_docs.h"

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"

namespace tarv_code_extractors::iac {

std::vector<std::string_view> split_yaml_documents(std::string_view text) {
  std::vector<std::string_view> out;
  // A byte-order mark is no content: YAML readers skip it.
  size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  size_t from = start;
  if (text.substr(start).starts_with("---")) {
    out.emplace_back();
    start = from = start + 3;
  }
  for (;;) {
    size_t at = text.find("\n---", from);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(start, at - start));
    start = at + 4;
    from = start;
  }
  out.push_back(text.substr(start));
  return out;
}

std::optional<std::string_view> bare_key(std::string_view content) {
  if (content.ends_with(':')) return cli::trim_quotes(content.substr(0, content.size() - 1));
  size_t colon = content.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = tarv_core::unicode::trim(content.substr(colon + 1));
  if (rest.size() < 2 || rest[0] != '&' || rest.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  return cli::trim_quotes(content.substr(0, colon));
}

std::string_view uncommented(std::string_view text) {
  auto blank = [&](size_t i) { return i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t'; };
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (quote == '"' && c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if ((c == '"' || c == '\'') && blank(i)) {
      quote = c;
    } else if (c == '#' && blank(i)) {
      return tarv_core::unicode::trim(text.substr(0, i));
    }
  }
  return text;
}

std::optional<std::string_view> flow_member(std::string_view flow, std::string_view key) {
  using tarv_core::unicode::trim;
  if (flow.size() < 2 || flow.front() != '{' || flow.back() != '}') return std::nullopt;
  const std::string_view inner = flow.substr(1, flow.size() - 2);
  int depth = 0;
  char quote = 0;
  size_t start = 0;
  for (size_t i = 0; i <= inner.size(); ++i) {
    const char c = i < inner.size() ? inner[i] : ',';
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      std::string_view member = trim(inner.substr(start, i - start));
      start = i + 1;
      if (!member.starts_with(key) || !member.substr(key.size()).starts_with(':')) continue;
      std::string_view value = trim(member.substr(key.size() + 1));
      while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
      return value;
    }
  }
  return std::nullopt;
}

bool template_line(std::string_view content) { return content.starts_with("{{"); }

YamlLine read_yaml_line(std::string_view raw) {
  std::string_view rest = tarv_core::unicode::trim_start(raw);
  std::string_view content = uncommented(tarv_core::unicode::trim(rest));
  return {raw.size() - rest.size(), template_line(content) ? std::string_view() : content};
}

std::vector<ListItem> list_items(const std::vector<std::string_view>& lines) {
  std::vector<ListItem> items;
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    const YamlLine l = read_yaml_line(lines[i]);
    if (l.indent == 0 && l.content == "items:") break;
  }
  std::optional<size_t> item_indent;
  bool column_known = false;
  for (++i; i < lines.size(); ++i) {
    const YamlLine l = read_yaml_line(lines[i]);
    if (l.content.empty()) {
      if (!items.empty()) items.back().lines.emplace_back();
      continue;
    }
    const bool dash = l.content.starts_with('-');
    if (!item_indent) {
      if (!dash) break;
      item_indent = l.indent;
    }
    if (l.indent < *item_indent || (l.indent == *item_indent && !dash)) break;
    if (l.indent == *item_indent) {
      std::string line(lines[i]);
      line[l.indent] = ' ';
      const YamlLine entry = read_yaml_line(line);
      items.push_back({{std::move(line)}, entry.indent});
      column_known = !entry.content.empty();
      continue;
    }
    if (!column_known) {
      items.back().column = l.indent;
      column_known = true;
    }
    items.back().lines.emplace_back(lines[i]);
  }
  return items;
}

}  // namespace tarv_code_extractors::iac
