// Detectors offered every call expression of a walked body: outgoing HTTP
// requests, GORM data access and dependency-injection providers.
#include "code-domain/src/edge_category.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/go/src/go_text.h"
#include "code-domain/src/di_stats.h"
#include "code-domain/src/naming/endpoint.h"
#include "parsers/code/go/src/steps.h"

namespace tarv_parser_go {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace endpoint = tarv_code_domain::endpoint;

namespace {

std::optional<std::string_view> client_http_verb(std::string_view m) {
  static constexpr std::pair<std::string_view, std::string_view> rows[] = {
      {"Get", "GET"},         {"GET", "GET"},         {"Post", "POST"},     {"POST", "POST"},
      {"Put", "PUT"},         {"PUT", "PUT"},         {"Delete", "DELETE"}, {"DELETE", "DELETE"},
      {"Patch", "PATCH"},     {"PATCH", "PATCH"},     {"Head", "HEAD"},     {"HEAD", "HEAD"},
      {"Options", "OPTIONS"}, {"OPTIONS", "OPTIONS"},
  };
  for (const auto& [n, v] : rows)
    if (n == m) return v;
  return std::nullopt;
}

void emit_go_endpoint(std::string_view verb, std::string_view url, Node call, const FileCtx& f, NodeId caller,
                      Acc& ctx) {
  auto parts = endpoint::client_url_split(url);
  if (!parts.path) return;
  endpoint::ClientEndpoint ep;
  ep.method = std::string(verb);
  ep.path = *parts.path;
  ep.file = std::string(f.path);
  ep.line = uint64_t{call.start().row} + 1;
  ep.col = uint64_t{call.start().column} + 1;
  endpoint::ClientEndpointOpts opts;
  opts.host = std::move(parts.host);
  endpoint::push_client_endpoint_with(f.repo, ep, opts, caller, ctx.nodes, ctx.edges, ctx.nav, ctx.endpoint_ids, "go");
}

void detect_new_request(Node call, Node args, const FileCtx& f, NodeId caller, Acc& ctx) {
  std::vector<std::string_view> lits;
  for (Node a : named_kids(args)) {
    if (auto s = string_literal_text(a, f.src)) lits.push_back(*s);
  }
  if (lits.size() < 2) return;
  auto verb = client_http_verb(tarv_core::ascii::upper(lits[0]));
  if (!verb) return;
  emit_go_endpoint(*verb, lits[1], call, f, caller, ctx);
}

// GORM table-name rule for the literal given to Table(...).
std::optional<std::string> gorm_table_name(std::string_view text) {
  namespace uc = tarv_core::unicode;
  auto ws_at = [&](size_t i, size_t& len) {
    uc::Decoded d = uc::decode(text, i);
    len = d.len;
    return d.ok && uc::is_white_space(d.cp);
  };
  size_t b = 0, len = 0;
  while (b < text.size() && ws_at(b, len)) b += len;
  size_t e = b;
  while (e < text.size() && !ws_at(e, len)) e += len;
  std::string_view word = text.substr(b, e - b);
  if (word.empty() || word.size() > 128) return std::nullopt;
  size_t dot = word.rfind('.');
  std::string_view part = dot == std::string_view::npos ? word : word.substr(dot + 1);
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    bool ok = tarv_core::ascii::is_alnum(c) || c == '_';
    if (!ok) return std::nullopt;
  }
  std::string up = tarv_core::ascii::upper(part);
  for (std::string_view kw : {"OR", "IF", "AND", "NULL", "TRUE", "WHERE", "FALSE", "SELECT", "EXISTS"})
    if (up == kw) return std::nullopt;
  return std::string(part);
}

std::optional<std::string> gorm_model_type_name(Node t, std::string_view src) {
  for (;;) {
    if (t.is_null()) return std::nullopt;
    std::string_view k = t.kind();
    if (k == "slice_type") {
      t = t.field(F().element);
    } else if (k == "pointer_type") {
      t = first_named(t);
    } else if (k == "qualified_type" || k == "type_identifier") {
      std::string_view s = text_of(k == "qualified_type" ? t.field(F().name) : t, src);
      if (s.empty()) return std::nullopt;
      return std::string(s);
    } else {
      return std::nullopt;
    }
  }
}

std::optional<std::string> gorm_model_arg(Node a, std::string_view src) {
  if (a.is_null()) return std::nullopt;
  std::string_view k = a.kind();
  if (k == "call_expression") {
    Node fn = a.field(F().function);
    if (!is(fn, "identifier") || text_of(fn, src) != "new") return std::nullopt;
    Node x = first_named(a.field(F().arguments));
    if (x.is_null()) return std::nullopt;
    if (x.kind() == "identifier") return std::string(text_of(x, src));
    if (x.kind() == "selector_expression") return std::string(text_of(x.field(F().field), src));
    return gorm_model_type_name(x, src);
  }
  if (k == "unary_expression") {
    Node op = a.field(F().operator_), operand = a.field(F().operand);
    if (!op.is_null() && op.kind() == "&" && is(operand, "composite_literal"))
      return gorm_model_type_name(operand.field(F().type), src);
    return std::nullopt;
  }
  if (k == "composite_literal") return gorm_model_type_name(a.field(F().type), src);
  return std::nullopt;
}

void emit_data_access(const std::string& name, NodeId caller, const FileCtx& f, Acc& ctx) {
  auto [q, id] = sql_entity(name, f.repo);
  if (!ctx.data_access_seen.insert({caller, id}).second) return;
  ctx.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Medium, {}});
  ctx.nav.record(id, name, q, nk::DATA_ENTITY, std::nullopt);
  ctx.edges.push_back(tarv_core::Edge{caller, id, ec::ACCESSES_DATA, tarv_core::Confidence::Medium, {}});
}

}  // namespace

