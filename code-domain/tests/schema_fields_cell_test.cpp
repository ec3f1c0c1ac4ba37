// The SCHEMA_FIELDS cell: the written text, and a reading that gives it back.
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/schema_fields.h"

namespace tarv_code_domain::cells {
namespace schema_fields_cell_test {

TEST(SchemaFieldsCell, RoundTrip) {
  SchemaFields f;
  f.format = "openapi";
  f.sections = {{"request", {{"id", "integer", true}, {"tags[]", "string", false}}},
                {"response:200", {{"a\tb", "any", false}}}};
  f.truncated = true;
  const tarv_core::Cell c = to_cell(f);
  EXPECT_EQ(c.payload.view(),
            "{\"format\":\"openapi\",\"request\":[{\"name\":\"id\",\"type\":\"integer\",\"required\":true},{\"name\":"
            "\"tags[]\",\"type\":\"string\"}],\"response:200\":[{\"name\":\"a\\tb\",\"type\":\"any\"}],\"truncated\":"
            "true}");
  EXPECT_EQ(read<SchemaFields>(c), f);
  EXPECT_FALSE(read<SchemaFields>(tarv_core::Cell{cell_type::SCHEMA_FIELDS, tarv_core::CellPayload::json("{}")}));
}

}  // namespace schema_fields_cell_test
}  // namespace tarv_code_domain::cells
