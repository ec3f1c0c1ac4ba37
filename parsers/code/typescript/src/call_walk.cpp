#include "parsers/code/typescript/src/call_walk.h"

#include <algorithm>
#include <array>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/src/ascii.h"
#include "parsers/code/typescript/src/client_calls.h"
#include "parsers/code/typescript/src/local_const.h"
#include "parsers/code/typescript/src/readers.h"
#include "parsers/code/typescript/src/top_level.h"
#include "parsers/code/typescript/src/typeorm.h"

namespace tarv_parser_typescript {

using tarv_code_domain::CallQualifier;

namespace {

constexpr std::array<std::string_view, 29> kRepositoryMethods = {
    "find",    "findBy",     "findOne",   "findOneBy", "findOneOrFail", "findOneByOrFail", "findAndCount",
    "findAndCountBy", "count", "countBy",  "exists",    "existsBy",      "sum",             "average",
    "minimum", "maximum",    "save",      "insert",    "update",        "upsert",          "delete",
    "softDelete", "restore", "remove",    "increment", "decrement",     "preload",         "clear",
    "createQueryBuilder"};

constexpr std::array<std::string_view, 8> kUrlPrefixKeys = {"apipath",   "apiroot",    "basepath",    "apiprefix",
                                                            "urlprefix", "pathprefix", "apibasepath", "routeprefix"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& table, std::string_view s) {
  for (std::string_view t : table)
    if (t == s) return true;
  return false;
}

bool is_left_of_assignment(Node node, Node parent) {
  if (parent.is_null()) return false;
  std::string_view k = parent.kind();
  return (k == "assignment_expression" || k == "augmented_assignment_expression") && parent.field("left") == node;
}

struct Walker {
  std::string_view source;
  NodeId from;
  std::optional<NodeId> class_id;
  Acc& acc;
  bool foreign_this = false;  // `this` here is not the walked class's instance
  // The plain calls and calls on a plain name recorded (position in
  // `unresolved_calls`, the name's node) and every name the walked code may
  // declare: only a call of such a name can call a local.
  std::vector<std::pair<size_t, Node>> plain_calls{};
  absl::flat_hash_set<std::string_view> declared{};
  // Callees the grammar put under an operator (`await api.get<T>(url)`):
  // they are called, not read.
  absl::flat_hash_set<const void*> operator_callees{};

  void declarations(Node n, std::string_view k) {
    // Every node is asked: the length of its kind rules most out at once.
    std::string_view field;
    switch (k.size()) {
      case 12: field = k == "catch_clause" ? "parameter" : ""; break;
      case 14: field = k == "arrow_function" ? "parameter" : ""; break;
      case 16: field = k == "for_in_statement" ? "left" : ""; break;
      case 17: field = k == "class_declaration" ? "name" : ""; break;
      case 18: field = k == "required_parameter" || k == "optional_parameter" ? "pattern" : ""; break;
      case 19: field = k == "variable_declarator" ? "name" : ""; break;
      case 20: field = k == "function_declaration" ? "name" : ""; break;
      case 26: field = k == "abstract_class_declaration" ? "name" : ""; break;
      case 30: field = k == "generator_function_declaration" ? "name" : ""; break;
      default: return;
    }
    if (!field.empty()) add_bound_names(n.field(field), source, declared);
  }

  // Marks the calls of, or on, a parameter or local of the walked code;
  // `owner` is the function whose body was walked, when it is one.
  void mark_local_calls(Node owner) {
    if (plain_calls.empty()) return;
    if (!owner.is_null()) {
      add_bound_names(owner.field("parameters"), source, declared);
      add_bound_names(owner.field("parameter"), source, declared);
    }
    for (const auto& [at, callee] : plain_calls)
      if (declared.contains(text_of(callee, source)) && binds_locally(callee, source, acc.url_lookups.scopes))
        acc.unresolved_calls[at].calls_local = true;
  }

