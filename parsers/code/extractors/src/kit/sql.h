#pragma once
// SQL read without a SQL parser: blanking passes that keep every byte offset
// (string literals and comments, everything outside sub-selects), the table
// references of one statement with their common table expressions, and the
// tables that DDL statements create, alter, drop, truncate or index. Inputs
// are byte texts; keyword comparisons fold ASCII case only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "parsers/code/extractors/src/kit/literals.h"

namespace tarv_code_extractors::data_entities {

// One SQL text found in a source file's literals.
struct SqlStmt {
  std::string joined;  // the joined group, escapes not yet blanked
  std::string text;    // escapes and SQL noise blanked (sub-selects only, for a carrier); same length
  OffsetMap map;
  size_t file_offset(size_t p) const { return map_offset(map, p); }
};

struct StatementTables {
  std::vector<std::pair<std::string, size_t>> tables;  // canonical name, offset of the raw name
  uint64_t ctes = 0;
  uint64_t skipped = 0;
};

// Per-file counters of the SQL-in-literal scan.
struct ScanStats {
  uint64_t literals = 0;
  uint64_t sql = 0;
  std::vector<std::string> tables;  // distinct names, first-seen order
  std::vector<size_t> offsets;      // file offset of each name's first reference
  uint64_t ctes = 0;
  std::vector<std::string> collections;
  uint64_t rejected_fn = 0;
  uint64_t rejected_fmt = 0;

  void add_table(std::string_view name, size_t at);
  void add_collection(std::string_view name);
  // The names in `tables` and `collections`, so a file with thousands of
  // references does not compare each with every name before it.
  absl::flat_hash_set<std::string> table_names;
  absl::flat_hash_set<std::string> collection_names;
  // "[data-entity] literals=.. sql=.. tables=a@L,.. ctes=.. collections=.. rejected_fn=.. rejected_fmt=..".
  std::string marker(std::string_view text) const;
};

struct SqlIdent {
  std::string_view name;  // a slice of the text
  size_t end = 0;
};

bool is_sql_ident_byte(char c);
std::string blank_sql_noise(std::string_view text);
std::string keep_subqueries(std::string_view text);
std::optional<SqlIdent> read_sql_ident(std::string_view text, size_t offset);
bool has_word_ci(std::string_view text, size_t from, std::string_view word);
std::optional<std::pair<size_t, size_t>> cte_at(std::string_view text, size_t offset);
StatementTables statement_tables(std::string_view text);
std::optional<std::string> canonical_sql_name(std::string_view raw);
std::vector<std::pair<std::string, size_t>> sql_file_tables(std::string_view text);

// (verb, table): "create", "alter", "drop", "truncate" or "index"; every
// CREATE first, then ALTER, DROP and TRUNCATE, each in text order.
std::vector<std::pair<std::string, std::string>> scan_sql_ddl(std::string_view text);

}  // namespace tarv_code_extractors::data_entities
