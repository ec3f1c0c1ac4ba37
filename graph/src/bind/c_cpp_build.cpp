#include "graph/src/bind/c_cpp_build.h"

#include "core/src/diag.h"
#include "graph/src/bind/c_cpp_includes.h"
#include "graph/src/bind/c_cpp_members.h"
#include "graph/src/bind/c_cpp_scope.h"
#include "graph/src/build.h"
#include "graph/src/calls.h"
#include "graph/src/implements.h"
#include "graph/src/imports.h"
#include "graph/src/refs.h"

namespace tarv_graph::build {

namespace {

// The include scope first, the namespace scope second.
class CppHook final : public CallHook {
 public:
  CppHook(CppCallScope& includes, cpp_scope::CppScope& scope) : includes_(includes), scope_(scope) {}
  std::optional<HookAnswer> resolve(const RepoGraph& graph, const tarv_code_domain::CallSite& site) const override {
    auto hidden = [&] { return scope_.hides_top_level(graph, site); };
    if (auto a = includes_.resolve(graph, site, hidden)) return HookAnswer{a->first, std::move(a->second)};
    if (auto a = scope_.resolve(graph, site)) return HookAnswer{a->first, std::move(a->second)};
    return std::nullopt;
  }

 private:
  CppCallScope& includes_;
  cpp_scope::CppScope& scope_;
};

}  // namespace

RepoGraph build_c_cpp(std::vector<tarv_code_domain::FileParse> parses, tarv_core::RepoId repo,
                      const PathResolver& includes) {
  Merged m = merge_parses(repo, std::move(parses));
  OutOfLine placed = bind_out_of_line(m.graph, m.calls, m.refs);
  build_symbol_table(m.graph);
  {
    imports::SameStem picker = imports::same_stem_table(m.graph);
    imports::resolve_imports_ts(m.graph, m.imports, includes, picker);
  }
  auto scope = cpp_scope::CppScope::build(m.graph, placed.members);
  uint64_t rewritten = cpp_scope::implicit_this(m.graph, scope, m.calls);
  auto call_scope = CppCallScope::build(m.graph, std::move(placed.members));
  calls::EvidenceTally tally;
  CppHook hook(call_scope, scope);
  calls::resolve_calls(m.graph, std::move(m.calls), hook, tally);
  calls::resolve_refs(m.graph, m.refs, tally);
  calls::emit_method_level_implements(m.graph);
  placed.stats.report();
  call_scope.report();
  tarv_core::diag::line(scope.marker(rewritten));
  tally.report();
  return std::move(m.graph);
}

}  // namespace tarv_graph::build
