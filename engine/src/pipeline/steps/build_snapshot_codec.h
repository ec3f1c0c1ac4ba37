#pragma once
// The build snapshot's shared codec: the constants, the block reader and the
// varints, node references and table keys, the layout of a graph's blocks
// and the types that the records, the tables and the file's framing pass
// between them. Private to the snapshot's own sources.
#include <sys/mman.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "core/src/codec_text.h"
#include "core/src/compact.h"
#include "core/src/zigzag.h"
#include "engine/src/pipeline/steps/build_snapshot.h"

namespace tarv_engine::build::snapshot::detail {

using tarv_graph::types::RepoGraph;

// Nodes per piece: enough pieces to keep every worker busy on a large graph,
// few enough that each piece's fixed costs stay small.
constexpr size_t kPieceNodes = 4096;
constexpr size_t kMaxPieces = 4096;
// A graph's tables travel as several blocks so that no one of them holds up
// the decoding: its node names and its qnames each in slices of about this
// many entries (at most this many slices), read side by side; the kinds;
// the parents; the children with the module symbols; the other symbols with
// the accessors.
constexpr size_t kTextSliceEntries = 32768;
constexpr size_t kMaxTextSlices = 8;
// How many entries ahead a walk over a large table in another order than
// its own fetches the next places it reads.
constexpr size_t kFetchAhead = 8;

// The 64-bit and 128-bit sums the snapshot takes: the file's checksum and
// the fingerprint.
class Hasher {
 public:
  // The 64-bit sum of bytes given in parts.
  class Sum {
   public:
    Sum() { XXH3_64bits_reset(state_); }
    ~Sum() { XXH3_freeState(state_); }
    Sum(const Sum&) = delete;
    Sum& operator=(const Sum&) = delete;
    void add(std::string_view s) { XXH3_64bits_update(state_, s.data(), s.size()); }
    uint64_t digest() const { return XXH3_64bits_digest(state_); }

   private:
    XXH3_state_t* state_ = XXH3_createState();
  };

