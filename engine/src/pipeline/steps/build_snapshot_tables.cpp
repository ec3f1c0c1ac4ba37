// A snapshot's tables: a graph's node names and qnames, its navigation
// and symbol tables and its accessors, each written in the order of the
// graph's nodes and read back side by side.
#include <bit>
#include <new>

#include "engine/src/pipeline/steps/build_snapshot_codec.h"
#include "graph/src/build_tasks.h"

namespace tarv_engine::build::snapshot::detail {

namespace {

// Name maps as (key, id) pairs sorted by key, so that equal tables give equal
// bytes whatever their order in memory.
// `v` is the caller's, reused from map to map.
using SortedNames = std::vector<std::pair<std::string_view, NodeId>>;
void sorted_names(const NameMap& m, SortedNames& v) {
  v.assign(m.begin(), m.end());
  std::sort(v.begin(), v.end());
}
template <typename V>
std::vector<std::pair<NodeId, const V*>> sorted_by_id(const absl::flat_hash_map<NodeId, V>& m) {
  std::vector<std::pair<NodeId, const V*>> v;
  v.reserve(m.size());
  for (const auto& [id, value] : m) v.emplace_back(id, &value);
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return v;
}

// How many leading bytes `a` and `b` share, at most `most` (no more than
// either holds), compared a word at a time.
size_t common_start(std::string_view a, std::string_view b, size_t most) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= most; i += 8) {
      uint64_t x = 0, y = 0;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (i < most && a[i] == b[i]) ++i;
  return i;
}

// A text written as the length it shares with the text before it (cut at
// a character) and the rest.
void put_shared(CompactWriter& w, std::string_view text, std::string_view prev) {
  size_t shared = common_start(text, prev, std::min(prev.size(), text.size()));
  while (shared > 0 && shared < text.size() && (static_cast<unsigned char>(text[shared]) & 0xC0) == 0x80) --shared;
  put_varint(w, shared);
  put_text(w, text.substr(shared));
}
// Reads such a text as the length of the start it shares with `prev`, the
// text before it, and the rest.
bool get_shared(BlockReader& r, std::string_view prev, size_t& shared, std::string_view& rest) {
  uint64_t n = 0;
  if (!get_varint(r, n) || !get_text_view(r, rest)) return false;
  if (n > prev.size() || (n < prev.size() && (static_cast<unsigned char>(prev[n]) & 0xC0) == 0x80))
    return r.fail("a text's shared start out of place");
  if (!r.repeat(n)) return false;
  shared = static_cast<size_t>(n);
  return true;
}
// Reads such a text into `text`, which holds the text before it.
bool get_shared(BlockReader& r, std::string& text) {
  size_t shared = 0;
  std::string_view rest;
  if (!get_shared(r, text, shared, rest)) return false;
  text.resize(shared);
  text.append(rest);
  return true;
}

size_t names_size(const NameMap& m) {
  size_t n = kMaxVarint;
  for (const auto& [k, id] : m) n += 2 * kMaxVarint + kMaxRef + k.size();
  return n;
}
// The places of the ids a map names are fetched a few entries ahead of
// their writing (all of a small map's at once): they lie anywhere in the
// index. The members of an owner most often lie near it and near each
// other: each is written as its step from the one before it, the first
// from `at` (its owner's position, 0 for none).
void write_names(CompactWriter& w, const NameMap& m, const NodeIndex& index, uint64_t at, SortedNames& names) {
  put_varint(w, m.size());
  sorted_names(m, names);
  for (size_t i = 0; i < std::min(kFetchAhead, names.size()); ++i) index.prefetch(names[i].second);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i + kFetchAhead < names.size()) index.prefetch(names[i + kFetchAhead].second);
    put_shared(w, names[i].first, i ? names[i - 1].first : std::string_view());
    write_step(w, names[i].second, index.find(names[i].second), at);
  }
}

