#include "engine/src/history/diff_impact.h"

#include <algorithm>
#include <set>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/profile.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/split.h"
#include "core/src/unicode.h"
#include "engine/src/history/code_text.h"
#include "graph/src/signal.h"
#include "graph/src/view.h"

namespace tarv_engine::diff_impact {

namespace {

constexpr std::string_view kModule = "MODULE";

// A "+++ " or "--- " header's path, git's quotes taken off.
std::string header_path(std::string_view line, std::string_view prefix) {
  return tarv_graph::signal::diff_header_path(line.substr(4), prefix);
}

using tarv_core::text::split_lines;

ChangedNode changed_row(const answers::Located& l, std::string change, bool seed) {
  return ChangedNode{l.id, l.qname, l.kind, l.file, l.line, std::move(change), seed};
}

std::set<NodeId> seed_ids(const SeedList& seeds) {
  std::set<NodeId> out;
  for (const auto& s : seeds) out.insert(s.second);
  return out;
}

void log_line(const DiffImpact& d, std::string_view mode, size_t seeds) {
  tarv_core::diag::linef("[diff-impact] mode={} base={} changed={} seeds={} impact={} edges +{} -{} unresolved_files={}",
                         mode, d.base ? *d.base : std::string("-"), d.changed.size(), seeds, d.impact.results.size(),
                         d.edges_added.size(), d.edges_removed.size(), d.unresolved_diff_files.size());
}

}  // namespace

std::vector<DiffItem> diff_items(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::vector<DiffItem> items;
  bool unified = std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with("+++ "); });
  if (!unified) {
    for (std::string_view l : lines) {
      std::string_view t = tarv_core::unicode::trim(l);
      if (t.empty() || t.find('.') == std::string_view::npos) continue;
      items.push_back(DiffItem{std::string(t), std::string(t)});
    }
    return items;
  }
  struct Section {
    std::string file;
    std::string buffer;
    uint64_t added = 0;
    bool deleted = false;
  };
  std::optional<Section> open;
  std::optional<std::string> pending_old;
  auto close = [&] {
    if (!open) return;
    if (!open->file.empty()) {
      DiffItem item{open->file, std::nullopt};
      if (open->added > 0 && !open->deleted) item.signal = std::move(open->buffer);
      items.push_back(std::move(item));
    }
    open.reset();
  };
  for (std::string_view line : lines) {
    if (line.starts_with("+++ ")) {
      close();
      Section s;
      std::string path = header_path(line, "b/");
      if (path == "/dev/null") {
        s.file = pending_old.value_or("");
        s.deleted = true;
        pending_old.reset();
      } else {
        s.file = std::move(path);
      }
      s.buffer = std::string(line) + "\n";
      open = std::move(s);
      continue;
    }
    if (line.starts_with("--- ")) pending_old = header_path(line, "a/");
    if (!open) continue;
    open->buffer.append(line).push_back('\n');
    if (line.starts_with('+')) ++open->added;
  }
  close();
  return items;
}

