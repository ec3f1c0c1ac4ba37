#include "parsers/code/go/src/parse.h"

#include <iterator>

#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/go/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_go {

namespace nk = tarv_code_domain::node_kind;

bool FieldPrefixes::is_router(std::string_view type, std::string_view field) const {
  FieldKey k{std::string(type), std::string(field)};
  return router_fields.count(k) > 0 || group_fields.count(k) > 0;
}

void FieldPrefixes::index_field_names() {
  for (const auto& [key, type] : router_fields) field_names.insert(key.second);
  for (const auto& key : group_fields) field_names.insert(key.second);
}

std::optional<BodyNodes> FieldPrefixes::listing(uint32_t start) const {
  auto it = listed_at.find(start);
  if (it == listed_at.end()) return std::nullopt;
  return BodyNodes(listed).subspan(it->second.first, it->second.second);
}

std::vector<tarv_core::Cell> entity_cells(Node decl, Node parent, Node grandparent, const FileCtx& f,
                                          Node redacted_value) {
  return tarv_doc::entity_cells(decl, decl, f.src, f.path, f.docs->leading_doc(decl, parent, grandparent),
                                redacted_value);
}

NodeId node_id(const FileCtx& f, tarv_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", f.repo, kind, qname);
}

void push_node(Acc& ctx, const FileCtx& f, NodeId id, std::vector<tarv_core::Cell> cells,
               tarv_core::Confidence conf) {
  ctx.nodes.push_back(tarv_core::Node{id, f.repo, conf, std::move(cells)});
}

void push_defines(Acc& ctx, NodeId from, NodeId to) {
  // A name declared twice (init, "_") is one node: define it once.
  if (!ctx.defined.emplace(from, to).second) return;
  ctx.edges.push_back(
      tarv_core::Edge{from, to, tarv_code_domain::edge_category::DEFINES, tarv_core::Confidence::Strong, {}});
}

namespace {

void print_summary(const Acc& c, std::string_view path) {
  namespace diag = tarv_core::diag;
  if (!c.literal_handlers.empty())
    diag::linef("[go-routes] {} func-literal handlers -> {} HANDLED_BY refs in {}", c.literal_handlers.size(),
                c.handled_by_refs, path);
  if (c.literal_bodies + c.route_literal_skipped > 0)
    diag::linef("[go-calls] func-literal bodies={} calls={} route-literal bodies skipped={} in {}", c.literal_bodies,
                c.literal_calls, c.route_literal_skipped, path);
  if (c.pkgvar_calls + c.pkgvar_literal_bodies > 0)
    diag::linef("[go-calls] package-var initialisers calls={} literal bodies={} literal calls={} vars={} in {}",
                c.pkgvar_calls, c.pkgvar_literal_bodies, c.pkgvar_literal_calls, c.pkgvar_vars, path);
  if (c.receiver_method_handlers > 0)
    diag::linef("[go-routes] receiver-method handlers={} in {}", c.receiver_method_handlers, path);
  if (c.route_registrations > 0 || c.mounts_args + c.mounts_assigns > 0)
    diag::linef(
        "[go-routes] registrations={} positioned={} forms(handle={} any={} match={} pattern={} field={}) "
        "mounts(param={} field={} args={} assigns={}) in {} nodes={} paths={}",
        c.route_registrations, c.routes_positioned, c.form_handle, c.form_any, c.form_match, c.form_pattern,
        c.field_form_sites.size(), c.mounts_param, c.mounts_field, c.mounts_args, c.mounts_assigns, path,
        c.route_nodes.size(), c.route_paths.size());
  uint64_t param_rooted = 0;
  for (const auto& [k, m] : c.field_prefixes.prefixes)
    if (std::holds_alternative<Mount::Param>(m.v)) ++param_rooted;
  if (c.mount_owners_foreign + param_rooted > 0)
    diag::linef("[go-routes] mount owners foreign={} param_rooted={} in {}", c.mount_owners_foreign, param_rooted,
                path);
  if (!c.gorm.models.empty() || !c.gorm.tables.empty())
    diag::linef("[orm-gorm] models={} table_cells={} tables={} in {}", c.gorm.models.size(), c.gorm.table_cells,
                c.gorm.tables.size(), path);
}

// Body listings and call sites a worker keeps room for between files.
constexpr size_t kKeptListing = size_t{1} << 16;
constexpr size_t kKeptCalls = size_t{1} << 12;

// The buffers of one worker thread, lent to each file it parses so that
// their room is grown once rather than per file.
struct ListingBuffers {
  std::vector<Node> listed, body_nodes;
  std::vector<tarv_code_domain::CallSite> calls;

