#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/answers/scope.h"
#include "engine/src/external/declared.h"
#include "graph/src/view.h"

namespace tarv_engine::external::declared {

using tarv_graph::merged::MergedGraph;
using Kind = tarv_code_domain::external_inputs::ConstraintKind;

namespace {

// Resolves each distinct stored path once per call.
class ScopeMemo {
 public:
  explicit ScopeMemo(const MergedGraph& graph) : graph_(graph) {}
  void resolve(std::string& path) {
    auto it = memo_.find(path);
    if (it == memo_.end()) {
      if (!roots_) roots_ = answers::project_roots(graph_);
      it = memo_.emplace(path, answers::resolve_scope(graph_, normalise_scope(path), *roots_)).first;
    }
    path = it->second;
  }

 private:
  const MergedGraph& graph_;
  std::optional<std::vector<answers::ProjectInfo>> roots_;  // read on the first scope resolved
  std::map<std::string, std::string, std::less<>> memo_;
};

}  // namespace

std::string normalise_scope(std::string_view text) {
  std::string_view s = tarv_core::unicode::trim(text);
  if (s.size() >= 2 && s.starts_with("./")) s.remove_prefix(2);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s.empty() ? std::string(".") : std::string(s);
}

std::vector<std::pair<tarv_core::NodeId, ConstraintRule>> declared_constraints(const MergedGraph& graph) {
  std::vector<std::pair<tarv_core::NodeId, ConstraintRule>> out;
  absl::flat_hash_set<tarv_core::NodeId> seen;
  for (const tarv_graph::view::NodeRef node : tarv_graph::view::GraphView(graph).nodes()) {
    const tarv_core::Cell* cell = node.cell(tarv_code_domain::cell_type::CONSTRAINT);
    if (!cell || !seen.insert(node.id()).second) continue;
    for (auto& rule : tarv_code_domain::external_inputs::parse_constraints(cell->payload))
      out.emplace_back(node.id(), std::move(rule));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
  // The overlay's own entries were stored with resolved paths; other writers
  // may name a project by its qname or label.
  ScopeMemo memo(graph);
  for (auto& [id, rule] : out) {
    if (rule.source == "overlay") continue;
    if (auto* f = std::get_if<Kind::ForbidEdge>(&rule.kind.v)) {
      memo.resolve(f->from);
      memo.resolve(f->to);
    } else if (auto* c = std::get_if<Kind::NoCycle>(&rule.kind.v)) {
      if (c->scope) memo.resolve(*c->scope);
    } else if (auto* m = std::get_if<Kind::Component>(&rule.kind.v)) {
      for (auto& p : m->paths) memo.resolve(p);
    }
  }
  return out;
}

void report_rules(const MergedGraph& graph) {
  uint64_t rules = 0, forbid = 0, no_cycle = 0, invariant = 0;
  for (const auto& [id, rule] : declared_constraints(graph)) {
    const auto& v = rule.kind.v;
    if (std::holds_alternative<Kind::Component>(v) || std::holds_alternative<Kind::Layer>(v)) continue;
    ++rules;
    forbid += std::holds_alternative<Kind::ForbidEdge>(v);
    no_cycle += std::holds_alternative<Kind::NoCycle>(v);
    invariant += std::holds_alternative<Kind::Invariant>(v);
  }
  if (rules != 0)
    tarv_core::diag::linef("[declared] rules={} (forbid_edge={} no_cycle={} invariant={})", rules, forbid, no_cycle,
                           invariant);
}

}  // namespace tarv_engine::external::declared
