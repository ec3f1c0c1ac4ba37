#pragma once
// The timeline of one repository: the graph of each of the last N commits of
// a revision's first-parent chain, folded into spans that say from which
// commit to which each node and edge existed, stored as the side file
// `.tarv/graph/timeline.gmap`; and the questions answered from that file:
// the graph as it stood at one revision, and the history of every edge that
// ever touched one node, followed across the ids it had.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/edge.h"
#include "core/src/result.h"
#include "engine/src/answers/absence.h"
#include "graph/src/merged.h"
#include "store/src/timeline.h"

namespace tarv_engine::timeline {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;
using tarv_store::timeline::TimelineStore;

inline constexpr uint32_t kMaxRevs = 200;

struct TimelineArgs {
  std::string head = "HEAD";
  uint64_t revs = 20;
  bool persist = true;
  // The defaults, `persist` off only when TARV_NO_PERSIST is exactly "1"
  // (read at each call).
  static TimelineArgs defaults();
};

// One stored revision as answers show it.
struct RevRef {
  uint32_t index = 0;
  std::string sha;
  int64_t time = 0;
  std::string subject;
};

struct TimelineBuilt {
  std::vector<RevRef> revs;
  std::vector<std::pair<std::string, std::string>> skipped;  // (commit, reason), window order
  uint64_t nodes = 0;
  uint64_t edges = 0;  // distinct (from, to, category)
  uint64_t edge_spans = 0;
  uint64_t closed = 0;
  uint64_t moves = 0;
  std::optional<std::string> written;
};

// The store's redactor of untrusted text (commit subjects).
tarv_store::timeline::Redactor subject_redactor();

tarv_core::Result<TimelineBuilt> build_timeline(std::string_view repo_path, const TimelineArgs& args);
std::string built_json(const TimelineBuilt& b);

// The RevRef of a stored revision position; nothing beyond the list.
std::optional<RevRef> rev_ref(const TimelineStore& store, uint64_t position);
void write_rev_ref(tarv_core::json::Writer& w, const RevRef& r);

// ---- queries --------------------------------------------------------------

tarv_core::Result<TimelineStore> load_timeline(std::string_view repo_path);
// "the timeline's N revs (abc1234..def5678)" or "the timeline (no revs)".
std::string window(const TimelineStore& store);

// Per id, the node rows it named and the revisions [from, to) it named them.
struct IdIndex {
  struct Entry {
    uint32_t row = 0;
    uint32_t from = 0;
    uint32_t to = 0;
  };
  absl::flat_hash_map<NodeId, std::vector<Entry>> by_id;
  static IdIndex build(const std::vector<tarv_store::timeline::TimelineNode>& rows);
  // The same index kept only for the ids that some row with prior ids
  // carried: the only ids a row can name otherwise at another revision.
  static IdIndex build_moved(const std::vector<tarv_store::timeline::TimelineNode>& rows);
  // The row that carried `id` at revision `rev`.
  std::optional<uint32_t> row_at(NodeId id, uint32_t rev) const;
};

struct AsOfSummary {
  RevRef rev;
  uint64_t nodes = 0;
  uint64_t edges = 0;
  std::vector<std::pair<std::string, uint64_t>> by_category;  // name order
};

struct AsOfView {
  RevRef rev;
  std::vector<NodeId> ids;
  std::vector<std::string> qnames;
  std::vector<tarv_core::Edge> edges;  // no cells; ends as of the revision
  AsOfSummary summary() const;
};

tarv_core::Result<AsOfView> as_of(const TimelineStore& store, std::string_view rev);
std::string summary_json(const AsOfSummary& s);

struct EdgeHistoryRow {
  std::string category;
  std::string direction;  // "out" or "in"
  std::string other_qname;
  std::string other_kind;
  RevRef since;
  bool since_window_start = false;
  std::optional<RevRef> until;
  std::optional<std::string> file;
  std::optional<int64_t> line;
};

absence::Answer<EdgeHistoryRow> edge_history(const TimelineStore& store, const MergedGraph& current,
                                             std::string_view qname, const std::optional<std::string>& category);
void write_history_row(tarv_core::json::Writer& w, const EdgeHistoryRow& r);

}  // namespace tarv_engine::timeline
