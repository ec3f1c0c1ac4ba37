// Functions, methods (in class bodies and out of line), prototypes, using
// declarations, and what a function body records: call sites, the types of
// parameters and locals, and the usings written inside it.
//
// An out-of-line member whose class is not declared in the file gets a
// provisional qname under the class as a header of the same directory or
// namespace would name it; the language build re-homes it later, reading
// the owner from its navigation name ("Owner::member").
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/c_cpp/src/steps.h"

namespace tarv_parser_c_cpp {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::NavFact;
using tarv_ts::text_of;

// A qualifier may end a line (`vector<T>::` above `reserve(...)`); the
// white space after each "::" is no part of the name.
std::string close_scopes(std::string name) {
  size_t out = 0;
  for (size_t i = 0; i < name.size();) {
    name[out++] = name[i++];
    if (out >= 2 && name[out - 1] == ':' && name[out - 2] == ':')
      while (i < name.size() && tarv_core::ascii::is_space(name[i])) ++i;
  }
  name.resize(out);
  return name;
}

// Follows declarators down to the one that names the declaration.
Node follow_declarator(Node n) {
  for (;;) {
    std::string_view k = n.kind();
    if (k == "pointer_declarator" || k == "attributed_declarator") {
      Node d = n.field(field_ids(n).declarator);
      n = d.is_null() ? n.named_child(0) : d;
    } else if (k == "reference_declarator") {
      n = n.named_child(0);
    } else {
      return n;
    }
    if (n.is_null()) return n;
  }
}

// Whether a definition's declarator declares a function: its chain reaches
// a function declarator, or a conversion operator's. A macro the grammar
// cannot expand makes it read `class API Name { … }`, or a macro line
// before `namespace x { … }`, as a definition whose declarator is a bare
// name; that is no function.
bool declares_function(Node n) {
  while (!n.is_null()) {
    std::string_view k = n.kind();
    if (k == "function_declarator" || k == "operator_cast") return true;
    if (k == "qualified_identifier") {
      n = n.field(field_ids(n).name);
    } else if (Node d = n.field(field_ids(n).declarator); !d.is_null()) {
      n = d;
    } else if (k == "reference_declarator" || k == "parenthesized_declarator") {
      n = n.named_child(0);
    } else {
      return false;
    }
  }
  return false;
}

// The type_table entry an out-of-line owner names, searched from the
// innermost enclosing namespace outwards.
const std::pair<NodeId, std::string>* bind_owner(const Acc& acc, std::string_view ns, std::string_view owner) {
  std::string_view prefix = ns;
  while (!prefix.empty()) {
    if (auto it = acc.type_table.find(join(prefix, owner)); it != acc.type_table.end()) return &it->second;
    size_t cut = prefix.rfind("::");
    prefix = cut == std::string_view::npos ? std::string_view() : prefix.substr(0, cut);
  }
  auto it = acc.type_table.find(std::string(owner));
  return it == acc.type_table.end() ? nullptr : &it->second;
}

void record_param(Node p, std::string_view src, NodeId fn, Acc& acc) {
  std::string_view k = p.kind();
  if (k != "parameter_declaration" && k != "optional_parameter_declaration" && k != "variadic_parameter_declaration")
    return;
  Node type = p.field(field_ids(p).type);
  Node decl = p.field(field_ids(p).declarator);
  if (type.is_null() || decl.is_null()) return;
  // A function pointer is a value of the function's own, of no type a
  // call on it could reach.
  if (auto name = function_pointer_name(decl, src)) {
    acc.nav.record_local_type(fn, *name, "");
    return;
  }
  auto t = simple_type(type, src, acc.template_params);
  if (!t) return;
  if (auto name = declared_name(decl, src)) acc.nav.record_local_type(fn, *name, *t);
}

// The texts come from `utf8`: a callee `a.f().g()` holds every receiver
// before it, so checking each one's text again would cost the square of the
// chain's length.
CallQualifier call_qualifier(Node fn, const tarv_parser_kit::Utf8Ranges& utf8) {
  std::string_view k = fn.kind();
  std::string_view text = utf8.text_of(fn);
  if (k == "identifier") return CallQualifier::Bare{std::string(text)};
  if (k == "qualified_identifier") {
    const std::string name = close_scopes(std::string(text));
    size_t cut = name.rfind("::");
    if (cut == std::string::npos) return CallQualifier::Bare{name};
    return CallQualifier::Attribute{name.substr(0, cut), name.substr(cut + 2)};
  }
  if (k == "field_expression") {
    std::string_view arg = utf8.text_of(fn.field(field_ids(fn).argument));
    std::string field(utf8.text_of(fn.field(field_ids(fn).field)));
    if (arg == "this") return CallQualifier::SelfMethod{std::move(field)};
    return CallQualifier::Attribute{tarv_code_domain::receiver_text(arg), std::move(field)};
  }
  return CallQualifier::ComplexReceiver{tarv_code_domain::receiver_text(text), ""};
}

// The type an `auto` declarator takes from its initialiser.
std::string auto_type(Node value, std::string_view src, const std::vector<std::string>& params) {
  std::string_view k = value.kind();
  if (k == "call_expression") {
    Node fn = value.field(field_ids(value).function);
    std::string_view fk = fn.kind();
    if (fk == "identifier" || fk == "template_type" || fk == "type_identifier" || fk == "qualified_identifier")
      return simple_type(fn, src, params).value_or("");
    if (fk == "template_function") return std::string(text_of(fn.field(field_ids(fn).name), src));
    return "";
  }
  if (k == "new_expression" || k == "compound_literal_expression")
    return simple_type(value.field(field_ids(value).type), src, params).value_or("");
  return "";
}

// Pushes the named children of `n` that a body scan enters: lambdas and
// local function definitions are never scanned.
void push_scanned(std::vector<Node>& stack, Node n) {
  for (Node c : tarv_ts::named_children(n)) {
    std::string_view k = c.kind();
    if (k != "lambda_expression" && k != "function_definition") stack.push_back(c);
  }
}

// `Type name(a, b);` in a body, its arguments plain names, is read by the
// grammar as the prototype of a function `name` taking the types a and b.
// When every one of those names is a parameter or local the function
// declares, no type can be meant: the declaration is a variable initialised
// from those values. The name and the arguments, for a function declarator
// of that shape.
std::optional<std::pair<std::string, std::vector<std::string_view>>> direct_init(Node d, std::string_view src) {
  if (d.kind() != "function_declarator") return std::nullopt;
  Node name = d.field(field_ids(d).declarator);
  if (name.is_null() || name.kind() != "identifier") return std::nullopt;
  std::vector<std::string_view> args;
  for (Node p : tarv_ts::named_children(d.field(field_ids(d).parameters))) {
    Node type = p.field(field_ids(p).type);
    if (p.kind() != "parameter_declaration" || !p.field(field_ids(p).declarator).is_null() || type.is_null() ||
        type.kind() != "type_identifier" || p.named_child_count() != 1)
      return std::nullopt;
    args.push_back(text_of(type, src));
  }
  if (args.empty()) return std::nullopt;
  return std::make_pair(std::string(text_of(name, src)), std::move(args));
}

void scan_local_types(Node body, std::string_view src, NodeId fn, std::string_view ns,
                      std::vector<std::string> declared, Acc& acc) {
  // Variables read as prototypes, with their type, settled once every
  // name of the body is known.
  std::vector<std::tuple<std::string, std::string, std::vector<std::string_view>>> pending;
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "declaration") {
      Node type = n.field(field_ids(n).type);
      if (!type.is_null()) {
        if (type.kind() == "placeholder_type_specifier") {
          for (Node d : declarators(n)) {
            auto name = declared_name(d, src);
            if (name) declared.push_back(*name);
            if (!name || d.kind() != "init_declarator") continue;
            Node value = d.field(field_ids(d).value);
            acc.nav.record_local_type(fn, *name, value.is_null() ? "" : auto_type(value, src, acc.template_params));
          }
        } else {
          const auto t = simple_type(type, src, acc.template_params);
          for (Node d : declarators(n)) {
            auto plain = declared_name(d, src);
            if (plain) declared.push_back(*plain);
            if (auto name = function_pointer_name(d, src)) acc.nav.record_local_type(fn, *name, "");
            else if (plain && t) acc.nav.record_local_type(fn, *plain, *t);
            else if (auto init = t && !t->empty() ? direct_init(d, src) : std::nullopt)
              pending.emplace_back(std::move(init->first), *t, std::move(init->second));
          }
        }
      }
    } else if (k == "catch_clause") {
      for (Node p : tarv_ts::named_children(n.field(field_ids(n).parameters))) {
        record_param(p, src, fn, acc);
        if (auto name = declared_name(p.field(field_ids(p).declarator), src)) declared.push_back(*name);
      }
    } else if (k == "for_range_loop") {
      Node type = n.field(field_ids(n).type);
      Node decl = n.field(field_ids(n).declarator);
      if (!type.is_null() && !decl.is_null()) {
        if (auto name = declared_name(decl, src)) {
          declared.push_back(*name);
          if (type.kind() == "placeholder_type_specifier") acc.nav.record_local_type(fn, *name, "");
          else if (auto t = simple_type(type, src, acc.template_params)) acc.nav.record_local_type(fn, *name, *t);
        }
      }
    } else if (k == "using_declaration") {
      record_using(n, src, ns, acc);
    }
    push_scanned(stack, n);
  }
  if (pending.empty()) return;
  std::sort(declared.begin(), declared.end());
  for (const auto& [name, type, args] : pending)
    if (std::all_of(args.begin(), args.end(),
                    [&](std::string_view a) { return std::binary_search(declared.begin(), declared.end(), a); }))
      acc.nav.record_local_type(fn, name, type);
}

