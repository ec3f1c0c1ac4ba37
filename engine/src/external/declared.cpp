#include "engine/src/external/declared.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include <absl/container/flat_hash_map.h>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/redact.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/answers/scope.h"
#include "graph/src/cells.h"
#include "graph/src/view.h"

namespace tarv_engine::external::declared {

namespace tc = tarv_code_domain::tarv_config;
namespace ct = tarv_code_domain::cell_type;
namespace ei = tarv_code_domain::external_inputs;
using tarv_core::NodeId;
using tarv_core::json::Value;
using tarv_graph::cells::QnameIndex;
using tarv_graph::merged::MergedGraph;
using tarv_graph::view::GraphView;
using tarv_graph::view::GraphWriter;
using tarv_graph::view::NodeRef;

namespace {

// Where a stanza's entry is to be anchored.
struct Anchor {
  std::string text;
};
struct Scope {
  std::optional<std::string> text;
  // A rule is evaluated over its own scopes wherever its entry sits, so it
  // never goes unanchored while the repository has a module.
  bool rule = false;
};
struct Path {
  std::string raw;
  std::string resolved;
};
struct Component {
  std::string name;
};
using Target = std::variant<Anchor, Scope, Path, Component>;

enum class Via { Qname, Project, Module };

struct Stanza {
  Stanza(std::string id_, std::string decl_) : id(std::move(id_)), decl(std::move(decl_)) {}
  std::string id;
  std::string decl;
  std::optional<std::string> component;
  std::optional<std::string> rejection;
  Target target = Anchor{};
  Value entry;
  std::string_view label = "";
  tarv_core::CellTypeId cell_type{0};
  bool in_declared_line = false;
  bool in_model_line = false;
  size_t masked = 0;  // credential-like spans masked in the stanza's texts
};

// What one call knows of the graph.
struct Anchors {
  std::vector<answers::ProjectInfo> projects;
  std::optional<std::vector<std::pair<NodeId, std::string>>> modules;
  QnameIndex qnames;  // of this repository; its positions are every copy of each node
  std::map<std::string, std::string, std::less<>> paths;

  std::string path_of(const MergedGraph& graph, std::string_view scope) {
    auto it = paths.find(scope);
    if (it == paths.end())
      it = paths.emplace(std::string(scope), answers::resolve_scope(graph, normalise_scope(scope), projects)).first;
    return it->second;
  }

  std::optional<NodeId> project_at(std::string_view path) const {
    for (const auto& p : projects) {
      if (p.path != path) continue;
      const auto t = qnames.resolve(p.qname, "PROJECT", std::nullopt);
      if (const auto* b = std::get_if<tarv_graph::cells::Bound>(&t)) return b->id;
      if (const auto* a = std::get_if<tarv_graph::cells::Ambiguous>(&t)) return a->id;
    }
    return std::nullopt;
  }