  void lend(Acc& ctx) {
    ctx.field_prefixes.listed = std::move(listed);
    ctx.field_prefixes.listed.clear();
    ctx.body_nodes = std::move(body_nodes);
    ctx.body_nodes.clear();
    ctx.calls = std::move(calls);
    ctx.calls.clear();
  }
  // Takes the buffers back, unless a file of very many nodes grew them. The
  // record keeps its call sites in a list of their own length.
  void take_back(Acc& ctx) {
    if (ctx.field_prefixes.listed.capacity() <= kKeptListing) listed = std::move(ctx.field_prefixes.listed);
    if (ctx.body_nodes.capacity() <= kKeptListing) body_nodes = std::move(ctx.body_nodes);
    std::vector<tarv_code_domain::CallSite> fitted;
    fitted.reserve(ctx.calls.size());
    std::move(ctx.calls.begin(), ctx.calls.end(), std::back_inserter(fitted));
    ctx.calls.clear();
    if (ctx.calls.capacity() <= kKeptCalls) calls = std::move(ctx.calls);
    ctx.calls = std::move(fitted);
  }
};

}  // namespace

ParseResult parse_file_with_modules(std::string_view source, std::string_view path, std::string_view file_qname,
                                      const GoModules& modules, tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Go, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);

  Node root = std::get<tarv_ts::Tree>(tree).root();
  tarv_doc::DocIndex docs(source);
  Acc ctx;
  thread_local ListingBuffers buffers;
  buffers.lend(ctx);
  ctx.module_id = tarv_parser_kit::record_module(ctx, root, source, path, file_qname, repo);
  const ByteIndex bytes(source);
  const tarv_parser_kit::Utf8Ranges utf8(source);
  FileCtx f{{source, path, file_qname, repo, root, *ctx.module_id, &docs}, &modules, may_name_router_types(source),
            &bytes, &utf8};

  Kids top = named_kids(root);
  const GoKinds& K_ = K();

  // Types first, so methods find their owner wherever they stand.
  DeclaredTypes declared;
  // No declaration holds a GORM tag when the text holds none.
  const bool gorm_text = source.find("gorm:\"") != std::string_view::npos;
  for (Node n : top) {
    if (n.symbol() != K_.type_declaration) continue;
    if (gorm_text && has_gorm_tag(n, source)) ctx.gorm.has_gorm_tags = true;
    declare_types(n, f, ctx, declared);
  }

  FieldPrefixes prefixes;
  prefixes.listed = std::move(ctx.field_prefixes.listed);
  if (f.router_types) prefixes.router_fields = collect_router_fields(root, source);
  if (source.find("Group") != std::string_view::npos || source.find("Subrouter") != std::string_view::npos)
    scan_field_prefixes(root, f, prefixes);
  prefixes.index_field_names();
  ctx.field_prefixes = std::move(prefixes);

  for (Node n : top) {
    const TSSymbol k = n.symbol();
    if (k == K_.var_declaration || k == K_.const_declaration) {
      for (Node c : named_kids(n)) {
        const TSSymbol ck = c.symbol();
        if (ck == K_.var_spec || ck == K_.const_spec) {
          emit_state_var_spec(c, n, root, f, ctx);
        } else if (ck == K_.var_spec_list) {
          for (Node s : named_kids(c))
            if (s.symbol() == K_.var_spec) emit_state_var_spec(s, c, n, f, ctx);
        }
      }
    } else if (k == K_.type_declaration) {
      record_struct_fields(n, f, ctx, declared);
    } else if (k == K_.import_declaration) {
      for (Node c : named_kids(n)) {
        const TSSymbol ck = c.symbol();
        if (ck == K_.import_spec) {
          record_import(c, f, ctx);
        } else if (ck == K_.import_spec_list) {
          for (Node s : named_kids(c))
            if (s.symbol() == K_.import_spec) record_import(s, f, ctx);
        }
      }
    } else if (k == K_.method_declaration) {
      walk_method(n, f, ctx, declared);
    } else if (k == K_.function_declaration) {
      walk_function(n, f, ctx);
    }
  }

  print_summary(ctx, path);
  buffers.take_back(ctx);

  return tarv_parser_kit::take_records(ctx);
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                         tarv_core::RepoId repo) {
  static const GoModules none = GoModules::root_only("");
  return parse_file_with_modules(source, path, file_qname, none, repo);
}

}  // namespace tarv_parser_go
