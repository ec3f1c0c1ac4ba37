#pragma once
// The emitter and rule words the graph binders write into EVIDENCE records
// and the evidence tier reads back. A binding made from a name alone (a
// unique tail, suffix or global name) is graded a guess, so the binders and
// the grading must spell these words alike: both take them from here, and a
// renamed word changes both sides at once.
#include <array>
#include <string_view>

namespace tarv_code_domain::binding_words {

// Emitters: the stage "graph", a colon, the binder.
inline constexpr std::string_view kNavEmitter = "graph:nav";
inline constexpr std::string_view kRefsEmitter = "graph:refs";
inline constexpr std::string_view kImportsEmitter = "graph:imports";
inline constexpr std::string_view kRustPathsEmitter = "graph:rust_paths";

// Rules of those binders that rest on a name alone.
inline constexpr std::string_view kSuffixRule = "suffix";
inline constexpr std::string_view kHrefSuffixRule = "href_suffix";
inline constexpr std::string_view kGlobalUniqueRule = "global_unique";
inline constexpr std::string_view kGlobalUniqueMethodRule = "global_unique_method";
inline constexpr std::string_view kTailUniqueRule = "tail_unique";
inline constexpr std::string_view kUniqueInCrateRule = "unique_in_crate";

struct NameOnlyBinding {
  std::string_view emitter;
  std::string_view rule;
};

// The (emitter, rule) pairs that mark a name-only binding.
inline constexpr std::array<NameOnlyBinding, 7> kNameOnlyBindings{{
    {kNavEmitter, kSuffixRule},
    {kNavEmitter, kHrefSuffixRule},
    {kRefsEmitter, kGlobalUniqueRule},
    {kRefsEmitter, kGlobalUniqueMethodRule},
    {kImportsEmitter, kTailUniqueRule},
    {kRustPathsEmitter, kUniqueInCrateRule},
    {kRustPathsEmitter, kTailUniqueRule},
}};

constexpr bool is_name_only(std::string_view emitter, std::string_view rule) {
  for (const auto& b : kNameOnlyBindings)
    if (b.emitter == emitter && b.rule == rule) return true;
  return false;
}

}  // namespace tarv_code_domain::binding_words
