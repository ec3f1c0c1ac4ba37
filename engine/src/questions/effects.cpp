#include "engine/src/questions/effects.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/answers/coverage.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/scope.h"
#include "engine/src/pipeline/steps/service_keying.h"
#include "engine/src/questions/names.h"
#include "engine/src/questions/serves.h"
#include "graph/src/edge_index.h"
#include "graph/src/view.h"

namespace tarv_engine::effects {

namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Result;

namespace {

const tarv_activation::profile::DomainTables& tables() { return tarv_activation::profile::code_tables(); }

std::string class_list() {
  std::vector<std::string_view> names;
  for (const auto& s : tables().effect_sinks) names.push_back(s.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

// The class filter in table spelling, each once, in the order first given.
Result<std::vector<std::string>> class_filter(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const auto& entry : given) {
    std::string_view e = tarv_core::unicode::trim(entry);
    if (e.empty()) continue;
    std::optional<std::string_view> match;
    for (const auto& s : tables().effect_sinks)
      if (e.size() == s.name.size() && tarv_core::ascii::lower(e) == s.name) match = s.name;
    if (!match)
      return Result<std::vector<std::string>>::failure(
          fmt::format("unknown effect class `{}`; valid: {}", e, class_list()));
    if (std::find(out.begin(), out.end(), *match) == out.end()) out.emplace_back(*match);
  }
  if (out.empty())
    return Result<std::vector<std::string>>::failure(
        fmt::format("effects: the class filter is empty; valid: {}", class_list()));
  return out;
}

std::optional<std::string> access_mode(const tarv_core::Edge& edge) {
  const tarv_core::Cell* c = edge.cell(ct::ACCESS_MODE);
  if (!c) return std::nullopt;
  auto text = tarv_code_domain::cells::stored_text(*c);
  if (!text || (*text != "read" && *text != "write" && *text != "read_write")) return std::nullopt;
  return std::string(*text);
}

void fold_mode(std::optional<std::string>& into, const std::optional<std::string>& m) {
  if (!m) return;
  if (!into)
    into = m;
  else if (*into != *m)
    into = "read_write";
}

void write_hop(tarv_core::json::Writer& w, const EffectHop& h) {
  w.begin_object().member("from_qname", h.from_qname).member("to_qname", h.to_qname).member("category", h.category);
  w.member_or_null("site_file", h.site_file);
  w.member_or_null("site_line", h.site_line);
  w.end_object();
}

void write_target(tarv_core::json::Writer& w, const EffectTarget& t) {
  w.begin_object().member("qname", t.qname).member("kind", t.kind).member("category", t.category).key("file");
  w.value_or_null(t.file);
  w.member_or_null("line", t.line);
  w.end_object();
}

void write_row(tarv_core::json::Writer& w, const EffectRow& r) {
  w.begin_object().member("class", r.class_name).member("qname", r.qname).member("name", r.name);
  w.member("kind", r.kind).key("file");
  w.value_or_null(r.file);
  w.member_or_null("line", r.line);
  w.member_or_null("mode", r.mode);
  w.member_u64("depth", r.depth).member("seed", r.seed).key("via_config");
  w.value_or_null(r.via_config);
  w.member_u64("services_crossed", r.services_crossed).key("downstream").begin_array();
  for (const auto& t : r.downstream) write_target(w, t);
  w.end_array().key("path").begin_array();
  for (const auto& h : r.path) write_hop(w, h);
  w.end_array().member("tier", r.tier).key("external_hosts").begin_array();
  for (const auto& h : r.external_hosts) w.string(h);
  w.end_array().end_object();
}

struct Seeds {
  std::vector<std::string> names;
  std::vector<NodeId> resolved;
  std::vector<std::string> unresolved;
  std::vector<std::string> candidates;  // of the first name that did not resolve
  std::vector<NodeId> config;
  absl::flat_hash_map<NodeId, NodeId> via;  // reader -> key
  std::vector<NodeId> walk;                 // sorted by qname, then id
  std::vector<std::string> walk_qnames;
};

void resolve_seeds(const MergedGraph& graph, const NodeInfoMap& info, questions::QnameMemo& qnames, Seeds& s) {
  for (const auto& name : s.names) {
    find::FindOptions options;
    options.top_k = 3;
    auto rows = find::search(graph, name, options).rows;
    if (!rows.empty() && questions::is_exact(rows.front())) {
      s.resolved.push_back(rows.front().id);
      continue;
    }
    if (s.unresolved.empty())
      for (const auto& r : rows) s.candidates.push_back(r.qname);
    s.unresolved.push_back(name);
  }
  for (NodeId id : s.resolved)
    if (auto it = info.find(id); it != info.end() && it->second.kind == nk::CONFIG_KEY) s.config.push_back(id);

  std::vector<NodeId> order;  // readers in the order they enter the via map
  if (!s.config.empty()) {
    absl::flat_hash_map<NodeId, std::vector<NodeId>> readers;
    for (NodeId k : s.config) readers.try_emplace(k);
    for (const auto& e : tarv_graph::view::GraphView(graph).edges())
      if (e.category == ec::READS_CONFIG)
        if (auto it = readers.find(e.to); it != readers.end()) it->second.push_back(e.from);
    for (NodeId k : s.config)
      for (NodeId r : readers.at(k))
        if (s.via.try_emplace(r, k).second) order.push_back(r);
  }
  absl::flat_hash_set<NodeId> config_set(s.config.begin(), s.config.end());
  absl::flat_hash_set<NodeId> taken;
  std::vector<std::pair<std::string, NodeId>> walk;
  auto take = [&](NodeId id) {
    if (taken.insert(id).second) walk.emplace_back(qnames.of(id), id);
  };
  for (NodeId id : s.resolved)
    if (!config_set.contains(id)) take(id);
  for (NodeId r : order) take(r);
  for (NodeId id : s.resolved) s.via.erase(id);
  std::sort(walk.begin(), walk.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.value < b.second.value;
  });
  for (auto& [q, id] : walk) {
    s.walk.push_back(id);
    s.walk_qnames.push_back(q);
  }
}

// What one pass over the edges tells about the hits.
struct HitEdges {
  absl::flat_hash_map<Hop, const tarv_core::Edge*> hop_site;
  absl::flat_hash_map<NodeId, std::optional<std::string>> mode;
  absl::flat_hash_map<NodeId, std::vector<std::pair<NodeId, EdgeCategoryId>>> receivers;
};

HitEdges scan_hit_edges(const MergedGraph& graph, const NodeInfoMap& info, const Walked& walked) {
  HitEdges out;
  absl::flat_hash_map<NodeId, size_t> sink_class;
  for (const auto& h : walked.hits) {
    sink_class.try_emplace(h.node, h.class_index);
    for (const auto& hop : h.path) out.hop_site.try_emplace(hop, nullptr);
  }
  // Every question here is about the edges leaving a few nodes (a hop's
  // source, an expanded node, a sink), read from the graph's grouping of its
  // edges by source, each group in edge order.
  const auto by_source = tarv_graph::edge_index::edges_by_source(graph);
  for (auto& [hop, site] : out.hop_site)
    for (const tarv_core::Edge* e : by_source->from(std::get<0>(hop)))
      if (e->to == std::get<1>(hop) && e->category == std::get<2>(hop)) {
        site = e;
        break;
      }
  // The mode folds to the same value whatever order the edges come in.
  for (NodeId from : walked.expanded)
    for (const tarv_core::Edge* e : by_source->from(from)) {
      auto sink = sink_class.find(e->to);
      if (sink == sink_class.end()) continue;
      auto kind = info.find(e->to);
      auto found = kind == info.end() ? std::nullopt : tables().effect_sink(kind->second.kind, e->category);
      if (found && found->second == sink->second) fold_mode(out.mode[e->to], access_mode(*e));
    }
  for (const auto& sink : sink_class)
    for (const tarv_core::Edge* e : by_source->from(sink.first)) {
      if (!is_flow_category(e->category)) continue;
      auto& list = out.receivers[e->from];
      std::pair<NodeId, EdgeCategoryId> p{e->to, e->category};
      if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    }
  return out;
}

uint64_t services_crossed(const Hit& hit, const answers::Locator& locator, const NodeInfoMap& info,
                          const arch::ServiceKeying& keying, const Labels& labels) {
  std::vector<std::string> services;
  for (const auto& [from, to, cat] : hit.path) {
    auto file = locator.file_of(from);
    auto it = info.find(from);
    if (!file || it == info.end()) continue;
    services.push_back(arch::service_of(*file, it->second.repo, keying, labels));
  }
  uint64_t n = 0;
  for (size_t i = 1; i < services.size(); ++i) n += services[i] != services[i - 1];
  return n;
}

std::optional<absence::Absence> explain_empty(const MergedGraph& graph, const answers::Locator& locator, const Seeds& s,
                                              const EffectsArgs& args,
                                              const std::optional<std::vector<std::string>>& filter,
                                              questions::QnameMemo& qnames, size_t all_rows, size_t before_scope,
                                              std::string_view query) {
  if (s.resolved.empty())
    return absence::unknown_symbol(graph, "effects", s.unresolved.front(), sink_mechanisms(), s.candidates);
  if (s.walk.empty()) {
    std::vector<std::string> keys;
    for (NodeId k : s.config) keys.push_back(fmt::format("`{}`", qnames.of(k)));
    return absence::empty(
        graph, "effects", query, "no_edges",
        fmt::format("no node reads {} in this graph (no READS_CONFIG edge into it)", fmt::join(keys, ", ")),
        {"READS_CONFIG"}, std::nullopt);
  }
  if (before_scope > 0 && args.scope) return absence::scope_emptied(graph, "effects", query, before_scope, *args.scope);
  if (all_rows > 0) {
    std::string what = !filter            ? "that writes"
                       : args.writes_only ? fmt::format("of class {} that writes", fmt::join(*filter, ", "))
                                          : fmt::format("of class {}", fmt::join(*filter, ", "));
    return absence::empty(graph, "effects", query, "no_match",
                          fmt::format("{} {} reached, none {}", all_rows, all_rows == 1 ? "effect" : "effects", what),
                          {}, std::nullopt);
  }
  return absence::empty(graph, "effects", query, "no_edges",
                        fmt::format("no effect sink is reachable from {} within {} {}", fmt::join(s.walk_qnames, ", "),
                                    args.depth, args.depth == 1 ? "hop" : "hops"),
                        sink_mechanisms(), one_language_file(locator, s.walk));
}

}  // namespace

std::string Effects::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().key("seeds").begin_array();
  for (const auto& s : seeds) w.string(s);
  w.end_array().key("effects").begin_array();
  for (const auto& r : effects) write_row(w, r);
  w.end_array().key("counts").begin_object();
  for (const auto& [k, v] : counts) w.member_u64(k, v);
  w.end_object().member_u64("writes", writes).key("unresolved").begin_array();
  for (const auto& u : unresolved) w.string(u);
  w.end_array().key("absence");
  absence::write_absence(w, absence);
  w.end_object();
  return w.take();
}

