#include "parsers/code/php/src/parse.h"

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "parsers/code/php/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_php {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace diag = tarv_core::diag;

}  // namespace

bool qname_debug() {
  static const bool on = diag::debug_switch("QNAME", diag::SwitchRule::NotZero);
  return on;
}

bool bind_debug_enabled() {
  static const bool on = diag::debug_switch("PHP", diag::SwitchRule::NotZero);
  return on;
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Php, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);
  Node root = std::get<tarv_ts::Tree>(tree).root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{{source, path, file_qname, repo, root, {}, &docs}, {}, {}, tarv_parser_kit::Utf8Ranges(source)};
  size_t sep = file_qname.rfind("::");
  if (sep != std::string_view::npos) f.type_prefix = std::string(file_qname.substr(0, sep));

  prescan_scopes(f);
  prescan_own_types(f);

  f.module_id = tarv_parser_kit::record_module(f.st, root, source, path, file_qname, repo);

  visit_children(root, Node(), file_qname, f.type_prefix, f.module_id, 1, f);

  const PhpParseState& s = f.st;
  if (s.types_scoped != 0 && qname_debug())
    diag::linef("[qname] php: {} top-level types scoped to {} (file stem dropped) file={}", s.types_scoped,
                f.type_prefix, path);
  if (s.braced_uses != 0 && bind_debug_enabled())
    diag::linef("[php-use] {} braced-namespace uses bound to the file module {} file={}", s.braced_uses, file_qname,
                path);
  if (s.shadowed_uses != 0 && bind_debug_enabled())
    diag::linef("[php-use] {} use clauses shadowed by the file's own type name skipped file={}", s.shadowed_uses,
                path);

  scan_laravel_routes(f);

  if (!s.endpoint_ids.empty())
    diag::linef("[php-http-client] {} endpoints in {}", s.endpoint_ids.size(), path);
  if (s.models + s.queries != 0)
    diag::linef("[orm-eloquent] models={} table_cells={} queries={} in {}", s.models, s.table_cells, s.queries, path);

  return tarv_parser_kit::take_records(f.st);
}

}  // namespace tarv_parser_php
