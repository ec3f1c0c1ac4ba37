#include "engine/src/passes/evidence_sites.h"

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "engine/src/passes/chunks.h"

namespace tarv_engine::passes {
namespace {

namespace ev = tarv_code_domain::evidence;
namespace cells = tarv_code_domain::cells;
using tarv_core::NodeId;

constexpr uint32_t kNoFile = UINT32_MAX;

// Where an edge end is, with its file as an index into the pass's file list
// (many nodes share a file, so each file text is kept once).
struct Site {
  uint32_t file = kNoFile;
  uint32_t line = 0;
  tarv_core::NodeKindId kind;
  bool has_line = false;
  bool has_kind = false;
  // A MODULE with neither a location nor IMPORTS whose qname ends in its own
  // name: its qname read as a path, as an index into the file list.
  uint32_t module_file = kNoFile;
};

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(from, start);
    out.append(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    out.append(to);
    start = at + from.size();
  }
}

// File texts by first use; the indexes a run hands out are its own.
struct FileList {
  std::vector<std::string> texts;
  absl::flat_hash_map<std::string, uint32_t> index;

  // Nodes come file by file, so the last file given is checked before the
  // table.
  uint32_t last = kNoFile;

  uint32_t intern(std::string text) {
    if (last != kNoFile && texts[last] == text) return last;
    auto [it, fresh] = index.try_emplace(std::move(text), static_cast<uint32_t>(texts.size()));
    if (fresh) texts.push_back(it->first);
    last = it->second;
    return last;
  }
};

// The site table is split by id into shards, built side by side.
constexpr size_t kShards = 64;
size_t shard_of(NodeId id) { return static_cast<size_t>(id.value >> 58); }

struct NodeRun {
  std::vector<Site> sites;
  FileList files;
  // Positions within the run of the records of each shard, in order.
  std::array<std::vector<uint32_t>, kShards> by_shard;
};

Site site_of(const tarv_graph::types::RepoGraph& g, const tarv_core::Node& node, FileList& files) {
  Site e;
  std::optional<ev::Location> location = ev::locate(node.cells);
  if (location) {
    e.file = files.intern(std::move(location->file));
    e.has_line = location->line.has_value();
    e.line = location->line.value_or(0);
  }
  if (auto k = g.nav.node_kinds.find(node.id); k != g.nav.node_kinds.end()) {
    e.kind = k->second;
    e.has_kind = true;
  }
  if (!location && e.has_kind && e.kind == tarv_code_domain::node_kind::MODULE &&
      !node.cell(tarv_code_domain::cell_type::IMPORTS)) {
    auto q = g.nav.node_qnames.find(node.id);
    auto n = g.nav.node_names.find(node.id);
    if (q != g.nav.node_qnames.end() && n != g.nav.node_names.end()) {
      size_t at = q->second.rfind("::");
      std::string_view last =
          at == std::string::npos ? std::string_view(q->second) : std::string_view(q->second).substr(at + 2);
      if (!last.empty() && last == n->second) e.module_file = files.intern(replace_all(q->second, "::", "/"));
    }
  }
  return e;
}

// What one run of edges counted; the emitters by name.
struct EdgeRun {
  FillStats counts;
  absl::flat_hash_map<std::string, uint64_t> emitters;

  void count(ev::Basis basis, std::string_view emitter) {
    switch (basis) {
      case ev::Basis::site: ++counts.site; break;
      case ev::Basis::from_node: ++counts.from_node; break;
      case ev::Basis::to_node: ++counts.to_node; break;
      case ev::Basis::file: ++counts.file; break;
      case ev::Basis::none: ++counts.none; break;
    }
    // Edges of one emitter mostly come in runs: the last one's count is
    // kept at hand until the table grows.
    if (last_count && last_emitter == emitter) {
      ++*last_count;
      return;
    }
    auto it = emitters.find(absl::string_view(emitter.data(), emitter.size()));
    if (it == emitters.end()) it = emitters.emplace(std::string(emitter), 0).first;
    ++it->second;
    last_emitter = it->first;
    last_count = &it->second;
  }

 private:
  std::string_view last_emitter;
  uint64_t* last_count = nullptr;
};

// Makes `rec` the payload of the first EVIDENCE cell (`first`) and drops any
// later EVIDENCE cells, as `evidence::attach` does.
void replace_evidence(std::vector<tarv_core::Cell>& list, size_t first, const cells::EvidenceView& rec,
                      tarv_core::json::Writer& w) {
  cells::write_view(list[first], rec, w);
  size_t out = first + 1;
  for (size_t i = first + 1; i < list.size(); ++i) {
    if (list[i].cell_type == tarv_code_domain::cell_type::EVIDENCE) continue;
    if (out != i) list[out] = std::move(list[i]);
    ++out;
  }
  list.resize(out);
}

constexpr size_t kNodeGrain = 4096;
constexpr size_t kEdgeGrain = 4096;

}  // namespace

