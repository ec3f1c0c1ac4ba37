// Routes: Rails route files with their scopes and namespaces, and Sinatra
// verb blocks everywhere else.
#include <array>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/ruby/src/steps.h"

namespace tarv_parser_ruby {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
namespace ep = tarv_code_domain::endpoint;
namespace uc = tarv_core::unicode;

struct RouteVerbRow {
  std::string_view method, verb;
};

constexpr std::array<RouteVerbRow, 6> kRailsVerbs{{{"get", "GET"},
                                              {"post", "POST"},
                                              {"put", "PUT"},
                                              {"patch", "PATCH"},
                                              {"delete", "DELETE"},
                                              {"match", "ANY"}}};

constexpr std::array<RouteVerbRow, 9> kSinatraVerbs{{{"get", "GET"},
                                                {"post", "POST"},
                                                {"put", "PUT"},
                                                {"patch", "PATCH"},
                                                {"delete", "DELETE"},
                                                {"head", "HEAD"},
                                                {"options", "OPTIONS"},
                                                {"link", "LINK"},
                                                {"unlink", "UNLINK"}}};

template <size_t N>
std::optional<std::string_view> verb_of(const std::array<RouteVerbRow, N>& rows, std::string_view method) {
  for (const RouteVerbRow& r : rows)
    if (r.method == method) return r.verb;
  return std::nullopt;
}

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// A Rails path without its optional groups: 'invoice(.:format)' is served
// as 'invoice', and a scope '(:locale)' adds no segment of its own.
std::string without_optional_groups(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t depth = 0;
  for (char c : path) {
    if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

void emit_rails_route(std::string_view verb, std::string_view path,
                      const std::optional<std::pair<std::string, std::string>>& handler, uint32_t line, FileCtx& f) {
  std::string qname = std::string(verb) + " " + ep::abs_path(path);
  NodeId id = f.id(nk::ROUTE, qname);
  f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Medium,
                                       {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)}}});
  f.st.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
  if (handler)
    f.st.unresolved.push_back(tarv_code_domain::UnresolvedRef{
        id, f.module_id, CallQualifier::Attribute{handler->first, handler->second}, ec::HANDLED_BY, line});
}

// Whether the call passes `only: []`: a resource that declares none of its
// actions, only there to nest other routes under its name.
bool declares_no_action(Kids& args, std::string_view src) {
  const Fields& fl = fields();
  for (Node a : args) {
    if (a.kind() != "pair") continue;
    Node value = a.field(fl.value);
    if (trim_chars(text_of(a.field(fl.key), src), ": ") == "only" && is(value, "array") &&
        value.named_child_count() == 0)
      return true;
  }
  return false;
}

// The handler text of `get '/a', to: 'c#a'`: the first `to:` pair whose
// value is a string.
std::optional<std::string_view> to_option(Kids& args, std::string_view src) {
  const Fields& fl = fields();
  for (Node a : args) {
    if (a.kind() != "pair") continue;
    Node key = a.field(fl.key), value = a.field(fl.value);
    if (trim_chars(text_of(key, src), ": ") == "to" && is(value, "string")) return string_inner(value, src);
  }
  return std::nullopt;
}

