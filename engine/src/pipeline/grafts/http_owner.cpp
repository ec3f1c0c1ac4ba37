#include "engine/src/pipeline/grafts/http_owner.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "absl/container/flat_hash_map.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/grafts/record_kinds.h"
#include "engine/src/pipeline/grafts/rekey.h"
#include "engine/src/pipeline/steps/repo_labels.h"
#include "graph/src/build_tasks.h"

namespace tarv_engine::http_owner {

using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

namespace {

struct KindRow {
  Family family;
  std::string_view prefix;
};

// The kinds that take owners, their family and the qname prefix they need.
std::optional<KindRow> kind_row(tarv_core::NodeKindId kind) {
  switch (kind.value) {
    case nk::ROUTE.value:
    case nk::ENDPOINT.value:
      return KindRow{Family::Http, ""};
    case nk::QUEUE_PRODUCER.value:
    case nk::QUEUE_CONSUMER.value:
    case nk::WS_HANDLER.value:
    case nk::WS_CLIENT.value:
    case nk::GRAPHQL_RESOLVER.value:
    case nk::GRAPHQL_OPERATION.value:
    case nk::GRPC_CLIENT.value:
    case nk::GRPC_SERVER.value:
      return KindRow{Family::Channel, ""};
    case nk::RPC_PROCEDURE.value:
      return KindRow{Family::RpcEvent, "rpc:"};
    case nk::RPC_CALL.value:
      return KindRow{Family::RpcEvent, "rpc_call:"};
    case nk::EVENT_EMITTER.value:
      return KindRow{Family::RpcEvent, "event_emit:"};
    case nk::EVENT_HANDLER.value:
      return KindRow{Family::RpcEvent, "event_handle:"};
    default:
      return std::nullopt;
  }
}

MoveKind move_kind(tarv_core::NodeKindId kind, std::string_view old_qname) {
  switch (kind.value) {
    case nk::ROUTE.value:
      return old_qname.starts_with("page:") ? MoveKind::Page : MoveKind::Route;
    case nk::ENDPOINT.value:
      return MoveKind::Endpoint;
    case nk::QUEUE_PRODUCER.value:
    case nk::QUEUE_CONSUMER.value:
      return MoveKind::Queue;
    case nk::WS_HANDLER.value:
    case nk::WS_CLIENT.value:
      return MoveKind::WebSocket;
    case nk::GRAPHQL_RESOLVER.value:
    case nk::GRAPHQL_OPERATION.value:
      return MoveKind::GraphQl;
    case nk::GRPC_CLIENT.value:
    case nk::GRPC_SERVER.value:
      return MoveKind::Grpc;
    case nk::RPC_PROCEDURE.value:
    case nk::RPC_CALL.value:
      return MoveKind::Rpc;
    default:
      return MoveKind::Event;
  }
}

// The file of a node's own cells: its first POSITION cell with one, else its
// first ROUTE_METHOD or ENDPOINT_HIT cell with one.
std::optional<std::string> own_file(const tarv_core::Node& node) {
  for (const auto& c : node.cells)
    if (c.cell_type == ct::POSITION)
      if (auto f = arch::json_file(c)) return f;
  for (const auto& c : node.cells)
    if (c.cell_type == ct::ROUTE_METHOD || c.cell_type == ct::ENDPOINT_HIT)
      if (auto f = arch::json_file(c)) return f;
  return std::nullopt;
}

}  // namespace

Family family_of(MoveKind k) {
  if (k <= MoveKind::Endpoint) return Family::Http;
  if (k <= MoveKind::Grpc) return Family::Channel;
  return Family::RpcEvent;
}

OwnerIndex OwnerIndex::from_roots(std::span<const tarv_code_domain::project_roots::ProjectRoot> roots) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(roots.size());
  for (const auto& r : roots) pairs.emplace_back(r.dir.empty() ? "." : r.dir, r.ecosystem);
  const auto hosts = arch::platform_host_owners(pairs);
  std::set<std::string> dirs;
  for (const auto& r : roots)
    if (!r.dir.empty() && r.dir != "." && !hosts.contains(r.dir)) dirs.insert(r.dir);
  return OwnerIndex{{dirs.begin(), dirs.end()}};
}

std::optional<std::string_view> OwnerIndex::owner_of(std::string_view path) const {
  // A directory that holds the path is the path itself or the part before
  // one of its '/': one candidate for each length, the longest first.
  for (size_t end = path.size();; --end) {
    if (end == path.size() || path[end] == '/') {
      const std::string_view head = path.substr(0, end);
      auto it = std::lower_bound(dirs.begin(), dirs.end(), head,
                                 [](const std::string& d, std::string_view h) { return std::string_view(d) < h; });
      if (it != dirs.end() && *it == head) return std::string_view(*it);
    }
    if (end == 0) return std::nullopt;
  }
}

