#pragma once
// The per-file state of one PHP parse: what the call was given, the
// namespace scopes and own types the prescans found, and the records the
// walk appends to. Everything lives for one `parse_file` call.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/kit/src/file_ctx.h"
#include "parsers/kit/src/utf8_ranges.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_php {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::CodeNav;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;
using tarv_ts::Kids;
using tarv_ts::named_children;
using tarv_ts::Node;

// Field ids of the PHP grammar, looked up once: a lookup by name scans the
// grammar's field table, and the walks ask for fields at every node.
struct Fields {
  TSFieldId alias, arguments, attributes, body, default_value, function, left, name, object, operator_, parameters,
      right, scope, type;
};
const Fields& fields();

inline bool is(Node n, std::string_view kind) { return !n.is_null() && n.kind() == kind; }
// The node's text, empty when it is not valid UTF-8 or the node is null.
inline std::string_view text(Node n, std::string_view src) { return tarv_ts::text_of(n, src); }
// The first named child of `kind`, or a null node.
Node first_named_of(Node n, std::string_view kind);

// One namespace scope of the file: the aliases its `use` clauses bring in
// (keys lower-cased) and the Eloquent models it declares.
struct PhpScope {
  std::string ns;  // backslash separators, empty for the global scope
  absl::flat_hash_map<std::string, std::string> uses;
  absl::flat_hash_set<std::string> models;
  uint64_t start = 0;
  uint64_t end = std::numeric_limits<uint64_t>::max();  // exclusive

  // The fully qualified class name a reference stands for.
  std::string resolve(std::string_view name) const;
  // Whether a reference is written qualified or names an imported alias.
  bool is_explicit(std::string_view name) const;
};

enum class UseKind { Class, Function, Const };

struct UseClause {
  std::string path;  // backslash separators, no leading backslash
  std::optional<std::string> alias;
  UseKind kind = UseKind::Class;
};

// A class, interface, trait or enum the file declares.
struct OwnType {
  std::string ns;  // "::" separators
  std::string name;
};

struct PhpParseState : tarv_code_domain::FileParse {

  std::vector<OwnType> own_types;
  std::vector<PhpScope> scopes;
  // Class declaration nodes (by start byte) recognised as Eloquent models.
  absl::flat_hash_set<uint32_t> model_classes;

  absl::flat_hash_set<NodeId> entity_ids;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> access_pairs;
  absl::flat_hash_set<NodeId> endpoint_ids;
  // Start bytes of the calls that were read as outgoing HTTP requests: the
  // route scan does not read them again as router calls.
  absl::flat_hash_set<uint32_t> client_call_starts;
  // Where the first node of each entity id sits in `nodes`.
  absl::flat_hash_map<NodeId, size_t> entity_at;

  uint64_t types_scoped = 0, braced_uses = 0, shadowed_uses = 0;
  uint64_t models = 0, table_cells = 0, queries = 0;
};

// What the call was given, plus the state every step appends to.
struct FileCtx : tarv_parser_kit::FileCtx {
  std::string type_prefix;  // the file qname without its last segment
  PhpParseState st;
  tarv_parser_kit::Utf8Ranges utf8;

  // The scope that holds a byte position: the last one whose range does.
  const PhpScope& scope_at(uint64_t pos) const;
};

// A variable (with its "$") to the class short name it holds.
using LocalTypes = absl::flat_hash_map<std::string, std::string>;

// Rows are 32-bit in records; a larger row saturates.
inline uint32_t line32(uint64_t row) {
  return row > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(row);
}

}  // namespace tarv_parser_php
