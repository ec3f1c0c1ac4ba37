#pragma once
// The gaps report: the ranked blind spots of one built graph. Every row names
// the overlay section that could repair it and carries an id that survives
// rebuilds, because it is keyed by the node, the stanza or the side-file row
// it is about and never by a line or a position. Agents that edit
// `.tarv/overlay.toml` name rows by these ids.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/cell.h"
#include "core/src/json_writer.h"
#include "core/src/node_id.h"
#include "core/src/result.h"
#include "graph/src/merged.h"

namespace tarv_engine::gaps {

using tarv_graph::merged::MergedGraph;

// The twelve categories in report order; a category's rank is its index.
inline constexpr std::array<std::string_view, 12> kCategories{
    "unpaired_endpoint", "ambiguous_endpoint", "unresolved_endpoint", "wrapped_sink",
    "unpaired_route",    "tag_only_queue",     "dead_symbol",         "cochange_no_edge",
    "suspected_edge",    "orphaned_rule",      "redundant_rule",      "orphaned_cell"};
// The categories whose rows are read through a repository root, in the order
// they are reported as skipped.
inline constexpr std::array<std::string_view, 4> kRootCategories{"wrapped_sink", "orphaned_rule", "redundant_rule",
                                                                 "orphaned_cell"};
// The other eight, in the order the build counts hand them to the collector.
inline constexpr std::array<std::string_view, 8> kRootFreeCategories{
    "unpaired_endpoint", "ambiguous_endpoint", "unresolved_endpoint", "unpaired_route",
    "tag_only_queue",    "dead_symbol",        "cochange_no_edge",    "suspected_edge"};

// The static name of a category, or none for a text that is not one (exact).
std::optional<std::string_view> category_named(std::string_view text);
// The position in report order; 12 for an unknown text.
uint32_t category_rank(std::string_view category);

struct GapRow {
  std::string id;
  std::string_view category;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::string detail;
  std::string_view suggest;
  std::string_view tier;
  std::optional<std::string> draft;  // suspected edges only
};

// The row as one object.
void write_row(tarv_core::json::Writer& w, const GapRow& row);
// The row's members inside an object the caller opened (rows that carry
// more keys behind the row's own).
void write_row_members(tarv_core::json::Writer& w, const GapRow& row);

// The row order: category rank, file (none first), line (none first),
// qname, detail.
bool row_order(const GapRow& a, const GapRow& b);

// Issues the ids of one report. The same (category, key) asked twice gets a
// distinct id the second time: the key is then hashed with a counter.
class Ids {
 public:
  std::string id(std::string_view category, std::string key);

 private:
  // By "<category>\x1f<key>".
  absl::flat_hash_map<std::string, uint64_t> issued_;
};

// (repository id, absolute root directory), ascending by id.
using Roots = std::vector<std::pair<tarv_core::RepoId, std::string>>;
// Per repository: short call name -> the full call text of its `[[wrapper]]`
// stanza of kind "http".
using Wrappers = std::map<tarv_core::RepoId, std::map<std::string, std::string>>;

// The declared HTTP wrappers of every root with an overlay file.
Wrappers declared_wrappers(const Roots& roots);
// The lines of the `[[edge]]` stanzas the overlay loader refused, read back
// from its messages, in message order.
std::vector<uint32_t> rejected_edge_lines(std::span<const std::string> messages);
// Whether one of the ORIGIN cells (text or JSON) holds `"provenance":"<word>"`.
bool provenance_is(std::span<const tarv_core::Cell> cells, std::string_view word);

// The unordered rows of the named categories. A category is computed only
// when its exact name is listed.
std::vector<GapRow> collect_rows(const MergedGraph& graph, const Roots& roots,
                                 std::span<const std::string_view> categories, const Wrappers& wrappers);

struct GapsOptions {
  std::optional<uint64_t> top_k;    // rows kept per category
  std::optional<std::string> category;
  std::string surface;  // written "engine" when empty
};

struct GapsReport {
  std::map<std::string, uint64_t> counts;  // ascending by name
  std::vector<std::string_view> skipped;
  std::vector<GapRow> rows;

  std::string to_json() const;
};

tarv_core::Result<GapsReport> gaps_report(const MergedGraph& graph, const Roots& roots, const GapsOptions& options);

}  // namespace tarv_engine::gaps