void try_emit_rails_route(Node call, std::string_view prefix, FileCtx& f) {
  const Fields& fl = fields();
  std::string_view method = text_of(call.field(fl.method), f.src);
  Node args_node = call.field(fl.arguments);
  if (method.empty() || args_node.is_null()) return;
  Kids args = named_children(args_node);
  Node first = args.empty() ? Node() : args.front();
  std::optional<std::string_view> handler;
  std::string path;
  std::string_view verb;
  if (method == "root") {
    if (is(first, "string")) handler = string_inner(first, f.src);
    path = ep::abs_path(ep::join_path(prefix, "/"));
    verb = "GET";
  } else if (method == "resources" || method == "resource") {
    // Only a symbol or a string names the resource: the text of a variable,
    // call or splat (`names.each { |n| resources n }`) is no path of it.
    const bool quoted = is(first, "string") || is(first, "delimited_symbol");
    if (!quoted && !is(first, "simple_symbol")) return;
    if (declares_no_action(args, f.src)) return;
    std::string_view name = text_of(first, f.src);
    while (!name.empty() && name.front() == ':') name.remove_prefix(1);
    // `resources 'photos'` and `resources :"photos"` name the same
    // resource as `resources :photos`: the quotes are no part of its path.
    if (quoted) name = trim_chars(name, "'\"");
    name = uc::trim(name);
    if (name.empty()) return;
    path = ep::abs_path(ep::join_path(prefix, "/" + std::string(name)));
    verb = "ANY";
  } else if (auto v = verb_of(kRailsVerbs, method)) {
    std::string_view path_text;
    if (is(first, "pair")) {
      Node key = first.field(fl.key), value = first.field(fl.value);
      if (!is(key, "string")) return;
      path_text = string_inner(key, f.src);
      if (is(value, "string")) handler = string_inner(value, f.src);
    } else if (is(first, "string")) {
      path_text = string_inner(first, f.src);
      handler = to_option(args, f.src);
    } else {
      return;
    }
    if (path_text.empty()) return;
    path = ep::abs_path(ep::join_path(prefix, without_optional_groups(path_text)));
    verb = *v;
  } else {
    return;
  }
  std::optional<std::pair<std::string, std::string>> h;
  if (handler) h = parse_handler(*handler);
  emit_rails_route(verb, path, h, line32(call.start_row()), f);
}

}  // namespace

std::string_view string_inner(Node n, std::string_view src) { return trim_chars(text_of(n, src), "'\""); }

std::string scope_literal(Node n, std::string_view src) {
  // A quoted symbol (`namespace :"api-v2"`) names its scope as a plain one
  // does; reading it as no segment would drop the prefix of every route
  // inside.
  if (is(n, "simple_symbol") || is(n, "delimited_symbol")) {
    std::string_view t = text_of(n, src);
    while (!t.empty() && t.front() == ':') t.remove_prefix(1);
    if (is(n, "delimited_symbol")) t = trim_chars(t, "'\"");
    return std::string(uc::trim(t));
  }
  if (is(n, "string")) return std::string(string_inner(n, src));
  return {};
}

bool call_has_block(Node call) {
  if (!call.field(fields().block).is_null()) return true;
  uint32_t n = call.named_child_count();
  if (n == 0) return false;
  std::string_view k = call.named_child(n - 1).kind();
  return k == "block" || k == "do_block";
}

