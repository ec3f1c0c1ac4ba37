#include "engine/src/passes/evidence_sites.h"

#include <absl/container/flat_hash_map.h>

#include <optional>

#include "code-domain/src/cell_type.h"
#include "core/src/diag.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"

namespace tarv_engine::passes {
namespace {

namespace ev = tarv_code_domain::evidence;
using tarv_core::NodeId;

struct SiteEntry {
  std::optional<ev::Location> location;
  std::optional<tarv_core::NodeKindId> kind;
  std::optional<std::string> module_file;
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

}  // namespace

FillStats fill_evidence_sites(tarv_graph::merged::MergedGraph& graph) {
  absl::flat_hash_map<NodeId, SiteEntry> sites;
  size_t node_count = 0;
  for (const auto& g : graph.repos) node_count += g.nodes.size();
  sites.reserve(node_count);
  for (const auto& g : graph.repos)
    for (const auto& node : g.nodes) {
      if (sites.contains(node.id)) continue;
      SiteEntry e;
      e.location = ev::locate(node.cells);
      if (auto k = g.nav.node_kinds.find(node.id); k != g.nav.node_kinds.end()) e.kind = k->second;
      if (!e.location && e.kind == tarv_code_domain::node_kind::MODULE &&
          !node.cell(tarv_code_domain::cell_type::IMPORTS)) {
        auto q = g.nav.node_qnames.find(node.id);
        auto n = g.nav.node_names.find(node.id);
        if (q != g.nav.node_qnames.end() && n != g.nav.node_names.end()) {
          size_t at = q->second.rfind("::");
          std::string_view last = at == std::string::npos ? std::string_view(q->second)
                                                          : std::string_view(q->second).substr(at + 2);
          if (!last.empty() && last == n->second) e.module_file = replace_all(q->second, "::", "/");
        }
      }
      sites.emplace(node.id, std::move(e));
    }

  FillStats stats;
  auto visit = [&](tarv_core::Edge& edge) {
    ++stats.edges;
    std::optional<ev::Evidence> read = ev::Evidence::of(edge);
    if (!read) {
      ++stats.missing;
      return;
    }
    ev::Evidence rec = *read;
    if (!rec.file) {
      auto from = sites.find(edge.from);
      auto to = sites.find(edge.to);
      const SiteEntry* f = from == sites.end() ? nullptr : &from->second;
      const SiteEntry* t = to == sites.end() ? nullptr : &to->second;
      rec.fill(edge.category, t ? t->kind : std::nullopt, f ? f->location : std::nullopt,
               t ? t->location : std::nullopt);
      if (rec.basis == ev::Basis::none && !rec.line) {
        const std::optional<std::string>* mf = nullptr;
        if (f && f->module_file) mf = &f->module_file;
        else if (t && t->module_file) mf = &t->module_file;
        if (mf) {
          rec.file = **mf;
          rec.basis = ev::Basis::file;
          ++stats.synthetic_module;
        }
      }
      if (!(rec == *read)) ev::attach(edge.cells, rec);
    }
    switch (rec.basis) {
      case ev::Basis::site: ++stats.site; break;
      case ev::Basis::from_node: ++stats.from_node; break;
      case ev::Basis::to_node: ++stats.to_node; break;
      case ev::Basis::file: ++stats.file; break;
      case ev::Basis::none: ++stats.none; break;
    }
    stats.emitters[rec.emitter] += 1;
  };
  for (auto& g : graph.repos)
    for (auto& e : g.edges) visit(e);
  for (auto& e : graph.cross_edges) visit(e);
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
