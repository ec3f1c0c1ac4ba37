#include "parsers/code/typescript/src/parse.h"

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/typescript/src/shared_helpers.h"
#include "parsers/code/typescript/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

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

tarv_ts::Grammar grammar_for(std::string_view path) {
  using tarv_core::ascii::iends_with;
  return iends_with(path, ".tsx") || iends_with(path, ".jsx") ? tarv_ts::Grammar::Tsx : tarv_ts::Grammar::TypeScript;
}

namespace {

bool is_javascript(std::string_view path) {
  using tarv_core::ascii::iends_with;
  return iends_with(path, ".js") || iends_with(path, ".mjs") || iends_with(path, ".cjs");
}

// JavaScript files hold JSX as often as not (React code in .js), which the
// plain grammar turns into errors that swallow the declarations around it.
// A JavaScript text the plain grammar cannot read is read again with the TSX
// dialect, whose tree is kept when it has no error.
std::variant<tarv_ts::Tree, ParseError> parse_source(std::string_view source, std::string_view path) {
  auto tree = tarv_parser_kit::parse_tree(grammar_for(path), source);
  auto* plain = std::get_if<tarv_ts::Tree>(&tree);
  if (plain == nullptr || !plain->root().has_error() || grammar_for(path) != tarv_ts::Grammar::TypeScript ||
      !is_javascript(path))
    return tree;
  auto jsx = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Tsx, source);
  auto* read = std::get_if<tarv_ts::Tree>(&jsx);
  if (read != nullptr && !read->root().has_error()) return jsx;
  return tree;
}

}  // namespace

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view module_qname,
                       tarv_core::RepoId repo) {
  auto tree = parse_source(source, path);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Node root = std::get<tarv_ts::Tree>(tree).root();

  Acc acc;
  acc.path = std::string(path);
  acc.source_is_utf8 = tarv_core::unicode::is_valid_utf8(source);
  acc.repo = repo;
  NodeId module_id = tarv_parser_kit::record_module(acc, root, source, path, module_qname, repo);
  acc.module = module_id;

  typeorm_prescan(root, source, acc);
  tarv_doc::DocIndex docs(source);
  FileCtx file{source, path, module_qname, repo, root, module_id, &docs};
  for (Node child : named_children(root)) visit_top(child, Place{root, Node()}, file, acc);

  counter_lines(acc, path);
  gate_non_http_receivers(acc);
  drop_non_url_arguments(acc);
  report_endpoint_args(acc);
  return resolve_intra_file(std::move(acc));
}

}  // namespace tarv_parser_typescript
