#include "engine/src/answers/locator.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_reader.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "engine/src/answers/stored.h"
#include "engine/src/answers/warm.h"
#include "graph/src/view.h"

#include <absl/container/flat_hash_set.h>

namespace tarv_engine::answers {

namespace {

namespace ct = tarv_code_domain::cell_type;
namespace nk = tarv_code_domain::node_kind;

std::atomic<bool> g_built{false};
std::atomic<bool> g_cell_fallback{false};
std::atomic<bool> g_handled_by_fallback{false};

void print_fallback(std::atomic<bool>& flag, std::string_view source, std::string_view qname) {
  if (flag.exchange(true)) return;
  std::fprintf(stderr, "[locate] http span fallback fired: source=%.*s node=%.*s\n", static_cast<int>(source.size()),
               source.data(), static_cast<int>(qname.size()), qname.data());
}

// Whether lower-casing changes `s`: an ASCII capital or any non-ASCII byte.
bool lowering_changes(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || b >= 0x80) return true;
  }
  return false;
}

// The name rows of one block of a repository graph's nodes, in node order.
// A lower-cased form equal to its text is a view of the text; the others go
// into `store`, which is not touched once the views are taken.
std::vector<NameRow> block_rows(const tarv_graph::view::GraphView& view, const tarv_graph::view::GraphView::NodeBlock& b,
                                std::string& store) {
  std::vector<NameRow> rows(b.end - b.first);
  // (row, which form, offset, length) of each form placed in the store.
  struct Placed {
    size_t row;
    bool qname;
    size_t at;
    size_t size;
  };
  std::vector<Placed> placed;
  auto lower = [&](size_t i, bool qname, std::string_view text) -> std::string_view {
    if (!lowering_changes(text)) return text;
    const size_t at = store.size();
    store += lower_chars(text);
    placed.push_back({i, qname, at, store.size() - at});
    return {};
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const tarv_graph::view::NodeRef node = view.node_at(b.graph, b.first + i);
    NameRow& r = rows[i];
    r.id = node.id();
    r.graph = b.graph;
    r.kind = node.kind();
    r.name = node.name();
    r.qname = node.qname();
    r.name_lower = lower(i, false, r.name);
    r.qname_lower = lower(i, true, r.qname);
  }
  for (const Placed& p : placed) (p.qname ? rows[p.row].qname_lower : rows[p.row].name_lower) =
      std::string_view(store).substr(p.at, p.size);
  return rows;
}

// The name rows: one per distinct id, first occurrence in graph order. The
// lookups and the lower-casing run in blocks on the pool.
std::vector<NameRow> name_rows(const MergedGraph& graph, std::vector<std::string>& lowered) {
  constexpr size_t kBlock = 4096;
  const tarv_graph::view::GraphView view(graph);
  const std::vector<tarv_graph::view::GraphView::NodeBlock> blocks = view.node_blocks(kBlock);
  lowered.assign(blocks.size(), std::string());
  std::vector<size_t> numbers(blocks.size());
  for (size_t b = 0; b < numbers.size(); ++b) numbers[b] = b;
  auto parts = tarv_core::pool::par_map_ordered(numbers, [&](size_t b) {
    return block_rows(view, blocks[b], lowered[b]);
  });
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<NameRow> names;
  names.reserve(total);
  const bool dedupe = view.graph_count() > 1;  // a repository graph holds each id once
  absl::flat_hash_set<NodeId> seen;
  for (auto& p : parts)
    for (NameRow& r : p)
      if (!dedupe || seen.insert(r.id).second) names.push_back(r);
  return names;
}

LocatorIndex build_index(const MergedGraph& graph) {
  LocatorIndex ix;
  ix.rows_by_graph.resize(graph.repos.size());
  ix.single = graph.repos.size() == 1;
  // Each part fills its own member, so they run side by side; the node
  // positions of each repository graph are independent too.
  const std::vector<int> parts = {0, 1, 2};
  tarv_core::pool::par_map_ordered(parts, [&](int part) {
    if (part == 0) {
      ix.names = name_rows(graph, ix.lowered);
    } else if (part == 1) {
      if (ix.single) return 0;
      for (uint32_t i = 0; i < graph.repos.size(); ++i)
        for (const auto& [id, qname] : graph.repos[i].nav.node_qnames) ix.graph_of.try_emplace(id, i);
    } else {
      std::vector<uint32_t> repos(graph.repos.size());
      for (uint32_t i = 0; i < repos.size(); ++i) repos[i] = i;
      tarv_core::pool::par_map_ordered(repos, [&](uint32_t i) {
        const auto& g = graph.repos[i];
        auto& rows = ix.rows_by_graph[i];
        rows.reserve(g.nodes.size());
        for (uint32_t r = 0; r < g.nodes.size(); ++r) rows.try_emplace(g.nodes[r].id, r);
        return 0;
      });
    }
    return 0;
  });
  return ix;
}

