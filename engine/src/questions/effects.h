#pragma once
// Which effect sinks lie downstream of named code: the seeds are resolved
// (a configuration key seeds from the code that reads it), the sink walk
// runs, and every sink reached becomes a row with its witness path, access
// mode, receivers and outside hosts, ordered, filtered and counted. An empty
// answer carries an absence saying why.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/result.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/locator.h"
#include "engine/src/questions/effects_walk.h"

namespace tarv_engine::effects {

using Labels = std::map<tarv_core::RepoId, std::string>;

inline constexpr size_t kMaxSeeds = 64;

struct EffectsArgs {
  std::optional<std::vector<std::string>> classes;
  std::optional<std::string> scope;
  uint64_t depth = 8;
  bool writes_only = false;
  bool cross_service = false;
};

struct EffectHop {
  std::string from_qname;
  std::string to_qname;
  std::string category;
  std::optional<std::string> site_file;
  std::optional<int64_t> site_line;
};

struct EffectTarget {
  std::string qname;
  std::string kind;
  std::string category;
  std::optional<std::string> file;
  std::optional<int64_t> line;
};

struct EffectRow {
  std::string class_name;
  std::string qname;
  std::string name;
  std::string kind;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::optional<std::string> mode;
  uint64_t depth = 0;
  std::string seed;
  std::optional<std::string> via_config;
  uint64_t services_crossed = 0;
  std::vector<EffectTarget> downstream;
  std::vector<EffectHop> path;
  std::string tier = "derived";
  std::vector<std::string> external_hosts;
};

struct Effects {
  std::vector<std::string> seeds;
  std::vector<EffectRow> effects;
  std::map<std::string, uint64_t> counts;  // every class, byte order
  uint64_t writes = 0;
  std::vector<std::string> unresolved;
  std::optional<absence::Absence> absence;

  std::string to_json() const;
};

// False only for a database row that only reads (or says nothing).
bool is_write(const EffectRow& row);
struct SiteOf {
  std::optional<std::string> file;
  std::optional<int64_t> line;
};
SiteOf site_of(const answers::Locator& locator, const tarv_core::Edge& edge);
// The first file of `ids` when every located one is of one known language.
std::optional<std::string> one_language_file(const answers::Locator& locator, const std::vector<NodeId>& ids);
// Sink node -> outside hosts, for the ENDPOINT sinks the build marked external.
absl::flat_hash_map<NodeId, std::vector<std::string>> external_sinks(const MergedGraph& graph,
                                                                     const std::vector<Hit>& hits,
                                                                     const NodeInfoMap& info);

tarv_core::Result<Effects> effects(const MergedGraph& graph, const Labels& labels,
                                   const std::vector<std::string>& names, const EffectsArgs& args);

}  // namespace tarv_engine::effects
