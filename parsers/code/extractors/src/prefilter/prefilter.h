#pragma once
// One pass over a file's text decides which text extractors can find
// anything in it. Each extractor family gates its work on a few fixed
// needles; all needles of all families go into one automaton, so a file is
// read once here and each family asks only whether one of its own needles
// occurred. A family's answer is exactly its extractor's own text gate, so
// skipping an extractor here never changes what the build finds.
//
// A new family adds its needle list to the table in prefilter.cpp and one
// row to `Family` (in the kit's file_needles.h).
#include <string_view>

#include "parsers/code/extractors/src/kit/file_needles.h"

namespace tarv_code_extractors::prefilter {

// Which families' needles occur in `text`.
FileNeedles scan(std::string_view text);

// `scan(text).rpc_gates(twirp)`, read by an automaton of the RPC families'
// needles alone: small enough to stay in the cache when a file is read for
// nothing else.
RpcGates scan_rpc_gates(std::string_view text, bool twirp);

}  // namespace tarv_code_extractors::prefilter
