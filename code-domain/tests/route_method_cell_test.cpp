#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/route_method.h"

namespace tarv_code_domain::cells {
namespace route_method_cell_test {

using tarv_core::Cell;
using tarv_core::CellPayload;

TEST(RouteMethodCellTest, ReadsBothShapes) {
  struct Case {
    Cell cell;
    std::optional<RouteMethod> read;
  };
  const Case cases[] = {
      {verb_cell("GET"), RouteMethod{"GET", "", "", 0, 0}},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::text("  GET\n")}, RouteMethod{"GET", "", "", 0, 0}},
      {to_cell(RouteMethod{"POST", "ctl.create", "src\\a\".ts", 12, 0}),
       RouteMethod{"POST", "ctl.create", "src\\a\".ts", 12, 0}},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::json(R"({"method":"ANY"})")}, RouteMethod{"ANY", "", "", 0, 0}},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::json(R"( { "method" : "PUT" , "x":[1,{"y":2}], "line": 4 } )")},
       RouteMethod{"PUT", "", "", 4, 0}},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::json(R"({"handler":"h"})")}, std::nullopt},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::json("{broken")}, std::nullopt},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::bytes("GET")}, std::nullopt},
      {Cell{cell_type::POSITION, CellPayload::text("GET")}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read<RouteMethod>(c.cell), c.read) << c.cell.payload.view();
}

TEST(RouteMethodCellTest, PayloadKeepsItsSpelling) {
  EXPECT_EQ(to_payload(RouteMethod{"GET", "h", "a\\b\"c\td.ts", 3, 0}),
            R"({"method":"GET","handler":"h","file":"a\\b\"c\td.ts","line":3,"col":0})");
  EXPECT_EQ(route_verb(Cell{cell_type::ROUTE_METHOD, CellPayload::json(R"({"method" : "GET"})")}), "GET");
  EXPECT_EQ(route_verb(Cell{cell_type::ROUTE_METHOD, CellPayload::json(R"({"method":7})")}), std::nullopt);
}

}  // namespace route_method_cell_test
}  // namespace tarv_code_domain::cells