void scan_calls(Node body, const tarv_parser_kit::Utf8Ranges& utf8, NodeId fn, Acc& acc) {
  std::vector<Node> stack{body};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.kind() == "call_expression") {
      if (Node callee = n.field(field_ids(n).function); !callee.is_null())
        acc.calls.push_back(tarv_code_domain::CallSite{fn, call_qualifier(callee, utf8), n.start_row()});
    }
    push_scanned(stack, n);
  }
}

bool name_char(char c) { return tarv_core::ascii::is_alnum(c) || c == '_' || c == ':' || c == '~'; }

// Where the qualified identifier that ends at `end` of `text` starts:
// identifier characters, "::" and "~", template arguments in balanced angle
// brackets (anything goes inside them), and white space only after a "::".
size_t qualified_start(std::string_view text, size_t end) {
  size_t i = end;
  while (i > 0) {
    char c = text[i - 1];
    if (name_char(c)) {
      --i;
    } else if (c == '>') {
      size_t depth = 0, j = i;
      for (; j > 0; --j) {
        if (text[j - 1] == '>') ++depth;
        else if (text[j - 1] == '<' && --depth == 0) break;
      }
      if (j == 0) break;
      i = j - 1;
    } else if (tarv_core::ascii::is_space(c)) {
      size_t j = i;
      while (j > 0 && tarv_core::ascii::is_space(text[j - 1])) --j;
      if (j < 2 || text.substr(j - 2, 2) != "::") break;
      i = j;
    } else {
      break;
    }
  }
  return i;
}