std::optional<std::string> module_file(const tarv_code_domain::FileParse& parse) {
  for (const auto& node : parse.nodes) {
    auto k = parse.nav.node_kinds.find(node.id);
    if (k == parse.nav.node_kinds.end() || k->second != nk::MODULE) continue;
    if (auto f = own_file(node)) return f;
  }
  return std::nullopt;
}

std::string owner_token(std::string_view owner) {
  std::string out;
  out.reserve(owner.size());
  size_t i = 0;
  while (i < owner.size()) {
    auto d = tarv_core::unicode::decode(owner, i);
    const size_t len = d.len ? d.len : 1;
    if ((d.ok && tarv_core::unicode::is_white_space(d.cp)) || owner[i] == '%') {
      for (size_t k = 0; k < len; ++k) fmt::format_to(std::back_inserter(out), "%{:02X}", static_cast<uint8_t>(owner[i + k]));
    } else {
      out.append(owner.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::vector<Move> plan_parse(const tarv_code_domain::FileParse& parse, const OwnerIndex& owners,
                             tarv_core::RepoId repo, Census& census) {
  std::vector<Move> moves;
  if (!build::grafts::holds_kind(parse.nav, [](tarv_core::NodeKindId k) { return kind_row(k).has_value(); }))
    return moves;
  absl::flat_hash_set<NodeId> handled;
  std::optional<std::optional<std::string>> mod_file;
  for (const auto& node : parse.nodes) {
    auto k = parse.nav.node_kinds.find(node.id);
    if (k == parse.nav.node_kinds.end()) continue;
    const auto row = kind_row(k->second);
    if (!row || !handled.insert(node.id).second) continue;
    if (row->family == Family::Http) census.http_seen.insert(node.id);
    auto q = parse.nav.node_qnames.find(node.id);
    if (q == parse.nav.node_qnames.end()) continue;
    const std::string_view qname = q.text();
    if (!qname.starts_with(row->prefix)) {
      census.declared.insert(node.id);
      continue;
    }
    if (tarv_code_domain::endpoint::split_owner(qname).owner) continue;
    std::optional<std::string> file = own_file(node);
    if (!file) {
      if (!mod_file) mod_file = module_file(parse);
      file = *mod_file;
    }
    if (!file) {
      auto& unplaced = row->family == Family::Http      ? census.http_unplaced
                       : row->family == Family::Channel ? census.channel_unplaced
                                                        : census.rpc_event_unplaced;
      unplaced.insert(node.id);
      continue;
    }
    auto owner = owners.owner_of(*file);
    if (!owner) continue;
    std::string new_qname = tarv_code_domain::endpoint::with_owner(qname, owner_token(*owner));
    NodeId new_id = NodeId::from_parts("code", repo, k->second, new_qname);
    moves.push_back(Move{std::move(new_qname), std::string(*owner), node.id, new_id, move_kind(k->second, qname)});
  }
  return moves;
}

OwnerStats qualify_repo(std::span<tarv_code_domain::FileParse*> parses, const OwnerIndex& owners,
                        tarv_core::RepoId repo) {
  OwnerStats st;
  if (owners.dirs.empty()) return st;
  // Each record is planned on the pool with a census of its own; the
  // censuses are sets, merged in record order.
  struct Planned {
    std::vector<Move> moves;
    Census census;
  };
  std::vector<Planned> planned = tarv_graph::build::tasks::map_indexed(parses.size(), 64, [&](size_t i) {
    Planned p;
    p.moves = plan_parse(*parses[i], owners, repo, p.census);
    return p;
  });
  Census census;
  std::vector<std::vector<Move>> plans;
  plans.reserve(parses.size());
  for (Planned& p : planned) {
    census.http_seen.insert(p.census.http_seen.begin(), p.census.http_seen.end());
    census.http_unplaced.insert(p.census.http_unplaced.begin(), p.census.http_unplaced.end());
    census.channel_unplaced.insert(p.census.channel_unplaced.begin(), p.census.channel_unplaced.end());
    census.rpc_event_unplaced.insert(p.census.rpc_event_unplaced.begin(), p.census.rpc_event_unplaced.end());
    census.declared.insert(p.census.declared.begin(), p.census.declared.end());
    plans.push_back(std::move(p.moves));
  }

  absl::flat_hash_map<NodeId, Family> families;
  for (const auto& plan : plans)
    for (const Move& m : plan) families.emplace(m.old_id, family_of(m.kind));

  // References from other files to a moved node follow it when its old id
  // moves to exactly one new id. Otherwise they stay behind: they are
  // counted, and edges and pending references that would dangle are dropped.
  absl::flat_hash_map<NodeId, std::optional<NodeId>> moved_to;
  for (const auto& plan : plans)
    for (const Move& m : plan) {
      auto [it, fresh] = moved_to.try_emplace(m.old_id, m.new_id);
      if (!fresh && it->second != m.new_id) it->second.reset();
    }
  uint64_t foreign[3] = {0, 0, 0};
  if (!families.empty()) {
    // One bit per value of an id's low 16 bits, set for the moved ids: most
    // references name no moved node, and a clear bit says so without a
    // lookup.
    std::vector<uint64_t> moved_bits(size_t{1} << 10);
    for (const auto& [id, family] : families) moved_bits[(id.value >> 6) & 1023] |= uint64_t{1} << (id.value & 63);
    auto may_move = [&](NodeId id) { return (moved_bits[(id.value >> 6) & 1023] >> (id.value & 63)) & 1; };
    // Each parse's references are its own and the maps are only read: the
    // parses are visited on the pool, their counts summed afterwards.
    using Counts = std::array<uint64_t, 3>;
    const std::vector<Counts> counts = tarv_graph::build::tasks::map_indexed(parses.size(), 64, [&](size_t i) {
      tarv_code_domain::FileParse* p = parses[i];
      Counts lost{0, 0, 0};
      // The record's own node ids, gathered only once a reference names a
      // moved node: most records name none.
      std::optional<absl::flat_hash_set<NodeId>> own;
      auto owns = [&](NodeId id) {
        if (!own) {
          own.emplace();
          own->reserve(p->nodes.size());
          for (const auto& n : p->nodes) own->insert(n.id);
        }
        return own->contains(id);
      };
      // Whether the reference survives; rewritten in place when it can follow.
      auto follow = [&](NodeId& id) {
        if (!may_move(id)) return true;
        auto f = families.find(id);
        if (f == families.end() || owns(id)) return true;
        if (const auto& to = moved_to.at(id)) {
          id = *to;
          return true;
        }
        ++lost[static_cast<size_t>(f->second)];
        return false;
      };
      std::erase_if(p->edges, [&](tarv_core::Edge& e) {
        const bool from = follow(e.from);
        const bool to = follow(e.to);
        return !(from && to);
      });
      std::erase_if(p->unresolved, [&](auto& u) { return !follow(u.from); });
      std::erase_if(p->calls, [&](auto& c) { return !follow(c.from); });
      return lost;
    });
    for (const Counts& c : counts)
      for (size_t k = 0; k < 3; ++k) foreign[k] += c[k];
  }

  absl::flat_hash_set<NodeId> by_kind[9];
  std::set<std::string> group_owners[3];
  std::vector<rekey::Rekey> batch;
  for (size_t i = 0; i < parses.size(); ++i) {
    batch.clear();
    for (const Move& m : plans[i]) batch.push_back({m.old_id, m.new_id, m.new_qname});
    rekey::rekey_nodes(*parses[i], batch);
    for (const Move& m : plans[i]) {
      by_kind[static_cast<size_t>(m.kind)].insert(m.new_id);
      group_owners[static_cast<size_t>(family_of(m.kind))].insert(m.owner);
    }
  }
  auto n = [&](MoveKind k) { return static_cast<uint64_t>(by_kind[static_cast<size_t>(k)].size()); };
  st.routes = n(MoveKind::Route);
  st.pages = n(MoveKind::Page);
  st.endpoints = n(MoveKind::Endpoint);
  st.queue = n(MoveKind::Queue);
  st.ws = n(MoveKind::WebSocket);
  st.graphql = n(MoveKind::GraphQl);
  st.grpc = n(MoveKind::Grpc);
  st.rpc = n(MoveKind::Rpc);
  st.event = n(MoveKind::Event);
  st.http_owners = group_owners[0].size();
  st.channel_owners = group_owners[1].size();
  st.rpc_event_owners = group_owners[2].size();
  st.http_seen = census.http_seen.size();
  st.http_unplaced = census.http_unplaced.size();
  st.channel_unplaced = census.channel_unplaced.size();
  st.rpc_event_unplaced = census.rpc_event_unplaced.size();
  st.declared = census.declared.size();
  st.http_foreign = foreign[0];
  st.channel_foreign = foreign[1];
  st.rpc_event_foreign = foreign[2];
  return st;
}

void OwnerStats::report(std::string_view repo) const {
  if (http_seen != 0)
    tarv_core::diag::linef("[http-owner] qualified routes={} endpoints={} pages={} over {} owners (unplaced={} "
                           "foreign={}) repo={}",
                           routes, endpoints, pages, http_owners, http_unplaced, http_foreign, repo);
  if (queue + ws + graphql + grpc + channel_unplaced + channel_foreign != 0)
    tarv_core::diag::linef("[channel-owner] qualified queue={} ws={} graphql={} grpc={} over {} owners (unplaced={} "
                           "foreign={}) repo={}",
                           queue, ws, graphql, grpc, channel_owners, channel_unplaced, channel_foreign, repo);
  if (rpc + event + declared + rpc_event_unplaced + rpc_event_foreign != 0)
    tarv_core::diag::linef("[channel-owner] qualified rpc={} event={} over {} owners (declared={} unplaced={} "
                           "foreign={}) repo={}",
                           rpc, event, rpc_event_owners, declared, rpc_event_unplaced, rpc_event_foreign, repo);
}

}  // namespace tarv_engine::http_owner
