#include "parsers/code/typescript/src/local_const.h"

#include <algorithm>
#include <vector>

namespace tarv_parser_typescript {

namespace {

// Every identifier a binding pattern introduces: the names of a destructuring
// pattern, not the keys, defaults or member targets written in it.
template <typename Each>
void pattern_names(Node pattern, std::string_view source, Each each) {
  if (pattern.is_null()) return;
  std::vector<Node> stack{pattern};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "identifier" || k == "shorthand_property_identifier_pattern") {
      each(text_of(n, source));
    } else if (k == "assignment_pattern" || k == "object_assignment_pattern") {
      if (Node left = n.field("left"); !left.is_null()) stack.push_back(left);
    } else if (k == "pair_pattern") {
      if (Node value = n.field("value"); !value.is_null()) stack.push_back(value);
    } else if (k == "required_parameter" || k == "optional_parameter") {
      if (Node target = n.field("pattern"); !target.is_null()) stack.push_back(target);
    } else if (k == "object_pattern" || k == "array_pattern" || k == "rest_pattern" || k == "formal_parameters") {
      for (Node c : named_children(n)) stack.push_back(c);
    }
  }
}

}  // namespace

bool binds_name(Node pattern, std::string_view name, std::string_view source) {
  bool found = false;
  pattern_names(pattern, source, [&](std::string_view n) { found = found || n == name; });
  return found;
}

bool declaration_binds(Node node, std::string_view name, std::string_view source) {
  if (node.is_null()) return false;
  std::string_view k = node.kind();
  if (k == "lexical_declaration" || k == "variable_declaration") {
    for (Node d : named_children(node))
      if (d.kind() == "variable_declarator" && binds_name(d.field("name"), name, source)) return true;
    return false;
  }
  return binds_name(node, name, source);
}

bool params_bind(Node function, std::string_view name, std::string_view source) {
  if (Node p = function.field("parameter"); !p.is_null()) return binds_name(p, name, source);
  Node params = function.field("parameters");
  if (params.is_null()) return false;
  for (Node p : named_children(params)) {
    Node target = p.field("pattern");
    if (target.is_null()) target = p.field("name");
    if (target.is_null()) target = p;
    if (binds_name(target, name, source)) return true;
  }
  return false;
}

namespace {

// The key form of a text for the maps keyed by std::string.
absl::string_view key_of(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// The `var` declarations of a function's body, outside nested functions and
// classes; `stop` ends the walk when it answers true.
template <typename Stop>
void body_vars(Node function, Stop stop) {
  Node body = function.field("body");
  if (body.is_null()) return;
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.kind() == "variable_declaration" && stop(n)) return;
    for (Node c : named_children(n)) {
      std::string_view k = c.kind();
      if (k == "class" || k == "class_declaration" || k == "abstract_class_declaration" || k == "arrow_function" ||
          k == "function_expression" || k == "generator_function" || k == "function_declaration" ||
          k == "generator_function_declaration")
        continue;
      stack.push_back(c);
    }
  }
}

}  // namespace

bool hoists_var(Node function, std::string_view name, std::string_view source) {
  bool found = false;
  body_vars(function, [&](Node n) { return found = declaration_binds(n, name, source); });
  return found;
}

tarv_ts::Kids scope_statements(Node block) {
  if (block.kind() != "switch_body") return named_children(block);
  tarv_ts::Kids out;
  for (Node c : named_children(block)) {
    Node value = c.field("value");
    for (Node s : named_children(c))
      if (value.is_null() || !(s == value)) out.push_back(s);
  }
  return out;
}

namespace {

// What one node above a use answers for its name: not a scope, a scope that
// binds nothing of the name, or the binding with its `const` value or none.
enum class Scan { NotScope, Continue, NoValue, Value };

// One block: the latest binding that ends before the use decides; a binding
// that does not (it follows the use or contains it) hides outer scopes.
Scan scan_block(std::span<const ScopeNames::Binding> bindings, uint32_t use, Node& value) {
  if (bindings.empty()) return Scan::Continue;
  auto after = std::partition_point(bindings.begin(), bindings.end(),
                                    [&](const ScopeNames::Binding& b) { return b.end <= use; });
  if (after == bindings.begin()) return Scan::NoValue;
  const Node answer = std::prev(after)->value;
  if (answer.is_null()) return Scan::NoValue;
  value = answer;
  return Scan::Value;
}

// What `scope`, a node above the use at byte `use`, binds of `name`.
Scan scan_scope(Node scope, std::string_view name, uint32_t use, std::string_view source, ScopeNames& names,
                Node& value) {
  std::string_view k = scope.kind();
  if (k == "program" || k == "statement_block" || k == "switch_body")
    return scan_block(names.bindings(scope, name, source), use, value);
  if (k == "catch_clause") return binds_name(scope.field("parameter"), name, source) ? Scan::NoValue : Scan::Continue;
  if (k == "for_statement")
    return declaration_binds(scope.field("initializer"), name, source) ? Scan::NoValue : Scan::Continue;
  if (k == "for_in_statement") return binds_name(scope.field("left"), name, source) ? Scan::NoValue : Scan::Continue;
  if (k == "function_expression" || k == "generator_function" || k == "arrow_function" || k == "method_definition" ||
      k == "function_declaration" || k == "generator_function_declaration") {
    if ((k == "function_expression" || k == "generator_function") && binds_name(scope.field("name"), name, source))
      return Scan::NoValue;
    return params_bind(scope, name, source) || names.hoists(scope, name, source) ? Scan::NoValue : Scan::Continue;
  }
  return Scan::NotScope;
}

}  // namespace

