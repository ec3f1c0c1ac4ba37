#include "graph/src/merged.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <xxhash.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "graph/src/build_tasks.h"

namespace tarv_graph::merged {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeKindId;

size_t MergedGraph::EdgeRange::size() const {
  size_t n = g_->cross_edges.size();
  for (const RepoGraph& r : g_->repos) n += r.edges.size();
  return n;
}

bool is_primary_kind(NodeKindId kind) {
  return kind != nk::MODULE && kind != nk::PACKAGE && kind != nk::REGION && kind != nk::DOC_SPACE &&
         kind != nk::PROJECT;
}

namespace {

// Short name or qname -> ids ascending, repeats kept: the answers of
// `names_exact` and `qnames_exact` for every text at once. The keys are
// views of the graph's own texts, which stay put while the graph is
// unchanged (and a change drops the index). Each text's ids lie side by
// side in one list, so that the many texts of one id cost no list each.
// The texts are hashed once, on the pool, and the entries sorted by hash,
// text and id there: each text's ids then come together, ascending, and the
// table is sized once for the distinct texts, its keys carrying their hash.
struct NameIndex {
  struct Span {
    uint32_t first = 0, count = 0;
  };
  // A text and its hash in 16 bytes, as a view alone would take.
  struct Key {
    const char* data = nullptr;
    uint32_t size = 0;
    uint32_t hash = 0;
    std::string_view text() const { return {data, size}; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return k.hash; }
  };
  struct KeyEq {
    bool operator()(const Key& a, const Key& b) const { return a.hash == b.hash && a.text() == b.text(); }
  };
  absl::flat_hash_map<Key, Span, KeyHash, KeyEq> spans;
  std::vector<NodeId> ids;

  static uint32_t hash_of(std::string_view text) {
    return static_cast<uint32_t>(XXH3_64bits(text.data(), text.size()));
  }
  static Key key_of(std::string_view text, uint32_t hash) {
    return {text.data(), static_cast<uint32_t>(text.size()), hash};
  }

  template <typename Table>
  static NameIndex over(const MergedGraph& g, Table table) {
    struct Entry {
      uint32_t hash = 0;
      std::string_view text;
      NodeId id;
    };
    size_t n = 0;
    for (const RepoGraph& r : g.repos) n += (r.nav.*table).size();
    std::vector<Entry> entries;
    entries.reserve(n);
    for (const RepoGraph& r : g.repos)
      for (const auto& [id, name] : r.nav.*table) entries.push_back({0, std::string_view(name), id});
    build::tasks::for_chunks(entries.size(), 4096, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) entries[i].hash = hash_of(entries[i].text);
    });
    build::tasks::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.hash != b.hash) return a.hash < b.hash;
      if (a.text != b.text) return a.text < b.text;
      return a.id < b.id;
    });
    auto same = [&](size_t a, size_t b) {
      return entries[a].hash == entries[b].hash && entries[a].text == entries[b].text;
    };
    NameIndex index;
    size_t distinct = 0;
    for (size_t i = 0; i < entries.size(); ++i) distinct += i == 0 || !same(i - 1, i);
    index.spans.reserve(distinct);
    for (size_t i = 0; i < entries.size();) {
      size_t j = i + 1;
      while (j < entries.size() && same(i, j)) ++j;
      index.spans.emplace(key_of(entries[i].text, entries[i].hash),
                          Span{static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)});
      i = j;
    }
    index.ids.resize(entries.size());
    build::tasks::for_chunks(entries.size(), 4096, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) index.ids[i] = entries[i].id;
    });
    return index;
  }

  std::vector<NodeId> find(std::string_view text) const {
    if (text.size() > UINT32_MAX) return {};
    auto it = spans.find(key_of(text, hash_of(text)));
    if (it == spans.end()) return {};
    const auto first = ids.begin() + it->second.first;
    return std::vector<NodeId>(first, first + it->second.count);
  }
};