  Hasher() { XXH3_128bits_reset(state_); }
  ~Hasher() { XXH3_freeState(state_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void bytes(std::string_view s) {
    u64(s.size());
    XXH3_128bits_update(state_, s.data(), s.size());
  }
  void u64(uint64_t v) { XXH3_128bits_update(state_, &v, sizeof v); }
  Fingerprint digest() const {
    XXH128_hash_t h = XXH3_128bits_digest(state_);
    return {h.low64, h.high64};
  }

 private:
  XXH3_state_t* state_ = XXH3_createState();
};

using tarv_core::CompactWriter;
using tarv_core::NodeId;
using tarv_graph::types::NameMap;

struct Range {
  size_t begin = 0, end = 0;
  size_t size() const { return end - begin; }
};

inline Range slice(size_t size, size_t piece, size_t pieces) {
  return {size * piece / pieces, size * (piece + 1) / pieces};
}

// Numbers in the blocks are varints (seven bits a byte, the low ones first)
// unless they are fixed by another codec: most are small, and LZ4 finds
// little to share among wide zero-padded words.
constexpr size_t kMaxVarint = 10;
inline void put_varint(CompactWriter& w, uint64_t v) {
  while (v >= 0x80) {
    w.u8(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  w.u8(static_cast<uint8_t>(v));
}

// Reads a block at a cursor, as tarv_core::CompactReader reads its input:
// the first failure is kept and every read after it fails too. The varints
// the blocks are made of, most of them a byte long, are read straight from
// the bytes.
class BlockReader {
 public:
  // `packed`: the block's bytes in the file, which bound how much its texts
  // may repeat; by default its own.
  explicit BlockReader(std::string_view buf, uint64_t packed = UINT64_MAX)
      : buf_(buf), repeat_left_(kMaxRepeatPerByte * std::min<uint64_t>(packed, buf.size()) + kRepeatSlack) {}

  // A text that repeats the start of the text before it takes a few bytes
  // however long that start is, so the texts of a block could otherwise
  // grow with the square of its entries. An honest block repeats fewer
  // than fifty bytes for each of its bytes in the file (the qnames of a
  // large Go tree, the most); a block that claims more than this many
  // fails.
  static constexpr uint64_t kMaxRepeatPerByte = 1024;
  static constexpr uint64_t kRepeatSlack = uint64_t{1} << 16;
  // What the block's texts may still repeat.
  uint64_t repeat_left() const { return repeat_left_; }
  // Takes `n` more repeated bytes from the block's allowance.
  bool repeat(uint64_t n) {
    if (n > repeat_left_) return fail("texts repeat more than their block could hold");
    repeat_left_ -= n;
    return true;
  }

  bool u8(uint8_t& v) { return fixed(v); }
  bool u32(uint32_t& v) { return fixed(v); }
  bool u64(uint64_t& v) { return fixed(v); }
  // An 8-byte length and that many bytes, which `out` views.
  bool bytes_view(std::string_view& out) {
    uint64_t n = 0;
    if (!u64(n)) return false;
    if (n > remaining()) return end_of_input(n > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(n));
    return take(static_cast<size_t>(n), out);
  }
  // The next `n` bytes, no more than remain.
  bool take(size_t n, std::string_view& out) {
    out = buf_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  // The blocks' numbers are most often one or two bytes long: those are
  // read here, the rest out of line.
  [[gnu::always_inline]] bool varint(uint64_t& v) {
    if (error_.empty()) {
      const size_t left = buf_.size() - pos_;
      const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
      if (left >= 1 && p[0] < 0x80) {
        v = p[0];
        ++pos_;
        return true;
      }
      if (left >= 2 && p[1] < 0x80) {
        v = uint64_t{p[0] & 0x7Fu} | uint64_t{p[1]} << 7;
        pos_ += 2;
        return true;
      }
    }
    return long_varint(v);
  }
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  size_t remaining() const { return buf_.size() - pos_; }
  const std::string& error() const { return error_; }

 private:
  // A little-endian number of T's width.
  template <typename T>
  bool fixed(T& v) {
    if (!error_.empty()) return false;
    if (remaining() < sizeof v) return end_of_input(sizeof v);
    v = 0;
    for (size_t i = 0; i < sizeof v; ++i)
      v |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(buf_[pos_ + i])) << (8 * i));
    pos_ += sizeof v;
    return true;
  }
  // A varint of more than one byte, or one that cannot be read.
  [[gnu::noinline]] bool long_varint(uint64_t& v) {
    // With room for the longest, a sound number is read without a bound
    // check per byte; one that runs on is left to the checked reading.
    if (error_.empty() && remaining() >= kMaxVarint) {
      const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + pos_);
      uint64_t out = 0;
      for (unsigned i = 0; i < kMaxVarint; ++i) {
        const uint64_t b = p[i];
        if (i == kMaxVarint - 1 && b > 1) break;
        out |= (b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
          v = out;
          pos_ += i + 1;
          return true;
        }
      }
    }
    v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      uint8_t b = 0;
      if (!u8(b)) return false;
      if (shift == 63 && b > 1) break;
      v |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return true;
    }
    return fail("a number runs past 64 bits");
  }
  bool end_of_input(size_t n) {
    return fail(fmt::format("unexpected end of input: {} byte(s) needed at byte {}, {} left", n, pos_, remaining()));
  }

  std::string_view buf_;
  size_t pos_ = 0;
  uint64_t repeat_left_;
  std::string error_;
};

[[gnu::always_inline]] inline bool get_varint(BlockReader& r, uint64_t& v) { return r.varint(v); }
[[gnu::always_inline]] inline bool get_varint(BlockReader& r, uint32_t& v) {
  uint64_t w = 0;
  if (!get_varint(r, w)) return false;
  if (w > UINT32_MAX) return r.fail("a number past 32 bits");
  v = static_cast<uint32_t>(w);
  return true;
}
// A text or byte string as a varint length and its bytes.
inline void put_text(CompactWriter& w, std::string_view s) {
  put_varint(w, s.size());
  w.raw(s.data(), s.size());
}
inline bool get_bytes_view(BlockReader& r, std::string_view& out) {
  uint64_t n = 0;
  if (!get_varint(r, n)) return false;
  if (n > r.remaining()) return r.fail("a text runs past its block");
  return r.take(static_cast<size_t>(n), out);
}
// Whether a short text is all ASCII, looked at a word at a time in place:
// most texts of a block are a few ASCII bytes, and the full check of the
// rest is a call away.
[[gnu::always_inline]] inline bool short_ascii(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  uint64_t bits = 0;
  if (n >= 8) {
    if (n > 16) return false;
    uint64_t a = 0, b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    bits = a | b;
  } else if (n >= 4) {
    uint32_t a = 0, b = 0;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    bits = a | b;
  } else {
    for (size_t i = 0; i < n; ++i) bits |= p[i];
  }
  return (bits & 0x8080808080808080ull) == 0;
}
inline bool get_text_view(BlockReader& r, std::string_view& out) {
  if (!get_bytes_view(r, out)) return false;
  if (!short_ascii(out) && !tarv_core::codec::utf8_ok(out)) return r.fail("invalid UTF-8 in a text");
  return true;
}

// A graph's nodes by id, for the positions the blocks name them by: a node
// of the graph is named by its position in the graph's list of ids (one
// block of its own, read before the others), any other id in full.
//
// The index is far larger than the caches and is asked at random places,
// a few records ahead of each answer: an open table of (id, position) pairs
// probed one slot after the other from the id's home, so that a fetch of
// the home's line most often brings the whole answer. The first place of
// an id is kept.
class NodeIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  NodeIndex() = default;
  explicit NodeIndex(size_t n) {
    // At most three quarters full: a few probes at most, most often one.
    size_t capacity = 16;
    while (capacity * 3 < n * 4) capacity *= 2;
    mask_ = capacity - 1;
    // Fresh pages are zeroed (an empty table) by the system, and a large
    // table lies on huge pages where it can: the lookups land anywhere in
    // it, and small pages would cost a page walk for nearly every one.
    const size_t bytes = capacity * sizeof(Slot);
    const size_t mapped = bytes + kHugePage;
    void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t at = (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    if (bytes >= kHugePage) ::madvise(reinterpret_cast<void*>(at), bytes, MADV_HUGEPAGE);
    slots_ = Slots(reinterpret_cast<Slot*>(at), Unmap{base, mapped});
  }

  // Keeps the place an id already has.
  void insert(NodeId id, uint32_t place) {
    for (size_t at = home(id);; at = (at + 1) & mask_) {
      Slot& s = slots_[at];
      if (s.place1 == 0) {
        s = {id.value, place + 1};
        ++size_;
        return;
      }
      if (s.id == id.value) return;
    }
  }
  // The place of `id`, kNone for none.
  [[gnu::always_inline]] uint32_t find(NodeId id) const {
    if (!slots_) return kNone;
    for (size_t at = home(id);; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.place1 == 0) return kNone;
      if (s.id == id.value) return s.place1 - 1;
    }
  }
  bool contains(NodeId id) const { return find(id) != kNone; }
  void prefetch(NodeId id) const {
    if (slots_) __builtin_prefetch(&slots_[home(id)]);
  }
  // The number of distinct ids.
  size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t id;
    uint32_t place1;  // the place plus one; 0: an empty slot
  };
  static constexpr size_t kHugePage = size_t{2} << 20;
  struct Unmap {
    void* base;
    size_t bytes;
    void operator()(Slot*) const { ::munmap(base, bytes); }
  };
  using Slots = std::unique_ptr<Slot[], Unmap>;
  // The ids are hashes already; they are mixed with the process's hash seed
  // all the same, so that no set of names chosen for it crowds one stretch.
  size_t home(NodeId id) const { return absl::Hash<uint64_t>{}(id.value) & mask_; }

