#include "parsers/code/csharp/src/parse.h"

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/csharp/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_csharp {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace diag = tarv_core::diag;
namespace uc = tarv_core::unicode;

std::string dots_to_colons(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '.') out += "::";
    else out += c;
  }
  return out;
}

std::string_view last_segment(std::string_view qname) {
  size_t sep = qname.rfind("::");
  return sep == std::string_view::npos ? qname : qname.substr(sep + 2);
}

bool is_file_local(Node decl, std::string_view src) {
  for (Node c : tarv_ts::all_children(decl))
    if (c.kind() == "modifier" && text_of(c, src) == "file") return true;
  return false;
}

bool is_type_decl(std::string_view k) {
  return k == "class_declaration" || k == "struct_declaration" || k == "record_declaration" ||
         k == "interface_declaration" || k == "enum_declaration";
}

}  // namespace

bool csharp_debug() {
  static const bool on = diag::debug_switch("CSHARP", diag::SwitchRule::NotZero);
  return on;
}

bool qname_debug() {
  static const bool on = diag::debug_switch("QNAME", diag::SwitchRule::NotZero);
  return on;
}

std::optional<tarv_code_domain::ImportTarget> using_import_target(std::string_view directive_text) {
  std::string_view t = uc::trim(directive_text);
  while (t.starts_with("global ")) t.remove_prefix(7);
  while (t.starts_with("using ")) t.remove_prefix(6);
  while (t.starts_with("static ")) t.remove_prefix(7);
  while (t.ends_with(';')) t.remove_suffix(1);
  t = uc::trim(t);
  if (t.find('=') != std::string_view::npos) return std::nullopt;
  using Target = tarv_code_domain::ImportTarget;
  size_t dot = t.rfind('.');
  if (dot == std::string_view::npos) return Target{Target::Module{std::string(t), std::nullopt}};
  std::string_view head = t.substr(0, dot), tail = t.substr(dot + 1);
  if (tail == "*") return Target{Target::Module{dots_to_colons(head), std::nullopt}};
  return Target{Target::Symbol{dots_to_colons(head), std::string(tail), std::nullopt, 0}};
}

std::optional<std::string> visit_namespace(Node ns, Place place, NodeId parent, FileCtx& f, size_t depth) {
  Node name = ns.field("name");
  if (name.is_null() || !f.admits_depth(depth)) return std::nullopt;
  std::string qname = dots_to_colons(text_of(name, f.src));
  NodeId id = f.id(nk::PACKAGE, qname);
  f.acc.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, entity_cells(ns, place, f)});
  f.acc.edges.push_back(tarv_core::Edge{parent, id, ec::CONTAINS, tarv_core::Confidence::Strong, {}});
  f.acc.nav.record(id, last_segment(qname), qname, nk::PACKAGE, parent);
  if (ns.kind() == "file_scoped_namespace_declaration") {
    visit_children(ns, place, qname, id, f, depth);
  } else if (Node body = ns.field("body"); !body.is_null()) {
    visit_children(body, Place{ns, place.parent}, qname, id, f, depth);
  }
  return qname;
}

void visit_children(Node node, Place place, std::string_view scope, NodeId parent, FileCtx& f, size_t depth) {
  bool top = node.kind() == "compilation_unit";
  std::string current(scope);
  std::string_view mode;
  if (top) {
    size_t sep = scope.rfind("::");
    current = sep == std::string_view::npos ? std::string() : std::string(scope.substr(0, sep));
    mode = "directory";
  }
  uint64_t placed = 0, placed_file_local = 0;
  for (const Member& m : declaration_members(node, place.parent)) {
    Node c = m.node;
    const Place& child_place = m.place;
    std::string_view k = c.kind();
    if (k == "using_directive") {
      if (!top) ++f.acc.block_usings;
      if (auto target = using_import_target(text_of(c, f.src)))
        f.acc.imports.push_back(tarv_code_domain::ImportStmt{f.acc.file_qname, std::move(*target), c.start_row()});
    } else if (k == "global_statement") {
      f.acc.minimal_api_routes += scan_minimal_api_routes(c, f.module_id, f, f.acc.top_level_groups);
    } else if (k == "namespace_declaration") {
      visit_namespace(c, child_place, parent, f, depth + 1);
    } else if (k == "file_scoped_namespace_declaration") {
      auto q = visit_namespace(c, child_place, parent, f, depth + 1);
      if (top && q) {
        current = std::move(*q);
        mode = "file-scoped namespace";
      }
    } else if (is_type_decl(k)) {
      bool local = is_file_local(c, f.src);
      if (!visit_type_decl(c, child_place, local ? std::string_view(f.acc.file_qname) : current, parent, f, depth + 1))
        continue;
      if (top) {
        ++(local ? placed_file_local : placed);
      } else if (local) {
        ++f.acc.file_local_in_namespaces;
      }
    }
  }
  if (placed > 0 && qname_debug())
    diag::linef("[qname] csharp: {} top-level types scoped to {} ({}, {} file-local kept) file={}", placed, current,
                mode, placed_file_local, f.path);
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::CSharp, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Node root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{{source, path, file_qname, repo, root, {}, &docs}, {}, Utf8Ranges(source)};
  f.acc.file_qname = std::string(file_qname);
  f.acc.mentions_map_group = source.find("MapGroup") != std::string_view::npos;
  f.module_id = tarv_parser_kit::record_module(f.acc, root, source, path, file_qname, repo);

  visit_children(root, Place{}, file_qname, f.module_id, f);

  const Acc& a = f.acc;
  if (a.block_usings > 0 && csharp_debug())
    diag::linef("[csharp-using] {} block-namespace usings bound to the file module {} file={}", a.block_usings,
                file_qname, path);
  if (a.file_local_in_namespaces > 0 && qname_debug())
    diag::linef("[qname] csharp-file-local: {} file-local types in block namespaces scoped to {} file={}",
                a.file_local_in_namespaces, file_qname, path);
  if (a.minimal_api_routes > 0) diag::linef("[csharp-minimal-api] {} top-level Map* routes in {}", a.minimal_api_routes, path);
  if (a.refit_clients + a.httpclient_clients > 0)
    diag::linef("[csharp-http-client] {} endpoints (refit={} httpclient={}) in {}", a.refit_clients + a.httpclient_clients,
                a.refit_clients, a.httpclient_clients, path);
  if (a.efcore_contexts > 0)
    diag::linef("[orm-efcore] contexts={} entities={} table_cells={} (to_table={} table_attr={} dbset_name={} type_name={}) in {}",
                a.efcore_contexts, a.efcore_entities,
                a.efcore_to_table + a.efcore_table_attr + a.efcore_dbset_name + a.efcore_type_name, a.efcore_to_table,
                a.efcore_table_attr, a.efcore_dbset_name, a.efcore_type_name, path);

  return tarv_parser_kit::take_records(f.acc);
}

}  // namespace tarv_parser_csharp
