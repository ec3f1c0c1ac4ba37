#include "graph/src/resolvers/resolver.h"

#include <fmt/format.h>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/diag.h"
#include "graph/src/view.h"

namespace tarv_graph::resolvers {

using tarv_code_domain::evidence::Evidence;

RuleTally::RuleTally(std::string name, std::span<const std::string_view> rules) : name_(std::move(name)) {
  entries_.reserve(rules.size());
  for (std::string_view r : rules) entries_.push_back({std::string(r), 0, std::nullopt});
}

tarv_core::Cell RuleTally::cell(std::string_view rule) {
  RuleCount* entry = nullptr;
  for (RuleCount& e : entries_)
    if (e.rule == rule) {
      entry = &e;
      break;
    }
  if (entry == nullptr) entry = &entries_.emplace_back(RuleCount{std::string(rule), 0, std::nullopt});
  ++entry->count;
  if (!entry->cell) entry->cell = Evidence("resolver:" + name_).with_rule(rule).to_cell();
  return *entry->cell;
}

std::optional<std::string> RuleTally::summary() const {
  bool any = false;
  for (const RuleCount& e : entries_) any = any || e.count != 0;
  if (!any) return std::nullopt;
  std::string out = fmt::format("resolver={}", name_);
  for (const RuleCount& e : entries_) out += fmt::format(" {}={}", e.rule, e.count);
  return out;
}

void RuleTally::report() const {
  if (auto s = summary()) tarv_core::diag::line("[evidence-rules] " + *s);
}

void RuleTally::report(ResolverOutput& out) const {
  if (auto s = summary()) out.line("[evidence-rules] " + *s);
}

KindIndex build_kind_index(const view::GraphsView& view, tarv_core::NodeKindId kind, std::string_view prefix,
                           const NodesByKind* kinds) {
  KindIndex index;
  for_each_of_kind(view, kinds, kind, [&](size_t, const view::NodeRef& n) {
    const std::optional<std::string_view> qname = n.qname_if();
    if (!qname || !qname->starts_with(prefix)) return;
    std::string_view key = tarv_code_domain::endpoint::split_owner(qname->substr(prefix.size())).route;
    index[types::key(key)].push_back({n.id(), n.confidence()});
  });
  return index;
}

size_t emit_cross_repo_pairs(std::span<const PairMember> members, tarv_core::EdgeCategoryId category,
                             std::optional<Confidence> confidence, const std::optional<Evidence>& evidence,
                             std::vector<tarv_core::Edge>& out) {
  if (members.size() < 2) return 0;
  // A node with copies in several graphs of its repository is met once per
  // copy; it pairs as the first copy met.
  std::vector<char> copy(members.size(), 0);
  absl::flat_hash_set<NodeId> seen;
  seen.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) copy[i] = seen.insert(members[i].id).second ? 0 : 1;
  std::optional<tarv_core::Cell> cell;
  if (evidence) cell = evidence->to_cell();
  size_t n = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (copy[i]) continue;
    for (size_t j = i + 1; j < members.size(); ++j) {
      const PairMember& a = members[i];
      const PairMember& b = members[j];
      if (a.repo == b.repo || copy[j]) continue;
      tarv_core::Edge e{a.id, b.id, category, confidence.value_or(weaker(a.confidence, b.confidence)), {}};
      if (cell) e.cells.push_back(*cell);
      out.push_back(std::move(e));
      ++n;
    }
  }
  return n;
}

void CrossGraphResolver::resolve(merged::MergedGraph& graph) const {
  ResolverOutput out;
  collect(graph, out);
  apply_resolver_output(std::move(out), graph);
}

size_t apply_resolver_output(ResolverOutput&& out, merged::MergedGraph& graph) {
  for (const std::string& text : out.lines) tarv_core::diag::line(text);
  const size_t added = out.edges.size();
  view::GraphWriter(graph).append_cross_edges(std::move(out.edges));
  return added;
}

ResolverOutput collect_resolver_pass(const CrossGraphResolver& resolver, std::string_view pass_name,
                                     const merged::MergedGraph& graph) {
  ResolverOutput out;
  resolver.collect(graph, out);
  const Evidence ev(fmt::format("resolver:{}", pass_name));
  std::optional<tarv_core::Cell> cell;
  for (tarv_core::Edge& e : out.edges) {
    if (e.cell(tarv_code_domain::cell_type::EVIDENCE) != nullptr) continue;
    if (!cell) cell = ev.to_cell();
    e.cells.push_back(*cell);
  }
  return out;
}

size_t run_resolver_pass(const CrossGraphResolver& resolver, std::string_view pass_name, merged::MergedGraph& graph) {
  return apply_resolver_output(collect_resolver_pass(resolver, pass_name, graph), graph);
}

void QnameGroups::add(const view::GraphsView& view, size_t graph, uint32_t at) {
  const view::NodeRef node = view.node_at(graph, at);
  const std::optional<std::string_view> q = node.qname_if();
  if (!q) return;
  auto [it, fresh] = members.try_emplace(*q);
  if (fresh) order.push_back(*q);
  it->second.push_back({node.id(), view.repo_of(graph), node.confidence()});
}

}  // namespace tarv_graph::resolvers