// ---- the stored form ---------------------------------------------------------
//
// Per repository graph its ids in node order, each with its position; unless
// single, the (id, repository graph) pairs; then per name row its id, kind
// (kNoStoredKind for none), repository graph, node position there, and the
// places of its four texts in one store.

constexpr uint64_t kNoStoredKind = UINT64_MAX;

// Offset and length of each of a row's four texts in the text store.
struct TextPlaces {
  uint32_t at[4];
  uint32_t size[4];
};

// A map's pairs, ordered by value so that a reader checks them against the
// graph's node list front to back.
void write_pairs(stored::Writer& w, const absl::flat_hash_map<NodeId, uint32_t>& map) {
  std::vector<std::pair<uint32_t, uint64_t>> pairs;
  pairs.reserve(map.size());
  for (const auto& [id, v] : map) pairs.emplace_back(v, id.value);
  std::sort(pairs.begin(), pairs.end());
  std::vector<uint64_t> ids;
  std::vector<uint32_t> values;
  ids.reserve(pairs.size());
  values.reserve(pairs.size());
  for (const auto& [v, id] : pairs) {
    ids.push_back(id);
    values.push_back(v);
  }
  w.array<uint64_t>(ids);
  w.array<uint32_t>(values);
}

struct StoredPairs {
  std::span<const uint64_t> ids;
  std::span<const uint32_t> values;
};

std::optional<StoredPairs> read_pairs(stored::Reader& r) {
  StoredPairs p{r.array<uint64_t>(), r.array<uint32_t>()};
  if (!r.ok() || p.ids.size() != p.values.size()) return std::nullopt;
  return p;
}

// The pairs as a map, when every pair passes `fits`.
template <typename Fits>
bool fill_map(const StoredPairs& p, absl::flat_hash_map<NodeId, uint32_t>& map, Fits&& fits) {
  map.reserve(p.ids.size());
  for (size_t i = 0; i < p.ids.size(); ++i) {
    if (!fits(NodeId(p.ids[i]), p.values[i])) return false;
    map.emplace(NodeId(p.ids[i]), p.values[i]);
  }
  return true;
}

struct StoredRows {
  std::span<const uint64_t> ids;
  std::span<const uint64_t> kinds;
  std::span<const uint32_t> graphs;
  std::span<const uint32_t> positions;
  std::span<const TextPlaces> places;
  std::string_view texts;
};

// Rows [first, last) of the name rows, checked against the graph: each
// names the node at its position, and its texts lie in the store.
bool fill_rows(const MergedGraph& graph, const StoredRows& in, std::vector<NameRow>& out, size_t first, size_t last) {
  for (size_t i = first; i < last; ++i) {
    NameRow& row = out[i];
    row.id = NodeId(in.ids[i]);
    if (in.kinds[i] != kNoStoredKind) {
      if (in.kinds[i] > UINT32_MAX) return false;
      row.kind = tarv_core::NodeKindId(static_cast<uint32_t>(in.kinds[i]));
    }
    row.graph = in.graphs[i];
    if (row.graph >= graph.repos.size()) return false;
    const auto& nodes = graph.repos[row.graph].nodes;
    if (in.positions[i] >= nodes.size() || nodes[in.positions[i]].id != row.id) return false;
    std::string_view* views[4] = {&row.name, &row.qname, &row.name_lower, &row.qname_lower};
    for (int k = 0; k < 4; ++k) {
      const uint64_t at = in.places[i].at[k], size = in.places[i].size[k];
      if (at + size > in.texts.size()) return false;
      *views[k] = in.texts.substr(at, size);
    }
  }
  return true;
}

