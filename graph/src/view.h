#pragma once
// Read access to a merged graph for the layers above the build: node and
// edge handles, counts and point lookups. A view keeps the lookup indexes it
// has fetched, so repeated lookups through one view cost a hash probe; its
// lookups are for one thread at a time (handles and ranges are not). Answers, questions, the
// cross-service resolvers and the Python layer read through a view instead
// of the graph's lists, so the records behind it can change form without
// touching them.
//
// A view and every handle it gives are valid while the graph is unchanged;
// a view copies nothing and allocates nothing but the point-lookup index,
// which it builds once per graph on first use and keeps in `derived()`.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/cell.h"
#include "core/src/confidence.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "graph/src/moves.h"
#include "graph/src/types.h"

namespace tarv_graph::resolvers::http {
class HttpRouteMatcher;
}  // namespace tarv_graph::resolvers::http

namespace tarv_graph::view {

using merged::MergedGraph;
using tarv_core::Edge;
using tarv_core::NodeId;

// One node record and the tables of the repository graph that holds it.
class NodeRef {
 public:
  NodeRef(const types::RepoGraph& g, const tarv_core::Node& n, uint32_t graph) : g_(&g), n_(&n), graph_(graph) {}

  NodeId id() const { return n_->id; }
  tarv_core::RepoId repo() const { return n_->repo; }
  tarv_core::Confidence confidence() const { return n_->confidence; }
  // In attachment order.
  std::span<const tarv_core::Cell> cells() const { return n_->cells; }
  // The first cell of `type`, or null.
  const tarv_core::Cell* cell(tarv_core::CellTypeId type) const { return n_->cell(type); }
  // From the repository graph's tables; none (or empty) when it has no entry.
  std::optional<tarv_core::NodeKindId> kind() const;
  std::string_view name() const { return name_if().value_or(std::string_view()); }
  std::string_view qname() const { return qname_if().value_or(std::string_view()); }
  // The same, telling an absent entry from an empty one.
  std::optional<std::string_view> name_if() const;
  std::optional<std::string_view> qname_if() const;
  std::optional<NodeId> parent() const;
  // The kind its repository graph gives its parent; none without either.
  std::optional<tarv_core::NodeKindId> parent_kind() const;
  // The position of its repository graph in build order, and its row there.
  uint32_t graph() const { return graph_; }
  size_t row() const { return static_cast<size_t>(n_ - g_->nodes.data()); }

  // The record itself, for the algorithms below the answers that compare
  // records (a delta's sides).
  const tarv_core::Node& record() const { return *n_; }

 private:
  const types::RepoGraph* g_;
  const tarv_core::Node* n_;
  uint32_t graph_;
};

// Every node record of a span of repository graphs, in build order then node
// order; an id held by two repository graphs is met twice.
class NodeRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodeRef;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = NodeRef;

    iterator() = default;
    NodeRef operator*() const {
      const types::RepoGraph& g = (*repos_)[graph_];
      return NodeRef(g, g.nodes[pos_], static_cast<uint32_t>(graph_));
    }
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
    friend bool operator==(const iterator& a, const iterator& b) { return a.graph_ == b.graph_ && a.pos_ == b.pos_; }

   private:
    friend class NodeRange;
    iterator(const std::vector<types::RepoGraph>* repos, size_t graph, size_t last, size_t pos)
        : repos_(repos), graph_(graph), last_(last), pos_(pos) {
      settle();
    }
    void settle() {
      while (graph_ < last_ && pos_ >= (*repos_)[graph_].nodes.size()) {
        ++graph_;
        pos_ = 0;
      }
    }
    const std::vector<types::RepoGraph>* repos_ = nullptr;
    size_t graph_ = 0;
    size_t last_ = 0;
    size_t pos_ = 0;
  };

  NodeRange(const std::vector<types::RepoGraph>& repos, size_t first, size_t last)
      : repos_(&repos), first_(first), last_(last) {}
  iterator begin() const { return iterator(repos_, first_, last_, 0); }
  iterator end() const { return iterator(repos_, last_, last_, 0); }
  size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  const std::vector<types::RepoGraph>* repos_;
  size_t first_;
  size_t last_;
};

