#include "parsers/code/ruby/src/parse.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "doc/src/position.h"
#include "parsers/code/ruby/src/steps.h"

namespace tarv_parser_ruby {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  tarv_ts::Parser parser;
  if (!parser.set_language(tarv_ts::Grammar::Ruby))
    return tarv_code_domain::ParseError::language_init("incompatible language version");
  auto tree = parser.parse(source);
  if (!tree) return tarv_code_domain::ParseError::no_tree();
  Node root = tree->root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{source, path, file_qname, repo, root, &docs, {}, {}};
  f.module_id = f.id(nk::MODULE, file_qname);
  {
    std::vector<tarv_core::Cell> cells;
    cells.push_back({ct::CODE, tarv_core::CellPayload::text(std::string(text_of(root, source)))});
    cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(root, path))});
    f.st.nodes.push_back(tarv_core::Node{f.module_id, repo, tarv_core::Confidence::Strong, std::move(cells)});
    size_t sep = file_qname.rfind("::");
    std::string_view name = sep == std::string_view::npos ? file_qname : file_qname.substr(sep + 2);
    f.st.nav.record(f.module_id, name, file_qname, nk::MODULE, std::nullopt);
  }

  visit_body(root, file_qname, f.module_id, f);
  flush_field_types(f);

  if (path.ends_with("routes.rb"))
    walk_rails(f);
  else
    walk_sinatra(f);

  const RubyParseState& s = f.st;
  if (s.endpoint_count != 0) tarv_core::diag::linef("[ruby-http-client] {} endpoints in {}", s.endpoint_count, path);
  if (s.model_count != 0)
    tarv_core::diag::linef("[orm-ar] models={} table_cells={} in {}", s.model_count, s.table_cell_count, path);

  tarv_code_domain::FileParse out;
  out.nodes = std::move(f.st.nodes);
  out.edges = std::move(f.st.edges);
  out.imports = std::move(f.st.imports);
  out.calls = std::move(f.st.calls);
  out.unresolved = std::move(f.st.unresolved);
  out.nav = std::move(f.st.nav);
  return out;
}

}  // namespace tarv_parser_ruby
