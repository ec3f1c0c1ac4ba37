// The line-based YAML subset reader of the contract extractors.
#include <cstdlib>
#include <string>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/contracts/ynode.h"

namespace tarv_code_extractors::contracts {

namespace uni = tarv_core::unicode;

namespace {

// Blocks and flow collections nest at most this deep.
constexpr int kMaxBlockDepth = 65;
constexpr int kMaxFlowDepth = 64;
// Lines a multi-line flow collection may take after its first.
constexpr size_t kMaxFlowLines = 256;

bool flow_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool opens_flow(std::string_view t) { return !t.empty() && (t[0] == '[' || t[0] == '{'); }
bool is_quote(char c) { return c == '"' || c == '\''; }

void skip_flow_ws(std::string_view t, size_t& pos) {
  while (pos < t.size() && flow_ws(t[pos])) ++pos;
}

// Open brackets minus closed ones, quoted spans left out.
long bracket_balance(std::string_view t) {
  long bal = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (is_quote(c)) {
      for (++i; i < t.size() && t[i] != c; ++i)
        if (c == '"' && t[i] == '\\') ++i;
      continue;
    }
    if (c == '[' || c == '{') ++bal;
    else if (c == ']' || c == '}') --bal;
  }
  return bal;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool is_integer_text(std::string_view t) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.starts_with("0x")) return all_of(t.substr(2), is_hex);
  if (t.starts_with("0o")) return all_of(t.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  return all_of(t, is_ascii_digit);
}

// An optional sign, digits with at most one point and at least one digit,
// and an optional exponent.
bool is_float_text(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0, points = 0;
  for (; i < t.size() && (is_ascii_digit(t[i]) || t[i] == '.'); ++i) {
    if (t[i] == '.') ++points;
    else ++digits;
  }
  if (digits == 0 || points > 1) return false;
  if (i == t.size()) return true;
  if (t[i] != 'e' && t[i] != 'E') return false;
  ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  return i < t.size() && all_of(t.substr(i), is_ascii_digit);
}

std::string_view scalar_type_of(std::string_view t) {
  for (std::string_view w : {"", "~", "null", "Null", "NULL"})
    if (t == w) return "null";
  for (std::string_view w : {"true", "True", "TRUE", "false", "False", "FALSE"})
    if (t == w) return "boolean";
  for (std::string_view w : {".inf", ".nan", ".NaN", "+.inf", "-.inf"})
    if (t == w) return "number";
  if (is_integer_text(t)) return "integer";
  bool digit = false, charset = true;
  for (char c : t) {
    digit |= is_ascii_digit(c);
    charset &= is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  }
  if (digit && charset && is_float_text(t)) return "number";
  return "string";
}

}  // namespace

