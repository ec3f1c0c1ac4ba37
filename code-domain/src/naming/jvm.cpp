#include "code-domain/src/naming/jvm.h"

#include <algorithm>
#include <array>

namespace tarv_code_domain::jvm {

std::string data_entity_qname(std::string_view flavor, std::string_view name) {
  std::string out = "data_entity:";
  out += flavor;
  out += ':';
  out += name;
  return out;
}

std::optional<std::string_view> repository_flavor(std::string_view base) {
  struct Row {
    std::string_view base;
    std::string_view flavor;
  };
  static constexpr std::array<Row, 12> kRows{{
      {"Repository", "sql"},
      {"CrudRepository", "sql"},
      {"JpaRepository", "sql"},
      {"PagingAndSortingRepository", "sql"},
      {"JpaSpecificationExecutor", "sql"},
      {"ReactiveCrudRepository", "sql"},
      {"ReactiveSortingRepository", "sql"},
      {"R2dbcRepository", "sql"},
      {"CoroutineCrudRepository", "sql"},
      {"CoroutineSortingRepository", "sql"},
      {"MongoRepository", "nosql"},
      {"ReactiveMongoRepository", "nosql"},
  }};
  for (const auto& r : kRows)
    if (r.base == base) return r.flavor;
  return std::nullopt;
}

bool is_kotlin_value_type(std::string_view name) {
  static constexpr std::array<std::string_view, 19> kNames{
      "Int",  "Any",   "Map",    "Set",     "Long",    "Char",       "Byte",       "Unit",       "List",       "Float",
      "Short", "Array", "Double", "Boolean", "Nothing", "MutableMap", "MutableSet", "Collection", "MutableList"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool is_non_injectable_type(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kNames{
      "Long",    "Byte",    "Float",     "Short",      "String",     "Object",      "Double",
      "Number",  "Integer", "Boolean",   "Character",  "BigDecimal", "BigInteger",  "CharSequence"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

}  // namespace tarv_code_domain::jvm
