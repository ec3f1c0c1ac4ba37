// The language build drivers: one fixed sequence of steps per language
// family. Call binding runs before reference binding and both after import
// binding, so the import bindings are complete when they start.
#include "graph/src/bind/django_urls.h"
#include "graph/src/bind/scala_imports.h"
#include "graph/src/build.h"
#include "graph/src/calls.h"
#include "graph/src/implements.h"
#include "graph/src/imports.h"
#include "graph/src/jvm_calls.h"
#include "graph/src/refs.h"

namespace tarv_graph::build {

namespace {

// The merge left the call sites in compact form.
void bind_calls_and_refs(Merged& m, calls::EvidenceTally& tally, const calls::NearScope& near) {
  calls::GlobalNames names(m.graph, &near);
  calls::resolve_calls_with(m.graph, std::move(m.sites), NoCallHook::instance(), tally, names);
  calls::resolve_refs(m.graph, m.refs, tally, &near);
}

}  // namespace

RepoGraph build_ts_like(RepoId repo, std::vector<FileParse> parses, const PathResolver& resolver, bool inherit,
                        std::span<const std::string> project_dirs, std::span<const std::string> package_names) {
  Merged m = merge_parses(repo, std::move(parses), SitesForm::Compact);
  build_symbol_table(m.graph);
  calls::NearScope near = calls::NearScope::of(m.graph, project_dirs, m.imports);
  imports::SameStem picker = imports::same_stem_table(m.graph);
  imports::OutsideNames outside;
  // The TypeScript group (the one binding inherited calls) follows names
  // its modules hand on.
  imports::HandedOnNames namespaces;
  imports::resolve_imports_ts(m.graph, m.imports, resolver, picker, &outside, {project_dirs, package_names}, inherit,
                              &namespaces);
  near.outside_names = std::move(outside);
  near.handed_on = std::move(namespaces);
  near.qualified_bases_by_name = true;
  picker.report();
  calls::EvidenceTally tally;
  bind_calls_and_refs(m, tally, near);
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

namespace {

// Python and the dotted-module languages share their steps; Python adds
// imports made in function bodies, bound for their function alone, and
// calls bound through superclasses (`self.m()` and `super().m()` of an
// inherited method, a typed or constructed receiver whose class inherits
// the method); the others bind Java's and Kotlin's calls on a typed
// receiver or on a method's own object to an inherited member, and Kotlin's
// to an extension, once the heritage clauses are bound.
RepoGraph build_module_family(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> project_dirs,
                              bool python) {
  // Django routes take the prefixes of the patterns that include their
  // module before the merge joins routes of equal paths.
  if (python) django_urls::apply(parses);
  Merged m = merge_parses(repo, std::move(parses), SitesForm::Compact);
  build_symbol_table(m.graph);
  if (!python) bind::expand_scala_selectors(m.graph, m.imports);
  calls::NearScope near = calls::NearScope::of(m.graph, project_dirs, m.imports);
  if (!python) {
    near.add_named_paths(m.graph, m.imports);
    near.add_csharp_scopes(m.graph);
    near.add_extensions(m.graph);
    near.add_module_names(m.graph);
    near.add_heirs(m.graph, m.refs);
  }
  std::optional<imports::FunctionImporters> functions;
  if (python) {
    functions.emplace(m.graph, m.imports);
    functions->count_packages(near, m.imports);
  }
  imports::SameStem picker = imports::same_stem_table(m.graph);
  imports::OutsideNames outside;
  imports::ImportedValues values;
  imports::resolve_imports_python(m.graph, m.imports, picker, &near, python, functions ? &*functions : nullptr,
                                  &outside, python ? &values : nullptr);
  near.imported_values = std::move(values);
  near.outside_names = std::move(outside);
  near.imports_are_members = python;
  picker.report();
  calls::EvidenceTally tally;
  bind_calls_and_refs(m, tally, near);
  if (python) {
    calls::InheritStats stats;
    calls::resolve_inherited_calls(m.graph, stats, true);
    calls::resolve_inherited_receivers(m.graph, &near);
  } else {
    calls::resolve_jvm_receivers(m.graph, &near, tally);
  }
  calls::emit_method_level_implements(m.graph);
  tally.report();
  return std::move(m.graph);
}

}  // namespace

RepoGraph build_python(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> project_dirs) {
  return build_module_family(repo, std::move(parses), project_dirs, true);
}

RepoGraph build_dotted(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> project_dirs) {
  return build_module_family(repo, std::move(parses), project_dirs, false);
}

RepoGraph build_ruby(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> project_dirs) {
  Merged m = merge_parses(repo, std::move(parses));
  build_symbol_table(m.graph);
  const calls::NearScope near = calls::NearScope::of(m.graph, project_dirs, m.imports);
  imports::resolve_imports_slash(m.graph, m.imports);
  calls::EvidenceTally tally;
  calls::implicit_self_calls(m.graph, m.calls);
  calls::settle_ruby_local_types(m.graph);
  m.sites = calls::compact_sites(std::move(m.calls));
  const calls::RubyOpenings opened = calls::ruby_openings(m.graph);
  calls::bind_ruby_heritage(m.graph, opened, m.refs, tally);
  bind_calls_and_refs(m, tally, near);
  calls::resolve_ruby_scoped_calls(m.graph, opened, tally);
  calls::emit_method_level_implements(m.graph);
  tally.report();
  return std::move(m.graph);
}

}  // namespace tarv_graph::build