  Slots slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};
using NodeIds = std::vector<NodeId>;

// The ids are gathered first and each one's slot fetched a few inserts
// ahead: the index is far larger than the caches, and the nodes' ids lie a
// whole record apart. The first place of an id is kept.
inline NodeIndex index_of(const std::vector<tarv_core::Node>& nodes) {
  NodeIndex index(nodes.size());
  std::vector<NodeId> ids(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) ids[i] = nodes[i].id;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i + kFetchAhead < ids.size()) index.prefetch(ids[i + kFetchAhead]);
    index.insert(ids[i], static_cast<uint32_t>(i));
  }
  return index;
}

// A reference: a varint step, or 0 and the id.
constexpr size_t kMaxRef = 9;
// The place of `id` among the nodes `index` holds; kNone for none.
inline uint32_t place_of(NodeId id, const NodeIndex* index) { return index ? index->find(id) : NodeIndex::kNone; }
// Steps between numbers, zigzagged so that a small step either way takes
// a byte; the steps wrap as unsigned numbers.
inline uint64_t zigzag(uint64_t step) { return tarv_core::zigzag(static_cast<int64_t>(step)); }
inline uint64_t unzigzag(uint64_t z) { return static_cast<uint64_t>(tarv_core::unzigzag(z)); }
// A number written as its step from `last`, the number before it in its
// stream, which it then becomes.
inline void put_step(CompactWriter& w, uint64_t v, uint64_t& last) {
  put_varint(w, zigzag(v - last));
  last = v;
}
inline bool get_step(BlockReader& r, uint32_t& v, uint64_t& last) {
  uint64_t z = 0;
  if (!get_varint(r, z)) return false;
  const uint64_t to = last + unzigzag(z);
  if (to > UINT32_MAX) return r.fail("a number past 32 bits");
  v = static_cast<uint32_t>(to);
  last = to;
  return true;
}
// A reference written as its step from `at`, the place of the node its
// stream named before (plus one), so that neighbouring records that name
// neighbouring nodes take a byte each; 0 and the id for an id no node
// carries, which leaves `at` as it was.
inline void write_step(CompactWriter& w, NodeId id, uint32_t place, uint64_t& at) {
  if (place == NodeIndex::kNone) {
    w.u8(0);
    w.u64(id.value);
    return;
  }
  put_varint(w, zigzag(uint64_t{place} - at) + 1);
  at = place;
}
inline bool read_step(BlockReader& r, NodeId& id, const NodeIds* ids, uint64_t& at) {
  uint64_t v = 0;
  if (!get_varint(r, v)) return false;
  if (v == 0) return r.u64(id.value);
  const uint64_t to = at + unzigzag(v - 1);
  if (!ids || to >= ids->size()) return r.fail("a node reference out of range");
  id = (*ids)[static_cast<size_t>(to)];
  at = to;
  return true;
}

