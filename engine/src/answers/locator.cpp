#include "engine/src/answers/locator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_reader.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "core/src/zigzag.h"
#include "engine/src/answers/stored.h"
#include "engine/src/answers/warm.h"
#include "graph/src/edge_index.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/view.h"

#include <absl/container/flat_hash_set.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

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

// Eight bytes at a time: which of them are ASCII capitals (0x80 in their
// place), for a word of ASCII bytes only (no byte's sum carries into the next).
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
inline uint64_t capitals(uint64_t w) {
  return (w + (0x80 - 'A') * kOnes) & ~(w + (0x80 - 'Z' - 1) * kOnes) & kHigh;
}

inline uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether lower-casing changes `s`: an ASCII capital or any non-ASCII byte.
bool lowering_changes(std::string_view s) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const uint64_t w = word_at(s.data() + i);
    if ((w & kHigh) != 0 || capitals(w) != 0) return true;
  }
  for (; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >= 'A' && b <= 'Z') || b >= 0x80) return true;
  }
  return false;
}

// The name rows of one block of a repository graph's nodes, in node order,
// written at `rows`. A lower-cased form equal to its text is a view of the
// text; the others go into `store`, which is not touched once the views are
// taken.
void block_rows(const tarv_graph::view::GraphView& view, const tarv_graph::view::GraphView::NodeBlock& b,
                NameRow* rows, std::string& store) {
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
    append_lower_chars(store, text);
    placed.push_back({i, qname, at, store.size() - at});
    return {};
  };
  for (size_t i = 0; i < b.end - b.first; ++i) {
    const tarv_graph::view::NodeRef node = view.node_at(b.graph, b.first + i);
    NameRow& r = rows[i];
    r.id = node.id();
    r.graph = b.graph;
    r.kind = node.kind();
    r.name = node.name();
    r.qname = node.qname();
    r.qname_lower = lower(i, true, r.qname);
    r.name_lower = lower(i, false, r.name);
    // A name that ends its qname mostly lowers to the end of the qname's
    // lower-cased form: then it is a view of that rather than a copy.
    if (placed.size() >= 2 && placed.back().row == i && !placed.back().qname) {
      const Placed name = placed.back(), qname = placed[placed.size() - 2];
      if (qname.row == i && qname.qname && name.size <= qname.size &&
          std::memcmp(store.data() + qname.at + qname.size - name.size, store.data() + name.at, name.size) == 0) {
        store.resize(name.at);
        placed.back().at = qname.at + qname.size - name.size;
      }
    }
  }
  // The views are taken once the store has all its bytes, and it is held
  // at its own size rather than at what its growth left it.
  store.shrink_to_fit();
  for (const Placed& p : placed) (p.qname ? rows[p.row].qname_lower : rows[p.row].name_lower) =
      std::string_view(store).substr(p.at, p.size);
}

// Per row, whether it is the first of its id: the (id, row) pairs sorted on
// the pool, and the first of each run of one id marked, range by range.
std::vector<uint8_t> first_of_each_id(const std::vector<NameRow>& names) {
  constexpr size_t kRange = 16384;
  std::vector<size_t> starts;
  for (size_t at = 0; at < names.size(); at += kRange) starts.push_back(at);
  std::vector<std::pair<uint64_t, uint64_t>> keys(names.size());
  tarv_core::pool::par_map_ordered(starts, [&](size_t first) {
    for (size_t i = first; i < std::min(names.size(), first + kRange); ++i) keys[i] = {names[i].id.value, i};
    return 0;
  });
  tbb::this_task_arena::isolate([&] { tbb::parallel_sort(keys.begin(), keys.end()); });
  std::vector<uint8_t> keep(names.size(), 0);
  tarv_core::pool::par_map_ordered(starts, [&](size_t first) {
    for (size_t i = first; i < std::min(keys.size(), first + kRange); ++i)
      if (i == 0 || keys[i - 1].first != keys[i].first) keep[keys[i].second] = 1;
    return 0;
  });
  return keep;
}

