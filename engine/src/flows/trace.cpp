#include "engine/src/flows/trace.h"

#include <algorithm>

#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "core/src/diag.h"
#include "core/src/json_blocks.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "engine/src/answers/blast.h"
#include "graph/src/build_tasks.h"
#include "graph/src/roles.h"
#include "graph/src/view.h"

namespace tarv_engine::trace {

namespace algo = tarv_activation::algo;

constexpr size_t kFlowBlock = 256;  // flows a block, written or freed

std::span<const EdgeCategoryId> carry_categories() { return tarv_activation::profile::kCarryCategories; }

std::shared_ptr<const algo::Adjacency> carry_adjacency(const MergedGraph& graph) {
  auto cats = carry_categories();
  return tarv_activation::traversal::adjacency_of(graph, algo::CategorySet::of({cats.begin(), cats.end()}));
}

std::vector<algo::reach::Reached> FlowWalker::walk(NodeId seed, algo::Walk direction, uint64_t max_depth) {
  std::vector<algo::reach::Reached> out;
  auto s = adj_.index_of(seed);
  if (!s) return out;
  if (++epoch_ == 0) {  // wrapped: forget every old mark
    std::fill(stamp_.begin(), stamp_.end(), 0);
    epoch_ = 1;
  }
  queue_.clear();
  stamp_[*s] = epoch_;
  queue_.emplace_back(*s, 0);
  for (size_t head = 0; head < queue_.size(); ++head) {
    auto [u, d] = queue_[head];
    if (d >= max_depth) continue;
    auto run = direction == algo::Walk::Backward ? adj_.in_run(u) : adj_.out_run(u);
    for (const auto& e : run) {
      if (stamp_[e.node] == epoch_) continue;
      stamp_[e.node] = epoch_;
      out.push_back(algo::reach::Reached{adj_.ids[e.node], d + 1, adj_.ids[u], e.category});
      queue_.emplace_back(e.node, d + 1);
    }
  }
  return out;
}

std::vector<std::string> mechanisms_of(const MergedGraph& graph, NodeId node) {
  if (auto kind = tarv_graph::view::GraphView(graph).kind_of(node)) return answers::kind_mechanisms(*kind);
  return {};
}

std::vector<Entry> entries(const MergedGraph& graph) {
  // Read off every node: made once per graph and kept with it, as the
  // texts it borrows are.
  return *graph.derived().get<std::vector<Entry>>("flows.entries", graph.shape(), [&] {
    const auto& rule = tarv_activation::profile::code_tables().entry;
    absl::flat_hash_set<NodeId> seen;
    std::vector<Entry> out;
    for (const tarv_graph::view::NodeRef node : tarv_graph::view::GraphView(graph).nodes()) {
      const std::optional<tarv_core::NodeKindId> kind = node.kind();
      const std::string_view name = node.name();
      if (!rule.is_entry(kind, name, {})) {
        auto roles =
            tarv_graph::roles::roles_in(kind.has_value(), kind.value_or(tarv_core::NodeKindId(0)), node.cells());
        if (roles.empty() || !rule.is_entry(kind, name, roles)) continue;
      }
      if (!seen.insert(node.id()).second) continue;
      out.push_back(Entry{name, node.qname(), node.id()});
    }
    return out;
  });
}

std::string flow_key(std::string_view text) {
  std::string key = tarv_core::unicode::to_lower(text);
  for (char& c : key)
    if (c == ' ' || c == '-') c = '_';
  return key;
}

void write_hop(tarv_core::json::Writer& w, const TraceHop& h) {
  w.begin_object()
      .member_u64("depth", h.depth)
      .member("mechanism", h.mechanism)
      .member_bool("cross_service", h.cross_service)
      .member_bool("cross_repo", h.cross_repo)
      .member("from_qname", h.from_qname)
      .member("to_qname", h.to_qname)
      .member("to_kind", h.to_kind)
      .member_bool("to_live", h.to_live)
      .key("to_file");
  if (h.to_file) w.string(*h.to_file);
  else w.null();
  w.member_or_null("to_line", h.to_line);
  w.end_object();
}

Sides::Sides(const MergedGraph& graph, const Locator& locator)
    : keying_(default_keying(graph)), locator_(locator), view_(graph) {}

std::optional<tarv_core::RepoId> Sides::repo_of(NodeId node) const {
  const std::optional<tarv_graph::view::NodeRef> n = view_.node(node);
  if (!n) return std::nullopt;
  return view_.repo_of(n->graph());
}

std::string_view Sides::qname_of(NodeId node) const { return view_.qname_of(node).value_or(std::string_view()); }

std::optional<std::string> Sides::service_key(NodeId node) {
  if (auto it = services_.find(node); it != services_.end()) return it->second;
  std::optional<std::string> file = locator_.file_of(node);
  if (!file) {
    auto split = tarv_code_domain::endpoint::split_owner(qname_of(node));
    if (split.owner) file = std::string(*split.owner);
  }
  std::optional<std::string> service;
  if (file) service = service_of(*file, repo_of(node).value_or(tarv_core::RepoId(0)), keying_, labels_);
  services_.emplace(node, service);
  return service;
}

Crossing Sides::cross(NodeId from, NodeId to) {
  Crossing c;
  if (!repo_map_empty()) {
    auto a = repo_of(from), b = repo_of(to);
    if (a && b) c.repo = *a != *b;
    else c.repo = a.has_value() != b.has_value();
  }
  if (c.repo) {
    c.service = true;
  } else if (!keying_.by_repo_or_dir()) {
    auto a = service_key(from);
    auto b = service_key(to);
    c.service = a && b && *a != *b;
  }
  return c;
}

const Located& Sides::located(NodeId node) {
  auto it = located_.find(node);
  if (it == located_.end()) it = located_.emplace(node, locator_.locate(node)).first;
  return it->second;
}

TraceHop Sides::hop(const LiveSet& live, uint64_t depth, NodeId from, NodeId to, EdgeCategoryId category) {
  Crossing c = cross(from, to);
  TraceHop h;
  h.depth = depth;
  h.mechanism = std::string(tarv_code_domain::edge_category::name(category));
  h.cross_service = c.service;
  h.cross_repo = c.repo;
  h.from_qname = located(from).qname;
  const Located& t = located(to);
  h.to_qname = t.qname;
  h.to_kind = t.kind;
  h.to_live = live.contains(to);
  h.to_file = t.file;
  h.to_line = t.line;
  return h;
}

namespace {

void add_unique(std::vector<std::string>& list, std::string_view s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.emplace_back(s);
}

}  // namespace

std::vector<EntryFlow> entry_flows_with_live(const MergedGraph& graph, const LiveSet& live, const Labels& labels,
                                             uint64_t depth) {
  std::vector<Entry> found = entries(graph);
  Locator locator(graph);
  auto adj = carry_adjacency(graph);
  // The entries are walked in blocks on the pool, each with a walker and
  // sides of its own (whose tables only keep what they work out), and the
  // blocks' rows are taken in entry order.
  constexpr size_t kEntryBlock = 512;
  std::vector<std::vector<EntryFlow>> blocks =
      tarv_core::pool::par_map_ordered(tarv_core::pool::block_starts(found.size(), kEntryBlock), [&](size_t first) {
    Sides sides(graph, locator);
    FlowWalker walker(*adj);
    std::vector<EntryFlow> out;
    const size_t end = std::min(first + kEntryBlock, found.size());
    for (size_t i = first; i < end; ++i) {
      const Entry& e = found[i];
      auto reached = walker.walk(e.id, algo::Walk::Forward, depth);
      if (reached.empty()) continue;
      EntryFlow f;
      f.hops.reserve(reached.size());
      for (const auto& r : reached) {
        f.hops.push_back(sides.hop(live, r.depth, r.parent, r.node, r.category));
        add_unique(f.mechanisms, f.hops.back().mechanism);
      }
      auto service = [&](NodeId n) {
        if (sides.repo_map_empty()) return;
        auto repo = sides.repo_of(n);
        if (!repo) return;
        if (sides.keying().by_repo_or_dir()) {
          add_unique(f.services, service_of("", *repo, Keying::per_repo(), labels));
        } else if (auto s = sides.service_key(n)) {
          add_unique(f.services, *s);
        }
      };
      service(e.id);
      for (const auto& r : reached) service(r.node);
      f.key = flow_key(e.name);
      f.entry = sides.located(e.id);
      f.reach = f.hops.size();
      f.cross_service = f.services.size() > 1;
      out.push_back(std::move(f));
    }
    return out;
  });
  std::vector<EntryFlow> rows = tarv_core::pool::joined(std::move(blocks));
  std::stable_sort(rows.begin(), rows.end(), [](const EntryFlow& a, const EntryFlow& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.entry.qname != b.entry.qname) return a.entry.qname < b.entry.qname;
    return a.entry.id.value < b.entry.id.value;
  });
  size_t hops = 0, live_hops = 0, crossing = 0;
  for (const auto& r : rows) {
    hops += r.hops.size();
    for (const auto& h : r.hops) live_hops += h.to_live;
    crossing += r.cross_service;
  }
  answers::log_live_annotation("flows", hops, live_hops);
  tarv_core::diag::linef("[flows] entries={} flows={} cross_service={} depth<={}", found.size(), rows.size(), crossing,
                         depth);
  return rows;
}

