#pragma once
// Gitignore-style path matching, shared by the overlay's `[walk]` patterns and
// the repository walk's ignore files.
//
// Each line is compiled once into a small automaton and matched without
// backtracking, so a hostile pattern cannot make a match take long. The
// syntax is gitignore's, with these choices fixed: matching is
// case-sensitive, `{a,b}` is an alternation, an unclosed `[` is a literal,
// and `*`, `?` and character classes never match `/`. A class may hold
// POSIX classes (`[[:digit:]_]`), read in the C locale as git reads them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_core::glob {

// What the lines of one matcher say about a path. `Ignore` is a plain line
// matching (the path is "in"); `Whitelist` a negated `!` line.
enum class Match : uint8_t { None, Ignore, Whitelist };

// One glob compiled to an automaton over characters.
class Glob {
 public:
  // Compiles `pattern`; on a syntax error returns nothing and sets `error`
  // to the reason ("unclosed alternate group; ...").
  static std::optional<Glob> compile(std::string_view pattern, std::string& error);
  // Whether the whole of `path` matches.
  bool matches(std::string_view path) const;
  // The same for a path already decoded to characters.
  bool matches_chars(std::span<const char32_t> path) const;

  enum class Op : uint8_t { Char, AnyNotSep, AnyChar, Class, Split, Jump, Match };
  struct Inst {
    Op op = Op::Match;
    uint32_t a = 0;  // Char: the character; Class: its index; Split/Jump: a target
    uint32_t b = 0;  // Split: the second target
  };
  struct Range {
    char32_t lo, hi;
  };
  struct CharClass {
    bool negated = false;
    std::vector<Range> ranges;
  };

 private:
  std::vector<Inst> prog_;
  std::vector<CharClass> classes_;
  // The literal characters every match ends with, and the longest run of
  // literal characters every match holds elsewhere: checked before the run.
  std::vector<char32_t> suffix_;
  std::vector<char32_t> needle_;
  friend class Compiler;
  friend class Gitignore;
};

// The lines of one ignore file (or of a list of patterns), in order; the
// last line that matches a path decides.
class Gitignore {
 public:
  // Adds one line. Comment lines (first character `#`) and lines that are
  // empty once trailing white space is removed add nothing; a blank escaped
  // with a backslash is not trailing white space. A line whose
  // glob does not compile adds nothing and returns the error text
  // "error parsing glob '<line>': <reason>".
  std::optional<std::string> add_line(std::string_view line);

  // `path` is relative to the matcher's root, `/`-separated, without a
  // leading `/`. A directory-only line (one ending in `/`) matches only
  // when `is_dir`.
  Match matched(std::string_view path, bool is_dir) const;
  // As `matched`; when nothing matches, asks again for each parent
  // directory up to the root, the nearest deciding.
  Match matched_path_or_any_parents(std::string_view path, bool is_dir) const;

  // Number of lines held (plain and negated together).
  size_t len() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }

 private:
  std::optional<std::string> add_line_trimmed(std::string_view line);
  Match matched_chars(std::span<const char32_t> path, bool is_dir) const;

  struct Line {
    Glob glob;
    bool whitelist = false;
    bool dir_only = false;
  };
  std::vector<Line> lines_;
};

}  // namespace tarv_core::glob
