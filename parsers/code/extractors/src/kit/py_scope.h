#pragma once
// The block a Python decorator stands in, read from indentation alone. A
// decorated function names its own handler only at module level; in a class
// body it is that class's method, and inside a function it is a local name
// that no other file can mean. Scanners that name a decorated function ask
// here instead of guessing from the bare name.
#include <cstddef>
#include <string_view>
#include <vector>

#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

// The module (also inside if, try, with or for blocks), the body of a class,
// or a function, whose nested definitions are no declarations of their own.
struct DefScope {
  enum Kind { Module, Class, Function } kind = Module;
  std::string_view cls;  // the innermost enclosing class, for Class
  size_t def_at = 0;     // the `def` word of the innermost enclosing function, for Function
};

// Reads the blocks of the lines in one forward pass, asked for offsets in
// text order: the `def` and `class` headers that enclose a line are those
// left open by the code lines before it that are indented less. Lines that
// start inside a comment or string range (docstrings) are passed over.
class ScopeCursor {
 public:
  ScopeCursor(std::string_view text, Ranges ranges) : text_(text), ranges_(ranges) {}

  // The scope of the line holding `at`; `at` must not be before an offset
  // asked earlier.
  DefScope at(size_t at);

 private:
  struct Header {
    size_t indent;
    bool def;
    std::string_view name;
    size_t at;  // the `def` or `class` word
  };

  void step();

  std::string_view text_;
  Ranges ranges_;
  size_t next_ = 0;  // start of the next line to read
  std::vector<Header> open_;
};

}  // namespace tarv_code_extractors::cli
