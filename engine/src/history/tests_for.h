#pragma once
// Which test cases to run when given nodes change. Three entry points find
// the changed nodes (names through the search, a diff or file list through
// the signal resolver, a revision delta) and hand them to one routine,
// `answer_for`: it walks the graph backward from each seed to test cases
// (test cases are leaves of that walk), adds the tests pointing straight at
// a seed and the test modules paired with a seed's modules, keeps per test
// its best way in, and ranks the rows by recorded failures, tier, co-change
// and distance. The answer is a plain value; nothing is stored.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/src/json_writer.h"
#include "core/src/result.h"
#include "engine/src/answers/absence.h"
#include "engine/src/history/delta.h"
#include "engine/src/history/test_index.h"
#include "engine/src/history/test_signals.h"

namespace tarv_engine::tests_for {

struct TestsForOpts {
  std::optional<uint64_t> limit;
  std::optional<std::string> scope;
  uint64_t depth = 6;
  bool module_level = true;
  bool signals = true;
};

// One way a test was reached from one seed; `path` runs from the test
// towards the seed, each hop with the category of the edge that joins it.
struct Hit {
  std::vector<std::pair<NodeId, tarv_core::EdgeCategoryId>> path;
  std::string_view reason;
  uint64_t depth = 0;
  uint8_t tier_level = 0;  // 0 fact, 1 derived, 2 heuristic
};

using BestKey = std::tuple<uint8_t, uint64_t, std::string>;

struct Row {
  Hit best_hit;
  BestKey best_key{255, UINT64_MAX, std::string()};
  std::set<std::string> covers;
  std::set<uint64_t> seed_ids;
};

struct TestHit {
  std::string qname;
  std::string name;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::string tier;
  std::string reason;
  uint64_t depth = 0;
  std::vector<std::string> covers;
  std::vector<std::pair<std::string, std::string>> path;
  std::vector<std::string> signals;
  std::optional<uint32_t> cochange_permille;
  std::optional<uint32_t> fails;
  std::optional<uint32_t> window;
};

struct TestsFor {
  std::vector<std::string> seeds;
  std::vector<TestHit> tests;
  uint64_t omitted = 0;
  std::vector<std::string> test_files;
  std::vector<std::string> untested;
  std::vector<std::string> unresolved;
  std::optional<absence::Absence> absence;
};

// The most seeds one answer walks from.
inline constexpr size_t kMaxSeeds = 256;

using EmptyAnswer = std::function<absence::Absence()>;

// Builds now the indexes every answer of this family reads (the test index,
// the walk's adjacency and the signals); each is kept until the graph changes.
void build_tests_index(const MergedGraph& graph);

tarv_core::Result<TestsFor> tests_for(const MergedGraph& graph, const std::vector<std::string>& qnames,
                                      const TestsForOpts& opts);
tarv_core::Result<TestsFor> answer_for(const MergedGraph& graph, std::string_view query,
                                       const std::vector<NodeId>& seeds, std::vector<std::string> unresolved,
                                       const TestsForOpts& opts, const EmptyAnswer& empty_answer);
// Folds one hit of seed (qname, id) for `test` into the rows; ties keep the
// earlier hit.
void add_hit(Rows& rows, NodeId test, const std::pair<std::string, NodeId>& seed, Hit hit);
// The ranking: true when `a` goes before `b`.
bool row_order(const TestHit& a, const TestHit& b);

// A unified diff or a changed-file list.
tarv_core::Result<TestsFor> tests_for_diff(const MergedGraph& graph, std::string_view diff_text,
                                           const TestsForOpts& opts);
// The working tree's change against a revision, from a built delta.
tarv_core::Result<TestsFor> tests_for_delta(const delta::RevDelta& d, const TestsForOpts& opts);
// Builds the walk's index of `graph` now, if it is not kept yet, so that an
// answer started later finds it.
void warm_reach_index(const MergedGraph& graph);
// The seeds of a revision delta, before `answer_for` drops repeats.
std::vector<NodeId> rev_seeds(const delta::RevDelta& d);
tarv_core::Result<TestsFor> tests_for_rev(std::string_view repo_path, std::string_view base,
                                          const TestsForOpts& opts);

void write_tests_for(tarv_core::json::Writer& w, const TestsFor& t);
std::string tests_for_json(const TestsFor& t);

}  // namespace tarv_engine::tests_for