// Puts the entries of a table keyed by id into it a few entries behind
// their reading, the place of each fetched as it is read: the keys of a
// large table come at random places in it, and a table decoded on one
// worker would otherwise wait on memory for every entry. The entries go in
// the order they were read, as if each were put at once.
template <typename Map>
class PutAhead {
 public:
  explicit PutAhead(Map& m) : m_(m) {}
  void put(NodeId id, typename Map::mapped_type&& v) {
    m_.prefetch(id);
    Slot& s = ring_[n_ % kFetchAhead];
    if (n_ >= kFetchAhead) m_.insert_or_assign(s.id, std::move(s.value));
    s.id = id;
    s.value = std::move(v);
    ++n_;
  }
  // Puts the entries still held.
  void finish() {
    for (size_t i = n_ > kFetchAhead ? n_ - kFetchAhead : 0; i < n_; ++i) {
      Slot& s = ring_[i % kFetchAhead];
      m_.insert_or_assign(s.id, std::move(s.value));
    }
    n_ = 0;
  }

 private:
  struct Slot {
    NodeId id;
    typename Map::mapped_type value{};
  };
  Map& m_;
  std::array<Slot, kFetchAhead> ring_{};
  size_t n_ = 0;
};

// A stored table of a count and its entries into `m`, each entry read by
// `entry`. The table is sized once for all its entries: the file's checksum
// was checked before any block is read, and no entry takes fewer than
// `least` bytes, so the count sizes no more than the block's own bytes allow.
template <typename Map, typename Entry>
bool read_sized(BlockReader& r, Map& m, size_t least, Entry&& entry) {
  uint64_t n = 0;
  if (!get_varint(r, n)) return false;
  m.clear();
  m.reserve(static_cast<size_t>(std::min<uint64_t>(n, r.remaining() / least)));
  for (uint64_t i = 0; i < n; ++i)
    if (!entry()) return false;
  return true;
}

bool read_names(BlockReader& r, NameMap& m, const TableSources& from, uint64_t at) {
  std::string k;
  return read_sized(r, m, 3, [&] {
    NodeId id;
    if (!get_shared(r, k) || !read_step(r, id, &from.ids, at)) return false;
    m.insert_or_assign(k, id);
    return true;
  });
}
size_t owners_size(const absl::flat_hash_map<NodeId, NameMap>& m) {
  size_t n = kMaxVarint;
  for (const auto& [id, names] : m) n += kMaxRef + names_size(names);
  return n;
}
void write_owners(CompactWriter& w, const absl::flat_hash_map<NodeId, NameMap>& m, const TableSinks& to) {
  put_varint(w, m.size());
  KeyWriter keys;
  const auto order = node_order(m, to.nodes, to.index);
  SortedNames names;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + kFetchAhead < order.size()) __builtin_prefetch(order[i + kFetchAhead].first);
    const auto& [e, pos] = order[i];
    write_names(w, e->second, to.index, keys.put(w, e->first, pos), names);
  }
}
bool read_owners(BlockReader& r, absl::flat_hash_map<NodeId, NameMap>& m, const TableSources& from) {
  KeyReader keys(from.ids);
  PutAhead ahead(m);
  const bool ok = read_sized(r, m, 2, [&] {
    NodeId id;
    NameMap names;
    if (!keys.get(r, id) || !read_names(r, names, from, keys.at())) return false;
    ahead.put(id, std::move(names));
    return true;
  });
  if (ok) ahead.finish();
  return ok;
}


size_t texts_size(const TextOrder& order, Range r) {
  size_t n = kMaxVarint + sizeof(uint64_t);
  for (size_t i = r.begin; i < r.end; ++i) n += kMaxRef + 2 * kMaxVarint + order[i].first.text().size();
  return n;
}
// A slice of a text table: its count of entries, the bytes of its texts
// spelt out (so that the reading makes room for them at once), then the
// entries.
void write_texts(CompactWriter& w, const TextOrder& order, Range r) {
  put_varint(w, r.size());
  char* const total_at = w.ptr();
  w.u64(0);
  uint64_t total = 0;
  KeyWriter keys;
  std::string_view prev;
  for (size_t i = r.begin; i < r.end; ++i) {
    // The entry first, then, once it is at hand, its text.
    if (i + kFetchAhead < r.end) __builtin_prefetch(entry_address(order[i + kFetchAhead].first));
    if (i + kFetchAhead / 2 < r.end) __builtin_prefetch(order[i + kFetchAhead / 2].first.text().data());
    const auto& [e, pos] = order[i];
    const std::string_view text = e.text();
    keys.put(w, e.id(), pos);
    put_shared(w, text, prev);
    prev = text;
    total += text.size();
  }
  CompactWriter(total_at).u64(total);
}

}  // namespace