// The first "(" outside template arguments: where a parameter list would
// start.
size_t params_start(std::string_view text, size_t from = 0) {
  size_t depth = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '<') ++depth;
    else if (text[i] == '>' && depth > 0) --depth;
    else if (text[i] == '(' && depth == 0) return i;
  }
  return text.size();
}

// Where the name of the operator whose keyword starts at `at` ends: after
// "()" for the call operator, before the parameter list for every other
// one. A conversion operator keeps its type with its spaces and template
// arguments (`operator Matcher<T(int)>`); a symbol's "<" opens nothing.
size_t operator_end(std::string_view text, size_t at) {
  size_t i = at + 8;
  while (i < text.size() && tarv_core::ascii::is_space(text[i])) ++i;
  if (text.substr(i).starts_with("()")) return i + 2;
  if (i < text.size() && name_char(text[i])) return params_start(text, i);
  size_t open = text.find('(', i);
  return open == std::string_view::npos ? text.size() : open;
}

// The name a declarator's text ends with. Error recovery can fold a macro
// and the return type in front of the name (`LIB_API Cardinality AtLeast`
// reads as a qualified identifier whose "::" is missing), so only the
// trailing qualified identifier before any parameter list names the
// function. An operator keeps its whole name from its qualifiers on.
std::string_view trailing_name(std::string_view text) {
  for (size_t at = text.find("operator"); at != std::string_view::npos; at = text.find("operator", at + 1)) {
    size_t after = at + 8;
    bool word = (at == 0 || !name_char(text[at - 1]) || text[at - 1] == ':') &&
                (after == text.size() || !(tarv_core::ascii::is_alnum(text[after]) || text[after] == '_'));
    if (!word) continue;
    size_t from = qualified_start(text, at);
    return tarv_core::unicode::trim(text.substr(from, operator_end(text, at) - from));
  }
  text = tarv_core::unicode::trim(text.substr(0, params_start(text)));
  return text.substr(qualified_start(text, text.size()));
}

