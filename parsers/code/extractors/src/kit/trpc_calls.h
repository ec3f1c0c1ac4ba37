#pragma once
// tRPC client calls: a procedure called through a client proxy by its dotted
// path (`api.user.byId.useQuery(`) or through a server-side caller variable
// (`caller.user.byId(`). The tRPC call extractor reads every site; the
// GraphQL operation reader asks whether a line is such a call, so as not to
// take it for a GraphQL client call.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/code/extractors/src/kit/trpc_scan.h"

namespace tarv_code_extractors::trpc {

struct CallSite {
  std::string path;
  size_t offset = 0;  // of the call's root identifier
  bool via_caller = false;
};

// Whether an identifier may start at `pos`: no identifier byte or "." before it.
bool word_start(std::string_view text, size_t pos);
std::vector<CallSite> scan_client_calls(std::string_view text, const Scan& mask,
                                        const std::vector<std::string>& caller_roots);
bool is_trpc_client_line(std::string_view line);
// Up to five ". ident" segments after `position`, and the position after the
// last one read.
std::pair<std::vector<std::string_view>, size_t> dotted_segments(std::string_view text, size_t position);
// Whether the "=" at `position` is a plain assignment.
bool is_assign(std::string_view text, size_t position);

}  // namespace tarv_code_extractors::trpc
