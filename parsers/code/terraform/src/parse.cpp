#include "parsers/code/terraform/src/parse.h"

#include "code-domain/src/node_kind.h"
#include "parsers/code/terraform/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_terraform {

namespace nk = tarv_code_domain::node_kind;

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Hcl, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Node root = std::get<tarv_ts::Tree>(tree).root();

  FileCtx f{{source, path, file_qname, repo, root, {}, nullptr}, {}, {}};
  f.module_id = f.id(nk::MODULE, file_qname);
  collect_resource_addresses(root, f);
  // The module's cells are this parser's own: POSITION as "path:first-last".
  tarv_parser_kit::record_module(f.rec, file_qname, repo, entity_cells(root, source, path), tarv_parser_kit::last_segment(file_qname));

  for (Node c : named_children(root)) {
    if (c.kind() == "body") {
      for (Node b : named_children(c))
        if (b.kind() == "block") visit_block(b, f);
    } else if (c.kind() == "block") {
      visit_block(c, f);
    }
  }

  return tarv_parser_kit::take_records(f.rec);
}

}  // namespace tarv_parser_terraform