// `list` in slices of at most `size` (more than 0), in order: work to share
// out on the pool.
std::vector<std::span<const Edge>> edge_blocks_of(std::span<const Edge> list, size_t size);

// Read access to a list of repository graphs alone: counts, node handles,
// the tables of one graph by id and its edges. It keeps no index, so threads
// may share one. A `GraphView` adds what a merged graph holds besides; the
// cross-service resolvers and their indexes read through this part, so they
// serve a merged graph and a bare list of repository graphs alike.
class GraphsView {
 public:
  // Over a list that outlives the view (a merged graph's, or one of its own);
  // implicit, so a caller holding the list passes it where a view is asked.
  GraphsView(const std::vector<types::RepoGraph>& repos) : repos_(&repos) {}  // NOLINT(google-explicit-constructor)
  GraphsView(const std::vector<types::RepoGraph>&&) = delete;

  // How many repository graphs the build made; positions are build order.
  size_t graph_count() const { return repos_->size(); }
  tarv_core::RepoId repo_of(size_t graph) const { return (*repos_)[graph].repo; }

  NodeRange nodes() const { return NodeRange(*repos_, 0, repos_->size()); }
  NodeRange nodes_of(size_t graph) const { return NodeRange(*repos_, graph, graph + 1); }
  // Record `row` of repository graph `graph`; both in range.
  NodeRef node_at(size_t graph, size_t row) const {
    return NodeRef((*repos_)[graph], (*repos_)[graph].nodes[row], static_cast<uint32_t>(graph));
  }
  std::span<const Edge> edges_of(size_t graph) const { return (*repos_)[graph].edges; }

  // ---- one repository graph's tables ----------------------------------------
  //
  // A table's entries come in no set order; a table may name ids its graph
  // holds no record of.
  std::optional<tarv_core::NodeKindId> kind_in(size_t graph, NodeId id) const {
    const auto& kinds = (*repos_)[graph].nav.node_kinds;
    auto it = kinds.find(id);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string_view> name_in(size_t graph, NodeId id) const;
  std::optional<std::string_view> qname_in(size_t graph, NodeId id) const;
  std::optional<NodeId> parent_in(size_t graph, NodeId id) const;
  // `id`'s children in its child list; empty when it has none.
  std::span<const NodeId> children_in(size_t graph, NodeId id) const {
    const auto& children = (*repos_)[graph].nav.children;
    auto it = children.find(id);
    if (it == children.end()) return {};
    return it->second;
  }
  size_t kind_count_in(size_t graph) const { return (*repos_)[graph].nav.node_kinds.size(); }
  size_t qname_count_in(size_t graph) const { return (*repos_)[graph].nav.node_qnames.size(); }
  // `f(id, kind)` for each kind table entry, `f(id, qname)` for each qname
  // table entry, `f(parent, children)` for each child list.
  template <typename F>
  void each_kind_in(size_t graph, F&& f) const {
    for (const auto& [id, kind] : (*repos_)[graph].nav.node_kinds) f(id, kind);
  }
  template <typename F>
  void each_qname_in(size_t graph, F&& f) const {
    for (const auto& [id, qname] : (*repos_)[graph].nav.node_qnames) f(id, std::string_view(qname));
  }
  template <typename F>
  void each_children_in(size_t graph, F&& f) const {
    for (const auto& [parent, kids] : (*repos_)[graph].nav.children) f(parent, std::span<const NodeId>(kids));
  }
  // The references its binders could not settle.
  std::span<const tarv_code_domain::UnresolvedRef> unresolved_refs_of(size_t graph) const {
    return (*repos_)[graph].unresolved_refs;
  }
  // The module repository graph `graph`'s binders placed `id` in, if any.
  std::optional<NodeId> home_module_in(size_t graph, NodeId id) const {
    const auto& homes = (*repos_)[graph].symbols.home_modules;
    auto it = homes.find(id);
    if (it == homes.end()) return std::nullopt;
    return it->second;
  }

  // ---- read-ahead hints for passes over pool blocks --------------------------
  //
  // `id`'s entry in repository graph `graph`'s kind (or qname, or name) table is read
  // soon; `prefetch_qname_text_in` also reaches the qname's characters.
  void prefetch_kind_in(size_t graph, NodeId id) const { (*repos_)[graph].nav.node_kinds.prefetch(id); }
  void prefetch_qname_in(size_t graph, NodeId id) const { (*repos_)[graph].nav.node_qnames.prefetch(id); }
  void prefetch_name_in(size_t graph, NodeId id) const { (*repos_)[graph].nav.node_names.prefetch(id); }
  void prefetch_qname_text_in(size_t graph, NodeId id) const {
    const auto& qnames = (*repos_)[graph].nav.node_qnames;
    if (auto it = qnames.find(id); it != qnames.end()) __builtin_prefetch(it.text().data());
  }

 protected:
  const std::vector<types::RepoGraph>* repos_;
};

class GraphView : public GraphsView {
 public:
  explicit GraphView(const MergedGraph& g) : GraphsView(g.repos), g_(&g) {}
  // A view never outlives its graph.
  explicit GraphView(const MergedGraph&&) = delete;

