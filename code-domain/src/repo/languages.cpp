#include "code-domain/src/repo/languages.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tarv_code_domain::languages {

namespace {

// Lookup order: a row with a marker before the row whose extension it shares.
constexpr std::array<Language, 23> kTable{{
    // word        extensions                                marker           group         parser
    //             caveats       fence         javascript
    {"go",         "go",                                     "",              "go",         true,
                   "go",         "go",         ""},
    {"python",     "py pyi",                                 "",              "python",     true,
                   "python",     "python",     ""},
    {"angular",    "ts",                                     ".component.ts", "typescript", true,
                   "typescript", "typescript", ""},
    {"typescript", "ts mts cts js mjs cjs",                  "",              "typescript", true,
                   "typescript", "typescript", "js mjs cjs"},
    {"react",      "tsx jsx",                                "",              "typescript", true,
                   "typescript", "typescript", "jsx"},
    {"vue",        "vue",                                    "",              "typescript", true,
                   "vue",        "",           ""},
    {"kotlin",     "kt",                                     "",              "java",       true,
                   "kotlin",     "kotlin",     ""},
    {"java",       "java",                                   "",              "java",       true,
                   "java",       "java",       ""},
    {"scala",      "scala sc",                               "",              "scala",      true,
                   "scala",      "scala",      ""},
    {"clojure",    "clj cljs cljc",                          "",              "clojure",    true,
                   "clojure",    "clojure",    ""},
    {"csharp",     "cs",                                     "",              "csharp",     true,
                   "csharp",     "csharp",     ""},
    {"php",        "php",                                    "",              "php",        true,
                   "php",        "php",        ""},
    {"ruby",       "rb rake",                                "",              "ruby",       true,
                   "ruby",       "ruby",       ""},
    {"rust",       "rs",                                     "",              "rust",       true,
                   "rust",       "rust",       ""},
    {"c_cpp",      "c h cc hh cpp cxx hpp hxx inl ipp tpp",  "",              "c_cpp",      true,
                   "c_cpp",      "cpp",        ""},
    {"swift",      "swift",                                  "",              "swift",      true,
                   "swift",      "swift",      ""},
    {"dart",       "dart",                                   "",              "dart",       true,
                   "dart",       "dart",       ""},
    {"elixir",     "ex exs",                                 "",              "elixir",     true,
                   "elixir",     "elixir",     ""},
    {"solidity",   "sol",                                    "",              "solidity",   true,
                   "solidity",   "solidity",   ""},
    {"terraform",  "tf",                                     "",              "terraform",  true,
                   "terraform",  "",           ""},
    // Files the build reads as a language without a parser of their own.
    {"proto",      "proto",                                  "",              "proto",      false,
                   "proto",      "",           ""},
    {"avro",       "avsc",                                   "",              "avro",       false,
                   "avro",       "",           ""},
    {"graphql",    "graphql graphqls gql",                   "",              "graphql",    false,
                   "graphql",    "",           ""},
}};

}  // namespace

std::span<const Language> table() { return kTable; }

bool lists(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    size_t sp = words.find(' ');
    if (words.substr(0, sp) == word) return true;
    if (sp == std::string_view::npos) break;
    words.remove_prefix(sp + 1);
  }
  return false;
}

const Language* by_word(std::string_view word) {
  for (const Language& l : kTable)
    if (l.word == word) return &l;
  return nullptr;
}

std::string_view extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

namespace {

// Every (extension, row) pair of the table, ordered by extension and, within
// one, in lookup order: a lookup is a binary search, not a scan of every
// row's list. Built once, on first use.
using ExtRow = std::pair<std::string_view, const Language*>;

const std::vector<ExtRow>& by_extension() {
  static const std::vector<ExtRow> index = [] {
    std::vector<ExtRow> out;
    for (const Language& l : kTable) {
      std::string_view words = l.extensions;
      while (!words.empty()) {
        const size_t sp = words.find(' ');
        if (sp != 0) out.emplace_back(words.substr(0, sp), &l);
        if (sp == std::string_view::npos) break;
        words.remove_prefix(sp + 1);
      }
    }
    std::stable_sort(out.begin(), out.end(), [](const ExtRow& a, const ExtRow& b) { return a.first < b.first; });
    return out;
  }();
  return index;
}

// The rows listing `ext`, in lookup order.
std::pair<std::vector<ExtRow>::const_iterator, std::vector<ExtRow>::const_iterator> rows_of(std::string_view ext) {
  const std::vector<ExtRow>& index = by_extension();
  return std::equal_range(index.begin(), index.end(), ExtRow{ext, nullptr},
                          [](const ExtRow& a, const ExtRow& b) { return a.first < b.first; });
}

}  // namespace

const Language* of_path(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string_view ext = extension_of(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (ext.empty()) return nullptr;
  const auto [begin, end] = rows_of(ext);
  for (auto it = begin; it != end; ++it) {
    const Language& l = *it->second;
    if (!l.marker.empty() && path.find(l.marker) == std::string_view::npos) continue;
    return &l;
  }
  return nullptr;
}

const Language* of_extension(std::string_view ext) {
  if (ext.empty()) return nullptr;
  const auto [begin, end] = rows_of(ext);
  for (auto it = begin; it != end; ++it)
    if (it->second->marker.empty()) return it->second;
  return nullptr;
}

std::string_view fence_of(const Language& row, std::string_view ext) {
  if (row.fence.empty()) return {};
  return lists(row.javascript, ext) ? std::string_view("javascript") : row.fence;
}

}  // namespace tarv_code_domain::languages