std::string entry_flows_json(const std::vector<EntryFlow>& flows) {
  // Answers run to hundreds of megabytes on large graphs: the flows are
  // written in blocks on the pool, into a text made at its whole size.
  std::vector<std::string> parts =
      tarv_core::json::parts_on_pool(flows.size(), kFlowBlock, [&](tarv_core::json::Writer& w, size_t i) {
        const EntryFlow& f = flows[i];
        w.begin_object().member("key", f.key).key("entry");
        answers::write_located(w, f.entry);
        w.member_u64("reach", f.reach).member_bool("cross_service", f.cross_service).key("mechanisms").begin_array();
        for (const auto& m : f.mechanisms) w.string(m);
        w.end_array().key("services").begin_array();
        for (const auto& s : f.services) w.string(s);
        w.end_array().key("hops").begin_array();
        for (const auto& h : f.hops) write_hop(w, h);
        w.end_array().end_object();
      });
  tarv_core::json::Writer w;
  w.begin_array();
  tarv_core::json::add_parts(w, parts);
  w.end_array();
  return w.take();
}

void release_flows(std::vector<EntryFlow> flows) {
  tarv_graph::build::tasks::for_chunks(flows.size(), kFlowBlock, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) flows[i] = EntryFlow{};
  });
}

}  // namespace tarv_engine::trace
