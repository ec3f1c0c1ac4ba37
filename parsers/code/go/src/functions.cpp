// Functions and methods: FUNCTION and METHOD nodes, their facts, the body
// walkers in order (calls, routes, closures) and GORM TableName methods.
#include "code-domain/src/node_kind.h"
#include "parsers/code/go/src/go_text.h"
#include "code-domain/src/naming/data_entity.h"
#include "parsers/code/go/src/signatures.h"
#include "parsers/code/go/src/steps.h"

namespace tarv_parser_go {

namespace nk = tarv_code_domain::node_kind;

std::pair<std::string, NodeId> sql_entity(std::string_view model, RepoId repo) {
  std::string q = "data_entity:sql:" + std::string(model);
  NodeId id = NodeId::from_parts("code", repo, nk::DATA_ENTITY, q);
  return {std::move(q), id};
}

namespace {

void walk_body(Node decl, Node body, const std::string& qname, NodeId id, OptName recv_name,
               std::optional<std::pair<std::string, std::string>> receiver, const FileCtx& f, Acc& ctx) {
  std::vector<Node> nodes = std::move(ctx.body_nodes);
  // The prefix scan's listing is read in place: nothing below adds to it.
  std::optional<BodyNodes> listing = ctx.field_prefixes.listing(body.start_byte());
  if (!listing) {
    list_body_nodes(body, f.src, nodes, f.bytes);
    listing = BodyNodes(nodes);
  }
  std::vector<Node> literals;
  std::vector<CallFunction> call_parts = std::move(ctx.call_parts);
  collect_calls_over(*listing, f, id, recv_name, ctx, literals, call_parts);
  ctx.receiver = std::move(receiver);
  collect_routes_in(RouteFn{qname, f.file_qname, decl, body, id, *listing, call_parts}, f, ctx);
  ctx.receiver.reset();
  auto [bodies, calls] = collect_closure_calls(std::move(literals), f, id, recv_name, ctx);
  ctx.literal_bodies += bodies;
  ctx.literal_calls += calls;
  ctx.body_nodes = std::move(nodes);
  ctx.call_parts = std::move(call_parts);
}

}  // namespace

void walk_function(Node decl, const FileCtx& f, Acc& ctx) {
  Node nm = decl.field(F().name);
  if (nm.is_null()) return;
  std::string_view name = text_of(nm, f.src);
  std::string qname = std::string(f.file_qname) + "::" + std::string(name);
  NodeId id = node_id(f, nk::FUNCTION, qname);
  push_node(ctx, f, id, entity_cells(decl, f.root, Node(), f));
  ctx.nav.record(id, name, qname, nk::FUNCTION, *ctx.module_id);
  push_defines(ctx, *ctx.module_id, id);
  ctx.type_params = sorted_type_params(type_param_names(decl.field(F().type_parameters), f.src));
  if (auto r = result_type(decl.field(F().result), f.src, ctx.type_params)) ctx.nav.record_return_type(id, *r);
  record_params(decl.field(F().parameters), f.src, id, ctx);
  record_named_results(decl.field(F().result), f.src, id, ctx);
  Node body = decl.field(F().body);
  if (!body.is_null()) walk_body(decl, body, qname, id, std::nullopt, std::nullopt, f, ctx);
  ctx.type_params.clear();
}

void walk_method(Node decl, const FileCtx& f, Acc& ctx, const DeclaredTypes& declared) {
  const GoFields& F_ = F();
  Node nm = decl.field(F_.name);
  if (nm.is_null()) return;
  Node recv = decl.field(F_.receiver);
  if (recv.is_null()) return;
  Receiver r = parse_receiver(recv, f.src);
  if (!r.type_name) return;
  std::string_view name = text_of(nm, f.src);
  const std::string& tname = *r.type_name;

  auto owner_it = declared.find(tname);
  NodeId owner = owner_it != declared.end() ? owner_it->second : *ctx.module_id;
  std::string qname = std::string(f.file_qname) + "::" + tname + "::" + std::string(name);
  NodeId id = node_id(f, nk::METHOD, qname);
  push_node(ctx, f, id, entity_cells(decl, f.root, Node(), f));
  ctx.nav.record(id, name, qname, nk::METHOD, owner);
  push_defines(ctx, owner, id);

  Node params = decl.field(F_.parameters), result = decl.field(F_.result), body = decl.field(F_.body);

  // A model's TableName method names its table.
  if (name == "TableName" && !tname.empty() && (ctx.gorm.has_gorm_tags || ctx.gorm.imports_gorm) &&
      !params.is_null() && !result.is_null() && !body.is_null() && params.named_child_count() == 0 &&
      text_of(result, f.src) == "string") {
    if (auto s = single_string_return(body, f.src)) {
      std::string_view table = trim_ws(*s);
      if (!table.empty()) {
        auto [eq, eid] = sql_entity(tname, f.repo);
        std::vector<tarv_core::Cell> cells;
        cells.push_back(tarv_code_domain::data_entity::table_cell(table, "gorm"));
        push_node(ctx, f, eid, std::move(cells));
        ctx.nav.record(eid, tname, eq, nk::DATA_ENTITY, std::nullopt);
        ctx.gorm.models.insert(tname);
        ctx.gorm.table_cells += 1;
      }
    }
  }

  // Type parameters of a generic receiver, and whether its type is generic
  // under pointers and parentheses.
  const GoKinds& K_ = K();
  std::vector<std::string> tps;
  bool generic = false;
  for (Node p : named_kids(recv)) {
    Node ty = p.field(F_.type);
    if (ty.is_null()) continue;
    Node t = unwrap_pointer(ty);
    if (t.symbol() == K_.generic_type) {
      Node args = t.field(F_.type_arguments);
      for (Node a : named_kids(args)) {
        Node x = a;
        if (x.symbol() == K_.type_elem) {
          x = first_named(x);
          if (x.is_null()) continue;
        }
        if (x.symbol() == K_.type_identifier) tps.emplace_back(text_of(x, f.src));
      }
    }
    if (generic) continue;
    for (t = ty;;) {
      t = unwrap_pointer(t);
      if (t.symbol() != K_.parenthesized_type) break;
      t = first_named_non_comment(t);
      if (t.is_null()) break;
    }
    generic = !t.is_null() && t.symbol() == K_.generic_type;
  }
  ctx.type_params = sorted_type_params(std::move(tps));
  if (auto rt = result_type(result, f.src, ctx.type_params)) ctx.nav.record_return_type(id, *rt);

  if (!generic && !params.is_null()) {
    if (auto s = go_signature(params, result, f.src)) ctx.nav.record_method_sig(id, *s);
  }
  record_params(params, f.src, id, ctx);
  record_named_results(result, f.src, id, ctx);

  if (!body.is_null()) {
    OptName rn;
    std::optional<std::pair<std::string, std::string>> receiver;
    if (r.name) {
      rn = *r.name;
      receiver = std::make_pair(*r.name, tname);
    }
    walk_body(decl, body, qname, id, rn, std::move(receiver), f, ctx);
  }
  ctx.type_params.clear();
}

}  // namespace tarv_parser_go
