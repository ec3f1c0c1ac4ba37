#pragma once
// Interim stand-in until the shared injection counters land.
#include <array>
#include <atomic>
#include <cstdint>

namespace tarv_code_domain::di_stats {
inline std::array<std::atomic<uint64_t>, 16> COUNTS{};
inline constexpr size_t TS_CTOR = 0, TS_INJECT_FN = 1, TS_NEST_CTOR = 2;
}  // namespace tarv_code_domain::di_stats
