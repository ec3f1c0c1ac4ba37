#include "parsers/code/typescript/src/parse.h"

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/typescript/src/acc.h"
#include "parsers/code/typescript/src/resolve.h"
#include "parsers/code/typescript/src/shared_helpers.h"
#include "parsers/code/typescript/src/top_level.h"

namespace tarv_parser_typescript {

namespace node_kind = tarv_code_domain::node_kind;
using tarv_code_domain::ParseError;

namespace {

// Which TypeORM imports the file has, from its top-level imports only.
void typeorm_prescan(Node root, std::string_view source, Acc& acc) {
  bool typeorm = false, nest = false;
  for (Node c : named_children(root)) {
    if (c.kind() != "import_statement") continue;
    Node src = c.field("source");
    if (src.is_null()) continue;
    std::string specifier = strip_string_quotes(text_of(src, source));
    if (specifier == "typeorm" || specifier.starts_with("typeorm/")) typeorm = true;
    if (specifier == "@nestjs/typeorm") nest = true;
  }
  acc.typeorm.imports_typeorm = typeorm;
  acc.typeorm.typeorm_in_scope = typeorm || nest;
}

void counter_lines(const Acc& acc, std::string_view path) {
  const TypeOrmFile& t = acc.typeorm;
  if (t.entities != 0 || t.repo_calls != 0)
    tarv_core::diag::linef("[orm-typeorm] entities={} table_cells={} repo_calls={} file={}", t.entities,
                           t.table_cells, t.repo_calls, path);
  uint64_t fields = acc.function_fields_arrow + acc.function_fields_function;
  if (fields + acc.function_fields_shadowed != 0)
    tarv_core::diag::linef("[ts-fields] function fields={} (arrow={} function={}) calls={} shadowed={} file={}",
                           fields, acc.function_fields_arrow, acc.function_fields_function, acc.function_field_calls,
                           acc.function_fields_shadowed, path);
  if (acc.state_call_fields != 0) {
    uint64_t other = acc.state_call_fields > acc.state_signal_fields ? acc.state_call_fields - acc.state_signal_fields : 0;
    tarv_core::diag::linef("[ts-state] call fields={} (signal={} other={}) calls={} file={}", acc.state_call_fields,
                           acc.state_signal_fields, other, acc.state_calls, path);
  }
  if (acc.abstract_classes + acc.abstract_methods != 0)
    tarv_core::diag::linef("[ts-abstract] classes={} abstract_methods={} file={}", acc.abstract_classes,
                           acc.abstract_methods, path);
}

}  // namespace

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view module_qname,
                       tarv_core::RepoId repo) {
  tarv_ts::Parser parser;
  if (!parser.set_language(tarv_ts::Grammar::TypeScript))
    return ParseError::language_init("incompatible language version");
  std::optional<tarv_ts::Tree> tree = parser.parse(source);
  if (!tree) return ParseError::no_tree();
  Node root = tree->root();

  Acc acc;
  acc.path = std::string(path);
  acc.repo = repo;
  NodeId module_id = NodeId::from_parts("code", repo, node_kind::MODULE, module_qname);
  acc.module = module_id;
  acc.nodes.push_back(
      tarv_core::Node{module_id, repo, tarv_core::Confidence::Strong, tarv_doc::entity_cells(root, root, source, path, std::nullopt)});
  std::string_view name = module_qname;
  if (size_t sep = name.rfind("::"); sep != std::string_view::npos) name = name.substr(sep + 2);
  acc.nav.record(module_id, name, module_qname, node_kind::MODULE, std::nullopt);

  typeorm_prescan(root, source, acc);
  tarv_doc::DocIndex docs(source);
  FileCtx file{source, path, module_qname, module_id, repo, root, &docs};
  for (Node child : named_children(root)) visit_top(child, Place{root, Node()}, file, acc);

  counter_lines(acc, path);
  gate_non_http_receivers(acc);
  report_endpoint_args(acc);
  return resolve_intra_file(std::move(acc));
}

}  // namespace tarv_parser_typescript