FillStats fill_evidence_sites(tarv_graph::merged::MergedGraph& graph) {
  // Sites are read on the pool, run by run; the runs' file lists are then
  // joined in run order and the first record of an id keeps its site.
  std::vector<size_t> node_sizes;
  for (const auto& g : graph.repos) node_sizes.push_back(g.nodes.size());
  const std::vector<Run> node_runs = runs_of(node_sizes, kNodeGrain);
  std::vector<NodeRun> runs = map_runs(node_runs, [&](const Run& r) {
    const auto& g = graph.repos[r.list];
    NodeRun out;
    out.sites.reserve(r.end - r.begin);
    for (size_t i = r.begin; i < r.end; ++i) {
      out.by_shard[shard_of(g.nodes[i].id)].push_back(static_cast<uint32_t>(i - r.begin));
      out.sites.push_back(site_of(g, g.nodes[i], out.files));
    }
    return out;
  });
  FileList files;
  for (NodeRun& part : runs) {
    std::vector<uint32_t> remap;
    for (std::string& text : part.files.texts) remap.push_back(files.intern(std::move(text)));
    for (Site& site : part.sites) {
      if (site.file != kNoFile) site.file = remap[site.file];
      if (site.module_file != kNoFile) site.module_file = remap[site.module_file];
    }
    part.files = FileList();
  }
  files.index.clear();
  // Each shard takes its records in run order, so the first record of an id
  // keeps its site, as in one table filled in graph order.
  std::vector<size_t> shard_ids(kShards);
  for (size_t k = 0; k < kShards; ++k) shard_ids[k] = k;
  const std::vector<absl::flat_hash_map<NodeId, Site>> shards =
      tarv_core::pool::par_map_ordered(shard_ids, [&](size_t k) {
        absl::flat_hash_map<NodeId, Site> table;
        size_t count = 0;
        for (const NodeRun& part : runs) count += part.by_shard[k].size();
        table.reserve(count);
        for (size_t run = 0; run < runs.size(); ++run) {
          const auto& nodes = graph.repos[node_runs[run].list].nodes;
          for (uint32_t at : runs[run].by_shard[k])
            table.try_emplace(nodes[node_runs[run].begin + at].id, runs[run].sites[at]);
        }
        return table;
      });
  runs.clear();
  auto find_site = [&](NodeId id) -> const Site* {
    const auto& table = shards[shard_of(id)];
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
  };
  auto location = [&](const Site* s) -> std::optional<ev::Location> {
    if (!s || s->file == kNoFile) return std::nullopt;
    ev::Location loc{files.texts[s->file], std::nullopt};
    if (s->has_line) loc.line = s->line;
    return loc;
  };

  // The full reader and writer: any record the plain path leaves.
  auto visit_full = [&](tarv_core::Edge& edge, EdgeRun& out) {
    FillStats& stats = out.counts;
    std::optional<ev::Evidence> read = ev::Evidence::of(edge);
    if (!read) {
      ++stats.missing;
      return;
    }
    ev::Evidence rec = *read;
    if (!rec.file) {
      const Site* f = find_site(edge.from);
      const Site* t = find_site(edge.to);
      std::optional<tarv_core::NodeKindId> to_kind;
      if (t && t->has_kind) to_kind = t->kind;
      rec.fill(edge.category, to_kind, location(f), location(t));
      if (rec.basis == ev::Basis::none && !rec.line) {
        uint32_t mf = kNoFile;
        if (f && f->module_file != kNoFile) mf = f->module_file;
        else if (t && t->module_file != kNoFile) mf = t->module_file;
        if (mf != kNoFile) {
          rec.file = files.texts[mf];
          rec.basis = ev::Basis::file;
          ++stats.synthetic_module;
        }
      }
      if (!(rec == *read)) ev::attach(edge.cells, rec);
    }
    out.count(rec.basis, rec.emitter);
  };
  // The common case, without allocating: a plainly spelt record is read in
  // place, its location completed by `Evidence::fill` over stand-in files
  // ("f" for the source's, "t" for the target's), and written back into the
  // cell's own buffer.
  auto visit = [&](tarv_core::Edge& edge, EdgeRun& out, tarv_core::json::Writer& w) {
    FillStats& stats = out.counts;
    ++stats.edges;
    size_t first = edge.cells.size();
    for (size_t i = 0; i < edge.cells.size(); ++i)
      if (edge.cells[i].cell_type == tarv_code_domain::cell_type::EVIDENCE) {
        first = i;
        break;
      }
    if (first == edge.cells.size() || edge.cells[first].payload.is_bytes()) {
      ++stats.missing;
      return;
    }
    std::optional<cells::EvidenceView> plain = cells::read_view(edge.cells[first]);
    if (!plain) {
      visit_full(edge, out);
      return;
    }
    const cells::EvidenceView& rec = *plain;
    if (!rec.file) {
      const Site* f = find_site(edge.from);
      const Site* t = find_site(edge.to);
      std::optional<tarv_core::NodeKindId> to_kind;
      if (t && t->has_kind) to_kind = t->kind;
      std::optional<ev::Location> fl, tl;
      if (f && f->file != kNoFile) fl = ev::Location{"f", f->has_line ? std::optional<uint32_t>(f->line) : std::nullopt};
      if (t && t->file != kNoFile) tl = ev::Location{"t", t->has_line ? std::optional<uint32_t>(t->line) : std::nullopt};
      ev::Evidence probe;
      probe.line = rec.line;
      probe.basis = rec.basis;
      probe.fill(edge.category, to_kind, fl, tl);
      cells::EvidenceView done = rec;
      done.line = probe.line;
      done.basis = probe.basis;
      if (probe.file) done.file = files.texts[*probe.file == "f" ? f->file : t->file];
      if (done.basis == ev::Basis::none && !done.line) {
        uint32_t mf = kNoFile;
        if (f && f->module_file != kNoFile) mf = f->module_file;
        else if (t && t->module_file != kNoFile) mf = t->module_file;
        if (mf != kNoFile) {
          done.file = files.texts[mf];
          done.basis = ev::Basis::file;
          ++stats.synthetic_module;
        }
      }
      // The texts of `done` point into the payload: count before writing.
      out.count(done.basis, done.emitter);
      if (done.file || done.line != rec.line || done.basis != rec.basis) {
        replace_evidence(edge.cells, first, done, w);
      }
      return;
    }
    out.count(rec.basis, rec.emitter);
  };
  // Each edge is read and rewritten on its own, so the runs are independent;
  // the counts are sums, whatever order the runs finish in.
  std::vector<size_t> edge_sizes;
  for (const auto& g : graph.repos) edge_sizes.push_back(g.edges.size());
  edge_sizes.push_back(graph.cross_edges.size());
  std::vector<EdgeRun> parts = map_runs(runs_of(edge_sizes, kEdgeGrain), [&](const Run& r) {
    std::vector<tarv_core::Edge>& list = r.list < graph.repos.size() ? graph.repos[r.list].edges : graph.cross_edges;
    EdgeRun out;
    tarv_core::json::Writer w;
    w.reserve(256);
    for (size_t i = r.begin; i < r.end; ++i) visit(list[i], out, w);
    return out;
  });
  FillStats stats;
  for (const EdgeRun& p : parts) {
    stats.edges += p.counts.edges;
    stats.missing += p.counts.missing;
    stats.site += p.counts.site;
    stats.from_node += p.counts.from_node;
    stats.to_node += p.counts.to_node;
    stats.file += p.counts.file;
    stats.none += p.counts.none;
    stats.synthetic_module += p.counts.synthetic_module;
    for (const auto& [emitter, count] : p.emitters) stats.emitters[emitter] += count;
  }
  graph.invalidate_derived();
  return stats;
}

