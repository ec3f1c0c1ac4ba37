// The Python family of the code-first scan: strawberry and graphene root
// classes and their fields, named as the schema shows them. Indentation,
// bracket depth and triple-quoted strings are tracked just far enough to
// find the direct members of a class.
#include <algorithm>
#include <array>

#include <absl/container/flat_hash_map.h>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/graphql/code_first.h"
#include "parsers/code/extractors/src/graphql/scan.h"

namespace tarv_code_extractors::graphql {

namespace uni = tarv_core::unicode;

namespace {

// Lines a name keyword argument is looked for in after its call's line.
constexpr size_t kKwargLines = 32;

constexpr std::array<std::string_view, 17> kGrapheneTypes{
    "ID",     "Int",    "List",    "Date",    "Time",    "UUID",     "Field",     "Float",     "String",
    "BigInt", "Base64", "NonNull", "Boolean", "Decimal", "Dynamic",  "DateTime",  "JSONString"};

constexpr bool py_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_py_ident(std::string_view s) {
  return !s.empty() && !(s[0] >= '0' && s[0] <= '9') && std::all_of(s.begin(), s.end(), py_ident_byte);
}

size_t py_ident_end(std::string_view s, size_t i) {
  if (i >= s.size() || (s[i] >= '0' && s[i] <= '9')) return i;
  while (i < s.size() && py_ident_byte(s[i])) ++i;
  return i;
}

std::string_view ltrim(std::string_view s) { return uni::trim_start(s); }

size_t leading_ws(std::string_view line) { return line.size() - uni::trim_start(line).size(); }

// Offset after the string opened at `i`, or none when it is not closed.
std::optional<size_t> skip_quoted(std::string_view s, size_t i) {
  const char q = s[i];
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
      continue;
    }
    if (s[j] == q) return j + 1;
  }
  return std::nullopt;
}

int64_t bracket_balance(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      auto end = skip_quoted(s, i);
      if (!end) break;
      i = *end;
      continue;
    }
    if (c == '#') break;
    if (c == '(' || c == '[' || c == '{') ++n;
    if (c == ')' || c == ']' || c == '}') --n;
    ++i;
  }
  return n;
}

uint64_t occurrences(std::string_view s, std::string_view needle) {
  uint64_t n = 0;
  for (size_t m = s.find(needle); m != std::string_view::npos; m = s.find(needle, m + needle.size())) ++n;
  return n;
}

// The triple quote a line leaves open, if any.
std::string_view opened_triple(std::string_view line) {
  if (occurrences(line, "\"\"\"") % 2 == 1) return "\"\"\"";
  if (occurrences(line, "'''") % 2 == 1) return "'''";
  return {};
}

std::optional<std::pair<std::string_view, std::string_view>> class_root(std::string_view t) {
  if (!t.starts_with("class ")) return std::nullopt;
  const size_t s = skip_ws(t, 6);
  size_t e = s;
  while (e < t.size() && is_word(t[e])) ++e;
  const std::string_view word = t.substr(s, e - s);
  for (std::string_view root : {"Query", "Mutation", "Subscription"})
    if (word == root) return std::pair{root, t.substr(e)};
  return std::nullopt;
}

bool graphene_base(std::string_view rest) {
  rest = ltrim(rest);
  if (!rest.starts_with('(')) return false;
  const size_t close = rest.find(')');
  if (close == std::string_view::npos) return false;
  const std::string_view inner = rest.substr(1, close - 1);
  for (size_t m = inner.find("ObjectType"); m != std::string_view::npos; m = inner.find("ObjectType", m + 1)) {
    const size_t after = m + 10;
    if ((m == 0 || !is_word(inner[m - 1])) && (after >= inner.size() || !is_word(inner[after]))) return true;
  }
  return false;
}

bool starts_decorated(std::string_view rest) {
  return rest.empty() || rest[0] == ' ' || rest[0] == '(' || rest[0] == '#' || rest[0] == '\t';
}