// The name rows: one per distinct id, first occurrence in graph order. The
// lookups and the lower-casing run in blocks on the pool, each block written
// in its place among every node's rows; the later rows of a repeated id are
// then dropped in place.
std::vector<NameRow> name_rows(const MergedGraph& graph, std::vector<std::string>& lowered) {
  constexpr size_t kBlock = 4096;
  const tarv_graph::view::GraphView view(graph);
  const std::vector<tarv_graph::view::GraphView::NodeBlock> blocks = view.node_blocks(kBlock);
  lowered.assign(blocks.size(), std::string());
  std::vector<size_t> at(blocks.size() + 1, 0);
  for (size_t b = 0; b < blocks.size(); ++b) at[b + 1] = at[b] + (blocks[b].end - blocks[b].first);
  std::vector<NameRow> names;
  stored::resize_on_huge_pages(names, at.back());
  std::vector<size_t> numbers(blocks.size());
  for (size_t b = 0; b < numbers.size(); ++b) numbers[b] = b;
  tarv_core::pool::par_map_ordered(numbers, [&](size_t b) {
    block_rows(view, blocks[b], names.data() + at[b], lowered[b]);
    return 0;
  });
  if (view.graph_count() > 1) {  // a repository graph holds each id once
    const std::vector<uint8_t> keep = first_of_each_id(names);
    size_t kept = 0;
    for (size_t i = 0; i < names.size(); ++i)
      if (keep[i]) names[kept++] = names[i];
    names.resize(kept);
    if (names.capacity() - kept > kept / 8) names.shrink_to_fit();
  }
  return names;
}

// `graph_of` as the node lists give it: each id's first repository graph.
absl::flat_hash_map<NodeId, uint32_t> graph_of_nodes(const tarv_graph::view::GraphView& view, size_t distinct) {
  absl::flat_hash_map<NodeId, uint32_t> of;
  of.reserve(distinct);
  for (uint32_t gi = 0; gi < view.graph_count(); ++gi)
    for (const tarv_graph::view::NodeRef node : view.nodes_of(gi)) of.try_emplace(node.id(), gi);
  return of;
}

// `graph_of` as the qname tables give it, which is how it is built.
absl::flat_hash_map<NodeId, uint32_t> graph_of_qnames(const tarv_graph::view::GraphView& view) {
  absl::flat_hash_map<NodeId, uint32_t> of;
  for (uint32_t i = 0; i < view.graph_count(); ++i)
    view.each_qname_in(i, [&](NodeId id, std::string_view) { of.try_emplace(id, i); });
  return of;
}

// Whether each repository graph's qname table holds exactly the ids of its
// nodes (`rows_by_graph` maps its distinct ones): then `graph_of` is what the
// node lists give. Read in blocks of nodes on the pool.
bool graph_of_is_node_lists(const tarv_graph::view::GraphView& view,
                            const std::vector<absl::flat_hash_map<NodeId, uint32_t>>& rows_by_graph) {
  for (uint32_t gi = 0; gi < view.graph_count(); ++gi)
    if (gi >= rows_by_graph.size() || view.qname_count_in(gi) != rows_by_graph[gi].size()) return false;
  const std::vector<int> held = tarv_core::pool::par_map_ordered(view.node_blocks(16384), [&](const auto& b) {
    for (size_t i = b.first; i < b.end; ++i)
      if (!view.node_at(b.graph, i).qname_if()) return 0;
    return 1;
  });
  return std::find(held.begin(), held.end(), 0) == held.end();
}

// `graph_of`: whether to fill it; an index made only to be written leaves
// it out, as the section holds it only where the node lists do not give it.
LocatorIndex build_index(const MergedGraph& graph, bool graph_of) {
  const tarv_graph::view::GraphView view(graph);
  LocatorIndex ix;
  ix.rows_by_graph.resize(view.graph_count());
  ix.single = view.graph_count() == 1;
  // Each part fills its own member, so they run side by side; the node
  // positions of each repository graph are independent too.
  const std::vector<int> parts = {0, 1, 2};
  tarv_core::pool::par_map_ordered(parts, [&](int part) {
    if (part == 0) {
      ix.names = name_rows(graph, ix.lowered);
    } else if (part == 1) {
      if (!ix.single && graph_of) ix.graph_of = graph_of_qnames(view);
    } else {
      std::vector<uint32_t> repos(view.graph_count());
      for (uint32_t i = 0; i < repos.size(); ++i) repos[i] = i;
      tarv_core::pool::par_map_ordered(repos, [&](uint32_t i) {
        const size_t n = view.nodes_of(i).size();
        auto& rows = ix.rows_by_graph[i];
        rows.reserve(n);
        for (uint32_t r = 0; r < n; ++r) rows.try_emplace(view.node_at(i, r).id(), r);
        return 0;
      });
    }
    return 0;
  });
  return ix;
}

// ---- the stored form ---------------------------------------------------------
//
// Per repository graph the node positions its map holds, ascending, as gaps
// (the ids are the graph's own at those positions); unless single, whether
// `graph_of` is what the node lists give (each repository graph's qname
// table holds exactly its nodes' ids) or else its (id, repository graph)
// pairs; then the name rows as varints, in blocks that are read side by
// side: per row its kind (0 for none, else kind + 1), its repository graph
// and node position there, as its distance past the row after the last one
// of that graph in the same piece of rows (zigzagged); its id and qname are
// the node's, its name the node's or (0 for the node's, else its length + 1)
// the end of its qname. Then for each lower-cased form, qname first, its
// length and how it is placed: appended to the text store, the same as its
// text, or (a name's) the end of the lower-cased qname. Where each block
// starts in those bytes and in the store is kept with them; then the store.

