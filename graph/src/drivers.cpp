// The language build drivers: one fixed sequence of steps per language
// family. Call binding runs before reference binding and both after import
// binding, so the import bindings are complete when they start.
#include "graph/src/build.h"
#include "graph/src/calls.h"
#include "graph/src/implements.h"
#include "graph/src/imports.h"
#include "graph/src/refs.h"

namespace tarv_graph::build {

namespace {

void bind_calls_and_refs(Merged& m, calls::EvidenceTally& tally) {
  calls::resolve_calls(m.graph, std::move(m.calls), NoCallHook::instance(), tally);
  calls::resolve_refs(m.graph, m.refs, tally);
}

}  // namespace

RepoGraph build_ts_like(RepoId repo, std::vector<FileParse> parses, const PathResolver& resolver, bool inherit) {
  Merged m = merge_parses(repo, std::move(parses));
  build_symbol_table(m.graph);
  imports::SameStem picker = imports::same_stem_table(m.graph);
  imports::resolve_imports_ts(m.graph, m.imports, resolver, picker);
  picker.report();
  calls::EvidenceTally tally;
  bind_calls_and_refs(m, tally);
  if (inherit) {
    calls::InheritStats stats;
    calls::resolve_inherited_calls(m.graph, stats);
    calls::emit_abstract_implements(m.graph, stats);
    stats.report();
  }
  calls::emit_method_level_implements(m.graph);
  tally.report();
  return std::move(m.graph);
}

RepoGraph build_python(RepoId repo, std::vector<FileParse> parses) {
  Merged m = merge_parses(repo, std::move(parses));
  build_symbol_table(m.graph);
  imports::SameStem picker = imports::same_stem_table(m.graph);
  imports::resolve_imports_python(m.graph, m.imports, picker);
  picker.report();
  calls::EvidenceTally tally;
  bind_calls_and_refs(m, tally);
  calls::emit_method_level_implements(m.graph);
  tally.report();
  return std::move(m.graph);
}

RepoGraph build_dotted(RepoId repo, std::vector<FileParse> parses) { return build_python(repo, std::move(parses)); }

RepoGraph build_ruby(RepoId repo, std::vector<FileParse> parses) {
  Merged m = merge_parses(repo, std::move(parses));
  build_symbol_table(m.graph);
  imports::resolve_imports_slash(m.graph, m.imports);
  calls::EvidenceTally tally;
  bind_calls_and_refs(m, tally);
  calls::emit_method_level_implements(m.graph);
  tally.report();
  return std::move(m.graph);
}

}  // namespace tarv_graph::build
