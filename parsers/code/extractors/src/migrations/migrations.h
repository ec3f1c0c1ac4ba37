#pragma once
// Schema migrations name a system's tables more reliably than any query.
// SQL migration files (Flyway, golang-migrate, Liquibase, plain migrations
// directories) become the DATA_ENTITY nodes of the tables their statements
// name; migration DSL calls in code (Alembic, Django, Rails, Knex with
// TypeORM and Sequelize, Laravel, Entity Framework Core) give the tables a
// source file declares.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::migrations {

struct SqlMigration {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;
  std::vector<std::string> ddl;  // distinct DDL verbs, first-seen order
  std::string framework;         // "flyway", "golang-migrate", "liquibase" or "raw"

  // "[migrations] file=<path> framework=<w> tables=<n> ddl=<verbs|->".
  std::string marker(std::string_view path) const;
};

struct DslTable {
  std::string table;
  std::string framework;
  friend bool operator==(const DslTable&, const DslTable&) = default;
};

std::optional<std::string> migration_framework(std::string_view path);
bool is_migration_path(std::string_view path);
SqlMigration extract_sql_migration(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                   tarv_core::RepoId repo);
std::vector<DslTable> scan_migration_dsl(std::string_view text);
// "[migrations] dsl framework=<w> tables=<n>" per DSL word, first-seen order.
std::vector<std::string> dsl_markers(const std::vector<DslTable>& tables);

std::optional<std::string> first_literal(std::string_view text, size_t pos);
std::optional<std::string> kwarg_literal(std::string_view text, size_t pos, std::string_view key, char sep);

// The walk's size cap of a migration file; larger ones are not read.
inline constexpr size_t kMigrationCap = 4194304;

}  // namespace tarv_code_extractors::migrations
