#include "graph/src/resolvers/websocket.h"

#include <algorithm>
#include <set>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "graph/src/resolvers/nodes_by_kind.h"

namespace tarv_graph::resolvers {

namespace websocket {

namespace {

bool braced(std::string_view s) { return s.size() >= 2 && s.front() == '{' && s.back() == '}'; }

bool is_param(std::string_view s) {
  return (s.size() >= 2 && s.front() == ':') || braced(s) || (s.size() >= 3 && s.front() == '<' && s.back() == '>');
}

}  // namespace

std::vector<std::string> ws_segments(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  const std::string lower = tarv_core::unicode::to_lower(path);
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= lower.size()) {
    size_t slash = lower.find('/', start);
    if (slash == std::string::npos) slash = lower.size();
    if (slash > start) out.push_back(lower.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string_view rule_name(WsMatch m) {
  switch (m) {
    case WsMatch::Exact: return "exact";
    case WsMatch::Suffix: return "suffix";
    case WsMatch::Param: return "param";
    case WsMatch::Wildcard: return "wildcard";
  }
  return "exact";
}

std::optional<WsMatch> match_segments(const std::vector<std::string>& c, const std::vector<std::string>& h) {
  if (c.empty() || h.empty()) return std::nullopt;
  if ((h.size() == 1 && h[0] == "*") || (c.size() == 1 && c[0] == "*")) return std::nullopt;
  if (c == h) return WsMatch::Exact;
  const std::string& last = h.back();
  if (last.size() >= 2 && last.ends_with('*')) {
    if (c.size() != h.size() || !std::equal(h.begin(), h.end() - 1, c.begin())) return std::nullopt;
    if (!c.back().starts_with(std::string_view(last).substr(0, last.size() - 1))) return std::nullopt;
    return WsMatch::Wildcard;
  }
  if (std::any_of(h.begin(), h.end(), [](const std::string& s) { return is_param(s); }) ||
      std::any_of(c.begin(), c.end(), [](const std::string& s) { return braced(s); })) {
    if (c.size() != h.size()) return std::nullopt;
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] != h[i] && !is_param(h[i]) && !braced(c[i])) return std::nullopt;
    return WsMatch::Param;
  }
  const auto& shorter = c.size() <= h.size() ? c : h;
  const auto& longer = c.size() <= h.size() ? h : c;
  if (std::equal(shorter.begin(), shorter.end(), longer.end() - static_cast<std::ptrdiff_t>(shorter.size())))
    return WsMatch::Suffix;
  return std::nullopt;
}

}  // namespace websocket

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace naming = tarv_code_domain::naming;
using websocket::WsMatch;
using websocket::WsTarget;

struct Handler {
  std::vector<std::vector<std::string>> paths;
  std::optional<uint32_t> owner;
  NodeId node;
  RepoId repo;
  Confidence confidence;
  bool generic_path = false;
};

struct Client {
  std::vector<const tarv_core::Cell*> cells;
  std::string_view path;
  NodeId node;
  Confidence confidence;
};

// The HTTP routes that lead to a placeholder handler: through the functions
// that implement it, and through the callers of those functions.
struct RouteReach {
  absl::flat_hash_map<NodeId, std::vector<NodeId>> handler_fns;
  absl::flat_hash_map<NodeId, std::vector<std::string_view>> route_paths;
  absl::flat_hash_map<NodeId, std::vector<NodeId>> callers;

  static RouteReach build(const view::GraphsView& view) {
    RouteReach reach;
    for (size_t r = 0; r < view.graph_count(); ++r)
      for (const auto& edge : view.edges_of(r)) {
        if (edge.category != ec::HANDLED_BY) continue;
        const std::optional<tarv_core::NodeKindId> k = view.kind_in(r, edge.from);
        if (!k) continue;
        if (*k == nk::ROUTE) {
          const std::optional<std::string_view> q = view.qname_in(r, edge.from);
          if (!q) continue;
          std::string_view route = tarv_code_domain::endpoint::split_owner(*q).route;
          std::optional<std::string_view> path;
          if (route.starts_with("route:")) {
            path = route.substr(6);
          } else if (size_t blank = route.find(' '); blank != std::string_view::npos) {
            std::string_view rest = route.substr(blank + 1);
            if (rest.starts_with('/')) path = rest;
          }
          if (path) reach.route_paths[edge.to].push_back(*path);
        } else if (*k == nk::WS_HANDLER) {
          reach.handler_fns[edge.from].push_back(edge.to);
        }
      }
    absl::flat_hash_set<NodeId> fns;
    for (const auto& [handler, list] : reach.handler_fns) fns.insert(list.begin(), list.end());
    for (size_t r = 0; r < view.graph_count(); ++r)
      for (const auto& edge : view.edges_of(r))
        if (edge.category == ec::CALLS && edge.from != edge.to && fns.contains(edge.to))
          reach.callers[edge.to].push_back(edge.from);
    return reach;
  }

