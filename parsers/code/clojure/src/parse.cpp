#include "parsers/code/clojure/src/parse.h"

#include <string>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "parsers/code/clojure/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_clojure {

namespace nk = tarv_code_domain::node_kind;
namespace diag = tarv_core::diag;

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Clojure, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Syn root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{source, path, file_qname, repo, root, {}, &docs};
  ClojureParseState st;
  f.module_id = tarv_parser_kit::record_module(st, root, source, path, file_qname, repo);

  visit_top(root, f, st);
  scan_routes(f, st);

  if (uint64_t total = st.clj_http_calls + st.hato_calls; total != 0)
    diag::linef("[clj-http] endpoints={} (clj-http={} hato={}) path={}", total, st.clj_http_calls, st.hato_calls,
                path);
  if (st.def_docs + st.ns_docs != 0)
    diag::linef("[doc] clojure docstrings attached={} ns={} path={}", st.def_docs, st.ns_docs, path);

  return tarv_parser_kit::take_records(st);
}

}  // namespace tarv_parser_clojure
