#include "code-domain/src/cells/coverage.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_writer.h"

namespace tarv_code_domain::cells {

std::string to_payload(const Coverage& c) {
  tarv_core::json::Writer w;
  w.begin_object().member_u64("hit", c.hit).member_u64("lines", c.lines);
  if (c.redacted) w.member_bool("redacted", true);
  if (c.run) w.member("run", *c.run);
  w.member("source", "lcov").end_object();
  return w.take();
}

tarv_core::Cell to_cell(const Coverage& c) {
  return tarv_core::Cell{cell_type::COVERAGE, tarv_core::CellPayload::json(to_payload(c))};
}

}  // namespace tarv_code_domain::cells