void detect_http_client(Node call, const CallFunction& fn, const FileCtx& f, NodeId caller, Acc& ctx) {
  std::string_view rt, mt;
  bool net_http = false;
  if (fn.selector) {
    Node r = fn.operand;
    if (r.is_null() || r.symbol() != K().identifier) return;
    Node m = fn.field;
    if (m.is_null()) return;
    rt = text_of(r, f.src), mt = text_of(m, f.src);
    net_http = rt == "http" || ctx.net_http_names.contains(rt);
  } else {
    // After a dot import, net/http's functions are called by their bare names.
    if (!ctx.net_http_dot || fn.node.is_null() || fn.node.symbol() != K().identifier) return;
    mt = text_of(fn.node, f.src);
    net_http = true;
  }
  // The arguments are looked up only for a call that can be a client's.
  std::optional<std::string_view> verb;
  if (net_http) {
    if (mt == "NewRequestWithContext" || mt == "NewRequest") {
      Node args = call.field(F().arguments);
      if (args.is_null()) return;
      return detect_new_request(call, args, f, caller, ctx);
    }
    verb = client_http_verb(mt);
  } else {
    verb = client_http_verb(mt);
    bool client_like = (rt.size() == 1 && (rt[0] == 'c' || rt[0] == 'C')) || tarv_core::ascii::iends_with(rt, "client");
    if (!client_like) return;
  }
  if (!verb) return;
  Node args = call.field(F().arguments);
  if (args.is_null()) return;
  auto url = string_literal_text(first_named(args), f.src);
  if (!url) return;
  emit_go_endpoint(*verb, *url, call, f, caller, ctx);
}

void try_detect_gorm_access(Node call, const FileCtx& f, NodeId caller, Acc& ctx) {
  Node fn = call.field(F().function);
  if (!is(fn, "selector_expression")) return;
  Node m = fn.field(F().field), args = call.field(F().arguments);
  if (m.is_null() || args.is_null()) return;
  std::string_view name = text_of(m, f.src);
  Node first = first_named_non_comment(args);
  if (name == "Table") {
    auto lit = string_literal_text(first, f.src);
    if (!lit) return;
    auto t = gorm_table_name(*lit);
    if (!t) return;
    emit_data_access(*t, caller, f, ctx);
    ctx.gorm.tables.insert(*t);
  } else if (name == "AutoMigrate") {
    for (Node a : named_kids(args)) {
      if (a.kind() == "comment") continue;
      if (auto model = gorm_model_arg(a, f.src)) {
        emit_data_access(*model, caller, f, ctx);
        ctx.gorm.models.insert(*model);
      }
    }
  } else {
    static constexpr std::string_view methods[] = {"Model", "First",  "Save",    "Last",        "Take",
                                                   "Find",  "Create", "Delete",  "Updates",     "FirstOrInit",
                                                   "FirstOrCreate"};
    bool known = false;
    for (auto mm : methods) known = known || mm == name;
    if (!known) return;
    if (auto model = gorm_model_arg(first, f.src)) {
      emit_data_access(*model, caller, f, ctx);
      ctx.gorm.models.insert(*model);
    }
  }
}

