#pragma once
// The parsers built into this engine, each attached by its word to its row of
// the language table (code-domain/src/repo/languages.h): the adapter from the
// build's entry shape to the parser's own entry and, for a parser that needs
// it, the loader of its repository knowledge. Language detection, build
// groups and module naming read the table; parse routing reads these
// adapters.
//
// Adding a language: its row in the table, its parser directory under
// parsers/code, its component in the engine's CMake DEPS, and its adapter
// here.
#include <vector>

#include "code-domain/src/repo/languages.h"
#include "engine/src/pipeline/steps/parse_entry.h"

namespace tarv_engine::walk {
struct WalkedFile;
}

namespace tarv_engine::languages {

using tarv_code_domain::languages::by_word;
using tarv_code_domain::languages::extension_of;
using tarv_code_domain::languages::Language;
using tarv_code_domain::languages::of_path;
using tarv_code_domain::languages::table;

// Loads a parser's repository knowledge from the walked files.
using LoadContext = route::ParserContext (*)(const std::vector<walk::WalkedFile>& files);

// The adapter of the parser built for a row; null for a language whose
// parser is not built into this engine.
route::ParseFn parser_of(const Language& row);

// For a language without a parser: the file extractor that makes the file's
// record from its text (protobuf services), under the file's synthetic
// module qname; null for every other row.
route::ParseFn extractor_of(const Language& row);
// Whether that extractor's records may be kept in the parse cache: it reads
// nothing but the file's text, path and module qname, and prints nothing.
bool extractor_cached(const Language& row);

// A file of no language that an extractor reads, chosen by the file's name
// (YAML): the word its record is built under, and the extractor. A record
// without nodes stands for nothing found.
struct FileExtractor {
  std::string_view word;
  route::ParseFn extract;
};
// The extractor of a path, or null.
const FileExtractor* file_extractor_of(std::string_view path);

// The parsers built into this engine, as (word, entry) in table order.
const route::ParserTable& builtin_parsers();

// The repository knowledge of every parser that needs some.
route::ParserContexts load_contexts(const std::vector<walk::WalkedFile>& files);

}  // namespace tarv_engine::languages
