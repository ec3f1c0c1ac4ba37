#pragma once
// Finds the initialiser of the `const` a plain identifier refers to, with
// JavaScript's scoping: parameters, catch parameters, loop variables, function
// names and hoisted `var`s shadow; a declaration after the use or around it
// hides an outer constant. Only the one file's tree is consulted.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/strings/string_view.h>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

// The nodes from the root down to a node, the node last; empty when the
// descent misses it. The path to the node asked before is kept, and only
// what lies below the deepest node of it that holds the new one is descended
// anew, so the uses of one walk, each near the one before, cost little more
// than their distance. Lives no longer than the tree.
class KeptPath {
 public:
  const std::vector<Node>& to(Node n);

 private:
  std::vector<Node> path_;
};

// What the statements of each block bind and what each function hoists,
// read once per block or function of one file's tree: many uses in one long
// block read its statements once, not once each. Lives no longer than the tree.
class ScopeNames {
 public:
  struct Binding {
    uint32_t end;  // where the binding statement ends
    Node value;    // a `const` identifier's initialiser; null for any other binding
    bool declaration = false;  // a function or class declaration
  };
  // The statements of `block` that bind `name`, in source order.
  std::span<const Binding> bindings(Node block, std::string_view name, std::string_view source);
  // Whether a `var` in the function's body (outside nested functions and classes) binds `name`.
  bool hoists(Node function, std::string_view name, std::string_view source);
  // What the scopes above `scope` answer for `name`, once a use inside it
  // has climbed past them: every use inside one scope meets the outer
  // bindings alike, so a deep nesting is climbed once per name, not once
  // per use.
  using Above = std::optional<Node>;
  const Above* above(Node scope, std::string_view name) const;
  void remember_above(Node scope, std::string_view name, Above answer);
  // Whether a scope at or above `node`, below the file's top level, binds
  // `name`, once a climb has passed it.
  const bool* local(Node node, std::string_view name) const;
  void remember_local(Node node, std::string_view name, bool bound);
  KeptPath path;

 private:
  absl::flat_hash_map<std::pair<const void*, std::string>, Above> above_;
  // Keyed by names that point into the file's text, which outlives the tree.
  absl::flat_hash_map<std::pair<const void*, absl::string_view>, bool> local_;
  absl::flat_hash_map<const void*, absl::flat_hash_map<std::string, std::vector<Binding>>> blocks_;
  absl::flat_hash_map<const void*, absl::flat_hash_set<std::string>> hoisted_;
};

std::optional<Node> local_const_value(Node identifier, std::string_view source, ScopeNames* names = nullptr);
// Whether a scope inside a function around the identifier binds its name to
// a value: a parameter, a variable of a block, a catch or loop variable or a
// hoisted `var`. The file's top level is no such scope: what it declares is
// the module's; nor do a nested function or class declaration and a function
// expression's own name bind a value: they name a declaration.
bool binds_locally(Node identifier, std::string_view source, ScopeNames& names);
// Adds every name a binding pattern introduces to `out`: a name absent from
// every pattern of a body needs no scope lookup.
void add_bound_names(Node pattern, std::string_view source, absl::flat_hash_set<std::string_view>& out);

// Whether a binding pattern introduces `name` (a name given a default counts
// too; what the default's expression mentions does not).
bool binds_name(Node pattern, std::string_view name, std::string_view source);
// Whether a declaration, or an expression used as a loop initialiser, binds `name`.
bool declaration_binds(Node node, std::string_view name, std::string_view source);
// Whether a function's parameters bind `name`.
bool params_bind(Node function, std::string_view name, std::string_view source);
// Whether a `var` in the function's body (outside nested functions and classes) binds `name`.
bool hoists_var(Node function, std::string_view name, std::string_view source);
// The nodes above `n`, nearest first, found in one descent from the root: the
// runtime finds a node's parent by a descent of its own, so climbing a deep
// nesting parent by parent costs the square of its depth. Empty when the
// descent misses `n`; the caller then climbs by parents.
std::vector<Node> ancestors_of(Node n);
// A climb from a node to the root through `ancestors_of`: `up(from)` is the
// node above `from`, for `from` the node or the last one `up` gave.
class Climb {
 public:
  explicit Climb(Node n) : own_(ancestors_of(n)), above_(own_), next_(0) {}
  // Through the path `KeptPath::to` gave (root first, the node last).
  explicit Climb(const std::vector<Node>& path)
      : above_(path), next_(path.empty() ? 0 : path.size() - 1), backwards_(!path.empty()) {}
  Node up(Node from) {
    if (backwards_) return next_ > 0 ? above_[--next_] : Node();
    if (above_.empty()) return from.parent();
    return next_ < above_.size() ? above_[next_++] : Node();
  }

 private:
  std::vector<Node> own_;
  const std::vector<Node>& above_;
  size_t next_;
  bool backwards_ = false;
};
// The statements of a block in the order the lookup scans them.
tarv_ts::Kids scope_statements(Node block);

}  // namespace tarv_parser_typescript
