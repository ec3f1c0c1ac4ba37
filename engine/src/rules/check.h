#pragma once
// `check`: the declared architecture rules evaluated against one built
// graph. Rules arrive as CONSTRAINT cell entries (from `.tarv/overlay.toml`
// or the cell interface): forbidden edges between scopes, forbidden cycles,
// invariants nobody can evaluate, and the reflexion model of components,
// layers and allowed dependencies. A rule that cannot be used becomes an
// error row; the check itself never fails.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/entries.h"
#include "code-domain/src/evidence.h"
#include "core/src/ids.h"
#include "core/src/json_writer.h"
#include "core/src/node_id.h"
#include "core/src/result.h"
#include "engine/src/answers/coverage.h"
#include "engine/src/answers/locator.h"
#include "engine/src/structure/module_imports.h"
#include "graph/src/merged.h"

namespace tarv_engine::check {

using tarv_code_domain::evidence::Evidence;
using tarv_code_domain::external_inputs::ConstraintRule;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;

// A rule and the node whose CONSTRAINT cell carried it.
using Rule = std::pair<NodeId, ConstraintRule>;
// A tier word and the note that says why, when there is one.
using Tier = std::pair<std::string_view, std::optional<std::string>>;

// One offending edge as an answer shows it.
struct ViolationEdge {
  std::string from_qname;
  std::string to_qname;
  std::string_view category;
  std::optional<std::string> file;
  std::optional<int64_t> line;  // 1-based
  std::optional<std::string> emitter;
  std::string_view tier;
  std::optional<std::string> note;
};
void write_edge(tarv_core::json::Writer& w, const ViolationEdge& row);
// Strongest tier first, then located rows by file and line, then category
// and the two qnames.
bool sort_rows(const ViolationEdge& a, const ViolationEdge& b);

struct Violation {
  std::string rule_id;
  std::string_view rule_kind;  // "forbid_edge", "no_cycle", "divergence"
  std::optional<std::string> decl;
  std::string_view severity = "VIOLATION";
  std::string_view tier;
  uint64_t count = 0;  // before the evidence list is cut
  std::vector<ViolationEdge> evidence;  // at most kMaxEvidence
};
void write_violation(tarv_core::json::Writer& w, const Violation& v);
inline constexpr size_t kMaxEvidence = 100;

struct ComponentSummary {
  std::string name;
  std::vector<std::string> paths;
  std::optional<std::string> layer;
  uint64_t nodes = 0;
  std::optional<std::string> decl;
};
struct MatrixCell {
  std::string from, to;
  uint64_t edges = 0;
  std::string_view status;  // "convergence", "divergence", "observed"
  std::string_view tier;
  std::optional<std::string> allowed_by;
};
struct ReflexionAbsence {
  std::string from, to, rule_id;
  std::optional<std::string> decl;
  std::string_view tier = "fact";
  std::vector<coverage::CoverageNote> caveats;
};
struct Unmapped {
  uint64_t files = 0, nodes = 0, edges_to_mapped = 0;
  std::vector<std::string> sample;
};
struct Reflexion {
  bool closed = false;
  std::vector<ComponentSummary> components;
  std::vector<MatrixCell> matrix;
  std::vector<ReflexionAbsence> absences;
  Unmapped unmapped;
  uint64_t convergences = 0, divergences = 0;
};

struct CheckReport {
  uint64_t rules = 0;
  uint64_t checked = 0;
  std::vector<std::string> unchecked;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<Violation> violations;
  std::optional<Reflexion> reflexion;

  std::string to_json() const;
};

// The evaluation context of one run: the locator, every node's file, the
// paths of project nodes, and caches of scopes and qnames.
class Ctx {
 public:
  explicit Ctx(const MergedGraph& graph);
  // The nodes in `scope`, or the error naming `role` and the scope.
  tarv_core::Result<const absl::flat_hash_set<NodeId>*> scope(std::string_view scope, std::string_view role);
  const std::string& qname(NodeId node);
  ViolationEdge row(NodeId from, EdgeCategoryId category, NodeId to, const Evidence* evidence, const Tier& tier);

  const MergedGraph& graph() const { return graph_; }
  // (node, its file), graph order, first repository of an id wins.
  const std::vector<std::pair<NodeId, std::optional<std::string>>>& files() const { return files_; }
  const absl::flat_hash_map<NodeId, std::string>& project_paths() const { return project_paths_; }
  const std::optional<std::string>* file_of(NodeId node) const;
  // The module import graph, built on the first import-mode cycle rule and
  // shared by every later one.
  const cycles::ModuleImports& module_imports();

 private:
  const MergedGraph& graph_;
  answers::Locator locator_;
  std::vector<std::pair<NodeId, std::optional<std::string>>> files_;
  absl::flat_hash_map<NodeId, size_t> file_index_;
  absl::flat_hash_map<NodeId, std::string> project_paths_;
  absl::flat_hash_map<NodeId, std::string> qnames_;
  std::map<std::string, absl::flat_hash_set<NodeId>, std::less<>> scopes_;
  std::optional<cycles::ModuleImports> imports_;
};

// The ids of the named categories (exact names, repeats dropped), or the
// error naming every unknown one.
tarv_core::Result<std::vector<EdgeCategoryId>> categories_of(std::span<const std::string> names);
// IMPORTS, then the code profile's carried categories without DOCUMENTS and
// TESTS: the 25 categories a rule naming none looks at.
std::vector<EdgeCategoryId> default_forbid_categories();
// "fact" 0, "derived" 1, "heuristic" 2, anything else 3.
int tier_rank(std::string_view tier);

// The declared model: components, layers and admitted allows.
struct ComponentDecl {
  std::string name;
  std::vector<std::string> paths;
  std::string id;
  std::optional<std::string> decl;
};
struct LayerFact {
  std::string name;
  uint32_t rank = 0;
  bool strict = false;
};
struct ModelEdb {
  std::vector<ComponentDecl> components;  // by name
  std::map<std::string, size_t, std::less<>> name_index;
  std::map<std::string, size_t, std::less<>> path_index;  // normalised path -> owner
  std::map<size_t, LayerFact> layers;
  std::map<std::pair<size_t, size_t>, std::vector<std::pair<std::string, std::optional<std::string>>>> allows;
  std::vector<EdgeCategoryId> categories;
  std::vector<std::pair<std::string, std::string>> errors;

  // The components and layers, in input order.
  static ModelEdb declare(std::span<const ConstraintRule* const> declarations);
  // Nothing when admitted, else the message.
  std::optional<std::string> admit_allow(const ConstraintRule& allow);
};

// The reflexion answer and one violation per divergent component pair.
std::pair<Reflexion, std::vector<Violation>> evaluate_model(Ctx& ctx, const ModelEdb& model);

// Remove leading "./" and "/", trailing "/"; empty becomes ".".
std::string normalise_path(std::string_view path);

// Every row of one forbid_edge rule, sorted and uncut (parallel edges read
// at one site once); the error of a scope that selects nothing.
tarv_core::Result<std::vector<ViolationEdge>> forbid_rows(Ctx& ctx, const ConstraintRule& rule,
                                                          std::vector<EdgeCategoryId> categories);

// The no_cycle evaluation of one rule; the error of a scope that selects
// nothing.
tarv_core::Result<std::vector<Violation>> no_cycle(Ctx& ctx, const ConstraintRule& rule,
                                                   std::span<const EdgeCategoryId> categories, bool import_mode);

CheckReport check_rules(const MergedGraph& graph, std::span<const Rule> rules);
// The graph's declared rules, evaluated.
CheckReport check(const MergedGraph& graph);

}  // namespace tarv_engine::check