const YNode* YNode::get(std::string_view key) const {
  if (!is_map()) return nullptr;
  for (const YEntry& e : entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

bool is_list_item(std::string_view text) {
  return text == "-" || (text.size() >= 2 && text[0] == '-' && (text[1] == ' ' || text[1] == '\t'));
}

std::string_view strip_props(std::string_view text) {
  text = uni::trim_start(text);
  for (int i = 0; i < 2 && !text.empty() && (text[0] == '&' || text[0] == '!'); ++i) {
    size_t ws = 0;
    while (ws < text.size() && !flow_ws(text[ws]) && text[ws] != '\v') ++ws;
    text = ws == text.size() ? std::string_view() : uni::trim_start(text.substr(ws));
  }
  return text;
}

std::string_view strip_comment(std::string_view text) {
  size_t cut = text.find(" #");
  if (cut == std::string_view::npos) cut = text.find("\t#");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  return uni::trim_end(text);
}

std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.empty()) return std::nullopt;
  if (is_quote(t[0])) {
    const size_t close = t.find(t[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = uni::trim_start(t.substr(close + 1));
    if (rest.empty() || rest[0] != ':') return std::nullopt;
    return std::pair{t.substr(1, close - 1), uni::trim(rest.substr(1))};
  }
  if (t[0] == '-') return std::nullopt;
  if (const size_t p = t.find(": "); p != std::string_view::npos)
    return std::pair{uni::trim(t.substr(0, p)), uni::trim(t.substr(p + 2))};
  if (t.back() == ':') return std::pair{uni::trim(t.substr(0, t.size() - 1)), std::string_view()};
  return std::nullopt;
}

YNode plain_scalar(std::string_view text) {
  const std::string_view t = uni::trim(text);
  return YNode::scalar(std::string(t), scalar_type_of(t));
}

std::optional<YNode> flow_quoted(std::string_view text, size_t& pos) {
  if (pos >= text.size() || pos + 1 >= text.size()) return std::nullopt;
  const char q = text[pos];
  size_t i = pos + 1;
  std::string out;
  if (q == '"') {
    for (;;) {
      if (i >= text.size()) return std::nullopt;
      const char c = text[i];
      if (c == '"') break;
      if (c != '\\') {
        out.push_back(c);
        ++i;
        continue;
      }
      if (i + 1 >= text.size()) return std::nullopt;
      const char n = text[i + 1];
      if (n == '"' || n == '/' || n == '\\') {
        out.push_back(n);
        i += 2;
      } else if (n == 'n' || n == 't') {
        out.push_back(n == 'n' ? '\n' : '\t');
        i += 2;
      } else {
        out.push_back('\\');
        ++i;
      }
    }
  } else if (q == '\'') {
    for (;;) {
      if (i >= text.size()) return std::nullopt;
      if (text[i] != '\'') {
        out.push_back(text[i++]);
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
      } else {
        break;
      }
    }
  } else {
    const size_t close = text.find(q, i);
    if (close == std::string_view::npos) return std::nullopt;
    out.assign(text.substr(i, close - i));
    i = close;
  }
  pos = i + 1;
  return YNode::scalar(std::move(out), "string");
}

std::optional<YNode> flow_value(std::string_view text, size_t& pos, int depth) {
  skip_flow_ws(text, pos);
  if (pos >= text.size()) return std::nullopt;
  const char c = text[pos];
  if (is_quote(c)) return flow_quoted(text, pos);
  if (c != '[' && c != '{') {
    const size_t start = pos;
    while (pos < text.size() && text[pos] != ',' && text[pos] != ']' && text[pos] != '}') ++pos;
    return plain_scalar(text.substr(start, pos - start));
  }
  if (depth > kMaxFlowDepth) return std::nullopt;
  ++pos;
  if (pos >= text.size()) return std::nullopt;
  const char closer = c == '[' ? ']' : '}';
  const char other = c == '[' ? '}' : ']';
  YNode out = c == '[' ? YNode::list() : YNode::map();
  for (;;) {
    skip_flow_ws(text, pos);
    if (pos >= text.size()) return std::nullopt;
    const char ch = text[pos];
    if (ch == closer) {
      ++pos;
      return out;
    }
    if (ch == ',') {
      ++pos;
      continue;
    }
    if (ch == other) return std::nullopt;
    const size_t before = pos;
    if (c == '[') {
      std::optional<YNode> item = flow_value(text, pos, depth + 1);
      if (!item || pos == before) return std::nullopt;
      out.items.push_back(std::move(*item));
      continue;
    }
    std::string key;
    if (is_quote(ch)) {
      std::optional<YNode> k = flow_quoted(text, pos);
      if (!k) return std::nullopt;
      key = std::move(k->text);
    } else {
      size_t i = pos;
      for (; i < text.size(); ++i) {
        const char k = text[i];
        if (k == ',' || k == ']' || k == '}') break;
        if (k == ':' && (i + 1 == text.size() || flow_ws(text[i + 1]) || text[i + 1] == ',' || text[i + 1] == ']' ||
                         text[i + 1] == '}'))
          break;
      }
      key = plain_scalar(text.substr(pos, i - pos)).text;
      pos = i;
    }
    if (pos == before) return std::nullopt;
    skip_flow_ws(text, pos);
    YNode value;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      std::optional<YNode> v = flow_value(text, pos, depth + 1);
      if (!v) return std::nullopt;
      value = std::move(*v);
    }
    out.entries.push_back(YEntry{std::move(key), std::move(value)});
  }
}

std::optional<YNode> inline_value(std::string_view text) {
  const std::string_view t = strip_props(text);
  if (t.empty()) return YNode::null();
  size_t pos = 0;
  switch (t[0]) {
    case '"':
    case '\'': return flow_quoted(t, pos);
    case '#': return YNode::null();
    case '*':
    case '|':
    case '>': return std::nullopt;
    case '[':
    case '{': return flow_value(t, pos, 0);
    default: return plain_scalar(strip_comment(t));
  }
}

YNode YamlScan::block(long parent, int depth) {
  if (!deeper_than(parent)) return YNode::null();
  if (depth >= kMaxBlockDepth) {
    skip_deeper(parent);
    return YNode::null();
  }
  const long ind = lines[pos].indent;
  const std::string_view first = lines[pos].text;
  if (is_list_item(first)) return list(ind, depth);
  if (opens_flow(first) || !split_key(first)) {
    std::string joined;
    while (deeper_than(parent)) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(lines[pos++].text);
    }
    return inline_value(joined).value_or(YNode::null());
  }
  YNode map = YNode::map();
  while (pos < lines.size()) {
    const YLine line = lines[pos];
    if (line.indent < ind) break;
    ++pos;
    if (line.indent > ind) continue;
    auto kv = opens_flow(line.text) ? std::nullopt : split_key(line.text);
    if (!kv || kv->first.empty() || kv->first[0] == '?' || kv->first == "<<") {
      skip_deeper(ind);
      continue;
    }
    if (std::optional<YNode> v = value(kv->second, ind, depth, true))
      map.entries.push_back(YEntry{std::string(kv->first), std::move(*v)});
  }
  return map;
}

