#include "engine/src/flows/feature_flows.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "activation/src/traversal.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/confidence.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/scope.h"
#include "engine/src/flows/trace.h"
#include "graph/src/view.h"

namespace tarv_engine::feature_flows {

namespace algo = tarv_activation::algo;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using answers::Located;
using answers::Locator;
using tarv_core::Confidence;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;

std::optional<FlowGrouping> FlowGrouping::from_name(std::string_view text) {
  std::string t(tarv_core::unicode::trim(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t == "feature") return FlowGrouping(Feature);
  if (t == "entry") return FlowGrouping(Entry);
  return std::nullopt;
}

namespace {

// The kinds that start a feature flow: no components and no name rules.
constexpr NodeKindId kEntryKinds[] = {nk::ROUTE,        nk::GRPC_SERVICE,  nk::QUEUE_CONSUMER, nk::GRAPHQL_RESOLVER,
                                      nk::WS_HANDLER,   nk::EVENT_HANDLER, nk::CLI_COMMAND,    nk::CRON_JOB,
                                      nk::GRPC_SERVER,  nk::RPC_PROCEDURE};

// The categories along which a caller reaches an entry point.
constexpr EdgeCategoryId kCallerCategories[] = {ec::HTTP_CALLS,  ec::GRPC_CALLS,  ec::RPC_CALLS,
                                                ec::QUEUE_FLOWS, ec::EVENT_FLOWS, ec::WS_CONNECTS,
                                                ec::GRAPHQL_CALLS, ec::CLI_INVOKES, ec::CALLS, ec::INJECTS};

constexpr size_t kParentClimb = 16;

struct EntryNode {
  std::string_view name;
  std::string_view qname;
  NodeId id;
  NodeKindId kind;
};

using EdgeKey = std::tuple<uint64_t, uint64_t, uint32_t>;

// A map cut into shards by its keys' hashes. Each shard is filled by a task
// of its own that reads the whole input in order and takes only its keys,
// so every key sees its entries in input order, as one map filled in order
// would.
template <class Key, class Value>
class Shards {
 public:
  explicit Shards(size_t n) : maps_(std::max<size_t>(n, 1)) {}
  size_t size() const { return maps_.size(); }
  size_t shard_of(const Key& k) const {
    // The high bits: the low ones pick the slot within a shard.
    return static_cast<size_t>((absl::Hash<Key>{}(k) >> 40) % maps_.size());
  }
  absl::flat_hash_map<Key, Value>& shard(size_t i) { return maps_[i]; }
  const Value* find(const Key& k) const {
    const auto& m = maps_[shard_of(k)];
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
  }
  bool empty() const {
    return std::all_of(maps_.begin(), maps_.end(), [](const auto& m) { return m.empty(); });
  }

 private:
  std::vector<absl::flat_hash_map<Key, Value>> maps_;
};

int confidence_rank(std::string_view word) {
  if (word == "weak") return 0;
  if (word == "medium") return 1;
  return 2;
}

// The graph's tables the records read: each node's repository, each carry
// edge's confidence, each node's parent by DEFINES or CONTAINS and each
// node's data accesses. They depend on the graph alone, so they are made
// once per graph and kept with it.
struct EdgeTables {
  static constexpr size_t kShards = 4;
  Shards<NodeId, RepoId> repo{kShards};
  Shards<EdgeKey, Confidence> confidence{kShards};
  Shards<NodeId, std::pair<NodeId, EdgeCategoryId>> parent{kShards};
  Shards<NodeId, std::vector<NodeId>> access{kShards};

  static EdgeTables build(const MergedGraph& graph) {
    EdgeTables t;
    const tarv_graph::view::GraphView view(graph);
    // Each shard of the tables is filled by a task of its own.
    const auto carry = trace::carry_categories();
    std::vector<size_t> shards(kShards);
    for (size_t i = 0; i < kShards; ++i) shards[i] = i;
    tarv_core::pool::par_map_ordered(shards, [&](size_t i) {
      // The last record of an id names its repository.
      auto& repo = t.repo.shard(i);
      for (const tarv_graph::view::NodeRef n : view.nodes())
        if (t.repo.shard_of(n.id()) == i) repo[n.id()] = view.repo_of(n.graph());
      auto& confidence = t.confidence.shard(i);
      auto& parent = t.parent.shard(i);
      auto& access = t.access.shard(i);
      for (const auto& e : graph.all_edges()) {
        if (std::find(carry.begin(), carry.end(), e.category) != carry.end()) {
          const EdgeKey key{e.from.value, e.to.value, e.category.value};
          if (t.confidence.shard_of(key) == i) confidence.try_emplace(key, e.confidence);
        }
        if ((e.category == ec::DEFINES || e.category == ec::CONTAINS) && t.parent.shard_of(e.to) == i)
          parent.try_emplace(e.to, e.from, e.category);
        if (e.category == ec::ACCESSES_DATA && t.access.shard_of(e.from) == i) access[e.from].push_back(e.to);
      }
      return 0;
    });
    return t;
  }
};

// The per-answer context: the graph's tables and the caches of located rows
// and services.
class Ctx {
 public:
  Ctx(const MergedGraph& graph, const Labels& labels)
      : view_(graph),
        locator_(graph),
        keying_(trace::default_keying(graph)),
        labels_(labels),
        tables_(graph.derived().get<EdgeTables>("flows.feature.tables", graph.shape(),
                                                [&] { return EdgeTables::build(graph); })),
        repo_(tables_->repo),
        confidence_(tables_->confidence),
        parent_(tables_->parent),
        access_(tables_->access) {}

  const Locator& locator() const { return locator_; }
  const Located& located(NodeId id) {
    auto it = located_.find(id);
    if (it == located_.end()) it = located_.emplace(id, locator_.locate(id)).first;
    return it->second;
  }
  std::optional<NodeKindId> kind_of(NodeId id) const { return view_.kind_of(id); }
  const std::vector<NodeId>* access_of(NodeId id) const { return access_.find(id); }
  const std::pair<NodeId, EdgeCategoryId>* parent_of(NodeId id) const { return parent_.find(id); }

  std::optional<std::string> service_key(NodeId node) {
    if (auto it = services_.find(node); it != services_.end()) return it->second;
    std::optional<std::string> file = locator_.file_of(node);
    if (!file) {
      auto split = tarv_code_domain::endpoint::split_owner(located(node).qname);
      if (split.owner) file = std::string(*split.owner);
    }
    std::optional<std::string> service;
    if (file) {
      const RepoId* r = repo_.find(node);
      service = trace::service_of(*file, r ? *r : RepoId(0), keying_, no_labels_);
    }
    services_.emplace(node, service);
    return service;
  }

  bool cross(NodeId a, NodeId b) {
    if (!repo_.empty()) {
      const RepoId *ra = repo_.find(a), *rb = repo_.find(b);
      if ((ra == nullptr) != (rb == nullptr) || (ra && rb && *ra != *rb)) return true;
    }
    if (keying_.by_repo_or_dir()) return false;
    auto sa = service_key(a), sb = service_key(b);
    return sa && sb && *sa != *sb;
  }

  FlowStep step(NodeId node, uint64_t depth, std::optional<EdgeCategoryId> via, Confidence confidence, bool cross) {
    const Located& l = located(node);
    FlowStep s;
    s.qname = l.qname;
    s.kind = l.kind;
    s.file = l.file;
    s.line = l.line;
    if (via) s.via = std::string(ec::name(*via));
    s.confidence = std::string(tarv_core::confidence_text(confidence));
    s.cross_service = cross;
    s.depth = depth;
    if (const RepoId* r = repo_.find(node)) {
      if (keying_.by_repo_or_dir()) s.service = trace::service_of("", *r, trace::Keying::per_repo(), labels_);
      else s.service = service_key(node);
    }
    return s;
  }

  std::vector<std::pair<NodeId, FlowStep>> walk(trace::FlowWalker& walker, NodeId entry, algo::Walk direction,
                                                uint64_t hops) {
    std::vector<std::pair<NodeId, FlowStep>> out;
    for (const auto& r : walker.walk(entry, direction, hops)) {
      EdgeKey key = direction == algo::Walk::Forward ? EdgeKey{r.parent.value, r.node.value, r.category.value}
                                                     : EdgeKey{r.node.value, r.parent.value, r.category.value};
      const Confidence* c = confidence_.find(key);
      Confidence conf = c ? *c : Confidence::Weak;
      bool x = cross(r.parent, r.node);
      out.emplace_back(r.node, step(r.node, r.depth, r.category, conf, x));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      if (a.second.depth != b.second.depth) return a.second.depth < b.second.depth;
      if (a.second.qname != b.second.qname) return a.second.qname < b.second.qname;
      return a.first.value < b.first.value;
    });
    return out;
  }

 private:
  tarv_graph::view::GraphView view_;
  Locator locator_;
  trace::Keying keying_;
  const Labels& labels_;
  Labels no_labels_;
  std::shared_ptr<const EdgeTables> tables_;
  const Shards<NodeId, RepoId>& repo_;
  const Shards<EdgeKey, Confidence>& confidence_;
  const Shards<NodeId, std::pair<NodeId, EdgeCategoryId>>& parent_;
  const Shards<NodeId, std::vector<NodeId>>& access_;
  absl::flat_hash_map<NodeId, Located> located_;
  absl::flat_hash_map<NodeId, std::optional<std::string>> services_;
};

std::vector<EntryNode> collect_entries(const MergedGraph& graph) {
  std::vector<EntryNode> out;
  absl::flat_hash_set<NodeId> seen;
  for (const tarv_graph::view::NodeRef n : tarv_graph::view::GraphView(graph).nodes()) {
    const std::optional<tarv_core::NodeKindId> k = n.kind();
    if (!k) continue;
    if (std::find(std::begin(kEntryKinds), std::end(kEntryKinds), *k) == std::end(kEntryKinds)) continue;
    if (!seen.insert(n.id()).second) continue;
    out.push_back(EntryNode{n.name(), n.qname(), n.id(), *k});
  }
  return out;
}

bool by_qname_id(const EntryNode& a, const EntryNode& b) {
  if (a.qname != b.qname) return a.qname < b.qname;
  return a.id.value < b.id.value;
}

std::vector<std::pair<std::string, EntryNode>> keyed(const std::vector<EntryNode>& entries, FlowGrouping grouping) {
  std::vector<std::pair<std::string, EntryNode>> out;
  out.reserve(entries.size());
  if (grouping == FlowGrouping::Feature) {
    for (const auto& e : entries) out.emplace_back(feature_key(e.kind, e.qname, e.name), e);
    return out;
  }
  for (const auto& e : entries) {
    std::string key = slug_key(trace::flow_key(e.name));
    out.emplace_back(key.empty() ? "root" : std::move(key), e);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return by_qname_id(a.second, b.second);
  });
  std::set<std::string> given;
  for (auto& [key, e] : out) {
    if (given.insert(key).second) continue;
    for (uint64_t n = 2;; ++n) {
      std::string next = key + "-" + std::to_string(n);
      if (given.insert(next).second) {
        key = std::move(next);
        break;
      }
    }
  }
  return out;
}

struct SinkCandidate {
  NodeId data;
  NodeId from;
  bool fact;
  EdgeCategoryId via;
};

bool better_sink(const FlowSink& a, const FlowSink& b) {
  bool fa = a.tier == "FACT", fb = b.tier == "FACT";
  if (fa != fb) return fa;
  if (a.from != b.from) return a.from < b.from;
  return a.via < b.via;
}

std::vector<FlowSink> data_sources(Ctx& ctx, const std::vector<NodeId>& flow_nodes) {
  std::vector<SinkCandidate> candidates;
  absl::flat_hash_set<NodeId> seen;
  for (NodeId n : flow_nodes) {
    if (!seen.insert(n).second) continue;
    if (const auto* list = ctx.access_of(n))
      for (NodeId d : *list) candidates.push_back({d, n, true, ec::ACCESSES_DATA});
    if (ctx.kind_of(n) == nk::MODULE) continue;
    NodeId below = n;
    for (size_t links = 0; links < kParentClimb; ++links) {
      const auto* p = ctx.parent_of(below);
      if (!p) break;
      if (ctx.kind_of(p->first) == nk::MODULE) {
        if (const auto* list = ctx.access_of(p->first))
          for (NodeId d : *list) candidates.push_back({d, p->first, false, p->second});
        break;
      }
      below = p->first;
    }
  }
  std::map<std::string, FlowSink> sinks;
  for (const auto& c : candidates) {
    const Located& d = ctx.located(c.data);
    FlowSink s{d.qname, d.kind, std::string(ec::name(c.via)), c.fact ? "FACT" : "HEURISTIC",
               ctx.located(c.from).qname};
    auto [it, fresh] = sinks.try_emplace(s.qname, s);
    if (!fresh && better_sink(s, it->second)) it->second = std::move(s);
  }
  std::vector<FlowSink> out;
  for (auto& [_, s] : sinks) out.push_back(std::move(s));
  return out;
}

void write_step(tarv_core::json::Writer& w, const FlowStep& s) {
  w.begin_object().member("qname", s.qname).member("kind", s.kind).key("service");
  w.value_or_null(s.service);
  w.member_or_null("via", s.via);
  w.member("confidence", s.confidence)
      .member_bool("cross_service", s.cross_service)
      .member_u64("depth", s.depth)
      .key("file");
  w.value_or_null(s.file);
  w.member_or_null("line", s.line);
  w.end_object();
}

void write_sink(tarv_core::json::Writer& w, const FlowSink& s) {
  w.begin_object()
      .member("qname", s.qname)
      .member("kind", s.kind)
      .member("via", s.via)
      .member("tier", s.tier)
      .member("from", s.from)
      .end_object();
}

}  // namespace

