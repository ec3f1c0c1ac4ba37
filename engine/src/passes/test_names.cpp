#include "engine/src/passes/test_names.h"

#include <cstring>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "core/src/unicode.h"

namespace tarv_engine::passes {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// ASCII case-insensitive tests against a lower-case `part`; nothing is folded
// into a copy.
bool istarts_with(std::string_view s, std::string_view part) {
  return s.size() >= part.size() && iequals(s.substr(0, part.size()), part);
}
bool iends_with(std::string_view s, std::string_view part) {
  return s.size() >= part.size() && iequals(s.substr(s.size() - part.size()), part);
}

// Whether the character at byte `pos` is an upper-case letter.
bool upper_at(std::string_view s, size_t pos) {
  if (pos >= s.size()) return false;
  tarv_core::unicode::Decoded d = tarv_core::unicode::decode(s, pos);
  return d.ok && tarv_core::unicode::general_category(d.cp) == "Lu";
}

}  // namespace

std::optional<TestPathMatch> is_test_path(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string_view file = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::string_view name = file;
  auto ends = [&](std::string_view suffix) { return iends_with(name, suffix); };
  if (name.size() >= 8) {
    for (std::string_view s : {"_test.go", "_test.dart", "_test.py", "_spec.rb", ".spec.ts", ".test.ts", ".spec.js",
                               ".test.js"})
      if (ends(s)) return TestPathMatch::FilePattern;
    if (name.size() >= 9)
      for (std::string_view s : {".spec.tsx", ".test.tsx", ".spec.jsx", ".test.jsx", ".spec.mjs", ".test.mjs"})
        if (ends(s)) return TestPathMatch::FilePattern;
  }
  if (name.size() >= 6 && (ends(".cy.ts") || ends(".cy.js"))) return TestPathMatch::FilePattern;
  if (name.size() >= 12 && (ends(".e2e-spec.ts") || ends(".e2e-spec.js"))) return TestPathMatch::FilePattern;
  if (name.size() >= 5 && istarts_with(name, "test_") && ends(".py")) return TestPathMatch::PythonPrefix;
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view dirs = path.substr(0, cut);
  while (true) {
    size_t at = dirs.find_last_of("/\\");
    std::string_view piece = at == std::string_view::npos ? dirs : dirs.substr(at + 1);
    if (!piece.empty())
      for (std::string_view d : kTestDirectoryNames)
        if (iequals(piece, d)) return TestPathMatch::TestDirectory;
    if (at == std::string_view::npos) break;
    dirs = dirs.substr(0, at);
  }
  return std::nullopt;
}

bool is_test_qname(std::string_view qname) {
  // Most qnames are no test's: each rule first looks at one character (a
  // segment's first, the name's first or last) that rules nearly all of
  // them out, and only then compares.
  const char* const p = qname.data();
  const size_t n = qname.size();
  if (n == 0) return false;
  // `word` (lower case) at `start`, any ASCII case, then "::".
  auto word_at = [&](size_t start, std::string_view word) {
    const size_t end = start + word.size();
    if (n < end + 2 || p[end] != ':' || p[end + 1] != ':') return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (lower(p[start + i]) != word[i]) return false;
    return true;
  };
  // A segment "tests", "test", "__tests__" or "spec" between two "::": every
  // "::" is looked at, overlapping ones too.
  // After a ':' that no ':' follows, and after a "::" that none follows,
  // the search resumes past the characters that cannot start a "::".
  size_t last_sep = std::string_view::npos;
  auto colon_from = [&](size_t from) {
    return from < n ? static_cast<const char*>(std::memchr(p + from, ':', n - from)) : nullptr;
  };
  for (const char* c = colon_from(0); c != nullptr;) {
    const size_t at = static_cast<size_t>(c - p);
    if (at + 1 >= n) break;
    if (p[at + 1] != ':') {
      c = colon_from(at + 2);
      continue;
    }
    last_sep = at;
    const size_t start = at + 2;
    c = start < n && p[start] == ':' ? c + 1 : colon_from(start + 1);
    if (start >= n) continue;
    switch (lower(p[start])) {
      case 't':
        if (word_at(start, "tests") || word_at(start, "test")) return true;
        break;
      case 's':
        if (word_at(start, "spec")) return true;
        break;
      case '_':
        if (word_at(start, "__tests__")) return true;
        break;
      default: break;
    }
  }
  // A leading "tests::", "test::" or "spec::" (none without a "::").
  if (last_sep != std::string_view::npos) {
    switch (lower(p[0])) {
      case 't':
        if (word_at(0, "tests") || word_at(0, "test")) return true;
        break;
      case 's':
        if (word_at(0, "spec")) return true;
        break;
      default: break;
    }
  }
  const std::string_view last = last_sep == std::string_view::npos ? qname : qname.substr(last_sep + 2);
  if (last.size() < 5) return false;
  const char tail = lower(last.back());
  return (lower(last.front()) == 't' && istarts_with(last, "test_")) ||
         (tail == 't' && (iends_with(last, "_test") || iends_with(last, ".test"))) ||
         (tail == 'c' && (iends_with(last, "_spec") || iends_with(last, ".spec")));
}

