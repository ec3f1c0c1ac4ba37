// Dio receivers, go_router navigation routes, text-scanned server routes and
// Dio base URLs. The route scans read the raw text, so they also see routes
// inside comments and strings; that is deliberate, they are cheap and the
// routes they make carry medium confidence.
#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/dart/src/secrets.h"
#include "parsers/code/dart/src/steps.h"

namespace tarv_parser_dart {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace uc = tarv_core::unicode;
using SK = SelectorPart::Kind;

constexpr size_t kMaxRoutePath = 256;

enum class Bound { None, Dio, Other };

Bound bound_class(std::string_view cls) {
  if (cls == "Dio") return Bound::Dio;
  if (!cls.empty() && cls.front() >= 'A' && cls.front() <= 'Z') return Bound::Other;
  return Bound::None;
}

// The type a `new` or `const` construction names.
Node construction_type(Node n) {
  Node t = first_named_child_of_kind(n, "type_identifier");
  if (t.is_null()) t = first_named_child_of_kind(n, "function_type");
  if (t.is_null()) t = first_named_child_of_kind(n, "record_type");
  return t;
}

// The name a declaration-like node binds and what it binds it to.
std::pair<std::string_view, Bound> dio_binding_at(Node n, std::string_view src) {
  Kids kids = comment_free_children(n);
  size_t at = kids.size();
  for (size_t i = 0; i < kids.size(); ++i)
    if (kids[i].kind() == "identifier") {
      at = i;
      break;
    }
  if (at == kids.size()) return {{}, Bound::None};
  std::string_view name = text_of(kids[at], src);
  std::string_view kind = n.kind();
  bool own_type = kind == "getter_signature" || kind == "formal_parameter" || kind == "initialized_variable_definition";
  Node type;
  if (own_type) {
    for (size_t i = at; i-- > 0;)
      if (kids[i].kind() == "type_identifier") {
        type = kids[i];
        break;
      }
  } else {
    Node parent = n.parent();
    Node prev = parent.is_null() ? Node() : parent.prev_named_sibling();
    // `Dio? _dio;`: the `?` follows the type it makes nullable.
    if (is(prev, "nullable_type")) prev = prev.prev_named_sibling();
    if (is(prev, "type_identifier")) type = prev;
  }
  if (!type.is_null()) return {name, text_of(type, src) == "Dio" ? Bound::Dio : Bound::Other};
  if (kind == "getter_signature" || kind == "formal_parameter") return {name, Bound::None};
  size_t rest = kids.size() - at - 1;
  if (rest == 0) return {name, Bound::None};
  Node first = kids[at + 1];
  if (rest >= 2 && first.kind() == "identifier" && kids[at + 2].kind() == "selector") {
    if (selector_part(kids[at + 2], src).kind != SK::Args) return {name, Bound::None};
    return {name, bound_class(text_of(first, src))};
  }
  if (first.kind() == "new_expression" || first.kind() == "const_object_expression") {
    Node t = construction_type(first);
    if (t.is_null()) return {name, Bound::None};
    return {name, bound_class(text_of(t, src))};
  }
  return {name, Bound::None};
}

// From a position, skips Unicode white space.
size_t skip_ws(std::string_view s, size_t i) {
  while (i < s.size()) {
    uc::Decoded d = uc::decode(s, i);
    if (!d.ok || !uc::is_white_space(d.cp)) break;
    i += d.len;
  }
  return i;
}

// The text of a `name: value` argument whose label is baseUrl.
std::optional<std::string> base_url_named(Node named, std::string_view src) {
  Kids kids = named_children(named);
  if (kids.size() < 2 || kids[0].kind() != "label") return std::nullopt;
  auto label = find_identifier(kids[0], src);
  if (!label || *label != "baseUrl") return std::nullopt;
  auto t = span_text(src, kids[1].start_byte(), named.end_byte());
  if (!t) return std::nullopt;
  std::string_view v = uc::trim(*t);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> base_url_argument(Node args, std::string_view src) {
  for (Node a : named_children(args)) {
    Node named;
    if (a.kind() == "argument") {
      Node first = a.named_child_count() ? a.named_child(0) : Node();
      if (is(first, "named_argument")) named = first;
    } else if (a.kind() == "named_argument") {
      named = a;
    }
    if (named.is_null()) continue;
    if (auto v = base_url_named(named, src)) return v;
  }
  return std::nullopt;
}

// The expression assigned to `....options.baseUrl`, as written.
std::optional<std::string> assigned_base(Node assign, std::string_view src) {
  Node left = assign.field("left");
  if (left.is_null()) return std::nullopt;
  std::string compact;
  for (char c : text_of(left, src))
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') compact.push_back(c);
  if (!compact.ends_with(".options.baseUrl")) return std::nullopt;
  Node op = left.next_sibling();
  if (op.is_null() || (op.kind() != "=" && op.kind() != "?\?=")) return std::nullopt;
  // The right side may be several children under the one field.
  Kids kids = all_children(assign);
  uint32_t begin = 0, end = 0;
  bool any = false;
  for (uint32_t i = 0; i < kids.size(); ++i) {
    if (assign.field_name_for_child(i) != "right") continue;
    if (!any) begin = kids[i].start_byte();
    end = kids[i].end_byte();
    any = true;
  }
  if (!any) return std::nullopt;
  auto t = span_text(src, begin, end);
  if (!t) return std::nullopt;
  std::string_view v = uc::trim(*t);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

}  // namespace

NameSet collect_dio_receivers(Node root, std::string_view src) {
  absl::flat_hash_map<std::string, std::pair<bool, bool>> seen;  // name -> (Dio, other class)
  tarv_ts::walk_preorder(root, [&](Node n) {
    if (!n.is_named()) return false;
    std::string_view k = n.kind();
    if (k == "getter_signature" || k == "formal_parameter" || k == "initialized_identifier" ||
        k == "static_final_declaration" || k == "initialized_variable_definition") {
      auto [name, bound] = dio_binding_at(n, src);
      if (bound == Bound::None) return true;
      auto& flags = seen[std::string(name)];
      (bound == Bound::Dio ? flags.first : flags.second) = true;
    }
    return true;
  });
  NameSet out;
  for (const auto& [name, flags] : seen)
    if (flags.first && !flags.second) out.insert(name);
  return out;
}

void emit_dart_route(std::string_view verb, std::string_view path, FileCtx& f, RouteSeen& seen, bool navigation) {
  std::string qname = navigation ? "page:" + std::string(path) : std::string(verb) + " " + std::string(path);
  if (!seen.emplace(std::string(verb), qname).second) return;
  NodeId id = f.id(nk::ROUTE, qname);
  tarv_core::Node node{id, f.repo, tarv_core::Confidence::Medium, {}};
  node.cells.push_back({ct::ROUTE_METHOD, tarv_core::CellPayload::text(verb)});
  if (navigation) node.cells.push_back({ct::ORIGIN, tarv_core::CellPayload::json(R"({"provenance":"nav_route"})")});
  f.st.nodes.push_back(std::move(node));
  f.st.nav.record(id, navigation ? path : std::string_view(qname), qname, nk::ROUTE, std::nullopt);
}

void scan_nav_routes(FileCtx& f, RouteSeen& seen) {
  std::string_view s = f.src;
  constexpr std::string_view kNeedle = "GoRoute(";
  // The first well-formed `path:` at or after an offset; a later GoRoute that
  // starts before the last one found gets the same answer without a search.
  size_t found_at = std::string_view::npos;
  std::string_view found;
  for (size_t at = s.find(kNeedle); at != std::string_view::npos; at = s.find(kNeedle, at)) {
    size_t p = at + kNeedle.size();
    at = p;
    if (found_at == std::string_view::npos || p > found_at) {
      found_at = std::string_view::npos;
      for (size_t q = s.find("path", p); q != std::string_view::npos; q = s.find("path", q)) {
        size_t start = q;
        q += 4;
        size_t i = skip_ws(s, q);
        if (i >= s.size() || s[i] != ':') continue;
        i = skip_ws(s, i + 1);
        if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) continue;
        size_t close = s.find(s[i], i + 1);
        if (close == std::string_view::npos) continue;
        std::string_view path = s.substr(i + 1, close - i - 1);
        if (path.empty() || path.size() > kMaxRoutePath) continue;
        found_at = start;
        found = path;
        break;
      }
      if (found_at == std::string_view::npos) return;  // no later GoRoute can find one either
    }
    emit_dart_route("ANY", found, f, seen, true);
  }
}

void scan_server_routes(FileCtx& f, RouteSeen& seen) {
  std::string_view s = f.src;
  for (std::string_view verb : {"get", "post", "put", "patch", "delete", "head", "options"}) {
    std::string needle = "." + std::string(verb) + "(";
    std::string upper(verb);
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    for (size_t m = s.find(needle); m != std::string_view::npos; m = s.find(needle, m + needle.size())) {
      size_t i = skip_ws(s, m + needle.size());
      if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) continue;
      size_t close = s.find(s[i], i + 1);
      if (close == std::string_view::npos) continue;
      std::string_view path = s.substr(i + 1, close - i - 1);
      if (path.empty() || path.size() > kMaxRoutePath || path.front() != '/') continue;
      // `client?.get(` and `client!.get(` are calls on `client`, not on an expression.
      size_t dot = m > 0 && (s[m - 1] == '?' || s[m - 1] == '!') ? m - 1 : m;
      std::string_view recv = tarv_code_domain::endpoint::ident_before(s, dot);
      if (tarv_code_domain::endpoint::is_http_client_receiver(recv)) continue;
      if (has(f.st.dio_receivers, recv)) {
        ++f.st.n.route_skips;
        continue;
      }
      emit_dart_route(upper, path, f, seen, false);
    }
  }
}

