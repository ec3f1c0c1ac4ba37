// The evaluation context of `check`, its evidence rows and the answer's JSON.
#include <algorithm>

#include <fmt/format.h>

#include "activation/src/profile.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "engine/src/answers/scope.h"
#include "engine/src/rules/check.h"
#include "graph/src/view.h"

namespace tarv_engine::check {

namespace ec = tarv_code_domain::edge_category;

Ctx::Ctx(const MergedGraph& graph) : graph_(graph), locator_(graph) {
  std::map<std::string, std::string, std::less<>> projects;
  for (auto& p : answers::project_roots(graph)) projects[p.qname] = p.path;
  // Each id once, from the first repository graph that lists it; their
  // files are read on the worker pool.
  std::vector<tarv_graph::view::NodeRef> taken;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes())
    if (file_index_.try_emplace(n.id(), taken.size()).second) taken.push_back(n);
  std::vector<std::optional<std::string>> files = tarv_core::pool::par_map_ordered(
      taken, [&](const tarv_graph::view::NodeRef& n) { return locator_.file_of(n.id()); });
  files_.reserve(taken.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    const tarv_graph::view::NodeRef n = taken[i];
    files_.emplace_back(n.id(), std::move(files[i]));
    if (n.kind() != tarv_code_domain::node_kind::PROJECT) continue;
    const std::optional<std::string_view> q = n.qname_if();
    if (!q) continue;
    auto p = projects.find(*q);
    if (p != projects.end()) project_paths_.emplace(n.id(), p->second);
  }
}

const std::optional<std::string>* Ctx::file_of(NodeId node) const {
  auto it = file_index_.find(node);
  return it == file_index_.end() ? nullptr : &files_[it->second].second;
}

tarv_core::Result<const absl::flat_hash_set<NodeId>*> Ctx::scope(std::string_view scope, std::string_view role) {
  auto it = scopes_.find(scope);
  if (it == scopes_.end()) {
    absl::flat_hash_set<NodeId> set;
    for (const auto& [id, file] : files_)
      if (file && answers::in_scope(*file, scope)) set.insert(id);
    for (const auto& [id, path] : project_paths_)
      if (answers::in_scope(path, scope)) set.insert(id);
    it = scopes_.emplace(std::string(scope), std::move(set)).first;
  }
  if (it->second.empty())
    return tarv_core::Error{fmt::format(
        "{} scope `{}` matches no located node (no file sits under it and no PROJECT is at it)", role, scope)};
  return &it->second;
}

const cycles::ModuleImports& Ctx::module_imports() {
  if (!imports_) imports_ = cycles::module_import_graph(graph_);
  return *imports_;
}

const std::string& Ctx::qname(NodeId node) {
  auto it = qnames_.find(node);
  if (it == qnames_.end()) it = qnames_.emplace(node, locator_.locate(node).qname).first;
  return it->second;
}

ViolationEdge Ctx::row(NodeId from, EdgeCategoryId category, NodeId to, const Evidence* evidence, const Tier& tier) {
  auto located = locator_.locate(from);
  ViolationEdge r;
  r.from_qname = std::move(located.qname);
  if (evidence && evidence->file) {
    r.file = *evidence->file;
    if (evidence->line) r.line = int64_t{*evidence->line} + 1;
  } else {
    r.file = std::move(located.file);
    r.line = located.line;
  }
  r.to_qname = qname(to);
  r.category = ec::name(category);
  if (evidence) r.emitter = evidence->emitter;
  r.tier = tier.first;
  r.note = tier.second;
  return r;
}

int tier_rank(std::string_view tier) {
  if (tier == "fact") return 0;
  if (tier == "derived") return 1;
  if (tier == "heuristic") return 2;
  return 3;
}

bool sort_rows(const ViolationEdge& a, const ViolationEdge& b) {
  int ta = tier_rank(a.tier), tb = tier_rank(b.tier);
  if (ta != tb) return ta < tb;
  if (a.file.has_value() != b.file.has_value()) return a.file.has_value();
  if (a.file && *a.file != *b.file) return *a.file < *b.file;
  if (a.line.has_value() != b.line.has_value()) return a.line.has_value();
  if (a.line && *a.line != *b.line) return *a.line < *b.line;
  if (a.category != b.category) return a.category < b.category;
  if (a.from_qname != b.from_qname) return a.from_qname < b.from_qname;
  return a.to_qname < b.to_qname;
}

