#include "parsers/code/terraform/src/parse.h"

#include "code-domain/src/node_kind.h"
#include "parsers/code/terraform/src/steps.h"

namespace tarv_parser_terraform {

namespace nk = tarv_code_domain::node_kind;

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  tarv_ts::Parser parser;
  if (!parser.set_language(tarv_ts::Grammar::Hcl))
    return tarv_code_domain::ParseError::language_init("incompatible language version");
  auto tree = parser.parse(source);
  if (!tree) return tarv_code_domain::ParseError::no_tree();
  Node root = tree->root();

  FileCtx f{source, path, file_qname, repo, {}, {}, {}};
  f.module_id = f.id(nk::MODULE, file_qname);
  collect_resource_addresses(root, f);

  f.rec.nodes.push_back(tarv_core::Node{f.module_id, repo, tarv_core::Confidence::Strong, entity_cells(root, source, path)});
  size_t sep = file_qname.rfind("::");
  f.rec.nav.record(f.module_id, sep == std::string_view::npos ? file_qname : file_qname.substr(sep + 2), file_qname,
                   nk::MODULE, std::nullopt);

  for (Node c : named_children(root)) {
    if (c.kind() == "body") {
      for (Node b : named_children(c))
        if (b.kind() == "block") visit_block(b, f);
    } else if (c.kind() == "block") {
      visit_block(c, f);
    }
  }

  tarv_code_domain::FileParse out;
  out.nodes = std::move(f.rec.nodes);
  out.edges = std::move(f.rec.edges);
  out.imports = std::move(f.rec.imports);
  out.nav = std::move(f.rec.nav);
  return out;
}

}  // namespace tarv_parser_terraform