// The keys of a table written in the order of the graph's nodes: the step
// from the position after the last key's, plus one, so that a run of nodes
// costs a byte each; 0 and the id for an id no node carries.
class KeyWriter {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  // Returns the position the key was written as, 0 when written in full
  // (as `KeyReader::at` gives it back).
  uint64_t put(CompactWriter& w, NodeId id, uint32_t pos) {
    if (pos == kNone || pos < next_) {
      w.u8(0);
      w.u64(id.value);
      return 0;
    }
    put_varint(w, uint64_t{pos} - next_ + 1);
    next_ = uint64_t{pos} + 1;
    return pos;
  }

 private:
  uint64_t next_ = 0;
};
class KeyReader {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  explicit KeyReader(const NodeIds& ids) : ids_(ids.data()), size_(ids.size()) {}
  // Keys read by position alone, among `nodes` nodes: a key by position
  // reads as the id 0.
  explicit KeyReader(size_t nodes) : size_(nodes) {}
  bool get(BlockReader& r, NodeId& id) {
    uint64_t v = 0;
    if (!get_varint(r, v)) return false;
    if (v == 0) {
      at_ = 0;
      place_ = kNone;
      return r.u64(id.value);
    }
    if (v - 1 >= size_ - std::min<uint64_t>(next_, size_)) return r.fail("a table key out of range");
    next_ += v - 1;
    id = ids_ ? ids_[static_cast<size_t>(next_)] : NodeId();
    at_ = next_;
    place_ = static_cast<uint32_t>(next_);
    ++next_;
    return true;
  }
  // The position of the last key read, 0 for an id no node carries.
  uint64_t at() const { return at_; }
  // The position of the last key read, kNone for an id no node carries.
  uint32_t place() const { return place_; }

 private:
  const NodeId* ids_ = nullptr;
  size_t size_ = 0;
  uint64_t next_ = 0;
  uint64_t at_ = 0;
  uint32_t place_ = kNone;
};

