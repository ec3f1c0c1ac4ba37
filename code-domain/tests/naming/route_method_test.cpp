#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/route_method.h"

namespace tarv_code_domain::naming {
namespace {

using tarv_core::Cell;
using tarv_core::CellPayload;

TEST(RouteMethodTest, ReadersAcceptBothShapes) {
  struct Case {
    Cell cell;
    std::optional<RouteMethod> read;
  };
  const Case cases[] = {
      {Cell{cell_type::ROUTE_METHOD, CellPayload::text("GET")}, RouteMethod{"GET", "", "", 0, 0}},
      {route_method_cell("POST", "ctl.create", "src\\a\".ts", 12, 0),
       RouteMethod{"POST", "ctl.create", "src\\a\".ts", 12, 0}},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::json(R"({"method":"ANY"})")}, RouteMethod{"ANY", "", "", 0, 0}},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::json(R"({"handler":"h"})")}, std::nullopt},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::json("{broken")}, std::nullopt},
      {Cell{cell_type::ROUTE_METHOD, CellPayload::bytes("GET")}, std::nullopt},
      {Cell{cell_type::POSITION, CellPayload::text("GET")}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_route_method(c.cell), c.read) << c.cell.payload.data;
}

TEST(RouteMethodTest, PayloadIsAlwaysValidJson) {
  EXPECT_EQ(route_method_json("GET", "h", "a\\b\"c\td.ts", 3, 0),
            R"({"method":"GET","handler":"h","file":"a\\b\"c\td.ts","line":3,"col":0})");
}

}  // namespace
}  // namespace tarv_code_domain::naming