// Edges touching each node (a self edge once), for `pick_primary`. Counted
// on the pool: each block of edges sorts its ends into shards by id, then
// each shard counts what every block gave it into a table of its own.
struct DegreeIndex {
  static constexpr unsigned kShardBits = 6;
  static constexpr size_t kShards = size_t{1} << kShardBits;
  std::array<absl::flat_hash_map<NodeId, uint64_t>, kShards> shards;

  static size_t shard_of(NodeId id) {
    return static_cast<size_t>((id.value * 0x9E3779B97F4A7C15ULL) >> (64 - kShardBits));
  }

  static DegreeIndex over(const MergedGraph& g) {
    constexpr size_t kBlock = 65536;
    std::vector<std::span<const Edge>> blocks;
    auto cut = [&](std::span<const Edge> list) {
      for (size_t at = 0; at < list.size(); at += kBlock)
        blocks.push_back(list.subspan(at, std::min(kBlock, list.size() - at)));
    };
    for (const RepoGraph& r : g.repos) cut(r.edges);
    cut(g.cross_edges);
    using Ends = std::array<std::vector<NodeId>, kShards>;
    std::vector<Ends> ends(blocks.size());
    build::tasks::for_chunks(blocks.size(), 1, [&](size_t begin, size_t end) {
      for (size_t b = begin; b < end; ++b)
        for (const Edge& e : blocks[b]) {
          ends[b][shard_of(e.from)].push_back(e.from);
          if (e.to != e.from) ends[b][shard_of(e.to)].push_back(e.to);
        }
    });
    // Each shard is sized for its share of the nodes, as the whole table
    // was for all of them: most ends repeat, so their count would size it
    // for several times the ids it keeps.
    size_t nodes = 0;
    for (const RepoGraph& r : g.repos) nodes += r.nodes.size();
    DegreeIndex index;
    build::tasks::for_chunks(kShards, 1, [&](size_t begin, size_t end) {
      for (size_t k = begin; k < end; ++k) {
        auto& degree = index.shards[k];
        degree.reserve(nodes / kShards);
        for (Ends& e : ends) {
          for (NodeId id : e[k]) ++degree[id];
          std::vector<NodeId>().swap(e[k]);
        }
      }
    });
    return index;
  }
  uint64_t of(NodeId id) const {
    const auto& degree = shards[shard_of(id)];
    auto it = degree.find(id);
    return it == degree.end() ? 0 : it->second;
  }
};

}  // namespace

// One slot and its state. The first reader to find it empty builds it; the
// readers that come while it builds block until it is ready, and build it
// themselves if that build failed.
//
// The build runs inside the worker pool's arena, isolated: while it waits
// for its own parallel work it runs only that work, never an unrelated task
// that could ask for this same slot and wait for the build beneath it. The
// pool's arena is entered before the slot is claimed, so that the parallel
// work of a build never needs a place in the arena that its own waiters may
// hold; a waiter blocks without taking part in any task, so nothing can be
// stacked on it, and the build it waits for goes on alone if it must.
struct DerivedCache::Slot {
  enum class State { kEmpty, kBuilding, kReady };
  std::mutex mu;
  std::condition_variable settled;
  State state = State::kEmpty;
  std::shared_ptr<const void> value;
  bool installed = false;  // put in ready-made; moves with the graph

  // Waits out a build under way; then the value, or none when the slot is
  // empty and the caller holds `lock` to claim it.
  std::shared_ptr<const void> wait_settled(std::unique_lock<std::mutex>& lock) {
    settled.wait(lock, [&] { return state != State::kBuilding; });
    return state == State::kReady ? value : nullptr;
  }

  // Builds the slot unless another reader has meanwhile; on a pool thread.
  std::shared_ptr<const void> claim_and_build(const std::function<std::shared_ptr<const void>()>& build) {
    {
      std::unique_lock<std::mutex> lock(mu);
      if (auto ready = wait_settled(lock)) return ready;
      state = State::kBuilding;
    }
    std::shared_ptr<const void> made;
    try {
      made = tbb::this_task_arena::isolate([&] { return build(); });
    } catch (...) {
      settle(State::kEmpty, nullptr);
      throw;
    }
    settle(State::kReady, made);
    return made;
  }