std::optional<LocatorIndex> locator_from_stored(const MergedGraph& graph) {
  auto s = stored::section(graph, stored::kLocatorSection);
  if (!s) return std::nullopt;
  stored::Reader r(s->bytes);
  const bool single = r.u64() != 0;
  const uint64_t graphs = r.u64();
  if (!r.ok() || graphs != graph.repos.size() || single != (graphs == 1)) return std::nullopt;
  std::vector<StoredPairs> positions;
  for (uint32_t gi = 0; gi < graphs; ++gi) {
    auto p = read_pairs(r);
    if (!p) return std::nullopt;
    positions.push_back(*p);
  }
  std::optional<StoredPairs> of;
  if (!single && !(of = read_pairs(r))) return std::nullopt;
  StoredRows rows{r.array<uint64_t>(), r.array<uint64_t>(), r.array<uint32_t>(),
                  r.array<uint32_t>(), r.array<TextPlaces>(), r.text()};
  const size_t n = rows.ids.size();
  if (!r.done() || rows.kinds.size() != n || rows.graphs.size() != n || rows.positions.size() != n ||
      rows.places.size() != n)
    return std::nullopt;

  LocatorIndex ix;
  ix.single = single;
  ix.rows_by_graph.resize(graphs);
  stored::resize_on_huge_pages(ix.names, n);
  // Each map and each block of rows is filled on its own: side by side.
  constexpr size_t kBlock = 32768;
  std::vector<std::pair<int, size_t>> tasks;  // (0 map of graph i | 1 graph_of | 2 rows from i)
  for (size_t gi = 0; gi < graphs; ++gi) tasks.emplace_back(0, gi);
  if (of) tasks.emplace_back(1, 0);
  for (size_t at = 0; at < n; at += kBlock) tasks.emplace_back(2, at);
  auto ok = tarv_core::pool::par_map_ordered(tasks, [&](const std::pair<int, size_t>& t) -> int {
    if (t.first == 0) {
      const auto& nodes = graph.repos[t.second].nodes;
      // Each pair names the node at its position: the graph is the one the
      // file was written from, in the same order.
      return fill_map(positions[t.second], ix.rows_by_graph[t.second],
                      [&](NodeId id, uint32_t row) { return row < nodes.size() && nodes[row].id == id; });
    }
    if (t.first == 1) return fill_map(*of, ix.graph_of, [&](NodeId, uint32_t g) { return g < graphs; });
    return fill_rows(graph, rows, ix.names, t.second, std::min(n, t.second + kBlock));
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  ix.backing = std::move(s->owner);
  return ix;
}

}  // namespace

void stored::write_locator(const MergedGraph& graph, Writer& w) {
  auto ix = shared_locator_index(graph);
  w.u64(ix->single ? 1 : 0);
  w.u64(ix->rows_by_graph.size());
  for (const auto& rows : ix->rows_by_graph) write_pairs(w, rows);
  if (!ix->single) write_pairs(w, ix->graph_of);
  const size_t n = ix->names.size();
  std::vector<uint64_t> ids(n), kinds(n);
  std::vector<uint32_t> in_graph(n), positions(n);
  std::vector<TextPlaces> places(n);
  std::string texts;
  for (size_t i = 0; i < n; ++i) {
    const NameRow& row = ix->names[i];
    ids[i] = row.id.value;
    kinds[i] = row.kind ? row.kind->value : kNoStoredKind;
    in_graph[i] = row.graph;
    positions[i] = ix->rows_by_graph[row.graph].at(row.id);
    const std::string_view views[4] = {row.name, row.qname, row.name_lower, row.qname_lower};
    TextPlaces& p = places[i];
    // Qnames first: a lower-cased form equal to its text is stored once, and
    // a name that ends its qname is a slice of it.
    for (int k : {1, 3, 0, 2}) {
      const std::string_view v = views[k];
      p.size[k] = static_cast<uint32_t>(v.size());
      if (k >= 2 && v == views[k - 2]) {
        p.at[k] = p.at[k - 2];
      } else if (k % 2 == 0 && views[k + 1].ends_with(v)) {
        p.at[k] = p.at[k + 1] + p.size[k + 1] - p.size[k];
      } else {
        if (texts.size() + v.size() > UINT32_MAX) throw std::length_error("name texts past 4 GiB");
        p.at[k] = static_cast<uint32_t>(texts.size());
        texts += v;
      }
    }
  }
  w.array<uint64_t>(ids);
  w.array<uint64_t>(kinds);
  w.array<uint32_t>(in_graph);
  w.array<uint32_t>(positions);
  w.array<TextPlaces>(places);
  w.text(texts);
}

std::string lower_chars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    auto d = tarv_core::unicode::decode(s, i);
    std::string one;
    tarv_core::unicode::append_utf8(one, d.ok ? d.cp : tarv_core::unicode::kReplacement);
    out += tarv_core::unicode::to_lower(one);
    i += d.len;
  }
  return out;
}

LocatedNode LocatedNode::of(Located l, double score, bool live) {
  return LocatedNode{l.id, std::move(l.qname), std::move(l.name), std::move(l.kind), score, live, std::move(l.file),
                     l.line};
}

static void write_file_line(tarv_core::json::Writer& w, const std::optional<std::string>& file,
                            const std::optional<int64_t>& line) {
  w.member_or_null("file", file);
  w.member_or_null("line", line);
}

void write_located(tarv_core::json::Writer& w, const Located& row) {
  w.begin_object();
  w.member_u64("id", row.id.value).member("name", row.name).member("qname", row.qname).member("kind", row.kind);
  write_file_line(w, row.file, row.line);
  w.end_object();
}