  // The MODULE node with the smallest id whose file is `path` or lies under
  // it; with `any`, or for the repository root ".", whatever its file.
  std::optional<NodeId> module_at(const MergedGraph& graph, std::string_view path, bool any = false) {
    if (!modules) {
      modules.emplace();
      const GraphView view(graph);
      for (const auto& [id, places] : qnames.positions) {
        for (const auto& [gi, ni] : places) {
          if (view.kind_in(gi, id) != tarv_code_domain::node_kind::MODULE) continue;
          const tarv_core::Cell* pos = view.node_at(gi, ni).cell(ct::POSITION);
          if (!pos || pos->payload.kind != tarv_core::PayloadKind::Json) continue;
          if (auto file = tarv_code_domain::cells::position_file(*pos)) modules->emplace_back(id, std::move(*file));
        }
      }
      std::sort(modules->begin(), modules->end(), [](const auto& a, const auto& b) {
        return a.first.value != b.first.value ? a.first.value < b.first.value : a.second < b.second;
      });
      modules->erase(std::unique(modules->begin(), modules->end()), modules->end());
    }
    if (path == ".") any = true;
    for (const auto& [id, file] : *modules)
      if (any || file == path || (file.size() > path.size() && file.starts_with(path) && file[path.size()] == '/'))
        return id;
    return std::nullopt;
  }
};

// An object with its keys in byte order; absent values left out, a repeated
// key keeping the later value.
Value object(const std::vector<std::pair<std::string_view, std::optional<Value>>>& pairs) {
  std::map<std::string, Value, std::less<>> sorted;
  for (const auto& [k, v] : pairs)
    if (v) sorted.insert_or_assign(std::string(k), *v);
  std::vector<tarv_core::json::Member> members;
  for (auto& [k, v] : sorted) members.push_back(tarv_core::json::Member{k, std::move(v)});
  return Value::of_object(std::move(members));
}

Value str(std::string_view s) { return Value::of_string(std::string(s)); }

Value str_array(const std::vector<std::string>& items) {
  std::vector<Value> out;
  for (const auto& i : items) out.push_back(str(i));
  return Value::of_array(std::move(out));
}

bool blank(const std::optional<std::string>& s) { return !s || tarv_core::unicode::trim(*s).empty(); }

// A free text as the entry holds it: present when not blank, with
// credential-like spans masked.
std::optional<Value> masked_text(const std::optional<std::string>& s, size_t& masked) {
  if (blank(s)) return std::nullopt;
  auto r = tarv_code_domain::snapshots::redact_untrusted(*s);
  masked += r.count;
  return str(r.text);
}

std::optional<Value> categories(const std::vector<std::string>& c) {
  return c.empty() ? std::nullopt : std::optional<Value>(str_array(c));
}

std::vector<Stanza> stanzas(const tc::LoadedConfig& config, const MergedGraph& graph, Anchors& anchors) {
  const tc::TarvConfig& c = config.config;
  std::vector<Stanza> out;
  std::map<std::string, std::string, std::less<>> claimed;  // resolved path -> component
  for (const auto& s : c.component) {
    const tc::ComponentDecl& d = s.value;
    Stanza st("component:" + d.name, config.decl_of(s.start));
    st.component = d.name;
    std::vector<std::string> resolved;
    for (const auto& p : d.paths) resolved.push_back(anchors.path_of(graph, p));
    std::set<std::string_view> earlier;  // this stanza's resolved paths before the one checked
    for (size_t i = 0; i < resolved.size() && !st.rejection; ++i) {
      std::optional<std::string_view> owner;
      if (auto it = claimed.find(resolved[i]); it != claimed.end()) owner = it->second;
      else if (!earlier.insert(resolved[i]).second) owner = d.name;
      if (owner)
        st.rejection = fmt::format("path {} -> {} is already claimed by component {}", d.paths[i], resolved[i], *owner);
    }
    if (!st.rejection)
      for (const auto& r : resolved) claimed.emplace(r, d.name);
    st.entry = object({{"source", str("overlay")},
                       {"id", str(st.id)},
                       {"kind", str("component")},
                       {"name", str(d.name)},
                       {"paths", str_array(resolved)},
                       {"paths_raw", str_array(d.paths)},
                       {"text", masked_text(d.text, st.masked)},
                       {"origin", str(tc::origin_name(d.origin))},
                       {"decl", str(st.decl)}});
    if (d.anchor) st.target = Anchor{*d.anchor};
    else st.target = Path{d.paths.empty() ? std::string() : d.paths.front(), resolved.empty() ? "." : resolved.front()};
    st.label = "component";
    st.cell_type = ct::CONSTRAINT;
    st.in_model_line = true;
    out.push_back(std::move(st));
  }
  for (size_t rank = 0; rank < c.layer.size(); ++rank) {
    const tc::LayerDecl& d = c.layer[rank].value;
    Stanza st("layer:" + d.name, config.decl_of(c.layer[rank].start));
    st.entry = object({{"source", str("overlay")},
                       {"id", str(st.id)},
                       {"kind", str("layer")},
                       {"name", str(d.name)},
                       {"rank", Value::of_u64(std::min<uint64_t>(rank, UINT32_MAX))},
                       {"components", str_array(d.components)},
                       {"strict", Value::of_bool(d.strict)},
                       {"decl", str(st.decl)}});
    st.target = Component{d.components.empty() ? std::string() : d.components.front()};
    st.label = "layer";
    st.cell_type = ct::CONSTRAINT;
    st.in_model_line = true;
    out.push_back(std::move(st));
  }
  for (const auto& s : c.constraint) {
    const tc::ConstraintDecl& d = s.value;
    Stanza st(d.id, config.decl_of(s.start));
    const bool allow = d.kind == "allow";
    if (allow) {
      st.entry = object({{"source", str("overlay")},
                         {"id", str(d.id)},
                         {"kind", str("allow")},
                         {"from", str(d.from.value_or(""))},
                         {"to", d.to ? std::optional<Value>(str(*d.to)) : std::nullopt},
                         {"categories", categories(d.categories)},
                         {"text", masked_text(d.text, st.masked)},
                         {"origin", str(tc::origin_name(d.origin))},
                         {"decl", str(st.decl)}});
    } else {
      auto path = [&](const std::optional<std::string>& t) {
        return blank(t) ? std::nullopt : std::optional<Value>(str(anchors.path_of(graph, *t)));
      };
      auto raw = [&](const std::optional<std::string>& t) { return blank(t) ? std::nullopt : std::optional<Value>(str(*t)); };
      st.entry = object({{"source", str("overlay")},
                         {"id", str(d.id)},
                         {"kind", str(d.kind)},
                         {"from", path(d.from)},
                         {"from_raw", raw(d.from)},
                         {"to", path(d.to)},
                         {"to_raw", raw(d.to)},
                         {"scope", path(d.scope)},
                         {"scope_raw", raw(d.scope)},
                         {"categories", categories(d.categories)},
                         {"text", masked_text(d.text, st.masked)},
                         {"origin", str(tc::origin_name(d.origin))},
                         {"decl", str(st.decl)}});
    }
    if (d.anchor) st.target = Anchor{*d.anchor};
    else if (allow) st.target = Component{d.from.value_or("")};
    else st.target = Scope{d.kind == "forbid_edge" ? d.from : d.scope, true};
    st.label = "constraint";
    st.cell_type = ct::CONSTRAINT;
    st.in_declared_line = true;
    st.in_model_line = allow;
    out.push_back(std::move(st));
  }
  for (const auto& s : c.decision) {
    const tc::DecisionDecl& d = s.value;
    Stanza st(d.id, config.decl_of(s.start));
    st.entry = object({{"source", str("overlay")},
                       {"id", str(d.id)},
                       {"title", masked_text(d.title, st.masked)},
                       {"status", masked_text(d.status, st.masked)},
                       {"text", masked_text(d.text, st.masked)},
                       {"decl", str(st.decl)}});
    if (d.anchor) st.target = Anchor{*d.anchor};
    else st.target = Scope{d.scope, false};
    st.label = "decision";
    st.cell_type = ct::DECISION;
    st.in_declared_line = true;
    out.push_back(std::move(st));
  }
  for (size_t k = 0; k < c.note.size(); ++k) {
    const tc::NoteDecl& d = c.note[k].value;
    Stanza st(d.id ? *d.id : fmt::format("note#{}", k + 1), config.decl_of(c.note[k].start));
    auto r = tarv_code_domain::snapshots::redact_untrusted(d.text);
    st.masked += r.count;
    st.entry = object({{"source", str("overlay")},
                       {"id", str(st.id)},
                       {"text", str(r.text)},
                       {"by", masked_text(d.by, st.masked)},
                       {"decl", str(st.decl)}});
    st.target = Anchor{d.anchor};
    st.label = "note";
    st.cell_type = ct::CONV;
    st.in_declared_line = true;
    out.push_back(std::move(st));
  }
  return out;
}

struct Tally {
  uint64_t by_qname = 0, by_project = 0, by_module = 0, orphaned = 0, rejected = 0;
  uint64_t model_anchored = 0, model_orphaned = 0, model_rejected = 0;
  std::vector<std::string> details;
};

// Either the node with how it was found, or the reason there is none.
using Found = std::variant<std::pair<NodeId, Via>, std::string>;

Found find_node(const MergedGraph& graph, Anchors& anchors, const Target& target,
                const std::map<std::string, std::pair<NodeId, Via>, std::less<>>& anchored) {
  if (const auto* a = std::get_if<Anchor>(&target)) {
    const auto t = anchors.qnames.resolve(tarv_core::unicode::trim(a->text), std::nullopt, std::nullopt);
    if (const auto* b = std::get_if<tarv_graph::cells::Bound>(&t)) return std::pair{b->id, Via::Qname};
    if (const auto* m = std::get_if<tarv_graph::cells::Ambiguous>(&t)) return std::pair{m->id, Via::Qname};
    return fmt::format("anchor={}", a->text);
  }
  if (const auto* s = std::get_if<Scope>(&target)) {
    const std::string p = anchors.path_of(graph, s->text.value_or(""));
    if (auto id = anchors.project_at(p)) return std::pair{*id, Via::Project};
    if (s->rule) {
      if (auto id = anchors.project_at(".")) return std::pair{*id, Via::Project};
      if (auto id = anchors.module_at(graph, p)) return std::pair{*id, Via::Module};
      if (auto id = anchors.module_at(graph, p, true)) return std::pair{*id, Via::Module};
    }
    return fmt::format("scope={} -> {} (no PROJECT)", s->text.value_or(""), p);
  }
  if (const auto* p = std::get_if<Path>(&target)) {
    if (auto id = anchors.project_at(p->resolved)) return std::pair{*id, Via::Project};
    if (auto id = anchors.project_at(".")) return std::pair{*id, Via::Project};
    if (auto id = anchors.module_at(graph, p->resolved)) return std::pair{*id, Via::Module};
    return fmt::format("path={} -> {} (no PROJECT or MODULE)", p->raw, p->resolved);
  }
  const auto& c = std::get<Component>(target);
  if (auto id = anchors.project_at(".")) return std::pair{*id, Via::Project};
  if (auto it = anchored.find(c.name); it != anchored.end()) return it->second;
  return fmt::format("component={} (no root PROJECT; the component did not anchor)", c.name);
}

// The entries bound for one cell type of one node. They are merged and
// written once, after the last stanza, so a node that takes many stanzas
// (the root project takes most) is merged once rather than once per stanza.
struct Pending {
  tarv_core::CellTypeId type;
  std::vector<std::pair<size_t, size_t>> places;  // every copy of the node
  std::optional<std::string> error;               // why nothing can be written here
  std::vector<const Value*> entries;              // in stanza order
};

class Writes {
 public:
  // Queues the stanza's entry for every copy of the node, or for none: the
  // reason when some copy cannot take it.
  std::optional<std::string> add(const MergedGraph& graph, const QnameIndex& index, NodeId id, const Stanza& st) {
    auto [it, added] = at_.try_emplace(std::pair{id.value, st.cell_type.value}, pending_.size());
    if (added) pending_.push_back(open(graph, index, id, st.cell_type));
    Pending& p = pending_[it->second];
    if (p.error) return p.error;
    p.entries.push_back(&st.entry);
    return std::nullopt;
  }