BaseCounts base_url_pass(FileCtx& f) {
  BaseCounts out;
  std::string_view src = f.src;
  auto record = [&](std::string expr, uint32_t row) {
    bool copy = expr.ends_with(".baseUrl");
    f.st.nav.record_fact(f.module_id, NavFact::ClientBase{"dio", recorded_value("baseUrl", expr), row});
    ++out.bases;
    if (copy) ++out.copies;
  };
  tarv_ts::walk_preorder(f.root, [&](Node n) {
    if (!n.is_named()) return false;
    std::string_view k = n.kind();
    if (k == "identifier") {
      if (text_of(n, src) != "BaseOptions") return true;
      Node sel = n.next_named_sibling();
      if (!is(sel, "selector") || selector_part(sel, src).kind != SK::Args) return true;
      Node args = first_descendant_of_kind(sel, "arguments");
      if (args.is_null()) return true;
      if (auto e = base_url_argument(args, src)) record(std::move(*e), n.start_row());
    } else if (k == "new_expression" || k == "const_object_expression") {
      if (text_of(construction_type(n), src) != "BaseOptions") return true;
      Node args = first_named_child_of_kind(n, "arguments");
      if (args.is_null()) return true;
      if (auto e = base_url_argument(args, src)) record(std::move(*e), n.start_row());
    } else if (k == "assignment_expression") {
      if (auto e = assigned_base(n, src)) record(std::move(*e), n.start_row());
    }
    return true;
  });
  return out;
}

}  // namespace tarv_parser_dart
