#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/src/ascii.h"
#include "parsers/code/extractors/src/kit/entity_sink.h"
#include "parsers/code/extractors/src/kit/sql.h"
#include "parsers/code/extractors/src/migrations/migrations.h"

namespace tarv_code_extractors::migrations {

namespace {

namespace de = tarv_code_extractors::data_entities;
using tarv_core::ascii::iends_with;
using tarv_core::ascii::iequals;
using tarv_core::ascii::is_digit;

std::optional<std::string> flyway(std::string_view file) {
  if (file.empty() || (file[0] != 'V' && file[0] != 'U')) return std::nullopt;
  const std::string_view stem = file.substr(0, file.size() - 4);
  if (stem.size() < 2) return std::nullopt;
  const size_t us = stem.find("__", 1);
  if (us == std::string_view::npos || us == 1 || us + 2 >= stem.size()) return std::nullopt;
  const std::string_view version = stem.substr(1, us - 1);
  if (!is_digit(version[0])) return std::nullopt;
  for (char c : version)
    if (!(is_digit(c) || c == '.' || c == '_')) return std::nullopt;
  return "flyway";
}

std::optional<std::string> by_directory(std::string_view dir, std::string_view lower) {
  std::vector<std::string> segs;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t j = dir.find('/', i);
    if (j == std::string_view::npos) j = dir.size();
    if (j > i) segs.push_back(tarv_core::ascii::lower(dir.substr(i, j - i)));
    i = j + 1;
  }
  for (size_t k = 0; k + 1 < segs.size(); ++k) {
    if (segs[k] != "db") continue;
    const std::string& s = segs[k + 1];
    if (s == "changelog") return "liquibase";
    if (s == "sql" || s == "migrate" || s == "migration" || s == "migrations") return "raw";
  }
  if (std::find(segs.begin(), segs.end(), "migrations") != segs.end()) return "raw";
  if ((lower == "schema.sql" || lower == "structure.sql") && !segs.empty() && segs.back() == "db") return "raw";
  return std::nullopt;
}

// Names the migration's statements read that belong to the database itself.
bool is_system_name(std::string_view name) {
  static constexpr std::array<std::string_view, 32> kWords = {
      "ALL",   "ANY",    "AS",      "CASCADE", "CASE",  "CROSS",  "DEFAULT", "DISTINCT", "EACH",  "FOR",    "FULL",
      "INNER", "LATERAL", "LEFT",   "NATURAL", "NO",    "NOT",    "NOWAIT",  "OF",       "ON",    "ONLY",   "OUTER",
      "RESTRICT", "RIGHT", "ROW",   "SET",     "SKIP",  "STRICT", "TABLE",   "USING",    "VALUES", "WITH"};
  static constexpr std::array<std::string_view, 10> kCatalog = {
      "tables",   "views",    "columns",          "schemata",          "routines",
      "triggers", "key_column_usage", "table_constraints", "constraint_column_usage", "referential_constraints"};
  for (std::string_view w : kWords)
    if (iequals(name, w)) return true;
  const std::string lower = tarv_core::ascii::lower(name);
  if (lower.starts_with("pg_") || lower.starts_with("sqlite_")) return true;
  return std::find(kCatalog.begin(), kCatalog.end(), lower) != kCatalog.end();
}

// Whether a line is a dump's `COPY t (cols) FROM stdin;`: the rows that follow
// it, up to a line `\.`, are data.
bool copies_from_stdin(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() < 5 || !iequals(line.substr(0, 4), "COPY") || (line[4] != ' ' && line[4] != '\t') ||
      !line.ends_with(';'))
    return false;
  const std::string lower = tarv_core::ascii::lower(line);
  for (size_t at = lower.find("from stdin"); at != std::string::npos; at = lower.find("from stdin", at + 1)) {
    const size_t end = at + 10;
    if ((lower[at - 1] == ' ' || lower[at - 1] == '\t') && (end == lower.size() || !de::is_sql_ident_byte(lower[end])))
      return true;
  }
  return false;
}

// The text with the data rows of every COPY .. FROM stdin block (and the
// block's closing `\.` line) made spaces, line feeds kept; none when the
// text holds no such block, so that most files are not copied.
std::optional<std::string> blank_copy_data(std::string_view text) {
  std::optional<std::string> out;
  bool data = false;
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view l = text.substr(line, end - line);
    if (data) {
      data = !(l == "\\." || l == "\\.\r");
      if (!out) out.emplace(text);
      std::fill(out->begin() + static_cast<std::ptrdiff_t>(line), out->begin() + static_cast<std::ptrdiff_t>(end), ' ');
    } else {
      data = copies_from_stdin(l);
    }
    line = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> migration_framework(std::string_view path) {
  if (!iends_with(path, ".sql")) return std::nullopt;
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  const size_t slash = p.rfind('/');
  const std::string_view file = slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  const std::string_view dir = slash == std::string::npos ? std::string_view() : std::string_view(p).substr(0, slash);
  const std::string lower = tarv_core::ascii::lower(file);
  if (!lower.ends_with(".sql")) return std::nullopt;
  if (file != ".sql") {
    if (file.size() >= 7 && file.starts_with("R__")) {
      if (file.size() > 7) return "flyway";
    } else if (auto f = flyway(file)) {
      return f;
    }
    if (file.size() < 7 || !file.starts_with("R__"))
      if (lower.ends_with(".up.sql") || lower.ends_with(".down.sql")) return "golang-migrate";
  }
  return by_directory(dir, lower);
}

bool is_migration_path(std::string_view path) { return migration_framework(path).has_value(); }

SqlMigration extract_sql_migration(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                   tarv_core::RepoId repo) {
  const std::optional<std::string> copied = blank_copy_data(text);
  const std::string clean = de::blank_sql_noise(copied ? std::string_view(*copied) : text);
  de::EntitySink sink(module, repo);
  SqlMigration out;
  for (const auto& [verb, table] : de::scan_sql_ddl(clean)) {
    if (std::find(out.ddl.begin(), out.ddl.end(), verb) == out.ddl.end()) out.ddl.push_back(verb);
    sink.emit(de::DataEntityFlavor::Sql, table);
  }
  for (const auto& [name, at] : de::sql_file_tables(clean))
    if (!is_system_name(name)) sink.emit(de::DataEntityFlavor::Sql, name);
  out.nodes = std::move(sink.nodes);
  out.edges = std::move(sink.edges);
  out.nav = std::move(sink.nav);
  out.framework = migration_framework(path).value_or("raw");
  return out;
}

std::string SqlMigration::marker(std::string_view path) const {
  std::string verbs;
  for (const auto& v : ddl) {
    if (!verbs.empty()) verbs.push_back(',');
    verbs += v;
  }
  return fmt::format("[migrations] file={} framework={} tables={} ddl={}", path, framework, nodes.size(),
                     verbs.empty() ? "-" : verbs);
}

}  // namespace tarv_code_extractors::migrations