constexpr size_t kRowBlock = 32768;
// The rows whose positions are counted from the start of their piece.
constexpr size_t kPieceRows = 4096;
static_assert(kRowBlock % kPieceRows == 0);
enum : uint64_t { kAppended = 0, kSameAsText = 1, kEndOfQname = 2, kPlacements = 3 };
enum : uint64_t { kPairsStored = 0, kOfNodeLists = 1 };
// A name is looked up in the graph, or else (its length + 1) it ends the qname.
constexpr uint64_t kNameLookedUp = 0;

using tarv_core::unzigzag;
using tarv_core::zigzag;

using stored::put_varint;
using stored::take_varint;
using stored::varint_size;

// A map's values (distinct node positions) ascending, as gaps: marked in a
// bitmap and read back in order, which costs one pass and no sort.
struct Positions {
  uint64_t count = 0;
  std::string gaps;
};

Positions encode_positions(const absl::flat_hash_map<NodeId, uint32_t>& map) {
  uint64_t top = 0;
  for (const auto& [id, v] : map) top = std::max<uint64_t>(top, v);
  std::vector<uint64_t> bits(map.empty() ? 0 : top / 64 + 1);
  for (const auto& [id, v] : map) bits[v / 64] |= uint64_t{1} << (v % 64);
  Positions out;
  out.count = map.size();
  out.gaps.reserve(map.size() + map.size() / 8);
  uint64_t prev = 0;
  for (size_t w = 0; w < bits.size(); ++w)
    for (uint64_t word = bits[w]; word; word &= word - 1) {
      const uint64_t v = w * 64 + static_cast<uint64_t>(std::countr_zero(word));
      put_varint(out.gaps, v - prev);
      prev = v;
    }
  return out;
}