// The list lengths of a graph decide its slices.
struct Shape {
  uint64_t nodes = 0, edges = 0, calls = 0, refs = 0, pieces = 1;

  static Shape of(const RepoGraph& g) {
    Shape s{g.nodes.size(), g.edges.size(), g.unresolved_calls.size(), g.unresolved_refs.size(), 1};
    const size_t n = std::max<size_t>({s.nodes, s.edges / 2, s.calls});
    s.pieces = std::clamp<size_t>((n + kPieceNodes - 1) / kPieceNodes, 1, kMaxPieces);
    return s;
  }
};

// A part of a graph's tables: a slice of its names or of its qnames, or one
// of the other tables' blocks.
struct TablePart {
  enum Kind : uint8_t { Names, Qnames, Kinds, Parents, Children, Symbols } kind = Names;
  size_t slice = 0, slices = 1;
  bool texts() const { return kind == Names || kind == Qnames; }
};

size_t text_slices(const Shape& s);
size_t table_parts(const Shape& s);
TablePart table_part(const Shape& s, size_t part);

// A block's job: the ids of graph `graph`'s nodes, a part of its tables, a
// slice of its lists, or the cross edges; `piece` numbers the part or the
// slice.
struct Job {
  enum Kind : uint8_t { Ids, Tables, Piece, Cross } kind = Tables;
  size_t graph = 0, piece = 0;
};

std::vector<Job> jobs_of(const std::vector<Shape>& shapes);

// Each job's share of the work, roughly: a table walks all of its graph's
// nodes (a slice of the names or qnames its share of them), a slice of the
// lists its own records. The table parts of a large graph far outweigh any
// slice of the lists; started first, they run side by side.
std::vector<uint64_t> job_costs(const std::vector<Job>& jobs, const std::vector<Shape>& shapes, uint64_t cross);

// A CODE cell that slices a file's text is stored as the place of its bytes
// in that file, not as the bytes again: the files are listed once, by path,
// size and checksum, and a decoding takes their texts from the walk. The
// fingerprint already holds every walked file's checksum; the listed one
// keeps a listed file that is not the one the slice came from from serving.
struct CodeFile {
  const std::string* text = nullptr;
  std::string path;
  walk::TextSum sum;
};

// The files the graph's CODE slices read, found through each node's first
// POSITION cell; a text whose path another text already claims, or whose
// node names no file, is stored inline.
struct CodeFiles {
  std::vector<CodeFile> files;
  absl::flat_hash_map<const std::string*, uint32_t> index;  // kNoFile: inline
  static constexpr uint32_t kNoFile = UINT32_MAX;

  uint32_t find(const tarv_core::CellPayload& p) const {
    const std::string* text = p.shared_text();
    if (!text) return kNoFile;
    auto it = index.find(text);
    return it == index.end() ? kNoFile : it->second;
  }
};

namespace ct = tarv_code_domain::cell_type;

CodeFiles code_files_of(const tarv_graph::merged::MergedGraph& g, const FileTexts* known);

// The listed files' texts, taken from the walk and checked against the list.
using CodeTexts = std::vector<tarv_core::SharedText>;

// What a table is written against: the graph's nodes and their positions.
struct TableSinks {
  const std::vector<tarv_core::Node>& nodes;
  const NodeIndex& index;
};

// A table keyed by id in the order of the graph's nodes, each entry with its
// node's position; the entries of ids no node carries follow by ascending id.
// The tables are far larger than the caches and are met in node order, at
// random places: the places a few nodes ahead are fetched early. `index` is
// the nodes' own: when no two nodes share an id (as in every built graph),
// each entry found is met once, at its node, and no set of the entries
// placed is needed.
// An order keeps each entry by its place in the table: a pointer to the
// entry, or the table's own place of it where entries are made as read.
template <typename It>
auto entry_place(const It& it) {
  if constexpr (requires { it.place(); })
    return it.place();
  else
    return &*it;
}
// Where the entry of a place lies, for fetching it ahead.
template <typename Place>
const void* entry_address(const Place& p) {
  if constexpr (requires { p.address(); })
    return p.address();
  else
    return p;
}
template <typename Map>
using EntryPlace = decltype(entry_place(std::declval<const Map&>().begin()));
template <typename Map>
using NodeOrder = std::vector<std::pair<EntryPlace<Map>, uint32_t>>;

