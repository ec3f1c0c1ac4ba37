#pragma once
// The source the shard fuzzer rehydrates code spans from: every path reads
// as the same small text, so spans the seeds made against it resolve and
// mutated ones take the unresolved and refused paths.
#include <optional>
#include <string>
#include <string_view>

#include "store/src/code_spans.h"

namespace tarv_fuzz {

inline constexpr std::string_view kSourceText =
    "package a\n\nfunc one() {}\n\nfunc two() {\n\treturn\n}\n\ntype T struct{ x int }\n";

class FixedSource : public tarv_store::code_section::CodeSource {
 public:
  std::optional<std::string> read(tarv_core::RepoId, std::string_view) const override {
    return std::string(kSourceText);
  }
};

}  // namespace tarv_fuzz
