#include "engine/src/structure/arch.h"

#include <algorithm>
#include <tuple>
#include <filesystem>
#include <set>
#include <system_error>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/site.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "engine/src/answers/coverage.h"
#include "engine/src/answers/scope.h"
#include "graph/src/cross_links.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "graph/src/view.h"

namespace tarv_engine::arch {

std::string_view ServiceKeying::name() const {
  switch (form) {
    case Form::PerRepo:
      return "per_repo";
    case Form::ProjectRoots:
      return "project_roots";
    case Form::TopLevelDir:
      break;
  }
  return "top_level_dir";
}

std::map<std::string, std::string> platform_host_roots(const tarv_graph::merged::MergedGraph& graph) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& p : answers::project_roots(graph)) pairs.emplace_back(std::move(p.path), std::move(p.ecosystem));
  return platform_host_owners(std::move(pairs));
}

ServiceKeying default_keying(const tarv_graph::merged::MergedGraph& graph) {
  const tarv_graph::view::GraphView view(graph);
  if (view.repo_ids().size() > 1) return ServiceKeying::per_repo();
  std::map<std::string, std::string> hosts = platform_host_roots(graph);
  std::set<std::string> roots;
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    view.each_kind_in(gi, [&](tarv_core::NodeId id, tarv_core::NodeKindId kind) {
      if (kind != tarv_code_domain::node_kind::PROJECT) return;
      const std::optional<std::string_view> q = view.qname_in(gi, id);
      if (!q) return;
      std::string_view qname = *q;
      if (!qname.starts_with("project:")) return;
      std::string_view root = qname.substr(8);
      if (root.empty() || root == ".") return;
      if (hosts.contains(std::string(root))) return;
      roots.emplace(root);
    });
  }
  if (roots.empty()) return ServiceKeying{};
  return ServiceKeying{ServiceKeying::Form::ProjectRoots, {roots.begin(), roots.end()}};
}

std::string prefixed(std::string key, tarv_core::RepoId repo, const Labels& labels) {
  if (labels.size() < 2) return key;
  auto it = labels.find(repo);
  if (it == labels.end()) return key;
  return it->second + "/" + key;
}

std::string service_of(std::string_view file, tarv_core::RepoId repo, const ServiceKeying& keying,
                       const Labels& labels) {
  if (keying.form == ServiceKeying::Form::PerRepo) {
    auto it = labels.find(repo);
    return it != labels.end() ? it->second : "repo" + std::to_string(repo.value);
  }
  if (keying.form == ServiceKeying::Form::TopLevelDir) {
    size_t slash = file.find('/');
    if (slash == std::string_view::npos || slash == 0) return prefixed("(root)", repo, labels);
    return prefixed(std::string(file.substr(0, slash)), repo, labels);
  }
  const std::string* best = nullptr;
  for (const std::string& r : keying.roots) {
    bool under = file == r || (file.size() > r.size() && file.starts_with(r) && file[r.size()] == '/');
    if (!under) continue;
    if (!best || r.size() > best->size() || (r.size() == best->size() && r >= *best)) best = &r;
  }
  return prefixed(best ? *best : std::string("(outside projects)"), repo, labels);
}

FileIndex file_index(const tarv_graph::merged::MergedGraph& graph) {
  namespace ct = tarv_code_domain::cell_type;
  FileIndex out;
  std::vector<tarv_core::NodeId> keyed;
  absl::flat_hash_map<tarv_core::NodeId, bool> seen;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes()) {
    if (n.kind() == tarv_code_domain::node_kind::PROJECT) continue;
    if (seen.try_emplace(n.id(), true).second) keyed.push_back(n.id());
    if (out.files.contains(n.id())) continue;
    std::optional<std::string> file;
    for (const tarv_core::Cell& c : n.cells())
      if (c.cell_type == ct::POSITION && (file = json_file(c))) break;
    if (!file)
      for (const tarv_core::Cell& c : n.cells())
        if ((c.cell_type == ct::ROUTE_METHOD || c.cell_type == ct::ENDPOINT_HIT) && (file = json_file(c))) break;
    if (file) out.files.emplace(n.id(), std::move(*file));
  }
  namespace ec = tarv_code_domain::edge_category;
  absl::flat_hash_map<tarv_core::NodeId, std::pair<std::string_view, tarv_core::NodeId>> best;
  auto offer = [&](tarv_core::NodeId to, std::string_view file, tarv_core::NodeId from) {
    auto [it, fresh] = best.try_emplace(to, file, from);
    if (!fresh && std::make_pair(file, from) < it->second) it->second = {file, from};
  };
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.category != ec::DEFINES && e.category != ec::CONTAINS && e.category != ec::CALLS &&
        e.category != ec::HANDLED_BY)
      continue;
    auto f = out.files.find(e.from);
    auto t = out.files.find(e.to);
    bool has_from = f != out.files.end();
    bool has_to = t != out.files.end();
    if (has_from == has_to) continue;
    if (has_from)
      offer(e.to, f->second, e.from);
    else
      offer(e.from, t->second, e.to);
  }
  std::vector<std::pair<tarv_core::NodeId, std::string>> gained;
  gained.reserve(best.size());
  for (const auto& [id, c] : best) gained.emplace_back(id, std::string(c.first));
  for (auto& [id, f] : gained) out.files.emplace(id, std::move(f));
  for (tarv_core::NodeId id : keyed)
    if (!out.files.contains(id)) ++out.unlocated;
  return out;
}

