#include "parsers/code/elixir/src/parse.h"

#include <string>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "parsers/code/elixir/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_elixir {

namespace nk = tarv_code_domain::node_kind;
namespace diag = tarv_core::diag;

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Elixir, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Syn root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{source, path, file_qname, repo, root, {}, &docs};
  ElixirParseState st;
  f.module_id = tarv_parser_kit::record_module(st, root, source, path, file_qname, repo);

  const Place top{std::string(file_qname), f.module_id, root, Syn(), {}};
  for (Syn child : tarv_ts::named_children(root)) visit_node(child, top, f, st);
  scan_phoenix_routes(f, st);

  if (st.docs_attached + st.moduledocs + st.hidden_docs != 0)
    diag::linef("[doc] elixir attrs attached={} moduledoc={} hidden={} path={}", st.docs_attached, st.moduledocs,
                st.hidden_docs, path);
  if (st.endpoint_count != 0) diag::linef("[elixir-http-client] {} endpoints in {}", st.endpoint_count, path);

  return tarv_parser_kit::take_records(st);
}

}  // namespace tarv_parser_elixir
