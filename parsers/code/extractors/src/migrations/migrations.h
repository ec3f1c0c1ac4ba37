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
#include "parsers/code/extractors/src/kit/migration_dsl.h"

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

std::optional<std::string> migration_framework(std::string_view path);
bool is_migration_path(std::string_view path);
SqlMigration extract_sql_migration(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                   tarv_core::RepoId repo);
// The walk's size cap of a migration file; larger ones are not read.
inline constexpr size_t kMigrationCap = 4194304;

}  // namespace tarv_code_extractors::migrations
