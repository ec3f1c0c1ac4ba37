#pragma once
// Migration DSL calls in code (Alembic, Django, Rails, Knex with TypeORM and
// Sequelize, Laravel, Entity Framework Core) name the tables a source file
// declares; the migrations and the data entity extractors both read them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_code_extractors::migrations {

struct DslTable {
  std::string table;
  std::string framework;
  friend bool operator==(const DslTable&, const DslTable&) = default;
};

std::vector<DslTable> scan_migration_dsl(std::string_view text);
// "[migrations] dsl framework=<w> tables=<n>" per DSL word, first-seen order.
std::vector<std::string> dsl_markers(const std::vector<DslTable>& tables);

std::optional<std::string> first_literal(std::string_view text, size_t pos);
std::optional<std::string> kwarg_literal(std::string_view text, size_t pos, std::string_view key, char sep);

}  // namespace tarv_code_extractors::migrations
