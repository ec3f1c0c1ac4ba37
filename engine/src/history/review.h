#pragma once
// The review of a change: the working tree against a git revision, in one
// answer. It puts together the diff impact of the change, the tests to run,
// every edge the change added, removed or reconfidenced with its tier, and
// the working tree's declared rules checked on both sides, classed as new
// and resolved violations. `blocking` is set by new violations only; a rule
// that errors on the working tree never blocks (it is listed in
// `check_errors`, which a gate should treat as at least a warning).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/src/result.h"
#include "engine/src/answers/blast.h"
#include "engine/src/answers/locator.h"
#include "engine/src/history/delta.h"
#include "engine/src/history/diff_impact.h"
#include "engine/src/history/tests_for.h"
#include "engine/src/rules/check.h"

namespace tarv_engine::review {

using check::Violation;
using check::ViolationEdge;
using delta::EdgeKey;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct ReviewArgs {
  answers::BlastOptions impact;  // direction both, depth from the caller
  tests_for::TestsForOpts tests;
  uint64_t max_impact = 50;
  uint64_t max_tests = 50;
};

struct ReviewCounts {
  uint64_t nodes_changed = 0;
  uint64_t seeds = 0;
  uint64_t edges_added = 0;
  uint64_t edges_removed = 0;
  uint64_t impact = 0;  // before the max_impact cut
  uint64_t tests = 0;   // before the max_tests cut, plus the rows `limit` cut
  uint64_t untested_seeds = 0;
  uint64_t new_violations = 0;
  uint64_t resolved_violations = 0;
  std::map<std::string, uint64_t> edges_by_tier;
};

struct ReviewEdge {
  std::string_view change;  // "added", "removed", "reconfidenced"
  std::string from_qname;
  std::string to_qname;
  std::string_view category;
  std::string_view tier;
  std::optional<std::string> note;
  std::optional<std::string> site_file;
  std::optional<int64_t> site_line;  // 1-based
  std::optional<std::string> emitter;
};

using CheckErrors = std::vector<std::pair<std::string, std::string>>;

struct Review {
  std::string base;      // the revision as the caller wrote it
  std::string base_sha;  // the commit it resolved to
  ReviewCounts counts;
  std::vector<diff_impact::ChangedNode> changed;
  answers::BlastRadius impact;
  tests_for::TestsFor tests;
  std::vector<ReviewEdge> edges;
  std::vector<Violation> new_violations;
  std::vector<Violation> resolved_violations;
  CheckErrors check_errors;
  bool blocking = false;
};

tarv_core::Result<Review> review_vs_rev(std::string_view repo_path, std::string_view base, const ReviewArgs& args);
tarv_core::Result<Review> review(const delta::RevDelta& d, const ReviewArgs& args);

ReviewEdge edge_row(std::string_view change, const EdgeKey& key, const answers::Locator& locator,
                    const tarv_core::Edge* edge);
// The delta's edge changes as rows: strongest tier first, then added before
// removed before reconfidenced, then category and the two qnames.
std::vector<ReviewEdge> review_edges(const delta::RevDelta& d, const answers::Locator& base_locator,
                                     const answers::Locator& work_locator);

// ---- rules on both sides --------------------------------------------------

// One side's complete rows of every forbid_edge rule (the check's evidence
// lists stop at 100) and member sets of every cycle of every no_cycle rule,
// so the comparison can tell which parts of a violation the change made.
struct RuleIndex {
  std::map<std::string, std::vector<ViolationEdge>> rows;
  std::map<std::string, std::vector<std::set<std::string>>> components;

  static RuleIndex build(const MergedGraph& graph, const answers::Locator& locator,
                         const std::vector<check::Rule>& rules);
  // The member names a violation stands for on this side: the whole cycle
  // of a no_cycle violation, else the sources of its evidence rows.
  std::set<std::string> members_of(const Violation& v) const;
};

// The evidence order of the index and of reduced violations.
bool row_order(const ViolationEdge& a, const ViolationEdge& b);

// A row's identity, as views into the row: rows outlive the comparison that
// reads them, and a rule can hold every call edge of a graph, so identities
// are hashed rather than copied.
using Ident = std::tuple<std::string_view, std::string_view, std::string_view>;
using IdentSet = absl::flat_hash_set<Ident>;
Ident ident(const ViolationEdge& row);

struct Side {
  check::CheckReport report;
  RuleIndex index;
  std::string label;  // "working tree" or "base"

  std::vector<const Violation*> violations_of(std::string_view rule_id) const;
  IdentSet edge_idents(std::string_view rule_id) const;
};

// What `self` has that `other` lacks, reduced to the rows `other` does not
// have; appends its messages to `errors`.
std::vector<Violation> compare(const Side& self, const Side& other, const std::set<std::string>& errored,
                               std::string_view word, CheckErrors& errors);
Violation reduced(const Violation& v, uint64_t count, std::vector<ViolationEdge> rows);

// ---- answer forms ---------------------------------------------------------

std::string review_json(const Review& r);
// The pull-request report; `markdown_rows` is the most rows one table shows.
std::string render_markdown(const Review& r, uint64_t markdown_rows);

}  // namespace tarv_engine::review
