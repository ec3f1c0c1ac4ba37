// The frame of the code-first scan and its TypeScript family (NestJS and
// type-graphql decorators).
#include <algorithm>
#include <array>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/graphql/code_first.h"
#include "parsers/code/extractors/src/graphql/scan.h"

namespace tarv_code_extractors::graphql {

namespace uni = tarv_core::unicode;

namespace {

constexpr std::array<std::string_view, 9> kDecoratorNeedles{
    "@Query(",          "@Mutation(",           "@Subscription(", "@Resolver(",         "@ResolveField(",
    "@strawberry.type", "@strawberry.mutation", "ObjectType):",   "graphene.ObjectType"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRootNeedles{
    {{"@Query(", "Query"}, {"@Mutation(", "Mutation"}, {"@Subscription(", "Subscription"}}};

constexpr std::array<std::string_view, 15> kNotFieldWords{
    "if",     "get",    "set",     "for",      "async",    "while",     "await",      "public",
    "static", "return", "private", "readonly", "function", "protected", "constructor"};

enum class LangClass : uint8_t { TypeScript, Python, CSharp, Unsupported };

LangClass class_of(std::string_view lang) {
  if (lang == "typescript" || lang == "vue" || lang == "react" || lang == "angular") return LangClass::TypeScript;
  if (lang == "python") return LangClass::Python;
  if (lang == "csharp") return LangClass::CSharp;
  return LangClass::Unsupported;
}

uint64_t count_of(std::string_view text, std::string_view needle) {
  uint64_t n = 0;
  for (size_t m = text.find(needle); m != std::string_view::npos; m = text.find(needle, m + needle.size())) ++n;
  return n;
}

std::optional<GqlFramework> ts_framework(std::string_view text) {
  auto names = [&](size_t at, std::string_view module) {
    if (text.substr(at, module.size()) != module || at + module.size() >= text.size()) return false;
    const char after = text[at + module.size()];
    return after == '"' || after == '\'' || after == '/';
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"' && text[i] != '\'') continue;
    if (names(i + 1, "@nestjs/graphql")) return GqlFramework::Nest;
    if (names(i + 1, "type-graphql")) return GqlFramework::TypeGraphql;
  }
  return std::nullopt;
}

// `s` without a leading `word` and the whitespace after it.
std::string_view strip_word(std::string_view s, std::string_view word) {
  return s.starts_with(word) ? uni::trim_start(s.substr(word.size())) : s;
}

// The class line above a root decorator at `i`, or `i` itself.
size_t ts_class_line(const std::vector<std::string_view>& lines, size_t i) {
  for (size_t j = i + 1; j-- > 0;) {
    std::string_view s = uni::trim_start(lines[j]);
    s = strip_word(strip_word(strip_word(s, "export "), "default "), "abstract ");
    if (s.starts_with("class ")) return j;
  }
  return i;
}

// The last whitespace-separated word of a trimmed text.
std::string_view last_word(std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    const uni::Decoded d = uni::decode(s, i);
    i += d.len;
    if (d.ok && uni::is_white_space(d.cp)) start = i;
  }
  return s.substr(start);
}

std::optional<std::string_view> ts_field_of(std::string_view line) {
  std::string_view t = uni::trim(line);
  if (t.empty() || t.starts_with('@')) return std::nullopt;
  t = uni::trim(t.substr(0, t.find('(')));
  if (t.empty()) return std::nullopt;
  std::string_view word = last_word(t);
  while (word.starts_with('*')) word.remove_prefix(1);
  while (word.ends_with('?')) word.remove_suffix(1);
  if (word.empty() || std::find(kNotFieldWords.begin(), kNotFieldWords.end(), word) != kNotFieldWords.end())
    return std::nullopt;
  if (!is_ident(word)) return std::nullopt;
  return word;
}

FamilyScan ts_roots_and_fields(const std::vector<std::string_view>& lines) {
  FamilyScan out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view lead = uni::trim_start(lines[i]);
    for (const auto& [needle, root] : kRootNeedles) {
      if (!lead.starts_with(needle)) continue;
      // The first decorator of each root type wins; later ones need no
      // upward walk.
      const bool known =
          std::any_of(out.roots.begin(), out.roots.end(), [&root = root](const RootLine& r) { return r.first == root; });
      if (!known) out.roots.emplace_back(root, line_u32(ts_class_line(lines, i)));
      break;
    }
  }
  for (size_t l = 0; l < lines.size(); ++l) {
    const std::string_view t = uni::trim(lines[l]);
    if (!t.starts_with("@Query(") && !t.starts_with("@Mutation(") && !t.starts_with("@Subscription(") &&
        !t.starts_with("@ResolveField("))
      continue;
    for (size_t w = l; w < std::min(l + 4, lines.size()); ++w) {
      if (auto field = ts_field_of(lines[w])) {
        out.fields.emplace_back(std::string(*field), line_u32(w));
        break;
      }
    }
  }
  return out;
}

DecoratorScan rejected(uint64_t needles, bool by_lang) {
  DecoratorScan s;
  s.needles = needles;
  (by_lang ? s.rejected_lang : s.rejected_import) = needles;
  return s;
}

}  // namespace

