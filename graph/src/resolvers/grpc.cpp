#include "graph/src/resolvers/grpc.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/rpc_package.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "graph/src/resolvers/nodes_by_kind.h"

namespace tarv_graph::resolvers {

namespace grpc {

namespace {

using Tokens = std::vector<std::string_view>;
using Package = std::optional<std::string>;

// Whether `needle` occurs as a contiguous run in `hay`; an empty needle
// occurs nowhere.
template <typename Eq>
bool occurs(const Tokens& needle, const Tokens& hay, Eq eq) {
  if (needle.empty() || needle.size() > hay.size()) return false;
  for (size_t start = 0; start + needle.size() <= hay.size(); ++start) {
    bool all = true;
    for (size_t i = 0; i < needle.size() && all; ++i) all = eq(needle[i], hay[start + i]);
    if (all) return true;
  }
  return false;
}

bool occurs_in_any(const Tokens& needle, const std::vector<Tokens>& lists, bool ignore_case) {
  return std::any_of(lists.begin(), lists.end(), [&](const Tokens& hay) {
    return ignore_case ? occurs(needle, hay, tarv_core::ascii::iequals)
                       : occurs(needle, hay, [](std::string_view a, std::string_view b) { return a == b; });
  });
}

std::optional<int> score(const Package& p, const std::vector<GrpcTarget>& targets, const std::vector<Tokens>& lists) {
  for (const auto& t : targets) {
    if (t.package != p) continue;
    std::optional<std::string_view> go;
    if (t.go_package) go = std::string_view(*t.go_package).substr(0, t.go_package->find(';'));
    for (const auto& option : {go, t.java_package ? std::optional<std::string_view>(*t.java_package) : std::nullopt,
                               t.csharp_namespace ? std::optional<std::string_view>(*t.csharp_namespace)
                                                  : std::nullopt}) {
      if (option && occurs_in_any(path_tokens(*option), lists, false)) return 1;
    }
  }
  if (p && occurs_in_any(path_tokens(*p), lists, true)) return 2;
  return std::nullopt;
}

Narrowed with_packages(const std::vector<GrpcTarget>& targets, const std::vector<Package>& packages) {
  Narrowed out;
  for (const auto& t : targets)
    if (std::find(packages.begin(), packages.end(), t.package) != packages.end()) out.targets.push_back(&t);
  return out;
}

}  // namespace

std::vector<Candidate> grpc_candidate_keys(std::string_view name) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    if (dot > start) pieces.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  auto join = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out.push_back('.');
      out.append(pieces[i]);
    }
    return out;
  };
  std::vector<Candidate> out;
  for (size_t i = pieces.size(); i >= 1; --i) out.push_back({join(i), std::nullopt});
  if (pieces.size() > 1) out.push_back({std::string(pieces.back()), join(pieces.size() - 1)});
  return out;
}

std::optional<ServerHit> pair_servers(std::vector<Candidate> candidates, const ServiceIndex& index) {
  for (auto& c : candidates) {
    auto it = index.find(c.key);
    if (it != index.end() && !it->second.empty()) return ServerHit{&it->second, std::move(c.package_hint)};
  }
  return std::nullopt;
}

std::vector<std::string_view> path_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && (tarv_core::ascii::is_alnum(text[i]) || text[i] == '_')) continue;
    if (i > start) out.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

PackagePick pick_targets(const std::vector<GrpcTarget>& targets, const std::optional<std::string>& package_hint,
                         const std::vector<std::vector<std::string>>& evidence) {
  std::vector<Package> packages;
  for (const auto& t : targets) packages.push_back(t.package);
  std::sort(packages.begin(), packages.end());  // absent first, then by bytes
  packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
  if (packages.size() < 2) return Unsplit{};
  if (package_hint) {
    if (std::find(packages.begin(), packages.end(), package_hint) != packages.end())
      return with_packages(targets, {package_hint});
    return Ambiguous{};
  }
  std::vector<Package> chosen;
  for (const auto& imports : evidence) {
    std::vector<Tokens> lists;
    for (const auto& text : imports) lists.push_back(path_tokens(text));
    std::optional<int> best;
    const Package* winner = nullptr;
    bool tie = false;
    for (const auto& p : packages) {
      auto s = score(p, targets, lists);
      if (!s) continue;
      if (!best || *s < *best) {
        best = s;
        winner = &p;
        tie = false;
      } else if (*s == *best) {
        tie = true;
      }
    }
    if (winner != nullptr && !tie && std::find(chosen.begin(), chosen.end(), *winner) == chosen.end())
      chosen.push_back(*winner);
  }
  if (chosen.empty()) return Ambiguous{};
  return with_packages(targets, chosen);
}

}  // namespace grpc

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace naming = tarv_code_domain::naming;
namespace cells = tarv_code_domain::cells;
using grpc::GrpcTarget;

