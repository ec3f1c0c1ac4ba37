#include "parsers/code/dart/src/parse.h"

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "parsers/code/dart/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_dart {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace diag = tarv_core::diag;

void print_lines(const FileCtx& f, BaseCounts base, uint64_t literals) {
  const auto& n = f.st.n;
  if (base.bases + literals > 0)
    diag::linef("[dart-dio-base] bases={} (copy={}) literals={} file={}", base.bases, base.copies, literals, f.path);
  if (n.self + n.local_skip > 0)
    diag::linef("[dart-calls] self={} bare={} local_skip={} file={}", n.self, n.bare, n.local_skip, f.path);
  if (!dart_debug_enabled()) return;
  if (n.recorded > 0) diag::linef("[dart-type-receivers] recorded={} file={}", n.recorded, f.path);
  if (n.bodies + n.bodyless + n.initialisers > 0)
    diag::linef("[dart-top-level] bodies={} accessors={} bodyless={} initialisers={} file={}", n.bodies,
                n.top_accessors, n.bodyless, n.initialisers, f.path);
  if (n.mixins + n.extensions + n.extension_types + n.unnamed_ext_containers + n.enum_members + n.accessors +
          n.ctors + n.operators + n.abstract + n.enum_constants >
      0)
    diag::linef(
        "[dart-members] mixins={} extensions={} extension_types={} unnamed_ext_containers={} enum_members={} "
        "accessors={} ctors={} operators={} abstract={} enum_constants={} file={}",
        n.mixins, n.extensions, n.extension_types, n.unnamed_ext_containers, n.enum_members, n.accessors, n.ctors,
        n.operators, n.abstract, n.enum_constants, f.path);
}

}  // namespace

bool dart_debug_enabled() {
  static const bool on = diag::debug_switch("DART", diag::SwitchRule::NotZero);
  return on;
}

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo) {
  auto tree = tarv_parser_kit::parse_tree(tarv_ts::Grammar::Dart, source);
  if (auto* err = std::get_if<tarv_code_domain::ParseError>(&tree)) return std::move(*err);

  tarv_doc::DocIndex docs(source);
  FileCtx f{{source, path, file_qname, repo, std::get<tarv_ts::Tree>(tree).root(), {}, &docs}, {}, {}};
  f.module_id = tarv_parser_kit::record_module(f.st, f.root, source, path, file_qname, repo);

  if (source.find("Dio") != std::string_view::npos) f.st.dio_receivers = collect_dio_receivers(f.root, source);
  visit_top(f);
  {
    RouteSeen seen;
    scan_nav_routes(f, seen);
    scan_server_routes(f, seen);
  }
  if (f.st.n.endpoints + f.st.n.route_skips > 0)
    diag::linef("[dart-dio-receivers] bound={} endpoints={} route_skips={} file={}", f.st.dio_receivers.size(),
                f.st.n.endpoints, f.st.n.route_skips, path);
  BaseCounts base;
  if (source.find("baseUrl") != std::string_view::npos) base = base_url_pass(f);
  uint64_t literals = literal_pass(f);
  print_lines(f, base, literals);

  return tarv_parser_kit::take_records(f.st);
}

}  // namespace tarv_parser_dart