  // Whether a receiver begins with the word `this` or `super` (`this.a[0]`
  // too), read from the text so that a long chain is not descended again
  // for each of its calls.
  bool starts_at_this(Node obj) const {
    std::string_view t = source.substr(std::min<size_t>(obj.start_byte(), source.size()));
    auto continues_word = [](char c) {
      return tarv_core::ascii::is_alnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
    };
    for (std::string_view word : {std::string_view("this"), std::string_view("super")})
      if (t.starts_with(word) && (t.size() == word.size() || !continues_word(t[word.size()]))) return true;
    return false;
  }

  void call_record(Node call) {
    Node f = call_function(call);
    if (f.is_null()) return;
    if (!(f == call.field("function"))) operator_callees.insert(f.raw().id);
    CallQualifier q;
    if (f.kind() == "identifier") {
      q.v = CallQualifier::Bare{std::string(text_of(f, source))};
      plain_calls.push_back({acc.unresolved_calls.size(), f});
    } else if (f.kind() == "member_expression") {
      Node obj = f.field("object"), prop = f.field("property");
      if (obj.is_null() || prop.is_null()) return;
      std::string name(text_of(prop, source));
      std::string_view ok = obj.kind();
      // What a call on `this` reaches where `this` is not the class's
      // depends on the caller, which the file does not say: no site, so
      // that nothing binds it to the class of `from` or to its fields.
      if (foreign_this && starts_at_this(obj)) return;
      if (ok == "this") {
        q.v = CallQualifier::SelfMethod{std::move(name)};
      } else if (ok == "super") {
        q.v = CallQualifier::SuperMethod{std::move(name)};
      } else if (ok == "identifier") {
        q.v = CallQualifier::Attribute{std::string(text_of(obj, source)), std::move(name)};
        plain_calls.push_back({acc.unresolved_calls.size(), obj});
      } else {
        // In a text that is valid UTF-8 every node's text is: the receiver of
        // each call of a long chain is then not checked again whole.
        std::string_view receiver = acc.source_is_utf8 ? obj.text(source) : text_of(obj, source);
        q.v = CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(receiver), std::move(name)};
      }
    } else {
      return;
    }
    acc.unresolved_calls.push_back(UnresolvedCall{class_id, {from, std::move(q), row_of(call)}});
  }

  void typeorm_access(Node call) {
    if (!acc.typeorm.typeorm_in_scope) return;
    Node f = call.field("function"), args = call.field("arguments");
    if (f.is_null() || args.is_null()) return;
    bool access = false;
    if (f.kind() == "member_expression") {
      Node obj = f.field("object"), prop = f.field("property");
      if (obj.is_null() || prop.is_null()) return;
      std::string_view name = text_of(prop, source);
      access = name == "getRepository" || name == "getTreeRepository" ||
               (one_of(kRepositoryMethods, name) && is_entity_manager(obj, source));
    } else if (f.kind() == "identifier") {
      std::string_view name = text_of(f, source);
      access = name == "getRepository" || name == "getTreeRepository";
    }
    if (!access) return;
    if (auto entity = typeorm_model_arg(args, source)) emit_typeorm_access(*entity, from, acc);
  }

  // Whether the member is what its call calls, also where the grammar puts
  // an operator between them (`await api.get<T>(url)`).
  bool is_callee(Node member, Node parent) const {
    if (parent.is_null()) return false;
    if (parent.kind() == "call_expression") return parent.field("function") == member;
    return operator_callees.contains(member.raw().id);
  }

  void member_read(Node member, Node parent) {
    if (is_callee(member, parent)) return;
    Node obj = member.field("object"), prop = member.field("property");
    if (obj.is_null() || obj.kind() != "identifier" || prop.is_null() || prop.kind() != "property_identifier") return;
    std::string object(text_of(obj, source)), name(text_of(prop, source));
    if (!acc.member_ref_seen.insert({from, object, name}).second) return;
    acc.member_refs.push_back(MemberRef{from, std::move(object), std::move(name), row_of(member)});
  }

