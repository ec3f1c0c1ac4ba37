#pragma once
// Signed steps as unsigned numbers that stay small either way (0, -1, 1,
// -2, ... as 0, 1, 2, 3, ...), for varints of differences.
#include <cstdint>

namespace tarv_core {

constexpr uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
constexpr int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

}  // namespace tarv_core
