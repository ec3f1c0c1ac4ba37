// The located delta: the two sides handed to the activation delta, and its
// output turned into located, sorted rows.
#include "engine/src/history/delta.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <tuple>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "engine/src/answers/warm.h"
#include "graph/src/moves.h"
#include "graph/src/view.h"

namespace tarv_engine::delta {

namespace {

namespace ct = tarv_code_domain::cell_type;
using tarv_core::Confidence;

constexpr tarv_core::CellTypeId kContentCells[] = {ct::CODE, ct::SCHEMA_FIELDS};

std::string confidence_word(Confidence c) { return std::string(tarv_core::confidence_text(c)); }

struct EdgeKeyHash {
  size_t operator()(const EdgeKey& k) const {
    return absl::Hash<std::tuple<uint64_t, uint64_t, uint64_t>>()(
        std::tuple<uint64_t, uint64_t, uint64_t>(k.from.value, k.to.value, k.category.value));
  }
};
using EdgesByKey = absl::flat_hash_map<EdgeKey, const tarv_core::Edge*, EdgeKeyHash>;

// Each wanted key -> the first edge of a side with that key: one pass over
// the side's edges, keeping only the keys a row shows.
EdgesByKey edges_by_key(const MergedGraph& graph, const std::vector<const std::vector<EdgeKey>*>& wanted) {
  EdgesByKey out;
  for (const auto* keys : wanted)
    for (const EdgeKey& k : *keys) out.try_emplace(k, nullptr);
  if (out.empty()) return out;
  for (const tarv_core::Edge& e : graph.all_edges()) {
    auto it = out.find(EdgeKey{e.from, e.to, e.category});
    if (it != out.end() && !it->second) it->second = &e;
  }
  return out;
}

const tarv_core::Edge* find_edge(const EdgesByKey& m, const EdgeKey& k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : it->second;
}

using Clock = std::chrono::steady_clock;
double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

DeltaNode node_row(std::string_view change, const answers::Located& at, std::string_view side_word) {
  DeltaNode row;
  row.change = std::string(change);
  row.id = at.id;
  row.qname = at.qname;
  row.kind = at.kind;
  row.file = at.file;
  row.line = at.line;
  row.side = std::string(side_word);
  return row;
}

void opt_string(tarv_core::json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  v ? w.string(*v) : w.null();
}

void opt_i64(tarv_core::json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  w.key(key);
  v ? w.i64(*v) : w.null();
}

}  // namespace

SideParts side_parts(const MergedGraph& graph) {
  SideParts parts;
  const tarv_graph::view::GraphView view(graph);
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (const tarv_graph::view::NodeRef node : view.nodes_of(r)) {
      if (node.kind() == tarv_code_domain::node_kind::REGION) {
        parts.regions.insert(node.id());
        continue;
      }
      const std::span<const tarv_core::Cell> cells = node.cells();
      bool json_fields = std::any_of(cells.begin(), cells.end(), [](const tarv_core::Cell& c) {
        return c.cell_type == ct::SCHEMA_FIELDS && c.payload.is_json();
      });
      if (!json_fields) continue;
      tarv_core::Node copy;
      copy.id = node.id();
      copy.repo = node.repo();
      copy.confidence = node.confidence();
      for (const tarv_core::Cell& c : cells) {
        if (c.cell_type != ct::CODE && c.cell_type != ct::SCHEMA_FIELDS) continue;
        copy.cells.push_back(c);
        if (c.cell_type == ct::SCHEMA_FIELDS && c.payload.is_json())
          copy.cells.back().payload.kind = tarv_core::PayloadKind::Text;
      }
      parts.copies.push_back(std::move(copy));
      parts.replaced.emplace(r, node.row());
    }
  }
  return parts;
}

DeltaSide side(const MergedGraph& graph, const SideParts& parts) {
  DeltaSide s;
  const tarv_graph::view::GraphView view(graph);
  for (size_t r = 0; r < view.graph_count(); ++r)
    for (const tarv_graph::view::NodeRef n : view.nodes_of(r)) {
      if (parts.regions.contains(n.id()) || parts.replaced.contains({r, n.row()})) continue;
      s.nodes.push_back(&n.record());
    }
  for (const tarv_core::Node& c : parts.copies) s.nodes.push_back(&c);
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (parts.regions.contains(e.from) || parts.regions.contains(e.to)) continue;
    s.edges.push_back(&e);
  }
  return s;
}