bool read_texts(BlockReader& r, TextEntries& out, size_t nodes) {
  uint64_t n = 0;
  if (!get_varint(r, n)) return false;
  // An entry takes three bytes or more.
  out.entries.clear();
  out.entries.reserve(static_cast<size_t>(std::min<uint64_t>(n, r.remaining() / 3)));
  // The texts are spelt straight into room made for all of them, each
  // from the start it shares with the one before it, already there.
  uint64_t total = 0;
  if (!r.u64(total)) return false;
  if (total > r.remaining() + r.repeat_left()) return r.fail("texts repeat more than their block could hold");
  if (total > UINT32_MAX) return r.fail("a slice's texts past 32 bits");
  out.others.clear();
  // A damaged count may ask for more than there is: no room is no slice.
  out.bytes.reset(new (std::nothrow) char[std::max<uint64_t>(total, 1)]);
  if (!out.bytes) return r.fail("no room for a slice's texts");
  char* const bytes = out.bytes.get();
  size_t at = 0;
  std::string_view prev;
  KeyReader keys(nodes);
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    size_t shared = 0;
    std::string_view rest;
    if (!keys.get(r, id) || !get_shared(r, prev, shared, rest)) return false;
    if (shared > total - at || rest.size() > total - at - shared) return r.fail("texts longer than their slice says");
    // The shared start is the last text's, which ends where this one begins.
    if (shared) std::memcpy(bytes + at, prev.data(), shared);
    if (!rest.empty()) std::memcpy(bytes + at + shared, rest.data(), rest.size());
    if (keys.place() == KeyReader::kNone) out.others.push_back(id);
    out.entries.push_back({keys.place(), static_cast<uint32_t>(shared + rest.size())});
    prev = std::string_view(bytes + at, shared + rest.size());
    at += prev.size();
  }
  if (at != total) return r.fail("texts shorter than their slice says");
  return true;
}

// The slices' entries go into `m` in their order, a later entry of a key
// replacing an earlier one; the place of each is fetched a few entries
// ahead, as the keys come at random places in a table far larger than the
// caches.
void put_texts(TextMap& m, std::vector<TextEntries>& slices, const NodeIds& ids) {
  size_t total = 0;
  for (const TextEntries& s : slices) total += s.entries.size();
  m.clear();
  m.reserve(total);
  for (TextEntries& s : slices) {
    const std::vector<TextEntry>& list = s.entries;
    size_t i = 0;
    s.each([&](const TextEntry& e, NodeId other, std::string_view text) {
      // The few entries no node carries are not fetched ahead.
      if (i + kFetchAhead < list.size() && list[i + kFetchAhead].place != KeyReader::kNone)
        m.prefetch(ids[list[i + kFetchAhead].place]);
      ++i;
      m.insert_or_assign(e.place == KeyReader::kNone ? other : ids[e.place], text);
    });
    s = TextEntries();
  }
}

