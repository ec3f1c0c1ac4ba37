#include "graph/src/bind/swift_build.h"

#include "core/src/diag.h"
#include "graph/src/bind/swift_scope.h"
#include "graph/src/build.h"
#include "graph/src/calls.h"
#include "graph/src/implements.h"
#include "graph/src/imports.h"
#include "graph/src/refs.h"

namespace tarv_graph::build {

namespace {

class SwiftHook final : public CallHook {
 public:
  explicit SwiftHook(swift_scope::SwiftModuleTypes& types) : types_(types) {}
  std::optional<HookAnswer> resolve(const RepoGraph& graph, const tarv_code_domain::CallSite& site) const override {
    if (auto a = types_.resolve(graph, site)) return HookAnswer{a->first, std::move(a->second)};
    return std::nullopt;
  }
  // A plain call that reaches the file's extension of a type declared in
  // another file of the module goes on to the module's declaration.
  bool plain_callee(const RepoGraph&, NodeId target) const override { return !types_.stands_for_declared(target); }

 private:
  swift_scope::SwiftModuleTypes& types_;
};

}  // namespace

RepoGraph build_swift(std::vector<tarv_code_domain::FileParse> parses, tarv_core::RepoId repo,
                      const PathResolver& resolver) {
  Merged m = merge_parses(repo, std::move(parses));
  build_symbol_table(m.graph);
  imports::SameStem picker = imports::same_stem_table(m.graph);
  imports::resolve_imports_ts(m.graph, m.imports, resolver, picker);
  picker.report();
  auto types = swift_scope::SwiftModuleTypes::build(m.graph);
  uint64_t rewritten = swift_scope::implicit_self(m.graph, types, m.calls);
  calls::EvidenceTally tally;
  SwiftHook hook(types);
  calls::resolve_calls(m.graph, std::move(m.calls), hook, tally);
  calls::resolve_refs(m.graph, m.refs, tally);
  calls::emit_method_level_implements(m.graph);
  tarv_core::diag::line(types.marker(rewritten));
  tally.report();
  return std::move(m.graph);
}

}  // namespace tarv_graph::build
