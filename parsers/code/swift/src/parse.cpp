#include "parsers/code/swift/src/parse.h"

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/swift/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_swift {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace diag = tarv_core::diag;
namespace uc = tarv_core::unicode;

// A type the file declares, for the extensions that name it.
struct Declared {
  std::string name;
  NodeKindId kind;
  bool file_private;
};

void import_rule(Node decl, FileCtx& f) {
  std::string_view name;
  if (Node id = first_named_child_of_kind(decl, "identifier"); !id.is_null()) {
    name = uc::trim(text_of(id, f.src));
  } else {
    name = uc::trim(text_of(decl, f.src));
    while (name.starts_with("import ")) name.remove_prefix(7);
    name = uc::trim(name);
  }
  f.st.imports.push_back(tarv_code_domain::ImportStmt{
      std::string(f.file_qname), tarv_code_domain::ImportTarget::Module{std::string(name), std::nullopt},
      decl.start_row()});
}

void function_rule(Node decl, FileCtx& f) {
  Node name_node = decl.field("name");
  if (name_node.is_null()) return;
  std::string_view name = text_of(name_node, f.src);
  std::string qname = std::string(f.file_qname) + "::" + std::string(name);
  NodeId id = f.id(nk::FUNCTION, qname);
  f.st.first_node.try_emplace(id, f.st.nodes.size());
  f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, entity_cells(decl, f.root, Node(), f)});
  f.st.edges.push_back(tarv_core::Edge{f.module_id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
  f.st.nav.record(id, name, qname, nk::FUNCTION, f.module_id);
  if (Node body = decl.field("body"); !body.is_null()) {
    collect_calls_in(body, id, f);
    collect_client_endpoints_in(body, id, f);
  }
}

}  // namespace

bool swift_debug() {
  static const bool on = diag::debug_switch("SWIFT", diag::SwitchRule::NotZero);
  return on;
}

bool qname_debug() {
  static const bool on = diag::debug_switch("QNAME", diag::SwitchRule::NotZero);
  return on;
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Swift, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Node root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{{source, path, file_qname, repo, root, {}, &docs}, {}};
  size_t sep = file_qname.rfind("::");
  f.module_id = tarv_parser_kit::record_module(f.st, root, source, path, file_qname, repo);
  std::string_view prefix = sep == std::string_view::npos ? std::string_view() : file_qname.substr(0, sep);

  Kids top = named_children(root);
  std::vector<Declared> declared;
  for (Node c : top) {
    std::string_view k = c.kind();
    if ((k != "class_declaration" && k != "protocol_declaration") || is_extension(c)) continue;
    Node name = c.field("name");
    if (name.is_null()) continue;
    declared.push_back({std::string(text_of(name, source)), swift_type_kind(c), is_file_private(c, source)});
  }

  uint64_t types = 0, extensions = 0, file_private = 0;
  for (Node c : top) {
    std::string_view k = c.kind();
    if (k == "class_declaration" || k == "protocol_declaration") {
      bool ext = is_extension(c);
      NodeKindId kind = nk::CLASS;
      bool priv = false;
      if (ext) {
        std::string_view extended = text_of(c.field("name"), source);
        for (const Declared& d : declared)
          if (d.name == extended) {
            kind = d.kind;
            priv = d.file_private;
            break;
          }
      } else {
        kind = swift_type_kind(c);
        priv = is_file_private(c, source);
      }
      if (visit_type(c, priv ? file_qname : prefix, f.module_id, kind, f)) {
        ++types;
        extensions += ext;
        file_private += priv;
      }
    } else if (k == "function_declaration") {
      function_rule(c, f);
    } else if (k == "import_declaration") {
      import_rule(c, f);
    }
  }
  declared.clear();

  const SwiftParseState& s = f.st;
  if (qname_debug() && types > 0)
    diag::linef("[qname] swift: {} top-level types scoped to {} ({} extensions, {} file-private kept) file={}", types,
                prefix, extensions, file_private, path);
  if (swift_debug() && s.self + s.super > 0)
    diag::linef("[swift-calls] self={} super={} file={}", s.self, s.super, path);
  if (swift_debug() && s.init + s.deinit + s.subscript + s.computed + s.fields + s.infix_calls > 0)
    diag::linef("[swift] members init={} deinit={} subscript={} computed={} fields={} infix_calls={} file={}", s.init,
                s.deinit, s.subscript, s.computed, s.fields, s.infix_calls, path);

  scan_routes(f);

  return tarv_parser_kit::take_records(f.st);
}

}  // namespace tarv_parser_swift
