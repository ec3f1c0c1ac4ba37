#pragma once
// The per-file parse record: what one source file proves by itself (nodes and
// edges with their cells) plus the pending work only the whole repository can
// settle (imports, call sites, references) and the file's navigation facts.
// Produced on a parse worker, cached, then consumed by the repository build.
// Plain owned values: nothing points into the source text or syntax tree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_domain {

using tarv_core::EdgeCategoryId;

// A whole module or package by its path as written, with the local name the
// statement gives it. Declared outside `ImportTarget`, whose variant needs it
// complete to be made empty.
struct ImportModule {
  std::string path;
  std::optional<std::string> alias;
  // The parser knows the path names no package of the repository, whatever
  // directory its text may spell (a Go import, made in a file a module of
  // the repository holds, that no such module maps).
  bool outside = false;
  friend bool operator==(const ImportModule&, const ImportModule&) = default;
};

// What an import statement brings in. The variant index is the number the
// encodings store.
struct ImportTarget {
  using Module = ImportModule;
  // One name from a module. `module` has its leading relative dots removed;
  // `level` counts them (0 for an absolute import).
  struct Symbol {
    std::string module;
    std::string name;
    std::optional<std::string> alias;
    uint32_t level = 0;
    friend bool operator==(const Symbol&, const Symbol&) = default;
  };

  std::variant<Module, Symbol> v;

  ImportTarget() = default;
  ImportTarget(Module x) : v(std::move(x)) {}
  ImportTarget(Symbol x) : v(std::move(x)) {}

  size_t index() const { return v.index(); }
  friend bool operator==(const ImportTarget&, const ImportTarget&) = default;
};

inline constexpr uint32_t kImportTargetVariants = 2;

struct ImportStmt {
  std::string from_module;  // qname of the importing module
  ImportTarget target;
  uint32_t line = 0;  // 0-based row
  friend bool operator==(const ImportStmt&, const ImportStmt&) = default;
};

// How a callee or referenced name is written at its site. The variant index
// is the number the encodings store.
struct CallQualifier {
  struct Bare {  // a plain name
    std::string name;
    friend bool operator==(const Bare&, const Bare&) = default;
  };
  struct SelfMethod {  // a member reached through self / this
    std::string name;
    friend bool operator==(const SelfMethod&, const SelfMethod&) = default;
  };
  struct SuperMethod {  // a member reached through the parent type
    std::string name;
    friend bool operator==(const SuperMethod&, const SuperMethod&) = default;
  };
  struct Attribute {  // member `name` of a plainly named `base`
    std::string base;
    std::string name;
    friend bool operator==(const Attribute&, const Attribute&) = default;
  };
  struct ComplexReceiver {  // member `name` of a receiver expression (its source text)
    std::string receiver;
    std::string name;
    friend bool operator==(const ComplexReceiver&, const ComplexReceiver&) = default;
  };

  std::variant<Bare, SelfMethod, SuperMethod, Attribute, ComplexReceiver> v;

  CallQualifier() = default;
  template <typename T>
    requires std::is_constructible_v<decltype(v), T&&>
  CallQualifier(T&& x) : v(std::forward<T>(x)) {}

  size_t index() const { return v.index(); }
  // The member or plain name: the one text of Bare/SelfMethod/SuperMethod,
  // `name` of the two-text variants.
  const std::string& name() const;
  friend bool operator==(const CallQualifier&, const CallQualifier&) = default;
};

inline constexpr uint32_t kCallQualifierVariants = 5;

// A receiver's text as a call site keeps it: at most `kMaxReceiverBytes`,
// cut on a character boundary. A chain `b.m().m()...` holds each receiver in
// the next one, so the cap keeps a file's sites linear in its size; a
// receiver this long never types a call.
inline constexpr size_t kMaxReceiverBytes = 256;
std::string receiver_text(std::string_view text);

// 'Bare("run")', 'Attribute { base: "os", name: "getenv" }'; texts in the
// quoted form of messages. Distinct qualifiers give distinct texts, so the
// text serves as a dedup key.
std::string debug_text(const CallQualifier& q);

struct CallSite {
  NodeId from;  // enclosing function or method
  CallQualifier qualifier;
  uint32_t line = 0;  // 0-based row
  friend bool operator==(const CallSite&, const CallSite&) = default;
};

struct UnresolvedRef {
  NodeId from;         // the referring node
  NodeId from_module;  // the module node of the file (an id here, a qname in ImportStmt)
  CallQualifier qualifier;
  EdgeCategoryId category;  // of the edge that binding creates
  uint32_t line = 0;            // 0-based row
  friend bool operator==(const UnresolvedRef&, const UnresolvedRef&) = default;
};

// `FileParse{}` is the empty record: five empty lists, an empty CodeNav and no
// accessors.
struct FileParse {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  std::vector<ImportStmt> imports;
  std::vector<CallSite> calls;
  std::vector<UnresolvedRef> unresolved;
  CodeNav nav;
  // Methods read as attributes without a call (property getters, TS get/set).
  absl::flat_hash_set<NodeId> accessors;

  friend bool operator==(const FileParse&, const FileParse&) = default;
};

// Why a parser returned no record at all. Source with syntax errors is not a
// failure: the parser returns whatever it could read.
struct ParseError {
  enum class Kind : uint8_t { LanguageInit, NoTree };
  Kind kind = Kind::NoTree;
  std::string detail;  // the grammar library's error text, for LanguageInit

  static ParseError language_init(std::string text) { return {Kind::LanguageInit, std::move(text)}; }
  static ParseError no_tree() { return {Kind::NoTree, {}}; }

  // "tree-sitter language init failed: <detail>" or
  // "tree-sitter parse produced no tree".
  std::string message() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// 0-based row clamped to 32 bits, as every record stores its line.
constexpr uint32_t clamp_line(uint64_t row) { return row > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(row); }

}  // namespace tarv_code_domain
