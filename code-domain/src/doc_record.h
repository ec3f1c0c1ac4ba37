#pragma once
// One markdown document for the documentation graph: its path, its text and
// where it came from. Repository files make them directly; a synced
// documentation snapshot stores one per manifest line as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json_reader.h"

namespace tarv_code_domain {

enum class DocSourceKind : uint8_t { File, Confluence, Notion, Wiki };

std::string_view doc_source_kind_name(DocSourceKind k);

struct DocProvenance {
  DocSourceKind kind = DocSourceKind::File;
  std::optional<std::string> url;
  std::optional<std::string> container;  // the space, workspace or wiki
  std::optional<std::string> version;
  bool operator==(const DocProvenance&) const = default;
};

struct DocRecord {
  std::string rel_path;
  std::string text;
  DocProvenance provenance;

  // A record for one of the repository's own markdown files.
  static DocRecord for_file(std::string rel_path, std::string text);

  bool operator==(const DocRecord&) const = default;
};

// Reads one manifest line: exactly one JSON value (object, or array of the
// fields in order) with nothing but white space after it. The error carries
// the deserialiser-style message and its offset in the line
// (`tarv_core::json::describe` renders both).
tarv_core::json::Result<DocRecord> read_doc_record(std::string_view line);

}  // namespace tarv_code_domain