  void settle(State next, std::shared_ptr<const void> made) {
    {
      std::lock_guard<std::mutex> lock(mu);
      state = next;
      value = std::move(made);
    }
    settled.notify_all();
  }
};

std::shared_ptr<const void> DerivedCache::get_erased(const std::string& key, const std::vector<uint64_t>& shape,
                                                     const std::function<std::shared_ptr<const void>()>& build) const {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shape != shape_) {
      slots_.clear();
      shape_ = shape;
    }
    auto it = slots_.find(key);
    if (it != slots_.end()) {
      slot = it->second;
    } else {
      if (slots_.size() >= kMaxSlots) slots_.clear();
      slot = std::make_shared<Slot>();
      slots_.emplace(key, slot);
    }
  }
  return settled_or_built(slot, build);
}

std::shared_ptr<const void> DerivedCache::settled_or_built(const std::shared_ptr<Slot>& slot,
                                                           const std::function<std::shared_ptr<const void>()>& build) {
  // A slot dropped meanwhile (a write, or the bound) is still built and
  // returned to the readers holding it; the next reader starts a new one.
  {
    std::unique_lock<std::mutex> lock(slot->mu);
    if (auto ready = slot->wait_settled(lock)) return ready;
  }
  // Empty: claimed on a pool thread (the calling thread when it is one).
  return tarv_core::pool::global().run([&] { return slot->claim_and_build(build); });
}

std::shared_ptr<const void> DerivedCache::get_over_nodes_erased(
    const std::string& key, const std::vector<uint64_t>& nodes,
    const std::function<std::shared_ptr<const void>()>& build) const {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = node_slots_.find(key);
    if (it == node_slots_.end() || it->second.first != nodes) {
      if (it == node_slots_.end() && node_slots_.size() >= kMaxSlots) node_slots_.clear();
      slot = std::make_shared<Slot>();
      node_slots_.insert_or_assign(key, std::make_pair(nodes, slot));
    } else {
      slot = it->second.second;
    }
  }
  return settled_or_built(slot, build);
}

std::shared_ptr<const void> DerivedCache::ready_erased(const std::string& key,
                                                       const std::vector<uint64_t>& shape) const {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shape != shape_) return nullptr;
    auto it = slots_.find(key);
    if (it == slots_.end()) return nullptr;
    slot = it->second;
  }
  std::lock_guard<std::mutex> lock(slot->mu);
  return slot->state == Slot::State::kReady ? slot->value : nullptr;
}

void DerivedCache::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  slots_.clear();
  node_slots_.clear();
}

void DerivedCache::clear_all_but_node_slots() {
  std::lock_guard<std::mutex> lock(mu_);
  slots_.clear();
}

void DerivedCache::install_erased(const std::string& key, const std::vector<uint64_t>& shape,
                                  std::shared_ptr<const void> value) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (shape != shape_) {
    slots_.clear();
    shape_ = shape;
  }
  if (slots_.contains(key)) return;
  if (slots_.size() >= kMaxSlots) slots_.clear();
  auto slot = std::make_shared<Slot>();
  slot->state = Slot::State::kReady;
  slot->value = std::move(value);
  slot->installed = true;
  slots_.emplace(key, std::move(slot));
}

void DerivedCache::take_installed(DerivedCache& o) noexcept {
  std::scoped_lock lock(mu_, o.mu_);
  slots_.clear();
  node_slots_.clear();
  shape_ = o.shape_;
  for (auto& [key, slot] : o.slots_)
    if (slot->installed) slots_.emplace(key, slot);
  o.slots_.clear();
  o.node_slots_.clear();
}