YNode YamlScan::list(long ind, int depth) {
  YNode out = YNode::list();
  while (pos < lines.size()) {
    YLine& line = lines[pos];
    if (line.indent < ind) break;
    if (line.indent > ind) {
      ++pos;
      continue;
    }
    if (!is_list_item(line.text)) break;
    const std::string_view rest = strip_props(line.text.substr(1));
    if (rest.empty() || rest[0] == '#') {
      ++pos;
      out.items.push_back(block(ind, depth + 1));
    } else if (is_list_item(rest) || (!opens_flow(rest) && split_key(rest))) {
      // The item's content starts on this line at the column of `rest`:
      // read the line again as the first line of a nested block there.
      line.indent = ind + static_cast<long>(line.text.size() - rest.size());
      line.text = rest;
      out.items.push_back(block(ind, depth + 1));
    } else {
      ++pos;
      if (std::optional<YNode> v = value(rest, ind, depth, false)) out.items.push_back(std::move(*v));
    }
  }
  return out;
}

std::optional<YNode> YamlScan::value(std::string_view text, long ind, int depth, bool same_indent_list) {
  const std::string_view t = strip_props(text);
  if (t.empty() || t[0] == '#') {
    if (same_indent_list && pos < lines.size() && lines[pos].indent == ind && is_list_item(lines[pos].text))
      return list(ind, depth + 1);
    return block(ind, depth + 1);
  }
  if (opens_flow(t) && bracket_balance(t) > 0) {
    std::string buf(t);
    for (size_t added = 0; added < kMaxFlowLines && pos < lines.size() && bracket_balance(buf) > 0; ++added) {
      const YLine& next = lines[pos];
      const bool closes = !next.text.empty() && (next.text[0] == ']' || next.text[0] == '}');
      if (!(next.indent > ind || (next.indent == ind && closes))) break;
      buf.push_back(' ');
      buf.append(next.text);
      ++pos;
    }
    skip_deeper(ind);
    return inline_value(buf);
  }
  std::optional<YNode> v = inline_value(t);
  skip_deeper(ind);
  return v;
}

YNode yaml_document(std::string_view text) {
  YamlScan scan;
  size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    std::string_view raw = text.substr(start, last ? std::string_view::npos : nl - start);
    if (!last && raw.ends_with('\r')) raw.remove_suffix(1);
    start = last ? text.size() + 1 : nl + 1;
    const std::string_view lead = uni::trim_start(raw);
    if (lead.empty() || lead[0] == '#') continue;
    const std::string_view trimmed = uni::trim_end(lead);
    const long indent = static_cast<long>(raw.size() - lead.size());
    if (indent == 0 && (trimmed == "---" || trimmed == "..." || trimmed.starts_with("--- ") ||
                        trimmed.starts_with("%")))
      continue;
    scan.lines.push_back(YLine{trimmed, indent});
  }
  return scan.block(-1, 0);
}

}  // namespace tarv_code_extractors::contracts
