#pragma once
// The one shape of a parser's entry as the build calls it: a file's text in,
// a parse record or the parser's failure text out. Walk, extract and route
// meet here, so none of them includes another for these types.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_engine::route {

// What one parser knows of the whole repository besides the file it parses
// (the Go module table). The parser's own loader builds it once per build;
// the build only holds it and forwards it, so its type stays the parser's.
struct ParserContext {
  std::string_view lang;             // the language word whose parser reads it
  std::shared_ptr<const void> value;  // the parser's own type
  std::string key;                   // names the value in the parse cache's context
};

// Every parser context of one repository build, in language-table order.
struct ParserContexts {
  std::vector<ParserContext> contexts;

  // The value the parser of `lang` loaded, or null.
  const void* value_of(std::string_view lang) const {
    for (const auto& c : contexts)
      if (c.lang == lang) return c.value.get();
    return nullptr;
  }
  // The cache key of `lang`'s context; "" without one.
  std::string key_of(std::string_view lang) const {
    for (const auto& c : contexts)
      if (c.lang == lang) return c.key;
    return {};
  }
};

// What the schema file extractors counted in the files they read, summed
// per repository for the build's "[schema-fields]" line.
struct SchemaTally {
  uint64_t proto_messages = 0;
  uint64_t proto_fields = 0;  // fields listed in the messages' field cells
  uint64_t avro_records = 0;
  uint64_t avro_fields = 0;

  SchemaTally& operator+=(const SchemaTally& o) {
    proto_messages += o.proto_messages;
    proto_fields += o.proto_fields;
    avro_records += o.avro_records;
    avro_fields += o.avro_fields;
    return *this;
  }
  bool empty() const { return proto_messages + proto_fields + avro_records + avro_fields == 0; }
};

// What a parser or file extractor tells the build about the one file it
// reads besides the file's record.
struct FileNotes {
  // What it saw in the file but could not read while it kept the rest (a
  // declaration its grammar dropped), one text each; the build lists them
  // among the file's parse errors.
  std::vector<std::string> losses;
  SchemaTally schema;
};

struct ParseContext {
  tarv_core::RepoId repo;
  // Null: no parser has repository knowledge (a file parsed alone).
  const ParserContexts* parsers = nullptr;
  // The notes on the one file being read; null when nobody asks.
  FileNotes* notes = nullptr;
};

// A parse record, or the failure text of the parser.
using ParseOutcome = std::variant<tarv_code_domain::FileParse, std::string>;

using ParseFn = ParseOutcome (*)(std::string_view source, std::string_view path, std::string_view module_qname,
                                 const ParseContext& ctx);

// Language words and their entry functions.
using ParserTable = std::vector<std::pair<std::string_view, ParseFn>>;

}  // namespace tarv_engine::route