  // Writes the entries, node by node in the order the nodes first took one,
  // so new cells land in the order one write per stanza gives them.
  void flush(MergedGraph& graph) {
    GraphWriter writer(graph);
    const GraphView view = writer.view();
    for (const Pending& p : pending_) {
      if (p.entries.empty()) continue;
      for (const auto& [gi, ni] : p.places) {
        const NodeRef node = view.node_at(gi, ni);
        const tarv_core::Cell* cell = node.cell(p.type);
        auto merged = ei::merge_entries(cell ? std::optional(cell->payload) : std::nullopt, p.entries);
        if (merged) writer.put_cell(node, p.type, std::move(*merged.value));
      }
    }
  }

 private:
  static Pending open(const MergedGraph& graph, const QnameIndex& index, NodeId id, tarv_core::CellTypeId type) {
    Pending p;
    p.type = type;
    const GraphView view(graph);
    auto it = index.positions.find(id);
    if (it == index.positions.end()) return p;
    for (const auto& [gi, ni] : it->second) {
      if (gi >= view.graph_count() || ni >= view.nodes_of(gi).size() || view.node_at(gi, ni).id() != id) {
        p.error = fmt::format("stale index: node {} is not at graph {} node {}", id.value, gi, ni);
        return p;
      }
      const tarv_core::Cell* cell = view.node_at(gi, ni).cell(type);
      if (cell) {
        auto checked = ei::merge_entries(cell->payload, {});
        if (!checked) {
          p.error = checked.error;
          return p;
        }
      }
      p.places.emplace_back(gi, ni);
    }
    return p;
  }

