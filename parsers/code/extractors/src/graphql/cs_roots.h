#pragma once
// C# root operation classes without a grammar: a brace-delimited range split
// into member declarations, the attribute sections at the head of each, and
// a walk through nested namespaces and classes that reports the classes
// named Query, Mutation or Subscription or marked as such (`[QueryType]`,
// `[ExtendObjectType(typeof(Query))]`, ...).
//
// Each operation reads two views of one file with equal offsets: the text as
// written and a scan view in which comments, literals and preprocessor lines
// are blanked. Structure (brackets, separators, word bounds) is read from
// the scan view; names and attribute arguments from the text.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_extractors::graphql {

enum class CsBodyKind : uint8_t { Block, Semi, Arrow };

// One member declaration. For a block, `body_close` is the matching "}" or
// the range end when it is not closed inside the range.
struct CsDecl {
  CsBodyKind body = CsBodyKind::Semi;
  size_t body_open = 0;
  size_t body_close = 0;
  size_t head_start = 0;
  size_t head_end = 0;  // the "{", the ";", or the "=" of "=>"
};

// One attribute: the last segment of its type name without a trailing
// "Attribute", and its trimmed argument text (brackets included).
struct CsAttr {
  std::string_view name;
  std::string_view args;
};

struct CsRoot {
  std::string_view root;  // "Query", "Mutation" or "Subscription"
  std::string_view name;
  size_t keyword_offset = 0;  // of the `class` keyword
  size_t body_open = 0;
  size_t body_close = 0;
  bool is_static = false;
};

// Classes nested deeper than this are not examined.
inline constexpr int kCsMaxDepth = 64;

std::vector<CsDecl> cs_decls(std::string_view scan, size_t limit, size_t from, size_t to);
// The attributes opening a head at `pos` and closing before `last`, and the
// offset of the head's first byte after them.
std::pair<std::vector<CsAttr>, size_t> cs_head_attrs(std::string_view text, std::string_view scan, size_t limit,
                                                     size_t pos, size_t last);

namespace cs_root_classes {
// Appends the root classes of [from, to) in declaration order, an enclosing
// class before the classes nested in it.
void walk(std::string_view text, std::string_view scan, size_t limit, size_t from, size_t to, int depth,
          std::vector<CsRoot>& roots);
}  // namespace cs_root_classes

}  // namespace tarv_code_extractors::graphql
