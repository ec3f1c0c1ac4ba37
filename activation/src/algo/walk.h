#pragma once
// The direction a walk follows edges in, or score flows in.
#include <cstdint>
#include <string_view>

namespace tarv_activation::algo {

enum class Walk : uint8_t { Forward, Backward, Both };

// "Forward", "Backward", "Both": the form "walk=" fields print.
constexpr std::string_view walk_name(Walk w) {
  switch (w) {
    case Walk::Forward: return "Forward";
    case Walk::Backward: return "Backward";
    case Walk::Both: return "Both";
  }
  return "Forward";
}

// The "[algo]" detail lines of the whole library print only when
// TARV_ALGO_DEBUG is exactly "1"; read once per process.
bool algo_debug();

}  // namespace tarv_activation::algo
