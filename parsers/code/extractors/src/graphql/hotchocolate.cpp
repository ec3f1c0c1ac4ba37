// The C# family of the code-first scan: HotChocolate root classes and their
// public methods and properties, named by HotChocolate's conventions ("Get"
// and "Async" dropped, the leading capitals lowered) unless an attribute
// names them. A small tokenizer over each member's head stands in for a C#
// parser.
#include <algorithm>
#include <array>
#include <cstddef>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/graphql/code_first.h"
#include "parsers/code/extractors/src/graphql/cs_roots.h"
#include "parsers/code/extractors/src/graphql/scan.h"

namespace tarv_code_extractors::graphql {

namespace uni = tarv_core::unicode;

namespace {

constexpr std::array<std::string_view, 7> kHotChocolateRoots{
    "[QueryType", "[MutationType", "[SubscriptionType", "ExtendObjectType", "class Query", "class Mutation",
    "class Subscription"};

constexpr std::array<std::string_view, 26> kKeywords{
    "in",     "new",    "ref",    "out",     "this",    "base",    "async",    "where",    "public",
    "static", "sealed", "extern", "unsafe",  "typeof",  "nameof",  "params",   "partial",  "default",
    "private", "virtual", "abstract", "readonly", "required", "internal", "override", "protected"};

constexpr std::array<std::string_view, 11> kTypeWords{"enum",     "class",    "event",    "const",
                                                      "struct",   "record",   "delegate", "operator",
                                                      "implicit", "explicit", "interface"};

constexpr std::array<std::string_view, 4> kObjectMembers{"ToString", "GetHashCode", "Equals", "GetType"};
constexpr std::array<std::string_view, 3> kVoidReturns{"void", "Task", "ValueTask"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::vector<size_t> cs_root_needle_sites(std::string_view text) {
  std::vector<size_t> sites;
  for (std::string_view needle : kHotChocolateRoots) {
    for (size_t m = text.find(needle); m != std::string_view::npos; m = text.find(needle, m + 1)) {
      const size_t after = m + needle.size();
      if (word_bounded(text, m) && (after >= text.size() || !is_word(text[after]))) sites.push_back(m);
    }
  }
  std::sort(sites.begin(), sites.end());
  return sites;
}

struct CsTok {
  enum class Kind : uint8_t { Ident, Group, Punct } kind;
  size_t start = 0;
  size_t end = 0;
  char c = 0;  // a group's opener or the punctuation byte
};

std::vector<CsTok> tokenize(std::string_view masked, size_t from, size_t to) {
  std::vector<CsTok> out;
  for (size_t i = from; i < to;) {
    const char c = masked[i];
    if (is_ws(c)) {
      ++i;
    } else if (is_word(c)) {
      size_t e = i;
      while (e < to && is_word(masked[e])) ++e;
      out.push_back({CsTok::Kind::Ident, i, e, c});
      i = e;
    } else if (c == '(' || c == '<' || c == '[') {
      int64_t count = 0;
      size_t e = i;
      for (; e < to; ++e) {
        const char x = masked[e];
        if (x == '(' || x == '<' || x == '[') ++count;
        if (x == ')' || x == '>' || x == ']') count = std::max<int64_t>(count - 1, 0);
        if (count == 0) break;
      }
      e = std::min(e + 1, to);
      out.push_back({CsTok::Kind::Group, i, e, c});
      i = e;
    } else {
      out.push_back({CsTok::Kind::Punct, i, i + 1, c});
      ++i;
    }
  }
  return out;
}

// The texts of a head's identifier tokens.
std::vector<std::string_view> cs_member(const std::vector<CsTok>& toks, std::string_view text) {
  std::vector<std::string_view> out;
  for (const CsTok& t : toks)
    if (t.kind == CsTok::Kind::Ident) out.push_back(text.substr(t.start, t.end - t.start));
  return out;
}

bool ascii_ident(std::string_view s) {
  return !s.empty() && !(s[0] >= '0' && s[0] <= '9') && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<std::string> graphql_name(const std::vector<CsAttr>& attrs) {
  for (const CsAttr& a : attrs) {
    if (a.name != "GraphQLName") continue;
    if (a.args.size() < 2 || a.args.front() != '(' || a.args.back() != ')') continue;
    std::string_view inner = uni::trim(a.args.substr(1, a.args.size() - 2));
    if (inner.empty() || (inner[0] != '"' && inner[0] != '\'')) continue;
    const size_t close = inner.find(inner[0], 1);
    if (close == std::string_view::npos) continue;
    const std::string_view quoted = inner.substr(1, close - 1);
    if (ascii_ident(quoted)) return std::string(quoted);
  }
  return std::nullopt;
}

// HotChocolate's field name for a member name.
std::optional<std::string> convention_name(std::string_view name, bool method) {
  if (method) {
    if (name.size() > 3 && name.starts_with("Get") && name[3] >= 'A' && name[3] <= 'Z') name.remove_prefix(3);
    if (name.size() > 5 && name.ends_with("Async")) name.remove_suffix(5);
  }
  if (!is_ident(name)) return std::nullopt;
  size_t n = 0, n_bytes = 0;
  std::vector<size_t> ends;
  for (size_t i = 0; i < name.size();) {
    const uni::Decoded d = uni::decode(name, i);
    const bool upper = (d.cp >= 'A' && d.cp <= 'Z') || uni::general_category(d.cp) == "Lu";
    if (!upper) break;
    i += d.len;
    ++n;
    ends.push_back(i);
  }
  if (n >= 2 && ends.back() < name.size()) {
    const uni::Decoded next = uni::decode(name, ends.back());
    const bool letter = (next.cp < 0x80 && ((next.cp >= 'a' && next.cp <= 'z') || (next.cp >= 'A' && next.cp <= 'Z'))) ||
                        is_alphabetic(next.cp);
    if (letter) --n;
  }
  n_bytes = n == 0 ? 0 : ends[n - 1];
  return uni::to_lower(name.substr(0, n_bytes)) + std::string(name.substr(n_bytes));
}

void fields_of(const CsRoot& root, std::string_view text, std::string_view masked, anchor::LineCounter& lines,
               std::vector<NameLine>& out) {
  const size_t len = text.size();
  for (const CsDecl& d : cs_decls(masked, len, root.body_open + 1, root.body_close)) {
    auto [attrs, after] = cs_head_attrs(text, masked, len, d.head_start, d.head_end);
    if (std::any_of(attrs.begin(), attrs.end(), [](const CsAttr& a) { return a.name == "GraphQLIgnore"; })) continue;
    if (std::min(after, len) >= d.head_end) continue;
    const std::vector<CsTok> toks = tokenize(masked, after, d.head_end);
    if (toks.empty()) continue;
    if (std::any_of(toks.begin(), toks.end(), [](const CsTok& t) { return t.kind == CsTok::Kind::Punct && t.c == '='; }))
      continue;
    auto word = [&](size_t i) { return text.substr(toks[i].start, toks[i].end - toks[i].start); };
    auto is_name = [&](size_t i) { return toks[i].kind == CsTok::Kind::Ident && !listed(kKeywords, word(i)); };
    auto is_call = [&](size_t i) { return toks[i].kind == CsTok::Kind::Group && toks[i].c == '('; };

    std::optional<size_t> chosen;
    bool method = false;
    if (toks.size() >= 2 && is_name(0) && is_call(1)) {
      chosen = 0;
      method = true;
    } else {
      for (size_t g = 2; g < toks.size() && !chosen; ++g) {
        if (!is_call(g)) continue;
        size_t cand = g - 1;
        if (toks[cand].kind == CsTok::Kind::Group && toks[cand].c == '<') cand = g - 2;
        if (is_name(cand)) chosen = cand, method = true;
      }
    }
    if (!chosen) {
      if (d.body == CsBodyKind::Semi) continue;
      chosen = toks.size() - 1;
    }
    if (!is_name(*chosen) || !is_ident(word(*chosen))) continue;
    const std::string_view name = word(*chosen);

    const std::vector<std::string_view> idents = cs_member(toks, text);
    auto has = [&](std::string_view w) { return std::find(idents.begin(), idents.end(), w) != idents.end(); };
    if (!has("public")) continue;
    if (std::any_of(idents.begin(), idents.end(), [](std::string_view w) { return listed(kTypeWords, w); })) continue;
    if (has("static") && !root.is_static) continue;
    if (name == root.name) continue;
    if (method) {
      if (listed(kObjectMembers, name)) continue;
      if (*chosen > 0 && toks[*chosen - 1].kind == CsTok::Kind::Ident && listed(kVoidReturns, word(*chosen - 1)))
        continue;
    }
    std::optional<std::string> schema = graphql_name(attrs);
    if (!schema) schema = convention_name(name, method);
    if (!schema) continue;
    out.emplace_back(std::move(*schema), lines.line_of(toks[*chosen].start));
  }
}

}  // namespace

bool cs_imports_hotchocolate(std::string_view text) {
  auto strip = [](std::string_view& s, std::string_view word) {
    if (!s.starts_with(word) || s.size() == word.size() || !is_ws(s[word.size()])) return false;
    s = uni::trim_start(s.substr(word.size()));
    return true;
  };
  for (std::string_view line : code_lines(text)) {
    std::string_view s = uni::trim_start(line);
    strip(s, "global");
    if (!strip(s, "using")) continue;
    strip(s, "static");
    std::string_view target = s;
    if (const size_t eq = s.find('='); eq != std::string_view::npos && is_ident(uni::trim(s.substr(0, eq))))
      target = uni::trim_start(s.substr(eq + 1));
    if (target.starts_with("HotChocolate") && (target.size() == 12 || !is_word(target[12]))) return true;
  }
  return false;
}

std::string cs_mask(std::string_view text) {
  std::string out(text);
  bool line_start = true;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (line_start && c == '#') {
      size_t nl = text.find('\n', i);
      if (nl == std::string_view::npos) nl = text.size();
      std::fill(out.begin() + static_cast<ptrdiff_t>(i), out.begin() + static_cast<ptrdiff_t>(nl), ' ');
      i = nl;
      continue;
    }
    if (auto end = cs_skip_opaque(text, text.size(), i); end && *end > i) {
      for (size_t k = i; k < *end; ++k)
        if (out[k] != '\n') out[k] = ' ';
      i = *end;
      line_start = false;
      continue;
    }
    if (c == '\n')
      line_start = true;
    else if (c != ' ' && c != '\t' && c != '\r' && c != '\f')
      line_start = false;
    ++i;
  }
  return out;
}

FamilyScan hc_roots_and_fields(std::string_view text, std::string_view masked) {
  FamilyScan out;
  std::vector<CsRoot> roots;
  cs_root_classes::walk(text, masked, text.size(), 0, text.size(), 0, roots);
  // Roots and their members come in text order: lines are counted on from
  // the site before, not from the file's start for each.
  anchor::LineCounter lines(text);
  for (const CsRoot& r : roots)
    if (std::none_of(out.roots.begin(), out.roots.end(), [&](const RootLine& x) { return x.first == r.root; }))
      out.roots.emplace_back(r.root, lines.line_of(r.keyword_offset));
  for (const CsRoot& r : roots) fields_of(r, text, masked, lines, out.fields);
  std::stable_sort(out.fields.begin(), out.fields.end(),
                   [](const NameLine& a, const NameLine& b) { return a.second < b.second; });
  return out;
}

CsScan cs_scan(std::string_view text) {
  CsScan s;
  const std::vector<size_t> sites = cs_root_needle_sites(text);
  s.needles = sites.size();
  s.hotchocolate = cs_imports_hotchocolate(text);
  if (!s.hotchocolate) return s;
  const std::string masked = cs_mask(text);
  for (size_t site : sites) s.rejected_position += masked[site] == ' ';
  s.found = hc_roots_and_fields(text, masked);
  return s;
}

}  // namespace tarv_code_extractors::graphql
