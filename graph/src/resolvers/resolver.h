#pragma once
// What every cross-service resolver shares. A resolver pairs things that live
// in different files, services or repositories (an HTTP call and the route it
// reaches, a producer and its consumers) and appends the pairs to the merged
// graph's cross edges; it never touches what was there before.
//
// Three tools serve most resolvers: the rule tally (one EVIDENCE cell per
// rule, built once, and a summary line), the kind index (candidate nodes of
// one kind by the key their qname spells) and the all-pairs emitter.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/evidence.h"
#include "core/src/cell.h"
#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/types.h"
#include "graph/src/view.h"

namespace tarv_graph::resolvers {

using tarv_core::Confidence;
using tarv_core::NodeId;
using tarv_core::RepoId;

// What one resolver run found: the edges it appends to the cross edges and
// the diagnostic lines it prints, each in the order it made them.
struct ResolverOutput {
  std::vector<tarv_core::Edge> edges;
  std::vector<std::string> lines;

  void line(std::string text) { lines.push_back(std::move(text)); }
  template <typename... Args>
  void linef(fmt::format_string<Args...> f, Args&&... args) {
    lines.push_back(fmt::format(f, std::forward<Args>(args)...));
  }
};

// One resolver of the pass table's resolve stage, in two phases. `collect`
// reads the repository graphs alone (never the cross edges, never anything
// another resolver makes) and writes only to its own output, so the reads of
// several resolvers may run side by side on one graph; applying the outputs
// in the table's order then gives the graph one resolver after another
// would.
class CrossGraphResolver {
 public:
  virtual ~CrossGraphResolver() = default;
  virtual void collect(const merged::MergedGraph& graph, ResolverOutput& out) const = 0;
  // Both phases at once: the edges appended to `cross_edges`, the lines
  // printed.
  void resolve(merged::MergedGraph& graph) const;
};

// The apply phase: prints `out`'s lines and moves its edges to the end of
// the graph's cross edges. Returns how many edges were appended.
size_t apply_resolver_output(ResolverOutput&& out, merged::MergedGraph& graph);

// The later of the two in strong < medium < weak.
constexpr Confidence weaker(Confidence a, Confidence b) {
  return tarv_core::ordinal(a) >= tarv_core::ordinal(b) ? a : b;
}
constexpr Confidence stronger(Confidence a, Confidence b) {
  return tarv_core::ordinal(a) <= tarv_core::ordinal(b) ? a : b;
}

// How often one rule fired, with its EVIDENCE cell once built.
struct RuleCount {
  std::string rule;
  uint64_t count = 0;
  std::optional<tarv_core::Cell> cell;
};

// The rules one resolver run used. Every edge of one rule carries an
// identical EVIDENCE cell (emitter "resolver:<name>"), built on first use.
class RuleTally {
 public:
  explicit RuleTally(std::string name, std::span<const std::string_view> rules = {});

  // The EVIDENCE cell for an edge emitted under `rule`; counts the use.
  tarv_core::Cell cell(std::string_view rule);
  // "[evidence-rules] resolver=<name> rule=count ..." on standard error,
  // every registered rule in registration order; nothing when all are 0.
  void report() const;
  // The same line added to a resolver's output.
  void report(ResolverOutput& out) const;
  // The same line without the tag, or nothing when report() prints nothing.
  std::optional<std::string> summary() const;

  const std::string& name() const { return name_; }
  const std::vector<RuleCount>& entries() const { return entries_; }

 private:
  std::string name_;
  std::vector<RuleCount> entries_;
};

// A candidate node of a kind index.
struct ServiceTarget {
  NodeId id;
  Confidence confidence = Confidence::Strong;
  friend bool operator==(const ServiceTarget&, const ServiceTarget&) = default;
};

// Key text -> candidates, repository order then node order. Iteration order
// means nothing: sort the keys before walking the map.
using KindIndex = absl::flat_hash_map<std::string, std::vector<ServiceTarget>>;

// Nodes of exactly `kind` whose qname starts with `prefix`, keyed by the rest
// of the qname with any owner suffix split off.
// `kinds`, when given, is the nodes-by-kind index of `view`.
KindIndex build_kind_index(const view::GraphsView& view, tarv_core::NodeKindId kind,
                           std::string_view prefix, const NodesByKind* kinds = nullptr);

// The (from, to) pairs a resolver run has linked. A node with copies in
// several graphs of its repository (one per language group) is met once per
// copy, and a pair is still one edge.
using LinkedPairs = absl::flat_hash_set<std::pair<NodeId, NodeId>>;

// One input of `emit_cross_repo_pairs`.
struct PairMember {
  NodeId id;
  RepoId repo;
  Confidence confidence = Confidence::Strong;
};

// Nodes grouped by qname, the groups in the order their qnames were first
// met, so that what is made from them never follows hash order.
struct QnameGroups {
  absl::flat_hash_map<std::string_view, std::vector<PairMember>> members;
  std::vector<std::string_view> order;
  // Adds record `at` of repository graph `graph`; a node without a qname is
  // left out.
  void add(const view::GraphsView& view, size_t graph, uint32_t at);
};

// One edge per pair of members in different repositories, from the earlier
// member to the later; the confidence is `confidence` or the weaker of the
// two. A member whose node an earlier member already is (a copy in another
// graph of the repository) adds nothing. Returns the number of edges
// appended to `out`.
size_t emit_cross_repo_pairs(std::span<const PairMember> members, tarv_core::EdgeCategoryId category,
                             std::optional<Confidence> confidence,
                             const std::optional<tarv_code_domain::evidence::Evidence>& evidence,
                             std::vector<tarv_core::Edge>& out);

// The read phase of the pass `pass_name`: what `resolver` finds, its edges
// without an EVIDENCE cell given {"emitter":"resolver:<pass_name>"}.
ResolverOutput collect_resolver_pass(const CrossGraphResolver& resolver, std::string_view pass_name,
                                     const merged::MergedGraph& graph);

// Runs `resolver` as the pass `pass_name`, both phases. Returns how many
// edges were appended.
size_t run_resolver_pass(const CrossGraphResolver& resolver, std::string_view pass_name, merged::MergedGraph& graph);

}  // namespace tarv_graph::resolvers