// The `imports` of a node's readable RPC_PACKAGE cells, empty lists left out.
std::vector<std::vector<std::string>> import_evidence(const view::NodeRef& node) {
  std::vector<std::vector<std::string>> out;
  for (const auto& cell : node.cells()) {
    auto parsed = cells::read<cells::RpcPackage>(cell);
    if (parsed && !parsed->imports.empty()) out.push_back(std::move(parsed->imports));
  }
  return out;
}

// The text after `prefix` of a node's qname route (owner split off), when the
// node is of `kind` and its route starts with the prefix.
std::optional<std::string_view> routed_name(const view::NodeRef& node, tarv_core::NodeKindId kind,
                                            std::string_view prefix) {
  if (node.kind() != kind) return std::nullopt;
  const std::optional<std::string_view> q = node.qname_if();
  if (!q) return std::nullopt;
  std::string_view route = tarv_code_domain::endpoint::split_owner(*q).route;
  if (!route.starts_with(prefix)) return std::nullopt;
  return route.substr(prefix.size());
}

namespace ec = tarv_code_domain::edge_category;

// The declaration a GRPC_SERVICE node named `name` stands for: the package
// and options of its readable RPC_PACKAGE cells (the first cell's, each
// missing option from a later one), else the package its qualified name
// gives; the project owning its positions, unless they fall in several.
GrpcTarget service_target(const view::NodeRef& node, RepoId repo, std::string_view name,
                          const host::ProjectFiles& projects, host::Owners& owners) {
  std::optional<cells::RpcPackage> cell;
  for (const auto& c : node.cells()) {
    auto parsed = cells::read<cells::RpcPackage>(c);
    if (!parsed) continue;
    if (!cell) {
      cell = std::move(parsed);
      continue;
    }
    if (!cell->go_package) cell->go_package = std::move(parsed->go_package);
    if (!cell->java_package) cell->java_package = std::move(parsed->java_package);
    if (!cell->csharp_namespace) cell->csharp_namespace = std::move(parsed->csharp_namespace);
  }
  GrpcTarget target;
  if (cell) {
    target.package = cell->package;
    target.go_package = cell->go_package;
    target.java_package = cell->java_package;
    target.csharp_namespace = cell->csharp_namespace;
  }
  const size_t last_dot = name.rfind('.');
  if (!target.package && last_dot != std::string_view::npos) target.package = std::string(name.substr(0, last_dot));

  std::set<std::optional<std::string_view>> answers;
  for (const auto& c : node.cells()) {
    auto file = cells::stored_position_file(c);
    if (file) answers.insert(projects.owner_of(repo, *file));
  }
  if (answers.size() == 1 && *answers.begin()) target.owner = owners.intern(host::owner_spelling(**answers.begin()));
  target.owner_split = answers.size() > 1;
  target.node = node.id();
  target.repo = repo;
  target.confidence = node.confidence();
  return target;
}

struct ServiceCounts {
  uint64_t services = 0, qualified = 0;
};

