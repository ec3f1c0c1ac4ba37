#include "graph/src/cross_links.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "graph/src/resolvers/http_path.h"
#include "graph/src/view.h"

namespace tarv_graph::merged {

namespace ec = tarv_code_domain::edge_category;

namespace {

constexpr std::array<std::string_view, 14> kChannelPrefixes{
    "queue_producer:", "queue_consumer:", "grpc_client:", "grpc:",     "graphql_op:", "graphql_resolver:", "ws_client:",
    "event_emit:",     "cli_invoke:",     "data_entity:", "config:", "cron:",       "infra:",            "route:"};

bool symmetric(tarv_core::EdgeCategoryId c) {
  return c == ec::SHARES_SCHEMA || c == ec::SHARES_DATA_ENTITY || c == ec::SHARES_CRON_SCHEDULE ||
         c == ec::SHARES_CONFIG || c == ec::SHARES_INFRA_REF || c == ec::SHARES_DEPENDENCY || c == ec::CO_CHANGES;
}

struct Names {
  std::string_view qname;
  std::string_view name;
};

}  // namespace

std::string channel_of(std::string_view qname, std::string_view fallback) {
  std::string_view rest = tarv_code_domain::endpoint::split_owner(qname).route;
  if (auto endpoint = resolvers::http::parse_endpoint_qname(rest)) return endpoint->first + " " + endpoint->second;
  for (std::string_view prefix : kChannelPrefixes)
    if (rest.substr(0, prefix.size()) == prefix) return std::string(rest.substr(prefix.size()));
  return std::string(fallback.empty() ? rest : fallback);
}

namespace {

using Key = std::tuple<std::string, std::string, std::string, std::string>;
using Buckets = std::map<Key, CrossLink>;

// Cross edges are folded on the pool in blocks of this many, and the
// blocks' buckets merged in edge order.
constexpr size_t kBlock = 4096;

// Folds `edges`, those `take` keeps, into `buckets`.
template <class Take>
uint64_t fold_into(const view::GraphView& view, std::span<const Edge> edges, const ServiceOf& service_of,
                   const Take& take, Buckets& buckets) {
  // An end's names are its first record's graph's, looked up for the ends
  // of cross edges only.
  absl::flat_hash_map<NodeId, Names> names;
  auto names_of = [&](NodeId id) {
    auto [it, fresh] = names.try_emplace(id);
    if (fresh)
      if (const std::optional<view::NodeRef> n = view.node(id))
        it->second = Names{n->qname_if().value_or(std::string_view()), n->name_if().value_or(std::string_view())};
    return it->second;
  };
  uint64_t unplaced = 0;
  for (const Edge& e : edges) {
    if (!take(e.category)) continue;
    std::optional<std::string> from_service = service_of(e.from);
    std::optional<std::string> to_service = service_of(e.to);
    if (!from_service || !to_service) {
      ++unplaced;
      continue;
    }
    Names from = names_of(e.from), to = names_of(e.to);
    std::string channel;
    if (e.category == ec::CO_CHANGES) {
      channel = "history";
    } else {
      channel = channel_of(from.qname, from.name);
      if (channel.empty()) channel = channel_of(to.qname, to.name);
    }
    bool swap = symmetric(e.category) && *from_service > *to_service;
    if (swap) {
      std::swap(from_service, to_service);
      std::swap(from, to);
    }
    Key key{*from_service, *to_service, std::string(ec::name(e.category)), channel};
    auto [it, fresh] = buckets.try_emplace(std::move(key));
    CrossLink& link = it->second;
    if (fresh) {
      link.example_from_qname = std::string(from.qname);
      link.example_to_qname = std::string(to.qname);
      link.count = 1;
      link.confidence = e.confidence;
    } else {
      ++link.count;
      link.confidence = std::max(link.confidence, e.confidence);
    }
  }
  return unplaced;
}

// Folds the cross edges `take` keeps.
template <class Take>
CrossLinks fold(const MergedGraph& graph, const ServiceOf& service_of, Take&& take) {
  const view::GraphView view(graph);
  const std::vector<std::span<const Edge>> blocks = view::edge_blocks_of(view.cross_edges(), kBlock);
  struct Part {
    Buckets buckets;
    uint64_t unplaced = 0;
  };
  std::vector<Part> parts = tarv_core::pool::par_map_ordered(blocks, [&](std::span<const Edge> edges) {
    Part part;
    const view::GraphView own(graph);  // its row index fetched for this block alone
    part.unplaced = fold_into(own, edges, service_of, take, part.buckets);
    return part;
  });
  // A bucket an earlier block made keeps its example; the counts add up and
  // the weakest confidence holds.
  Buckets buckets;
  CrossLinks out;
  for (Part& part : parts) {
    out.unplaced += part.unplaced;
    buckets.merge(part.buckets);
    for (auto& [key, link] : part.buckets) {
      CrossLink& have = buckets.at(key);
      have.count += link.count;
      have.confidence = std::max(have.confidence, link.confidence);
    }
  }
  out.links.reserve(buckets.size());
  for (auto& [key, link] : buckets) {
    std::tie(link.from, link.to, link.mechanism, link.channel) = key;
    out.links.push_back(std::move(link));
  }
  return out;
}

}  // namespace

CrossLinks cross_links(const MergedGraph& graph, const ServiceOf& service_of) {
  CrossLinks out = fold(graph, service_of, [](tarv_core::EdgeCategoryId) { return true; });
  tarv_core::diag::linef("[cross-links] buckets={} unplaced={} cross_edges={}", out.links.size(), out.unplaced,
                         graph.cross_edges.size());
  return out;
}

CrossLinks cross_links(const MergedGraph& graph, const ServiceOf& service_of,
                       std::span<const tarv_core::EdgeCategoryId> only) {
  return fold(graph, service_of, [&](tarv_core::EdgeCategoryId c) {
    return std::find(only.begin(), only.end(), c) != only.end();
  });
}

}  // namespace tarv_graph::merged
