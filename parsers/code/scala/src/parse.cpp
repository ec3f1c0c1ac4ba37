#include "parsers/code/scala/src/parse.h"

#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "doc/src/position.h"
#include "parsers/code/scala/src/steps.h"

namespace tarv_parser_scala {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace diag = tarv_core::diag;
namespace uc = tarv_core::unicode;

bool qname_debug() {
  static const bool on = diag::debug_switch("QNAME", diag::SwitchRule::NotZero);
  return on;
}

void import_record(Syn node, std::string_view prefix, const FileCtx& f, ScalaParseState& st) {
  std::string_view text = tarv_ts::text_of(node, f.source);
  while (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  text = uc::trim(text);
  st.imports.push_back(tarv_code_domain::ImportStmt{
      std::string(f.file_qname), tarv_code_domain::ImportTarget::Module{std::string(text), std::nullopt},
      tarv_ts::row_of(node)});
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  tarv_ts::Parser parser;
  if (!parser.set_language(tarv_ts::Grammar::Scala))
    return tarv_code_domain::ParseError::language_init("incompatible language version");
  auto tree = parser.parse(source);
  if (!tree) return tarv_code_domain::ParseError::no_tree();
  Syn root = tree->root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{source, path, file_qname, repo, {}, &docs};
  f.module_id = f.id(nk::MODULE, file_qname);
  ScalaParseState st;
  {
    std::vector<tarv_core::Cell> cells;
    cells.push_back({ct::CODE, tarv_core::CellPayload::text(std::string(tarv_ts::text_of(root, source)))});
    cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(root, path))});
    st.nodes.push_back(tarv_core::Node{f.module_id, repo, tarv_core::Confidence::Strong, std::move(cells)});
  }
  size_t sep = file_qname.rfind("::");
  st.nav.record(f.module_id, sep == std::string_view::npos ? file_qname : file_qname.substr(sep + 2), file_qname,
                nk::MODULE, std::nullopt);
  // Top-level types live in the directory's package: the file stem is dropped.
  std::string_view scope = sep == std::string_view::npos ? std::string_view() : file_qname.substr(0, sep);

  uint64_t types = 0;
  for (Syn child : tarv_ts::named_children(root)) {
    std::string_view k = child.kind();
    if (k == "package_clause") {
      import_record(child, "package ", f, st);
    } else if (k == "import_declaration") {
      import_record(child, "import ", f, st);
    } else if (k == "class_definition" || k == "object_definition") {
      types += visit_type_def(child, root, f, scope, f.module_id, nk::CLASS, st);
    } else if (k == "trait_definition") {
      types += visit_type_def(child, root, f, scope, f.module_id, nk::INTERFACE, st);
    } else if (k == "function_definition") {
      visit_top_function(child, root, f, st);
    }
  }
  if (types != 0 && qname_debug())
    diag::linef("[qname] scala: {} top-level types scoped to {} (file stem dropped) file={}", types, scope, path);

  scan_routes(f, st);
  if (st.clients != 0) diag::linef("[scala-http-client] {} endpoints in {}", st.clients, path);

  tarv_code_domain::FileParse out;
  out.nodes = std::move(st.nodes);
  out.edges = std::move(st.edges);
  out.imports = std::move(st.imports);
  out.calls = std::move(st.calls);
  out.unresolved = std::move(st.unresolved);
  out.nav = std::move(st.nav);
  return out;
}

}  // namespace tarv_parser_scala