namespace {

// The navigation tables' values. A node a value names is most often near
// its key's (a parent just before it, the children just after): it is
// written as its step from where the value's last node was, or its key's
// for the first (zigzag, plus one), so that most take a byte and repeat
// the same bytes; 0 and the id for an id no node carries. A key that no
// node carries counts as at position 0.
void write_near(CompactWriter& w, NodeId id, const NodeIndex& index, uint64_t& at) {
  write_step(w, id, index.find(id), at);
}
bool read_near(BlockReader& r, NodeId& id, const NodeIds& ids, uint64_t& at) { return read_step(r, id, &ids, at); }
size_t value_size(tarv_core::NodeKindId) { return kMaxVarint; }
size_t value_size(NodeId) { return kMaxRef; }
size_t value_size(const std::vector<NodeId>& v) { return kMaxVarint + kMaxRef * v.size(); }
void write_value(CompactWriter& w, tarv_core::NodeKindId k, const NodeIndex&, uint64_t) { put_varint(w, k.value); }
void write_value(CompactWriter& w, NodeId id, const NodeIndex& index, uint64_t at) { write_near(w, id, index, at); }
void write_value(CompactWriter& w, const std::vector<NodeId>& v, const NodeIndex& index, uint64_t at) {
  put_varint(w, v.size());
  for (NodeId id : v) write_near(w, id, index, at);
}
bool read_value(BlockReader& r, tarv_core::NodeKindId& k, const NodeIds&, uint64_t) { return get_varint(r, k.value); }
bool read_value(BlockReader& r, NodeId& id, const NodeIds& ids, uint64_t at) { return read_near(r, id, ids, at); }
bool read_value(BlockReader& r, std::vector<NodeId>& v, const NodeIds& ids, uint64_t at) {
  uint64_t n = 0;
  if (!get_varint(r, n)) return false;
  if (n > r.remaining()) return r.fail("a list longer than its block");
  v.resize(static_cast<size_t>(n));
  for (NodeId& id : v)
    if (!read_near(r, id, ids, at)) return false;
  return true;
}

// A table keyed by id, in node order.
// The entries of a table met in node order lie at random places in it, and
// so do the places of the nodes their values name: an entry is fetched two
// turns ahead of its writing, then, at hand, its value's place (or its list)
// one turn ahead.
void fetch_value(tarv_core::NodeKindId, const NodeIndex&) {}
void fetch_value(NodeId id, const NodeIndex& index) { index.prefetch(id); }
void fetch_value(const std::vector<NodeId>& v, const NodeIndex&) { __builtin_prefetch(v.data()); }
template <typename Order>
void fetch_entries(const Order& order, size_t i, const NodeIndex& index) {
  if (i + 2 * kFetchAhead < order.size()) __builtin_prefetch(order[i + 2 * kFetchAhead].first);
  if (i + kFetchAhead < order.size()) fetch_value(order[i + kFetchAhead].first->second, index);
}
template <typename V>
size_t id_map_size(const absl::flat_hash_map<NodeId, V>& m) {
  size_t n = kMaxVarint;
  for (const auto& [id, v] : m) n += kMaxRef + value_size(v);
  return n;
}
// A table of about as many entries as the graph has nodes, whose nodes
// carry distinct ids, written as its nodes are walked: each entry is met
// once, at its node, and written a few entries after it is found (its
// value's place fetched meanwhile) rather than gathered in node order and
// looked up again. The entries no node carries follow by ascending id, as
// `node_order` puts them.
template <typename V>
void write_id_map_at_nodes(CompactWriter& w, const absl::flat_hash_map<NodeId, V>& m, const TableSinks& to) {
  using Met = typename NodeOrder<absl::flat_hash_map<NodeId, V>>::value_type;
  KeyWriter keys;
  auto put = [&](const Met& e) { write_value(w, e.first->second, to.index, keys.put(w, e.first->first, e.second)); };
  std::array<Met, kFetchAhead> ring{};
  size_t found = 0, written = 0;
  const auto& nodes = to.nodes;
  for (size_t i = 0; i < nodes.size() && found < m.size(); ++i) {
    if (i + 2 * kFetchAhead < nodes.size()) m.prefetch(nodes[i + 2 * kFetchAhead].id);
    auto it = m.find(nodes[i].id);
    if (it == m.end()) continue;
    fetch_value(it->second, to.index);
    if (found - written == kFetchAhead) put(ring[written++ % kFetchAhead]);
    ring[found++ % kFetchAhead] = {&*it, static_cast<uint32_t>(i)};
  }
  while (written < found) put(ring[written++ % kFetchAhead]);
  if (found == m.size()) return;
  NodeOrder<absl::flat_hash_map<NodeId, V>> rest;
  node_order_rest(rest, m, to.index);
  for (const Met& e : rest) put(e);
}

template <typename V>
void write_id_map(CompactWriter& w, const absl::flat_hash_map<NodeId, V>& m, const TableSinks& to) {
  put_varint(w, m.size());
  if (to.index.size() == to.nodes.size() && m.size() * 4 > to.nodes.size())
    return write_id_map_at_nodes(w, m, to);
  KeyWriter keys;
  const auto order = node_order(m, to.nodes, to.index);
  for (size_t i = 0; i < order.size(); ++i) {
    fetch_entries(order, i, to.index);
    const auto& [e, pos] = order[i];
    write_value(w, e->second, to.index, keys.put(w, e->first, pos));
  }
}
// An entry takes two bytes or more.
template <typename V>
bool read_id_map(BlockReader& r, absl::flat_hash_map<NodeId, V>& m, const TableSources& from) {
  KeyReader keys(from.ids);
  PutAhead ahead(m);
  const bool ok = read_sized(r, m, 2, [&] {
    NodeId id;
    V v{};
    if (!keys.get(r, id) || !read_value(r, v, from.ids, keys.at())) return false;
    ahead.put(id, std::move(v));
    return true;
  });
  if (ok) ahead.finish();
  return ok;
}

// The kinds table of a graph whose nodes carry distinct ids, written from
// each node's kind as `TextOrders::kinds` holds it, when every entry of the
// table is one of them: the same bytes as `write_id_map` writes, the table
// itself not looked at again.
bool kinds_at_nodes(const tarv_code_domain::CodeNav& nav, const std::vector<uint32_t>& kinds, const TableSinks& to) {
  if (to.index.size() != to.nodes.size() || kinds.size() != to.nodes.size()) return false;
  const auto marked = static_cast<size_t>(kinds.size() - std::count(kinds.begin(), kinds.end(), 0u));
  return marked == nav.node_kinds.size();
}
size_t kinds_size(size_t entries) { return kMaxVarint + entries * (kMaxRef + kMaxVarint); }
void write_kinds(CompactWriter& w, const std::vector<uint32_t>& kinds, size_t entries) {
  put_varint(w, entries);
  KeyWriter keys;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i] == 0) continue;
    keys.put(w, NodeId(), static_cast<uint32_t>(i));
    put_varint(w, kinds[i] - 1);
  }
}