  std::vector<Pending> pending_;
  absl::flat_hash_map<std::pair<uint64_t, uint32_t>, size_t> at_;
};

}  // namespace

bool apply_declared_cells(MergedGraph& graph, const RepoInputs& inputs, const tc::LoadedConfig& config) {
  const tc::TarvConfig& c = config.config;
  if (c.constraint.empty() && c.decision.empty() && c.note.empty() && c.component.empty() && c.layer.empty())
    return false;
  const auto allows = std::count_if(c.constraint.begin(), c.constraint.end(),
                                    [](const auto& s) { return s.value.kind == "allow"; });
  using Clock = std::chrono::steady_clock;
  const auto t_start = Clock::now();
  // The stanzas name their nodes by qname alone, so the index goes without
  // the hint identities.
  Anchors anchors{answers::project_roots(graph), std::nullopt, QnameIndex::build(graph, true, inputs.repo, false), {}};
  const auto t_index = Clock::now();
  std::map<std::string, std::pair<NodeId, Via>, std::less<>> anchored;
  Tally tally;
  bool changed = false;
  const std::vector<Stanza> all = stanzas(config, graph, anchors);
  Writes writes;
  for (const Stanza& st : all) {
    const std::string label = fmt::format("{} id={} {}", st.label, st.id, st.decl);
    auto reject = [&](std::string_view why) {
      tally.details.push_back(fmt::format("rejected {}: {}", label, why));
      tally.rejected += st.in_declared_line;
      tally.model_rejected += st.in_model_line;
    };
    if (st.rejection) {
      reject(*st.rejection);
      continue;
    }
    if (auto bad = ei::validate_entry(st.cell_type, st.entry)) {
      reject(*bad);
      continue;
    }
    const Found found = find_node(graph, anchors, st.target, anchored);
    if (const auto* why = std::get_if<std::string>(&found)) {
      tally.details.push_back(fmt::format("orphaned {} {}", label, *why));
      tally.orphaned += st.in_declared_line;
      tally.model_orphaned += st.in_model_line;
      continue;
    }
    const auto [id, via] = std::get<std::pair<NodeId, Via>>(found);
    if (auto err = writes.add(graph, anchors.qnames, id, st)) {
      reject(*err);
      continue;
    }
    if (st.masked > 0) tally.details.push_back(fmt::format("redacted {} text spans={}", label, st.masked));
    if (st.in_declared_line) ++(via == Via::Qname ? tally.by_qname : via == Via::Project ? tally.by_project : tally.by_module);
    tally.model_anchored += st.in_model_line;
    changed = true;
    if (st.component) anchored.insert_or_assign(*st.component, std::pair{id, via});
  }
  writes.flush(graph);
  const auto t_end = Clock::now();
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  tarv_core::diag::linef("[timing] declared repo={}: index={:.1f}ms anchor={:.1f}ms", inputs.label, ms(t_start, t_index),
                         ms(t_index, t_end));
  if (!c.constraint.empty() || !c.decision.empty() || !c.note.empty())
    tarv_core::diag::linef(
        "[declared] repo={} constraint={} decision={} note={} anchored={} orphaned={} (anchor_qname={} "
        "anchor_project={}{}){}",
        inputs.label, c.constraint.size(), c.decision.size(), c.note.size(),
        tally.by_qname + tally.by_project + tally.by_module, tally.orphaned, tally.by_qname, tally.by_project,
        tally.by_module ? fmt::format(" anchor_module={}", tally.by_module) : std::string(),
        tally.rejected ? fmt::format(" rejected={}", tally.rejected) : std::string());
  if (!c.component.empty() || !c.layer.empty() || allows > 0)
    tarv_core::diag::linef("[declared] model repo={} components={} layers={} allows={} anchored={} orphaned={}{}",
                           inputs.label, c.component.size(), c.layer.size(), allows, tally.model_anchored,
                           tally.model_orphaned,
                           tally.model_rejected ? fmt::format(" rejected={}", tally.model_rejected) : std::string());
  print_details("[declared]", tally.details);
  return changed;
}

}  // namespace tarv_engine::external::declared
