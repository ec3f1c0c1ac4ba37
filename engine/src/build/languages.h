#pragma once
// The language table: the one place a language joins the build. Each row
// holds the language word, the extensions of its files, the build group it
// is built in, whether a parser exists for it and, once that parser is
// built, the adapter from the build's entry shape to the parser's own entry.
// Language detection, build groups, module naming and parse routing are all
// read off this table.
//
// Adding a language: its parser directory under parsers/code, its component
// in the engine's CMake DEPS, and the row's adapter filled in.
#include <span>
#include <string_view>
#include <vector>

#include "engine/src/build/parse_entry.h"

namespace tarv_engine::walk {
struct WalkedFile;
}

namespace tarv_engine::languages {

// Loads a parser's repository knowledge from the walked files.
using LoadContext = route::ParserContext (*)(const std::vector<walk::WalkedFile>& files);

struct Language {
  std::string_view word;
  // Exact, case-sensitive extensions without their dot, space-separated.
  std::string_view extensions;
  // A row with a marker claims its extensions only for paths that hold the
  // marker (".component.ts"); it stands before the row it takes files from.
  std::string_view marker;
  std::string_view group;
  // Whether a parser exists for the language in this system, built into
  // this engine or still to come. Files of other languages have no parser.
  bool has_parser = false;
  route::ParseFn parse = nullptr;     // null until the parser is built
  LoadContext load_context = nullptr;  // the parser's repository knowledge, if it needs any
  // For a language without a parser: the file extractor that makes the
  // file's record from its text (protobuf services), under the file's
  // synthetic module qname.
  route::ParseFn extract = nullptr;
};

// Every row, in lookup order.
std::span<const Language> table();

// The row of a language word, or null.
const Language* by_word(std::string_view word);

// The row a path's file belongs to, from its extension; null for a file of no
// known language. A leading dot starts no extension (".go" has none).
const Language* of_path(std::string_view path);

// The file name's extension without its dot; empty for none.
std::string_view extension_of(std::string_view name);

// The parsers built into this engine, as (word, entry) in table order.
const route::ParserTable& builtin_parsers();

// The repository knowledge of every parser that needs some.
route::ParserContexts load_contexts(const std::vector<walk::WalkedFile>& files);

}  // namespace tarv_engine::languages
