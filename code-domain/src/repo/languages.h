#pragma once
// The language table: the one place a language joins the system. Each row
// holds the language word, the extensions of its files, the build group it
// is built in, whether a parser exists for it, and the words other layers
// show it under (the coverage caveats it takes, the Markdown fence of its
// code). The walk's language detection, the build's groups and parse routing,
// coverage and the pack ladder all read this table; the engine attaches each
// built parser to its row by the word.
//
// Adding a language: one row here, its parser directory under parsers/code
// and its adapter in the engine's parser table.
#include <span>
#include <string_view>

namespace tarv_code_domain::languages {

struct Language {
  std::string_view word;
  // Exact, case-sensitive extensions without their dot, space-separated.
  std::string_view extensions;
  // A row with a marker claims its extensions only for paths that hold the
  // marker (".component.ts"); it stands before the row it takes files from.
  std::string_view marker;
  std::string_view group;
  // Whether a parser exists for the language in this system, built into
  // the engine or still to come. Files of other languages have no parser.
  bool has_parser = false;
  // The language whose coverage caveats a file of this row takes: the
  // front ends built on the TypeScript parser take TypeScript's.
  std::string_view caveats;
  // The Markdown info string of a code block in this language; empty for
  // none. Extensions listed in `javascript` are fenced as "javascript".
  std::string_view fence;
  std::string_view javascript;
};

// Every row, in lookup order.
std::span<const Language> table();

// The row of a language word, or null.
const Language* by_word(std::string_view word);

// The row a path's file belongs to, from its extension; null for a file of no
// known language. A leading dot starts no extension (".go" has none).
const Language* of_path(std::string_view path);

// The unmarked row that lists an extension (given without its dot, compared
// byte for byte), or null.
const Language* of_extension(std::string_view ext);

// The file name's extension without its dot; empty for none.
std::string_view extension_of(std::string_view name);

// Whether the space-separated `words` hold `word`.
bool lists(std::string_view words, std::string_view word);

// The Markdown info string of a file of `row` with extension `ext`; empty for
// none.
std::string_view fence_of(const Language& row, std::string_view ext);

}  // namespace tarv_code_domain::languages
