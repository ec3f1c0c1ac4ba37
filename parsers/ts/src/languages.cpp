#include "parsers/ts/src/languages.h"

#include <array>

extern "C" {
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_solidity(void);
const TSLanguage* tree_sitter_hcl(void);
const TSLanguage* tree_sitter_php(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_scala(void);
const TSLanguage* tree_sitter_clojure_orchard(void);
const TSLanguage* tree_sitter_elixir(void);
const TSLanguage* tree_sitter_dart(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_tsx(void);
}

namespace tarv_ts {
namespace {

struct Entry {
  Grammar grammar;
  std::string_view name;
  const TSLanguage* (*fn)(void);
};

constexpr std::array<Entry, 19> kEntries{{
    {Grammar::TypeScript, "typescript", tree_sitter_typescript},
    {Grammar::Go, "go", tree_sitter_go},
    {Grammar::Java, "java", tree_sitter_java},
    {Grammar::Kotlin, "kotlin", tree_sitter_kotlin},
    {Grammar::Swift, "swift", tree_sitter_swift},
    {Grammar::CSharp, "csharp", tree_sitter_c_sharp},
    {Grammar::Solidity, "solidity", tree_sitter_solidity},
    {Grammar::Hcl, "hcl", tree_sitter_hcl},
    {Grammar::Php, "php", tree_sitter_php},
    {Grammar::Ruby, "ruby", tree_sitter_ruby},
    {Grammar::Rust, "rust", tree_sitter_rust},
    {Grammar::C, "c", tree_sitter_c},
    {Grammar::Cpp, "cpp", tree_sitter_cpp},
    {Grammar::Scala, "scala", tree_sitter_scala},
    {Grammar::Clojure, "clojure", tree_sitter_clojure_orchard},
    {Grammar::Elixir, "elixir", tree_sitter_elixir},
    {Grammar::Dart, "dart", tree_sitter_dart},
    {Grammar::Python, "python", tree_sitter_python},
    {Grammar::Tsx, "tsx", tree_sitter_tsx},
}};

constexpr std::array<Grammar, 19> kAll = [] {
  std::array<Grammar, 19> out{};
  for (size_t i = 0; i < kEntries.size(); ++i) out[i] = kEntries[i].grammar;
  return out;
}();

}  // namespace

const TSLanguage* language(Grammar g) { return kEntries[static_cast<size_t>(g)].fn(); }

std::string_view grammar_name(Grammar g) { return kEntries[static_cast<size_t>(g)].name; }

std::optional<Grammar> grammar_by_name(std::string_view name) {
  for (const auto& e : kEntries)
    if (e.name == name) return e.grammar;
  return std::nullopt;
}

std::span<const Grammar> all_grammars() { return kAll; }

}  // namespace tarv_ts
