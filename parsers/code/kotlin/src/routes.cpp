// Ktor routing DSL routes and routes registered by string in the file text.
#include <cstdint>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/jvm_route_scan.h"
#include "code-domain/src/node_kind.h"
#include "doc/src/position.h"
#include "parsers/code/kotlin/src/steps.h"
#include "parsers/code/kotlin/src/syntax_util.h"

namespace tarv_parser_kotlin::routes {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
namespace endpoint = tarv_code_domain::endpoint;
namespace scan = tarv_code_domain::jvm_route_scan;
using tarv_core::Confidence;

std::optional<std::string_view> ktor_verb(std::string_view name) {
  if (name == "get") return "GET";
  if (name == "post") return "POST";
  if (name == "put") return "PUT";
  if (name == "patch") return "PATCH";
  if (name == "delete") return "DELETE";
  if (name == "head") return "HEAD";
  if (name == "options") return "OPTIONS";
  return std::nullopt;
}

std::optional<std::string_view> literal_body(Syn node, std::string_view source) {
  uint32_t c = node.child_count();
  if (c < 2) return std::nullopt;
  Syn first = node.child(0), last = node.child(c - 1);
  if (first.kind() != "\"" || last.kind() != "\"" || first == last) return std::nullopt;
  uint32_t b = first.end_byte(), e = last.start_byte();
  if (b > e || e > source.size()) return std::nullopt;
  std::string_view body = source.substr(b, e - b);
  if (!tarv_core::unicode::is_valid_utf8(body)) return std::nullopt;
  return body;
}

KtorCall ktor_call(Syn node, std::string_view source) {
  KtorCall none;
  if (node.kind() != "call_expression") return none;
  Syn lambda = named_child_of_kind(node, {"annotated_lambda"});
  if (!lambda || node.named_child_count() == 0) return none;
  Syn callee = node.named_child(0);
  if (callee.kind() == "identifier") {
    auto verb = ktor_verb(text_of(callee, source));
    if (!verb) return none;
    return KtorCall{KtorCall::Shape::VerbBlock, verb, {}, Syn(), lambda};
  }
  if (callee.kind() != "call_expression" || callee.named_child_count() == 0) return none;
  Syn inner = callee.named_child(0);
  if (inner.kind() != "identifier") return none;
  std::string_view name = text_of(inner, source);
  std::optional<std::string_view> verb;
  if (name != "route") {
    verb = ktor_verb(name);
    if (!verb) return none;
  }
  Syn args = named_child_of_kind(callee, {"value_arguments"});
  Syn arg = named_child_of_kind(args, {"value_argument"});
  Syn lit = arg && arg.named_child_count() > 0 ? arg.named_child(0) : Syn();
  if (!lit || lit.kind() != "string_literal") return none;
  auto path = literal_body(lit, source);
  if (!path) return none;
  return KtorCall{KtorCall::Shape::PathCall, verb, *path, args, lambda};
}

namespace {

// The longest route path, prefixes included, the routing walk records. Each
// route(...) block holds its own copy of the prefix it makes, so blocks
// nested without bound would take the square of the file; real routes are a
// few short segments. Nothing under a prefix past the bound is recorded.
constexpr size_t kMaxRoutePath = 256;
constexpr size_t kPastBound = SIZE_MAX;  // the prefix of a block past the bound

void push_route_node(const std::string& qname, NodeId id, std::vector<tarv_core::Cell> cells, tarv_core::RepoId repo,
                     FileAcc& acc) {
  acc.nodes.push_back(tarv_core::Node{id, repo, Confidence::Medium, std::move(cells)});
  acc.nav.record(id, qname, qname, nk::ROUTE, std::nullopt);
}

}  // namespace

namespace {

// Whether `source` holds one of the names a routing call is made with as a
// whole word: a file without one has no routing call, and its tree need not
// be walked.
bool may_route(std::string_view source) {
  static constexpr std::string_view names[] = {"get", "post", "put", "patch", "delete", "head", "options", "route"};
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (auto name : names)
    for (size_t at = source.find(name); at != std::string_view::npos; at = source.find(name, at + 1)) {
      size_t end = at + name.size();
      if ((at == 0 || !word(source[at - 1])) && (end == source.size() || !word(source[end]))) return true;
    }
  return false;
}

}  // namespace

void scan_ktor(Syn root, std::string_view source, const FileCtx& ctx, FileAcc& acc) {
  // The walk's context: the owner of the routes found below (the module, or
  // the innermost declared function) and the route prefix in force. An entry
  // holds for the subtree of the node at its depth.
  struct Scope {
    uint32_t depth;
    NodeId owner;
    size_t prefix;
  };
  std::vector<std::string> prefixes{""};
  std::vector<Scope> scopes{{0, ctx.module_id, 0}};
  absl::flat_hash_map<uintptr_t, size_t> lambda_prefix;  // block of a route(...) -> its prefix
  absl::flat_hash_set<std::string> qnames;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> pairs;
  if (may_route(source)) walk_named(root, [&](Syn n, Syn, uint32_t depth) {
    while (scopes.size() > 1 && scopes.back().depth >= depth) scopes.pop_back();
    Scope cur = scopes.back();
    bool enter = false;
    if (!lambda_prefix.empty())
      if (auto it = lambda_prefix.find(syn_id(n)); it != lambda_prefix.end()) {
        cur.prefix = it->second;
        lambda_prefix.erase(it);
        enter = true;
      }
    std::string_view kind = n.kind();
    if (kind == "function_declaration")
      if (auto f = acc.fn_ids.find(syn_id(n)); f != acc.fn_ids.end()) {
        cur.owner = f->second;
        enter = true;
      }
    if (enter) {
      cur.depth = depth;
      scopes.push_back(cur);
    }
    if (kind != "call_expression") return true;
    KtorCall k = ktor_call(n, source);
    if (k.shape == KtorCall::Shape::None) return true;
    if (cur.prefix == kPastBound) {
      if (!k.verb) lambda_prefix[syn_id(k.lambda)] = kPastBound;
      return true;
    }
    const std::string& base = prefixes[cur.prefix];
    if (!k.verb) {
      if (base.size() + k.path.size() >= kMaxRoutePath) {
        lambda_prefix[syn_id(k.lambda)] = kPastBound;
        return true;
      }
      prefixes.push_back(endpoint::join_path(base, k.path));
      lambda_prefix[syn_id(k.lambda)] = prefixes.size() - 1;
      return true;
    }
    if (base.size() + k.path.size() >= kMaxRoutePath) return true;
    std::optional<std::string> full;
    if (!base.empty()) full = endpoint::compose_route_path(base, k.path);
    else if (!k.path.empty() && k.path.front() == '/') full = std::string(k.path);
    if (!full) return true;
    std::string qname = endpoint::route_qname(*k.verb, *full);
    NodeId id = NodeId::from_parts("code", ctx.repo, nk::ROUTE, qname);
    if (acc.route_keys.insert(qname).second)
      push_route_node(qname, id,
                      {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(*k.verb)},
                       {ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(n, ctx.path))}},
                      ctx.repo, acc);
    if (pairs.emplace(id, cur.owner).second) {
      acc.edges.push_back(tarv_core::Edge{id, cur.owner, ec::HANDLED_BY, Confidence::Medium, {}});
      ++acc.n.handled_by;
    }
    qnames.insert(std::move(qname));
    return true;
  });
  acc.n.ast_routes += qnames.size();

  absl::flat_hash_set<std::string> would_find;
  for (const auto& h : scan::hits(source, scan::Table::VerbBlock))
    would_find.insert(std::string(h.verb) + " " + std::string(h.literal));
  acc.n.text_scan_would_find += would_find.size();
}

void scan_text_routes(std::string_view source, tarv_core::RepoId repo, FileAcc& acc) {
  for (auto table : {scan::Table::UpperMethod, scan::Table::LowerMethod})
    for (const auto& h : scan::hits(source, table)) {
      std::string key = std::string(h.verb) + " " + std::string(h.literal);
      if (!acc.route_keys.insert(key).second) continue;
      NodeId id = NodeId::from_parts("code", repo, nk::ROUTE, key);
      push_route_node(key, id, {{ct::ROUTE_METHOD, tarv_core::CellPayload::text(h.verb)}}, repo,
                      acc);
    }
}

}  // namespace tarv_parser_kotlin::routes
