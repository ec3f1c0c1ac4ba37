// Names local to a body, and the declared or inferred class of each field
// of a container, for the call binding.
#include "parsers/code/dart/src/steps.h"

namespace tarv_parser_dart {
namespace {

using SK = SelectorPart::Kind;

bool is_builtin_type(std::string_view t) {
  for (std::string_view b : {"int", "num", "Map", "Set", "bool", "List", "Null", "Never", "double", "String", "Object",
                             "Future", "Stream", "dynamic", "Iterable", "Function", "FutureOr"})
    if (t == b) return true;
  return false;
}

void add(NameSet& names, Node n, std::string_view src) {
  if (!n.is_null()) names.insert(std::string(text_of(n, src)));
}

// The identifiers a destructuring pattern binds.
void pattern_names(Node pattern, std::string_view src, NameSet& names) {
  std::vector<Node> stack{pattern};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "identifier") {
      std::string_view t = text_of(n, src);
      if (t != "_") names.insert(std::string(t));
    }
    Kids kids = named_children(n);
    for (size_t i = kids.size(); i-- > 0;) {
      std::string_view ck = kids[i].kind();
      if (ck == "type_identifier" || ck == "type_arguments" || ck == "label") continue;
      stack.push_back(kids[i]);
    }
  }
}

// The class a value creates, `kids[at]` being its first node and the
// following ones the rest of it.
std::optional<std::string> created_class(const Kids& kids, size_t at, std::string_view src) {
  if (kids.size() <= at) return std::nullopt;
  Node value = kids[at];
  std::string_view vk = value.kind();
  if (vk == "identifier") {
    std::string_view head = text_of(value, src);
    size_t i = at + 1, selectors = 0, members = 0;
    std::string_view member;
    SK last = SK::Other;
    for (; i < kids.size() && kids[i].kind() == "selector"; ++i, ++selectors) {
      SelectorPart p = selector_part(kids[i], src);
      if (p.kind == SK::Other) return std::nullopt;
      if (p.kind == SK::Member) {
        ++members;
        member = p.name;
      }
      last = p.kind;
    }
    for (; i < kids.size(); ++i)
      if (kids[i].kind() != "cascade_section") return std::nullopt;
    if (selectors == 0 || last != SK::Args || members > 1) return std::nullopt;
    if (is_dart_class_name(head)) return std::string(head);
    if (members == 1 && is_dart_class_name(member)) return std::string(member);
    return std::nullopt;
  }
  if (vk == "new_expression" || vk == "const_object_expression") {
    std::optional<std::string> type;
    bool dot = false;
    for (Node k : all_children(value)) {
      std::string_view kk = k.kind();
      if (kk == "arguments") break;
      bool named_type = kk == "type_identifier" || (kk == "identifier" && dot);
      if (named_type && is_dart_class_name(text_of(k, src))) type = std::string(text_of(k, src));
      dot = kk == ".";
    }
    return type;
  }
  return std::nullopt;
}

std::optional<std::string> dart_initialiser_type(Node item, std::string_view src) {
  return created_class(named_children(item), 1, src);
}

enum class TypeState { Declared, Excluded, Inferred };
struct DeclaredType {
  TypeState state = TypeState::Inferred;
  std::string_view name;
};

// The type written among `kids[0, end)` before a declaration's names.
DeclaredType declared_type(const Kids& kids, size_t end, std::string_view src) {
  DeclaredType out;
  bool seen = false;
  for (size_t i = 0; i < end && i < kids.size(); ++i) {
    std::string_view kind = kids[i].kind();
    if (kind == "void_type" || kind == "record_type" || kind == "function_type") return {TypeState::Excluded, {}};
    if (kind == "type_identifier") {
      out.name = text_of(kids[i], src);
      seen = true;
      continue;
    }
    if (kind == "initialized_identifier_list" || kind == "static_final_declaration_list") break;
  }
  if (seen) out.state = is_builtin_type(out.name) ? TypeState::Excluded : TypeState::Declared;
  return out;
}

// The class of the variable named by `kids[name_at]`: the declared one, else
// with `infer` the one its value creates.
std::string variable_class(const Kids& kids, size_t name_at, bool infer, std::string_view src) {
  DeclaredType d = declared_type(kids, name_at, src);
  if (d.state == TypeState::Declared) return std::string(d.name);
  if (d.state == TypeState::Excluded || !infer) return {};
  Kids value;  // up to the next declarator of the same declaration
  for (size_t i = name_at + 1; i < kids.size() && kids[i].kind() != "initialized_identifier"; ++i)
    value.push_back(kids[i]);
  auto t = created_class(value, 0, src);
  return t && !is_builtin_type(*t) ? std::move(*t) : std::string();
}

// Two declarations of one name that disagree leave it without a class.
void put_type(LocalTypes& types, std::string_view name, std::string type) {
  auto [it, fresh] = types.try_emplace(std::string(name), type);
  if (!fresh && it->second != type) it->second.clear();
}