// A map's pairs, ordered by value, then id. The ids are distinct, so the
// order is total and a parallel sort gives the same pairs.
void write_pairs(stored::Writer& w, const absl::flat_hash_map<NodeId, uint32_t>& map) {
  std::vector<std::pair<uint32_t, uint64_t>> pairs;
  pairs.reserve(map.size());
  for (const auto& [id, v] : map) pairs.emplace_back(v, id.value);
  tbb::this_task_arena::isolate([&] { tbb::parallel_sort(pairs.begin(), pairs.end()); });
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

struct StoredPositions {
  uint64_t count = 0;
  std::string_view gaps;
};

// Repository graph `gi`'s map from its stored positions: ascending, in the
// graph, each one's gaps used exactly.
bool fill_positions(const StoredPositions& p, const tarv_graph::view::GraphView& view, uint32_t gi,
                    absl::flat_hash_map<NodeId, uint32_t>& map) {
  const size_t nodes = view.nodes_of(gi).size();
  if (p.count > nodes) return false;
  map.reserve(p.count);
  size_t at = 0;
  uint64_t v = 0;
  for (uint64_t i = 0; i < p.count; ++i) {
    uint64_t gap = 0;
    if (!take_varint(p.gaps, at, gap) || (i > 0 && gap == 0) || gap >= nodes - v) return false;
    v += gap;
    map.emplace(view.node_at(gi, v).id(), static_cast<uint32_t>(v));
  }
  return at == p.gaps.size();
}

struct StoredRows {
  uint64_t count = 0;
  std::span<const uint64_t> block_at;    // per block: where its rows start in `rows`
  std::span<const uint64_t> block_text;  // per block: where its appended texts start in `texts`
  std::string_view rows;
  std::string_view texts;
};

// Rows of block `b`, checked against the graph: each names a node in its
// graph, and its texts lie in the store.
bool fill_rows(const tarv_graph::view::GraphView& view, const StoredRows& in, std::vector<NameRow>& out, size_t b) {
  const size_t first = b * kRowBlock, last = std::min<size_t>(in.count, first + kRowBlock);
  size_t at = in.block_at[b];
  const size_t end = in.block_at[b + 1];
  if (at > end || end > in.rows.size()) return false;
  const std::string_view rows = in.rows.substr(0, end);
  uint64_t text_at = in.block_text[b];
  std::vector<size_t> sizes(view.graph_count());
  for (size_t gi = 0; gi < sizes.size(); ++gi) sizes[gi] = view.nodes_of(gi).size();
  std::vector<uint64_t> next(sizes.size(), 0);
  // Rows are read a batch at a time: their ids first, with the qname table
  // entries they look up fetched ahead, then their texts.
  constexpr size_t kBatch = 16;
  struct Codes {
    std::optional<tarv_graph::view::NodeRef> node;
    uint64_t name, qname_lower, name_lower;
  };
  std::array<Codes, kBatch> codes;
  for (size_t from = first; from < last; from += kBatch) {
    const size_t to = std::min(last, from + kBatch);
    for (size_t i = from; i < to; ++i) {
      if (i % kPieceRows == 0) std::fill(next.begin(), next.end(), 0);
      NameRow& row = out[i];
      Codes& c = codes[i - from];
      uint64_t kind = 0, gi = 0, step = 0;
      if (!take_varint(rows, at, kind) || !take_varint(rows, at, gi) || !take_varint(rows, at, step) ||
          !take_varint(rows, at, c.name) || !take_varint(rows, at, c.qname_lower) ||
          !take_varint(rows, at, c.name_lower))
        return false;
      if (kind > 0) {
        if (kind - 1 > UINT32_MAX) return false;
        row.kind = tarv_core::NodeKindId(static_cast<uint32_t>(kind - 1));
      }
      if (gi >= sizes.size()) return false;
      const uint64_t position = next[gi] + static_cast<uint64_t>(unzigzag(step));
      if (position >= sizes[gi]) return false;
      next[gi] = position + 1;
      row.graph = static_cast<uint32_t>(gi);
      c.node = view.node_at(gi, position);
      row.id = c.node->id();
      view.prefetch_qname_in(gi, row.id);
    }
    for (size_t i = from; i < to; ++i) {
      NameRow& row = out[i];
      const Codes& c = codes[i - from];
      row.qname = c.node->qname();
      if (c.name == kNameLookedUp) {
        row.name = c.node->name();
      } else {
        if (c.name - 1 > row.qname.size()) return false;
        row.name = row.qname.substr(row.qname.size() - (c.name - 1));
      }
      // The lower-cased qname, then the lower-cased name.
      for (const bool qname : {true, false}) {
        const uint64_t v = qname ? c.qname_lower : c.name_lower;
        const uint64_t how = v % kPlacements, size = v / kPlacements;
        const std::string_view text = qname ? row.qname : row.name;
        std::string_view& lower = qname ? row.qname_lower : row.name_lower;
        if (how == kAppended) {
          if (text_at > in.texts.size() || size > in.texts.size() - text_at) return false;
          lower = in.texts.substr(text_at, size);
          text_at += size;
        } else if (how == kSameAsText) {
          if (size != text.size()) return false;
          lower = text;
        } else if (how == kEndOfQname && !qname) {
          if (size > row.qname_lower.size()) return false;
          lower = row.qname_lower.substr(row.qname_lower.size() - size);
        } else {
          return false;
        }
      }
    }
  }
  return at == end && (b + 1 < in.block_text.size() ? text_at == in.block_text[b + 1] : true);
}

std::optional<LocatorIndex> locator_from_stored(const MergedGraph& graph) {
  auto s = stored::section(graph, stored::kLocatorSection);
  if (!s) return std::nullopt;
  stored::Reader r(s->bytes);
  const bool single = r.u64() != 0;
  const uint64_t graphs = r.u64();
  const tarv_graph::view::GraphView view(graph);
  if (!r.ok() || graphs != view.graph_count() || single != (graphs == 1)) return std::nullopt;
  std::vector<StoredPositions> positions;
  for (uint32_t gi = 0; gi < graphs; ++gi) {
    StoredPositions p;
    p.count = r.u64();
    p.gaps = r.text();
    if (!r.ok()) return std::nullopt;
    positions.push_back(p);
  }
  std::optional<StoredPairs> of;
  bool of_nodes = false;
  if (!single) {
    const uint64_t how = r.u64();
    if (how == kOfNodeLists) of_nodes = true;
    else if (how != kPairsStored || !(of = read_pairs(r))) return std::nullopt;
  }
  StoredRows rows;
  rows.count = r.u64();
  rows.block_at = r.array<uint64_t>();
  rows.block_text = r.array<uint64_t>();
  rows.rows = r.text();
  rows.texts = r.text();
  const size_t n = rows.count;
  const size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  if (!r.done() || rows.block_at.size() != blocks + 1 || rows.block_text.size() != blocks + 1 ||
      rows.block_at.back() != rows.rows.size() || rows.block_text.back() > rows.texts.size())
    return std::nullopt;

  LocatorIndex ix;
  ix.single = single;
  ix.rows_by_graph.resize(graphs);
  stored::resize_on_huge_pages(ix.names, n);
  // Each map and each block of rows is filled on its own: side by side.
  std::vector<std::pair<int, size_t>> tasks;  // (0 map of graph i | 1 graph_of | 2 rows of block i)
  for (size_t gi = 0; gi < graphs; ++gi) tasks.emplace_back(0, gi);
  if (of || of_nodes) tasks.emplace_back(1, 0);
  for (size_t b = 0; b < blocks; ++b) tasks.emplace_back(2, b);
  auto ok = tarv_core::pool::par_map_ordered(tasks, [&](const std::pair<int, size_t>& t) -> int {
    if (t.first == 0)
      return fill_positions(positions[t.second], view, static_cast<uint32_t>(t.second), ix.rows_by_graph[t.second]);
    if (t.first == 1) {
      if (of) return fill_map(*of, ix.graph_of, [&](NodeId, uint32_t g) { return g < graphs; });
      // One entry per distinct id, as there is one name row.
      ix.graph_of = graph_of_nodes(view, n);
      return ix.graph_of.size() == n ? 1 : 0;
    }
    return fill_rows(view, rows, ix.names, t.second);
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  ix.backing = std::move(s->owner);
  return ix;
}


// The name rows are encoded in two passes over pieces of rows, each piece
// on the pool: the first settles every row's node position and how each of
// its texts is placed, which sizes each piece's bytes exactly (a block's
// are the sum of its pieces'); the second writes the pieces in order, a
// group at a time, and the section compresses each group's bytes before
// the next is made, so the rows and texts are never held whole.
// Raw bytes made before they are compressed.
constexpr uint64_t kGroupBytes = uint64_t{8} << 20;

struct RowPlan {
  std::vector<uint32_t> positions;  // per row
  std::vector<uint8_t> hows;        // per row, two bits for each lower-cased form
  std::vector<uint64_t> piece_rows;
  std::vector<uint64_t> piece_texts;
};

// How a row's lower-cased forms are placed: the qname's in bits 0-1, the
// name's in bits 2-3.
uint8_t placements(const NameRow& row) {
  const uint64_t qname = row.qname_lower == row.qname ? kSameAsText : kAppended;
  const uint64_t name = row.name_lower == row.name                 ? kSameAsText
                        : row.qname_lower.ends_with(row.name_lower) ? kEndOfQname
                                                                    : kAppended;
  return static_cast<uint8_t>(qname | name << 2);
}

uint64_t placed_qname(const NameRow& row, uint8_t hows) {
  return uint64_t{row.qname_lower.size()} * kPlacements + (hows & 3u);
}
uint64_t placed_name(const NameRow& row, uint8_t hows) {
  return uint64_t{row.name_lower.size()} * kPlacements + (hows >> 2);
}
uint64_t kind_code(const NameRow& row) { return row.kind ? uint64_t{row.kind->value} + 1 : 0; }
uint64_t name_code(const NameRow& row) {
  return row.qname.ends_with(row.name) ? uint64_t{row.name.size()} + 1 : kNameLookedUp;
}

// Piece `p`'s positions, placements and sizes.
void plan_piece(const LocatorIndex& ix, const tarv_graph::view::GraphView& view, RowPlan& plan, size_t p) {
  const size_t first = p * kPieceRows, last = std::min(ix.names.size(), first + kPieceRows);
  // A row's node usually follows the last one of its graph; that guess is
  // its position when the graph's ids are all distinct (the map holds every
  // node), else the map answers.
  std::vector<uint64_t> next(ix.rows_by_graph.size(), 0);
  uint64_t rows = 0, texts = 0;
  for (size_t i = first; i < last; ++i) {
    const NameRow& row = ix.names[i];
    if (row.graph >= ix.rows_by_graph.size()) throw std::out_of_range("a name row of no repository graph");
    const auto& map = ix.rows_by_graph[row.graph];
    const size_t nodes = view.nodes_of(row.graph).size();
    uint64_t position = next[row.graph];
    if (!(map.size() == nodes && position < nodes && view.node_at(row.graph, position).id() == row.id)) {
      auto it = map.find(row.id);
      if (it == map.end()) throw std::out_of_range("a name row of no node position");
      position = it->second;
    }
    const uint64_t step = zigzag(static_cast<int64_t>(position) - static_cast<int64_t>(next[row.graph]));
    next[row.graph] = position + 1;
    plan.positions[i] = static_cast<uint32_t>(position);
    const uint8_t hows = placements(row);
    plan.hows[i] = hows;
    rows += varint_size(kind_code(row)) + varint_size(row.graph) + varint_size(step) + varint_size(name_code(row)) +
            varint_size(placed_qname(row, hows)) + varint_size(placed_name(row, hows));
    if ((hows & 3u) == kAppended) texts += row.qname_lower.size();
    if ((hows >> 2) == kAppended) texts += row.name_lower.size();
  }
  plan.piece_rows[p] = rows;
  plan.piece_texts[p] = texts;
}

// Piece `p`'s rows written at `rows`.
void write_piece_rows(const LocatorIndex& ix, const RowPlan& plan, size_t p, char* rows) {
  const size_t first = p * kPieceRows, last = std::min(ix.names.size(), first + kPieceRows);
  std::vector<uint64_t> next(ix.rows_by_graph.size(), 0);
  for (size_t i = first; i < last; ++i) {
    const NameRow& row = ix.names[i];
    const uint64_t position = plan.positions[i];
    rows = put_varint(rows, kind_code(row));
    rows = put_varint(rows, row.graph);
    rows = put_varint(rows, zigzag(static_cast<int64_t>(position) - static_cast<int64_t>(next[row.graph])));
    next[row.graph] = position + 1;
    rows = put_varint(rows, name_code(row));
    rows = put_varint(rows, placed_qname(row, plan.hows[i]));
    rows = put_varint(rows, placed_name(row, plan.hows[i]));
  }
}

// Piece `p`'s appended texts written at `texts`.
void write_piece_texts(const LocatorIndex& ix, const RowPlan& plan, size_t p, char* texts) {
  const size_t first = p * kPieceRows, last = std::min(ix.names.size(), first + kPieceRows);
  auto put = [&](std::string_view text) {
    std::memcpy(texts, text.data(), text.size());
    texts += text.size();
  };
  for (size_t i = first; i < last; ++i) {
    const NameRow& row = ix.names[i];
    if ((plan.hows[i] & 3u) == kAppended) put(row.qname_lower);
    if ((plan.hows[i] >> 2) == kAppended) put(row.name_lower);
  }
}

// One text of the section made of the pieces' bytes (`sizes` each, written
// by `fill(piece, at)`), a group of pieces at a time on the pool, each group
// settled before the next is made.
template <class Fill>
void write_in_pieces(stored::Writer& w, const std::vector<uint64_t>& sizes, Fill&& fill) {
  uint64_t total = 0;
  for (const uint64_t n : sizes) total += n;
  w.u64(total);
  for (size_t first = 0; first < sizes.size();) {
    std::vector<std::pair<size_t, uint64_t>> group;  // (piece, where its bytes start in the group)
    uint64_t bytes = 0;
    for (size_t p = first; p < sizes.size() && (p == first || bytes + sizes[p] <= kGroupBytes); ++p) {
      group.emplace_back(p, bytes);
      bytes += sizes[p];
    }
    char* at = w.grow(bytes);
    tarv_core::pool::par_map_ordered(group, [&](const std::pair<size_t, uint64_t>& g) {
      fill(g.first, at + g.second);
      return 0;
    });
    w.settle();
    first += group.size();
  }
  w.pad();
}

}  // namespace

void stored::write_locator(const MergedGraph& graph, Writer& w, Making& m) {
  auto ix = locator_of(graph, m);
  const tarv_graph::view::GraphView view(graph);
  const size_t graphs = ix->rows_by_graph.size();
  const size_t n = ix->names.size();
  const size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  const size_t pieces = (n + kPieceRows - 1) / kPieceRows;
  RowPlan plan;
  plan.positions.resize(n);
  plan.hows.resize(n);
  plan.piece_rows.resize(pieces);
  plan.piece_texts.resize(pieces);
  std::vector<Positions> positions(graphs);
  // Each graph's positions and each piece of rows are planned side by side.
  std::vector<size_t> tasks(graphs + pieces);
  for (size_t t = 0; t < tasks.size(); ++t) tasks[t] = t;
  tarv_core::pool::par_map_ordered(tasks, [&](size_t t) {
    if (t < graphs)
      positions[t] = encode_positions(ix->rows_by_graph[t]);
    else
      plan_piece(*ix, view, plan, t - graphs);
    return 0;
  });
  std::vector<uint64_t> block_at(blocks + 1, 0), block_text(blocks + 1, 0);
  for (size_t p = 0; p < pieces; ++p) {
    const size_t b = p * kPieceRows / kRowBlock;
    block_at[b + 1] += plan.piece_rows[p];
    block_text[b + 1] += plan.piece_texts[p];
  }
  for (size_t b = 0; b < blocks; ++b) {
    block_at[b + 1] += block_at[b];
    block_text[b + 1] += block_text[b];
  }
  if (block_text.back() > UINT32_MAX) throw std::length_error("name texts past 4 GiB");

  // The frame before the rows; the rows and texts are settled as made.
  size_t size = 32 + 16 * (blocks + 2) + 32;
  for (const Positions& p : positions) size += 24 + p.gaps.size();
  const bool of_nodes = !ix->single && graph_of_is_node_lists(view, ix->rows_by_graph);
  if (!ix->single && !of_nodes) size += 32 + 12 * ix->graph_of.size();
  w.reserve(size);
  w.u64(ix->single ? 1 : 0);
  w.u64(graphs);
  for (Positions& p : positions) {
    w.u64(p.count);
    w.text(p.gaps);
    std::string().swap(p.gaps);
  }
  if (!ix->single) {
    w.u64(of_nodes ? kOfNodeLists : kPairsStored);
    // An index made for the section alone keeps no `graph_of`.
    if (!of_nodes) write_pairs(w, ix->graph_of.empty() ? graph_of_qnames(view) : ix->graph_of);
  }
  w.u64(n);
  w.array<uint64_t>(block_at);
  w.array<uint64_t>(block_text);
  write_in_pieces(w, plan.piece_rows, [&](size_t p, char* at) { write_piece_rows(*ix, plan, p, at); });
  write_in_pieces(w, plan.piece_texts, [&](size_t p, char* at) { write_piece_texts(*ix, plan, p, at); });
  // The name sections read the rows, and of the node positions only those
  // of a single repository graph (its rows are its positions): an index
  // made for the body lets the others go before those sections are made.
  if (m.one_at_a_time && m.made_locator && !m.made_locator->single)
    for (auto& positions_of : m.made_locator->rows_by_graph) absl::flat_hash_map<NodeId, uint32_t>().swap(positions_of);
}

void append_lower_chars(std::string& out, std::string_view s) {
  // An ASCII byte lowers to one byte: the ASCII head is lowered in place.
  const size_t start = out.size();
  out.resize(start + s.size());
  char* to = out.data() + start;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const uint64_t w = word_at(s.data() + i);
    if ((w & kHigh) != 0) break;
    const uint64_t lowered = w | capitals(w) >> 2;  // 'A'..'Z' gain 0x20
    std::memcpy(to + i, &lowered, sizeof lowered);
  }
  for (; i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) break;
    to[i] = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b);
  }
  out.resize(start + i);
  while (i < s.size()) {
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
}