SeedList seed_list(const answers::Locator& locator, const std::vector<NodeId>& ids) {
  std::vector<answers::Located> rows;
  rows.reserve(ids.size());
  for (NodeId id : ids) rows.push_back(locator.locate(id));
  std::set<std::string> finer_files;
  for (const auto& r : rows)
    if (r.kind != kModule && r.file) finer_files.insert(*r.file);
  SeedList out;
  for (auto& r : rows) {
    if (r.kind == kModule && r.file && finer_files.contains(*r.file)) continue;
    out.emplace_back(std::move(r.qname), r.id);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  return out;
}

answers::BlastRadius no_seed(const MergedGraph& graph, std::string_view query, std::string_view note) {
  answers::BlastRadius r;
  r.absence = absence::build(graph, query, "no_match", note, {}, std::nullopt);
  absence::log(*r.absence, "diff_impact");
  return r;
}

DiffImpact diff_impact_from_diff(const MergedGraph& graph, std::string_view diff_text,
                                 const answers::BlastOptions& options) {
  std::vector<DiffItem> items = diff_items(diff_text);
  std::vector<std::pair<std::string, std::string>> signals;
  for (const DiffItem& item : items)
    if (item.signal) signals.emplace_back(*item.signal, "diff");
  std::vector<std::vector<NodeId>> resolved;
  if (!signals.empty()) resolved = tarv_graph::signal::resolve_signals(graph, signals);

  std::vector<std::string> files;
  std::set<std::string> seen_files, hit_files;
  std::vector<NodeId> nodes;
  absl::flat_hash_set<NodeId> seen_nodes;
  size_t next = 0;
  for (const DiffItem& item : items) {
    std::vector<NodeId> ids;
    if (item.signal && next < resolved.size()) ids = resolved[next++];
    if (seen_files.insert(item.file).second) files.push_back(item.file);
    if (!ids.empty()) hit_files.insert(item.file);
    for (NodeId id : ids)
      if (seen_nodes.insert(id).second) nodes.push_back(id);
  }
  DiffImpact out;
  for (const std::string& f : files)
    if (!hit_files.contains(f)) out.unresolved_diff_files.push_back(f);
  answers::Locator locator(graph);
  SeedList seeds = seed_list(locator, nodes);
  std::set<NodeId> seed_set = seed_ids(seeds);
  for (NodeId id : nodes) out.changed.push_back(changed_row(locator.locate(id), "diff_hit", seed_set.contains(id)));
  if (!seeds.empty()) {
    out.impact = answers::radius(graph, seeds, {}, options);
  } else {
    std::string query = files.empty() ? std::string("diff") : fmt::format("diff: {}", fmt::join(files, ", "));
    std::string note =
        out.unresolved_diff_files.empty()
            ? std::string("the diff resolved to no node")
            : fmt::format("the diff resolved to no node: no added line of {} sits in a node of this graph (a "
                          "deletion-only hunk, a deleted file, or a file tarv does not parse)",
                          fmt::join(out.unresolved_diff_files, ", "));
    out.impact = no_seed(graph, query, note);
  }
  log_line(out, "diff", seeds.size());
  return out;
}

std::vector<NodeId> rev_candidates(const delta::RevDelta& d) {
  const delta::GraphDelta& g = d.delta;
  absl::flat_hash_map<NodeId, NodeId> work_of;
  for (const auto& [before, after] : g.moved) work_of.emplace(before, after);
  std::vector<NodeId> out;
  absl::flat_hash_map<NodeId, NodeId> base_of;
  for (const auto& [before, after] : g.moved) base_of.emplace(after, before);
  out.insert(out.end(), g.added.begin(), g.added.end());
  for (const auto& m : g.moved) out.push_back(m.second);
  // A modified node whose own text (nested nodes cut out) is unchanged only
  // holds a changed node; it is no candidate of its own.
  std::vector<NodeId> base_asked;
  base_asked.reserve(g.changed.size());
  for (NodeId id : g.changed) {
    auto it = base_of.find(id);
    base_asked.push_back(it == base_of.end() ? id : it->second);
  }
  const tests_for::CodeText base_text(d.base_build.graph, base_asked);
  const tests_for::CodeText work_text(d.work_build.graph, g.changed);
  for (NodeId id : g.changed) {
    if (work_text.has_text(id)) {
      auto it = base_of.find(id);
      if (work_text.own_text(id) == base_text.own_text(it == base_of.end() ? id : it->second)) continue;
    }
    out.push_back(id);
  }
  const auto& tables = tarv_activation::profile::code_tables();
  for (const auto& k : g.edges_added)
    if (tables.carries(k.category)) {
      out.push_back(k.from);
      out.push_back(k.to);
    }
  for (const auto& k : g.edges_removed)
    if (tables.carries(k.category))
      for (NodeId end : {k.from, k.to}) {
        auto it = work_of.find(end);
        out.push_back(it == work_of.end() ? end : it->second);
      }
  return out;
}

std::vector<NodeId> present(const MergedGraph& graph, const std::vector<NodeId>& ids) {
  absl::flat_hash_set<NodeId> nodes;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes()) nodes.insert(n.id());
  absl::flat_hash_set<NodeId> seen;
  std::vector<NodeId> out;
  for (NodeId id : ids)
    if (nodes.contains(id) && seen.insert(id).second) out.push_back(id);
  return out;
}