  void this_ref(Node member, Node parent) {
    if (!class_id) return;
    Node obj = member.field("object"), prop = member.field("property");
    if (obj.is_null() || obj.kind() != "this" || prop.is_null()) return;
    if (prop.kind() != "property_identifier" && prop.kind() != "private_property_identifier") return;
    if (!parent.is_null()) {
      std::string_view pk = parent.kind();
      if (is_callee(member, parent)) return;
      if (pk == "member_expression" && parent.field("object") == member) {
        Node pp = parent.field("property");
        if (pp.is_null()) return;
        std::string_view p = text_of(pp, source);
        if (p != "bind" && p != "call" && p != "apply") return;
      }
      if (is_left_of_assignment(member, parent)) return;
    }
    std::string name(text_of(prop, source));
    uint32_t row = row_of(member);
    auto [it, fresh] = acc.this_ref_index.try_emplace(IdName{from, name}, acc.this_refs.size());
    if (!fresh) {
      uint32_t& kept = acc.this_refs[it->second].line;
      if (row < kept) kept = row;
      return;
    }
    acc.this_refs.push_back(ThisRef{from, *class_id, std::move(name), row});
  }

  void url_prefix_mention(Node node, Node parent) {
    Node name;
    std::string_view k = node.kind();
    if (k == "pair_pattern") {
      name = node.field("key");
      if (name.is_null() || name.kind() != "property_identifier") return;
    } else if (k == "shorthand_property_identifier_pattern") {
      name = node;
    } else {
      if (is_left_of_assignment(node, parent)) return;
      name = node.field("property");
      if (name.is_null() || (name.kind() != "property_identifier" && name.kind() != "private_property_identifier"))
        return;
    }
    std::string_view written = text_of(name, source);
    if (!is_url_prefix_key(prefix_name_key(written))) return;
    acc.url_prefix_refs.push_back(UrlPrefixRef{from, std::string(written), node.start_byte()});
  }

  void examine(Node n, Node parent) {
    std::string_view k = n.kind();
    declarations(n, k);
    if (k == "call_expression") {
      call_record(n);
      try_detect_endpoint(n, source, from, class_id, acc);
      typeorm_access(n);
    } else if (k == "member_expression") {
      member_read(n, parent);
      this_ref(n, parent);
      url_prefix_mention(n, parent);
    } else if (k == "pair_pattern" || k == "shorthand_property_identifier_pattern") {
      url_prefix_mention(n, parent);
    }
  }
};

// The function expressions a call runs with the caller's `this`:
// `function () {}.bind(this)` (or `.call(this)`, `.apply(this)`), and one
// passed with `this` as the argument after it (`list.forEach(function () {},
// this)`). Their `this` stays the one around the call.
void keep_this_of_functions(Node call, std::string_view source, tarv_ts::Cursor& cursor,
                            absl::flat_hash_set<const void*>& kept) {
  Node args = call.field("arguments");
  if (args.is_null()) return;
  Node prev;
  Node first_arg;
  cursor.reset(args);
  if (cursor.goto_first_child()) {
    do {
      Node a = cursor.node();
      if (!a.is_named() || a.kind() == "comment") continue;
      if (first_arg.is_null()) first_arg = a;
      if (a.kind() == "this" && !prev.is_null()) kept.insert(prev.raw().id);
      prev = function_value(a);
    } while (cursor.goto_next_sibling());
  }
  if (first_arg.is_null() || first_arg.kind() != "this") return;
  Node f = call.field("function");
  if (f.is_null() || f.kind() != "member_expression") return;
  Node prop = f.field("property");
  if (prop.is_null()) return;
  std::string_view p = text_of(prop, source);
  if (p != "bind" && p != "call" && p != "apply") return;
  if (Node fn = function_value(f.field("object")); !fn.is_null()) kept.insert(fn.raw().id);
}

// A function that stores itself as a member of `this` (`this.onDone =
// function () {}`) is called as a method of the instance.
void keep_this_of_member_function(Node assignment, absl::flat_hash_set<const void*>& kept) {
  Node left = assignment.field("left");
  if (left.is_null() || left.kind() != "member_expression") return;
  if (Node obj = left.field("object"); obj.is_null() || obj.kind() != "this") return;
  if (Node fn = function_value(assignment.field("right")); !fn.is_null()) kept.insert(fn.raw().id);
}

// Whether a function declares its `this` of the class named `class_name`
// (`function (this: Subscriber<T>, v) {}`).
bool declares_this_of(Node fn, std::string_view class_name, std::string_view source) {
  Node first = first_named_non_comment(fn.field("parameters"));
  if (first.is_null() || (first.kind() != "required_parameter" && first.kind() != "optional_parameter")) return false;
  if (Node pattern = first.field("pattern"); pattern.is_null() || pattern.kind() != "this") return false;
  Node type = first.field("type");
  if (type.is_null()) return false;
  std::optional<std::string_view> named = annotated_class_type(type, source);
  return named && !class_name.empty() && *named == class_name;
}

// Declarations with their own scope of attribution are not walked into. The
// grammar calls a class expression "class". A method written in an object
// literal has no node of its own: its calls are made on behalf of the code
// around it, like those of an arrow function.
bool not_entered(std::string_view k, Node parent) {
  if (k == "method_definition") return parent.is_null() || parent.kind() != "object";
  return k == "class" || k == "class_declaration" || k == "abstract_class_declaration" || k == "function_declaration";
}

}  // namespace