std::vector<RootLine> py_root_class_sites(const std::vector<std::string_view>& lines, GqlFramework fw) {
  std::vector<RootLine> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = uni::trim(lines[i]);
    if (fw == GqlFramework::Graphene) {
      if (auto cr = class_root(t); cr && graphene_base(cr->second)) out.emplace_back(cr->first, line_u32(i));
      continue;
    }
    if (!t.starts_with("@strawberry.type") || !starts_decorated(t.substr(16))) continue;
    for (size_t k = 1; k <= 4 && i + k < lines.size(); ++k) {
      const std::string_view next = uni::trim(lines[i + k]);
      if (next.empty()) continue;
      if (next.starts_with('@')) {
        if (k <= 3) continue;
        break;
      }
      if (auto cr = class_root(next)) out.emplace_back(cr->first, line_u32(i + k));
      break;
    }
  }
  return out;
}

bool auto_camel_of(const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    std::string squeezed;
    for (size_t i = 0; i < line.size();) {
      const uni::Decoded d = uni::decode(line, i);
      if (!(d.ok && uni::is_white_space(d.cp))) squeezed.append(line.substr(i, d.len));
      i += d.len;
    }
    if (squeezed.find("auto_camel_case=False") != std::string::npos ||
        squeezed.find("auto_camelcase=False") != std::string::npos)
      return false;
  }
  return true;
}

// The direct member lines of the class whose `class` line is `c`.
std::vector<size_t> member_lines(const std::vector<std::string_view>& lines, size_t c) {
  std::vector<size_t> out;
  const size_t class_indent = leading_ws(lines[c]);
  std::string_view triple;
  int64_t depth = 0;
  std::optional<size_t> member_indent;
  for (size_t i = c + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (!triple.empty()) {
      const size_t at = line.find(triple);
      if (at == std::string_view::npos) continue;
      triple = {};
      depth = std::max<int64_t>(0, depth + bracket_balance(line.substr(at + 3)));
      continue;
    }
    if (depth > 0) {
      depth = std::max<int64_t>(0, depth + bracket_balance(line));
      triple = opened_triple(line);
      continue;
    }
    const std::string_view t = uni::trim(line);
    if (t.empty() || t.starts_with('#')) continue;
    const size_t indent = leading_ws(line);
    if (indent <= class_indent) break;
    if (!member_indent) member_indent = indent;
    if (indent == *member_indent) out.push_back(i);
    depth = std::max<int64_t>(0, bracket_balance(line));
    triple = opened_triple(line);
  }
  return out;
}

std::optional<std::string_view> strawberry_call(std::string_view s) {
  for (std::string_view prefix : {"strawberry.field", "strawberry.mutation", "strawberry.subscription"}) {
    if (!s.starts_with(prefix)) continue;
    if (s.size() > prefix.size() && (is_word(s[prefix.size()]) || s[prefix.size()] == '.')) continue;
    return s.substr(prefix.size());
  }
  return std::nullopt;
}

std::optional<std::string_view> py_def_name(std::string_view t) {
  auto keyword = [&](std::string_view word) {
    if (t.size() > word.size() && t.starts_with(word) && (t[word.size()] == ' ' || t[word.size()] == '\t')) {
      t = ltrim(t.substr(word.size()));
      return true;
    }
    return false;
  };
  keyword("async");
  if (!keyword("def")) return std::nullopt;
  const size_t e = py_ident_end(t, 0);
  if (e == 0) return std::nullopt;
  if (!ltrim(t.substr(e)).starts_with('(')) return std::nullopt;
  return t.substr(0, e);
}

std::optional<std::pair<std::string_view, std::string_view>> py_assignment(std::string_view t) {
  const size_t e = py_ident_end(t, 0);
  if (e == 0) return std::nullopt;
  const std::string_view name = t.substr(0, e);
  size_t i = e;
  while (i < t.size() && is_ws(t[i])) ++i;
  auto value_after = [&](size_t eq) -> std::optional<std::pair<std::string_view, std::string_view>> {
    if (eq + 1 < t.size() && t[eq + 1] == '=') return std::nullopt;
    return std::pair{name, ltrim(t.substr(eq + 1))};
  };
  if (i >= t.size()) return std::nullopt;
  if (t[i] == '=') return value_after(i);
  if (t[i] != ':') return std::nullopt;
  int64_t depth = 0;
  for (size_t j = i + 1; j < t.size(); ++j) {
    const char c = t[j];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') depth = std::max<int64_t>(depth - 1, 0);
    if (c == '=' && depth == 0) return value_after(j);
  }
  return std::nullopt;
}