// A part of a table block written into bytes of its own, so that the parts
// of one of the largest blocks are made side by side and joined in their
// order rather than one after another on one worker.
class Part {
 public:
  template <typename Write>
  void make(size_t size, Write&& write) {
    bytes_.reset(new char[size]);
    CompactWriter w(bytes_.get());
    write(w);
    n_ = static_cast<size_t>(w.ptr() - bytes_.get());
  }
  void put(CompactWriter& w) const { w.raw(bytes_.get(), n_); }
  size_t size() const { return n_; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t n_ = 0;
};

template <size_t N>
void put_parts(CompactWriter& w, const std::array<Part, N>& parts) {
  for (const Part& p : parts) p.put(w);
}

}  // namespace

bool has_binder_tables(const tarv_code_domain::CodeNav& nav) {
  return !nav.field_types.empty() || !nav.local_types.empty() || !nav.facts.empty() || !nav.return_types.empty() ||
         !nav.method_sigs.empty();
}

std::string_view write_table(Buffers::Buf& out, const RepoGraph& g, const TableWrite& t, const TableSinks& to) {
  const auto& s = g.symbols;
  // A table written whole into `out`, sized first for it.
  auto whole = [&](size_t size, auto&& write) {
    char* begin = out.get(size);
    CompactWriter w(begin);
    write(w);
    return std::string_view(begin, static_cast<size_t>(w.ptr() - begin));
  };
  // Parts each sized and written on their own, side by side, then joined in
  // their order: each part's size is taken once, by the worker that writes it.
  auto joined = [&](const auto& parts) {
    size_t size = 0;
    for (const Part& p : parts) size += p.size();
    return whole(size, [&](CompactWriter& w) { put_parts(w, parts); });
  };
  switch (t.part.kind) {
    case TablePart::Names:
    case TablePart::Qnames:
      return whole(texts_size(t.texts.of(t.part), t.range()),
                   [&](CompactWriter& w) { write_texts(w, t.texts.of(t.part), t.range()); });
    case TablePart::Kinds:
      if (kinds_at_nodes(g.nav, t.texts.kinds, to)) {
        const size_t entries = g.nav.node_kinds.size();
        return whole(kinds_size(entries), [&](CompactWriter& w) { write_kinds(w, t.texts.kinds, entries); });
      }
      return whole(id_map_size(g.nav.node_kinds), [&](CompactWriter& w) { write_id_map(w, g.nav.node_kinds, to); });
    case TablePart::Parents:
      return whole(id_map_size(g.nav.parents), [&](CompactWriter& w) { write_id_map(w, g.nav.parents, to); });
    case TablePart::Children: {
      std::array<Part, 3> parts;
      tarv_graph::build::tasks::run_all(
          [&] { parts[0].make(id_map_size(g.nav.children), [&](CompactWriter& o) { write_id_map(o, g.nav.children, to); }); },
          [&] { parts[1].make(names_size(s.modules), [&](CompactWriter& o) {
            SortedNames names;
            write_names(o, s.modules, to.index, 0, names);
          }); },
          [&] {
            parts[2].make(owners_size(s.module_members),
                          [&](CompactWriter& o) { write_owners(o, s.module_members, to); });
          });
      return joined(parts);
    }
    default: {
      std::array<Part, 5> parts;
      auto owners = [&](Part& part, const absl::flat_hash_map<NodeId, NameMap>& m) {
        part.make(owners_size(m), [&](CompactWriter& o) { write_owners(o, m, to); });
      };
      tarv_graph::build::tasks::run_all(
          [&] { owners(parts[0], s.type_members); }, [&] { owners(parts[1], s.interface_members); },
          [&] { owners(parts[2], s.import_bindings); },
          [&] { parts[3].make(id_map_size(s.home_modules), [&](CompactWriter& o) { write_id_map(o, s.home_modules, to); }); },
          [&] {
            std::vector<NodeId> ids(g.accessors.begin(), g.accessors.end());
            std::sort(ids.begin(), ids.end());
            parts[4].make(value_size(ids), [&](CompactWriter& o) { write_value(o, ids, to.index, 0); });
          });
      return joined(parts);
    }
  }
}

