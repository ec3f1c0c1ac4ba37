// Endpoint rows: client HTTP endpoints that reach no server, reach servers
// of several services, or whose path stayed unresolved (unless the endpoint
// is only the inside of a declared HTTP wrapper).
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/endpoint_hit.h"
#include "code-domain/src/naming/endpoint.h"
#include "core/src/ascii.h"
#include "engine/src/rules/gap_view.h"
#include "graph/src/resolvers/http_path.h"

namespace tarv_engine::gaps {

namespace {

// The longest project root of the repository that holds `file`.
std::optional<std::string> project_root_of(const View& v, RepoId repo, const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  auto it = v.projects.find(repo);
  if (it == v.projects.end()) return std::nullopt;
  std::optional<std::string> best;
  for (const std::string& r : it->second) {
    bool under = *file == r || (file->size() > r.size() && file->starts_with(r) && (*file)[r.size()] == '/');
    if (under && (!best || r.size() > best->size())) best = r;
  }
  return best;
}

void ambiguous(Collect& c, const NodeView& n, const std::vector<NodeId>& targets) {
  std::set<RepoId> repos;
  std::set<NodeId> distinct;
  std::set<std::pair<RepoId, std::optional<std::string>>> services;
  std::set<std::string> names;
  for (NodeId t : targets) {
    RepoId repo = c.repo_of(t);
    auto root = project_root_of(c.view, repo, c.locator.file_of(t));
    repos.insert(repo);
    distinct.insert(t);
    services.emplace(repo, root);
    names.insert(fmt::format("{} ({})", c.view.qname_or_unknown(t), c.label(repo)));
  }
  if (services.size() <= 1) return;
  size_t with_root = std::count_if(services.begin(), services.end(), [](const auto& s) { return s.second.has_value(); });
  std::string joined;
  for (const std::string& s : names) {
    if (!joined.empty()) joined += ", ";
    joined += s;
  }
  c.node_row("ambiguous_endpoint", n,
             fmt::format("targets={} repos={} projects={}: {}", distinct.size(), repos.size(), with_root, joined),
             "constants|route_prefix", "fact");
}

std::string_view short_name(std::string_view qname) {
  size_t p = qname.rfind("::");
  return p == std::string_view::npos ? qname : qname.substr(p + 2);
}

void unresolved(Collect& c, const NodeView& n, const std::vector<NodeId>& callers) {
  std::string owner = c.view.named(callers).value_or("(none)");
  auto w = c.wrappers.find(c.repo_of(n.id));
  bool wrapped = w != c.wrappers.end() && !callers.empty();
  std::set<std::string> calls;
  if (wrapped) {
    for (NodeId caller : callers) {
      auto hit = w->second.find(std::string(short_name(c.view.qname_or_unknown(caller))));
      if (hit == w->second.end()) {
        wrapped = false;
        break;
      }
      calls.insert(hit->second);
    }
  }
  if (wrapped) {
    if (!c.computes("wrapped_sink")) return;
    std::string joined;
    for (const std::string& s : calls) {
      if (!joined.empty()) joined += ", ";
      joined += s;
    }
    c.node_row("wrapped_sink", n, fmt::format("owner={}; wrapper={}", owner, joined), "none", "fact");
    return;
  }
  if (c.computes("unresolved_endpoint")) c.node_row("unresolved_endpoint", n, "owner=" + owner, "wrapper", "fact");
}

std::optional<std::string> host_of(std::span<const tarv_core::Cell> cells) {
  for (const tarv_core::Cell& cell : cells) {
    if (cell.cell_type != tarv_code_domain::cell_type::ENDPOINT_HIT) continue;
    auto hit = tarv_code_domain::cells::read<tarv_code_domain::cells::EndpointHit>(cell);
    if (!hit) continue;
    if (const std::string* h = hit->string("host")) return *h;
  }
  return std::nullopt;
}

void unpaired(Collect& c, const NodeView& n, std::string_view verb, std::string_view raw,
              const std::vector<NodeId>& callers) {
  if (provenance_is(n.cells, "external")) return;
  std::string path = tarv_graph::resolvers::http::normalise_http_path(raw);
  const ServerRoute* best = nullptr;
  std::string_view best_name;
  for (const ServerRoute& r : c.routes) {
    bool verb_ok = !r.verb || *r.verb == "ANY" || tarv_core::ascii::iequals(*r.verb, verb);
    if (!verb_ok || r.path == "/" || r.path.size() >= path.size() || !path.ends_with(r.path)) continue;
    std::string_view name = c.view.qname_or_unknown(r.node);
    if (!best || name < best_name || (name == best_name && r.node < best->node)) {
      best = &r;
      best_name = name;
    }
  }
  std::string_view suggest = "edge";
  if (raw.find("${") != std::string_view::npos || (path.size() >= 3 && path.starts_with("/{}")))
    suggest = "constants";
  else if (best)
    suggest = "route_prefix|edge";
  auto host = host_of(n.cells);
  std::string detail = "no HTTP_CALLS target";
  if (auto names = c.view.named(callers)) detail += "; caller=" + *names;
  if (host) detail += "; host=" + *host;
  if (best) detail += fmt::format("; suffix_of={} ({})", best_name, c.label(c.repo_of(best->node)));
  c.node_row("unpaired_endpoint", n, std::move(detail), suggest, host ? "heuristic" : "fact");
}

}  // namespace

void endpoint_rows(Collect& c, const NodeView& n) {
  std::string_view route = tarv_code_domain::endpoint::split_owner(n.qname).route;
  if (route.size() < 9 || !route.starts_with("endpoint:")) return;
  std::string_view rest = route.substr(9);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view verb = rest.substr(0, colon);
  std::string_view path = rest.substr(colon + 1);
  const auto& targets = list_of(c.view.http_out, n.id);
  const auto& callers = list_of(c.view.callers, n.id);
  if (!targets.empty()) {
    if (c.computes("ambiguous_endpoint")) ambiguous(c, n, targets);
    return;
  }
  if (path == "<unresolved>") {
    unresolved(c, n, callers);
    return;
  }
  if (c.computes("unpaired_endpoint")) unpaired(c, n, verb, path, callers);
}

}  // namespace tarv_engine::gaps