std::string lower_chars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_lower_chars(out, s);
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

std::optional<uint32_t> declaring_module_row(const MergedGraph& graph, uint32_t gi, uint32_t row) {
  const std::span<const uint32_t> modules = tarv_graph::resolvers::nodes_by_kind(graph)->positions(gi, nk::MODULE);
  auto after = std::lower_bound(modules.begin(), modules.end(), row);
  if (after == modules.begin()) return std::nullopt;
  return *(after - 1);
}

namespace {

constexpr std::string_view kLocatorKey = "answers.locator";

LocatorIndex made_index(const MergedGraph& graph, bool graph_of = true) {
  if (auto stored = locator_from_stored(graph)) return std::move(*stored);
  return build_index(graph, graph_of);
}

}  // namespace

std::shared_ptr<const LocatorIndex> shared_locator_index(const MergedGraph& graph) {
  return graph.derived().get<LocatorIndex>(std::string(kLocatorKey), graph.shape(), [&] { return made_index(graph); });
}

std::shared_ptr<const LocatorIndex> stored::locator_of(const MergedGraph& graph, Making& m) {
  if (m.locator) return m.locator;
  m.locator = graph.derived().ready<LocatorIndex>(std::string(kLocatorKey), graph.shape());
  if (!m.locator) {
    m.made_locator = std::make_shared<LocatorIndex>(made_index(graph, false));
    m.locator = m.made_locator;
    m.built = true;
  }
  return m.locator;
}