std::vector<FeatureFlow> feature_flows(const MergedGraph& graph, const Labels& labels, const FlowOptions& options) {
  Ctx ctx(graph, labels);
  std::vector<EntryNode> entries = collect_entries(graph);
  if (options.scope) {
    const answers::Scope scope = answers::scope_of(graph, *options.scope);
    std::erase_if(entries, [&](const EntryNode& e) {
      auto file = ctx.locator().file_of(e.id);
      return file && !answers::in_scope(ctx.locator(), e.id, *file, scope);
    });
  }
  std::optional<std::string> filter;
  if (options.feature) filter = slug_key(*options.feature);

  std::map<std::string, std::vector<EntryNode>> groups;
  for (auto& [key, e] : keyed(entries, options.grouping))
    if (!filter || key == *filter) groups[key].push_back(e);

  auto forward = trace::carry_adjacency(graph);
  auto callers_adj = tarv_activation::traversal::adjacency_of(
      graph, algo::CategorySet::of({std::begin(kCallerCategories), std::end(kCallerCategories)}));

  trace::FlowWalker forward_walker(*forward), callers_walker(*callers_adj);
  std::vector<FeatureFlow> out;
  uint64_t n_entries = 0, n_steps = 0, n_callers = 0, n_sinks = 0, n_fact = 0;
  for (auto& [key, members] : groups) {
    std::stable_sort(members.begin(), members.end(), by_qname_id);
    FeatureFlow f;
    f.feature = key;
    std::set<std::string> services;
    std::vector<NodeId> flow_nodes;
    for (const EntryNode& e : members) {
      FlowEntry fe;
      fe.entry = ctx.step(e.id, 0, std::nullopt, Confidence::Strong, false);
      auto steps = ctx.walk(forward_walker, e.id, algo::Walk::Forward, options.depth);
      auto callers = ctx.walk(callers_walker, e.id, algo::Walk::Backward, options.caller_depth);
      std::string weakest = "strong";
      for (const auto* list : {&callers, &steps})
        for (const auto& [_, s] : *list)
          if (confidence_rank(s.confidence) < confidence_rank(weakest)) weakest = s.confidence;
      fe.weakest = weakest;
      if (fe.entry.service) services.insert(*fe.entry.service);
      for (const auto* list : {&callers, &steps})
        for (const auto& [_, s] : *list)
          if (s.service) services.insert(*s.service);
      flow_nodes.push_back(e.id);
      for (auto& [id, s] : steps) flow_nodes.push_back(id);
      for (auto& [_, s] : callers) fe.callers.push_back(std::move(s));
      for (auto& [_, s] : steps) fe.steps.push_back(std::move(s));
      n_steps += fe.steps.size();
      n_callers += fe.callers.size();
      f.entries.push_back(std::move(fe));
    }
    f.data_sources = data_sources(ctx, flow_nodes);
    f.services.assign(services.begin(), services.end());
    n_entries += f.entries.size();
    n_sinks += f.data_sources.size();
    for (const auto& s : f.data_sources) n_fact += s.tier == "FACT";
    out.push_back(std::move(f));
  }
  tarv_core::diag::linef(
      "[feature-flows] features={} entries={} steps={} callers={} sinks={} (fact={} heuristic={}) grouping={}",
      out.size(), n_entries, n_steps, n_callers, n_sinks, n_fact, n_sinks - n_fact, options.grouping.word());
  return out;
}

std::string step_json(const FlowStep& step) {
  tarv_core::json::Writer w;
  write_step(w, step);
  return w.take();
}

std::string sink_json(const FlowSink& sink) {
  tarv_core::json::Writer w;
  write_sink(w, sink);
  return w.take();
}

std::string feature_flows_json(const std::vector<FeatureFlow>& flows) {
  tarv_core::json::Writer w;
  w.begin_array();
  for (const auto& f : flows) {
    w.begin_object().member("feature", f.feature).key("services").begin_array();
    for (const auto& s : f.services) w.string(s);
    w.end_array().key("entries").begin_array();
    for (const auto& e : f.entries) {
      w.begin_object().key("entry");
      write_step(w, e.entry);
      w.member("weakest", e.weakest).key("callers").begin_array();
      for (const auto& s : e.callers) write_step(w, s);
      w.end_array().key("steps").begin_array();
      for (const auto& s : e.steps) write_step(w, s);
      w.end_array().end_object();
    }
    w.end_array().key("data_sources").begin_array();
    for (const auto& s : f.data_sources) write_sink(w, s);
    w.end_array().end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace tarv_engine::feature_flows