  std::set<std::string_view> paths_of(NodeId handler) const {
    std::set<std::string_view> out;
    auto add_paths = [&](NodeId f) {
      if (auto p = route_paths.find(f); p != route_paths.end()) out.insert(p->second.begin(), p->second.end());
    };
    auto fns = handler_fns.find(handler);
    if (fns == handler_fns.end()) return out;
    for (NodeId f : fns->second) {
      add_paths(f);
      if (auto c = callers.find(f); c != callers.end())
        for (NodeId caller : c->second) add_paths(caller);
    }
    return out;
  }
};

// The handlers a client path may match, so that a client is tested against
// a few handlers rather than all of them. A list can match a client only
// through its last segment (exact and suffix pairs end alike), or, when its
// last segment is a parameter or a prefix wildcard, at the client's length
// and at its first literal segment; a client with a braced segment matches
// only lists of its own length.
class HandlerIndex {
 public:
  explicit HandlerIndex(const std::vector<Handler>& handlers) {
    for (uint32_t i = 0; i < handlers.size(); ++i) {
      for (const auto& h : handlers[i].paths) {
        if (h.empty() || (h.size() == 1 && h[0] == "*")) continue;
        by_len_[h.size()].push_back(i);
        const std::string& last = h.back();
        const bool wildcard = last.size() >= 2 && last.ends_with('*');
        if (!wildcard && !websocket::is_param(last)) {
          by_last_[last].push_back(i);
          continue;
        }
        // A wildcard list matches its other segments exactly, a parameter
        // list its literal ones: either is keyed by the first it must match.
        const size_t scan = wildcard ? h.size() - 1 : h.size();
        size_t at = 0;
        if (!wildcard)
          while (at < scan && websocket::is_param(h[at])) ++at;
        if (at < scan)
          open_keyed_[key(h.size(), at, h[at])].push_back(i);
        else
          open_by_len_[h.size()].push_back(i);
      }
    }
  }

  // The candidate handlers of `c`, in handler order, each once.
  std::vector<uint32_t> candidates(const std::vector<std::string>& c) const {
    std::vector<uint32_t> out;
    if (c.empty()) return out;
    auto add = [&](const auto& map, const auto& k) {
      if (auto it = map.find(k); it != map.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    };
    if (std::any_of(c.begin(), c.end(), [](const std::string& s) { return websocket::braced(s); })) {
      add(by_len_, c.size());
    } else {
      add(by_last_, c.back());
      for (size_t at = 0; at < c.size(); ++at) add(open_keyed_, key(c.size(), at, c[at]));
      add(open_by_len_, c.size());
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  static std::string key(size_t len, size_t at, std::string_view seg) {
    return fmt::format("{}/{}/{}", len, at, seg);
  }
  absl::flat_hash_map<std::string, std::vector<uint32_t>> by_last_;
  absl::flat_hash_map<std::string, std::vector<uint32_t>> open_keyed_;
  absl::flat_hash_map<size_t, std::vector<uint32_t>> open_by_len_;
  absl::flat_hash_map<size_t, std::vector<uint32_t>> by_len_;
};

}  // namespace

void WebSocketStackResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  host::Owners owners;

  struct Raw {
    std::string_view path;
    NodeId node;
    RepoId repo;
    Confidence confidence;
    std::optional<uint32_t> owner;
  };
  std::vector<Raw> raws;
  absl::flat_hash_set<NodeId> seen_handlers;
  bool placeholder = false;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (uint32_t at : kinds->positions(r, nk::WS_HANDLER)) {
      const view::NodeRef node = view.node_at(r, at);
      const std::optional<std::string_view> q = node.qname_if();
      if (!q || !seen_handlers.insert(node.id()).second) continue;
      auto split = tarv_code_domain::endpoint::split_owner(*q);
      if (!split.route.starts_with(naming::kWsHandlerPrefix)) continue;
      std::optional<uint32_t> owner;
      if (split.owner) owner = owners.intern(*split.owner);
      std::string_view path = split.route.substr(naming::kWsHandlerPrefix.size());
      placeholder = placeholder || path == "ws" || path == "default";
      raws.push_back({path, node.id(), view.repo_of(r), node.confidence(), owner});
    }
  }
  std::optional<RouteReach> reach;
  if (placeholder) reach = RouteReach::build(view);
  std::vector<Handler> handlers;
  handlers.reserve(raws.size());
  for (const auto& raw : raws) {
    Handler h{{}, raw.owner, raw.node, raw.repo, raw.confidence, false};
    if (raw.path == "*") {
      h.generic_path = true;
    } else if (raw.path == "ws" || raw.path == "default") {
      for (std::string_view p : reach->paths_of(raw.node)) h.paths.push_back(websocket::ws_segments(p));
      h.generic_path = true;
    } else {
      h.paths.push_back(websocket::ws_segments(raw.path));
    }
    handlers.push_back(std::move(h));
  }