std::vector<uint64_t> MergedGraph::shape() const {
  std::vector<uint64_t> out;
  out.reserve(repos.size() * 5 + 3);
  out.push_back(repos.size());
  out.push_back(reinterpret_cast<uintptr_t>(repos.data()));
  for (const RepoGraph& r : repos) {
    out.push_back(r.nodes.size());
    out.push_back(r.edges.size());
    out.push_back(r.nav.node_names.size());
    out.push_back(r.nav.node_qnames.size());
    out.push_back(r.nav.node_kinds.size());
  }
  out.push_back(cross_edges.size());
  return out;
}

std::vector<uint64_t> MergedGraph::nodes_shape() const {
  std::vector<uint64_t> out;
  out.reserve(repos.size() * 3 + 1);
  out.push_back(repos.size());
  for (const RepoGraph& r : repos) {
    out.push_back(reinterpret_cast<uintptr_t>(r.nodes.data()));
    out.push_back(r.nodes.size());
    out.push_back(r.nav.node_kinds.size());
  }
  return out;
}

std::vector<NodeId> MergedGraph::names_exact(std::string_view text) const {
  if (repos.empty()) return {};
  auto index = derived_.get<NameIndex>("merged:names", shape(),
                                       [&] { return NameIndex::over(*this, &tarv_code_domain::CodeNav::node_names); });
  return index->find(text);
}

std::vector<NodeId> MergedGraph::qnames_exact(std::string_view text) const {
  if (repos.empty()) return {};
  auto index = derived_.get<NameIndex>("merged:qnames", shape(),
                                       [&] { return NameIndex::over(*this, &tarv_code_domain::CodeNav::node_qnames); });
  return index->find(text);
}

std::optional<NodeId> MergedGraph::pick_primary(std::span<const NodeId> candidates) const {
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates[0];
  auto degrees = derived_.get<DegreeIndex>("merged:degrees", shape(), [&] { return DegreeIndex::over(*this); });
  auto primary = [&](NodeId id) {
    for (const RepoGraph& r : repos)
      if (auto it = r.nav.node_kinds.find(id); it != r.nav.node_kinds.end()) return is_primary_kind(it->second);
    return false;
  };
  NodeId best = candidates[0];
  auto best_key = std::make_tuple(primary(best), degrees->of(best));
  for (NodeId c : candidates.subspan(1)) {
    auto key = std::make_tuple(primary(c), degrees->of(c));
    if (key > best_key || (key == best_key && c < best)) {
      best = c;
      best_key = key;
    }
  }
  return best;
}

MergedGraph MergedGraph::subset(std::span<const NodeId> ids) const {
  absl::flat_hash_set<NodeId> keep(ids.begin(), ids.end());
  auto kept = [&](NodeId id) { return keep.contains(id); };
  auto both = [&](const Edge& e) { return kept(e.from) && kept(e.to); };
  MergedGraph out;
  out.repos.reserve(repos.size());
  for (const RepoGraph& r : repos) {
    RepoGraph s;
    s.repo = r.repo;
    for (const auto& n : r.nodes)
      if (kept(n.id)) s.nodes.push_back(n);
    for (const Edge& e : r.edges)
      if (both(e)) s.edges.push_back(e);
    for (const auto& [id, v] : r.nav.node_names)
      if (kept(id)) s.nav.node_names.emplace(id, v);
    for (const auto& [id, v] : r.nav.node_qnames)
      if (kept(id)) s.nav.node_qnames.emplace(id, v);
    for (const auto& [id, v] : r.nav.node_kinds)
      if (kept(id)) s.nav.node_kinds.emplace(id, v);
    for (const auto& [id, parent] : r.nav.parents)
      if (kept(id) && kept(parent)) s.nav.parents.emplace(id, parent);
    for (const auto& [id, list] : r.nav.children) {
      if (!kept(id)) continue;
      std::vector<NodeId> members;
      for (NodeId c : list)
        if (kept(c)) members.push_back(c);
      if (!members.empty()) s.nav.children.emplace(id, std::move(members));
    }
    out.repos.push_back(std::move(s));
  }
  for (const Edge& e : cross_edges)
    if (both(e)) out.cross_edges.push_back(e);
  return out;
}