std::vector<Node> ancestors_of(Node n) {
  std::vector<Node> path;
  TSTreeCursor c = ts_tree_cursor_new(ts_tree_root_node(n.raw().tree));
  const uint32_t at = n.start_byte();
  for (;;) {
    const TSNode cur = ts_tree_cursor_current_node(&c);
    if (ts_node_eq(cur, n.raw())) break;
    path.push_back(Node(cur));
    if (ts_tree_cursor_goto_first_child_for_byte(&c, at) < 0) {
      path.clear();
      break;
    }
  }
  ts_tree_cursor_delete(&c);
  std::reverse(path.begin(), path.end());
  return path;
}

std::span<const ScopeNames::Binding> ScopeNames::bindings(Node block, std::string_view name,
                                                          std::string_view source) {
  auto [it, fresh] = blocks_.try_emplace(block.raw().id);
  auto& names = it->second;
  if (fresh) {
    for (Node stmt : scope_statements(block)) {
      Node decl = stmt;
      if (stmt.kind() == "export_statement") {
        decl = stmt.field("declaration");
        if (decl.is_null()) continue;
      }
      std::string_view k = decl.kind();
      const uint32_t end = stmt.end_byte();
      if (k == "class_declaration" || k == "abstract_class_declaration" || k == "function_declaration" ||
          k == "generator_function_declaration") {
        if (Node n = decl.field("name"); !n.is_null())
          names[key_of(text_of(n, source))].push_back({end, Node(), true});
      } else if (k == "lexical_declaration" || k == "variable_declaration") {
        // The first declarator that binds a name decides its value.
        absl::flat_hash_set<std::string_view> seen;
        Node kind = decl.field("kind");
        const bool constant = k == "lexical_declaration" && !kind.is_null() && kind.kind() == "const";
        for (Node d : named_children(decl)) {
          if (d.kind() != "variable_declarator") continue;
          Node dn = d.field("name");
          pattern_names(dn, source, [&](std::string_view n) {
            if (!seen.insert(n).second) return;
            names[key_of(n)].push_back({end, constant && dn.kind() == "identifier" ? d.field("value") : Node()});
          });
        }
      }
    }
  }
  auto found = names.find(key_of(name));
  if (found == names.end()) return {};
  return found->second;
}

bool ScopeNames::hoists(Node function, std::string_view name, std::string_view source) {
  const auto made = hoisted_.try_emplace(function.raw().id);
  absl::flat_hash_set<std::string>& hoisted = made.first->second;
  if (made.second)
    body_vars(function, [&](Node n) {
      for (Node d : named_children(n))
        if (d.kind() == "variable_declarator")
          pattern_names(d.field("name"), source, [&](std::string_view v) { hoisted.emplace(key_of(v)); });
      return false;
    });
  return hoisted.contains(key_of(name));
}

const std::vector<Node>& KeptPath::to(Node n) {
  const uint32_t begin = n.start_byte(), end = n.end_byte();
  // The kept path holds `n` down to some depth: every node above one that
  // holds it holds it too.
  auto holds = [&](const Node& a) { return a.start_byte() <= begin && end <= a.end_byte(); };
  path_.resize(static_cast<size_t>(std::partition_point(path_.begin(), path_.end(), holds) - path_.begin()));
  // Below `n` on the kept path lie only nodes of its own span: it is found
  // among them from the end, or is not on the path.
  for (size_t i = path_.size(); i-- > 0;) {
    if (path_[i] == n) {
      path_.resize(i + 1);
      return path_;
    }
    if (path_[i].start_byte() != begin || path_[i].end_byte() != end) break;
  }
  const TSNode start = path_.empty() ? ts_tree_root_node(n.raw().tree) : path_.back().raw();
  TSTreeCursor c = ts_tree_cursor_new(start);
  if (path_.empty()) path_.push_back(Node(start));
  for (;;) {
    const TSNode cur = ts_tree_cursor_current_node(&c);
    if (ts_node_eq(cur, n.raw())) break;
    if (ts_tree_cursor_goto_first_child_for_byte(&c, begin) < 0) {
      path_.clear();
      break;
    }
    path_.push_back(Node(ts_tree_cursor_current_node(&c)));
  }
  ts_tree_cursor_delete(&c);
  if (path_.empty() && !(start.id == ts_tree_root_node(n.raw().tree).id)) {
    // A node that held `n` without lying above it (an empty one beside
    // it): descend from the root.
    return to(n);
  }
  return path_;
}

