// The Rust language build: the shared graph steps interleaved with the crate
// index and the Rust use and call binders, in a fixed order.
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "core/src/diag.h"
#include "graph/src/bind/rust_paths.h"
#include "graph/src/bind/rust_util.h"
#include "graph/src/build.h"
#include "graph/src/calls.h"
#include "graph/src/hooks.h"
#include "graph/src/implements.h"
#include "graph/src/lookups.h"
#include "graph/src/refs.h"

namespace tarv_graph::rust_paths {

using namespace detail;
namespace ec = tarv_code_domain::edge_category;

namespace {

// The Rust resolver as the generic call binder asks it.
class RustCallHook final : public CallHook {
 public:
  RustCallHook(RustIndex& index, const RustBindings& bindings) : index_(index), bindings_(bindings) {}
  std::optional<HookAnswer> resolve(const RepoGraph& graph, const CallSite& site) const override {
    return index_.resolve_call(graph, site, bindings_);
  }
  // A plain call names a function or a struct (a tuple struct's
  // constructor): an enum, trait or module of the name lives apart from
  // the values (`Err(..)` is the prelude's beside an imported `Err` enum),
  // and a method is reached only through a path or a receiver.
  bool plain_callee(const RepoGraph& graph, NodeId target) const override {
    return is_callable(kind(graph, target));
  }

 private:
  RustIndex& index_;
  const RustBindings& bindings_;
};

}  // namespace

std::vector<std::string> RustIndex::report_lines() const {
  std::vector<std::string> out;
  uint64_t s = 0;
  for (auto c : head_counts) s += c;
  if (s != 0) {
    const auto& h = head_counts;
    std::string skipped = receiver_skipped_count ? fmt::format(" receiver_skipped={}", receiver_skipped_count) : "";
    out.push_back(fmt::format(
        "[rust-paths] path calls resolved {}/{} (crate={} self={} super={} Self={} import={} child={} type={} "
        "crate_name={} unique_in_crate={}) crates={}{}",
        resolved_count, s, h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], unique_in_crate_count, crate_count,
        skipped));
  }
  if (impl_elsewhere_count + cross_file_self_field_count + enum_member_count + scoped_type_count != 0) {
    std::string scoped = scoped_type_count ? fmt::format(" scoped_type={}", scoped_type_count) : "";
    out.push_back(fmt::format(
        "[rust-recv] typed receivers via hook: impl_elsewhere={} cross_file_self_field={} enum_member={}{}",
        impl_elsewhere_count, cross_file_self_field_count, enum_member_count, scoped));
  }
  return out;
}

void RustIndex::report() const {
  for (const auto& line : report_lines()) tarv_core::diag::line(line);
}

std::string RustIndex::items_line(const RepoGraph& graph, uint64_t mod_scoped_calls) const {
  auto parent_is_enum = [&](NodeId n) {
    auto p = parent(graph, n);
    return p && has_kind(graph, *p, nk::ENUM);
  };
  uint64_t inline_mods = 0, fns = 0, variants = 0;
  for (const auto& [id, k] : graph.nav.node_kinds) {
    if (k == nk::PACKAGE) {
      auto at = node_index.find(id);
      if (at != node_index.end() && at->second < graph.nodes.size()) {
        auto file = calls::position_file(graph.nodes[at->second]);
        if (file && file->ends_with(".rs")) ++inline_mods;
      }
    } else if (k == nk::FUNCTION || k == nk::METHOD) {
      auto e = enclosing(graph, id, true);
      if (e && has_kind(graph, *e, nk::PACKAGE)) ++fns;
    } else if (k == nk::ATTRIBUTE && parent_is_enum(id)) {
      ++variants;
    }
  }
  uint64_t uses = 0, enum_self = 0;
  for (const auto& e : graph.edges) {
    if (e.category == ec::USES) {
      if (has_kind(graph, e.to, nk::ATTRIBUTE) && parent_is_enum(e.to)) ++uses;
    } else if (e.category == ec::CALLS) {
      if (!has_kind(graph, e.from, nk::METHOD) || !has_kind(graph, e.to, nk::METHOD)) continue;
      auto owner = parent(graph, e.to);
      if (!owner || !has_kind(graph, *owner, nk::ENUM)) continue;
      auto st = self_type(graph, e.from);
      if (!st) continue;
      if (const NodeId* item = st->item_id()) {
        enum_self += *item == *owner;
      } else if (const auto* tn = std::get_if<Pos::TypeName>(&st->v)) {
        const std::optional<std::string_view> n = short_name(graph, *owner);
        enum_self += n && *n == tn->name;
      }
    }
  }
  uint64_t left = 0;
  for (const auto& r : graph.unresolved_refs) left += r.category == ec::USES;
  return fmt::format(
      "[rust-items] inline_mods={} fns_in_inline_mods={} enum_variants={} variant_uses={}/{} enum_self_calls={} "
      "mod_scoped_calls={}",
      inline_mods, fns, variants, uses, uses + left, enum_self, mod_scoped_calls);
}

void RustIndex::report_items(const RepoGraph& graph, uint64_t mod_scoped_calls) const {
  tarv_core::diag::line(items_line(graph, mod_scoped_calls));
}

}  // namespace tarv_graph::rust_paths

namespace tarv_graph::build {

types::RepoGraph build_rust(tarv_core::RepoId repo, std::vector<tarv_code_domain::FileParse> parses,
                            std::span<const rust_paths::RustCrate> crates) {
  using namespace rust_paths;
  Merged merged = merge_parses(repo, std::move(parses));
  RepoGraph& graph = merged.graph;
  build_symbol_table(graph);
  RustIndex index = RustIndex::build(graph, crates);
  RustBindings bindings = resolve_imports_rust(graph, merged.imports, index);

  std::vector<CallSite> kept;
  kept.reserve(merged.calls.size());
  uint64_t mod_scoped = 0;
  for (auto& call : merged.calls) {
    auto hit = index.resolve_scoped_bare(graph, call, bindings);
    if (!hit) {
      kept.push_back(std::move(call));
      continue;
    }
    auto ev = calls::graph_evidence(rust_paths::kEmitter, hit->second);
    ev.line = call.line;
    ev.basis = tarv_code_domain::evidence::Basis::site;
    calls::push_edge_with(graph, call.from, hit->first, ec::CALLS, ev, tarv_core::Confidence::Strong);
    mod_scoped += hit->second == "mod_item";
  }
  merged.calls.clear();

  calls::EvidenceTally tally;
  RustCallHook hook(index, bindings);
  calls::resolve_calls(graph, std::move(kept), hook, tally);
  calls::resolve_refs(graph, index.resolve_handler_paths(graph, std::move(merged.refs), bindings), tally);
  index.resolve_leftover_refs(graph, bindings);
  calls::emit_method_level_implements(graph);
  index.report();
  index.report_items(graph, mod_scoped);
  tally.report();
  return std::move(merged.graph);
}

}  // namespace tarv_graph::build
