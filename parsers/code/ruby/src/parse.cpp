#include "parsers/code/ruby/src/parse.h"

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "parsers/code/ruby/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_ruby {

namespace nk = tarv_code_domain::node_kind;

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Ruby, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Node root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{{source, path, file_qname, repo, root, {}, &docs}, {}, tarv_parser_kit::Utf8Ranges(source)};
  f.module_id = tarv_parser_kit::record_module(f.st, root, source, path, file_qname, repo);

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

  return tarv_parser_kit::take_records(f.st);
}

}  // namespace tarv_parser_ruby