// `inline Num::operator bool() const { … }`: a specifier before an
// out-of-line conversion operator makes the grammar read `Num::operator` as
// the return type and the target type as the declarator's name. The
// qualified `operator` the type then ends with, else nothing.
std::optional<std::string_view> misread_conversion_owner(Node definition, std::string_view src) {
  Node type = definition.field(field_ids(definition).type);
  if (type.is_null() || type.kind() != "qualified_identifier") return std::nullopt;
  Node name = type.field(field_ids(type).name);
  if (name.is_null() || name.kind() != "type_identifier" || text_of(name, src) != "operator") return std::nullopt;
  return text_of(type, src);
}

// The one name a misread parameter list "(name)" holds.
std::optional<std::string_view> parenthesised_name(Node misread, std::string_view src) {
  Node params = misread.field(field_ids(misread).parameters);
  if (params.is_null() || params.named_child_count() != 1) return std::nullopt;
  Node p = params.named_child(0);
  if (p.kind() != "parameter_declaration" || !p.field(field_ids(p).declarator).is_null()) return std::nullopt;
  Node type = p.field(field_ids(p).type);
  if (type.is_null() || type.kind() != "type_identifier" || p.named_child_count() != 1) return std::nullopt;
  return text_of(type, src);
}

}  // namespace

std::string extract_func_name(Node declarator, std::string_view src) {
  Node n = declarator;
  while (n.kind() != "operator_cast") {
    if (Node d = n.field(field_ids(n).declarator); !d.is_null()) {
      if (n.kind() == "function_declarator" && d.kind() == "function_declarator") {
        // No function returns a function: this is `T (name)(…)` with a
        // qualified T, read as a function T whose parameter list is "(name)".
        if (auto real = parenthesised_name(d, src)) return std::string(*real);
      }
      n = d;
    } else if ((n.kind() == "reference_declarator" || n.kind() == "parenthesized_declarator") &&
               !n.named_child(0).is_null()) {
      // `int (max)() { … }`, parenthesised against a function-like macro.
      n = n.named_child(0);
    } else {
      break;
    }
  }
  std::string_view k = n.kind();
  std::string_view text = text_of(n, src);
  if (k == "identifier" || k == "destructor_name" || k == "field_identifier") return std::string(text);
  return std::string(trailing_name(text));
}

