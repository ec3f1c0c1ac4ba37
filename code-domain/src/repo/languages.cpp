#include "code-domain/src/repo/languages.h"

#include <array>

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
    {"kotlin",     "kt kts",                                 "",              "java",       true,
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

const Language* of_path(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  std::string_view ext = extension_of(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (ext.empty()) return nullptr;
  for (const Language& l : kTable) {
    if (!lists(l.extensions, ext)) continue;
    if (!l.marker.empty() && path.find(l.marker) == std::string_view::npos) continue;
    return &l;
  }
  return nullptr;
}

const Language* of_extension(std::string_view ext) {
  if (ext.empty()) return nullptr;
  for (const Language& l : kTable)
    if (l.marker.empty() && lists(l.extensions, ext)) return &l;
  return nullptr;
}

std::string_view fence_of(const Language& row, std::string_view ext) {
  if (row.fence.empty()) return {};
  return lists(row.javascript, ext) ? std::string_view("javascript") : row.fence;
}

}  // namespace tarv_code_domain::languages
