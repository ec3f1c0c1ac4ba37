#include "parsers/code/elixir/src/parse.h"

#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "doc/src/position.h"
#include "parsers/code/elixir/src/steps.h"

namespace tarv_parser_elixir {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace diag = tarv_core::diag;

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  tarv_ts::Parser parser;
  if (!parser.set_language(tarv_ts::Grammar::Elixir))
    return tarv_code_domain::ParseError::language_init("incompatible language version");
  auto tree = parser.parse(source);
  if (!tree) return tarv_code_domain::ParseError::no_tree();
  Syn root = tree->root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{source, path, file_qname, repo, {}, &docs};
  f.module_id = f.id(nk::MODULE, file_qname);
  ElixirParseState st;
  {
    std::vector<tarv_core::Cell> cells;
    cells.push_back({ct::CODE, tarv_core::CellPayload::text(std::string(tarv_ts::text_of(root, source)))});
    cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(root, path))});
    st.nodes.push_back(tarv_core::Node{f.module_id, repo, tarv_core::Confidence::Strong, std::move(cells)});
  }
  size_t sep = file_qname.rfind("::");
  st.nav.record(f.module_id, sep == std::string_view::npos ? file_qname : file_qname.substr(sep + 2), file_qname,
                nk::MODULE, std::nullopt);

  const Place top{std::string(file_qname), f.module_id, root, Syn()};
  for (Syn child : tarv_ts::named_children(root)) visit_node(child, top, f, st);
  scan_phoenix_routes(f, st);

  if (st.docs_attached + st.moduledocs + st.hidden_docs != 0)
    diag::linef("[doc] elixir attrs attached={} moduledoc={} hidden={} path={}", st.docs_attached, st.moduledocs,
                st.hidden_docs, path);
  if (st.endpoint_count != 0) diag::linef("[elixir-http-client] {} endpoints in {}", st.endpoint_count, path);

  tarv_code_domain::FileParse out;
  out.nodes = std::move(st.nodes);
  out.edges = std::move(st.edges);
  out.imports = std::move(st.imports);
  out.calls = std::move(st.calls);
  out.unresolved = std::move(st.unresolved);
  out.nav = std::move(st.nav);
  return out;
}

}  // namespace tarv_parser_elixir
