#pragma once
// ORIGIN tags for nodes that are not the product's own hand-written code:
// dependencies, synthetic event nodes, generated code, test fixtures and
// client endpoints that only call services outside the build.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/overlay/overlay_sections.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::passes {

// What the provenance pass needs of one repository's external inputs: its
// label and the overlay's declared test paths (none without an overlay or
// without patterns).
struct RepoTestInputs {
  tarv_core::RepoId repo;
  std::string label;
  std::optional<tarv_code_domain::tarv_config::TestPaths> tests;
};

// The cell lists a pass replaced with grown ones, a list of them per run.
using SpentCells = std::vector<std::vector<std::vector<tarv_core::Cell>>>;

// The tags the pass gives, read from the graph alone: for each run of a
// repository graph's node list, the nodes whose cells change, with the tag
// each takes and whether it loses a stale "external" tag; and the counts the
// pass reports.
struct ProvenanceTags {
  enum Word : uint8_t { kNone, kExternal, kDependency, kSynthetic, kGenerated, kProto, kFixture };
  struct Change {
    uint32_t row;
    Word word;
    bool drop_external;
  };
  struct Run {
    size_t list = 0;
    std::vector<Change> changes;  // in row order
  };
  std::vector<Run> runs;
  uint64_t by_path = 0, by_qname = 0, by_decl = 0, proto = 0, generated = 0, dependency = 0, synthetic = 0,
           ext_count = 0;
  // Each repository's declared test paths and the nodes they tagged.
  std::vector<std::pair<std::string, std::pair<size_t, uint64_t>>> declared;  // label, (patterns, tagged)
};

// `outside`: client endpoints whose calls all go to hosts outside the build.
ProvenanceTags find_provenance_tags(const tarv_graph::merged::MergedGraph& graph, std::span<const RepoTestInputs> inputs,
                                    const absl::flat_hash_set<tarv_core::NodeId>& outside);
// Writes the tags `find_provenance_tags` read from this graph, its node
// lists unchanged since, and prints the counts. `spent`, when given, takes
// the nodes' outgrown cell lists, for the caller to free off the build's
// path (hundreds of thousands of them on a large build, which take longer to
// free on one thread than the tagging takes); without it they are freed here.
void write_provenance_tags(tarv_graph::merged::MergedGraph& graph, const ProvenanceTags& tags,
                           SpentCells* spent = nullptr);
// The two together.
void tag_synthetic_provenance(tarv_graph::merged::MergedGraph& graph, std::span<const RepoTestInputs> inputs,
                              const absl::flat_hash_set<tarv_core::NodeId>& outside, SpentCells* spent = nullptr);

}  // namespace tarv_engine::passes