// The first part of `node_order` for nodes of distinct ids: the entries met
// at the nodes. It reads no index, so it is found while the index is made.
// `nodes` may be a stretch of the graph's: `first` is the place of its
// first node, and the orders of consecutive stretches join into the whole.
template <typename Map>
NodeOrder<Map> node_order_met(const Map& m, std::span<const tarv_core::Node> nodes, size_t first = 0) {
  NodeOrder<Map> order;
  order.reserve(std::min(m.size(), nodes.size()));
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (order.size() == m.size()) break;
    if (i + kFetchAhead < nodes.size()) m.prefetch(nodes[i + kFetchAhead].id);
    auto it = m.find(nodes[i].id);
    if (it != m.end()) order.emplace_back(entry_place(it), static_cast<uint32_t>(first + i));
  }
  return order;
}

// The rest of it: the entries of ids no node carries, by ascending id.
template <typename Map>
void node_order_rest(NodeOrder<Map>& order, const Map& m, const NodeIndex& index) {
  if (order.size() == m.size()) return;
  const size_t first = order.size();
  // The index is asked a few entries ahead of each entry's turn.
  auto ahead = m.begin();
  for (size_t i = 0; i < kFetchAhead && ahead != m.end(); ++i, ++ahead) index.prefetch((*ahead).first);
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (ahead != m.end()) index.prefetch((*ahead++).first);
    if (!index.contains((*it).first)) order.emplace_back(entry_place(it), KeyWriter::kNone);
  }
  std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.end(),
            [](const auto& a, const auto& b) { return (*a.first).first < (*b.first).first; });
}

// The same for a table of far fewer entries than the graph has nodes:
// each entry's place is asked of the index, rather than each node of the
// table, and the entries met are put in the order of their places, which
// no two share when no two nodes share an id.
template <typename Map>
NodeOrder<Map> node_order_of_entries(const Map& m, const NodeIndex& index) {
  NodeOrder<Map> order;
  order.reserve(m.size());
  NodeOrder<Map> rest;
  auto ahead = m.begin();
  for (size_t i = 0; i < kFetchAhead && ahead != m.end(); ++i, ++ahead) index.prefetch((*ahead).first);
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (ahead != m.end()) index.prefetch((*ahead++).first);
    const uint32_t place = index.find((*it).first);
    if (place == NodeIndex::kNone)
      rest.emplace_back(entry_place(it), KeyWriter::kNone);
    else
      order.emplace_back(entry_place(it), place);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return (*a.first).first < (*b.first).first; });
  order.insert(order.end(), rest.begin(), rest.end());
  return order;
}

template <typename Map>
NodeOrder<Map> node_order(const Map& m, const std::vector<tarv_core::Node>& nodes, const NodeIndex& index) {
  if (index.size() == nodes.size()) {
    // A table of a quarter of the nodes or fewer is cheaper walked itself.
    if (m.size() * 4 <= nodes.size()) return node_order_of_entries(m, index);
    NodeOrder<Map> order = node_order_met(m, nodes);
    node_order_rest(order, m, index);
    return order;
  }
  NodeOrder<Map> order;
  order.reserve(m.size());
  absl::flat_hash_set<NodeId> placed;
  placed.reserve(m.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (order.size() == m.size()) break;
    if (i + kFetchAhead < nodes.size()) {
      m.prefetch(nodes[i + kFetchAhead].id);
      placed.prefetch(nodes[i + kFetchAhead].id);
    }
    const NodeId id = nodes[i].id;
    auto it = m.find(id);
    if (it != m.end() && placed.insert(id).second) order.emplace_back(entry_place(it), static_cast<uint32_t>(i));
  }
  if (order.size() < m.size()) {
    const size_t first = order.size();
    for (auto it = m.begin(); it != m.end(); ++it)
      if (!placed.contains((*it).first)) order.emplace_back(entry_place(it), KeyWriter::kNone);
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.end(),
              [](const auto& a, const auto& b) { return (*a.first).first < (*b.first).first; });
  }
  return order;
}

// What a table is read against: the graph's ids.
struct TableSources {
  const NodeIds& ids;
};

