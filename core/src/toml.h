#pragma once
// A lossless TOML 1.0 reader with byte spans.
//
// The overlay loader needs the byte span of every key, value, table and
// array-of-tables element so that each problem can name its line, and the
// overlay editor needs to change a file without disturbing its comments or
// layout. So the reader keeps the source text whole: the document's
// statements partition the text (every byte belongs to exactly one
// statement, comments and blank lines included), and the value tree points
// back into it through spans. Spans are byte offsets into the text handed to
// `parse` (callers drop a byte-order mark first).
//
// Values live in one arena indexed by `NodeIndex`, so a deeply nested
// document neither recurses on destruction nor moves nodes around when the
// tree grows. Nesting of arrays and inline tables, and the parts of one
// dotted key, are bounded (`kMaxDepth`), so every walk over the tree is
// bounded too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/nesting.h"
#include "core/src/result.h"

namespace tarv_core::toml {

inline constexpr size_t kMaxDepth = nesting::kMaxDepth;

// Bytes [start, end) of the source text.
struct Span {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};

enum class Kind : uint8_t {
  String,
  Integer,
  Float,
  Boolean,
  OffsetDateTime,
  LocalDateTime,
  LocalDate,
  LocalTime,
  Array,
  Table,
};

using NodeIndex = uint32_t;

// How a table came to exist. TOML's rules on defining a table twice and on
// extending it later depend on this.
enum class TableOrigin : uint8_t {
  Root,
  Implicit,  // named on the way to a deeper [header], not (yet) defined itself
  Header,    // defined by its own [header] or [[header]]
  Dotted,    // made by a dotted key such as `a.b = 1`
  Inline,    // an inline table, or a table inside one: closed for good
};

// One key of a table, in the order the keys first appeared in the text.
struct Entry {
  std::string key;  // decoded
  Span key_span;    // the key as written (quotes included); for a dotted key its own part
  NodeIndex value = 0;
};

struct Node {
  Kind kind = Kind::Table;
  // Strings and inline tables: the literal with its quotes or braces;
  // arrays: the brackets; tables with a header: the header, brackets
  // included; tables made by a dotted key or a header path: the key part
  // that made them; arrays of tables: the first element's header.
  Span span;
  std::string text;  // String: decoded value; date-times: as written
  int64_t integer = 0;
  double floating = 0;
  bool boolean = false;
  std::vector<NodeIndex> items;  // Array
  bool array_of_tables = false;  // Array made by [[header]]s, which may grow
  std::vector<Entry> entries;    // Table
  TableOrigin origin = TableOrigin::Root;
};

enum class StatementKind : uint8_t {
  Blank,       // white space only, up to and including its line feed
  Comment,     // a comment alone on its line
  KeyValue,    // key = value, with any trailing comment
  Table,       // [header]
  ArrayTable,  // [[header]]
};

// One top-level line of the text (several when a value spans lines).
struct Statement {
  StatementKind kind = StatementKind::Blank;
  Span span;        // leading white space through the line feed that ends it (if any)
  Span key;         // KeyValue: the whole (dotted) key; headers: the key between the brackets
  Span body;        // KeyValue: key through value; headers: the brackets and what they hold
  NodeIndex node = 0;  // KeyValue: the value; headers: the table they open
  NodeIndex table = 0; // KeyValue: the table the key was added to (the open header's, or the root)
};

struct Document {
  std::string text;
  std::vector<Node> nodes;  // nodes[0] is the root table
  std::vector<Statement> statements;

  const Node& root() const { return nodes[0]; }
  const Node& node(NodeIndex i) const { return nodes[i]; }
  // The entry of `key` in a table node, or null.
  const Entry* find(const Node& table, std::string_view key) const;
};

struct Error {
  std::string message;  // one line
  Span span;            // where the reader stopped
};

// The document, or the error that stopped the reader.
using ParseResult = tarv_core::Result<Document, Error>;

// Reads `text` as a TOML 1.0 document.
ParseResult parse(std::string_view text);

// Human word for a kind ("string", "integer", "array", ...).
std::string_view kind_name(Kind k);

}  // namespace tarv_core::toml