  // ---- repository graphs ---------------------------------------------------

  // The distinct repositories, ascending.
  std::vector<tarv_core::RepoId> repo_ids() const;

  // ---- nodes ---------------------------------------------------------------

  // Node records over every repository graph (an id two graphs hold counts twice).
  size_t node_count() const;
  // The first record of `id` in build order; none for an unknown id.
  std::optional<NodeRef> node(NodeId id) const;
  // Whether `n` is the first record of its id.
  bool is_first(const NodeRef& n) const {
    const std::optional<NodeRef> first = node(n.id());
    return first && first->graph() == n.graph() && first->row() == n.row();
  }
  // Node records in slices of at most `size` rows within one repository
  // graph, in node order: work to share out on the pool.
  struct NodeBlock {
    uint32_t graph;
    size_t first;
    size_t end;
  };
  std::vector<NodeBlock> node_blocks(size_t size) const;

  // ---- table lookups by id and moves between graphs -------------------------

  // What the first repository graph (build order) whose table holds `id`
  // records for it; none when no table does. An id need not have a record
  // in the graph whose table names it.
  std::optional<tarv_core::NodeKindId> kind_of(NodeId id) const;
  std::optional<std::string_view> name_of(NodeId id) const;
  std::optional<std::string_view> qname_of(NodeId id) const;
  // `kind_of(id)` for an id met in repository graph `graph` (past the last
  // graph: in a cross edge): the few graphs before it, then its own, are
  // asked in turn, one lookup for most ids of a scan over a graph's edges
  // where `kind_of` takes two.
  std::optional<tarv_core::NodeKindId> kind_of_met_in(size_t graph, NodeId id) const;
  // The first repository graph (build order) whose kind table holds `id`.
  std::optional<uint32_t> kind_graph_of(NodeId id) const { return first_holding(Table::kinds, id); }
  // The files and declarations that moved from `prior` to this graph.
  identity::MoveMap moves_from(const GraphView& prior,
                               std::span<const std::pair<std::string, std::string>> declared_renames) const {
    return identity::detect_moves_with(prior.g_->repos, g_->repos, declared_renames);
  }

  // ---- edges ---------------------------------------------------------------

  size_t edge_count() const { return edges().size(); }
  // Each repository graph's edges in order, then the cross edges.
  MergedGraph::EdgeRange edges() const { return g_->all_edges(); }
  std::span<const Edge> cross_edges() const { return g_->cross_edges; }
  // The (node, confidence before a pass lowered it) entries, by id.
  std::span<const std::pair<NodeId, tarv_core::Confidence>> undo_log() const { return g_->pass_undo; }
  // The edges in slices of at most `size` within one list, in edge order.
  std::vector<std::span<const Edge>> edge_blocks(size_t size) const;

  // ---- lookups and indexes ------------------------------------------------

  std::vector<NodeId> names_exact(std::string_view text) const { return g_->names_exact(text); }
  std::vector<NodeId> qnames_exact(std::string_view text) const { return g_->qnames_exact(text); }
  std::optional<NodeId> resolve_name(std::string_view text) const { return g_->resolve_name(text); }
  std::optional<NodeId> node_id_by_qname(std::string_view text) const { return g_->node_id_by_qname(text); }
  const merged::DerivedCache& derived() const { return g_->derived(); }
  std::vector<uint64_t> shape() const { return g_->shape(); }
  std::vector<uint64_t> nodes_shape() const { return g_->nodes_shape(); }

