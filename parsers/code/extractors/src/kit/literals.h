#pragma once
// String literals of a source file in any language, found without a parser,
// and the runs of literals a program joins into one text (by concatenation
// or by appends to one builder). Query text (SQL, Cypher) is usually split
// over such runs, so the data scans read the joined text and map positions
// in it back to file offsets. One forward pass with bounded look-ahead.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_code_extractors::data_entities {

// One literal: byte offsets into the file text.
struct Lit {
  size_t start = 0;       // opening quote, prefix or heredoc marker
  size_t end = 0;         // one past the closing quote or terminator line
  size_t body_start = 0;  // first content byte
  size_t body_end = 0;    // one past the last content byte
  friend bool operator==(const Lit&, const Lit&) = default;
};

// How a literal is joined to the one before it.
enum class Joint : uint8_t { Separate = 0, Concatenated = 1, Builder = 2 };

// A maximal run of joined literals; its first joint is Separate.
struct LitRun {
  std::span<const Lit> lits;
  std::span<const Joint> joints;
};

struct JoinedLiterals {
  std::vector<Lit> lits;      // text order
  std::vector<Joint> joints;  // joint i joins literal i-1 to literal i; joint 0 is Separate
  std::vector<LitRun> groups() const;
  // `visit(run)` for each run of `groups()` in text order, without listing them.
  template <typename Visit>
  void each_group(Visit&& visit) const {
    size_t i = 0;
    while (i < lits.size()) {
      size_t j = i + 1;
      while (j < lits.size() && joints[j] != Joint::Separate) ++j;
      visit(LitRun{std::span<const Lit>(lits).subspan(i, j - i), std::span<const Joint>(joints).subspan(i, j - i)});
      i = j;
    }
  }
};

// (source offset, joined offset, length) of one literal's body in a joined text.
struct MapEntry {
  size_t source = 0;
  size_t joined = 0;
  size_t length = 0;
};
using OffsetMap = std::vector<MapEntry>;

struct JoinedGroup {
  std::string text;
  OffsetMap map;
};

// The lexer's rules are the same for every language but where Python's
// differ: in a Python file a raw string (r"..." or br"...") still ends only
// at a double quote no backslash escapes, the backslash staying in its body,
// and "//" is floor division, not a comment.
enum class Lexicon : uint8_t { Common = 0, Python = 1 };
// Python for a file the language table gives to Python (.py, .pyi), else Common.
Lexicon lexicon_for_path(std::string_view path);

JoinedLiterals joined_literals(std::string_view text, Lexicon lexicon = Lexicon::Common);
// `joined_literals` into `out`, whose lists are emptied first and keep their
// capacity: a caller that scans file after file reuses one buffer.
void joined_literals_into(std::string_view text, JoinedLiterals& out, Lexicon lexicon = Lexicon::Common);
Joint joint(std::string_view text, const Lit& prev, const Lit& next);
// The bodies of the run joined, a line feed before each builder-joined body.
JoinedGroup join_group(std::string_view text, const LitRun& run);
// Backslash-n, -r and -t become two spaces; an escaped backslash protects the
// byte after it. Same length as the input.
std::string blank_escapes(std::string_view text);
// The file offset of position `p` of a joined text: the last entry starting
// at or before p (or the first), never before that entry's source offset.
size_t map_offset(const OffsetMap& map, size_t p);

}  // namespace tarv_code_extractors::data_entities
