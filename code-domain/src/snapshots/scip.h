#pragma once
// The SCIP snapshot, `<repo>/.tarv/scip-snapshot/`: definitions, references
// and implementation relations an outside code indexer resolved, converted
// by an outside tool. Nothing here writes it; `read_scip` reads it whole,
// verified, or not at all. Rows (`line`) count from 0, like POSITION rows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/snapshots/dir.h"

namespace tarv_code_domain::snapshots {

struct ScipMeta {
  uint32_t version = 1;
  std::string generator;
  std::string tool;
  std::string tool_version;
  std::string project_root;
  uint64_t documents = 0;
  uint64_t symbols = 0;
  uint64_t skipped_documents = 0;
  std::string data_hash;
};

struct ScipDefRow {
  uint32_t s = 0;  // symbol index
  uint32_t line = 0;
  std::string name;
  friend bool operator==(const ScipDefRow&, const ScipDefRow&) = default;
};

struct ScipRefRow {
  uint32_t s = 0;
  uint32_t line = 0;
  bool call = false;
  bool write = false;
  bool import = false;
  friend bool operator==(const ScipRefRow&, const ScipRefRow&) = default;
};

struct ScipDocumentRecord {
  std::string path;
  std::string language;
  std::string source_hash;
  std::vector<ScipDefRow> defs;
  std::vector<ScipRefRow> refs;
};

struct ScipSymbolRecord {
  uint32_t id = 0;
  std::string symbol;
  std::vector<uint32_t> implements;
};

struct ScipSnapshot {
  ScipMeta meta;
  std::vector<ScipDocumentRecord> documents;
  std::vector<ScipSymbolRecord> symbols;
};

SnapshotDir scip_dir(const std::filesystem::path& repo);

// The first violation of the ordering and range rules, if any.
Status check_scip(const std::vector<ScipDocumentRecord>& documents, const std::vector<ScipSymbolRecord>& symbols);

// The verified snapshot, or none (silently when there is no directory,
// after one "[scip] snapshot incomplete" line otherwise).
std::optional<ScipSnapshot> read_scip(const std::filesystem::path& repo);

records::FieldError read_scip_meta(records::Cursor& c, ScipMeta& out);
records::FieldError read_scip_document(records::Cursor& c, ScipDocumentRecord& out);
records::FieldError read_scip_symbol(records::Cursor& c, ScipSymbolRecord& out);

}  // namespace tarv_code_domain::snapshots