void FillStats::report() const {
  std::string list;
  for (const auto& [emitter, count] : emitters) {
    if (!list.empty()) list += ',';
    list += emitter + "=" + std::to_string(count);
  }
  tarv_core::diag::linef("[evidence] edges={} missing={} site={} from_node={} to_node={} file={} none={} emitters={}",
               edges, missing,
               site, from_node,
               to_node, file,
               none, list);
  if (synthetic_module != 0)
    tarv_core::diag::linef("[evidence-file] synthetic MODULE edges placed at their file: {}",
                 synthetic_module);
}

std::string edge_cells_line(const tarv_graph::merged::MergedGraph& graph) {
  uint64_t intra = 0, with_cells = 0;
  for (const auto& g : graph.repos) {
    intra += g.edges.size();
    for (const auto& e : g.edges) with_cells += e.cells.empty() ? 0 : 1;
  }
  for (const auto& e : graph.cross_edges) with_cells += e.cells.empty() ? 0 : 1;
  return "[edge-cells] intra=" + std::to_string(intra) + " cross=" + std::to_string(graph.cross_edges.size()) +
         " with_cells=" + std::to_string(with_cells);
}

void edge_cells_marker(const tarv_graph::merged::MergedGraph& graph) {
  tarv_core::diag::linef("{}", edge_cells_line(graph));
}

}  // namespace tarv_engine::passes