void build_locator_index(const MergedGraph& graph) { (void)shared_locator_index(graph); }

Locator::Locator(const MergedGraph& graph) : graph_(graph), view_(graph), index_(shared_locator_index(graph)) {
  if (!g_built.exchange(true))
    std::fprintf(stderr, "[locate] locator built: nodes=%zu graphs=%zu line_base=1\n",
                 index_->single ? view_.qname_count_in(0) : index_->graph_of.size(), view_.graph_count());
}

std::optional<uint32_t> Locator::graph_index(NodeId id) const {
  if (index_->single) {
    if (view_.graph_count() == 0 || !view_.qname_in(0, id)) return std::nullopt;
    return 0;
  }
  auto it = index_->graph_of.find(id);
  if (it == index_->graph_of.end() || it->second >= view_.graph_count()) return std::nullopt;
  return it->second;
}

Placement Locator::place(const MergedGraph& graph,
                         const std::vector<absl::flat_hash_map<NodeId, uint32_t>>& rows_by_graph, uint32_t gi,
                         const tarv_graph::view::GraphView& view, NodeId id, std::string_view qname) {
  if (gi >= rows_by_graph.size()) return {};
  const auto& rows = rows_by_graph[gi];
  const size_t nodes = view.nodes_of(gi).size();
  auto it = rows.find(id);
  if (it == rows.end() || it->second >= nodes) return {};
  const std::span<const tarv_core::Cell> cells = view.node_at(gi, it->second).cells();
  Placement p = position_of(cells);
  if (p.file) return p;
  const std::optional<tarv_core::NodeKindId> kind = view.kind_in(gi, id);
  if (!kind || (*kind != nk::ENDPOINT && *kind != nk::ROUTE)) return p;
  if (auto span = tarv_code_domain::endpoint::http_node_span(cells)) {
    print_fallback(g_cell_fallback, "cell", qname);
    return Placement{std::move(span->file), span->line};
  }
  if (*kind == nk::ROUTE) {
    // The route's edges in its own graph, in that graph's edge order: the
    // graph's grouping by source, not a scan of every edge per route.
    const std::span<const tarv_core::Edge> own = view.edges_of(gi);
    const std::less<const tarv_core::Edge*> before;
    auto by_source = tarv_graph::edge_index::edges_by_source(graph);
    for (const tarv_core::Edge* edge : by_source->from(id)) {
      if (before(edge, own.data()) || !before(edge, own.data() + own.size())) continue;
      const tarv_core::Edge& e = *edge;
      if (e.category != tarv_code_domain::edge_category::HANDLED_BY) continue;
      auto t = rows.find(e.to);
      if (t == rows.end() || t->second >= nodes) continue;
      Placement tp = position_of(view.node_at(gi, t->second).cells());
      if (tp.file) {
        log_http_locate_once(qname);
        return tp;
      }
    }
    // Recorded with its verb alone: the route lies in the file it was
    // declared in, as the service map places it.
    if (auto m = declaring_module_row(graph, gi, it->second))
      if (std::optional<std::string> file = position_of(view.node_at(gi, *m).cells()).file)
        return Placement{std::move(file), p.row};
  }
  return p;
}