DiffImpact diff_impact_from_delta(const delta::RevDelta& d, const answers::BlastOptions& options) {
  const MergedGraph& work = d.work_build.graph;
  const delta::GraphDeltaAnswer& a = d.answer;
  std::vector<NodeId> ids = present(work, rev_candidates(d));
  answers::Locator locator(work);
  SeedList seeds = seed_list(locator, ids);
  std::set<NodeId> seed_set = seed_ids(seeds);

  DiffImpact out;
  out.base = a.base;
  std::set<NodeId> own_rows;
  for (const delta::DeltaNode& n : a.nodes) {
    bool seed = n.change != "removed" && seed_set.contains(n.id);
    out.changed.push_back(ChangedNode{n.id, n.qname, n.kind, n.file, n.line, n.change, seed});
    if (n.change != "removed") own_rows.insert(n.id);
  }
  std::vector<ChangedNode> endpoints;
  for (NodeId id : ids)
    if (!own_rows.contains(id)) endpoints.push_back(changed_row(locator.locate(id), "edge_endpoint", seed_set.contains(id)));
  std::stable_sort(endpoints.begin(), endpoints.end(), [](const ChangedNode& x, const ChangedNode& y) {
    if (x.qname != y.qname) return x.qname < y.qname;
    return x.id < y.id;
  });
  out.changed.insert(out.changed.end(), endpoints.begin(), endpoints.end());
  for (const delta::DeltaEdge& e : a.edges) {
    if (e.change == "added") out.edges_added.push_back(e);
    if (e.change == "removed") out.edges_removed.push_back(e);
  }
  if (!seeds.empty()) {
    out.impact = answers::radius(work, seeds, {}, options);
  } else {
    std::string note =
        a.nodes.empty() && a.edges.empty()
            ? "no graph change vs " + a.base
            : fmt::format("the change vs {} seeds no node of the working tree's graph: it removes {} {} and changes "
                          "no node or carry edge a blast radius walks from",
                          a.base, a.counts.nodes_removed, a.counts.nodes_removed == 1 ? "node" : "nodes");
    out.impact = no_seed(work, "rev " + a.base, note);
  }
  if (out.impact.absence) out.impact.absence->unparsed_files = d.work_build.parse_errors.size();
  log_line(out, "rev", seeds.size());
  return out;
}

void write_changed(tarv_core::json::Writer& w, const ChangedNode& c) {
  w.begin_object().member_u64("id", c.id.value).member("qname", c.qname).member("kind", c.kind);
  w.member_or_null("file", c.file);
  w.key("line");
  c.line ? w.i64(*c.line) : w.null();
  w.member("change", c.change).member_bool("seed", c.seed).end_object();
}

std::string diff_impact_json(const DiffImpact& d) {
  tarv_core::json::Writer w;
  w.begin_object();
  w.member_or_null("base", d.base);
  w.key("changed").begin_array();
  for (const ChangedNode& c : d.changed) write_changed(w, c);
  w.end_array().key("edges_added").begin_array();
  for (const auto& e : d.edges_added) delta::write_delta_edge(w, e);
  w.end_array().key("edges_removed").begin_array();
  for (const auto& e : d.edges_removed) delta::write_delta_edge(w, e);
  w.end_array().key("impact");
  answers::write_blast(w, d.impact);
  w.key("unresolved_diff_files").begin_array();
  for (const auto& f : d.unresolved_diff_files) w.string(f);
  w.end_array().end_object();
  return w.take();
}

}  // namespace tarv_engine::diff_impact