// A table of node texts (names, qnames) in the order of the graph's nodes,
// where neighbours come from one file and so share the start of their
// texts: each is written as its key, the length it shares with the text
// before it (cut at a character) and the rest. A large table is written in
// slices of that order, each standing alone (its keys and shared starts
// counted from its own first entry), so that the slices are read side by
// side; the entries go into the table in the order of the slices.
using TextMap = tarv_code_domain::IdTextMap;
using TextOrder = NodeOrder<TextMap>;
// A slice of a text table, read into `out` in its order: each entry keyed by
// its node's position (its id taken from the graph's ids when the table is
// put together, as the qnames are read before every id is known), or by
// its id for an id no node carries.
// The texts are spelt one after another into the slice's own bytes, so that
// an entry is no allocation of its own, and an entry is only its position
// and its text's length: the few ids no node carries are kept aside.
struct TextEntry {
  uint32_t place = KeyReader::kNone;
  uint32_t size = 0;  // its text's, which follows the text before it
};
struct TextEntries {
  std::vector<TextEntry> entries;
  std::vector<NodeId> others;  // the ids of the entries no node carries, in their order
  std::unique_ptr<char[]> bytes;  // made for the slice's texts, not filled first
  // Calls `f(entry, id, text)` for each entry in its order; `id` is the
  // entry's own for one no node carries, else none.
  template <typename F>
  void each(F&& f) const {
    size_t at = 0, other = 0;
    for (const TextEntry& e : entries) {
      const NodeId id = e.place == KeyReader::kNone ? others[other++] : NodeId();
      f(e, id, std::string_view(bytes.get() + at, e.size));
      at += e.size;
    }
  }
};

// A text table's slices as they are read: the one read last puts them all
// into the table.
struct TextSlices {
  std::vector<TextEntries> slices;
  std::atomic<size_t> left{0};
};

// A graph's names and qnames in the order they are written, and what its
// ids block gives each node (see `mark_made_ids`).
struct TextOrders {
  TextOrder names, qnames;
  std::vector<uint32_t> made;
  // Each node's kind plus one, 0 when the kinds table holds none for it (or
  // holds one too large to mark): looked up once, with the qnames' order,
  // so that the kinds table of a graph of distinct ids is written from here
  // in node order rather than walked and looked up again.
  std::vector<uint32_t> kinds;
  const TextOrder& of(const TablePart& part) const { return part.kind == TablePart::Names ? names : qnames; }
};

// What a table is written against besides the graph's nodes: the order of
// its texts.
struct TableWrite {
  TablePart part;
  const TextOrders& texts;
  Range range() const {
    const size_t n = texts.of(part).size();
    return slice(n, part.slice, part.slices);
  }
};

// A graph's names and qnames slices while they are read.
struct GraphTexts {
  TextSlices names, qnames;
  TextSlices& of(const TablePart& part) { return part.kind == TablePart::Names ? names : qnames; }
};

// The binders' working tables are dropped after every build; a graph that
// still holds them is not stored.
bool has_binder_tables(const tarv_code_domain::CodeNav& nav);
bool read_table(BlockReader& r, RepoGraph& g, const TablePart& part, const TableSources& from, GraphTexts& texts);
// Reads a slice of a text table of a graph of `nodes` nodes into `out`, its
// keys by position: no id need be known yet.
bool read_texts(BlockReader& r, TextEntries& out, size_t nodes);
// Puts a text table's slices into `m` in their order, their keys' ids taken
// from `ids`; the slices are let go.
void put_texts(TextMap& m, std::vector<TextEntries>& slices, const NodeIds& ids);

struct PieceRanges {
  Range nodes, edges, calls, refs;
  static PieceRanges of(const Shape& s, size_t p) {
    return {slice(s.nodes, p, s.pieces), slice(s.edges, p, s.pieces), slice(s.calls, p, s.pieces),
            slice(s.refs, p, s.pieces)};
  }
};