const ScopeNames::Above* ScopeNames::above(Node scope, std::string_view name) const {
  auto it = above_.find(std::pair<const void*, std::string>(scope.raw().id, std::string(name)));
  return it == above_.end() ? nullptr : &it->second;
}

void ScopeNames::remember_above(Node scope, std::string_view name, Above answer) {
  above_.try_emplace(std::pair<const void*, std::string>(scope.raw().id, std::string(name)), answer);
}

std::optional<Node> local_const_value(Node identifier, std::string_view source, ScopeNames* names) {
  ScopeNames own;
  if (!names) names = &own;
  std::string_view name = text_of(identifier, source);
  uint32_t use = identifier.start_byte();
  const std::vector<Node>& path = names->path.to(identifier);
  std::optional<Climb> climb;
  if (path.empty()) climb.emplace(identifier);
  else climb.emplace(path);
  auto up = [&](Node from) { return climb->up(from); };
  // The scopes climbed past without an answer learn the one found above them.
  std::vector<Node> passed;
  auto answer = [&](std::optional<Node> found) {
    for (Node s : passed) names->remember_above(s, name, found);
    return found;
  };
  for (Node scope = up(identifier); !scope.is_null(); scope = up(scope)) {
    Node value;
    switch (scan_scope(scope, name, use, source, *names, value)) {
      case Scan::Value: return answer(value);
      case Scan::NoValue: return answer(std::nullopt);
      case Scan::NotScope: continue;
      case Scan::Continue: break;
    }
    if (const ScopeNames::Above* known = names->above(scope, name)) return answer(*known);
    passed.push_back(scope);
  }
  return answer(std::nullopt);
}

bool binds_locally(Node identifier, std::string_view source, ScopeNames& names) {
  std::string_view name = text_of(identifier, source);
  const std::vector<Node>& path = names.path.to(identifier);
  std::optional<Climb> climb;
  if (path.empty()) climb.emplace(identifier);
  else climb.emplace(path);
  // Every node climbed past learns the answer: the calls of one nesting
  // climb it once, not once each.
  std::vector<Node> passed;
  auto answer = [&](bool found) {
    for (Node n : passed) names.remember_local(n, name, found);
    return found;
  };
  const uint32_t use = identifier.start_byte();
  for (Node scope = climb->up(identifier); !scope.is_null(); scope = climb->up(scope)) {
    if (const bool* known = names.local(scope, name)) return answer(*known);
    std::string_view k = scope.kind();
    if (k == "program") return answer(false);
    // A function expression's own name calls that function (`var merge =
    // function merge() { merge(); }`), as the name of a nested declaration
    // does: a declaration, not a value.
    if ((k == "function_expression" || k == "generator_function") && binds_name(scope.field("name"), name, source) &&
        !params_bind(scope, name, source))
      return answer(false);
    if (k == "statement_block" || k == "switch_body") {
      std::span<const ScopeNames::Binding> bound = names.bindings(scope, name, source);
      if (!bound.empty())
        return answer(!std::all_of(bound.begin(), bound.end(), [](const auto& b) { return b.declaration; }));
      passed.push_back(scope);
      continue;
    }
    Node value;
    const Scan s = scan_scope(scope, name, use, source, names, value);
    if (s == Scan::Value || s == Scan::NoValue) return answer(true);
    passed.push_back(scope);
  }
  return answer(false);
}

void add_bound_names(Node pattern, std::string_view source, absl::flat_hash_set<std::string_view>& out) {
  pattern_names(pattern, source, [&](std::string_view n) { out.insert(n); });
}

const bool* ScopeNames::local(Node node, std::string_view name) const {
  auto it = local_.find(std::pair<const void*, absl::string_view>(node.raw().id, key_of(name)));
  return it == local_.end() ? nullptr : &it->second;
}

void ScopeNames::remember_local(Node node, std::string_view name, bool bound) {
  local_.try_emplace(std::pair<const void*, absl::string_view>(node.raw().id, key_of(name)), bound);
}

}  // namespace tarv_parser_typescript
