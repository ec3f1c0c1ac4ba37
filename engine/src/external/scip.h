#pragma once
// The SCIP pass: an outside indexer's snapshot binds its symbols to graph
// nodes through their definition sites, attributes each reference to the
// node that encloses it, and then confirms the edges the graph already has
// (raising them to the fact tier), adds the CALLS, USES, IMPLEMENTS and
// INHERITS_FROM edges it lacks, and reports the name-only guesses the index
// contradicts. Rows count from 0 throughout, like POSITION rows.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "code-domain/src/snapshots/scip.h"
#include "engine/src/external/repo_inputs.h"
#include "graph/src/merged.h"

namespace tarv_engine::external::scip {

using tarv_code_domain::snapshots::ScipDocumentRecord;
using tarv_code_domain::snapshots::ScipSnapshot;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
using tarv_core::NodeKindId;

// Source files larger than this count as stale rather than being read.
inline constexpr size_t kSourceCap = size_t{64} << 20;
inline constexpr size_t kMaxContradictionLines = 20;

struct ScipReport {
  std::string tool;
  uint64_t documents = 0, stale = 0, defs = 0, bound = 0, unbound = 0, ambiguous = 0, refs = 0, imports = 0,
           unowned = 0, self_refs = 0, relationships = 0, other_kinds = 0;
  uint64_t added = 0, calls = 0, uses = 0, confirmed = 0, category_differs = 0, upgraded = 0, confirmed_fact = 0,
           confirmed_other = 0, added_implements = 0, added_inherits = 0, contradicted = 0;
};

// ---- binding (one repository) ---------------------------------------------

std::string tool_tag(std::string_view tool);

struct Fresh {
  const ScipDocumentRecord* document = nullptr;
  uint64_t lines = 0;  // line feeds + 1
};

struct Span {
  NodeId node;
  uint32_t start = 0;
  uint32_t end = 0;
  NodeKindId kind;
  std::tuple<uint32_t, uint32_t, uint64_t> key() const { return {end - start, start, node.value}; }
};

struct FileSpans {
  std::vector<Span> spans;                          // enclosing kinds
  std::map<std::string, std::vector<Span>> by_name;  // bindable kinds
};
using FileSpanMap = std::map<std::string, FileSpans>;

struct Bound {
  std::string file;
  NodeId node;
  NodeKindId kind;
  uint32_t line = 0;
};
using Bindings = std::map<uint32_t, Bound>;

struct Candidate {
  std::string rule;
  std::string file;
  NodeId from;
  NodeId to;
  EdgeCategoryId category;
  uint32_t line = 0;
};
using CandidateKey = std::tuple<uint64_t, uint64_t, uint32_t>;  // (from, to, category)
using Candidates = std::map<CandidateKey, Candidate>;

struct SiteRow {
  std::optional<NodeId> from;  // heritage rows
  NodeId to;
  bool call = false;
  bool heritage = false;
};

// What the snapshot says at one row of a file: its reference rows, then the
// heritage rows of its definitions. A definition's heritage rows are held as
// its node and the implemented nodes of its symbol, one list shared by every
// definition of that symbol, so a symbol defined on many rows that
// implements many others costs the sum of the two, not their product.
struct SiteRows {
  struct Heritage {
    NodeId from;
    std::shared_ptr<const std::vector<NodeId>> to;
  };
  std::vector<SiteRow> references;
  std::vector<Heritage> heritage;

  // Calls `f` with each row in order until it returns true; true when it did.
  template <typename F>
  bool any(F&& f) const {
    for (const SiteRow& r : references)
      if (f(r)) return true;
    for (const Heritage& h : heritage)
      for (NodeId to : *h.to)
        if (f(SiteRow{h.from, to, false, true})) return true;
    return false;
  }
};
using SiteIndex = std::map<std::string, std::map<uint32_t, SiteRows>>;

struct Binding {
  std::vector<Fresh> fresh;
  FileSpanMap spans;
  Bindings bindings;
  Candidates references;
  Candidates relationships;
  std::set<std::pair<uint64_t, uint64_t>> other_kinds;
  SiteIndex sites;
};

// Every step of the binding half, in order, counters into `report`.
Binding bind(const ScipSnapshot& snapshot, const tarv_graph::merged::MergedGraph& graph, const RepoInputs& repo,
             ScipReport& report);

// ---- confirming and adding -------------------------------------------------

bool is_heritage(EdgeCategoryId category);
// The `to` of each row that speaks about an edge of `category` from `from`.
std::vector<NodeId> site_targets(const SiteRows& rows, EdgeCategoryId category, NodeId from);
std::string qname_of(NodeId node, const tarv_graph::merged::MergedGraph& graph);

// The SCIP pass of one repository; none when there is no readable snapshot.
std::optional<ScipReport> scip_edges(tarv_graph::merged::MergedGraph& graph, const RepoInputs& repo);

}  // namespace tarv_engine::external::scip
