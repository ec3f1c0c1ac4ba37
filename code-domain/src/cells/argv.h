#pragma once
// The argv cell: the CODE cell of a CLI invocation,
// {"bin":<executable>,"argv":[[arg,...],...]}, one argument list per call
// site in call-site order.
#include <string>
#include <vector>

#include "code-domain/src/cells/read.h"

namespace tarv_code_domain::cells {

struct Argv {
  std::string bin;
  std::vector<std::vector<std::string>> lists;
  friend bool operator==(const Argv&, const Argv&) = default;
};

std::string to_payload(const Argv& a);
tarv_core::Cell to_cell(const Argv& a);

// A CODE cell with a JSON payload holding that object (unknown members
// skipped, "bin" or "argv" given twice refused) or the two-element array
// [bin, argv]; none for anything else.
template <>
std::optional<Argv> read<Argv>(const tarv_core::Cell& cell);

}  // namespace tarv_code_domain::cells
