#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"

namespace name_tables_test {

using namespace tarv_code_domain;

TEST(NameTables, NamesAndUnknowns) {
  struct Row { std::string_view got, want; };
  const Row rows[] = {
      {node_kind::name(1), "MODULE"},       {node_kind::name(9), "ENDPOINT"},
      {node_kind::name(49), "RPC_CALL"},    {node_kind::name(0), "UNKNOWN"},
      {node_kind::name(50), "UNKNOWN"},     {node_kind::name(4294967295u), "UNKNOWN"},
      {edge_category::name(1), "DEFINES"},  {edge_category::name(36), "CO_CHANGES"},
      {edge_category::name(0), "UNKNOWN"},  {edge_category::name(37), "UNKNOWN"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(NameTables, TablesAreDenseFromOne) {
  auto check = [](auto& table, size_t n) {
    ASSERT_EQ(table.size(), n);
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].id, i + 1);
  };
  check(node_kind::kTable, 49);
  check(edge_category::kTable, 36);
  check(cell_type::kTable, 25);
  EXPECT_EQ(cell_type::kTable.front().name, "CODE");
  EXPECT_EQ(cell_type::kTable.back().name, "ACCESS_MODE");
  EXPECT_EQ(cell_type::cell_type_id("EVIDENCE"), 21u);
  EXPECT_FALSE(cell_type::cell_type_id("UNKNOWN"));
  EXPECT_FALSE(node_kind::kind_id("UNKNOWN"));
  EXPECT_FALSE(edge_category::category_id("defines"));  // case-sensitive
}

}  // namespace name_tables_test