DeltaEdge edge_row(std::string_view change, const EdgeKey& key, const answers::Locator& locator,
                   const tarv_core::Edge* edge, std::optional<Confidence> was) {
  DeltaEdge row;
  row.change = std::string(change);
  row.from_qname = locator.locate(key.from).qname;
  row.to_qname = locator.locate(key.to).qname;
  row.category = std::string(tarv_code_domain::edge_category::name(key.category));
  row.confidence = edge ? confidence_word(edge->confidence) : "weak";
  if (was) row.was_confidence = confidence_word(*was);
  if (edge) {
    if (auto ev = tarv_code_domain::evidence::Evidence::of(edge->cells)) {
      row.site_file = ev->file;
      if (ev->line) row.site_line = int64_t{*ev->line} + 1;
      row.basis = std::string(tarv_code_domain::evidence::basis_name(ev->basis));
      row.emitter = ev->emitter;
    }
  }
  return row;
}

LocatedDelta locate_delta(const MergedGraph& base_graph, const MergedGraph& work_graph,
                          const std::vector<std::pair<std::string, std::string>>& renames) {
  const auto t_start = Clock::now();
  // Both sides' locator indexes build on the pool while the moves and the
  // comparison run here; the rows below read them.
  auto index_of = [](const MergedGraph& g) {
    return std::async(std::launch::async, [&g] { answers::build_locator_index(g); });
  };
  std::future<void> base_index = index_of(base_graph);
  std::future<void> work_index = index_of(work_graph);
  // Each side is prepared beside the moves, which read the graphs only.
  struct Prepared {
    SideParts parts;
    DeltaSide side;
  };
  auto prepare = [](const MergedGraph& g) {
    return std::async(std::launch::async, [&g] {
      Prepared p{side_parts(g), {}};
      p.side = side(g, p.parts);
      return p;
    });
  };
  std::future<Prepared> base_job = prepare(base_graph);
  std::future<Prepared> work_job = prepare(work_graph);
  auto moves = tarv_graph::view::GraphView(work_graph).moves_from(tarv_graph::view::GraphView(base_graph), renames);
  const auto t_moves = Clock::now();
  std::vector<tarv_activation::algo::delta::Move> offered;
  offered.reserve(moves.nodes.size());
  for (const auto& m : moves.nodes) offered.emplace_back(m.from_id, m.to_id);

  const Prepared base_prep = base_job.get();
  const Prepared work_prep = work_job.get();
  const SideParts& base_parts = base_prep.parts;
  const SideParts& work_parts = work_prep.parts;
  tarv_activation::algo::delta::DeltaOptions options{kContentCells, offered};

  const auto t_sides = Clock::now();
  LocatedDelta out;
  out.delta = tarv_activation::algo::delta::graph_delta(base_prep.side, work_prep.side, options);
  const auto t_delta = Clock::now();
  std::set<NodeId> regions = base_parts.regions;
  regions.insert(work_parts.regions.begin(), work_parts.regions.end());
  out.regions_excluded = regions.size();

  // A failed build leaves its slot empty: the Locator builds it again, and
  // reports it, as if nothing had been started.
  base_index.wait();
  work_index.wait();
  answers::Locator base_loc(base_graph);
  answers::Locator work_loc(work_graph);
  absl::flat_hash_map<NodeId, NodeId> before_of;
  for (const auto& [before, after] : out.delta.moved) before_of.emplace(after, before);

  const GraphDelta& d = out.delta;
  for (NodeId id : d.added) out.nodes.push_back(node_row("added", work_loc.locate(id), "after"));
  for (NodeId id : d.removed) out.nodes.push_back(node_row("removed", base_loc.locate(id), "before"));
  for (NodeId id : d.changed) {
    DeltaNode row = node_row("modified", work_loc.locate(id), "after");
    if (auto it = before_of.find(id); it != before_of.end()) {
      answers::Located b = base_loc.locate(it->second);
      row.before_id = b.id;
      row.before_qname = b.qname;
    }
    out.nodes.push_back(std::move(row));
  }
  for (const auto& [before, after] : d.moved) {
    DeltaNode row = node_row("moved", work_loc.locate(after), "after");
    answers::Located b = base_loc.locate(before);
    row.before_id = b.id;
    row.before_qname = b.qname;
    out.nodes.push_back(std::move(row));
  }
  std::stable_sort(out.nodes.begin(), out.nodes.end(), [](const DeltaNode& a, const DeltaNode& b) {
    if (a.change != b.change) return a.change < b.change;
    if (a.qname != b.qname) return a.qname < b.qname;
    return a.id < b.id;
  });

  const auto t_nodes = Clock::now();
  std::vector<EdgeKey> changed_keys;
  changed_keys.reserve(d.edges_changed.size());
  for (const auto& c : d.edges_changed) changed_keys.push_back(c.key);
  const EdgesByKey base_edges = edges_by_key(base_graph, {&d.edges_removed});
  const EdgesByKey work_edges = edges_by_key(work_graph, {&d.edges_added, &changed_keys});
  for (const EdgeKey& k : d.edges_added)
    out.edges.push_back(edge_row("added", k, work_loc, find_edge(work_edges, k), std::nullopt));
  for (const EdgeKey& k : d.edges_removed)
    out.edges.push_back(edge_row("removed", k, base_loc, find_edge(base_edges, k), std::nullopt));
  for (const auto& c : d.edges_changed)
    out.edges.push_back(edge_row("reconfidenced", c.key, work_loc, find_edge(work_edges, c.key), c.before));
  std::stable_sort(out.edges.begin(), out.edges.end(), [](const DeltaEdge& a, const DeltaEdge& b) {
    if (a.change != b.change) return a.change < b.change;
    if (a.category != b.category) return a.category < b.category;
    if (a.from_qname != b.from_qname) return a.from_qname < b.from_qname;
    return a.to_qname < b.to_qname;
  });
  const auto t_end = Clock::now();
  tarv_core::diag::linef("[timing] delta moves={:.1f}ms sides={:.1f}ms compare={:.1f}ms locate={:.1f}ms edges={:.1f}ms",
                         ms_between(t_start, t_moves), ms_between(t_moves, t_sides), ms_between(t_sides, t_delta),
                         ms_between(t_delta, t_nodes), ms_between(t_nodes, t_end));
  return out;
}

