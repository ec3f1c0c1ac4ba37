// Outgoing HTTP calls in a function body: `reqwest::get(url)`,
// `reqwest::blocking::get(url)`, `x.get(url)` and the other verb methods,
// and `x.request(Method::POST, url)`. Only URLs written as a string literal
// (strong) or a `format!` template (medium, holes read "${…}") count, borrowed
// or not. The receiver is not examined, so any `.get("/path")` is taken as a
// client call.
#include "code-domain/src/naming/endpoint.h"
#include "parsers/code/rust/src/steps.h"

namespace tarv_parser_rust {
namespace {

namespace endpoint = tarv_code_domain::endpoint;
using tarv_ts::text_of;

std::string upper(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_client_verb(std::string_view m) {
  return m == "get" || m == "put" || m == "post" || m == "head" || m == "patch" || m == "delete";
}

// The literal's text up to its first escape (the grammar splits the content
// there).
std::string_view string_content(Node literal, std::string_view src) {
  for (Node c : tarv_ts::named_children(literal))
    if (c.kind() == "string_content") return text_of(c, src);
  return {};
}

bool is_string_literal(Node n) { return n.kind() == "string_literal" || n.kind() == "raw_string_literal"; }

struct Url {
  std::string text;
  bool templated = false;
};

std::optional<Url> url_arg(Node node, std::string_view src) {
  // A borrowed URL is the URL itself: `.get(&format!("http://{}/x", addr))`
  // is how reqwest code usually hands a template over.
  while (!node.is_null() && node.kind() == "reference_expression") node = node.field(field_ids().value);
  if (node.is_null()) return std::nullopt;
  if (is_string_literal(node)) return Url{std::string(string_content(node, src)), false};
  if (node.kind() != "macro_invocation" || text_of(node.field(field_ids().macro), src) != "format") return std::nullopt;
  for (Node tree : tarv_ts::named_children(node)) {
    if (tree.kind() != "token_tree") continue;
    for (Node lit : tarv_ts::named_children(tree))
      if (is_string_literal(lit)) return Url{expand_format_holes(string_content(lit, src)), true};
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> method_const_verb(Node node, std::string_view src) {
  if (node.is_null() || node.kind() != "scoped_identifier") return std::nullopt;
  std::string_view name = text_of(node.field(field_ids().name), src);
  if (name.empty()) return std::nullopt;
  std::string v = upper(name);
  for (std::string_view c : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"})
    if (v == c) return v;
  return std::nullopt;
}

}  // namespace

std::string expand_format_holes(std::string_view tmpl) {
  std::string out;
  out.reserve(tmpl.size());
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl.compare(i, 2, "{{") == 0) {
      out.push_back('{');
      i += 2;
    } else if (tmpl.compare(i, 2, "}}") == 0) {
      out.push_back('}');
      i += 2;
    } else if (tmpl[i] == '{') {
      size_t close = tmpl.find('}', i + 1);
      out.append("${\u2026}");
      i = close == std::string_view::npos ? tmpl.size() : close + 1;
    } else {
      out.push_back(tmpl[i++]);
    }
  }
  return out;
}

bool client_call(Node n, NodeId owner, const FileCtx& f, ParseAcc& acc) {
  Node fn = n.field(field_ids().function), args = n.field(field_ids().arguments);
  if (fn.is_null() || args.is_null()) return false;
  std::optional<std::string> verb;
  std::optional<Url> url;
  if (fn.kind() == "scoped_identifier") {
    std::string_view path = text_of(fn.field(field_ids().path), f.src);
    if (text_of(fn.field(field_ids().name), f.src) == "get" && (path == "reqwest" || path == "reqwest::blocking")) {
      verb = "GET";
      url = url_arg(args.named_child(0), f.src);
    }
  } else if (fn.kind() == "field_expression") {
    std::string_view m = text_of(fn.field(field_ids().field), f.src);
    if (is_client_verb(m)) {
      verb = upper(m);
      url = url_arg(args.named_child(0), f.src);
    } else if (m == "request") {
      verb = method_const_verb(args.named_child(0), f.src);
      url = url_arg(args.named_child(1), f.src);
    }
  }
  if (!verb || !url) return false;
  auto path = endpoint::url_to_path(url->text);
  // A template that starts with a hole (a base URL) names the path after it.
  if (!path && url->templated) path = endpoint::path_after_unknown_base(url->text);
  if (!path) return false;
  endpoint::ClientEndpoint ep;
  ep.method = *verb;
  ep.path = endpoint::mask_url_credentials(*path);
  ep.file = std::string(f.path);
  ep.line = uint64_t{n.start().row} + 1;
  ep.col = uint64_t{n.start().column} + 1;
  ep.confidence = url->templated ? tarv_core::Confidence::Medium : tarv_core::Confidence::Strong;
  endpoint::push_client_endpoint_with(f.repo, ep, endpoint::url_host_opts(url->text), owner, acc.nodes, acc.edges,
                                      acc.nav, acc.endpoint_ids, "rust");
  return true;
}

}  // namespace tarv_parser_rust