Located Locator::locate(NodeId id) const {
  auto gi = graph_index(id);
  if (!gi) return Located{id, "", "(unknown:" + std::to_string(id.value) + ")", "UNKNOWN", std::nullopt, std::nullopt};
  Located row;
  row.id = id;
  if (auto n = view_.name_in(*gi, id)) row.name = *n;
  if (auto q = view_.qname_in(*gi, id)) row.qname = *q;
  const std::optional<tarv_core::NodeKindId> k = view_.kind_in(*gi, id);
  row.kind = k ? std::string(nk::name(*k)) : "UNKNOWN";
  Placement p = place(graph_, index_->rows_by_graph, *gi, view_, id, row.qname);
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
  const std::string_view qname = view_.qname_in(*gi, id).value_or(std::string_view());
  return place(graph_, index_->rows_by_graph, *gi, view_, id, qname).file;
}

std::optional<uint32_t> Locator::file_number(NodeId id, FileNumbers& files) const {
  auto gi = graph_index(id);
  if (!gi) return std::nullopt;
  if (*gi < index_->rows_by_graph.size()) {
    const auto& rows = index_->rows_by_graph[*gi];
    auto it = rows.find(id);
    if (it != rows.end() && it->second < view_.nodes_of(*gi).size())
      if (auto n = files.position_file(view_.node_at(*gi, it->second).cells())) return n;
  }
  // No position names a file: the long way, with its fallbacks.
  std::optional<std::string> file = file_of(id);
  if (!file) return std::nullopt;
  return files.number(*file);
}