void write_delta_node(tarv_core::json::Writer& w, const DeltaNode& n) {
  w.begin_object().member("change", n.change).member_u64("id", n.id.value).key("before_id");
  n.before_id ? w.u64(n.before_id->value) : w.null();
  w.member("qname", n.qname);
  opt_string(w, "before_qname", n.before_qname);
  w.member("kind", n.kind);
  opt_string(w, "file", n.file);
  opt_i64(w, "line", n.line);
  w.member("side", n.side).end_object();
}

void write_delta_edge(tarv_core::json::Writer& w, const DeltaEdge& e) {
  w.begin_object()
      .member("change", e.change)
      .member("from_qname", e.from_qname)
      .member("to_qname", e.to_qname)
      .member("category", e.category)
      .member("confidence", e.confidence);
  opt_string(w, "was_confidence", e.was_confidence);
  opt_string(w, "site_file", e.site_file);
  opt_i64(w, "site_line", e.site_line);
  opt_string(w, "basis", e.basis);
  opt_string(w, "emitter", e.emitter);
  w.end_object();
}

std::string graph_delta_json(const GraphDeltaAnswer& a) {
  tarv_core::json::Writer w;
  w.begin_object().member("base", a.base).key("files").begin_object();
  w.member_u64("reused", a.files.reused).member_u64("reparsed", a.files.reparsed).member_u64("evicted", a.files.evicted);
  w.end_object().key("counts").begin_object();
  const DeltaCounts& c = a.counts;
  w.member_u64("nodes_added", c.nodes_added)
      .member_u64("nodes_removed", c.nodes_removed)
      .member_u64("nodes_modified", c.nodes_modified)
      .member_u64("nodes_moved", c.nodes_moved)
      .member_u64("edges_added", c.edges_added)
      .member_u64("edges_removed", c.edges_removed)
      .member_u64("edges_reconfidenced", c.edges_reconfidenced)
      .member_u64("regions_excluded", c.regions_excluded)
      .member_u64("moves_ignored", c.moves_ignored);
  w.end_object().key("nodes").begin_array();
  for (const DeltaNode& n : a.nodes) write_delta_node(w, n);
  w.end_array().key("edges").begin_array();
  for (const DeltaEdge& e : a.edges) write_delta_edge(w, e);
  w.end_array().end_object();
  return w.take();
}

}  // namespace tarv_engine::delta