bool is_write(const EffectRow& row) { return row.class_name != "db" || (row.mode && *row.mode != "read"); }

SiteOf site_of(const answers::Locator& locator, const tarv_core::Edge& edge) {
  auto ev = tarv_code_domain::evidence::Evidence::of(edge);
  if (!ev) return {};
  if (!ev->line) return {ev->file, std::nullopt};
  std::optional<std::string> file = ev->file ? ev->file : locator.file_of(edge.from);
  if (!file) return {};
  return {file, int64_t(*ev->line) + 1};
}

std::optional<std::string> one_language_file(const answers::Locator& locator, const std::vector<NodeId>& ids) {
  std::optional<std::string> first;
  std::optional<std::string_view> language;
  for (NodeId id : ids) {
    auto file = locator.file_of(id);
    if (!file) continue;
    auto lang = coverage::ext_to_language(*file);
    if (!lang) return std::nullopt;
    if (!first) {
      first = *file;
      language = *lang;
    } else if (*lang != *language) {
      return std::nullopt;
    }
  }
  return first;
}

absl::flat_hash_map<NodeId, std::vector<std::string>> external_sinks(const MergedGraph& graph,
                                                                     const std::vector<Hit>& hits,
                                                                     const NodeInfoMap& info) {
  absl::flat_hash_map<NodeId, std::vector<const tarv_core::Cell*>> cells;
  for (const auto& h : hits)
    if (auto it = info.find(h.node); it != info.end() && it->second.kind == nk::ENDPOINT) cells.try_emplace(h.node);
  absl::flat_hash_map<NodeId, std::vector<std::string>> out;
  if (cells.empty()) return out;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes())
    if (auto it = cells.find(n.id()); it != cells.end())
      for (const auto& c : n.cells()) it->second.push_back(&c);
  for (const auto& [id, list] : cells)
    if (auto hosts = serves::external_hosts(list)) out.emplace(id, std::move(*hosts));
  return out;
}

