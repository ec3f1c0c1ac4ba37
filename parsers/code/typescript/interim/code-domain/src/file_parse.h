#pragma once
// Interim stand-in until the shared parse record lands.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/node.h"

namespace tarv_code_domain {

struct ImportTarget {
  struct Module { std::string path; std::optional<std::string> alias; friend bool operator==(const Module&, const Module&) = default; };
  struct Symbol { std::string module; std::string name; std::optional<std::string> alias; uint32_t level = 0; friend bool operator==(const Symbol&, const Symbol&) = default; };
  std::variant<Module, Symbol> v;
  friend bool operator==(const ImportTarget&, const ImportTarget&) = default;
};

struct ImportStmt {
  std::string from_module;
  ImportTarget target;
  uint32_t line = 0;
  friend bool operator==(const ImportStmt&, const ImportStmt&) = default;
};

struct CallQualifier {
  struct Bare { std::string name; friend bool operator==(const Bare&, const Bare&) = default; };
  struct SelfMethod { std::string name; friend bool operator==(const SelfMethod&, const SelfMethod&) = default; };
  struct SuperMethod { std::string name; friend bool operator==(const SuperMethod&, const SuperMethod&) = default; };
  struct Attribute { std::string base, name; friend bool operator==(const Attribute&, const Attribute&) = default; };
  struct ComplexReceiver { std::string receiver, name; friend bool operator==(const ComplexReceiver&, const ComplexReceiver&) = default; };
  std::variant<Bare, SelfMethod, SuperMethod, Attribute, ComplexReceiver> v;
  friend bool operator==(const CallQualifier&, const CallQualifier&) = default;
};

struct CallSite {
  tarv_core::NodeId from;
  CallQualifier qualifier;
  uint32_t line = 0;
  friend bool operator==(const CallSite&, const CallSite&) = default;
};

struct UnresolvedRef {
  tarv_core::NodeId from;
  tarv_core::NodeId from_module;
  CallQualifier qualifier;
  tarv_core::EdgeCategoryId category = 0;
  uint32_t line = 0;
  friend bool operator==(const UnresolvedRef&, const UnresolvedRef&) = default;
};

struct FileParse {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  std::vector<ImportStmt> imports;
  std::vector<CallSite> calls;
  std::vector<UnresolvedRef> unresolved;
  CodeNav nav;
  absl::flat_hash_set<tarv_core::NodeId> accessors;
};

struct ParseError {
  enum class Kind { LanguageInit, NoTree } kind = Kind::NoTree;
  std::string detail;
  static ParseError language_init(std::string text) { return {Kind::LanguageInit, std::move(text)}; }
  static ParseError no_tree() { return {Kind::NoTree, {}}; }
  std::string message() const {
    return kind == Kind::LanguageInit ? "tree-sitter language init failed: " + detail
                                      : "tree-sitter parse produced no tree";
  }
};

}  // namespace tarv_code_domain