tarv_core::Result<std::vector<EdgeCategoryId>> categories_of(std::span<const std::string> names) {
  std::vector<EdgeCategoryId> ids;
  std::vector<std::string> unknown;
  for (const std::string& n : names) {
    auto id = ec::category_id(n);
    if (!id) {
      unknown.push_back("`" + n + "`");
      continue;
    }
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  if (!unknown.empty()) {
    std::string joined;
    for (const std::string& u : unknown) {
      if (!joined.empty()) joined += ", ";
      joined += u;
    }
    return tarv_core::Error{fmt::format("unknown edge categor{} {} (the rule is skipped; name registered edge categories)",
                                        unknown.size() == 1 ? "y" : "ies", joined)};
  }
  return ids;
}

std::vector<EdgeCategoryId> default_forbid_categories() {
  std::vector<EdgeCategoryId> out{ec::IMPORTS};
  for (EdgeCategoryId c : tarv_activation::profile::kCarryCategories) {
    if (c == ec::DOCUMENTS || c == ec::TESTS) continue;
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

std::string normalise_path(std::string_view path) {
  while (true) {
    if (path.starts_with("./")) path.remove_prefix(2);
    else break;
  }
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path.empty() ? std::string(".") : std::string(path);
}

namespace {

}  // namespace

void write_edge(tarv_core::json::Writer& w, const ViolationEdge& r) {
  w.begin_object().member("from_qname", r.from_qname).member("to_qname", r.to_qname).member("category", r.category);
  w.member_or_null("file", r.file);
  w.key("line");
  if (r.line) w.i64(*r.line); else w.null();
  w.member_or_null("emitter", r.emitter);
  w.member("tier", r.tier);
  w.member_or_null("note", r.note);
  w.end_object();
}

void write_violation(tarv_core::json::Writer& w, const Violation& v) {
  w.begin_object().member("rule_id", v.rule_id).member("rule_kind", v.rule_kind);
  w.member_or_null("decl", v.decl);
  w.member("severity", v.severity).member("tier", v.tier).member_u64("count", v.count).key("evidence").begin_array();
  for (const ViolationEdge& e : v.evidence) write_edge(w, e);
  w.end_array().end_object();
}

std::string CheckReport::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().member_u64("rules", rules).member_u64("checked", checked).key("unchecked").begin_array();
  for (const std::string& u : unchecked) w.string(u);
  w.end_array().key("errors").begin_array();
  for (const auto& [id, msg] : errors) w.begin_array().string(id).string(msg).end_array();
  w.end_array().key("violations").begin_array();
  for (const Violation& v : violations) write_violation(w, v);
  w.end_array().key("reflexion");
  if (!reflexion) {
    w.null();
  } else {
    const Reflexion& r = *reflexion;
    w.begin_object().member_bool("closed", r.closed).key("components").begin_array();
    for (const ComponentSummary& c : r.components) {
      w.begin_object().member("name", c.name).key("paths").begin_array();
      for (const std::string& p : c.paths) w.string(p);
      w.end_array();
      w.member_or_null("layer", c.layer);
      w.member_u64("nodes", c.nodes);
      w.member_or_null("decl", c.decl);
      w.end_object();
    }
    w.end_array().key("matrix").begin_array();
    for (const MatrixCell& m : r.matrix) {
      w.begin_object().member("from", m.from).member("to", m.to).member_u64("edges", m.edges);
      w.member("status", m.status).member("tier", m.tier);
      w.member_or_null("allowed_by", m.allowed_by);
      w.end_object();
    }
    w.end_array().key("absences").begin_array();
    for (const ReflexionAbsence& a : r.absences) {
      w.begin_object().member("from", a.from).member("to", a.to).member("rule_id", a.rule_id);
      w.member_or_null("decl", a.decl);
      w.member("tier", a.tier).key("caveats").begin_array();
      for (const auto& c : a.caveats) coverage::write_note(w, c);
      w.end_array().end_object();
    }
    w.end_array().key("unmapped").begin_object();
    w.member_u64("files", r.unmapped.files).member_u64("nodes", r.unmapped.nodes);
    w.member_u64("edges_to_mapped", r.unmapped.edges_to_mapped).key("sample").begin_array();
    for (const std::string& s : r.unmapped.sample) w.string(s);
    w.end_array().end_object();
    w.member_u64("convergences", r.convergences).member_u64("divergences", r.divergences).end_object();
  }
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::check