bool read_table(BlockReader& r, RepoGraph& g, const TablePart& part, const TableSources& from,
                GraphTexts& texts) {
  auto& s = g.symbols;
  switch (part.kind) {
    case TablePart::Names:
    case TablePart::Qnames: {
      TextSlices& slices = texts.of(part);
      if (!read_texts(r, slices.slices[part.slice], from.ids.size())) return false;
      // The last slice read sees every other slice's entries.
      if (slices.left.fetch_sub(1, std::memory_order_acq_rel) == 1)
        put_texts(part.kind == TablePart::Names ? g.nav.node_names : g.nav.node_qnames, slices.slices, from.ids);
      return true;
    }
    case TablePart::Kinds: return read_id_map(r, g.nav.node_kinds, from);
    case TablePart::Parents: return read_id_map(r, g.nav.parents, from);
    case TablePart::Children:
      return read_id_map(r, g.nav.children, from) && read_names(r, s.modules, from, 0) &&
             read_owners(r, s.module_members, from);
    default: {
      if (!read_owners(r, s.type_members, from) || !read_owners(r, s.interface_members, from) ||
          !read_owners(r, s.import_bindings, from) || !read_id_map(r, s.home_modules, from))
        return false;
      std::vector<NodeId> ids;
      if (!read_value(r, ids, from.ids, 0)) return false;
      g.accessors.insert(ids.begin(), ids.end());
      return true;
    }
  }
}

}  // namespace tarv_engine::build::snapshot::detail