// Buffers reused by the blocks of one encoding or decoding, so that a block
// costs neither fresh pages nor zero-filling once a worker has warmed up.
// Each job leases a pair; all are let go when the call ends.
class Buffers {
 public:
  struct Buf {
    std::unique_ptr<char[]> p;
    size_t size = 0;
    char* get(size_t n) {
      if (size < n) {
        p.reset(new char[n]);
        size = n;
      }
      return p.get();
    }
    // At least `n` bytes, the first `keep` of them kept.
    void grow(size_t keep, size_t n) {
      if (size >= n) return;
      std::unique_ptr<char[]> more(new char[n]);
      if (keep) std::memcpy(more.get(), p.get(), keep);
      p = std::move(more);
      size = n;
    }
  };
  struct Pair {
    Buf raw, out;
    std::vector<Buf> columns;  // a piece's columns while they are written
  };
  class Lease {
   public:
    explicit Lease(Buffers& b) : owner_(b), pair_(b.take()) {}
    ~Lease() { owner_.give(std::move(pair_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Pair* operator->() const { return pair_.get(); }
    Pair& operator*() const { return *pair_; }

   private:
    Buffers& owner_;
    std::unique_ptr<Pair> pair_;
  };

 private:
  std::unique_ptr<Pair> take() {
    std::lock_guard lock(mu_);
    if (free_.empty()) return std::make_unique<Pair>();
    std::unique_ptr<Pair> p = std::move(free_.back());
    free_.pop_back();
    return p;
  }
  void give(std::unique_ptr<Pair> p) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(p));
  }
  std::mutex mu_;
  std::vector<std::unique_ptr<Pair>> free_;
};

// Writes a table part's bytes into `out`; the bytes written.
std::string_view write_table(Buffers::Buf& out, const RepoGraph& g, const TableWrite& t, const TableSinks& to);
// One block's raw bytes, written into `bufs.raw` (a piece's columns into
// `bufs.columns` first).
std::string_view raw_block(const Job& job, const tarv_graph::merged::MergedGraph& g, const std::vector<Shape>& shapes,
                           const std::vector<NodeIndex>& indexes, const std::vector<TextOrders>& texts,
                           const CodeFiles& files, Buffers::Pair& bufs);

// A node's id is most often made from what the tables already hold: the
// code domain's hash of its graph's repository, its kind and its qname. The
// ids block gives each node's kind plus one when its id is so made (the
// qname is the qnames table's entry at its position), else 0 and the id.
// A graph's ids as read from the block, the made ones still 0.
struct ReadIds {
  NodeIds ids;
  std::vector<uint32_t> made;  // the kind plus one of a node whose id is made; 0 for one given
};
// Marks in `made` (sized for the graph's nodes) the kind plus one of each
// node whose id is so made, among the nodes that `met`, a stretch of the
// qnames table's order, gives a qname at their positions; the others are
// left as they are. Stretches of distinct positions are marked side by side.
void mark_made_ids(const RepoGraph& rg, std::span<const TextOrder::value_type> met, std::vector<uint32_t>& made);
// The qnames table's order met at `nodes`, a stretch of the graph's whose
// first node is at place `first`, as `node_order_met` finds it, with each
// met node's made id marked as `mark_made_ids` marks it, and each node's
// kind marked in `kinds` as `TextOrders::kinds` holds it: a node's qname,
// kind and id are looked at once, while they are at hand.
TextOrder qname_order_met(const RepoGraph& rg, std::span<const tarv_core::Node> nodes, size_t first,
                          std::vector<uint32_t>& made, std::vector<uint32_t>& kinds);
// Reads a graph's ids block into `out`, sized already for its nodes.
std::string read_ids(std::string_view raw, ReadIds& out, const Shape& shape);
// Makes the ids the block did not give from the graph's qnames slices;
// the fault when a slice overlaps another or a made id lacks its qname.
std::string make_ids(ReadIds& ids, tarv_core::RepoId repo, const std::vector<TextEntries>& qnames);

// Fills the block's share of `g` from its raw bytes; the error text on
// failure. The graphs' ids are read already. `packed`: the block's bytes in
// the file.
std::string read_block(const Job& job, std::string_view raw, uint64_t packed, tarv_graph::merged::MergedGraph& g,
                       const std::vector<Shape>& shapes, const std::vector<NodeIds>& ids, const CodeTexts& texts,
                       GraphTexts* graph_texts);

}  // namespace tarv_engine::build::snapshot::detail
