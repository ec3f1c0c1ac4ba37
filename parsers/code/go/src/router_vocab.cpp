#include "parsers/code/go/src/router_vocab.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace tarv_parser_go {
namespace {

constexpr std::array<std::string_view, 9> kLiteralVerbs{"GET",   "PUT",    "POST",    "HEAD",   "PATCH",
                                                        "TRACE", "DELETE", "OPTIONS", "CONNECT"};

std::optional<std::string_view> literal_verb(std::string_view s) {
  for (auto v : kLiteralVerbs)
    if (v == s) return v;
  return std::nullopt;
}

bool is_url_path_literal(Node n, std::string_view src) {
  auto s = string_literal_text(n, src);
  return s && !s->empty() && s->front() == '/';
}

// The router types by package and type name, and the group types named
// bare (within their own package).
struct RouterRow {
  std::string_view pkg, name;
  RouterType type;
};
constexpr RouterRow kRouterRows[] = {
    {"gin", "Engine", RouterType::Root},         {"gin", "IRouter", RouterType::Group},
    {"gin", "IRoutes", RouterType::Group},       {"gin", "RouterGroup", RouterType::Group},
    {"chi", "Mux", RouterType::Root},            {"chi", "Router", RouterType::Root},
    {"mux", "Router", RouterType::Root},         {"echo", "Echo", RouterType::Root},
    {"echo", "Group", RouterType::Group},        {"http", "ServeMux", RouterType::Root},
    {"fiber", "App", RouterType::Root},          {"fiber", "Group", RouterType::Group},
    {"fiber", "Router", RouterType::Group},      {"httprouter", "Router", RouterType::Root},
};
constexpr std::string_view kBareGroupNames[] = {"IRouter", "IRoutes", "RouterGroup"};

}  // namespace

std::optional<RouterType> router_type(Node type, std::string_view src) {
  Node t = unwrap_pointer(type);
  if (is(t, "type_identifier")) {
    std::string_view s = text_of(t, src);
    for (std::string_view bare : kBareGroupNames)
      if (s == bare) return RouterType::Group;
    return std::nullopt;
  }
  if (!is(t, "qualified_type")) return std::nullopt;
  Node p = t.field(F().package), nm = t.field(F().name);
  if (p.is_null() || nm.is_null()) return std::nullopt;
  std::string_view pkg = text_of(p, src), name = text_of(nm, src);
  for (const RouterRow& r : kRouterRows)
    if (r.pkg == pkg && r.name == name) return r.type;
  return std::nullopt;
}

bool may_name_router_types(std::string_view src) {
  // Every type name `router_type` accepts, less those holding a shorter one:
  // a text naming a router type holds one of these.
  static const std::vector<std::string_view> needles = [] {
    std::vector<std::string_view> names(std::begin(kBareGroupNames), std::end(kBareGroupNames));
    for (const RouterRow& r : kRouterRows) names.push_back(r.name);
    std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<std::string_view> out;
    for (std::string_view n : names)
      if (std::none_of(out.begin(), out.end(), [&](std::string_view o) { return n.find(o) != std::string_view::npos; }))
        out.push_back(n);
    return out;
  }();
  for (std::string_view n : needles)
    if (src.find(n) != std::string_view::npos) return true;
  return false;
}

bool may_make_router(Node n, std::string_view src) {
  // Every constructor name holds "New" or "Default".
  if (n.is_null()) return false;
  // A call makes a router only through its selector's method name: reading
  // that alone keeps a value nested in another's arguments from being read
  // once per enclosing call.
  if (n.symbol() == K().call_expression) {
    const Node fn = n.field(F().function);
    if (fn.is_null() || fn.symbol() != K().selector_expression) return false;
    n = fn.field(F().field);
    if (n.is_null()) return false;
  }
  const std::string_view t = n.text(src);
  return t.find("New") != std::string_view::npos || t.find("Group") != std::string_view::npos ||
         t.find("Default") != std::string_view::npos || t.find("Subrouter") != std::string_view::npos;
}

