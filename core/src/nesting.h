#pragma once
// The one bound on nesting in repository content. Readers of nested text
// (JSON, TOML, schema documents) refuse to go deeper, and parsers and
// extractors record no declaration nested deeper: each level's qname holds
// every enclosing name, so unbounded nesting would make qnames, and the
// answers that print them, grow with the square of the file.
#include <cstddef>
#include <string_view>

namespace tarv_core::nesting {

// The deepest level followed; the outermost level is 1.
inline constexpr size_t kMaxDepth = 128;

// One file's walk: admits declarations up to the bound and says once, on
// standard error and naming the file, that deeper ones are not recorded.
class Bound {
 public:
  // True when a declaration at `depth` (1 for the outermost) of the file at
  // `path` is recorded.
  bool admits(size_t depth, std::string_view path) {
    if (depth <= kMaxDepth) return true;
    if (!reported_) report(path);
    return false;
  }
  bool reported() const { return reported_; }

 private:
  void report(std::string_view path);
  bool reported_ = false;
};

}  // namespace tarv_core::nesting