Result<Effects> effects(const MergedGraph& graph, const Labels& labels, const std::vector<std::string>& names,
                        const EffectsArgs& args) {
  Seeds s;
  for (const auto& n : names) {
    std::string t(tarv_core::unicode::trim(n));
    if (!t.empty() && std::find(s.names.begin(), s.names.end(), t) == s.names.end()) s.names.push_back(std::move(t));
  }
  if (s.names.empty()) return Result<Effects>::failure("effects: no seed qname given");
  if (s.names.size() > kMaxSeeds)
    return Result<Effects>::failure(fmt::format("effects: {} seed names, more than the {} one answer takes; name fewer",
                                                s.names.size(), kMaxSeeds));
  std::optional<std::vector<std::string>> filter;
  if (args.classes) {
    auto f = class_filter(*args.classes);
    if (!f) return Result<Effects>::failure(f.error().message);
    filter = std::move(*f);
  }
  std::string query = fmt::format("{}", fmt::join(s.names, ", "));

  auto index = walk_index(graph, args.cross_service);
  const NodeInfoMap& info = index->info;
  answers::Locator locator(graph);
  questions::QnameMemo qnames(locator);
  resolve_seeds(graph, info, qnames, s);

  Walked walked;
  if (!s.walk.empty()) walked = walk(index->view, index->adjacency, s.walk, args.depth);
  HitEdges edges = scan_hit_edges(graph, info, walked);
  auto hosts = external_sinks(graph, walked.hits, info);
  // Keyed as the service map keys services, so a crossing here is a link there.
  auto keying = arch::default_keying(graph);

  struct Ranked {
    size_t class_index;
    EffectRow row;
    NodeId node;
  };
  std::vector<Ranked> ranked;
  for (const auto& hit : walked.hits) {
    auto at = locator.locate(hit.node);
    EffectRow row;
    row.class_name = std::string(hit.class_name);
    row.qname = std::move(at.qname);
    row.name = std::move(at.name);
    row.kind = std::move(at.kind);
    row.file = std::move(at.file);
    row.line = at.line;
    row.depth = hit.depth;
    for (const auto& hop : hit.path) {
      const auto& [from, to, cat] = hop;
      EffectHop h{qnames.of(from), qnames.of(to), std::string(ec::name(cat)), std::nullopt, std::nullopt};
      if (const tarv_core::Edge* e = edges.hop_site.at(hop)) {
        auto site = site_of(locator, *e);
        h.site_file = std::move(site.file);
        h.site_line = site.line;
      }
      row.path.push_back(std::move(h));
    }
    row.services_crossed = services_crossed(hit, locator, info, keying, labels);
    if (auto it = edges.receivers.find(hit.node); it != edges.receivers.end())
      for (const auto& [to, cat] : it->second) {
        auto t = locator.locate(to);
        row.downstream.push_back(
            EffectTarget{std::move(t.qname), std::move(t.kind), std::string(ec::name(cat)), std::move(t.file), t.line});
      }
    if (auto it = edges.mode.find(hit.node); it != edges.mode.end()) row.mode = it->second;
    row.seed = qnames.of(hit.seed);
    if (auto it = s.via.find(hit.seed); it != s.via.end()) row.via_config = qnames.of(it->second);
    if (auto it = hosts.find(hit.node); it != hosts.end()) row.external_hosts = it->second;
    ranked.push_back(Ranked{hit.class_index, std::move(row), hit.node});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.class_index != b.class_index) return a.class_index < b.class_index;
    if (a.row.depth != b.row.depth) return a.row.depth < b.row.depth;
    return a.row.qname < b.row.qname;
  });
  size_t all_rows = ranked.size();

  Effects out;
  std::vector<NodeId> nodes;  // each effect's node
  for (auto& r : ranked) {
    if (filter && std::find(filter->begin(), filter->end(), r.row.class_name) == filter->end()) continue;
    if (args.writes_only && !is_write(r.row)) continue;
    out.effects.push_back(std::move(r.row));
    nodes.push_back(r.node);
  }
  size_t before_scope = out.effects.size();
  if (args.scope) {
    const answers::Scope scope = answers::scope_of(graph, *args.scope);
    auto node = nodes.begin();
    std::erase_if(out.effects, [&](const EffectRow& r) {
      const NodeId id = *node++;
      return r.file && !answers::in_scope(locator, id, *r.file, scope);
    });
  }

  for (const auto& sink : tables().effect_sinks) out.counts[std::string(sink.name)] = 0;
  std::set<std::string> distinct_hosts;
  uint64_t external_rows = 0;
  for (const auto& r : out.effects) {
    ++out.counts[r.class_name];
    out.writes += is_write(r);
    if (!r.external_hosts.empty()) {
      ++external_rows;
      distinct_hosts.insert(r.external_hosts.begin(), r.external_hosts.end());
    }
  }
  uint64_t named = out.counts["db"] + out.counts["queue_produce"] + out.counts["http_call"] + out.counts["event_emit"];
  uint64_t kept = out.effects.size();
  tarv_core::diag::linef(
      "[effects] seeds={} reached={} effects={} (db={} queue_produce={} http_call={} event_emit={} other={}) "
      "writes={} config_seeds={}",
      s.walk.size(), walked.reached.size(), kept, out.counts["db"], out.counts["queue_produce"],
      out.counts["http_call"], out.counts["event_emit"], kept > named ? kept - named : 0, out.writes, s.config.size());
  if (external_rows > 0)
    tarv_core::diag::linef("[effects-external] sinks={} hosts={}", external_rows, distinct_hosts.size());

  if (out.effects.empty())
    out.absence = explain_empty(graph, locator, s, args, filter, qnames, all_rows, before_scope, query);
  out.seeds = std::move(s.walk_qnames);
  out.unresolved = std::move(s.unresolved);
  return out;
}

}  // namespace tarv_engine::effects
