#pragma once
// ATTN payloads of git history: a module's churn ({"source":"git",...}), a
// symbol's blame ({"source":"git-blame",...}) and the co-change counts on a
// CO_CHANGES edge. The history ingestion writes them; the change analyses
// read them back. A payload is read only when it is one JSON object (a pair
// count may also be the three-element array) whose listed members all have
// their type and range; unknown members are ignored.
#include <cstdint>
#include <optional>
#include <string>

#include "code-domain/src/cells/read.h"

namespace tarv_code_domain::cells {

struct ModuleAttn {
  std::string source;
  uint32_t commits = 0;
  uint64_t lines_added = 0;
  uint64_t lines_deleted = 0;
  int64_t first = 0;
  int64_t last = 0;
  uint64_t window_commits = 0;
  friend bool operator==(const ModuleAttn&, const ModuleAttn&) = default;
};

struct SymbolAttn {
  std::string source;
  int64_t last = 0;
  uint64_t span_changes = 0;
  friend bool operator==(const SymbolAttn&, const SymbolAttn&) = default;
};

struct PairAttn {
  uint32_t cochanges = 0;
  uint64_t ratio_permille = 0;
  uint64_t window_commits = 0;
  friend bool operator==(const PairAttn&, const PairAttn&) = default;
};

// Compact JSON objects, members in the order of the structs, in an ATTN cell
// with a JSON payload.
tarv_core::Cell to_cell(const ModuleAttn& a);
tarv_core::Cell to_cell(const SymbolAttn& a);
tarv_core::Cell to_cell(const PairAttn& a);

template <>
std::optional<ModuleAttn> read<ModuleAttn>(const tarv_core::Cell& cell);
template <>
std::optional<SymbolAttn> read<SymbolAttn>(const tarv_core::Cell& cell);
template <>
std::optional<PairAttn> read<PairAttn>(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