std::optional<GroupCall> group_call(Node n, std::string_view src) {
  if (!is(n, "call_expression")) return std::nullopt;
  Node fn = n.field(F().function);
  if (!is(fn, "selector_expression")) return std::nullopt;
  const std::string_view name = text_of(fn.field(F().field), src);
  Node call = n;
  if (name == "Subrouter") {
    call = fn.field(F().operand);
    if (!is(call, "call_expression")) return std::nullopt;
    fn = call.field(F().function);
    if (!is(fn, "selector_expression") || text_of(fn.field(F().field), src) != "PathPrefix") return std::nullopt;
  } else if (name != "Group") {
    return std::nullopt;
  }
  auto path = string_literal_text(first_named(call.field(F().arguments)), src);
  if (!path) return std::nullopt;
  return GroupCall{fn.field(F().operand), *path};
}

bool is_router_ctor(Node n, std::string_view src) {
  if (!is(n, "call_expression")) return false;
  Node fn = n.field(F().function);
  if (!is(fn, "selector_expression")) return false;
  Node op = fn.field(F().operand), fl = fn.field(F().field);
  if (!is(op, "identifier") || fl.is_null()) return false;
  std::string_view pkg = text_of(op, src), name = text_of(fl, src);
  static constexpr std::pair<std::string_view, std::string_view> ctors[] = {
      {"gin", "New"},   {"gin", "Default"},        {"chi", "NewRouter"}, {"chi", "NewMux"},
      {"mux", "NewRouter"}, {"echo", "New"},     {"http", "NewServeMux"}, {"fiber", "New"},
      {"httprouter", "New"},
  };
  for (const auto& [p, c] : ctors)
    if (p == pkg && c == name) return true;
  return false;
}

std::optional<std::string_view> normalize_http_method(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> rows[] = {
      {"GET", "GET"},         {"Get", "GET"},     {"POST", "POST"},       {"Post", "POST"},
      {"PUT", "PUT"},         {"Put", "PUT"},     {"PATCH", "PATCH"},     {"Patch", "PATCH"},
      {"DELETE", "DELETE"},   {"Delete", "DELETE"}, {"HEAD", "HEAD"},     {"Head", "HEAD"},
      {"OPTIONS", "OPTIONS"}, {"Options", "OPTIONS"}, {"Any", "ANY"},     {"All", "ANY"},
  };
  for (const auto& [n, v] : rows)
    if (n == name) return v;
  return std::nullopt;
}

std::optional<std::string_view> method_literal(Node n, std::string_view src) {
  auto s = string_literal_text(n, src);
  if (!s) return std::nullopt;
  return literal_verb(*s);
}

std::optional<std::pair<std::string_view, std::string>> method_pattern(Node n, std::string_view src) {
  auto s = string_literal_text(n, src);
  if (!s) return std::nullopt;
  size_t sp = s->find_first_of(" \t");
  if (sp == std::string_view::npos) return std::nullopt;
  auto verb = literal_verb(s->substr(0, sp));
  if (!verb) return std::nullopt;
  size_t i = sp;
  while (i < s->size() && ((*s)[i] == ' ' || (*s)[i] == '\t')) ++i;
  std::string_view rest = s->substr(i);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  return std::make_pair(*verb, std::string(rest));
}

std::string_view without_end_anchor(std::string_view path) {
  constexpr std::string_view anchor = "/{$}";
  if (path.size() < anchor.size() || path.substr(path.size() - anchor.size()) != anchor) return path;
  return path.substr(0, path.size() - anchor.size() + 1);
}

std::optional<std::vector<std::string_view>> method_list_literal(Node n, std::string_view src) {
  if (!is(n, "composite_literal")) return std::nullopt;
  Node body = n.field(F().body);
  if (body.is_null()) return std::nullopt;
  std::vector<std::string_view> verbs;
  for (Node el : named_kids(body)) {
    if (el.kind() == "comment") continue;
    if (el.kind() != "literal_element") return std::nullopt;
    auto v = method_literal(first_named(el), src);
    if (!v) return std::nullopt;
    verbs.push_back(*v);
  }
  if (verbs.empty()) return std::nullopt;
  return verbs;
}

bool arg_is_url_path(Node arguments, std::string_view src) {
  return is_url_path_literal(nth_named(arguments, 1), src);
}

bool first_arg_is_url_path(Node call, std::string_view src) {
  Node args = call.field(F().arguments);
  if (args.is_null()) return false;
  return is_url_path_literal(nth_named(args, 0), src);
}

bool is_inner_of_methods_chain(Node call, std::string_view src) {
  Node p = call.parent();
  if (!is(p, "selector_expression")) return false;
  return text_of(p.field(F().field), src) == "Methods";
}

}  // namespace tarv_parser_go
