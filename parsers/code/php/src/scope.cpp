// Namespace scopes, `use` clauses and the imports they become.
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/php/src/steps.h"

namespace tarv_parser_php {
namespace {

namespace uc = tarv_core::unicode;
namespace ascii = tarv_core::ascii;

std::string_view strip_leading_backslashes(std::string_view s) {
  while (!s.empty() && s.front() == '\\') s.remove_prefix(1);
  return s;
}

std::string replace_backslashes(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 4);
  for (char c : s) {
    if (c == '\\')
      out += "::";
    else
      out += c;
  }
  return out;
}

UseKind kind_of_type_field(Node n, std::string_view src) {
  Node t = n.field(fields().type);
  if (t.is_null()) return UseKind::Class;
  std::string_view s = text(t, src);
  if (s == "const") return UseKind::Const;
  if (s == "function") return UseKind::Function;
  return UseKind::Class;
}

}  // namespace

const Fields& fields() {
  static const Fields f = [] {
    auto id = [](std::string_view n) { return tarv_ts::field_id(tarv_ts::Grammar::Php, n); };
    return Fields{id("alias"),  id("arguments"),  id("attributes"), id("body"),  id("default_value"),
                  id("function"), id("left"),     id("name"),       id("object"), id("operator"),
                  id("parameters"), id("right"),  id("scope"),      id("type")};
  }();
  return f;
}

Node first_named_of(Node n, std::string_view kind) {
  for (Node c : named_children(n))
    if (c.kind() == kind) return c;
  return Node();
}

const PhpScope& FileCtx::scope_at(uint64_t pos) const {
  for (size_t i = st.scopes.size(); i-- > 1;)
    if (st.scopes[i].start <= pos && pos < st.scopes[i].end) return st.scopes[i];
  return st.scopes.front();
}

std::string PhpScope::resolve(std::string_view name) const {
  std::string_view t = uc::trim(name);
  if (t.starts_with('\\')) return std::string(t.substr(1));
  auto in_ns = [&](std::string_view rest) { return ns.empty() ? std::string(rest) : ns + "\\" + std::string(rest); };
  if (t.starts_with("namespace\\")) return in_ns(t.substr(10));
  size_t bs = t.find('\\');
  std::string_view head = t.substr(0, bs);
  if (auto it = uses.find(ascii::lower(head)); it != uses.end()) {
    if (bs == std::string_view::npos) return it->second;
    return it->second + "\\" + std::string(t.substr(bs + 1));
  }
  return in_ns(t);
}

bool PhpScope::is_explicit(std::string_view name) const {
  std::string_view t = uc::trim(name);
  return t.find('\\') != std::string_view::npos || uses.contains(ascii::lower(t));
}

std::optional<UseClause> use_clause(Node clause, std::string_view src, std::optional<std::string_view> prefix,
                                    UseKind kind) {
  const Fields& fl = fields();
  if (Node t = clause.field(fl.type); !t.is_null()) {
    std::string_view s = text(t, src);
    if (s == "const") kind = UseKind::Const;
    if (s == "function") kind = UseKind::Function;
  }
  Node alias = clause.field(fl.alias);
  Node name;
  for (Node c : named_children(clause)) {
    if ((c.kind() == "name" || c.kind() == "qualified_name") && !(c == alias)) {
      name = c;
      break;
    }
  }
  if (name.is_null()) return std::nullopt;
  std::string_view n = strip_leading_backslashes(uc::trim(text(name, src)));
  UseClause out;
  out.kind = kind;
  if (prefix)
    out.path = std::string(*prefix) + "\\" + std::string(n);
  else
    out.path = std::string(n);
  if (out.path.empty()) return std::nullopt;
  if (!alias.is_null()) {
    std::string_view a = uc::trim(text(alias, src));
    if (!a.empty()) out.alias = std::string(a);
  }
  return out;
}

std::vector<UseClause> use_clauses(Node decl, std::string_view src) {
  std::vector<UseClause> out;
  if (decl.has_error()) return out;
  UseKind kind = kind_of_type_field(decl, src);
  std::optional<std::string_view> prefix;
  if (Node ns = first_named_of(decl, "namespace_name"); !ns.is_null()) {
    std::string_view p = strip_leading_backslashes(uc::trim(text(ns, src)));
    if (!p.empty()) prefix = p;
  }
  for (Node c : named_children(decl)) {
    if (c.kind() == "namespace_use_group") {
      for (Node g : named_children(c))
        if (g.kind() == "namespace_use_clause")
          if (auto u = use_clause(g, src, prefix, kind)) out.push_back(std::move(*u));
    } else if (c.kind() == "namespace_use_clause") {
      if (auto u = use_clause(c, src, std::nullopt, kind)) out.push_back(std::move(*u));
    }
  }
  return out;
}