std::optional<std::pair<std::string, std::string>> parse_handler(std::string_view handler) {
  size_t hash = handler.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view left = uc::trim(handler.substr(0, hash)), right = uc::trim(handler.substr(hash + 1));
  if (left.empty() || right.empty()) return std::nullopt;
  std::string cls;
  for (size_t start = 0;;) {
    size_t slash = left.find('/', start);
    std::string_view piece = left.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (start != 0) cls += "::";
    // camelize: every "_"-separated part with its first character upper-cased
    for (size_t p = 0;;) {
      size_t us = piece.find('_', p);
      std::string_view part = piece.substr(p, us == std::string_view::npos ? std::string_view::npos : us - p);
      if (!part.empty()) {
        uc::Decoded d = uc::decode(part, 0);
        cls += uc::to_upper(part.substr(0, d.len));
        cls += part.substr(d.len);
      }
      if (us == std::string_view::npos) break;
      p = us + 1;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  cls += "Controller";
  return std::make_pair(std::move(cls), std::string(right));
}

void walk_rails(FileCtx& f) {
  const Fields& fl = fields();
  uint64_t routes = 0, scopes = 0;
  // Every prefix a scope opens, once: the nodes waiting on the stack name
  // theirs by index, so a long prefix is not copied for every node under it.
  struct Prefix {
    std::string text;
    size_t depth;  // the scopes with a segment that compose it
  };
  std::vector<Prefix> prefixes{{"", 0}};
  struct Item {
    Node node;
    size_t prefix;
  };
  std::vector<Item> stack{{f.root, 0}};
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    Node n = it.node;
    if (n.kind() == "call") {
      std::string_view method = text_of(n.field(fl.method), f.src);
      if (method == "scope" || method == "namespace") {
        std::optional<std::string> positional, path_option;
        if (Node args = n.field(fl.arguments); !args.is_null()) {
          for (Node a : named_children(args)) {
            std::string_view k = a.kind();
            if (!positional && (k == "simple_symbol" || k == "delimited_symbol" || k == "string"))
              positional = scope_literal(a, f.src);
            if (k == "pair" && trim_chars(text_of(a.field(fl.key), f.src), ": ") == "path")
              path_option = scope_literal(a.field(fl.value), f.src);
          }
        }
        std::string segment =
            without_optional_groups(path_option ? *path_option : positional ? *positional : std::string());
        std::string_view seg = trim_chars(uc::trim(segment), "/");
        size_t inner = it.prefix;
        if (!seg.empty()) {
          // Each level's prefix holds every enclosing segment: scopes nested
          // past the shared bound are not followed, or the prefixes would
          // grow with the square of the file.
          const size_t depth = prefixes[it.prefix].depth + 1;
          if (!f.admits_depth(depth)) continue;
          ++scopes;
          prefixes.push_back({ep::join_path(prefixes[it.prefix].text, seg), depth});
          inner = prefixes.size() - 1;
        }
        for (Node c : named_children(n))
          if (c.kind() == "block" || c.kind() == "do_block") {
            stack.push_back({c, inner});
            break;
          }
        continue;
      }
      const std::string& prefix = prefixes[it.prefix].text;
      size_t before = f.st.nodes.size();
      try_emit_rails_route(n, prefix, f);
      if (!prefix.empty()) routes += f.st.nodes.size() - before;
    }
    // Reversed, so the children come off the stack in source order.
    Kids kids = named_children(n);
    for (size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], it.prefix});
  }
  if (routes != 0)
    tarv_core::diag::linef("[ruby-routes] composed {} rails routes under {} scopes in {}", routes, scopes, f.path);
}

void walk_sinatra(FileCtx& f) {
  // A route's path is a string whose text, past its opening quotes, starts
  // with "/": a file without a quote followed by a slash has none, and most
  // files are spared the walk over every node.
  if (f.src.find("'/") == std::string_view::npos && f.src.find("\"/") == std::string_view::npos) return;
  const Fields& fl = fields();
  static const TSSymbol kCall = ts_language_symbol_for_name(tarv_ts::language(tarv_ts::Grammar::Ruby), "call", 4, true);
  // Routes come out in the order of a depth-first walk that takes later
  // siblings first: the reverse of a post-order walk, which a cursor does
  // without a stack of its own.
  std::vector<Node> found;
  tarv_ts::walk_postorder(f.root, [&](Node n) {
    if (n.symbol() == kCall && n.field(fl.receiver).is_null() &&
        verb_of(kSinatraVerbs, text_of(n.field(fl.method), f.src)))
      found.push_back(n);
  });
  for (size_t i = found.size(); i-- > 0;) {
    Node n = found[i];
    Node args = n.field(fl.arguments);
    Node first = args.is_null() || args.named_child_count() == 0 ? Node() : args.named_child(0);
    if (!is(first, "string")) continue;
    std::string_view path = string_inner(first, f.src);
    if (!path.empty() && path.front() == '/' && call_has_block(n))
      emit_rails_route(*verb_of(kSinatraVerbs, text_of(n.field(fl.method), f.src)), path, std::nullopt,
                       line32(n.start_row()), f);
  }
}

}  // namespace tarv_parser_ruby