std::string_view strip_snake_test_affixes(std::string_view name) {
  if (name.size() < 5) return name;
  if (istarts_with(name, "test_")) return name.substr(5);
  if (iends_with(name, "_test") || iends_with(name, "_spec") || iends_with(name, ".test") || iends_with(name, ".spec"))
    return name.substr(0, name.size() - 5);
  return name;
}

std::string_view strip_test_affixes(std::string_view name) {
  std::string_view snake = strip_snake_test_affixes(name);
  if (snake.size() != name.size()) return snake;
  bool suffixed = false;
  for (std::string_view suffix : {"TestCase", "Tests", "Test", "Specs", "Spec"}) {
    if (!name.ends_with(suffix)) continue;
    suffixed = true;
    std::string_view stem = name.substr(0, name.size() - suffix.size());
    if (!stem.empty() && upper_at(stem, 0)) return stem;
  }
  // A name that ends in a test suffix is not read as a "Test" prefix as well:
  // "TestCase" names no class "Case".
  if (!suffixed && name.size() > 4 && name.starts_with("Test") && upper_at(name, 4)) return name.substr(4);
  return name;
}

std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells) {
  if (auto file = position_file_view(cells)) return std::string(*file);
  return std::nullopt;
}

bool ascii_iequals(std::string_view a, std::string_view b) { return iequals(a, b); }

std::optional<std::string_view> PositionFiles::operator()(std::span<const tarv_core::Cell> cells) {
  for (const tarv_core::Cell& c : cells) {
    if (!c.payload.is_json()) continue;
    const std::string* tmpl = c.payload.template_text();
    if (tmpl == nullptr || c.cell_type != tarv_code_domain::cell_type::POSITION) {
      if (auto file = tarv_code_domain::cells::stored_position_file(c)) return file;
      continue;
    }
    const tarv_core::CellPayload::Spelling s = c.payload.spelling();
    bool same = keep_.template_text() == tmpl && type_ == c.cell_type && holes_ == s.holes;
    for (uint32_t i = 0; same && i < s.holes; ++i) same = at_[i].at == s.hole[i].at;
    if (same) {
      if (file_) return file_;
      continue;
    }
    const std::optional<std::string_view> file = tarv_code_domain::cells::stored_position_file(c);
    // Only a file read out of the template holds for every payload spelt on it.
    const bool in_template = file && file->data() >= tmpl->data() && file->data() + file->size() <= tmpl->data() + tmpl->size();
    if (file && !in_template) return file;
    if (!file) continue;
    keep_ = c.payload;
    type_ = c.cell_type;
    holes_ = s.holes;
    for (uint32_t i = 0; i < s.holes; ++i) at_[i] = s.hole[i];
    file_ = file;
    return file_;
  }
  return std::nullopt;
}

std::optional<std::string_view> position_file_view(std::span<const tarv_core::Cell> cells) {
  for (const tarv_core::Cell& c : cells) {
    if (!c.payload.is_json()) continue;
    if (auto file = tarv_code_domain::cells::stored_position_file(c)) return file;
  }
  return std::nullopt;
}

}  // namespace tarv_engine::passes
