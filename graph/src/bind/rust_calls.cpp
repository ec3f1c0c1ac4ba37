// Binding Rust calls and variant references through the module tree: path
// calls, calls on self and on typed receivers, bare calls scoped by
// function-level uses and inline modules, and Enum::Variant references.
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/recv_stats.h"
#include "graph/src/bind/rust_paths.h"
#include "graph/src/bind/rust_util.h"
#include "graph/src/lookups.h"
#include "graph/src/receiver.h"

namespace tarv_graph::rust_paths {

using namespace detail;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;

namespace {

// Letters, digits (any script) and "_": a plain field name.
bool is_field_name(std::string_view s) {
  if (s.empty()) return false;
  auto parts = split_path(s);
  return parts && parts->size() == 1 && (*parts)[0] == s;
}

}  // namespace

Pos RustIndex::settle_type_name(const RepoGraph& graph, Pos pos, NodeId fm) const {
  if (const auto* t = std::get_if<Pos::TypeName>(&pos.v)) {
    auto types = crate_types(graph, fm, t->name);
    if (types.size() == 1) return Pos::item(types.front());
  }
  return pos;
}

std::optional<Pos> RustIndex::walk_settled(const RepoGraph& graph, const UseScopes& scopes, Pos pos,
                                           const std::vector<std::string>& segments, NodeId fm, bool& flag) const {
  auto p = walk(graph, scopes, std::move(pos), segments, 1, flag);
  if (!p) return std::nullopt;
  return settle_type_name(graph, std::move(*p), fm);
}

std::optional<NodeId> RustIndex::path_target(const RepoGraph& graph, const UseScopes& scopes, Pos pos,
                                             const std::vector<std::string>& segments, std::string_view name,
                                             NodeId fm, bool& flag) const {
  auto settled = walk_settled(graph, scopes, std::move(pos), segments, fm, flag);
  if (!settled) return std::nullopt;
  return final_name(graph, scopes, *settled, name, crate_of(graph, fm), flag);
}

std::optional<NodeId> RustIndex::final_name(const RepoGraph& graph, const UseScopes& scopes, const Pos& pos,
                                            std::string_view name, std::optional<size_t> crate, bool& flag) const {
  if (const NodeId* mp = pos.module_id()) {
    NodeId m = *mp;
    if (auto x = member(graph, m, name); x && is_callable(kind(graph, *x))) return x;
    if (auto b = scopes.bound(graph, m, name); b && is_callable(kind(graph, *b))) return b;
    if (auto g = glob_member(graph, scopes, m, name, &is_callable)) return g;
    if (auto u = unique_in_crate(graph, m, name, Kinds::Callables)) {
      flag = true;
      return u;
    }
    return std::nullopt;
  }
  if (const NodeId* tp = pos.item_id()) {
    NodeId t = *tp;
    if (auto tm = graph.symbols.type_members.find(t); tm != graph.symbols.type_members.end())
      if (auto it = tm->second.find(types::key(name)); it != tm->second.end()) return it->second;
    if (auto im = graph.symbols.interface_members.find(t); im != graph.symbols.interface_members.end())
      if (auto it = im->second.find(types::key(name)); it != im->second.end()) return it->second;
    const std::optional<std::string_view> s = short_name(graph, t);
    if (!s) return std::nullopt;
    auto fm = enclosing(graph, t, false);
    if (!fm) return std::nullopt;
    return elsewhere(*s, name, crate_of(graph, *fm));
  }
  if (const auto* tn = std::get_if<Pos::TypeName>(&pos.v)) return elsewhere(tn->name, name, crate);
  return std::nullopt;
}

std::optional<Pos> RustIndex::type_in_scope(const RepoGraph& graph, const UseScopes& scopes, NodeId owner,
                                            std::string_view type) const {
  auto mp = enclosing(graph, owner, true);
  auto fm = enclosing(graph, owner, false);
  if (!mp || !fm) return std::nullopt;
  if (auto s = start(graph, scopes, owner, *mp, *fm, type); s && s->first.item_id()) return s->first;
  auto types = crate_types(graph, *fm, type);
  if (types.size() == 1) return Pos::item(types.front());
  if (types.empty()) return Pos::type_name(std::string(type));
  return std::nullopt;
}

bool RustIndex::method_shaped(const RepoGraph& graph, NodeId caller, std::string_view head,
                              std::string_view name) const {
  auto at = node_index.find(caller);
  if (at == node_index.end() || at->second >= graph.nodes.size()) return false;
  const auto& node = graph.nodes[at->second];
  if (node.id != caller) return false;
  for (const auto& c : node.cells) {
    if (c.cell_type != tarv_code_domain::cell_type::CODE) continue;
    std::optional<std::string_view> code = tarv_code_domain::cells::text_of(c);
    if (!code) continue;
    std::string_view text = *code;
    return joined_by(text, head, ".", name) && !joined_by(text, head, "::", name);
  }
  return false;
}

std::optional<std::pair<NodeId, Evidence>> RustIndex::resolve_call(const RepoGraph& graph, const CallSite& call,
                                                                   const RustBindings& bindings) {
  const NodeId caller = call.from;
  auto fm = enclosing(graph, caller, false);
  auto mp = enclosing(graph, caller, true);
  auto answer = [](NodeId t, std::string_view rule) {
    return std::optional<std::pair<NodeId, Evidence>>{{t, calls::graph_evidence(kEmitter, rule)}};
  };
  const auto& q = call.qualifier.v;

  if (const auto* b = std::get_if<CallQualifier::Bare>(&q)) {
    if (!fm) return std::nullopt;
    if (auto t = glob_member(graph, bindings, *fm, b->name, &is_callable)) return answer(*t, "glob");
    return std::nullopt;
  }
  if (const auto* s = std::get_if<CallQualifier::SelfMethod>(&q)) {
    if (s->name.empty() || !fm) return std::nullopt;
    auto st = self_pos(graph, bindings, caller);
    if (!st) return std::nullopt;
    Pos p = settle_type_name(graph, std::move(*st), *fm);
    bool flag = false;
    if (auto t = final_name(graph, bindings, p, s->name, crate_of(graph, *fm), flag)) return answer(*t, "self_method");
    return std::nullopt;
  }
  if (const auto* a = std::get_if<CallQualifier::Attribute>(&q)) {
    if (a->name.empty() || !fm || !mp) return std::nullopt;
    auto segs = split_path(a->base);
    if (!segs) return std::nullopt;
    auto started = start(graph, bindings, caller, *mp, *fm, segs->front());
    if (!started) return std::nullopt;
    PathHead h = started->second;
    if (segs->size() == 1 &&
        (h == PathHead::Import || h == PathHead::Child || h == PathHead::Type || h == PathHead::CrateName) &&
        method_shaped(graph, caller, segs->front(), a->name)) {
      ++receiver_skipped_count;
      return std::nullopt;
    }
    ++head_counts[static_cast<size_t>(h)];
    bool flag = false;
    auto t = path_target(graph, bindings, std::move(started->first), *segs, a->name, *fm, flag);
    if (!t) return std::nullopt;
    ++resolved_count;
    if (flag) {
      ++unique_in_crate_count;
      return answer(*t, tarv_code_domain::binding_words::kUniqueInCrateRule);
    }
    return answer(*t, rule_word(h));
  }
  if (const auto* r = std::get_if<CallQualifier::ComplexReceiver>(&q)) {
    if (r->name.empty() || !fm) return std::nullopt;
    std::optional<Pos> p;
    bool self_field = false;
    if (auto t = calls::receiver_type(graph, call)) {
      p = type_in_scope(graph, bindings, caller, *t);
      if (!p) return std::nullopt;
    } else {
      std::string x;
      if (r->receiver.starts_with("self.")) {
        x = r->receiver;
      } else if (auto lt = graph.nav.local_types.find(caller); lt != graph.nav.local_types.end()) {
        auto it = lt->second.find(r->receiver);
        if (it != lt->second.end() && it->second.starts_with("self.")) x = it->second;
      }
      if (x.empty()) return std::nullopt;
      std::string_view f = std::string_view(x).substr(5);
      if (!is_field_name(f)) return std::nullopt;
      auto st = self_type(graph, caller);
      const auto* tn = st ? std::get_if<Pos::TypeName>(&st->v) : nullptr;
      if (!tn) return std::nullopt;
      std::optional<NodeId> strukt;
      size_t count = 0;
      for (NodeId c : crate_types(graph, *fm, tn->name)) {
        if (!has_kind(graph, c, nk::STRUCT) && !has_kind(graph, c, nk::ENUM)) continue;
        ++count;
        strukt = c;
      }
      if (count != 1) return std::nullopt;
      auto ft = graph.nav.field_types.find(*strukt);
      if (ft == graph.nav.field_types.end()) return std::nullopt;
      auto it = ft->second.find(std::string(f));
      if (it == ft->second.end() || it->second.empty()) return std::nullopt;
      p = type_in_scope(graph, bindings, *strukt, it->second);
      if (!p) return std::nullopt;
      self_field = true;
    }
    bool flag = false;
    auto t = final_name(graph, bindings, *p, r->name, crate_of(graph, *fm), flag);
    if (!t) return std::nullopt;
    if (self_field) {
      ++cross_file_self_field_count;
    } else if (const NodeId* item = p->item_id(); item && has_kind(graph, *item, nk::ENUM)) {
      ++enum_member_count;
    } else if (auto par = parent(graph, *t); par && is_module_kind(kind(graph, *par))) {
      ++impl_elsewhere_count;
    } else {
      ++scoped_type_count;
    }
    tarv_code_domain::recv_stats::record();
    return answer(*t, "receiver_type");
  }
  return std::nullopt;
}

std::optional<std::pair<NodeId, std::string>> RustIndex::resolve_scoped_bare(const RepoGraph& graph,
                                                                             const CallSite& call,
                                                                             const RustBindings& bindings) const {
  const auto* b = std::get_if<CallQualifier::Bare>(&call.qualifier.v);
  if (!b) return std::nullopt;
  using R = std::optional<std::pair<NodeId, std::string>>;
  const NodeId c = call.from;
  const std::string& n = b->name;
  if (auto own = bindings.bindings.find(c); own != bindings.bindings.end()) {
    auto it = own->second.find(n);
    if (it != own->second.end() && is_callable(kind(graph, it->second))) return R{{it->second, "fn_use"}};
  }
  if (auto t = glob_member(graph, bindings, c, n, &is_callable)) return R{{*t, "glob"}};
  auto a = parent(graph, c);
  for (size_t step = 0; a && step < kMaxDepth; ++step) {
    auto k = kind(graph, *a);
    if (k && *k == nk::MODULE) return std::nullopt;
    if (k && *k == nk::PACKAGE) {
      if (auto x = member(graph, *a, n); x && is_callable(kind(graph, *x))) return R{{*x, "mod_item"}};
      if (auto x = bindings.bound(graph, *a, n); x && is_callable(kind(graph, *x))) return R{{*x, "mod_use"}};
      if (auto x = glob_member(graph, bindings, *a, n, &is_callable)) return R{{*x, "glob"}};
    }
    a = parent(graph, *a);
  }
  return std::nullopt;
}

std::vector<tarv_code_domain::UnresolvedRef> RustIndex::resolve_handler_paths(
    RepoGraph& graph, std::vector<tarv_code_domain::UnresolvedRef> refs, const RustBindings& bindings) const {
  std::vector<tarv_code_domain::UnresolvedRef> left;
  left.reserve(refs.size());
  for (auto& r : refs) {
    const auto* a = std::get_if<CallQualifier::Attribute>(&r.qualifier.v);
    if (!a || r.category != ec::HANDLED_BY) {
      left.push_back(std::move(r));
      continue;
    }
    // A route is found in the file's text, so its path is read in the file.
    auto target = [&]() -> std::optional<std::pair<NodeId, std::string_view>> {
      auto segs = split_path(a->base);
      auto fm = enclosing(graph, r.from_module, false);
      if (!segs || !fm || a->name.empty()) return std::nullopt;
      auto started = start(graph, bindings, *fm, *fm, *fm, segs->front());
      if (!started) return std::nullopt;
      bool flag = false;
      auto t = path_target(graph, bindings, std::move(started->first), *segs, a->name, *fm, flag);
      if (!t) return std::nullopt;
      return std::make_pair(*t, flag ? tarv_code_domain::binding_words::kUniqueInCrateRule : rule_word(started->second));
    }();
    if (!target) {
      r.qualifier = CallQualifier{CallQualifier::Bare{a->name}};
      left.push_back(std::move(r));
      continue;
    }
    auto ev = calls::graph_evidence(kEmitter, target->second);
    ev.line = r.line;
    ev.basis = tarv_code_domain::evidence::Basis::site;
    calls::push_edge_with(graph, r.from, target->first, ec::HANDLED_BY, ev, tarv_core::Confidence::Strong);
  }
  return left;
}

void RustIndex::resolve_leftover_refs(RepoGraph& graph, const RustBindings& bindings) const {
  std::vector<tarv_code_domain::UnresolvedRef> taken = std::move(graph.unresolved_refs);
  graph.unresolved_refs.clear();
  for (auto& r : taken) {
    const auto* a = std::get_if<CallQualifier::Attribute>(&r.qualifier.v);
    auto variant = [&]() -> std::optional<NodeId> {
      if (!a || r.category != ec::USES) return std::nullopt;
      auto segs = split_path(a->base);
      if (!segs) return std::nullopt;
      auto mp = enclosing(graph, r.from, true);
      auto fm = enclosing(graph, r.from, false);
      if (!mp || !fm) return std::nullopt;
      auto started = start(graph, bindings, r.from, *mp, *fm, segs->front());
      if (!started) return std::nullopt;
      bool flag = false;
      auto settled = walk_settled(graph, bindings, std::move(started->first), *segs, *fm, flag);
      if (!settled) return std::nullopt;
      const NodeId* e = settled->item_id();
      if (!e || !has_kind(graph, *e, nk::ENUM)) return std::nullopt;
      auto ch = graph.nav.children.find(*e);
      if (ch == graph.nav.children.end()) return std::nullopt;
      std::optional<NodeId> found;
      for (NodeId v : ch->second) {
        if (!has_kind(graph, v, nk::ATTRIBUTE)) continue;
        const std::optional<std::string_view> sn = short_name(graph, v);
        if (!sn || *sn != a->name) continue;
        if (found && *found != v) return std::nullopt;
        found = v;
      }
      return found;
    }();
    if (!variant) {
      graph.unresolved_refs.push_back(std::move(r));
      continue;
    }
    auto ev = calls::graph_evidence(kEmitter, "enum_variant");
    ev.line = r.line;
    ev.basis = tarv_code_domain::evidence::Basis::site;
    calls::push_edge_with(graph, r.from, *variant, ec::USES, ev, tarv_core::Confidence::Strong);
  }
}

}  // namespace tarv_graph::rust_paths
