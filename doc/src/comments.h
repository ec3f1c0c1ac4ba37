#pragma once
// The DOC cell of a declaration: the comment block written right before its
// syntax node, cleaned of comment markers, licence headers and to-do notes,
// and capped. The walk reads at most 64 siblings and the text is capped at
// 500 bytes, so huge comment runs cost bounded work per declaration.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/ts/src/syntax.h"

namespace tarv_doc {

inline constexpr size_t kMaxDocSiblings = 64;
inline constexpr size_t kMaxDocBytes = 500;

// A syntax node's identity within its tree.
inline uintptr_t node_id(tarv_ts::Node n) { return reinterpret_cast<uintptr_t>(n.raw().id); }

// The doc of `node`: its own leading comments, or, when it has none and it
// opens its parent (same start byte, or the parent's first named child),
// the parent's. It asks the node for its parent, which costs a walk from the
// root: parsers look docs up through the per-file `DocIndex` instead.
std::optional<std::string> leading_doc(tarv_ts::Node node, std::string_view source);

// The cleaned doc lines of `node`, reading only the comments whose raw text
// passes `keep`; the same parent rule as `leading_doc`.
std::optional<std::vector<std::string>> leading_doc_lines_where(
    tarv_ts::Node node, std::string_view source, const std::function<bool(std::string_view)>& keep);

// The doc gathered before `node` alone, without the parent rule.
std::optional<std::string> collect_from(tarv_ts::Node node, std::string_view source);

// Whether the first named child of `parent` is the node with id `id`.
bool first_named_child_is(tarv_ts::Node parent, uintptr_t id);

// Whether `node` opens `parent`: it starts where the parent starts, or it is
// the parent's first named child. A node without comments of its own takes
// the comments of a parent it opens.
bool opens_parent(tarv_ts::Node node, tarv_ts::Node parent);

// The cleaned doc lines written right before `siblings[index]` among its
// siblings: comments (those whose raw text passes `keep`, when given) are
// gathered walking back over at most 64 siblings, passing over attributes,
// decorators, annotations and modifiers, and stopping at anything else. A
// comment with code before it on its first line ends that code's line and
// is passed over without being gathered, unless the declaration starts on
// the line where the comment ends.
std::optional<std::vector<std::string>> lines_before(std::span<const tarv_ts::Node> siblings, size_t index,
                                                     std::string_view source,
                                                     const std::function<bool(std::string_view)>* keep);

// Doc lines joined with single spaces, then capped as `cap_doc`.
std::string doc_text(const std::vector<std::string>& lines);

// The cleaned lines of a comment text; nothing when the comment cleans to
// nothing or is a licence header or a to-do note.
std::optional<std::vector<std::string>> clean_lines(std::string_view text);

// Trimmed and cut to at most 500 bytes on a character boundary.
std::string cap_doc(std::string_view text);

// A doc read from a string (a docstring, a doc attribute) as one line: its
// words, split at Unicode white space, joined by single spaces, then capped
// as `cap_doc`.
std::string one_line_doc(std::string_view text);

}  // namespace tarv_doc