  // ---- the HTTP routes of every repository graph --------------------------

  // The route index the questions match a request against; built on each call.
  resolvers::http::HttpRouteMatcher route_matcher() const;
  // Whether any repository graph holds a server route.
  bool has_routes() const;

 private:
  enum class Table : uint8_t { kinds, names, qnames };
  // The first repository graph whose `table` holds `id`.
  std::optional<uint32_t> first_holding(Table table, NodeId id) const;
  // An index fetched from the graph's derived cache, with the stamp of the
  // node lists and tables it was built over.
  struct Kept {
    std::vector<uint64_t> stamp;
    std::shared_ptr<const void> index;
  };
  // The node lists' addresses and lengths and the tables' sizes.
  std::vector<uint64_t> stamp() const;
  // `kept` when its stamp still holds; compares without allocating.
  const void* current(const Kept& kept) const;

  const MergedGraph* g_;
  mutable Kept rows_;
  mutable Kept first_[3];
};

// The one way the build, its passes, the external inputs and the resolvers
// change a merged graph after its repository graphs are made: appended
// edges, lowered confidences with their undo log, and the derived indexes
// dropped when records change in place. Readers use a `GraphView`.
class GraphWriter {
 public:
  explicit GraphWriter(MergedGraph& g) : g_(&g) {}
  GraphView view() const { return GraphView(*g_); }

  // Moves out every repository graph, or every cross edge, leaving none.
  std::vector<types::RepoGraph> take_graphs() { return std::exchange(g_->repos, {}); }
  std::vector<Edge> take_cross_edges() { return std::exchange(g_->cross_edges, {}); }
  // Appended after the repository graphs already there.
  void append_graph(types::RepoGraph g) { g_->repos.push_back(std::move(g)); }
  // Appended after the cross edges already there, in the order given; the
  // build puts them into the canonical order at its end.
  void append_cross_edge(Edge e) { g_->cross_edges.push_back(std::move(e)); }
  void append_cross_edges(std::vector<Edge> edges);
  // Sets the confidence of record `node` (a handle of this graph).
  void set_confidence(const NodeRef& node, tarv_core::Confidence to);
  // Appends `cell` to record `node`'s cells.
  void append_cell(const NodeRef& node, tarv_core::Cell cell);
  // Gives record `node`'s first cell of `type` the payload, or appends a
  // cell of `type` when it has none.
  void put_cell(const NodeRef& node, tarv_core::CellTypeId type, tarv_core::CellPayload payload);
  // Removes record `node`'s first cell of `type`, if any.
  void erase_cell(const NodeRef& node, tarv_core::CellTypeId type);
  // Adds (node, confidence before a pass lowered it) entries to the undo
  // log, which stays sorted by id with one entry per id (the first kept).
  void log_undo(std::span<const std::pair<NodeId, tarv_core::Confidence>> entries);
  // Writers that change records in place say so: every derived index goes,
  // or every one but those read from the node lists alone.
  void invalidate() { g_->invalidate_derived(); }
  void invalidate_but_nodes() { g_->invalidate_derived_but_nodes(); }

  // ---- in-place rewrites for passes that share records out on the pool ----
  //
  // Record `node`'s cell list, and one edge list (repository graph `graph`'s,
  // or the cross edges when `graph` is none), to rewrite in place; a caller
  // that changes them says so with `invalidate*`.
  std::vector<tarv_core::Cell>& cells_of(const NodeRef& node) { return g_->repos[node.graph()].nodes[node.row()].cells; }
  std::span<Edge> edge_list(std::optional<size_t> graph) {
    return graph ? std::span<Edge>(g_->repos[*graph].edges) : std::span<Edge>(g_->cross_edges);
  }

 private:
  MergedGraph* g_;
};

// The graph `MergedGraph::subset` makes of `ids`, the same records in the
// same order, found through the graph's row and edge-by-source indexes
// rather than by reading every record and table entry: a question that
// renders a few hundred nodes of a large graph costs what they do. The row
// index is built if the graph has none; the edges are read whole when their
// index is not built yet.
MergedGraph subset_of(const MergedGraph& graph, std::span<const NodeId> ids);

}  // namespace tarv_graph::view
