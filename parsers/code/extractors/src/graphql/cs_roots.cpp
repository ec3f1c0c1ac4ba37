#include "parsers/code/extractors/src/graphql/cs_roots.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/src/ascii.h"
#include "parsers/code/extractors/src/graphql/scan.h"

namespace tarv_code_extractors::graphql {

namespace {

constexpr bool opens(char c) { return c == '(' || c == '[' || c == '{'; }
constexpr bool closes(char c) { return c == ')' || c == ']' || c == '}'; }

std::string_view trim_ws(std::string_view s) { return tarv_core::ascii::trim_if(s, is_ws); }

size_t word_end(std::string_view scan, size_t i, size_t end) {
  while (i < end && is_word(scan[i])) ++i;
  return i;
}

// The bracket that balances the opener at `open`, stepping over strings,
// character literals and comments; none when the view ends first.
std::optional<size_t> partner(std::string_view scan, size_t limit, size_t open) {
  int64_t count = 0;
  for (size_t k = open; k < limit;) {
    if (auto skipped = cs_skip_opaque(scan, limit, k)) {
      k = *skipped;
      continue;
    }
    const char c = scan[k];
    if (opens(c)) ++count;
    if (closes(c) && --count == 0) return k;
    ++k;
  }
  return std::nullopt;
}

// Splits at commas outside any bracket; `angles` counts "<" and ">" too,
// `quotes` keeps double-quoted text whole.
std::vector<std::pair<size_t, size_t>> split_top(std::string_view s, size_t from, size_t to, bool angles,
                                                 bool quotes) {
  std::vector<std::pair<size_t, size_t>> parts;
  int64_t depth = 0;
  bool in_quote = false;
  size_t start = from;
  for (size_t i = from; i < to; ++i) {
    const char c = s[i];
    if (quotes && c == '"') in_quote = !in_quote;
    if (in_quote) continue;
    if (opens(c) || (angles && c == '<')) ++depth;
    if (closes(c) || (angles && c == '>')) depth = std::max<int64_t>(depth - 1, 0);
    if (c == ',' && depth == 0) {
      parts.emplace_back(start, i);
      start = i + 1;
    }
  }
  parts.emplace_back(start, to);
  return parts;
}

std::optional<CsAttr> read_attr(std::string_view text, std::string_view scan, size_t a, size_t b) {
  size_t s = a;
  while (s < b && is_ws(scan[s])) ++s;
  // An attribute target: `return:`, `assembly:`, `field:`.
  const size_t run = word_end(scan, s, b);
  size_t q = run;
  while (q < b && is_ws(scan[q])) ++q;
  if (run > s && q < b && scan[q] == ':' && !(q + 1 < b && scan[q + 1] == ':')) {
    s = q + 1;
    while (s < b && is_ws(scan[s])) ++s;
  }
  size_t e = s;
  while (e < b && (is_word(scan[e]) || scan[e] == '.' || scan[e] == ':')) ++e;
  std::string_view name = text.substr(s, e - s);
  if (const size_t cut = name.find_last_of(".:"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.size() > 9 && name.ends_with("Attribute")) name.remove_suffix(9);
  if (name.empty()) return std::nullopt;
  return CsAttr{name, trim_ws(text.substr(e, b - e))};
}

// The root an `ExtendObjectType` argument text names.
std::optional<std::string_view> extended_root(std::string_view args) {
  std::string_view inside;
  if (args.size() >= 2 && args.front() == '(' && args.back() == ')') {
    inside = args.substr(1, args.size() - 2);
  } else if (args.starts_with('<')) {
    const size_t gt = args.find('>');
    inside = args.substr(1, gt == std::string_view::npos ? std::string_view::npos : gt - 1);
  } else {
    return std::nullopt;
  }
  std::vector<std::string_view> list;
  for (auto [a, b] : split_top(inside, 0, inside.size(), true, true)) list.push_back(trim_ws(inside.substr(a, b - a)));
  std::optional<std::string_view> value;
  for (std::string_view arg : list) {
    if (!arg.starts_with("Name")) continue;
    std::string_view rest = trim_ws(arg.substr(4));
    if (!rest.starts_with('=') || rest.starts_with("==")) continue;
    value = trim_ws(rest.substr(1));
    break;
  }
  if (!value && !list.empty() && list.front().find('=') == std::string_view::npos) value = list.front();
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if ((v.starts_with("typeof(") || v.starts_with("nameof(")) && v.ends_with(')')) {
    v = trim_ws(v.substr(7, v.size() - 8));
  } else if (v.starts_with('"') || v.starts_with('\'')) {
    const char q = v.front();
    size_t i = 1;
    while (i < v.size() && v[i] != q) i += v[i] == '\\' ? 2 : 1;
    v = v.substr(1, std::min(i, v.size()) - 1);
  } else if (const size_t cut = v.find_last_of(".:"); cut != std::string_view::npos) {
    v.remove_prefix(cut + 1);
  }
  for (std::string_view root : {"Query", "Mutation", "Subscription"})
    if (v == root) return root;
  return std::nullopt;
}

std::optional<std::string_view> root_of(const std::vector<CsAttr>& attrs, std::string_view class_name) {
  for (const CsAttr& a : attrs) {
    if (a.name == "QueryType") return "Query";
    if (a.name == "MutationType") return "Mutation";
    if (a.name == "SubscriptionType") return "Subscription";
    if (a.name == "ExtendObjectType" && !a.args.empty())
      if (auto r = extended_root(a.args)) return r;
  }
  for (std::string_view root : {"Query", "Mutation", "Subscription"})
    if (class_name == root) return root;
  return std::nullopt;
}

constexpr std::array<std::string_view, 11> kModifiers{"new",     "file",     "public",   "static",
                                                      "sealed",  "unsafe",   "private",  "partial",
                                                      "internal", "abstract", "protected"};

}  // namespace

std::vector<CsDecl> cs_decls(std::string_view scan, size_t limit, size_t from, size_t to) {
  limit = std::min(limit, scan.size());
  to = std::min(to, limit);
  std::vector<CsDecl> out;
  size_t head = from;
  int64_t depth = 0;
  for (size_t i = from; i < to;) {
    const char c = scan[i];
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      depth = std::max<int64_t>(depth - 1, 0);
    } else if (c == ';' && depth == 0) {
      out.push_back({CsBodyKind::Semi, 0, 0, head, i});
      head = i + 1;
    } else if (c == '=' && depth == 0 && i + 1 < to && scan[i + 1] == '>') {
      out.push_back({CsBodyKind::Arrow, 0, 0, head, i});
      size_t end = to;
      int64_t d = 0;
      for (size_t j = i + 2; j < to; ++j) {
        const char x = scan[j];
        if (opens(x)) {
          ++d;
        } else if (closes(x)) {
          if (d == 0) {
            end = j;
            break;
          }
          --d;
        } else if (x == ';' && d == 0) {
          end = j;
          break;
        }
      }
      i = head = end + 1;
      continue;
    } else if (c == '{' && depth == 0) {
      size_t close = std::min(partner(scan, limit, i).value_or(to), to);
      out.push_back({CsBodyKind::Block, i, close, head, i});
      i = head = close + 1;
      continue;
    } else if (c == '}' && depth == 0) {
      head = i + 1;
    }
    ++i;
  }
  return out;
}

std::pair<std::vector<CsAttr>, size_t> cs_head_attrs(std::string_view text, std::string_view scan, size_t limit,
                                                     size_t pos, size_t last) {
  limit = std::min({limit, scan.size(), text.size()});
  std::vector<CsAttr> attrs;
  size_t p = pos;
  while (p < limit && is_ws(scan[p])) ++p;
  if (p >= limit) return {std::move(attrs), limit};
  while (p < std::min(last, limit) && scan[p] == '[') {
    const auto close = partner(scan, limit, p);
    if (!close || *close >= last) return {std::move(attrs), p};
    for (auto [a, b] : split_top(scan, p + 1, *close, true, false))
      if (auto attr = read_attr(text, scan, a, b)) attrs.push_back(*attr);
    p = *close + 1;
    while (p < limit && is_ws(scan[p])) ++p;
  }
  return {std::move(attrs), p};
}

namespace cs_root_classes {

void walk(std::string_view text, std::string_view scan, size_t limit, size_t from, size_t to, int depth,
          std::vector<CsRoot>& roots) {
  if (depth > kCsMaxDepth) return;
  limit = std::min({limit, scan.size(), text.size()});
  for (const CsDecl& d : cs_decls(scan, limit, from, to)) {
    if (d.body != CsBodyKind::Block) continue;
    auto [attrs, p] = cs_head_attrs(text, scan, limit, d.head_start, d.head_end);
    while (p < d.head_end && is_ws(scan[p])) ++p;
    const size_t head_from = p;
    bool is_static = false;
    std::optional<size_t> keyword;
    while (p < d.head_end) {
      const size_t e = word_end(scan, p, d.head_end);
      const std::string_view word = text.substr(p, e - p);
      if (word == "class") {
        keyword = p;
        p = e;
        break;
      }
      if (word.empty() || std::find(kModifiers.begin(), kModifiers.end(), word) == kModifiers.end()) break;
      is_static |= word == "static";
      p = e;
      while (p < d.head_end && is_ws(scan[p])) ++p;
    }
    if (keyword) {
      while (p < d.head_end && is_ws(scan[p])) ++p;
      const std::string_view name = text.substr(p, word_end(scan, p, d.head_end) - p);
      if (is_ident(name)) {
        if (auto root = root_of(attrs, name)) roots.push_back({*root, name, *keyword, d.body_open, d.body_close, is_static});
        walk(text, scan, limit, d.body_open + 1, d.body_close, depth + 1, roots);
        continue;
      }
    }
    const std::string_view head = text.substr(head_from, d.head_end - head_from);
    if (head.size() >= 10 && head.starts_with("namespace") && is_ws(head[9]))
      walk(text, scan, limit, d.body_open + 1, d.body_close, depth + 1, roots);
  }
}

}  // namespace cs_root_classes

}  // namespace tarv_code_extractors::graphql
