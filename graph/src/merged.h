#pragma once
// The merged graph: the repository graphs of one build plus the edges that
// join them. Every resolver, pass, analysis and the Python layer reads this
// one record.
//
// It stays a plain record with three public lists, because the build, the
// resolvers and the passes append to them directly. Between writes it is
// read-only, so the lookups that would otherwise scan whole tables per call
// (exact names and qnames here, adjacency indexes in the layers above) are
// built once on first use and kept in `derived()`. A write that appends to the
// lists or adds repository graphs is noticed on the next lookup; a write that
// edits tables or edges in place must call `invalidate_derived()`.
//
// The graph is also a graph source for the algorithms (`node_ids`, `edges`).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node_id.h"
#include "graph/src/types.h"

namespace tarv_graph::merged {

using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::NodeId;
using types::RepoGraph;

// Indexes derived from a graph, keyed by a name the deriving layer chooses.
// Each slot is built once and shared; `clear` drops them all. Copies of a
// graph start empty.
//
// A slot may also be installed ready-made (`install`), from an index kept
// beside a stored graph: such a slot holds nothing that points into the
// graph, so it moves with the graph (its shape included) where every other
// slot is dropped.
//
// Readiness is per slot: a reader waits only for the slot it asks for, while
// other slots build side by side on other threads. A slot is built on the
// worker pool by its first reader; readers that come meanwhile wait for that
// build, and a build that fails leaves the slot empty for the next reader to
// build (and report) again. The map itself is locked only to find or add a
// slot. Any thread may read, a pool thread or a build's own work included.
class DerivedCache {
 public:
  DerivedCache() = default;
  DerivedCache(const DerivedCache&) {}
  DerivedCache& operator=(const DerivedCache&) {
    clear();
    return *this;
  }
  DerivedCache(DerivedCache&& o) noexcept { take_installed(o); }
  DerivedCache& operator=(DerivedCache&& o) noexcept {
    if (this != &o) take_installed(o);
    return *this;
  }

  // The slot `key`, built by `build()` when absent or when `shape` differs
  // from the shape the slots were built under.
  template <typename T, typename Build>
  std::shared_ptr<const T> get(const std::string& key, const std::vector<uint64_t>& shape, Build&& build) const {
    return std::static_pointer_cast<const T>(
        get_erased(key, shape, [&]() -> std::shared_ptr<const void> { return std::make_shared<const T>(build()); }));
  }

  // The slot `key` when it is built under `shape`; none while it is absent
  // or still building. Never builds and never waits: a reader that can
  // answer without the index (more slowly) asks this and goes on.
  template <typename T>
  std::shared_ptr<const T> ready(const std::string& key, const std::vector<uint64_t>& shape) const {
    return std::static_pointer_cast<const T>(ready_erased(key, shape));
  }

  // Puts `value` ready into the slot `key` under `shape` (dropping the
  // slots of another shape), unless the slot is already there. The value
  // must not point into the graph: installed slots move with it.
  template <typename T>
  void install(const std::string& key, const std::vector<uint64_t>& shape, std::shared_ptr<const T> value) const {
    install_erased(key, shape, std::static_pointer_cast<const void>(std::move(value)));
  }

  // The slot `key` of an index read from the node lists alone (each
  // repository graph's node ids in order and its kind table), built by
  // `build()` when absent or when `nodes` (the node lists' shape) differs
  // from the one it was built under. A change of the whole graph's shape
  // (appended edges) keeps it, and so does `clear_all_but_node_slots`.
  template <typename T, typename Build>
  std::shared_ptr<const T> get_over_nodes(const std::string& key, const std::vector<uint64_t>& nodes,
                                          Build&& build) const {
    return std::static_pointer_cast<const T>(get_over_nodes_erased(
        key, nodes, [&]() -> std::shared_ptr<const void> { return std::make_shared<const T>(build()); }));
  }

  void clear();
  // Drops every slot but those of `get_over_nodes`.
  void clear_all_but_node_slots();

 private:
  struct Slot;
  std::shared_ptr<const void> get_over_nodes_erased(const std::string& key, const std::vector<uint64_t>& nodes,
                                                    const std::function<std::shared_ptr<const void>()>& build) const;
  // The value of `slot`, built by `build` unless it is ready or building.
  static std::shared_ptr<const void> settled_or_built(const std::shared_ptr<Slot>& slot,
                                                      const std::function<std::shared_ptr<const void>()>& build);
  void install_erased(const std::string& key, const std::vector<uint64_t>& shape,
                      std::shared_ptr<const void> value) const;
  // Drops every slot, then takes the installed ones of `o` (and its shape);
  // `o` is left empty.
  void take_installed(DerivedCache& o) noexcept;
  std::shared_ptr<const void> ready_erased(const std::string& key, const std::vector<uint64_t>& shape) const;
  std::shared_ptr<const void> get_erased(const std::string& key, const std::vector<uint64_t>& shape,
                                         const std::function<std::shared_ptr<const void>()>& build) const;