  std::vector<Client> clients;
  absl::flat_hash_map<NodeId, std::optional<size_t>> met;  // index, or none when rejected
  for (size_t r = 0; r < view.graph_count(); ++r)
    for (uint32_t at : kinds->positions(r, nk::WS_CLIENT)) {
      const view::NodeRef node = view.node_at(r, at);
      if (auto m = met.find(node.id()); m != met.end()) {
        if (m->second)
          for (const auto& c : node.cells()) clients[*m->second].cells.push_back(&c);
        continue;
      }
      const std::optional<std::string_view> q = node.qname_if();
      std::string_view route = q ? tarv_code_domain::endpoint::split_owner(*q).route : std::string_view();
      if (!q || !route.starts_with(naming::kWsClientPrefix)) {
        met[node.id()] = std::nullopt;
        continue;
      }
      met[node.id()] = clients.size();
      Client c{{}, route.substr(naming::kWsClientPrefix.size()), node.id(), node.confidence()};
      for (const auto& cell : node.cells()) c.cells.push_back(&cell);
      clients.push_back(std::move(c));
    }

  const HandlerIndex index(handlers);
  const uint64_t generic_handlers = static_cast<uint64_t>(
      std::count_if(handlers.begin(), handlers.end(), [](const Handler& h) { return h.generic_path; }));
  RuleTally tally("websocket",
                  std::array<std::string_view, 6>{"exact", "suffix", "param", "inherited", "wildcard", "host"});
  uint64_t pairs = 0, dropped_generic = 0, narrowed_by_host = 0;
  std::optional<host::AliasMap> alias_index;
  std::vector<tarv_core::Edge> edges;
  for (const auto& client : clients) {
    if (client.path == "*" || client.path == "ws" || client.path == "default") {
      dropped_generic += handlers.size();
      continue;
    }
    const auto c = websocket::ws_segments(client.path);
    std::vector<WsTarget> targets;
    // Every placeholder handler the client misses counts as dropped.
    uint64_t generic_matched = 0;
    for (uint32_t i : index.candidates(c)) {
      const Handler& h = handlers[i];
      std::optional<WsMatch> found;
      for (const auto& list : h.paths)
        if ((found = websocket::match_segments(c, list))) break;
      if (!found) continue;
      targets.push_back({h.owner, i, h.repo, *found});
      if (h.generic_path) ++generic_matched;
    }
    dropped_generic += generic_handlers - generic_matched;
    bool narrowed = false;
    if (targets.size() >= 2) {
      auto hosts = host::hit_hosts(std::span<const tarv_core::Cell* const>(client.cells));
      if (hosts) {
        if (!alias_index) alias_index = host::build_service_alias_index(view, owners, kinds.get()).aliases;
        narrowed = host::narrow_by_host(*alias_index, hosts, targets) != host::NarrowOutcome::Unchanged;
        if (narrowed) ++narrowed_by_host;
      }
    }
    for (const auto& t : targets) {
      const Handler& h = handlers[t.handler];
      std::string_view rule = narrowed ? "host" : h.generic_path ? "inherited" : websocket::rule_name(t.kind);
      edges.push_back(tarv_core::Edge{client.node, h.node, ec::WS_CONNECTS, weaker(client.confidence, h.confidence), {}}
                          .with_cell(tally.cell(rule)));
      ++pairs;
    }
  }
  out.edges.insert(out.edges.end(), std::make_move_iterator(edges.begin()), std::make_move_iterator(edges.end()));
  tally.report(out);
  if (pairs != 0 || dropped_generic != 0) {
    auto count = [&](std::string_view rule) {
      for (const auto& e : tally.entries())
        if (e.rule == rule) return e.count;
      return uint64_t{0};
    };
    out.linef(
        "[ws-resolve] {} pairs (exact={} suffix={} param={} inherited={} wildcard={} host={}) dropped-generic={} "
        "narrowed-by-host={}",
        pairs, count("exact"), count("suffix"), count("param"), count("inherited"), count("wildcard"), count("host"),
        dropped_generic, narrowed_by_host);
  }
}

}  // namespace tarv_graph::resolvers
