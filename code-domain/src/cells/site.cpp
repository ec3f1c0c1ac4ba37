#include "code-domain/src/cells/site.h"

#include "code-domain/src/cell_type.h"
#include "core/src/json_reader.h"

namespace tarv_code_domain::cells {

namespace {

bool names_a_site(const tarv_core::Cell& cell) {
  return cell.cell_type == cell_type::ROUTE_METHOD || cell.cell_type == cell_type::ENDPOINT_HIT;
}

std::optional<RecordSite> read_site(const tarv_core::Cell& cell) {
  if (cell.payload.is_bytes()) return std::nullopt;
  thread_local std::string scratch;  // a spelt payload's bytes, kept nowhere
  auto doc = tarv_core::json::parse(cell.payload.view_in(scratch));
  if (!doc) return std::nullopt;
  const auto* file = doc->find("file");
  if (!file || !file->is_string() || file->text.empty()) return std::nullopt;
  RecordSite site{file->text, std::nullopt};
  if (const auto* line = doc->find("line")) site.line = line->as_i64();
  return site;
}

}  // namespace

std::optional<std::string> record_file(const tarv_core::Cell& cell) {
  if (cell.cell_type != cell_type::POSITION && !names_a_site(cell)) return std::nullopt;
  auto site = read_site(cell);
  if (!site) return std::nullopt;
  return std::move(site->file);
}

std::optional<RecordSite> record_site(const tarv_core::Cell& cell) {
  if (!names_a_site(cell)) return std::nullopt;
  return read_site(cell);
}

}  // namespace tarv_code_domain::cells
