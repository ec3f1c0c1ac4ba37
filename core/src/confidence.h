#pragma once
// How sure a producer is of a node or an edge. The ordinal is what the
// encodings store and what the canonical edge order compares: Strong sorts
// first, Weak last. The text form is what answers and layout metadata write.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarv_core {

enum class Confidence : uint8_t { Strong = 0, Medium = 1, Weak = 2 };

inline constexpr uint32_t kConfidenceCount = 3;

constexpr uint32_t ordinal(Confidence c) { return static_cast<uint32_t>(c); }

// The value of an ordinal, or nothing for 3 and above.
constexpr std::optional<Confidence> confidence_from_ordinal(uint32_t o) {
  if (o >= kConfidenceCount) return std::nullopt;
  return static_cast<Confidence>(o);
}

// "strong", "medium", "weak".
constexpr std::string_view confidence_text(Confidence c) {
  switch (c) {
    case Confidence::Strong: return "strong";
    case Confidence::Medium: return "medium";
    case Confidence::Weak: return "weak";
  }
  return "weak";
}

// The value written as `text` (exact, lower case), or nothing.
constexpr std::optional<Confidence> confidence_from_text(std::string_view text) {
  if (text == "strong") return Confidence::Strong;
  if (text == "medium") return Confidence::Medium;
  if (text == "weak") return Confidence::Weak;
  return std::nullopt;
}

}  // namespace tarv_core
