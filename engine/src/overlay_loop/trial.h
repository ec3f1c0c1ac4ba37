#pragma once
// Trying a candidate: the tree is built with the overlay file as it stands,
// with every candidate stanza merged in, and once per stanza with that
// stanza left out. Builds are expensive and many of these texts coincide,
// so a `Trial` builds each distinct text once, keeps only the counts and
// gap ids of each build, and shares one in-memory parse cache across the
// builds of a single repository.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/src/json_writer.h"
#include "core/src/result.h"
#include "engine/src/pipeline/steps/cache.h"
#include "engine/src/overlay_loop/writer.h"
#include "engine/src/rules/counts.h"

namespace tarv_engine::overlay_loop::trial {

// What one build leaves behind.
struct Measured {
  absl::flat_hash_set<std::string> ids;  // gap ids of the root-free categories
  gaps::GraphCounts counts;
};

class Trial {
 public:
  // One path: its parse cache is loaded now. Several: each build is an
  // incremental multi-repository build.
  Trial(std::vector<std::string> paths, std::string surface);

  // The index of the build of `text`, building it only when new.
  tarv_core::Result<size_t> measure(const std::string& text);
  const Measured& measured(size_t index) const { return measured_[index]; }
  size_t builds() const { return texts_.size(); }
  // Writes a single repository's parse cache back (a failure is reported).
  void finish();

 private:
  std::vector<std::string> texts_;
  std::vector<Measured> measured_;
  std::variant<cache::ParseCache, std::vector<std::string>> source_;
  std::string primary_;
  std::string surface_;
};

// Three delta maps, later minus earlier.
struct GraphDelta {
  gaps::DeltaMap nodes;
  gaps::DeltaMap edges;
  gaps::DeltaMap gaps;

  static GraphDelta between(const gaps::GraphCounts& before, const gaps::GraphCounts& after);
  void write(tarv_core::json::Writer& w) const;
};

struct StanzaTrial {
  std::string stanza;
  std::vector<std::string> gaps;
  std::vector<std::string> closes;
  GraphDelta marginal;
  std::string_view verdict;
};

StanzaTrial stanza_trial(const writer::StanzaRef& stanza, const Measured& base, const Measured& with,
                         const Measured& without);

struct TrySettings {
  bool leave_one_out = true;
  std::string surface;
};

struct TryReport {
  std::vector<StanzaTrial> stanzas;
  gaps::GraphCounts base;
  gaps::GraphCounts with;
  GraphDelta delta;
  std::string_view verdict;
  std::vector<std::string> closed;
  size_t builds = 0;

  std::string to_json() const;
};

tarv_core::Result<TryReport> try_candidate(const std::vector<std::string>& repo_paths, std::string_view candidate,
                                           const TrySettings& settings);

}  // namespace tarv_engine::overlay_loop::trial