std::string_view import_word(GqlFramework f) {
  switch (f) {
    case GqlFramework::Nest: return "@nestjs/graphql";
    case GqlFramework::TypeGraphql: return "type-graphql";
    case GqlFramework::Strawberry: return "strawberry";
    case GqlFramework::Graphene: return "graphene";
    case GqlFramework::HotChocolate: return "hotchocolate";
    case GqlFramework::None: break;
  }
  return "none";
}

std::vector<std::string_view> code_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = next;
  }
  return out;
}

uint64_t misplaced_needles(const std::vector<std::string_view>& lines) {
  uint64_t n = 0;
  for (std::string_view line : lines) {
    const size_t lead = line.size() - uni::trim_start(line).size();
    const bool class_line = line.substr(lead).starts_with("class ");
    for (size_t k = 0; k < kDecoratorNeedles.size(); ++k) {
      if (class_line && k >= 7) continue;
      const std::string_view needle = kDecoratorNeedles[k];
      for (size_t m = line.find(needle); m != std::string_view::npos; m = line.find(needle, m + needle.size()))
        n += m != lead;
    }
  }
  return n;
}

DecoratorScan decorator_scan(std::string_view text, std::string_view lang) {
  const LangClass cls = class_of(lang);
  uint64_t needles = 0;
  GqlFramework framework = GqlFramework::None;
  uint64_t position = 0;
  FamilyScan found;
  if (cls == LangClass::CSharp) {
    CsScan cs = cs_scan(text);
    if (!cs.hotchocolate) return rejected(cs.needles, false);
    needles = cs.needles;
    framework = GqlFramework::HotChocolate;
    position = cs.rejected_position;
    found = std::move(cs.found);
  } else {
    for (std::string_view needle : kDecoratorNeedles) needles += count_of(text, needle);
    if (cls == LangClass::Unsupported) return rejected(needles, true);
    const std::vector<std::string_view> lines = code_lines(text);
    std::optional<GqlFramework> f =
        cls == LangClass::TypeScript ? ts_framework(text) : py_framework(lines);
    if (!f) return rejected(needles, false);
    framework = *f;
    position = misplaced_needles(lines);
    found = cls == LangClass::TypeScript ? ts_roots_and_fields(lines) : py_roots_and_fields(lines, framework);
  }

  DecoratorScan s;
  s.needles = needles;
  s.framework = framework;
  s.rejected_position = position;
  s.fields = found.fields.size();
  for (const auto& [root, line] : found.roots) {
    s.roots.push_back(root);
    s.hits.emplace_back(std::string(root), line);
  }
  for (NameLine& f : found.fields) s.hits.push_back(std::move(f));
  std::stable_sort(s.hits.begin(), s.hits.end(), [](const NameLine& a, const NameLine& b) { return a.second < b.second; });
  return s;
}

}  // namespace tarv_code_extractors::graphql
