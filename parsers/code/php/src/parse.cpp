#include "parsers/code/php/src/parse.h"

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "doc/src/position.h"
#include "parsers/code/php/src/steps.h"

namespace tarv_parser_php {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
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
  tarv_ts::Parser parser;
  if (!parser.set_language(tarv_ts::Grammar::Php))
    return tarv_code_domain::ParseError::language_init("incompatible language version");
  auto tree = parser.parse(source);
  if (!tree) return tarv_code_domain::ParseError::no_tree();
  Node root = tree->root();

  tarv_doc::DocIndex docs(source);
  FileCtx f{source, path, file_qname, repo, root, &docs, {}, {}, {}};
  size_t sep = file_qname.rfind("::");
  if (sep != std::string_view::npos) f.type_prefix = std::string(file_qname.substr(0, sep));

  prescan_scopes(f);
  prescan_own_types(f);

  f.module_id = f.id(nk::MODULE, file_qname);
  {
    std::vector<tarv_core::Cell> cells;
    cells.push_back({ct::CODE, tarv_core::CellPayload::text(std::string(text(root, source)))});
    cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(root, path))});
    f.st.nodes.push_back(tarv_core::Node{f.module_id, repo, tarv_core::Confidence::Strong, std::move(cells)});
    std::string_view name = sep == std::string_view::npos ? file_qname : file_qname.substr(sep + 2);
    f.st.nav.record(f.module_id, name, file_qname, nk::MODULE, std::nullopt);
  }

  visit_children(root, Node(), file_qname, f.type_prefix, f.module_id, f);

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

  tarv_code_domain::FileParse out;
  out.nodes = std::move(f.st.nodes);
  out.edges = std::move(f.st.edges);
  out.imports = std::move(f.st.imports);
  out.calls = std::move(f.st.calls);
  out.unresolved = std::move(f.st.unresolved);
  out.nav = std::move(f.st.nav);
  return out;
}

}  // namespace tarv_parser_php