namespace {

std::string label_of(tarv_core::RepoId repo, const Labels& labels) {
  auto it = labels.find(repo);
  return it != labels.end() ? it->second : "repo" + std::to_string(repo.value);
}

}  // namespace

ServiceMap service_map_with(const tarv_graph::merged::MergedGraph& graph, const Labels& labels,
                            const ServiceKeying& keying) {
  namespace nk = tarv_code_domain::node_kind;
  struct Acc {
    std::string repo;
    std::set<std::string> files;
    uint64_t nodes = 0, routes = 0, endpoints = 0, cli = 0, consumers = 0;
  };
  FileIndex index = file_index(graph);
  std::map<std::string, Acc> accs;
  absl::flat_hash_map<tarv_core::NodeId, std::string> service_of_node;
  const tarv_graph::view::GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    const tarv_core::RepoId repo = view.repo_of(gi);
    std::string label = label_of(repo, labels);
    for (const tarv_graph::view::NodeRef n : view.nodes_of(gi)) {
      auto f = index.files.find(n.id());
      if (f == index.files.end()) continue;
      std::string s = service_of(f->second, repo, keying, labels);
      service_of_node.try_emplace(n.id(), s);
      auto [it, fresh] = accs.try_emplace(std::move(s));
      if (fresh) it->second.repo = label;
      Acc& a = it->second;
      a.files.insert(f->second);
      ++a.nodes;
      const std::optional<tarv_core::NodeKindId> k = n.kind();
      if (!k) continue;
      if (*k == nk::ROUTE) ++a.routes;
      if (*k == nk::ENDPOINT) ++a.endpoints;
      if (*k == nk::CLI_COMMAND) ++a.cli;
      if (*k == nk::QUEUE_CONSUMER) ++a.consumers;
    }
  }
  tarv_graph::merged::CrossLinks agg =
      tarv_graph::merged::cross_links(graph, [&](tarv_core::NodeId id) -> std::optional<std::string> {
        auto it = service_of_node.find(id);
        if (it == service_of_node.end()) return std::nullopt;
        return it->second;
      });
  ServiceMap out;
  out.keying = std::string(keying.name());
  out.unlocated_nodes = index.unlocated;
  std::map<std::string, std::pair<uint64_t, uint64_t>> in_out;
  for (auto& l : agg.links) {
    if (l.from == l.to) {
      ++out.self_links;
      continue;
    }
    ++in_out[l.to].first;
    ++in_out[l.from].second;
    out.links.push_back(ServiceLink{std::move(l.from), std::move(l.to), std::move(l.mechanism), std::move(l.channel),
                                    l.count, std::string(tarv_core::confidence_text(l.confidence)),
                                    std::move(l.example_from_qname), std::move(l.example_to_qname)});
  }
  for (auto& [id, a] : accs) {
    ServiceSummary s;
    s.id = id;
    s.repo = a.repo;
    std::set<std::string> langs;
    for (const std::string& f : a.files)
      if (auto lang = coverage::ext_to_language(f)) langs.emplace(*lang);
    s.languages.assign(langs.begin(), langs.end());
    s.files = a.files.size();
    s.nodes = a.nodes;
    s.routes = a.routes;
    s.endpoints = a.endpoints;
    s.cli_commands = a.cli;
    s.queue_consumers = a.consumers;
    auto io = in_out.find(id);
    if (io != in_out.end()) std::tie(s.inbound, s.outbound) = io->second;
    out.services.push_back(std::move(s));
  }
  if (keying.form == ServiceKeying::Form::ProjectRoots) {
    std::string list;
    size_t n = 0;
    for (const auto& [host, owner] : platform_host_roots(graph)) {
      if (std::binary_search(keying.roots.begin(), keying.roots.end(), host)) continue;
      if (n++) list += ", ";
      list += host + "->" + owner;
    }
    if (n) tarv_core::diag::linef("[arch] platform hosts folded: {} ({})", n, list);
  }
  tarv_core::diag::linef("[arch] {} services, {} links (keying={} buckets={} unplaced={} self={} unlocated={})",
                         out.services.size(), out.links.size(), out.keying, agg.links.size(), agg.unplaced,
                         out.self_links, out.unlocated_nodes);
  return out;
}

ServiceMap service_map(const tarv_graph::merged::MergedGraph& graph, const Labels& labels) {
  return service_map_with(graph, labels, default_keying(graph));
}

std::string ServiceMap::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().member("keying", keying).key("services").begin_array();
  for (const ServiceSummary& s : services) {
    w.begin_object().member("id", s.id).member("repo", s.repo).key("languages").begin_array();
    for (const std::string& l : s.languages) w.string(l);
    w.end_array()
        .member_u64("files", s.files)
        .member_u64("nodes", s.nodes)
        .member_u64("routes", s.routes)
        .member_u64("endpoints", s.endpoints)
        .member_u64("cli_commands", s.cli_commands)
        .member_u64("queue_consumers", s.queue_consumers)
        .member_u64("inbound", s.inbound)
        .member_u64("outbound", s.outbound)
        .end_object();
  }
  w.end_array().key("links").begin_array();
  for (const ServiceLink& l : links)
    w.begin_object()
        .member("from", l.from)
        .member("to", l.to)
        .member("mechanism", l.mechanism)
        .member("channel", l.channel)
        .member_u64("count", l.count)
        .member("confidence", l.confidence)
        .member("example_from_qname", l.example_from_qname)
        .member("example_to_qname", l.example_to_qname)
        .end_object();
  w.end_array().member_u64("self_links", self_links).member_u64("unlocated_nodes", unlocated_nodes).end_object();
  return w.take();
}

}  // namespace tarv_engine::arch