std::optional<std::string_view> quoted_literal(std::string_view s) {
  if (s.empty() || (s[0] != '"' && s[0] != '\'')) return std::nullopt;
  auto end = skip_quoted(s, 0);
  if (!end) return std::nullopt;
  return s.substr(1, *end - 2);
}

// The `name="..."` keyword argument of the call whose argument list begins
// `args` on line `k`.
std::optional<std::string> call_name_kwarg(const std::vector<std::string_view>& lines, size_t k,
                                           std::string_view args) {
  if (!args.starts_with('(')) return std::nullopt;
  std::string joined(args);
  int64_t balance = bracket_balance(args);
  for (size_t j = k + 1, added = 0; balance >= 1 && added < kKwargLines && j < lines.size(); ++j, ++added) {
    joined += '\n';
    joined += lines[j];
    balance += bracket_balance(lines[j]);
  }
  const std::string_view s = joined;
  int64_t depth = 0;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      auto end = skip_quoted(s, i);
      if (!end) return std::nullopt;
      i = *end;
      continue;
    }
    if (c == '#') {
      const size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos) return std::nullopt;
      i = nl;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth, ++i;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      if (depth <= 1) return std::nullopt;
      --depth, ++i;
      continue;
    }
    const size_t e = depth == 1 && (i == 0 || !is_word(s[i - 1])) ? py_ident_end(s, i) : i;
    if (e == i) {
      ++i;
      continue;
    }
    if (s.substr(i, e - i) == "name") {
      size_t p = skip_ws(s, e);
      if (p < s.size() && s[p] == '=' && !(p + 1 < s.size() && s[p + 1] == '=')) {
        auto lit = quoted_literal(s.substr(skip_ws(s, p + 1)));
        if (lit && is_py_ident(*lit)) return std::string(*lit);
        return std::nullopt;
      }
    }
    i = e;
  }
  return std::nullopt;
}

