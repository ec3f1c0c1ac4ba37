// Event names read right after a verb: a quoted literal, the DetailType of
// an EventBridge call, or a constant reference.
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/eventbus/eventbus.h"
#include "parsers/code/extractors/src/eventbus/gates.h"

namespace tarv_code_extractors::eventbus {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;

namespace {

bool is_alnum_cp(char32_t cp) {
  if (cp < 0x80) return ascii::is_alnum(static_cast<char>(cp));
  std::string_view gc = uni::general_category(cp);
  return !gc.empty() && (gc[0] == 'L' || gc[0] == 'N');
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool seg_char(char c) { return ascii::is_alnum(c) || c == '_' || c == '$'; }

}  // namespace

bool is_event_name(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  bool any_alnum = false;
  bool prev_space = false;
  for (size_t i = 0; i < text.size();) {
    auto d = uni::decode(text, i);
    if (!d.ok) return false;
    const bool alnum = is_alnum_cp(d.cp);
    any_alnum = any_alnum || alnum;
    if (i == 0) {
      if (!(alnum || d.cp == '#' || d.cp == '$' || d.cp == '@' || d.cp == '_')) return false;
    } else if (d.cp == ' ') {
      if (prev_space || i + 1 == text.size()) return false;
    } else if (!alnum && !(d.cp < 0x80 && std::string_view("#$*+-./:@_").find(static_cast<char>(d.cp)) !=
                                                 std::string_view::npos)) {
      return false;
    }
    prev_space = d.cp == ' ';
    i += d.len;
  }
  return any_alnum;
}

LiteralRead literal_after(std::string_view text, size_t pos) {
  if (pos > text.size()) return {};
  std::string_view t = uni::trim_start(text.substr(pos));
  if (t.empty() || (t[0] != '"' && t[0] != '\'')) return {};
  const char q = t[0];
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i] == '\n' || t[i] == '\r') return {LiteralRead::Kind::Bad, {}};
    if (t[i] == q) {
      std::string_view content = t.substr(1, i - 1);
      if (i == 1 || !is_event_name(content)) return {LiteralRead::Kind::Bad, {}};
      return {LiteralRead::Kind::Literal, std::string(content)};
    }
  }
  return {LiteralRead::Kind::Bad, {}};
}

std::optional<std::string_view> constant_reference(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && is_space_byte(text[i])) ++i;
  if (i >= text.size() || ascii::is_digit(text[i])) return std::nullopt;
  const size_t start = i;
  std::vector<std::string_view> segs;
  while (true) {
    size_t s = i;
    while (i < text.size() && seg_char(text[i])) ++i;
    if (i == s || ascii::is_digit(text[s])) return std::nullopt;
    segs.push_back(text.substr(s, i - s));
    size_t sep = 0;
    if (i < text.size() && text[i] == '.') sep = 1;
    else if (text.substr(i).starts_with("::")) sep = 2;
    if (!sep) break;
    if (segs.size() == 4) return std::nullopt;
    i += sep;
  }
  const size_t end = i;
  while (i < text.size() && is_space_byte(text[i])) ++i;
  if (i >= text.size() || (text[i] != ',' && text[i] != ')')) return std::nullopt;
  if (segs.size() == 1) {
    std::string_view s = segs[0];
    bool capital = false;
    for (char c : s) {
      if (!(ascii::is_upper(c) || ascii::is_digit(c) || c == '_')) return std::nullopt;
      capital = capital || ascii::is_upper(c);
    }
    if (!capital) return std::nullopt;
  } else if (!ascii::is_upper(segs[0][0])) {
    return std::nullopt;
  }
  if (is_bus_receiver(segs.back(), true)) return std::nullopt;
  return text.substr(start, end - start);
}

LiteralRead detail_type_after(std::string_view text, size_t pos) {
  constexpr std::string_view kKey = "DetailType";
  size_t i = pos;
  while (i < text.size() && is_space_byte(text[i])) ++i;
  if (i >= text.size() || text[i] != '(') return {};
  long depth = 0;
  auto value_after_key = [&](size_t k) -> std::optional<size_t> {
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k >= text.size()) return std::nullopt;
    if (text[k] == ':') return k + 1;
    if (text[k] == '=' && !(k + 1 < text.size() && (text[k + 1] == '=' || text[k + 1] == '>'))) return k + 1;
    return std::nullopt;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      if (text.substr(i + 1).starts_with(kKey) && i + 1 + kKey.size() < text.size() &&
          text[i + 1 + kKey.size()] == c) {
        if (auto v = value_after_key(i + 2 + kKey.size())) return literal_after(text, *v);
      }
      size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      i = j + 1;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth < 2) return {};
      --depth;
    } else if (text.substr(i).starts_with(kKey) && (i == 0 || !seg_char(text[i - 1])) &&
               (i + kKey.size() >= text.size() || !seg_char(text[i + kKey.size()]))) {
      if (auto v = value_after_key(i + kKey.size())) return literal_after(text, *v);
      i += kKey.size();
      continue;
    }
    ++i;
  }
  return {};
}

}  // namespace tarv_code_extractors::eventbus
