#pragma once
// Entry of the C and C++ parser: one source or header file to its FileParse.
#include <cstdint>
#include <string_view>
#include <variant>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_parser_c_cpp {

using ParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

// Which grammar or grammars read a file. A `.h` header may be either
// language, so it is read as C++ first and as C only when C reads it with
// fewer error bytes.
class Dialect {
 public:
  enum Value : uint8_t { C, Cpp, Undecided };
  constexpr Dialect(Value v) : v_(v) {}  // NOLINT: a Dialect is its value
  constexpr operator Value() const { return v_; }

  // By the file name's extension, compared case-sensitively: "c" is C, the
  // C++ extensions are C++, anything else ("h" included) is undecided.
  static Dialect from_path(std::string_view path);

 private:
  Value v_;
};

// Pure: reads no file and keeps nothing between calls; safe on any thread.
// `file_qname` names the file's MODULE node (directory segments, then the
// file name with its extension, joined by "::").
ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname, Dialect dialect,
                       tarv_core::RepoId repo);

// `parse_file` with the dialect `Dialect::from_path` gives for `path`: the
// entry the build's parse routing calls.
ParseResult parse_routed(std::string_view source, std::string_view path, std::string_view file_qname,
                         tarv_core::RepoId repo);

}  // namespace tarv_parser_c_cpp
