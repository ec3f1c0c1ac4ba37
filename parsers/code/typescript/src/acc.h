#pragma once
// The per-file accumulator of the TypeScript parser and the records the walk
// hands to the resolution steps that run after it.
//
// One `Acc` lives for one call of `parse_file`: every walk appends to it, the
// receiver gate filters its endpoint candidates, and the final assembly moves
// its records (the `FileParse` it derives from) out and adds the calls and
// references it resolves within the file. Its maps and sets are hash containers; nothing that
// leaves the parser depends on their iteration order.
#include <cstdint>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/code/typescript/src/lookups.h"

namespace tarv_parser_typescript {

using tarv_core::Confidence;
using tarv_core::NodeId;
using tarv_core::RepoId;

// A call site waiting for same-file binding.
struct UnresolvedCall {
  std::optional<NodeId> class_id;  // the class whose member was walked; none at top level
  tarv_code_domain::CallSite site;
  // A plain call of a parameter or local of the code around it, or a call
  // on one (`cb()`, `db.query()`): it names no declaration or import.
  bool calls_local = false;
};

// Where the path text of a client call came from.
enum class PathVia : uint8_t { Direct, Wrapper, MethodReturn, LocalConst, ClassMember };

// The statically readable form of a URL argument.
struct PathArg {
  std::string text;
  std::optional<std::string> template_text;  // the template with its substitutions as written
  std::optional<std::string> wrapper;        // builder whose single literal argument gave the path
  std::optional<std::string> wrapper_field;  // F of this.F.fn(literal) inside a class member
  Confidence confidence = Confidence::Weak;
  PathVia via = PathVia::Direct;

  static PathArg unresolved() { return PathArg{"<unresolved>", {}, {}, {}, Confidence::Weak, PathVia::Direct}; }
  // Whether the text, with every "${…}" placeholder removed, holds a '/'.
  static bool static_text_has_slash(std::string_view text);
};

// An outgoing HTTP call found in a body, before the receiver filters.
struct EndpointCandidate {
  std::optional<NodeId> class_id;
  NodeId from;
  std::string method;  // upper-case verb
  std::string path;    // normalised and canonical
  std::string file;
  uint64_t line = 0;  // 1-based
  uint64_t col = 0;   // 1-based, byte column + 1
  std::optional<std::string> receiver_local;
  std::optional<std::string> receiver_field;
  // The local receiver is a constant initialised by the imported inject(T)
  // of an HTTP client type T, so it is a client although no import binds it.
  bool receiver_injected_client = false;
  std::optional<std::string> raw;
  std::optional<std::string> template_text;
  std::optional<std::string> wrapper;
  std::optional<std::string> wrapper_field;
  Confidence confidence = Confidence::Weak;
  PathVia via = PathVia::Direct;
};

// A class field initialised by a call that may be an inject(...).
struct InjectFnCandidate {
  std::string callee;
  std::string token_type;
  std::optional<std::pair<std::string, std::string>> field_type;  // (field name, type name)
  NodeId class_id;
  NodeId module_id;
  uint32_t line = 0;
};

// TypeORM state of one file.
struct TypeOrmFile {
  // DATA_ENTITY ids already pushed to the file's nodes, each with where its node stands.
  absl::flat_hash_map<NodeId, size_t> entities_seen;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> access_seen;
  uint64_t entities = 0;
  uint64_t table_cells = 0;
  uint64_t repo_calls = 0;
  bool imports_typeorm = false;
  bool typeorm_in_scope = false;
};

using IdName = std::pair<NodeId, std::string>;

struct MemberRef {
  NodeId from;
  std::string object;
  std::string member;
  uint32_t line = 0;
};

struct ThisRef {
  NodeId from;
  NodeId class_id;
  std::string member;
  uint32_t line = 0;
};

struct UrlPrefixRef {
  NodeId from;
  std::string name;  // as written, '#' kept
  size_t start_byte = 0;
};

struct Acc : tarv_code_domain::FileParse {
  std::optional<NodeId> module;
  std::optional<RepoId> repo;
  std::vector<UnresolvedCall> unresolved_calls;
  std::vector<EndpointCandidate> endpoint_candidates;
  // The local names `imports` binds to an imported inject, kept up to date
  // by the client-call detection as imports are added: the first
  // `inject_imports_seen` imports were looked at.
  absl::flat_hash_set<std::string> inject_locals;
  size_t inject_imports_seen = 0;
  // For each callee, the names the text assigns a call of it to (`http =
  // inject(`), read once; the names so assigned a call of one of
  // `inject_locals`; and per (calling node, local name) whether the local is
  // an injected client.
  absl::flat_hash_map<std::string, absl::flat_hash_set<std::string>> assigned_calls;
  bool assigned_calls_read = false;
  absl::flat_hash_set<std::string> inject_assigned;
  absl::flat_hash_map<std::pair<NodeId, std::string>, bool> injected_clients;
  std::vector<InjectFnCandidate> inject_fn_candidates;
  absl::flat_hash_map<std::string, NodeId> top_fns;
  absl::flat_hash_map<IdName, NodeId> member_ids;
  absl::flat_hash_map<std::string, NodeId> enums;
  absl::flat_hash_map<std::pair<std::string, std::string>, NodeId> enum_members;
  std::vector<MemberRef> member_refs;
  absl::flat_hash_set<std::tuple<NodeId, std::string, std::string>> member_ref_seen;
  std::string path;
  // The decorators that stand directly in the file's root, read once: a class
  // at the top level looks among them as an exported class looks among those
  // of its export statement.
  std::optional<std::vector<tarv_ts::Node>> root_decorators;
  // Whether the whole file text is valid UTF-8, so that every node's text is.
  bool source_is_utf8 = false;
  // The import records of `export ... from` statements, in source order;
  // they join `imports` once the file is resolved.
  std::vector<tarv_code_domain::ImportStmt> reexports;
  TypeOrmFile typeorm;
  std::vector<UrlPrefixRef> url_prefix_refs;
  absl::flat_hash_map<NodeId, size_t> param_counts;
  absl::flat_hash_map<IdName, std::string> member_types;
  std::vector<ThisRef> this_refs;
  absl::flat_hash_map<IdName, size_t> this_ref_index;
  absl::flat_hash_set<NodeId> accessor_ids;
  // (interface id, base name) pairs already handed on as INHERITS_FROM.
  absl::flat_hash_set<IdName> interface_bases;
  // What the file's blocks bind, what its class bodies declare and which
  // literal its subtrees hold, read once for the URL arguments of client calls.
  UrlLookups url_lookups;
  uint64_t function_fields_arrow = 0;
  uint64_t function_fields_function = 0;
  uint64_t function_field_calls = 0;
  uint64_t function_fields_shadowed = 0;
  uint64_t abstract_classes = 0;
  uint64_t abstract_methods = 0;
  uint64_t state_call_fields = 0;
  uint64_t state_signal_fields = 0;
  uint64_t state_calls = 0;
};

}  // namespace tarv_parser_typescript
