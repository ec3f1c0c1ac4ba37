// Line readers for TOML, JSON and requirement texts: they cut names out of the
// raw text without validating it.
#include <algorithm>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/packages/packages.h"

namespace tarv_code_extractors::packages {

namespace {

using tarv_core::unicode::trim;
using tarv_core::unicode::trim_start;

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The offset of the byte equal to s[open] that closes it, backslash escapes
// skipped; npos when none.
size_t closing(std::string_view s, size_t open) {
  const char q = s[open];
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == q) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<TomlSection> parse_toml_sections(std::string_view text) {
  std::vector<TomlSection> out;
  std::optional<TomlSection> current;
  for (std::string_view line : cli::split_lines(text)) {
    std::string_view t = trim_start(line);
    if (t.starts_with('[')) {
      if (current) out.push_back(std::move(*current));
      current.reset();
      // The lines below an array-of-tables header belong to that element, not to the section before it.
      if (t.starts_with("[[")) continue;
      size_t close = t.find(']');
      if (close == std::string_view::npos) continue;
      std::string_view name = trim(t.substr(1, close - 1));
      if (!name.empty()) current = TomlSection{std::string(name), {}};
      continue;
    }
    if (!current) continue;
    current->body.append(line);
    current->body.push_back('\n');
  }
  if (current) out.push_back(std::move(*current));
  return out;
}

std::vector<std::string> toml_table_keys(std::string_view body) {
  std::vector<std::string> out;
  for (std::string_view line : cli::split_lines(body)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view written = trim(line.substr(0, eq));
    // `serde.workspace = true` sets a member of the table `serde`.
    if (!written.empty() && written[0] != '"' && written[0] != '\'')
      written = trim(written.substr(0, written.find('.')));
    std::string_view key = cli::trim_quotes(written);
    if (!key.empty() && std::all_of(key.begin(), key.end(), is_key_char)) out.emplace_back(key);
  }
  return out;
}

TomlArrays::TomlArrays(std::string_view body) : body_(body), closers_(body, '[', ']') {}

size_t TomlArrays::assignment(std::string_view field) {
  // `field =` beginning a line: the key run there is the whole field, since
  // a space follows it.
  if (field.empty() || !std::all_of(field.begin(), field.end(), is_key_char)) {
    std::string needle = std::string(field) + " =";
    for (size_t at = body_.find(needle); at != std::string_view::npos; at = body_.find(needle, at + 1)) {
      size_t b = at;
      while (b > 0 && (body_[b - 1] == ' ' || body_[b - 1] == '\t')) --b;
      if (b == 0 || body_[b - 1] == '\n') return at + needle.size();
    }
    return std::string_view::npos;
  }
  if (!keys_) {
    keys_.emplace();
    for (size_t line = 0; line < body_.size();) {
      size_t s = line;
      while (s < body_.size() && (body_[s] == ' ' || body_[s] == '\t')) ++s;
      size_t e = s;
      while (e < body_.size() && is_key_char(body_[e])) ++e;
      if (e > s && body_.substr(e, 2) == " =") keys_->try_emplace(body_.substr(s, e - s), e + 2);
      const size_t nl = body_.find('\n', line);
      line = nl == std::string_view::npos ? body_.size() : nl + 1;
    }
  }
  auto hit = keys_->find(field);
  return hit == keys_->end() ? std::string_view::npos : hit->second;
}

std::optional<std::vector<std::string>> TomlArrays::field(std::string_view field) {
  const size_t after = assignment(field);
  if (after == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_start(body_.substr(after));
  if (rest.size() < 2 || rest[0] != '[') return std::nullopt;
  const size_t open = body_.size() - rest.size();
  const size_t close = closers_.of(open);
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string> out;
  std::string_view inner = body_.substr(open + 1, close - open - 1);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '"' && inner[i] != '\'') continue;
    size_t e = closing(inner, i);
    if (e == std::string_view::npos) continue;
    out.emplace_back(inner.substr(i + 1, e - i - 1));
    i = e;
  }
  return out;
}

std::optional<std::vector<std::string>> read_toml_array_field(std::string_view body, std::string_view field) {
  return TomlArrays(body).field(field);
}

std::vector<std::string> extract_top_level_string_keys(std::string_view text) {
  std::vector<std::string> out;
  long depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '"' && depth == 0) {
      size_t e = closing(text, i);
      if (e == std::string_view::npos) return out;
      size_t j = e + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n')) ++j;
      if (j < text.size() && text[j] == ':') out.emplace_back(text.substr(i + 1, e - i - 1));
      i = e;
    }
  }
  return out;
}

std::optional<std::string> pep508_package_name(std::string_view spec) {
  // A direct reference may carry a credential ("git+https://user:pw@host/...",
  // "https://token@host/..."). It is masked before the cut: cutting at the `@`
  // first would leave "https://token" as the name, with nothing left to mask.
  const std::string masked = tarv_code_domain::endpoint::mask_url_credentials(spec);
  spec = trim(masked);
  if (spec.empty()) return std::nullopt;
  size_t cut = spec.find_first_of("\t !,;<=>@[~");
  std::string_view name = trim(spec.substr(0, cut));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

}  // namespace tarv_code_extractors::packages