  // The deriving layers key by choices callers make (category lists); the
  // bound keeps a stream of distinct choices from growing the cache without
  // end, while the indexes every answer uses stay put.
  static constexpr size_t kMaxSlots = 64;
  mutable std::mutex mu_;
  mutable std::vector<uint64_t> shape_;
  mutable std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;
  // The `get_over_nodes` slots, each with the node lists' shape it holds for.
  mutable std::map<std::string, std::pair<std::vector<uint64_t>, std::shared_ptr<Slot>>, std::less<>> node_slots_;
};

struct MergedGraph {
  // In build order; every scan visits them in this order.
  std::vector<RepoGraph> repos;
  // Edges between repository graphs and edges passes added; put into the
  // canonical edge order by `sort_cross_edges` at the end of a build.
  std::vector<Edge> cross_edges;
  // (node, confidence before a pass lowered it), in log order.
  std::vector<std::pair<NodeId, Confidence>> pass_undo;

  // ---- the edge scan -------------------------------------------------------

  // Every edge: each repository graph's edges in order, then the cross edges.
  // A one-pass view that allocates nothing; valid while the graph is unchanged.
  class EdgeRange {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Edge;
      using difference_type = std::ptrdiff_t;
      using pointer = const Edge*;
      using reference = const Edge&;

      iterator() = default;
      reference operator*() const { return list()[pos_]; }
      pointer operator->() const { return &list()[pos_]; }
      iterator& operator++() {
        ++pos_;
        settle();
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.list_ == b.list_ && a.pos_ == b.pos_; }

     private:
      friend class EdgeRange;
      iterator(const MergedGraph* g, size_t list, size_t pos) : g_(g), list_(list), pos_(pos) { settle(); }
      // List i < repos.size() is repository graph i's edges; the last is the cross edges.
      const std::vector<Edge>& list() const {
        return list_ < g_->repos.size() ? g_->repos[list_].edges : g_->cross_edges;
      }
      // Moves past exhausted lists; the end is (repos.size() + 1, 0).
      void settle() {
        while (list_ <= g_->repos.size() && pos_ >= list().size()) {
          ++list_;
          pos_ = 0;
        }
      }
      const MergedGraph* g_ = nullptr;
      size_t list_ = 0;
      size_t pos_ = 0;
    };

    explicit EdgeRange(const MergedGraph& g) : g_(&g) {}
    iterator begin() const { return iterator(g_, 0, 0); }
    iterator end() const { return iterator(g_, g_->repos.size() + 1, 0); }
    // The exact number of edges.
    size_t size() const;
    bool empty() const { return size() == 0; }

   private:
    const MergedGraph* g_;
  };

  EdgeRange all_edges() const { return EdgeRange(*this); }

  // ---- lookups ------------------------------------------------------------

  // Ids whose short name (resp. qname) is exactly `text`, over every
  // repository graph, ascending; an id held by two graphs is listed twice.
  std::vector<NodeId> names_exact(std::string_view text) const;
  std::vector<NodeId> qnames_exact(std::string_view text) const;

  // The one node a list of equally good candidates means: a primary kind
  // first, then the higher degree, then the smaller id. None for no candidate.
  std::optional<NodeId> pick_primary(std::span<const NodeId> candidates) const;
  std::optional<NodeId> resolve_name(std::string_view text) const { return pick_primary(names_exact(text)); }
  std::optional<NodeId> node_id_by_qname(std::string_view text) const { return pick_primary(qnames_exact(text)); }

  // ---- whole-graph operations ---------------------------------------------

  // The graph restricted to `ids`: nodes, edges with both ends kept, names,
  // qnames, kinds, parents and child lists; no undo log.
  MergedGraph subset(std::span<const NodeId> ids) const;
  // Restores every logged confidence (the last entry of an id wins) and
  // empties the log.
  void undo_pass_mutations();
  // Puts the cross edges into the canonical edge order.
  void sort_cross_edges();

  // ---- the graph-source view ----------------------------------------------

  // Every node record's id, repository order then node order, repeats kept.
  std::vector<NodeId> node_ids() const;
  EdgeRange edges() const { return all_edges(); }

  // ---- derived indexes ----------------------------------------------------

  // Indexes built on first use; see the file comment.
  const DerivedCache& derived() const { return derived_; }
  // The list lengths (repository graphs, and per graph its nodes, edges and
  // name tables, then the cross edges): any append changes it, and
  // `derived()` slots are dropped when it does.
  std::vector<uint64_t> shape() const;
  // Drops every derived index; writers that edit the lists in place call it.
  void invalidate_derived() { derived_.clear(); }
  // The node lists' shape: per repository graph the address and length of
  // its node list and the size of its kind table.
  std::vector<uint64_t> nodes_shape() const;
  // Drops every derived index but those read from the node lists alone:
  // writers that edit only cells, confidences or edges in place, leaving
  // every node list and kind table as it was, call it.
  void invalidate_derived_but_nodes() { derived_.clear_all_but_node_slots(); }

  friend bool operator==(const MergedGraph& a, const MergedGraph& b) {
    return a.repos == b.repos && a.cross_edges == b.cross_edges && a.pass_undo == b.pass_undo;
  }

 private:
  DerivedCache derived_;
};

// Frees `g`, leaving it empty. A large graph's lists and tables are
// independent of each other, so they are freed side by side on the worker
// pool (the node and edge lists in chunks): what one thread's destructor
// takes most of a second for. Any thread may call it; what the graph holds
// is freed before it returns.
void release(MergedGraph&& g);

// Whether candidates of `kind` are preferred by `pick_primary`: every kind
// but MODULE, PACKAGE, REGION, DOC_SPACE and PROJECT (ids beyond the first 45
// included).
bool is_primary_kind(tarv_core::NodeKindId kind);

}  // namespace tarv_graph::merged