// The class of the variable `name` declared by `owner`, and of the further
// names of the same declaration (`Foo a = x, b = y;` declares b a Foo too).
// `infer` is off for a loop variable, whose value is the loop's iterable.
void note_types(LocalTypes* types, Node owner, Node name, std::string_view src, bool infer = true) {
  if (!types || name.is_null()) return;
  Kids kids = named_children(owner);
  size_t at = 0;
  while (at < kids.size() && kids[at] != name) ++at;
  put_type(*types, text_of(name, src), variable_class(kids, at, infer, src));
  DeclaredType d = declared_type(kids, at, src);
  for (size_t i = at + 1; i < kids.size(); ++i) {
    if (kids[i].kind() != "initialized_identifier") continue;
    std::string t;
    if (d.state == TypeState::Declared) t = std::string(d.name);
    if (d.state == TypeState::Inferred) t = dart_initialiser_type(kids[i], src).value_or("");
    if (is_builtin_type(t)) t.clear();
    put_type(*types, text_of(declarator_name(kids[i]), src), std::move(t));
  }
}

void param_names(Node list, std::string_view src, NameSet& names, LocalTypes* types) {
  for (Node p : named_children(list)) {
    std::string_view k = p.kind();
    if (k == "optional_formal_parameters") {
      param_names(p, src, names, types);  // optional parameters never nest further
    } else if (k == "formal_parameter") {
      Node n = p.field("name");
      if (n.is_null()) n = first_named_child_of_kind(p, "identifier");
      add(names, n, src);
      note_types(types, p, n, src);
    }
  }
}

bool is_param_owner(std::string_view k) {
  return k == "setter_signature" || k == "function_signature" || k == "operator_signature" ||
         k == "constructor_signature" || k == "factory_constructor_signature" ||
         k == "constant_constructor_signature";
}

}  // namespace

bool is_dart_class_name(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == '_') ++i;
  return i < text.size() && text[i] >= 'A' && text[i] <= 'Z';
}

NameSet local_names(Node signature, Node body, std::string_view src, LocalTypes* types) {
  NameSet names;
  if (!signature.is_null()) {
    Kids considered;
    std::string_view sk = signature.kind();
    if (sk == "setter_signature" || sk == "function_signature")
      considered.push_back(signature);
    else
      considered = named_children(signature);
    for (Node s : considered) {
      if (!is_param_owner(s.kind())) continue;
      for (Node l : named_children(s))
        if (l.kind() == "formal_parameter_list") param_names(l, src, names, types);
    }
  }
  if (body.is_null()) return names;
  // Every node of the body once, by cursor; the set does not depend on order.
  tarv_ts::walk_preorder(body, [&](Node n) {
    if (!n.is_named()) return false;
    std::string_view k = n.kind();
    if (k == "initialized_identifier") {
      add(names, declarator_name(n), src);
    } else if (k == "initialized_variable_definition" || k == "for_loop_parts") {
      add(names, n.field("name"), src);
      note_types(types, n, n.field("name"), src, k != "for_loop_parts");
    } else if (k == "function_signature") {
      add(names, n.field("name"), src);
    } else if (k == "variable_pattern") {
      add(names, first_named_child_of_kind(n, "identifier"), src);
    } else if (k == "catch_clause") {
      Node params = first_named_child_of_kind(n, "catch_parameters");
      int seen = 0;
      for (Node id : named_children(params))
        if (id.kind() == "identifier" && seen++ < 2) add(names, id, src);
    } else if (k == "formal_parameter_list") {
      param_names(n, src, names, types);
      return false;
    } else if (k == "map_pattern" || k == "list_pattern" || k == "record_pattern" || k == "object_pattern") {
      Node parent = n.parent();
      std::string_view pk = parent.is_null() ? std::string_view() : parent.kind();
      if (pk == "for_loop_parts" || pk == "pattern_variable_declaration") pattern_names(n, src, names);
    }
    return true;
  });
  return names;
}

void collect_dart_field_types(Node body, NodeId owner, FileCtx& f) {
  for (const ClassMember& m : f.members_of(body)) {
    Node decl = m.kids[0];
    if (decl.kind() != "declaration") continue;
    Kids all = all_children(decl);
    auto [state, declared] = declared_type(all, all.size(), f.src);
    if (state == TypeState::Excluded) continue;
    for (Node list : named_children(decl)) {
      std::string_view lk = list.kind();
      std::string_view item_kind;
      if (lk == "initialized_identifier_list")
        item_kind = "initialized_identifier";
      else if (lk == "static_final_declaration_list")
        item_kind = "static_final_declaration";
      else
        continue;
      for (Node item : named_children(list)) {
        if (item.kind() != item_kind) continue;
        Node name = declarator_name(item);
        if (!is(name, "identifier")) continue;
        std::string_view field = text_of(name, f.src);
        if (state == TypeState::Declared) {
          f.st.nav.record_field_type(owner, field, declared);
        } else if (auto t = dart_initialiser_type(item, f.src); t && !is_builtin_type(*t)) {
          f.st.nav.record_field_type(owner, field, *t);
        }
      }
    }
  }
}

}  // namespace tarv_parser_dart
