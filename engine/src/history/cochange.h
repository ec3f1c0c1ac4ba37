#pragma once
// Co-change: which files usually change together with a set of files, from
// the git history the system captured. Candidate rules "antecedent -> file"
// come from two sources into one pool: pairwise rules (one query file as the
// antecedent) from the CO_CHANGES edges and module churn a build ingested,
// and multi-file rules (several query files together) counted in the history
// snapshot at query time. A rule holds when at least `min_support` commits
// changed the antecedent and the file and their share of the antecedent's
// commits reaches the confidence floor; the pool keeps the best rule per
// (repository, file).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/node_id.h"
#include "core/src/result.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/file_links.h"
#include "engine/src/history/history_signals.h"
#include "graph/src/merged.h"
#include "graph/src/view.h"

namespace tarv_engine::cochange {

using tarv_core::NodeId;
using tarv_core::RepoId;
using tarv_graph::merged::MergedGraph;

struct Rule {
  std::optional<NodeId> module;  // the suggested file's MODULE; always set on a pairwise rule
  std::string file;
  std::vector<std::string> antecedent;  // query order; one file (pairwise) or several (multi-file)
  RepoId repo;
  uint32_t support = 0;             // commits that changed the antecedent and the file
  uint32_t antecedent_commits = 0;  // commits that changed the antecedent
  uint32_t confidence_permille = 0;
};

// A query file mapped to its MODULE node.
struct Antecedent {
  bool churn_known = false;
  uint32_t commits = 0;
  std::string file;
  RepoId repo;
};

using RuleKey = std::pair<RepoId, std::string>;

// The pool the two passes fill and the answer consumes.
struct Rules {
  std::vector<std::string> unmapped;  // query files no MODULE names, query order
  uint64_t mapped = 0;                // distinct query files some MODULE names
  std::optional<FileLinks> links;     // built at most once per question
  uint64_t candidates = 0;            // (antecedent, file) pairs looked at before the floors
  std::map<RuleKey, Rule> best;       // repository id, then file bytes
  bool has_history_edges = false;     // the graph holds a CO_CHANGES edge
};

// Summed over the repository roots.
struct MultiStats {
  uint64_t snapshots = 0;        // history snapshots read
  uint64_t antecedents = 0;      // antecedent sets formed
  uint64_t commits_scanned = 0;  // commits of at most 30 files
};

// Trimmed, leading "./" removed (repeatedly), blanks dropped, sorted by
// bytes, distinct.
std::vector<std::string> normalise(const std::vector<std::string>& files);

// The query's MODULE nodes with their churn; fills `unmapped` and `mapped`.
absl::flat_hash_map<NodeId, Antecedent> query_modules(const MergedGraph& graph, const std::vector<std::string>& query,
                                                      Rules& rules);

Rules pairwise_rules(const MergedGraph& graph, const std::vector<std::string>& query,
                     uint32_t min_confidence_permille, uint32_t min_support);

// Extends `rules` with the multi-file rules of every root's history
// snapshot, read through `source`.
MultiStats multi_rules(const MergedGraph& graph, const std::map<RepoId, std::string>& roots,
                       const std::vector<std::string>& query, uint32_t min_confidence_permille, uint32_t min_support,
                       Rules& rules,
                       const history_signals::HistorySource& source = history_signals::snapshot_transactions);

// The antecedent sets of `n` usable query files, as index lists: none for
// one file, the whole set for two or more, and for 3..8 files also each set
// that leaves one out.
std::vector<std::vector<size_t>> antecedents(size_t n);

// Offers one rule: a free key takes it; a taken key only a better rule
// (higher confidence, then support, then more antecedent files, then the
// byte-wise smaller antecedent list).
void keep_best(std::map<RuleKey, Rule>& best, Rule rule);

// min(1000, floor(1000 * support / antecedent_commits)).
uint32_t confidence_permille(uint32_t support, uint32_t antecedent_commits);


// ---- the answer ---------------------------------------------------------

struct CochangeParams {
  uint64_t top = 20;
  uint32_t min_confidence_permille = 300;
  uint32_t min_support = 3;
  bool unlinked_only = false;
};

struct CochangeRow {
  std::string file;
  std::string module_qname;  // empty when no MODULE names the file
  std::vector<std::string> antecedent;
  uint32_t support = 0;
  uint32_t antecedent_commits = 0;
  uint32_t confidence_permille = 0;
  LinkClass link = LinkClass::Unlinked;
};

struct Cochange {
  std::vector<std::string> query_files;
  std::vector<std::string> unmapped;
  std::vector<CochangeRow> rows;
  std::optional<absence::Absence> absence;
};

// A share in [0, 1] as thousandths: nearest integer, halves away from zero,
// clamped to the 32-bit range (0.3 gives 300, 0.0005 gives 1).
uint32_t permille_of_share(double share);

// Classifies, orders and cuts the pooled rules; prints the
// "[cochange-suggest]" line and, with no row, builds the absence. `base` is
// the revision text of a question asked against a revision.
Cochange answer(const MergedGraph& graph, const std::vector<std::string>& query, Rules rules,
                const CochangeParams& params, const MultiStats& stats, const std::optional<std::string>& base);

// `PyGraph.cochange`: the graph's own rules for the given files.
Cochange cochange_multi(const MergedGraph& graph, const std::map<RepoId, std::string>& roots,
                        const std::vector<std::string>& files, const CochangeParams& params);

// `cochange_vs_rev`: the paths the working tree changed against `base`
// (tracked, deleted, both sides of a rename, untracked; nothing under
// .tarv/), answered over an in-memory build of the working tree.
tarv_core::Result<Cochange> cochange_vs_rev(std::string_view repo_path, std::string_view base,
                                            const CochangeParams& params);

std::string cochange_json(const Cochange& c);

}  // namespace tarv_engine::cochange