std::string camel_case(std::string_view name) {
  std::string out;
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t cut = name.find('_', start);
    const std::string_view piece = name.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (first) {
      out += piece;
    } else if (piece.empty()) {
      out += '_';
    } else {
      const uni::Decoded d = uni::decode(piece, 0);
      out += uni::to_upper(piece.substr(0, d.len));
      out += uni::to_lower(piece.substr(d.len));
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return out;
}

void strawberry_fields(const std::vector<std::string_view>& lines, const std::vector<size_t>& members, bool camel,
                       std::vector<NameLine>& out) {
  // The first member after each one that is no decorator, found once from
  // the end: a run of thousands of decorators is not walked once per
  // decorator in it.
  std::vector<size_t> undecorated(members.size() + 1, members.size());
  for (size_t k = members.size(); k-- > 0;)
    undecorated[k] = uni::trim(lines[members[k]]).starts_with('@') ? undecorated[k + 1] : k;
  for (size_t k = 0; k < members.size(); ++k) {
    const size_t m = members[k];
    const std::string_view t = uni::trim(lines[m]);
    if (t.starts_with('@')) {
      auto rest = strawberry_call(t.substr(1));
      if (!rest || !starts_decorated(*rest)) continue;
      if (const size_t n = undecorated[k + 1]; n < members.size())
        if (auto def = py_def_name(uni::trim(lines[members[n]])))
          out.emplace_back(schema_name(*def, call_name_kwarg(lines, m, *rest), camel), line_u32(members[n]));
      continue;
    }
    auto assign = py_assignment(t);
    if (!assign) continue;
    auto rest = strawberry_call(assign->second);
    if (!rest || !ltrim(*rest).starts_with('(')) continue;
    out.emplace_back(schema_name(assign->first, call_name_kwarg(lines, m, ltrim(*rest)), camel), line_u32(m));
  }
}

bool graphene_field_type(std::string_view callee) {
  const size_t dot = callee.rfind('.');
  const std::string_view type = dot == std::string_view::npos ? callee : callee.substr(dot + 1);
  const std::string_view prefix = dot == std::string_view::npos ? std::string_view() : callee.substr(0, dot);
  if (type == "Field" || type.ends_with("ConnectionField")) return true;
  return (prefix.empty() || prefix == "graphene") &&
         std::find(kGrapheneTypes.begin(), kGrapheneTypes.end(), type) != kGrapheneTypes.end();
}

void graphene_fields(const std::vector<std::string_view>& lines, const std::vector<size_t>& members, bool camel,
                     std::vector<NameLine>& out) {
  // The first resolver method of each field name places that field.
  absl::flat_hash_map<std::string_view, size_t> resolvers;
  for (size_t m : members)
    if (auto def = py_def_name(uni::trim(lines[m])); def && def->starts_with("resolve_"))
      resolvers.try_emplace(def->substr(8), m);
  for (size_t m : members) {
    auto assign = py_assignment(uni::trim(lines[m]));
    if (!assign) continue;
    const std::string_view value = assign->second;
    size_t e = 0;
    while (e < value.size() && (py_ident_byte(value[e]) || value[e] == '.')) ++e;
    const std::string_view callee = value.substr(0, e);
    if (callee.empty()) continue;
    bool pieces_ok = true;
    for (size_t s = 0; s <= callee.size();) {
      size_t d = callee.find('.', s);
      if (d == std::string_view::npos) d = callee.size();
      pieces_ok &= is_py_ident(callee.substr(s, d - s));
      s = d + 1;
    }
    const std::string_view call = ltrim(value.substr(e));
    if (!pieces_ok || !call.starts_with('(') || !graphene_field_type(callee)) continue;
    const auto resolver = resolvers.find(assign->first);
    const size_t line = resolver == resolvers.end() ? m : resolver->second;
    out.emplace_back(schema_name(assign->first, call_name_kwarg(lines, m, call), camel), line_u32(line));
  }
}

}  // namespace

std::string schema_name(std::string_view name, const std::optional<std::string>& explicit_name, bool auto_camel) {
  if (explicit_name) return *explicit_name;
  return auto_camel ? camel_case(name) : std::string(name);
}

std::optional<GqlFramework> py_framework(const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    std::string_view t = ltrim(line);
    if (t.starts_with("import "))
      t = ltrim(t.substr(7));
    else if (t.starts_with("from "))
      t = ltrim(t.substr(5));
    else
      continue;
    auto names = [&](std::string_view word) {
      return t.starts_with(word) && (t.size() == word.size() || !is_word(t[word.size()]));
    };
    if (names("strawberry")) return GqlFramework::Strawberry;
    if (names("graphene")) return GqlFramework::Graphene;
  }
  return std::nullopt;
}

FamilyScan py_roots_and_fields(const std::vector<std::string_view>& lines, GqlFramework framework) {
  FamilyScan out;
  const std::vector<RootLine> sites = py_root_class_sites(lines, framework);
  for (const RootLine& site : sites)
    if (std::none_of(out.roots.begin(), out.roots.end(), [&](const RootLine& r) { return r.first == site.first; }))
      out.roots.push_back(site);
  std::vector<size_t> class_lines;
  for (const RootLine& site : sites) class_lines.push_back(site.second);
  std::sort(class_lines.begin(), class_lines.end());
  class_lines.erase(std::unique(class_lines.begin(), class_lines.end()), class_lines.end());
  const bool camel = auto_camel_of(lines);
  for (size_t c : class_lines) {
    if (c >= lines.size()) continue;
    const std::vector<size_t> members = member_lines(lines, c);
    if (framework == GqlFramework::Strawberry)
      strawberry_fields(lines, members, camel, out.fields);
    else
      graphene_fields(lines, members, camel, out.fields);
  }
  std::stable_sort(out.fields.begin(), out.fields.end(),
                   [](const NameLine& a, const NameLine& b) { return a.second < b.second; });
  return out;
}

}  // namespace tarv_code_extractors::graphql