// Every GRPC_SERVICE under its full name and, when the name is qualified,
// under its bare name too.
grpc::ServiceIndex index_services(const merged::MergedGraph& graph, const host::ProjectFiles& projects,
                                  host::Owners& owners, ServiceCounts& counts) {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  grpc::ServiceIndex index;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    for (uint32_t at : kinds->positions(r, nk::GRPC_SERVICE)) {
      const view::NodeRef node = view.node_at(r, at);
      const std::optional<std::string_view> q = node.qname_if();
      if (!q || !q->starts_with(naming::kGrpcServicePrefix)) continue;
      const std::string_view name = q->substr(naming::kGrpcServicePrefix.size());
      GrpcTarget target = service_target(node, view.repo_of(r), name, projects, owners);
      ++counts.services;
      const size_t last_dot = name.rfind('.');
      const std::string_view bare = last_dot == std::string_view::npos ? name : name.substr(last_dot + 1);
      if (bare != name) {
        ++counts.qualified;
        index[std::string(bare)].push_back(target);
      }
      index[std::string(name)].push_back(std::move(target));
    }
  }
  return index;
}

struct ClientCounts {
  uint64_t clients = 0, dropped_ambiguous = 0, narrowed_by_package = 0, narrowed_by_host = 0;
};

// One GRPC_CALLS edge from every client to each service it pairs with: the
// services its package evidence picks, else every service of its name,
// narrowed by the hosts its call sites name where that helps; a client whose
// package stays ambiguous pairs only when the hosts leave one package.
std::vector<tarv_core::Edge> pair_clients(const merged::MergedGraph& graph, const grpc::ServiceIndex& index,
                                          host::Owners& owners, RuleTally& tally, ClientCounts& counts) {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  absl::flat_hash_map<NodeId, std::vector<const tarv_core::Cell*>> client_hits;
  for (size_t r = 0; r < view.graph_count(); ++r)
    for (uint32_t at : kinds->positions(r, nk::GRPC_CLIENT)) {
      const view::NodeRef node = view.node_at(r, at);
      auto& hits = client_hits[node.id()];
      for (const auto& c : node.cells())
        if (c.cell_type == tarv_code_domain::cell_type::ENDPOINT_HIT) hits.push_back(&c);
    }
  std::optional<host::AliasMap> alias_index;
  auto narrow_hosts = [&](NodeId client, std::vector<GrpcTarget>& list) {
    if (list.size() <= 1) return false;
    if (std::any_of(list.begin(), list.end(), [](const GrpcTarget& t) { return t.owner_split; })) return false;
    auto it = client_hits.find(client);
    if (it == client_hits.end()) return false;
    auto hosts = host::hit_hosts(std::span<const tarv_core::Cell* const>(it->second));
    if (!hosts) return false;
    if (!alias_index) alias_index = host::build_service_alias_index(view, owners, kinds.get()).aliases;
    return host::narrow_by_host(*alias_index, hosts, list) != host::NarrowOutcome::Unchanged;
  };

  std::vector<tarv_core::Edge> client_edges;
  LinkedPairs linked;
  // The clients in node order, as the kind index holds them.
  for (size_t r = 0; r < view.graph_count(); ++r)
    for (uint32_t at : kinds->positions(r, nk::GRPC_CLIENT)) {
      const view::NodeRef node = view.node_at(r, at);
      auto name = routed_name(node, nk::GRPC_CLIENT, naming::kGrpcClientPrefix);
      if (!name) continue;
      ++counts.clients;
      auto hit = grpc::pair_servers(grpc::grpc_candidate_keys(*name), index);
      if (!hit) continue;
      auto pick = grpc::pick_targets(*hit->targets, hit->package_hint, import_evidence(node));
      std::vector<GrpcTarget> list;
      std::string_view rule;
      if (std::holds_alternative<grpc::Narrowed>(pick)) {
        for (const auto* t : std::get<grpc::Narrowed>(pick).targets) list.push_back(*t);
        rule = "narrowed";
        ++counts.narrowed_by_package;
      } else if (std::holds_alternative<grpc::Unsplit>(pick)) {
        list = *hit->targets;
        if (narrow_hosts(node.id(), list)) {
          rule = "host";
          ++counts.narrowed_by_host;
        } else {
          rule = "all";
        }
      } else {
        list = *hit->targets;
        bool one_package = narrow_hosts(node.id(), list) &&
                           std::all_of(list.begin(), list.end(),
                                       [&](const GrpcTarget& t) { return t.package == list.front().package; });
        if (!one_package) {
          ++counts.dropped_ambiguous;
          continue;
        }
        rule = "host";
        ++counts.narrowed_by_host;
      }
      for (const auto& t : list) {
        if (!linked.insert({node.id(), t.node}).second) continue;
        client_edges.push_back(tarv_core::Edge{node.id(), t.node, ec::GRPC_CALLS, weaker(node.confidence(), t.confidence), {}}
                                   .with_cell(tally.cell(rule)));
      }
    }
  return client_edges;
}

