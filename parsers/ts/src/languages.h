#pragma once
// One language handle per grammar the engine parses with. The handles are
// static data owned by the grammar objects; they never need freeing.
#include <optional>
#include <span>
#include <string_view>

struct TSLanguage;

namespace tarv_ts {

enum class Grammar {
  TypeScript,  // the typescript/ grammar (no TSX), also for JavaScript
  Go,
  Java,
  Kotlin,
  Swift,
  CSharp,
  Solidity,
  Hcl,  // Terraform
  Php,  // PHP with embedded HTML
  Ruby,
  Rust,
  C,
  Cpp,
  Scala,
  Clojure,
  Elixir,
  Dart,
  Python,
  Tsx,  // the tsx/ grammar of the same package: TypeScript with JSX
};

const TSLanguage* language(Grammar g);
std::string_view grammar_name(Grammar g);
std::optional<Grammar> grammar_by_name(std::string_view name);
std::span<const Grammar> all_grammars();

}  // namespace tarv_ts
