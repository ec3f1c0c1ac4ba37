#pragma once
// Contract breaks against a revision: did the working tree's change break a
// client? Every API contract (an OpenAPI or AsyncAPI operation, a message
// type) whose declaration changed is judged by its format's evolution rules,
// and every client whose call lost its provider is listed. Both answers are
// pure functions of two builds and their graph delta; the revision front
// (`contract_breaks_vs_rev`) only produces those.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activation/src/algo/delta.h"
#include "core/src/result.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/locator.h"
#include "engine/src/contracts/holders.h"
#include "engine/src/contracts/records.h"

namespace tarv_engine::contract_breaks {

using contract_fields::Diff;
using contract_fields::FieldList;
using contract_fields::FieldSide;
using contract_fields::Holder;
using contract_fields::Holders;
using tarv_activation::algo::delta::GraphDelta;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

struct BreakOptions {
  std::string avro = "backward";  // "backward", "forward" or "full"
  bool breaking_only = false;
};

// Success, or "unknown avro mode `{}`: expected one of backward, forward, full".
tarv_core::Result<bool> check_mode(const BreakOptions& options);

// The rule words of one section family; the flag beside a word is the
// change's `breaking`.
struct SectionRules {
  enum class Direction { Request, Response, Payload };
  std::string_view type_changed;
  std::string_view type_relaxed;
  std::pair<std::string_view, bool> removed;
  std::pair<std::string_view, bool> added_optional;
  std::pair<std::string_view, bool> added_required;
  std::pair<std::string_view, bool> now_required;
  std::pair<std::string_view, bool> now_optional;
  Direction direction;
};

extern const SectionRules REQUEST_RULES;
extern const SectionRules RESPONSE_RULES;
extern const SectionRules PAYLOAD_RULES;

struct SectionSide {
  const FieldList& fields;
  bool truncated = false;
};

// The revision's fields (`old_side`) against the working tree's
// (`new_side`); the revision is the producer of every change.
void evolve_section(Diff& diff, std::string_view section, const SectionSide& old_side, const SectionSide& new_side,
                    const SectionRules& rules);

struct SchemaChange {
  std::string kind;
  std::string key;
  std::string format;
  std::optional<FieldSide> before;
  std::optional<FieldSide> after;
  std::string status;
  std::string change;
  std::string tier;
  std::optional<std::string> note;
  std::vector<contract_fields::FieldChange> changes;
};

struct Pairing {
  NodeId old_id;
  NodeId new_id;
  bool moved = false;
};

struct Pairs {
  std::vector<Pairing> pairs;
  std::vector<NodeId> removed;
  std::vector<NodeId> added;
};

// The holders that take part: message types, and operations whose contract
// source is "openapi" or "asyncapi".
Holders contract_holders(const MergedGraph& graph);
Pairs pair(const Holders& old_holders, const Holders& new_holders,
           const std::vector<std::pair<NodeId, NodeId>>& moves);
std::string key_of(const Holder& holder);
std::string kind_of(const Holder& holder);

// The verdict of one pair, or nothing when the declarations do not differ.
struct Judgement {
  std::string status;
  std::optional<std::string> note;
  Diff diff;
};
std::optional<Judgement> judge(const Holder& old_holder, const Holder& new_holder, std::string_view avro_mode);

// The schema rows of two builds, sorted, with the number of pairings made;
// an error only for a pairing whose holder is missing, which `pair` never
// makes.
struct SchemaRows {
  std::vector<SchemaChange> rows;
  uint64_t pairs = 0;
  bool any_holder = false;
};
tarv_core::Result<SchemaRows> schema_rows(const MergedGraph& old_graph, const MergedGraph& new_graph,
                                          const GraphDelta& delta, std::string_view avro_mode);
void sort_schema_rows(std::vector<SchemaChange>& rows);

struct OrphanedClient {
  std::string client_qname;
  std::optional<std::string> file;
  std::optional<int64_t> line;
  std::string category;
  std::string target_qname;
  std::string reason;
  std::string tier;
};

struct Orphans {
  std::vector<OrphanedClient> rows;
  uint64_t removed_calls = 0;
};
Orphans orphaned_clients(const MergedGraph& old_graph, const MergedGraph& new_graph, const GraphDelta& delta);

struct ContractBreaks {
  std::string base;
  std::vector<SchemaChange> schemas;
  std::vector<OrphanedClient> orphaned_clients;
  uint64_t breaking = 0;
  std::optional<absence::Absence> absence;

  std::string to_json() const;
};

// One side of the comparison as `breaks_of` reads it.
struct BuildSide {
  const MergedGraph& graph;
  uint64_t parse_errors = 0;
};

tarv_core::Result<ContractBreaks> breaks_of(std::string_view base, const BuildSide& old_build,
                                            const BuildSide& new_build, const GraphDelta& delta,
                                            const BreakOptions& options);

void write_schema_change(tarv_core::json::Writer& w, const SchemaChange& row);
void write_orphan(tarv_core::json::Writer& w, const OrphanedClient& row);

// The revision front: builds the working tree (and the clients beside it),
// then the revision's tree, and answers `breaks_of`. Errors are texts for
// the caller.
tarv_core::Result<ContractBreaks> contract_breaks_vs_rev(std::string_view repo, std::string_view base,
                                                         const BreakOptions& options);
tarv_core::Result<ContractBreaks> contract_breaks_vs_rev_with(std::string_view repo, std::string_view base,
                                                              const std::vector<std::string>& clients,
                                                              const BreakOptions& options);

}  // namespace tarv_engine::contract_breaks