bool has_gorm_tag(Node n, std::string_view src) {
  bool found = false;
  tarv_ts::walk_preorder(n, [&](Node k) {
    if (found || !k.is_named()) return false;
    if (k.kind() == "field_declaration") {
      Node tag = k.field(F().tag);
      if (!tag.is_null() && text_of(tag, src).find("gorm:\"") != std::string_view::npos) {
        found = true;
        return false;
      }
    }
    return true;
  });
  return found;
}

std::optional<CallQualifier> provider_qualifier(Node p, std::string_view src,
                                                const std::map<std::string, DiContainer>& di_imports) {
  // fx.Annotate(f, ...) wraps the provider; unwrap it without recursion.
  for (int guard = 0; !p.is_null(); ++guard) {
    std::string_view k = p.kind();
    if (k == "identifier") return CallQualifier::Bare{std::string(text_of(p, src))};
    if (k == "selector_expression") {
      Node op = p.field(F().operand), fl = p.field(F().field);
      if (!is(op, "identifier") || fl.is_null()) return std::nullopt;
      return CallQualifier::Attribute{std::string(text_of(op, src)), std::string(text_of(fl, src))};
    }
    if (k != "call_expression") return std::nullopt;
    Node fn = p.field(F().function);
    if (!is(fn, "selector_expression")) return std::nullopt;
    Node op = fn.field(F().operand), fl = fn.field(F().field);
    if (!is(op, "identifier") || text_of(fl, src) != "Annotate") return std::nullopt;
    auto it = di_imports.find(std::string(text_of(op, src)));
    if (it == di_imports.end() || it->second != DiContainer::Fx) return std::nullopt;
    Node a = first_named(p.field(F().arguments));
    if (a.is_null() || a.kind() == "call_expression") return std::nullopt;
    p = a;
  }
  return std::nullopt;
}

void detect_di_providers(Node call, const FileCtx& f, NodeId caller, Acc& ctx) {
  Node fn = call.field(F().function);
  if (!is(fn, "selector_expression")) return;
  Node o = fn.field(F().operand), m = fn.field(F().field);
  if (!is(o, "identifier") || m.is_null()) return;
  std::string ot(text_of(o, f.src));
  std::string_view mt = text_of(m, f.src);
  bool lists_providers = false;
  auto it = ctx.di_imports.find(ot);
  bool fx_like = mt == "Invoke" || mt == "Provide" || mt == "Decorate";
  if (it != ctx.di_imports.end()) {
    if (it->second == DiContainer::Wire) lists_providers = mt == "Build" || mt == "NewSet";
    else if (it->second == DiContainer::Fx) lists_providers = fx_like;
  } else {
    lists_providers = ctx.dig_imports > 0 && fx_like;
  }
  if (!lists_providers) return;
  Node args = call.field(F().arguments);
  if (args.is_null()) return;
  for (Node p : named_kids(args)) {
    auto q = provider_qualifier(p, f.src, ctx.di_imports);
    if (!q) continue;
    std::string key = tarv_code_domain::debug_text(*q);
    if (!ctx.injects_seen.insert({caller, key}).second) continue;
    ctx.unresolved.push_back({caller, *ctx.module_id, std::move(*q), ec::INJECTS, row_of(p)});
    tarv_code_domain::di_stats::add(tarv_code_domain::di_stats::DiShape::GoProvider);
  }
}

}  // namespace tarv_parser_go
