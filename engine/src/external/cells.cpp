#include "engine/src/external/cells.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/external_inputs.h"
#include "core/src/diag.h"

namespace tarv_engine::external::cells {

namespace ei = tarv_code_domain::external_inputs;
namespace ct = tarv_code_domain::cell_type;
namespace gc = tarv_graph::cells;
using tarv_graph::merged::MergedGraph;

namespace {

// The by_type slot of a cell type, or none for the types not tallied there.
std::optional<size_t> slot_of(tarv_core::CellTypeId type) {
  if (type == ct::CONSTRAINT) return 0;
  if (type == ct::DECISION) return 1;
  if (type == ct::CONV) return 2;
  if (type == ct::VECTOR) return 3;
  return std::nullopt;
}

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

void Tally::count(const MergedGraph& graph, tarv_core::CellTypeId type, std::string_view label,
                  const tarv_core::Result<gc::CellTarget>& outcome) {
  if (!outcome) {
    ++rejected;
    details.push_back(fmt::format("rejected {}: {}", label, outcome.error().message));
    return;
  }
  bool written = false;
  if (std::holds_alternative<gc::Bound>(*outcome)) {
    ++bound;
    written = true;
  } else if (const auto* r = std::get_if<gc::Rekeyed>(&*outcome)) {
    ++rekeyed;
    written = true;
    details.push_back(fmt::format("rekeyed {} -> {} tier={}", label, qname_of(graph, r->id),
                                  tarv_graph::identity::tier_word(r->tier)));
  } else if (const auto* a = std::get_if<gc::Ambiguous>(&*outcome)) {
    ++ambiguous;
    details.push_back(
        fmt::format("ambiguous {} (not applied; smallest candidate {})", label, qname_of(graph, a->id)));
  } else if (std::holds_alternative<gc::Orphaned>(*outcome)) {
    ++orphaned;
    details.push_back(fmt::format("orphaned {}", label));
  } else {
    ++rejected;
    details.push_back(fmt::format("rejected {}: {}", label, std::get<gc::Rejected>(*outcome).message));
  }
  if (written)
    if (auto slot = slot_of(type)) ++by_type[*slot];
}

std::string report(const Tally& tally) {
  return fmt::format("CONSTRAINT={} DECISION={} CONV={} VECTOR={}", tally.by_type[0], tally.by_type[1],
                     tally.by_type[2], tally.by_type[3]);
}

bool apply_sidecar(MergedGraph& graph, const RepoInputs& inputs) {
  const std::filesystem::path root(inputs.root);
  const std::filesystem::path cells_path = root / ".tarv" / "cells.jsonl";
  const std::filesystem::path vectors_path = root / ".tarv" / "vectors.jsonl";
  if (!is_file(cells_path) && !is_file(vectors_path)) return false;
  const auto cell_rows = ei::read_rows<ei::CellRow>(cells_path, root);
  const auto vector_rows = ei::read_rows<ei::VectorRow>(vectors_path, root);

  Tally tally;
  for (const auto* problems : {&cell_rows.problems, &vector_rows.problems}) {
    for (const auto& p : *problems) {
      ++tally.rows;
      ++tally.rejected;
      tally.details.push_back("rejected " + p);
    }
  }
  std::optional<gc::QnameIndex> index;
  if (!cell_rows.rows.empty() || !vector_rows.rows.empty()) index = gc::QnameIndex::build(graph, true, inputs.repo);
  // A row is written through the address it names; a conversion error is a
  // refusal like the writer's own. The rows are written in one batch, so a
  // node named by many rows is merged once, and then tallied in file order.
  struct Row {
    std::string label;
    tarv_core::CellTypeId refused_as;
    std::optional<std::string> error;  // the conversion's refusal
  };
  std::vector<Row> rows;
  std::vector<ei::CellWrite> writes;
  rows.reserve(cell_rows.rows.size() + vector_rows.rows.size());
  writes.reserve(rows.capacity());
  auto convert = [&](const auto& row, std::string label, tarv_core::CellTypeId refused_as) {
    auto write = ei::CellWrite::try_from(row);
    if (!write) {
      rows.push_back({std::move(label), refused_as, std::move(write.error)});
      return;
    }
    rows.push_back({std::move(label), write.value->cell, std::nullopt});
    writes.push_back(std::move(*write.value));
  };
  for (const auto& row : cell_rows.rows)
    convert(row, fmt::format(".tarv/cells.jsonl qname={} cell={}", row.qname, row.cell), ct::CONSTRAINT);
  for (const auto& row : vector_rows.rows)
    convert(row, fmt::format(".tarv/vectors.jsonl qname={} cell=VECTOR", row.qname), ct::VECTOR);
  auto outcomes = writes.empty() ? std::vector<tarv_core::Result<gc::CellTarget>>{}
                                 : gc::apply_cell_writes(graph, *index, writes);
  size_t next = 0;
  for (Row& row : rows) {
    ++tally.rows;
    if (row.error)
      tally.count(graph, row.refused_as, row.label, tarv_core::Result<gc::CellTarget>::failure(std::move(*row.error)));
    else
      tally.count(graph, row.refused_as, row.label, outcomes[next++]);
  }

  tarv_core::diag::linef("[cells] sidecar repo={} rows={} bound={} rekeyed={} ambiguous={} orphaned={} rejected={} ({})",
                         inputs.label, tally.rows, tally.bound, tally.rekeyed, tally.ambiguous, tally.orphaned,
                         tally.rejected, report(tally));
  print_details("[cells]", tally.details);
  return tally.bound + tally.rekeyed > 0;
}

}  // namespace tarv_engine::external::cells
