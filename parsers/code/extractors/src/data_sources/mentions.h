#pragma once
// Text that only mentions a data store: a comment ("// new PrismaAdapter()"
// left commented out), or a string literal that is a logger's argument
// ("Connecting to Redis") or a description ('description = "Redis cache"').
// Neither talks to the store. Other string literals still count: an import
// path such as "database/sql" names the library a file uses.
//
// The comments and literals are found by a small lexer per syntax family
// (C-family, hash-comment scripts, HCL), built on the first question about
// a file; files the code guard already reads (Python, Rust) and files of an
// unknown kind get no opinion here.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarv_code_extractors::data_sources {

enum class Syntax : uint8_t { CFamily, Hash, Hcl };

// The syntax of a file by its extension; none where this filter stays out.
std::optional<Syntax> mention_syntax(std::string_view path);

class Mentions {
 public:
  Mentions(std::string_view path, std::string_view text) : path_(path), text_(text) {}

  // Whether the needle found at `offset` lies in a comment, or in a string
  // literal passed to a logger or written as a description.
  bool only_mentioned(uint64_t offset);

 private:
  enum class Kind : uint8_t { Comment, String };
  struct Range {
    uint64_t start, end;
    Kind kind;
  };
  void lex(Syntax syntax);
  const Range* range_at(uint64_t offset) const;
  bool quiet_literal(uint64_t start) const;

  std::string_view path_;
  std::string_view text_;
  bool built_ = false;
  bool active_ = false;
  std::vector<Range> ranges_;
};

}  // namespace tarv_code_extractors::data_sources
