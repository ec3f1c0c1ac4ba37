#pragma once
// Tells an extractor whether a needle it found lies in code or inside a
// comment or string literal. Only Rust and Python files get an opinion; for
// every other file every offset counts as code. The guard is lazy: creating
// one per file is free, and the file's code map is built on the first
// question, at most once.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parsers/code/extractors/src/kit/code_map.h"

namespace tarv_code_extractors::code_guard {

class CodeGuard {
 public:
  CodeGuard(cli::CodeMap map, std::string_view text, std::string_view language)
      : map_(std::move(map)), text_(text), language_(language) {}

  // Whether the offset lies in code. Inside a Python f-string every offset
  // is code, since its interpolations hold code.
  bool is_code(uint64_t offset) const;
  // Whether a comment or literal begins exactly at the offset.
  bool opens_literal(uint64_t offset) const;

  std::string_view language() const { return language_; }
  const cli::CodeMap& map() const { return map_; }

 private:
  cli::CodeMap map_;
  std::string_view text_;
  std::string_view language_;  // "rust" or "python"
};

enum class Predicate { IsCode, OpensLiteral };

class LazyGuard {
 public:
  // Borrows both views for the extractor's scan of one file.
  LazyGuard(std::string_view path, std::string_view text) : path_(path), text_(text) {}

  // Builds the code map on first use, then answers the predicate; every
  // false answer is counted. A file without a guard answers true.
  bool check(uint64_t offset, Predicate predicate);

  uint64_t dropped() const { return dropped_; }
  // "rust", "python", or empty while unbuilt or without a guard.
  std::string_view language() const;

  // "[code-guard] <extractor> lang=<lang> dropped=<n> path=<path>", or
  // nothing when no check answered false.
  std::optional<std::string> report_line(std::string_view extractor) const;
  // Writes the report line to standard error when there is one.
  void report(std::string_view extractor) const;

 private:
  enum class State { NotBuilt, NoGuard, Built };
  void build();

  State state_ = State::NotBuilt;
  std::optional<CodeGuard> guard_;
  std::string_view path_;
  std::string_view text_;
  uint64_t dropped_ = 0;
};

}  // namespace tarv_code_extractors::code_guard
