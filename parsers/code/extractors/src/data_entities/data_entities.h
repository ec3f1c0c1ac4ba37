#pragma once
// The data entities a source file's code reads or writes, found by text
// scanning in any language: SQL tables in string literals, document-store
// collections opened by collection calls, graph labels in Cypher, and the
// tables and collections that model declarations and migration calls name.
// Each distinct entity is one DATA_ENTITY node with an ACCESSES_DATA edge
// from the module; the access sites (with their read or write mode) and the
// declared entities go to the owner rehoming of the build.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/code/extractors/src/kit/literals.h"
#include "parsers/code/extractors/src/kit/entity_sink.h"
#include "parsers/code/extractors/src/kit/sql.h"

namespace tarv_code_extractors::prefilter {
class FileNeedles;
}

namespace tarv_code_extractors::data_entities {

// The needles without which the collection scan, and the declaration scans
// (models, table names, migration DSLs), find nothing.
inline constexpr std::array<std::string_view, 5> kCollectionNeedles = {
    ".collection(", ".Collection(", ".getCollection(", ".GetCollection(", ".GetCollection<"};
inline constexpr std::array<std::string_view, 14> kDeclarationNeedles = {
    "__tablename__", "db_table",       "mongoose.model(", "models.model(",  "Table",    "class Settings:",
    "alembic",       "migrations.",    "ActiveRecord::",  "schema.table(",  "queryInterface.", "Schema::",
    "migrationBuilder.", "dynamodb.Table("};

// The words, in any case, that open a literal the SQL scan reads as a
// statement, and those that open one the Cypher scan reads.
inline constexpr std::array<std::string_view, 11> kSqlLeadWords = {
    "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "WITH", "MERGE", "REPLACE", "TRUNCATE"};
inline constexpr std::array<std::string_view, 8> kCypherLeadWords = {"USE",    "CALL",   "WITH",   "MATCH",
                                                                      "MERGE",  "UNWIND", "CREATE", "OPTIONAL"};

struct DataEntityNodes {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;
};

struct DataAccess {
  std::vector<AccessSite> sites;
  std::vector<tarv_core::NodeId> declared;
};

// The pair for one file. The file's literals are read once and shared by
// the SQL and Cypher scans. `needles`, the file's pre-filter answer, skips
// the scans whose needles do not occur; without it the call scans itself.
// `lexicon` names the file's language where its literals are read apart
// (`lexicon_for_path`).
std::pair<DataEntityNodes, DataAccess> extract_data_entity_access(std::string_view text, tarv_core::NodeId module,
                                                                  tarv_core::RepoId repo,
                                                                  const prefilter::FileNeedles* needles = nullptr,
                                                                  Lexicon lexicon = Lexicon::Common);

// False only when no literal of the text can hold a SQL or Cypher statement:
// no quote or heredoc line is followed, past what a literal's head passes
// over, by one of the lead words, and no "(" by a SELECT. Read without
// lexing the literals, so a file it clears needs no lexing.
bool may_hold_query(std::string_view text);

// TARV_DATA_DEBUG set to a non-empty value other than "0"; read once.
bool debug_enabled();

// ---- Document-store collection calls ----------------------------------------

struct CollectionHit {
  std::string name;
  size_t at = 0;     // the needle's leading "."
  uint8_t verb = 2;  // 0 read, 1 write, 2 none
  friend bool operator==(const CollectionHit&, const CollectionHit&) = default;
};

// (offset of the needle's ".", offset just after the call's "(").
std::vector<std::pair<size_t, size_t>> collection_opens(std::string_view text);
std::vector<CollectionHit> collection_calls(std::string_view text);
uint8_t collection_verb(std::string_view method);
// Opens whose first argument is a bare identifier: (offset, identifier).
std::vector<std::pair<size_t, std::string>> collection_param_calls(std::string_view text);

// ---- Cypher -------------------------------------------------------------------

struct CypherStmt {
  std::string text;
  OffsetMap map;
  std::pair<size_t, size_t> span;  // file offsets of the group
};

struct LabelHit {
  std::string name;
  size_t pos = 0;  // in the statement text
  uint8_t mode = 2;
  friend bool operator==(const LabelHit&, const LabelHit&) = default;
};

std::vector<CypherStmt> cypher_statements(std::string_view text, const JoinedLiterals& literals);
std::vector<LabelHit> cypher_labels(std::string_view stmt);

}  // namespace tarv_code_extractors::data_entities
