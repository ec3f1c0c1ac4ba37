#pragma once
// The word that names the Python binding in the "surface=" field of the
// summary lines this layer prints itself.
#include <string_view>

namespace tarv_py {

inline constexpr std::string_view kSurface = "python";

}  // namespace tarv_py
