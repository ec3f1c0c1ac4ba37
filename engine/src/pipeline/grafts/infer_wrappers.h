#pragma once
// The readers that Go wrapper inference needs besides the collection calls:
// where a call site's owning function is declared and which of its
// parameters a site's identifier is, and the live calls of a wrapper with
// their argument texts. Inference itself (levels, admission, order) runs in
// the post-cache grafts; these readers share the wrapper pass's scanners, so
// a call is read the same way whether it is inferred or minted.
#include <string>
#include <string_view>

#include "engine/src/pipeline/grafts/wrappers.h"

namespace tarv_engine::external::infer_wrappers {

// The name of one Go parameter: its lines without trailing "//" comments,
// joined and trimmed, up to the first byte that is not a letter, digit or "_".
std::string param_name(std::string_view param);

const build::wrappers::WrapperSources& go_wrapper_sources();

}  // namespace tarv_engine::external::infer_wrappers