// One HANDLED_BY edge from every service to each server implementation that
// pairs with it (an ambiguous package pairs nothing); adds the
// "[grpc-server]" line to `out`.
std::vector<tarv_core::Edge> pair_server_impls(const merged::MergedGraph& graph, const grpc::ServiceIndex& index,
                                               RuleTally& tally, ResolverOutput& out) {
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  uint64_t matched = 0, unmatched = 0;
  absl::flat_hash_set<NodeId> handled, matched_services;
  std::vector<tarv_core::Edge> server_edges;
  LinkedPairs linked;
  for (size_t r = 0; r < view.graph_count(); ++r)
    for (uint32_t at : kinds->positions(r, nk::GRPC_SERVER)) {
      const view::NodeRef node = view.node_at(r, at);
      if (!handled.insert(node.id()).second) continue;
      auto name = routed_name(node, nk::GRPC_SERVER, naming::kGrpcServerPrefix);
      if (!name) continue;
      auto hit = grpc::pair_servers(grpc::grpc_candidate_keys(*name), index);
      if (!hit) {
        ++unmatched;
        continue;
      }
      auto pick = grpc::pick_targets(*hit->targets, hit->package_hint, import_evidence(node));
      std::vector<const GrpcTarget*> list;
      std::string_view rule = "server_all";
      if (std::holds_alternative<grpc::Ambiguous>(pick)) {
        ++unmatched;
        continue;
      }
      if (auto* narrowed = std::get_if<grpc::Narrowed>(&pick)) {
        list = std::move(narrowed->targets);
        rule = "server_narrowed";
      } else {
        for (const auto& t : *hit->targets) list.push_back(&t);
      }
      if (list.empty()) {
        ++unmatched;
        continue;
      }
      ++matched;
      for (const auto* t : list) {
        matched_services.insert(t->node);
        if (!linked.insert({t->node, node.id()}).second) continue;
        server_edges.push_back(tarv_core::Edge{t->node, node.id(), ec::HANDLED_BY, weaker(node.confidence(), t->confidence), {}}
                                   .with_cell(tally.cell(rule)));
      }
    }
  if (!handled.empty())
    out.linef("[grpc-server] {} impls matched ({} services, {} unmatched)", matched, matched_services.size(),
              unmatched);
  return server_edges;
}

}  // namespace

void GrpcStackResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  host::Owners owners;
  const host::ProjectFiles projects = host::ProjectFiles::of(view::GraphView(graph), nodes_by_kind(graph).get());
  ServiceCounts services;
  const grpc::ServiceIndex index = index_services(graph, projects, owners, services);

  RuleTally tally("grpc", std::array<std::string_view, 5>{"all", "narrowed", "host", "server_all", "server_narrowed"});
  ClientCounts clients;
  std::vector<tarv_core::Edge> client_edges = pair_clients(graph, index, owners, tally, clients);
  if (clients.clients != 0 || services.services != 0)
    out.linef(
        "[grpc-index] {} services ({} qualified, {} bare) -> {} edges, {} dropped ambiguous, {} narrowed by package "
        "evidence, {} narrowed by host",
        services.services, services.qualified, services.services - services.qualified, client_edges.size(),
        clients.dropped_ambiguous, clients.narrowed_by_package, clients.narrowed_by_host);
  out.edges.insert(out.edges.end(), std::make_move_iterator(client_edges.begin()),
                   std::make_move_iterator(client_edges.end()));

  std::vector<tarv_core::Edge> server_edges = pair_server_impls(graph, index, tally, out);
  out.edges.insert(out.edges.end(), std::make_move_iterator(server_edges.begin()),
                   std::make_move_iterator(server_edges.end()));
  tally.report(out);
}

}  // namespace tarv_graph::resolvers
