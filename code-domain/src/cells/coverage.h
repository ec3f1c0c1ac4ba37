#pragma once
// COVERAGE: how many of a node's lines the newest test run's lcov data
// instruments, and how many of them ran. A compact object with its keys in
// byte order: {"hit":..,"lines":..,"redacted":true,"run":"..","source":"lcov"}.
#include <cstdint>
#include <optional>
#include <string>

#include "core/src/cell.h"

namespace tarv_code_domain::cells {

struct Coverage {
  uint64_t hit = 0;
  uint64_t lines = 0;
  bool redacted = false;           // the run label was masked
  std::optional<std::string> run;  // the newest run's label
  friend bool operator==(const Coverage&, const Coverage&) = default;
};

std::string to_payload(const Coverage& c);
tarv_core::Cell to_cell(const Coverage& c);

}  // namespace tarv_code_domain::cells