bool is_entity_manager(Node node, std::string_view source) {
  std::string_view name;
  if (node.kind() == "identifier") {
    name = text_of(node, source);
  } else if (node.kind() == "member_expression") {
    Node prop = node.field("property");
    if (prop.is_null()) return false;
    name = text_of(prop, source);
  } else {
    return false;
  }
  std::string lower = tarv_core::ascii::lower(name);
  return lower.ends_with("manager") && lower.find("mongo") == std::string::npos;
}

std::string prefix_name_key(std::string_view name) {
  if (!name.empty() && name.front() == '#') name.remove_prefix(1);
  std::string key;
  key.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

bool is_url_prefix_key(std::string_view key) { return one_of(kUrlPrefixKeys, key); }

void collect_calls_in(Node body, std::string_view source, NodeId from, std::optional<NodeId> class_id, Acc& acc) {
  if (body.is_null()) return;
  Walker w{source, from, class_id, acc};
  struct Item {
    Node node;
    Node parent;
    // `this` there is not the class's: it is the object literal in a method
    // of one, and whatever the caller passes in a `function`.
    bool foreign_this;
  };
  // Only a member expression looks at its parent, so the (costly) parent of
  // the starting node is asked for only then.
  std::vector<Item> stack;
  stack.push_back({body, body.kind() == "member_expression" ? body.parent() : Node(), false});
  // Function expressions seen bound to the `this` around them.
  absl::flat_hash_set<const void*> keeps_this;
  auto class_name = [&]() -> std::string_view {
    return class_id ? acc.nav.node_names.find_text(*class_id).value_or(std::string_view()) : std::string_view();
  };
  tarv_ts::Cursor cursor(body);
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    std::string_view k = it.node.kind();
    if (not_entered(k, it.parent)) {
      w.declarations(it.node, k);
      continue;
    }
    bool foreign_this = it.foreign_this;
    if (k == "method_definition") {
      foreign_this = true;
    } else if (class_id &&
               (k == "function_expression" || k == "generator_function" || k == "generator_function_declaration")) {
      if (keeps_this.erase(it.node.raw().id) == 0 && !declares_this_of(it.node, class_name(), source))
        foreign_this = true;
    }
    // Outside a class no `this` is known, nested or not.
    w.foreign_this = foreign_this && class_id;
    w.class_id = foreign_this ? std::nullopt : class_id;
    w.examine(it.node, it.parent);
    if (class_id && k == "call_expression") keep_this_of_functions(it.node, source, cursor, keeps_this);
    if (class_id && k == "assignment_expression") keep_this_of_member_function(it.node, keeps_this);
    cursor.reset(it.node);
    if (!cursor.goto_first_child()) continue;
    do {
      Node c = cursor.node();
      if (c.is_named()) stack.push_back({c, it.node, foreign_this});
    } while (cursor.goto_next_sibling());
  }
  w.mark_local_calls(w.plain_calls.empty() ? Node() : body.parent());
}

}  // namespace tarv_parser_typescript
