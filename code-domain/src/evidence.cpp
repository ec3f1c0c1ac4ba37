#include "code-domain/src/evidence.h"

#include <array>

#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"

namespace tarv_code_domain::evidence {

using tarv_core::Cell;
using tarv_core::CellPayload;

namespace {

constexpr std::array<std::string_view, 5> kBasisNames{"site", "from_node", "to_node", "file", "none"};

// Client-side and containment targets are where the assertion is visible.
bool prefers_target(tarv_core::EdgeCategoryId category, std::optional<tarv_core::NodeKindId> to_kind) {
  namespace ec = edge_category;
  namespace nk = node_kind;
  if (category == ec::DEFINES || category == ec::CONTAINS || category == ec::HAS_ATTRIBUTE) return true;
  if (!to_kind) return false;
  switch (to_kind->value) {
    case nk::ENDPOINT.value: case nk::GRPC_CLIENT.value: case nk::QUEUE_CONSUMER.value: case nk::QUEUE_PRODUCER.value:
    case nk::GRAPHQL_OPERATION.value: case nk::WS_CLIENT.value: case nk::EVENT_EMITTER.value: case nk::CLI_INVOCATION.value:
    case nk::RPC_CALL.value:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view basis_name(Basis b) { return kBasisNames[static_cast<size_t>(b)]; }

Evidence& Evidence::at(std::string_view site_file, uint32_t site_line) & {
  file = std::string(site_file);
  line = site_line;
  basis = Basis::site;
  return *this;
}
Evidence&& Evidence::at(std::string_view site_file, uint32_t site_line) && { return std::move(at(site_file, site_line)); }

Evidence& Evidence::with_rule(std::string_view r) & {
  rule = std::string(r);
  return *this;
}
Evidence&& Evidence::with_rule(std::string_view r) && { return std::move(with_rule(r)); }

std::string Evidence::to_json() const { return cells::to_payload(*this); }

Cell Evidence::to_cell() const { return cells::to_cell(*this); }

std::optional<Evidence> Evidence::parse(std::string_view text) { return cells::read_evidence(text); }

std::optional<Evidence> Evidence::read(std::span<const Cell> cells) {
  for (const Cell& c : cells) {
    if (c.cell_type != cell_type::EVIDENCE) continue;
    return cells::read<Evidence>(c);
  }
  return std::nullopt;
}

std::optional<Evidence> Evidence::of(std::span<const Cell> cells) { return read(cells); }
std::optional<Evidence> Evidence::of(const tarv_core::Edge& edge) { return read(edge.cells); }

FillChoice choose_fill(tarv_core::EdgeCategoryId category, std::optional<tarv_core::NodeKindId> to_kind, bool has_line,
                       Basis basis, bool from, bool from_has_line, bool to, bool to_has_line) {
  // A record with a line was read at its site: only the file is missing.
  if (has_line) return FillChoice{from ? FillEnd::from : FillEnd::none, Basis::site};
  bool target_first;
  if (basis == Basis::to_node) {
    target_first = true;
  } else if (basis == Basis::from_node) {
    target_first = false;
  } else {
    target_first = prefers_target(category, to_kind);
  }
  const bool first = target_first ? to : from;
  const bool second = target_first ? from : to;
  bool used_target = target_first;
  if (!first) {
    if (!second) return FillChoice{FillEnd::none, Basis::none};
    used_target = !target_first;
  }
  const bool line = used_target ? to_has_line : from_has_line;
  return FillChoice{used_target ? FillEnd::to : FillEnd::from,
                    !line ? Basis::file : used_target ? Basis::to_node : Basis::from_node};
}

void Evidence::fill(tarv_core::EdgeCategoryId category, std::optional<tarv_core::NodeKindId> to_kind,
                    const std::optional<Location>& from, const std::optional<Location>& to) {
  if (file) return;
  const FillChoice choice = choose_fill(category, to_kind, line.has_value(), basis, from.has_value(),
                                        from && from->line, to.has_value(), to && to->line);
  basis = choice.basis;
  if (choice.end == FillEnd::none) return;
  const Location& loc = choice.end == FillEnd::to ? *to : *from;
  file = loc.file;
  if (!line) line = loc.line;
}

namespace {

template <typename Cells>
void attach_to(Cells& cells, const Evidence& ev) {
  Cell cell = ev.to_cell();
  size_t first = cells.size();
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].cell_type == cell_type::EVIDENCE) {
      first = i;
      break;
    }
  }
  if (first == cells.size()) {
    cells.push_back(std::move(cell));
    return;
  }
  cells[first] = std::move(cell);
  size_t out = first + 1;
  for (size_t i = first + 1; i < cells.size(); ++i) {
    if (cells[i].cell_type == cell_type::EVIDENCE) continue;
    if (out != i) cells[out] = std::move(cells[i]);
    ++out;
  }
  cells.resize(out);
}

}  // namespace

void attach(tarv_core::EdgeCells& cells, const Evidence& ev) { attach_to(cells, ev); }
void attach(std::vector<Cell>& cells, const Evidence& ev) { attach_to(cells, ev); }

tarv_core::Edge intra_file_call(std::string_view language, tarv_core::NodeId from, tarv_core::NodeId to,
                                uint32_t line) {
  Evidence ev("parser:" + std::string(language));
  ev.rule = "intra_file";
  ev.line = line;
  ev.basis = Basis::site;
  tarv_core::Edge e{from, to, edge_category::CALLS, tarv_core::Confidence::Strong, {}};
  return std::move(e).with_cell(ev.to_cell());
}

std::optional<Location> locate(std::span<const Cell> cells) {
  for (const Cell& c : cells) {
    std::optional<cells::Position> pos = cells::read<cells::Position>(c);
    if (!pos || !pos->file || pos->file->empty()) continue;
    Location loc{std::move(*pos->file), std::nullopt};
    if (pos->start_line && *pos->start_line >= 0 && *pos->start_line <= int64_t{UINT32_MAX})
      loc.line = static_cast<uint32_t>(*pos->start_line);
    return loc;
  }
  if (auto span = endpoint::http_node_span(cells)) {
    Location loc{std::move(span->file), std::nullopt};
    if (span->line && *span->line >= 0 && *span->line <= static_cast<int64_t>(UINT32_MAX)) {
      loc.line = static_cast<uint32_t>(*span->line);
    }
    return loc;
  }
  return std::nullopt;
}

}  // namespace tarv_code_domain::evidence
