#pragma once
// ATTN: how much attention git history says a node or a coupling deserves.
// Three shapes, told apart by their keys and `source`:
//   module churn  {"source":"git","commits":..,"lines_added":..,"lines_deleted":..,
//                  "first":..,"last":..,"window_commits":..,"head":..}
//   symbol blame  {"source":"git-blame","last":..,"span_changes":..,"head":..}
//   co-change     {"cochanges":..,"ratio_permille":..,"window_commits":..} on CO_CHANGES edges
// Readers take a text or JSON payload holding one object; keys they do not
// know are ignored, a known key of the wrong type or range makes the whole
// record unreadable.
#include <cstdint>
#include <optional>
#include <string>

#include "code-domain/src/cells/read.h"

namespace tarv_code_domain::cells {

struct ModuleAttn {
  std::string source;  // "git" for git churn
  uint32_t commits = 0;
  uint64_t lines_added = 0;
  uint64_t lines_deleted = 0;
  int64_t first = 0;
  int64_t last = 0;
  uint64_t window_commits = 0;
  std::optional<std::string> head;  // written, not read
  friend bool operator==(const ModuleAttn&, const ModuleAttn&) = default;
};

struct SymbolAttn {
  std::string source;  // "git-blame"
  int64_t last = 0;
  uint64_t span_changes = 0;
  std::optional<std::string> head;  // written, not read
  friend bool operator==(const SymbolAttn&, const SymbolAttn&) = default;
};

struct PairAttn {
  uint32_t cochanges = 0;
  uint64_t ratio_permille = 0;
  uint64_t window_commits = 0;
  friend bool operator==(const PairAttn&, const PairAttn&) = default;
};

std::string to_payload(const ModuleAttn& a);
std::string to_payload(const SymbolAttn& a);
std::string to_payload(const PairAttn& a);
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
