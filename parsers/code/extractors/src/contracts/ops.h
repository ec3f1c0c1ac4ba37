#pragma once
// The emitting side every contract source shares: operation records, the
// node each becomes (`push_op`), its body-field cell (`attach_fields`), the
// field extraction behind that cell (`FieldCx`), and the small path helpers
// the readers and the annotation extractor use alike.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "parsers/code/extractors/src/contracts/contracts.h"
#include "parsers/code/extractors/src/contracts/ynode.h"
#include "parsers/code/extractors/src/kit/contract_nodes.h"

namespace tarv_code_extractors::contracts {

// Operations and routes kept per file.
inline constexpr size_t kMaxOps = 2000;

// One OpenAPI or Swagger operation as a reader found it.
struct Op {
  std::string method;
  std::string path;      // with the server base path folded in
  std::string raw_path;  // the path key as written
  std::optional<std::string> operation_id;
  uint32_t line = 0;
};

// One AsyncAPI channel operation.
struct ChannelOp {
  std::string channel;
  std::optional<std::string> operation_id;
  std::string action;  // "publish" or "subscribe"
  uint32_t line = 0;
};

// ---- nodes --------------------------------------------------------------------

// Folds the nodes of an operation the document declares more than once into
// its first node, which keeps one copy of each distinct cell.
void fold_repeated_ops(ContractNodes& acc);

void emit_openapi(ContractNodes& acc, const std::vector<Op>& ops, const YNode* root, std::string_view file,
                  tarv_core::NodeId parent, tarv_core::RepoId repo);
void emit_asyncapi(ContractNodes& acc, const std::vector<ChannelOp>& ops, const YNode* root, std::string_view file,
                   tarv_core::NodeId parent, tarv_core::RepoId repo);

// ---- body fields --------------------------------------------------------------

struct Field {
  std::string name;
  std::string type;
  bool required = false;
};

using Section = std::pair<std::string, std::vector<Field>>;

// Writes the SCHEMA_FIELDS cell of the last pushed node; nothing without
// sections or nodes.
void attach_fields(ContractNodes& acc, std::string_view format, const std::vector<Section>& sections, bool truncated);

// A reference that could not be followed, by its text as written.
struct Unresolved {
  std::string ref;
};

// What a section is made from: nothing, a schema node or an unresolved reference.
using Body = std::variant<std::monostate, const YNode*, Unresolved>;

// The field extraction state of one document. Reset per operation; the two
// reference counters run over the whole document.
class FieldCx {
 public:
  static constexpr uint64_t kBudget = 20000;
  static constexpr size_t kMaxFields = 500;
  // Bytes of field names and types one operation, and one document, may
  // list. References let a small document name one long text from every
  // field of every operation; without these bounds its cells would grow
  // far beyond the document itself.
  static constexpr uint64_t kOpTextBytes = uint64_t{1} << 20;
  static constexpr uint64_t kDocTextBytes = uint64_t{64} << 20;

  explicit FieldCx(const YNode* root) : root_(root) {}

  void reset() {
    visiting_.clear();
    truncated = false;
    budget_ = kBudget;
    op_bytes_ = 0;
  }

  // `node` with its local "$ref" chain followed (appending each followed
  // reference to `chain`), or the reference that failed.
  std::variant<const YNode*, Unresolved> deref(const YNode* node, std::vector<std::string>& chain);
  Body body_schema(const YNode* node);
  void section(std::vector<Section>& sections, std::string name, const Body& body);
  // The fields inferred from one example value.
  std::vector<Field> example(const YNode* node);

  uint64_t refs_resolved = 0;
  uint64_t refs_external = 0;
  bool truncated = false;

 private:
  void member(const YNode* node, std::string path, bool required, int depth, std::vector<Field>& out);
  // Names are views into the document's tree, which outlives the extraction.
  void gather(const YNode* node, std::vector<std::pair<std::string_view, const YNode*>>& properties,
              absl::flat_hash_set<std::string_view>& required, std::vector<std::string>& unresolved, int depth);
  void example_member(std::vector<const YNode*> nodes, std::string path, int depth, std::vector<Field>& out);
  void push(std::vector<Field>& out, std::string name, std::string type, bool required);
  bool step();
  // Text bytes this operation may still list.
  uint64_t text_left() const;
  bool meets_visiting(const std::vector<std::string>& chain) const;
  // The target of a local reference, or null; each distinct text is
  // resolved once per document, so large component maps are not scanned
  // again for every use.
  const YNode* target_of(std::string_view ref);

  const YNode* root_;
  absl::flat_hash_map<std::string, const YNode*> targets_;
  std::vector<std::string> visiting_;
  uint64_t budget_ = kBudget;
  uint64_t op_bytes_ = 0;
  uint64_t doc_bytes_ = 0;
};

bool is_object(const YNode* node);
// The type text of a schema. Once the text passes `limit` bytes no further
// union alternative or type word is added: the caller drops such a text.
std::string type_name(const YNode* node, int depth, size_t limit = SIZE_MAX);

// ---- paths --------------------------------------------------------------------

// Base and path joined with single slashes, always starting with "/".
std::string join_path(std::string_view base, std::string_view path);
// Drops repeated (action, channel) operations and keeps the first 2000.
void dedup_channel_ops(std::vector<ChannelOp>& ops);
// The channel key of an AsyncAPI 3 "#/channels/<key>" reference.
std::optional<std::string> v3_channel_ref(std::string_view ref);
// The feature of a path under specs/<NNN-slug>/contracts/.
std::optional<std::string_view> speckit_feature(std::string_view path);

// The offset of `key`, written as a JSON string and followed by ":", within
// the window [from, to) of `text`; nothing when a bound splits a character.
std::optional<size_t> json_key_at(std::string_view text, size_t from, size_t to, std::string_view key);

// The node whose fields describe a Pact body: the content of a wrapped body,
// nothing for an encoded one, else the body itself.
const YNode* pact_body(const YNode& body);

// Every `from` in `s` replaced by `to`, left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// The components of a path split at "/" and "\\".
std::vector<std::string_view> path_parts(std::string_view path);

// 0-based rows of byte offsets in one text.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  uint32_t line_of(size_t offset) const;

 private:
  std::vector<size_t> feeds_;
};

}  // namespace tarv_code_extractors::contracts
