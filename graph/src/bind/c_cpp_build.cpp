#include "graph/src/bind/c_cpp_build.h"

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/node_kind.h"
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
    // A call of the caller's own parameter or local (a function pointer, a
    // lambda held in `auto f`) names no function.
    if (const auto* b = std::get_if<tarv_code_domain::CallQualifier::Bare>(&site.qualifier.v))
      if (calls::shadowed_by_local(calls::function_locals(graph, site.from), b->name)) return std::nullopt;
    auto hidden = [&] { return scope_.hides_top_level(graph, site); };
    if (auto a = includes_.resolve(graph, site, hidden)) return HookAnswer{a->first, std::move(a->second)};
    if (auto a = scope_.resolve(graph, site)) return HookAnswer{a->first, std::move(a->second)};
    return std::nullopt;
  }

 private:
  CppCallScope& includes_;
  cpp_scope::CppScope& scope_;
};

// For each call site, in merged order, the namespace or module its caller
// stands in within the site's own file, when the caller is a member defined
// out of line there; an unset id otherwise.
std::vector<NodeId> out_of_line_homes(const std::vector<tarv_code_domain::FileParse>& parses) {
  namespace nk = tarv_code_domain::node_kind;
  std::vector<NodeId> homes;
  for (const auto& fp : parses) {
    const auto& nav = fp.nav;
    for (const auto& site : fp.calls) {
      NodeId home{};
      auto k = nav.node_kinds.find(site.from);
      if (k != nav.node_kinds.end() && k->second == nk::METHOD)
        if (auto p = nav.parents.find(site.from); p != nav.parents.end())
          if (auto pk = nav.node_kinds.find(p->second);
              pk != nav.node_kinds.end() && (pk->second == nk::MODULE || pk->second == nk::PACKAGE))
            home = p->second;
      homes.push_back(home);
    }
  }
  return homes;
}

}  // namespace

RepoGraph build_c_cpp(std::vector<tarv_code_domain::FileParse> parses, tarv_core::RepoId repo,
                      const PathResolver& includes) {
  std::vector<NodeId> homes = out_of_line_homes(parses);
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
  // A member defined out of line in several files (one per platform) is one
  // node, looked at from the first file that defines it. The sites of the
  // other definitions are bound afterwards, a file at a time, from the file
  // they stand in, so that each binds to the file-local functions beside it.
  std::vector<std::pair<NodeId, std::vector<tarv_code_domain::CallSite>>> batches(1);
  absl::flat_hash_map<NodeId, size_t> batch_of;  // a later file's container -> its batch, in file order
  batches[0].second.reserve(m.calls.size());
  const bool homed = homes.size() == m.calls.size();
  for (size_t i = 0; i < m.calls.size(); ++i) {
    auto def = call_scope.members.find(m.calls[i].from);
    size_t b = 0;
    if (homed && homes[i] != NodeId{} && def != call_scope.members.end() && def->second != homes[i]) {
      auto [it, fresh] = batch_of.try_emplace(homes[i], batches.size());
      if (fresh) batches.emplace_back(homes[i], std::vector<tarv_code_domain::CallSite>{});
      b = it->second;
    }
    batches[b].second.push_back(std::move(m.calls[i]));
  }
  calls::EvidenceTally tally;
  CppHook hook(call_scope, scope);
  calls::GlobalNames names(m.graph);
  for (auto& [home, sites] : batches) {
    if (home != NodeId{}) {
      auto module = calls::enclosing_module(m.graph.nav, home);
      for (const auto& site : sites) {
        call_scope.members[site.from] = home;
        if (module) scope.def_module[site.from] = *module;
      }
    }
    calls::resolve_calls_with(m.graph, std::move(sites), hook, tally, names);
  }
  calls::resolve_refs(m.graph, m.refs, tally);
  calls::emit_method_level_implements(m.graph);
  placed.stats.report();
  call_scope.report();
  tarv_core::diag::line(scope.marker(rewritten));
  tally.report();
  return std::move(m.graph);
}

}  // namespace tarv_graph::build