bool is_static(Node node, std::string_view src) {
  for (Node c : tarv_ts::named_children(node))
    if (c.kind() == "storage_class_specifier" && tarv_core::unicode::trim(text_of(c, src)) == "static") return true;
  return false;
}

void visit_function(Walk& w, const Task& t) {
  Node declarator = t.node.field(field_ids(t.node).declarator);
  if (!declares_function(declarator)) return;
  std::string name = extract_func_name(declarator, w.f.src);
  if (auto owner = misread_conversion_owner(t.node, w.f.src)) name = std::string(*owner) + " " + name;
  name = strip_template_args(close_scopes(std::move(name)));
  if (name.empty()) return;
  const WalkScope& scope = w.scopes[t.scope];
  size_t cut = name.rfind("::");
  if (cut == std::string::npos || cut == 0 || cut + 2 == name.size()) {
    std::string qname = join(scope.qname, name);
    NodeId id = w.f.id(nk::FUNCTION, qname);
    if (w.acc.push_node(
            tarv_core::Node{id, w.f.repo, tarv_core::Confidence::Strong, entity_cells(t.node, t.place, w.f)})) {
      w.acc.edges.push_back(tarv_core::Edge{scope.container, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
      w.acc.nav.record(id, name, qname, nk::FUNCTION, scope.container);
      w.acc.count(kAnonNs, scope.in_anon_ns);
      w.acc.count(kExternC, scope.in_extern_c);
    }
    if (scope.in_anon_ns || is_static(t.node, w.f.src)) w.acc.fact(NavFact::InternalFn{name});
    visit_callable(t.node, w.f, id, scope.ns, w.acc);
    return;
  }
  std::string owner = name.substr(0, cut);
  std::string member = name.substr(cut + 2);
  std::string qname, nav_name;
  NodeId parent;
  if (const auto* hit = bind_owner(w.acc, scope.ns, owner)) {
    w.acc.count(kBoundInFile);
    qname = join(hit->second, member);
    nav_name = member;
    parent = hit->first;
  } else {
    w.acc.count(kProvisional);
    std::string qowner = join(scope.ns, owner);
    if (qowner.find("::") == std::string::npos && !w.f.dir_prefix.empty()) qowner = join(w.f.dir_prefix, qowner);
    qname = join(qowner, member);
    nav_name = name;
    parent = scope.container;
  }
  NodeId id = w.f.id(nk::METHOD, qname);
  if (w.acc.push_node(tarv_core::Node{id, w.f.repo, tarv_core::Confidence::Strong, entity_cells(t.node, t.place, w.f)})) {
    w.acc.edges.push_back(tarv_core::Edge{parent, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
    w.acc.nav.record(id, nav_name, qname, nk::METHOD, parent);
  }
  visit_callable(t.node, w.f, id, scope.ns, w.acc);
}

void visit_method(Walk& w, const Task& t) {
  const ClassCtx* cls = w.cls(t.cls);
  Node declarator = t.node.field(field_ids(t.node).declarator);
  if (cls == nullptr || !declares_function(declarator)) return;
  std::string name = strip_template_args(extract_func_name(declarator, w.f.src));
  if (name.empty()) return;
  std::string qname = join(cls->qname, name);
  NodeId id = w.f.id(nk::METHOD, qname);
  if (w.acc.push_node(tarv_core::Node{id, w.f.repo, tarv_core::Confidence::Strong, entity_cells(t.node, t.place, w.f)})) {
    w.acc.edges.push_back(tarv_core::Edge{cls->id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
    w.acc.nav.record(id, name, qname, nk::METHOD, cls->id);
  }
  visit_callable(t.node, w.f, id, w.scopes[t.scope].ns, w.acc);
}

void visit_declaration(Walk& w, const Task& t) {
  Place inner{t.node, t.place.parent};
  for (Node c : tarv_ts::named_children(t.node)) {
    std::string_view k = c.kind();
    if (k == "class_specifier" || k == "union_specifier" || k == "struct_specifier")
      w.schedule(Task{Task::Op::One, c, inner, t.scope, -1, 0});
  }
  Task facts = t;
  facts.op = Task::Op::DeclFacts;
  w.schedule(facts);
}

void declaration_facts(Walk& w, const Task& t) {
  const WalkScope& scope = w.scopes[t.scope];
  bool local = scope.in_anon_ns || is_static(t.node, w.f.src);
  for (Node d : declarators(t.node)) {
    Node n = follow_declarator(d);
    if (n.is_null() || n.kind() != "function_declarator") continue;
    Node id = n.field(field_ids(n).declarator);
    std::string_view k = id.kind();
    if (k != "identifier" && k != "operator_name" && k != "field_identifier" && k != "template_function") continue;
    std::string name = strip_template_args(text_of(id, w.f.src));
    if (name.empty() || name.find("::") != std::string::npos) continue;
    bool fresh = local ? w.acc.fact(NavFact::InternalFn{std::move(name)})
                       : w.acc.fact(NavFact::DeclaresFn{scope.ns, std::move(name)});
    if (fresh) {
      w.acc.count(kPrototypes);
      w.acc.count(kAnonNs, scope.in_anon_ns);
      w.acc.count(kExternC, scope.in_extern_c);
    }
  }
}

void record_using(Node node, std::string_view src, std::string_view within, Acc& acc) {
  bool directive = false;
  std::optional<std::string> target;
  for (Node c : tarv_ts::all_children(node)) {
    std::string_view k = c.kind();
    if (k == "enum") return;
    if (k == "namespace") {
      directive = true;
    } else if (k == "identifier" || k == "type_identifier" || k == "qualified_identifier" ||
               k == "namespace_identifier") {
      std::string t;
      for (char ch : text_of(c, src))
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v') t.push_back(ch);
      target = std::move(t);
    }
  }
  if (!target) return;
  std::string_view tv = *target;
  bool fresh = false;
  if (directive) {
    while (tv.starts_with("::")) tv.remove_prefix(2);
    if (tv.empty()) return;
    fresh = acc.fact(NavFact::UsingNamespace{std::string(within), std::string(tv)});
  } else {
    size_t cut = tv.rfind("::");
    if (cut == std::string_view::npos || cut + 2 == tv.size()) return;
    std::string_view ns = tv.substr(0, cut);
    while (ns.starts_with("::")) ns.remove_prefix(2);
    fresh = acc.fact(NavFact::UsingName{std::string(within), std::string(ns), std::string(tv.substr(cut + 2))});
  }
  if (fresh) acc.count(kUsings);
}

void visit_callable(Node definition, const FileCtx& f, NodeId fn, std::string_view ns, Acc& acc) {
  std::vector<std::string> params;
  for (Node d = definition.field(field_ids(definition).declarator); !d.is_null();) {
    if (d.kind() == "reference_declarator") {
      d = d.named_child(0);
    } else if (d.kind() == "function_declarator") {
      for (Node p : tarv_ts::named_children(d.field(field_ids(d).parameters))) {
        record_param(p, f.src, fn, acc);
        if (auto name = declared_name(p.field(field_ids(p).declarator), f.src)) params.push_back(std::move(*name));
      }
      break;
    } else {
      d = d.field(field_ids(d).declarator);
    }
  }
  Node body = definition.field(field_ids(definition).body);
  if (body.is_null()) return;
  scan_calls(body, f.utf8, fn, acc);
  scan_local_types(body, f.src, fn, ns, std::move(params), acc);
}

}  // namespace tarv_parser_c_cpp
