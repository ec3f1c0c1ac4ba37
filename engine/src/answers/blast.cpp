#include "engine/src/answers/blast.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/blast_radius.h"
#include "activation/src/profile.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/scope.h"
#include "graph/src/edge_index.h"
#include "graph/src/view.h"

namespace tarv_engine::answers {

namespace {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;
using tarv_graph::blast::Reach;

void write_opt_file_line(tarv_core::json::Writer& w, const std::optional<std::string>& file,
                         const std::optional<int64_t>& line) {
  w.member_or_null("file", file);
  w.member_or_null("line", line);
}

std::string backticked(const std::string& s) { return "`" + s + "`"; }

std::string plural(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::vector<std::string> kind_mechanisms(tarv_core::NodeKindId kind) {
  switch (kind.value) {
    case nk::CLASS.value:
    case nk::INTERFACE.value:
    case nk::STRUCT.value: return {"IMPLEMENTS", "INHERITS_FROM", "INJECTS"};
    case nk::ROUTE.value:
    case nk::ENDPOINT.value: return {"HTTP_CALLS", "HANDLED_BY"};
    case nk::GRPC_SERVICE.value:
    case nk::GRPC_CLIENT.value:
    case nk::GRPC_SERVER.value: return {"GRPC_CALLS"};
    case nk::RPC_PROCEDURE.value:
    case nk::RPC_CALL.value: return {"RPC_CALLS"};
    case nk::QUEUE_CONSUMER.value:
    case nk::QUEUE_PRODUCER.value: return {"QUEUE_FLOWS"};
    case nk::GRAPHQL_RESOLVER.value:
    case nk::GRAPHQL_OPERATION.value: return {"GRAPHQL_CALLS"};
    case nk::WS_HANDLER.value:
    case nk::WS_CLIENT.value: return {"WS_CONNECTS"};
    case nk::EVENT_HANDLER.value:
    case nk::EVENT_EMITTER.value: return {"EVENT_FLOWS"};
    case nk::CLI_COMMAND.value:
    case nk::CLI_INVOCATION.value: return {"CLI_INVOKES"};
    case nk::DATABASE.value:
    case nk::CACHE.value:
    case nk::DATA_ENTITY.value: return {"ACCESSES_DATA"};
    case nk::CONFIG_KEY.value: return {"READS_CONFIG"};
    case nk::DOC_SECTION.value: return {"DOCUMENTS"};
    default: return {"CALLS"};
  }
}

void write_blast(tarv_core::json::Writer& w, const BlastRadius& r) {
  w.begin_object().key("seeds").begin_array();
  for (const auto& s : r.seeds) {
    w.begin_object().member("query", s.query).member_u64("id", s.id.value).member("qname", s.qname);
    w.member("kind", s.kind);
    write_opt_file_line(w, s.file, s.line);
    w.key("linked_seeds").begin_array();
    for (const auto& l : s.linked_seeds) w.string(l);
    w.end_array().end_object();
  }
  w.end_array().key("unresolved").begin_array();
  for (const auto& u : r.unresolved) w.string(u);
  w.end_array().key("results").begin_array();
  for (const auto& a : r.results) {
    w.begin_object().member_u64("id", a.id.value).member("qname", a.qname).member("name", a.name);
    w.member("kind", a.kind).member("reason", a.reason).member_u64("depth", a.depth);
    w.key("score").f64(a.score);
    w.member_bool("live", a.live);
    write_opt_file_line(w, a.file, a.line);
    w.member("seed", a.seed).end_object();
  }
  w.end_array().key("absence");
  absence::write_absence(w, r.absence);
  w.end_object();
}

std::string blast_json(const BlastRadius& r) {
  // A radius can hold tens of thousands of rows: with the text sized up
  // front it is not copied over and over as it grows. Each row's strings
  // plus its keys, punctuation and numbers; an escape or a long number
  // only grows it once more.
  size_t size = 512;
  for (const auto& s : r.seeds) {
    size += 128 + s.query.size() + s.qname.size() + s.kind.size() + (s.file ? s.file->size() : 0);
    for (const auto& l : s.linked_seeds) size += 3 + l.size();
  }
  for (const auto& u : r.unresolved) size += 3 + u.size();
  for (const auto& a : r.results)
    size += 160 + a.qname.size() + a.name.size() + a.kind.size() + a.reason.size() + (a.file ? a.file->size() : 0) +
            a.seed.size();
  tarv_core::json::Writer w;
  w.reserve(size);
  write_blast(w, r);
  return w.take();
}

std::optional<NodeId> resolve_seed(const MergedGraph& graph, std::string_view query,
                                   const std::optional<std::string>& scope) {
  std::vector<NodeId> candidates = graph.qnames_exact(query);
  if (candidates.empty()) candidates = graph.names_exact(query);
  auto primary = graph.pick_primary(candidates);
  if (!scope || candidates.size() < 2) return primary;
  const Scope resolved = scope_of(graph, *scope);
  Locator locator(graph);
  std::vector<NodeId> scoped;
  for (NodeId c : candidates) {
    auto file = locator.file_of(c);
    if (file && in_scope(locator, c, *file, resolved)) scoped.push_back(c);
  }
  auto chosen = scoped.empty() ? primary : graph.pick_primary(scoped);
  if (chosen && chosen != primary) {
    std::string qname = locator.locate(*chosen).qname;
    std::fprintf(stderr, "[scope] seed '%.*s' -> %s (%zu of %zu candidates in scope %s)\n",
                 static_cast<int>(query.size()), query.data(), qname.c_str(), scoped.size(), candidates.size(),
                 resolved.path.c_str());
  }
  return chosen;
}

BlastRadius radius(const MergedGraph& graph, const std::vector<std::pair<std::string, NodeId>>& seed_list,
                   std::vector<std::string> unresolved, const BlastOptions& options) {
  BlastRadius out;
  out.unresolved = std::move(unresolved);
  std::vector<std::pair<std::string, NodeId>> seeds;
  absl::flat_hash_set<NodeId> seen;
  for (const auto& s : seed_list)
    if (seen.insert(s.second).second) seeds.push_back(s);
  std::vector<NodeId> seed_ids;
  for (const auto& s : seeds) seed_ids.push_back(s.second);

  uint64_t reached = 0;
  uint64_t linked = 0;
  uint64_t dropped = 0;
  size_t before_scope = 0;
  size_t after_scope = 0;
  std::optional<Locator> locator;
  if (!seeds.empty()) {
    locator.emplace(graph);
    auto live = entrypoint_reachable_shared(graph);
    LiveFilter live_filter(*live);
    std::vector<const tarv_activation::blast::Filter*> filters;
    if (options.live_only) filters.push_back(&live_filter);
    auto hits = tarv_activation::blast::blast_radius_filtered(
        graph, seed_ids, static_cast<tarv_activation::algo::Walk>(options.direction), options.depth,
        tarv_activation::profile::code_tables(), filters);
    dropped = live_filter.dropped();
    reached = hits.size() + dropped;

    std::vector<std::vector<size_t>> links(seeds.size());
    if (seeds.size() >= 2 && options.depth >= 1) {
      absl::flat_hash_map<NodeId, size_t> index;
      for (size_t i = 0; i < seeds.size(); ++i) index.emplace(seeds[i].second, i);
      const auto& tables = tarv_activation::profile::code_tables();
      std::vector<std::set<size_t>> sets(seeds.size());
      auto by_source = tarv_graph::edge_index::edges_by_source(graph);
      for (size_t i = 0; i < seeds.size(); ++i)
        for (const tarv_core::Edge* e : by_source->from(seeds[i].second)) {
          if (e->from == e->to || !tables.carries(e->category)) continue;
          auto j = index.find(e->to);
          if (j == index.end()) continue;
          if (options.direction != Reach::Backward) sets[i].insert(j->second);
          if (options.direction != Reach::Forward) sets[j->second].insert(i);
        }
      for (size_t i = 0; i < seeds.size(); ++i) links[i].assign(sets[i].begin(), sets[i].end());
    }
    std::vector<std::string> seed_qnames;
    for (size_t i = 0; i < seeds.size(); ++i) {
      Located l = locator->locate(seeds[i].second);
      seed_qnames.push_back(l.qname);
      out.seeds.push_back(BlastSeed{seeds[i].first, l.id, l.qname, l.kind, l.file, l.line, {}});
    }
    for (size_t i = 0; i < seeds.size(); ++i)
      for (size_t j : links[i]) out.seeds[i].linked_seeds.push_back(seed_qnames[j]);
    absl::flat_hash_map<NodeId, size_t> seed_pos;
    for (size_t i = 0; i < seeds.size(); ++i) seed_pos.emplace(seeds[i].second, i);
    // Rows are located independently (a radius can hold tens of thousands),
    // in blocks on the pool; the blocks come back in hit order. Without a
    // scope to filter them, only the rows `top_k` keeps are located.
    size_t located = hits.size();
    if (!options.scope && options.top_k) located = static_cast<size_t>(std::min<uint64_t>(located, *options.top_k));
    constexpr size_t kBlock = 256;
    std::vector<size_t> starts;
    for (size_t at = 0; at < located; at += kBlock) starts.push_back(at);
    auto blocks = tarv_core::pool::par_map_ordered(starts, [&](size_t at) {
      std::vector<BlastAnswer> rows;
      rows.reserve(std::min(kBlock, located - at));
      for (size_t i = at; i < std::min(at + kBlock, located); ++i) {
        const auto& h = hits[i];
        Located l = locator->locate(h.node);
        auto sp = seed_pos.find(h.seed);
        rows.push_back(BlastAnswer{l.id, std::move(l.qname), std::move(l.name), std::move(l.kind),
                                   std::string(tarv_code_domain::edge_category::name(h.category)), h.depth, h.score,
                                   live->contains(h.node), std::move(l.file), l.line,
                                   sp == seed_pos.end() ? std::string() : seed_qnames[sp->second]});
      }
      return rows;
    });
    out.results.reserve(located);
    for (auto& block : blocks)
      for (auto& row : block) out.results.push_back(std::move(row));
    before_scope = hits.size();
    if (options.scope) {
      const Scope resolved = scope_of(graph, *options.scope);
      uint64_t unlocatable =
          apply_scope(out.results, *locator, resolved, [](const BlastAnswer& a) { return a.id; });
      log_scope("blast_radius", resolved.path, before_scope, out.results.size(), unlocatable);
    }
    after_scope = options.scope ? out.results.size() : hits.size();
    if (options.top_k && out.results.size() > *options.top_k) out.results.resize(*options.top_k);
    for (const auto& s : out.seeds) linked += s.linked_seeds.size();
  }
  std::string_view walk = tarv_graph::blast::reach_name(options.direction);
  std::fprintf(stderr, "[blast] seeds=%zu unresolved=%zu reached=%llu linked_seeds=%llu walk=%.*s\n",
               out.seeds.size(), out.unresolved.size(), static_cast<unsigned long long>(reached),
               static_cast<unsigned long long>(linked), static_cast<int>(walk.size()), walk.data());
  if (!out.results.empty()) return out;

  // Why the radius is empty.
  std::string query;
  std::string label;
  for (size_t i = 0; i < out.seeds.size(); ++i) {
    if (i) {
      query += ", ";
      label += ", ";
    }
    query += out.seeds[i].query;
    label += backticked(out.seeds[i].qname);
  }
  if (out.seeds.size() > 1) label = "any of " + label;
  auto finish = [&](std::string_view reason, const std::string& note, std::vector<std::string> mechanisms,
                    const std::optional<std::string>& file) {
    out.absence = absence::build(graph, query, reason, note, std::move(mechanisms), file);
    absence::log(*out.absence, "blast_radius");
  };
  if (out.seeds.empty() && out.unresolved.empty()) {
    finish("no_match", "no seed was given, so nothing is in radius", {}, std::nullopt);
  } else if (out.seeds.empty()) {
    find::FindOptions fo;
    fo.top_k = 3;
    auto found = find::search(graph, out.unresolved[0], fo);
    std::vector<std::string> qnames;
    for (const auto& r : found.rows) qnames.push_back(r.qname);
    out.absence = absence::unknown_symbol(graph, "blast_radius", out.unresolved[0], {}, qnames);
  } else if (options.depth == 0) {
    finish("no_match", "depth 0 follows no edge, so nothing is in radius of " + label, {}, std::nullopt);
  } else if (reached == 0) {
    std::string_view word = options.direction == Reach::Forward    ? "leaves"
                            : options.direction == Reach::Backward ? "reaches"
                                                                   : "touches";
    std::string note = "no carry edge " + std::string(word) + " " + label + " in this graph";
    std::vector<std::string> containers;
    std::vector<std::string> mechanisms;
    const tarv_graph::view::GraphView view(graph);
    for (const auto& s : out.seeds) {
      auto kind = view.kind_of(s.id);
      if (!kind) continue;
      if (*kind == nk::MODULE || *kind == nk::PACKAGE) containers.push_back(backticked(s.qname));
      for (auto& m : kind_mechanisms(*kind))
        if (std::find(mechanisms.begin(), mechanisms.end(), m) == mechanisms.end()) mechanisms.push_back(m);
    }
    if (!containers.empty()) {
      std::string joined;
      for (const auto& c : containers) joined += (joined.empty() ? "" : ", ") + c;
      note += "; " + joined + (containers.size() == 1 ? " is a container" : " are containers") +
              ": structural IMPORTS/CONTAINS/DEFINES are not carry edges, so seed a symbol inside it";
    }
    std::optional<std::string> file;
    bool mixed = false;
    for (const auto& s : out.seeds) {
      if (!s.file) continue;
      if (!file) file = s.file;
      else if (*file != *s.file) mixed = true;
    }
    if (mixed) file.reset();
    finish("no_edges", note, std::move(mechanisms), file);
  } else if (reached == dropped) {
    finish("no_match",
           plural(dropped, "node", "nodes") + " in radius of " + label +
               ", none reachable from an entry point (live_only)",
           {}, std::nullopt);
  } else if (after_scope > 0) {
    finish("no_match", "top_k 0 keeps none of the " + plural(after_scope, "row", "rows") + " in radius of " + label,
           {}, std::nullopt);
  } else {
    out.absence = absence::scope_emptied(graph, "blast_radius", query, before_scope, options.scope.value_or(""));
  }
  return out;
}

BlastRadius blast_radius(const MergedGraph& graph, const std::vector<std::string>& queries,
                         const BlastOptions& options) {
  std::vector<std::pair<std::string, NodeId>> seeds;
  std::vector<std::string> unresolved;
  absl::flat_hash_set<std::string_view> listed;  // views of `queries`
  for (const auto& q : queries) {
    if (auto id = resolve_seed(graph, q, options.scope)) {
      seeds.emplace_back(q, *id);
    } else if (listed.insert(q).second) {
      unresolved.push_back(q);
    }
  }
  return radius(graph, seeds, std::move(unresolved), options);
}

}  // namespace tarv_engine::answers
