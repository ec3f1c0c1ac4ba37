#pragma once
// Prisma schemas: each model block is one DATA_ENTITY node of the schema
// file, its `@@map` table name kept in a table cell (the qname keeps the
// model name, so a model and a SQL table of the same name are one node).
// The datasource provider decides the flavor: "nosql" for MongoDB, "sql"
// otherwise; a schema split over several files takes the provider all of
// the repository's schemas agree on.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::prisma {

struct Block {
  std::string name;
  std::optional<std::string> map;
  friend bool operator==(const Block&, const Block&) = default;
};

struct PrismaSchema {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;
  std::optional<std::string> provider;
  uint64_t models = 0;
  uint64_t mapped = 0;
  bool datasource_here = false;

  // "[orm-prisma] models=.. mapped=.. provider=<p|-> datasource=<here|repo|none> file=<path>".
  std::string marker(std::string_view path) const;
};

bool is_prisma_schema(std::string_view path);
std::pair<std::vector<Block>, std::optional<std::string>> scan(std::string_view text);
std::optional<std::string> first_string(std::string_view text);
PrismaSchema extract_prisma_models(std::string_view text, tarv_core::NodeId module, tarv_core::RepoId repo,
                                   const std::optional<std::string>& shared);
std::optional<std::string> shared_provider(std::span<const std::string_view> texts);

}  // namespace tarv_code_extractors::prisma