void MergedGraph::undo_pass_mutations() {
  if (pass_undo.empty()) return;
  absl::flat_hash_map<NodeId, Confidence> restore;
  for (const auto& [id, conf] : pass_undo) restore[id] = conf;  // the last entry wins
  pass_undo.clear();
  uint64_t restored = 0;
  for (RepoGraph& r : repos)
    for (auto& n : r.nodes)
      if (auto it = restore.find(n.id); it != restore.end()) {
        n.confidence = it->second;
        ++restored;
      }
  tarv_core::diag::linef("[passes] pass undo: entries={} restored={}", restore.size(), restored);
}

void MergedGraph::sort_cross_edges() {
  std::sort(cross_edges.begin(), cross_edges.end(), tarv_core::CanonicalEdgeLess{});
  invalidate_derived();
}

std::vector<NodeId> MergedGraph::node_ids() const {
  size_t n = 0;
  for (const RepoGraph& r : repos) n += r.nodes.size();
  std::vector<NodeId> out;
  out.reserve(n);
  for (const RepoGraph& r : repos)
    for (const auto& node : r.nodes) out.push_back(node.id);
  return out;
}

namespace {

// Frees `v` (its items' own heap included) at the end of the call.
template <typename T>
void free_now(T& v) {
  T().swap(v);
}

// Below this many node and edge records a graph is freed as it stands.
constexpr size_t kWorthSharing = size_t{1} << 14;

}  // namespace

void release(MergedGraph&& g) {
  MergedGraph dead = std::move(g);
  g = MergedGraph{};
  tarv_core::pool::Pool& pool = tarv_core::pool::global();
  size_t items = dead.cross_edges.size();
  for (const RepoGraph& r : dead.repos) items += r.nodes.size() + r.edges.size();
  if (pool.size() <= 1 || items < kWorthSharing) return;
  // One task per list or table, each touching only its own part, the
  // largest first. A list stays whole: its blocks were made by one thread,
  // and freeing them from several only queues them on that thread's heap.
  std::vector<std::function<void()>> work;
  for (RepoGraph& r : dead.repos) {
    work.emplace_back([&r] { free_now(r.nodes); });
    work.emplace_back([&r] { free_now(r.edges); });
  }
  work.emplace_back([&dead] { free_now(dead.cross_edges); });
  for (RepoGraph& r : dead.repos) {
    tarv_code_domain::CodeNav& nav = r.nav;
    work.emplace_back([&nav] { free_now(nav.node_qnames); });
    work.emplace_back([&nav] { free_now(nav.node_names); });
    work.emplace_back([&nav] { free_now(nav.children); });
    work.emplace_back([&nav] {
      free_now(nav.node_kinds);
      free_now(nav.parents);
    });
    work.emplace_back([&nav] {
      free_now(nav.field_types);
      free_now(nav.local_types);
      free_now(nav.facts);
      free_now(nav.return_types);
      free_now(nav.method_sigs);
    });
    types::SymbolTable& sym = r.symbols;
    work.emplace_back([&sym] { free_now(sym.modules); });
    work.emplace_back([&sym] { free_now(sym.module_members); });
    work.emplace_back([&sym] { free_now(sym.type_members); });
    work.emplace_back([&sym] {
      free_now(sym.interface_members);
      free_now(sym.import_bindings);
      free_now(sym.home_modules);
    });
    work.emplace_back([&r] {
      free_now(r.unresolved_calls);
      free_now(r.unresolved_refs);
      free_now(r.accessors);
    });
  }
  work.emplace_back([&dead] {
    free_now(dead.pass_undo);
    dead.invalidate_derived();
  });
  pool.run([&] {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, work.size(), 1),
          [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i < r.end(); ++i) work[i]();
          },
          tbb::simple_partitioner{});
    });
  });
}

}  // namespace tarv_graph::merged