void write_located_node(tarv_core::json::Writer& w, const LocatedNode& row) {
  w.begin_object();
  w.member_u64("id", row.id.value).member("qname", row.qname).member("name", row.name).member("kind", row.kind);
  w.key("score").f64(row.score);
  w.member_bool("live", row.live);
  write_file_line(w, row.file, row.line);
  w.end_object();
}

Placement position_of(std::span<const tarv_core::Cell> cells) {
  for (const auto& c : cells) {
    auto pos = tarv_code_domain::cells::read<tarv_code_domain::cells::Position>(c);
    if (!pos) continue;
    return Placement{std::move(pos->file), pos->start_line};
  }
  return {};
}

void log_http_locate_once(std::string_view qname) { print_fallback(g_handled_by_fallback, "handled_by", qname); }

std::shared_ptr<const LocatorIndex> shared_locator_index(const MergedGraph& graph) {
  return graph.derived().get<LocatorIndex>("answers.locator", graph.shape(), [&] {
    if (auto stored = locator_from_stored(graph)) return std::move(*stored);
    return build_index(graph);
  });
}

void build_locator_index(const MergedGraph& graph) { (void)shared_locator_index(graph); }

Locator::Locator(const MergedGraph& graph) : graph_(graph), index_(shared_locator_index(graph)) {
  if (!g_built.exchange(true))
    std::fprintf(stderr, "[locate] locator built: nodes=%zu graphs=%zu line_base=1\n",
                 index_->single ? graph.repos[0].nav.node_qnames.size() : index_->graph_of.size(), graph.repos.size());
}

std::optional<uint32_t> Locator::graph_index(NodeId id) const {
  if (index_->single) {
    if (graph_.repos.empty() || !graph_.repos[0].nav.node_qnames.contains(id)) return std::nullopt;
    return 0;
  }
  auto it = index_->graph_of.find(id);
  if (it == index_->graph_of.end() || it->second >= graph_.repos.size()) return std::nullopt;
  return it->second;
}

Placement Locator::place(const std::vector<absl::flat_hash_map<NodeId, uint32_t>>& rows_by_graph, uint32_t gi,
                         const tarv_graph::types::RepoGraph& g, NodeId id, std::string_view qname) {
  if (gi >= rows_by_graph.size()) return {};
  const auto& rows = rows_by_graph[gi];
  auto it = rows.find(id);
  if (it == rows.end() || it->second >= g.nodes.size()) return {};
  const auto& cells = g.nodes[it->second].cells;
  Placement p = position_of(cells);
  if (p.file) return p;
  auto kind = g.nav.node_kinds.find(id);
  if (kind == g.nav.node_kinds.end() || (kind->second != nk::ENDPOINT && kind->second != nk::ROUTE)) return p;
  if (auto span = tarv_code_domain::endpoint::http_node_span(cells)) {
    print_fallback(g_cell_fallback, "cell", qname);
    return Placement{std::move(span->file), span->line};
  }
  if (kind->second == nk::ROUTE) {
    for (const auto& e : g.edges) {
      if (e.from != id || e.category != tarv_code_domain::edge_category::HANDLED_BY) continue;
      auto t = rows.find(e.to);
      if (t == rows.end() || t->second >= g.nodes.size()) continue;
      Placement tp = position_of(g.nodes[t->second].cells);
      if (tp.file) {
        log_http_locate_once(qname);
        return tp;
      }
    }
  }
  return p;
}

Located Locator::locate(NodeId id) const {
  auto gi = graph_index(id);
  if (!gi) return Located{id, "", "(unknown:" + std::to_string(id.value) + ")", "UNKNOWN", std::nullopt, std::nullopt};
  const auto& g = graph_.repos[*gi];
  Located row;
  row.id = id;
  if (auto n = g.nav.node_names.find(id); n != g.nav.node_names.end()) row.name = n->second;
  if (auto q = g.nav.node_qnames.find(id); q != g.nav.node_qnames.end()) row.qname = q->second;
  auto k = g.nav.node_kinds.find(id);
  row.kind = k == g.nav.node_kinds.end() ? "UNKNOWN" : std::string(nk::name(k->second));
  Placement p = place(index_->rows_by_graph, *gi, g, id, row.qname);
  row.file = std::move(p.file);
  if (p.row) {
    int64_t r = *p.row;
    row.line = r == std::numeric_limits<int64_t>::max() ? r : r + 1;
  }
  return row;
}

std::optional<std::string> Locator::file_of(NodeId id) const {
  auto gi = graph_index(id);
  if (!gi) return std::nullopt;
  const auto& g = graph_.repos[*gi];
  std::string_view qname;
  if (auto q = g.nav.node_qnames.find(id); q != g.nav.node_qnames.end()) qname = q->second;
  return place(index_->rows_by_graph, *gi, g, id, qname).file;
}

}  // namespace tarv_engine::answers
