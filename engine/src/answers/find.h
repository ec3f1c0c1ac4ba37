#pragma once
// Name search: every node whose short name or qname matches a query, in the
// first of nine tiers it passes (exact qname down to a subsequence of the
// name), ranked within tiers by declarations and degree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/ids.h"
#include "core/src/json_writer.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"

namespace tarv_engine::find {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

enum class Tier : uint8_t {
  ExactQname = 0,
  ExactName,
  ExactCi,
  QnameSuffix,
  NamePrefix,
  NameWord,
  NameSubstring,
  QnameSubstring,
  Subsequence,
};
inline constexpr size_t kTierCount = 9;
std::string_view tier_name(Tier t);

struct FindOptions {
  // Absent: every node, with or without a kind.
  std::optional<std::vector<tarv_core::NodeKindId>> kinds;
  std::optional<std::string> scope;
  uint64_t top_k = 0;  // 0 keeps every row
};

// The query, prepared once per search.
struct Query {
  std::string raw;
  std::vector<std::string> forms;
  std::string lower;
  std::vector<std::string> chars;  // the characters of `lower`, one UTF-8 text each
  std::vector<std::string> forms_lower;
  std::vector<std::string> suffixes;

  static Query of(std::string_view text);
};

struct Candidate {
  std::string_view qname;  // held by the graph, which outlives the search
  NodeId id;
  uint64_t qname_chars = 0;
  bool declaration = false;
  Tier tier = Tier::ExactQname;
  uint64_t degree = 0;  // 0 when degrees are not computed (fewer than two candidates)
};

struct FoundNode {
  NodeId id;
  std::string qname;
  std::string name;
  std::string kind;
  bool live = false;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::string match;
};

void write_found(tarv_core::json::Writer& w, const FoundNode& row);

// The first tier `name` and `qname` pass for `q`, if any.
std::optional<Tier> tier_of(const Query& q, std::string_view name, std::string_view qname);
// The tiers after the two exact ones, given the lower-cased name and qname.
std::optional<Tier> lowered_tier(const Query& q, std::string_view name, std::string_view name_lower,
                                 std::string_view qname_lower);

struct SearchResult {
  std::vector<FoundNode> rows;
  uint64_t scope_dropped = 0;
};

SearchResult search(const MergedGraph& graph, std::string_view query, const FindOptions& options);
absence::Answer<FoundNode> find_nodes_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                                std::string_view query, const FindOptions& options);
// The `find` answer as JSON text.
std::string find_json(const MergedGraph& graph, const answers::LiveSet& live, std::string_view query,
                      const FindOptions& options);

void log_marker(std::string_view query, const std::vector<Candidate>& candidates, uint64_t top_k);

}  // namespace tarv_engine::find