uint32_t FileNumbers::number(std::string_view file) {
  auto [it, fresh] =
      numbers_.try_emplace(absl::string_view(file.data(), file.size()), static_cast<uint32_t>(names_.size()));
  if (fresh) names_.emplace_back(file);
  return it->second;
}

std::vector<uint32_t> FileNumbers::numbers_of(const std::vector<std::string>& files) {
  std::vector<uint32_t> out;
  out.reserve(files.size());
  for (const std::string& file : files) out.push_back(number(file));
  return out;
}

std::vector<std::string> FileNumbers::take_names() {
  numbers_.clear();
  templates_.clear();
  return std::exchange(names_, {});
}

FileNumbers::Read FileNumbers::read(const tarv_core::Cell& cell) {
  auto pos = tarv_code_domain::cells::read<tarv_code_domain::cells::Position>(cell);
  if (!pos) return {};
  return {true, pos->file ? number(*pos->file) : kNone};
}

std::optional<uint32_t> FileNumbers::position_file(std::span<const tarv_core::Cell> cells) {
  namespace ct = tarv_code_domain::cell_type;
  for (const tarv_core::Cell& c : cells) {
    if (c.cell_type != ct::POSITION || c.payload.is_bytes()) continue;
    Read got;
    if (const std::string* tmpl = c.payload.template_text()) {
      auto [it, fresh] = templates_.try_emplace(tmpl);
      if (fresh) it->second = read(c);
      got = it->second;
    } else {
      got = read(c);
    }
    // As in `position_of`, the first cell that reads decides.
    if (got.reads) return got.file == kNone ? std::nullopt : std::optional<uint32_t>(got.file);
  }
  return std::nullopt;
}

}  // namespace tarv_engine::answers