std::vector<tarv_code_domain::ImportStmt> use_imports(const std::vector<UseClause>& clauses,
                                                      std::string_view file_qname,
                                                      const std::vector<OwnType>& own_types, uint32_t line) {
  std::vector<tarv_code_domain::ImportStmt> out;
  for (const UseClause& c : clauses) {
    if (c.kind == UseKind::Const) continue;
    size_t bs = c.path.rfind('\\');
    std::string module = bs == std::string::npos ? std::string() : replace_backslashes(std::string_view(c.path).substr(0, bs));
    std::string name = bs == std::string::npos ? c.path : c.path.substr(bs + 1);
    if (c.kind == UseKind::Class) {
      // The file's own type shadows the name the clause brings in; an alias
      // brings in a name of its own.
      const std::string& local = c.alias ? *c.alias : name;
      bool shadowed = false;
      for (const OwnType& t : own_types)
        if (ascii::iequals(t.name, local) && !ascii::iequals(t.ns, module)) {
          shadowed = true;
          break;
        }
      if (shadowed) continue;
    }
    tarv_code_domain::ImportTarget target;
    if (module.empty())
      target = tarv_code_domain::ImportTarget::Module{c.path, c.alias};
    else
      target = tarv_code_domain::ImportTarget::Symbol{std::move(module), std::move(name), c.alias, 0};
    out.push_back(tarv_code_domain::ImportStmt{std::string(file_qname), std::move(target), line});
  }
  return out;
}

void push_declared_type(Node decl, std::string_view src, std::string_view ns, std::vector<OwnType>& own) {
  std::string_view k = decl.kind();
  if (k != "class_declaration" && k != "interface_declaration" && k != "trait_declaration" &&
      k != "enum_declaration")
    return;
  Node name = decl.field(fields().name);
  if (name.is_null()) return;
  own.push_back(OwnType{std::string(ns), std::string(uc::trim(text(name, src)))});
}

namespace {

// The alias map of one scope from a `use` declaration's class clauses.
void add_uses(Node decl, PhpScope& scope, std::string_view src) {
  for (UseClause& c : use_clauses(decl, src)) {
    if (c.kind != UseKind::Class) continue;
    std::string key;
    if (c.alias) {
      key = *c.alias;
    } else {
      size_t bs = c.path.rfind('\\');
      key = bs == std::string::npos ? c.path : c.path.substr(bs + 1);
    }
    if (key.empty()) continue;
    scope.uses.insert_or_assign(ascii::lower(key), std::move(c.path));
  }
}

}  // namespace

void prescan_item(Node node, size_t scope, std::vector<std::pair<Node, size_t>>& candidates, FileCtx& f) {
  std::string_view k = node.kind();
  if (k == "class_declaration") {
    candidates.emplace_back(node, scope);
  } else if (k == "namespace_use_declaration" && scope < f.st.scopes.size()) {
    add_uses(node, f.st.scopes[scope], f.src);
  }
}

void prescan_scopes(FileCtx& f) {
  const Fields& fl = fields();
  f.st.scopes.clear();
  f.st.scopes.push_back(PhpScope{});
  size_t current = 0;
  std::vector<std::pair<Node, size_t>> candidates;
  for (Node c : named_children(f.root)) {
    if (c.kind() == "namespace_definition") {
      Node name = c.field(fl.name);
      std::string ns = name.is_null() ? std::string() : std::string(uc::trim(text(name, f.src)));
      Node body = c.field(fl.body);
      if (body.is_null()) {
        if (current != 0) f.st.scopes[current].end = c.start_byte();
        f.st.scopes.push_back(PhpScope{std::move(ns), {}, {}, c.start_byte()});
        current = f.st.scopes.size() - 1;
      } else {
        f.st.scopes.push_back(PhpScope{std::move(ns), {}, {}, c.start_byte(), c.end_byte()});
        size_t idx = f.st.scopes.size() - 1;
        for (Node b : named_children(body)) prescan_item(b, idx, candidates, f);
      }
    } else {
      prescan_item(c, current, candidates, f);
    }
  }
  recognise_models(candidates, f);
}

void prescan_own_types(FileCtx& f) {
  const Fields& fl = fields();
  std::string current;
  for (Node c : named_children(f.root)) {
    if (c.kind() == "namespace_definition") {
      Node name = c.field(fl.name);
      std::string ns =
          name.is_null() ? std::string() : replace_backslashes(strip_leading_backslashes(uc::trim(text(name, f.src))));
      Node body = c.field(fl.body);
      if (body.is_null()) {
        current = std::move(ns);
      } else {
        for (Node b : named_children(body)) push_declared_type(b, f.src, ns, f.st.own_types);
      }
    } else {
      push_declared_type(c, f.src, current, f.st.own_types);
    }
  }
}

}  // namespace tarv_parser_php
