#pragma once
// The answers' first indexes, kept in a file beside a layout so that a
// process that loads the layout finds them built instead of building them.
//
// The file (`kStoredFile` in the layout directory) is written with the
// layout, from the graph that was written. It starts with a magic, a
// version, the hash of the manifest it was written with (the manifest names
// every shard with its content hash, so it ties the file to the exact
// layout), the hash of the rest of the file, and the graph's list lengths;
// then named sections, one per index, each stored as LZ4 blocks of a size
// of its own that an attach decompresses side by side. A load that serves the
// layout as it stands attaches the file to the graph when all of these
// agree; each index is then made from its section on first use (or by the
// warming thread), and built as before when its section is absent or does
// not fit the graph.
// A save that has to build an index to write its section builds it for the
// section alone and lets it go; the graph then keeps the body it wrote, and
// its answers make their indexes from that body's sections as after a load.
// A missing, stale or damaged file never fails a load or changes an answer.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/src/huge_pages.h"
#include "graph/src/merged.h"

namespace tarv_engine::answers {
struct LocatorIndex;
}

namespace tarv_engine::answers::stored {

inline constexpr std::string_view kStoredFile = "answers-index.bin";
// 2: the live ids ascending, the trigram buckets stored only where they hold rows.
// 3: the locator's positions as gaps and its rows as varints, without the
//    ids the graph holds.
// 4: each section LZ4-compressed.
// 5: each section in LZ4 blocks of a fixed size, decompressed side by side.
// 6: the locator's rows without the texts the graph holds, their positions as
//    steps, and `graph_of` left to the node lists where they give it; the
//    live set as one bit per node record; the name index without what the
//    locator's rows give, its lists as varints in blocks.
// 7: the trigram lists as runs of rows, their buckets and counts as varints,
//    packed harder in smaller blocks.
inline constexpr uint32_t kVersion = 7;

// A section's bytes as LZ4 blocks of one size (the last one shorter): its
// raw size and block size, where each block's packed bytes end, and the
// blocks one after another.
struct PackedBytes {
  uint64_t raw = 0;
  uint64_t block = 0;
  std::vector<uint64_t> ends;
  std::string packed;
};

// Appends values, arrays and texts, each padded to 8 bytes so that arrays
// read back in place are aligned. A section that settles its bytes as it
// makes them is compressed block by block on the way, and holds its raw
// bytes only since the last whole block.
class Writer {
 public:
  void u64(uint64_t v) { raw(&v, sizeof v); }
  template <typename T>
  void array(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);
    u64(items.size());
    raw(items.data(), items.size_bytes());
  }
  void text(std::string_view s) {
    u64(s.size());
    raw(s.data(), s.size());
  }
  // Room for `extra` more bytes: a section that knows its size grows its
  // buffer once.
  void reserve(size_t extra) { out_.reserve(out_.size() + extra); }
  // A text of `n` bytes that the caller fills in place (zeros until then):
  // where its bytes start, for `at` once every slot is laid out.
  size_t text_slot(size_t n) {
    u64(n);
    const size_t start = size();
    out_.resize(out_.size() + n + (8 - n % 8) % 8, '\0');
    return start;
  }
  char* at(size_t offset) { return out_.data() + (offset - settled_); }
  // `n` more bytes, unpadded, that the caller fills before it next calls
  // the writer: a text made in parts is its size, its parts, then `pad`.
  char* grow(size_t n) {
    const size_t start = out_.size();
    out_.resize(start + n);
    return out_.data() + start;
  }
  void pad() { out_.append((8 - out_.size() % 8) % 8, '\0'); }
  // Every byte written so far is final (no slot is left to fill): the whole
  // blocks among them are compressed on the pool and let go.
  void settle();
  // The section compressed, settled bytes and the rest.
  PackedBytes finish();
  size_t size() const { return settled_ + out_.size(); }
  // Packs in blocks of `block` bytes (a multiple of 8) at LZ4's
  // high-compression `level`, read back as any: for a section of few bytes
  // that pack much smaller so. Called before any bytes are settled.
  void pack_harder(int level, uint64_t block) {
    level_ = level;
    block_ = block;
  }
  // The bytes of a writer that never settled.
  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void raw(const void* p, size_t n) {
    out_.append(static_cast<const char*>(p), n);
    out_.append((8 - out_.size() % 8) % 8, '\0');
  }
  std::string out_;
  // The bytes let go, whole blocks (so a multiple of 8), and their blocks.
  size_t settled_ = 0;
  std::vector<std::string> blocks_;
  int level_ = 0;  // LZ4's default
  uint64_t block_ = uint64_t{1} << 20;  // raw bytes per block
};

// Reads what a Writer wrote, in place. Reading past the end, or an array
// that would, fails the reader for good: every later read gives nothing.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  uint64_t u64() {
    uint64_t v = 0;
    if (const char* b = take(sizeof v)) std::memcpy(&v, b, sizeof v);
    return v;
  }
  template <typename T>
  std::span<const T> array() {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 8);
    const uint64_t n = u64();
    if (n > (data_.size() - at_) / sizeof(T)) ok_ = false;
    const char* b = ok_ ? take(n * sizeof(T)) : nullptr;
    if (b && reinterpret_cast<uintptr_t>(b) % alignof(T) != 0) ok_ = false;
    if (!b || !ok_) return {};
    return {reinterpret_cast<const T*>(b), n};
  }
  std::string_view text() {
    const uint64_t n = u64();
    const char* b = n <= data_.size() - at_ ? take(n) : nullptr;
    if (!b) ok_ = false;
    return b ? std::string_view(b, n) : std::string_view();
  }
  bool ok() const { return ok_; }
  // Whether everything was read and nothing failed.
  bool done() const { return ok_ && at_ == data_.size(); }

 private:
  // `n` bytes (n no more than what is left) and their padding.
  const char* take(size_t n) {
    const size_t padded = n + (8 - n % 8) % 8;
    if (!ok_ || padded > data_.size() - at_) {
      ok_ = false;
      return nullptr;
    }
    const char* b = data_.data() + at_;
    at_ += padded;
    return b;
  }
  std::string_view data_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Unsigned varints, seven bits a byte, low bits first, the high bit for
// "more".
inline void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
inline char* put_varint(char* out, uint64_t v) {
  while (v >= 0x80) {
    *out++ = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<char>(v);
  return out;
}
inline size_t varint_size(uint64_t v) { return v < 0x80 ? 1 : (static_cast<size_t>(std::bit_width(v)) + 6) / 7; }
// A varint of `in` at `at`; false past the end or past 64 bits.
inline bool take_varint(std::string_view in, size_t& at, uint64_t& v) {
  v = 0;
  for (unsigned shift = 0; shift < 64 && at < in.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(in[at++]);
    v |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return shift < 63 || b <= 1;
  }
  return false;
}

// An attached file: its bytes and its sections, by name.
struct StoredIndexes;

// The section `name` of the file attached to `graph`, if one is attached
// and holds it. The bytes stay valid while the returned owner is held.
struct Section {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};
std::optional<Section> section(const tarv_graph::merged::MergedGraph& graph, std::string_view name);

// Why a file was or was not attached.
enum class Attach : uint8_t { Attached, Missing, Damaged, OtherVersion, Stale };
std::string_view attach_name(Attach a);

// Reads `dir`'s file and attaches it to `graph` when it is sound and was
// written with the manifest `manifest_bytes` and a graph of `graph`'s
// lengths. Never throws. The same form kept under another `name` (beside a
// build snapshot, for its fingerprint in place of a manifest) reads alike.
Attach attach(const tarv_graph::merged::MergedGraph& graph, const std::filesystem::path& dir,
              std::string_view manifest_bytes, std::string_view name = kStoredFile);

// `attach` in its two halves, so that the file can be read, checked and
// unpacked while the graph is still being read: `prepare` does all that
// needs no graph, `attach_prepared` then compares the graph's lengths and
// attaches the file, answering as `attach` would. A prepared file is
// attached at most once.
struct Prepared {
  std::shared_ptr<StoredIndexes> indexes;
  Attach early = Attach::Attached;  // what was found before the lengths
  std::vector<uint64_t> lengths;    // the graph's lengths the file was written for
  Attach late = Attach::Attached;   // what was found after them
};
std::shared_ptr<Prepared> prepare(const std::filesystem::path& dir, std::string_view manifest_bytes,
                                  std::string_view name = kStoredFile);
Attach attach_prepared(const tarv_graph::merged::MergedGraph& graph, Prepared& prepared);

// Writes `dir`'s file for `graph`, just written to `dir` with the manifest
// `manifest_bytes`; builds the indexes that are not built yet. A sound file
// already written for the same manifest is kept as it is. On failure
// the file is removed (a file left from an older layout would only be
// refused) and the reason is returned.
std::optional<std::string> write(const tarv_graph::merged::MergedGraph& graph, const std::filesystem::path& dir,
                                 std::string_view manifest_bytes);

// The part of a file that needs only the graph: every section built and
// compressed, laid out as the file holds them, and the hash of it all. Only
// the header, which names the manifest, is left to make, so a body can be
// made while the layout it goes with is still being written.
struct BodyBytes {
  std::vector<std::string> pieces;
  uint64_t hash = 0;
  // Each section: its raw size and block size, where each of its blocks
  // ends, and which piece holds the blocks.
  struct Part {
    std::string_view name;
    uint64_t raw = 0;
    uint64_t block = 0;
    std::vector<uint64_t> ends;
    size_t piece = 0;
  };
  std::vector<Part> parts;
};
// The bytes are shared with the graph that keeps them.
struct Body {
  std::shared_ptr<const BodyBytes> bytes;
  std::optional<std::string> error;  // why it could not be made
};
// Builds the indexes that are not built yet, each for its section alone;
// when it built one, the graph keeps the body (a later save writes it as it
// is, and the answers make their indexes from its sections). `alongside`:
// other work shares the pool meanwhile (the shards being written), or the
// memory the sections hold matters more than their overlap, and the
// sections are made one after another rather than side by side.
Body make_body(const tarv_graph::merged::MergedGraph& graph, bool alongside);

// Writes `dir`'s file from `body`, made for the graph just written to `dir`
// with the manifest `manifest_bytes`: the same file, with the same outcomes,
// as `write` gives for that graph.
std::optional<std::string> write_body(Body body, const std::filesystem::path& dir, std::string_view manifest_bytes,
                                      std::string_view name = kStoredFile);

// Whether `dir`'s file is sound and current for the manifest `dir` holds now,
// and was written for a graph of `graph`'s lengths: then a save of `graph`
// most likely leaves that manifest as it is and keeps the file, so its body
// is better not made before the manifest is known.
bool kept_on_save(const tarv_graph::merged::MergedGraph& graph, const std::filesystem::path& dir);

// Whether a body was made for `graph` as it stands: the graph then keeps
// that body or the indexes it was made from, and another body is at most a
// short serialisation, not worth making beside other work that needs the
// pool's threads.
bool body_made(const tarv_graph::merged::MergedGraph& graph);
// Whether `graph` keeps the body made for it as it stands: a save then
// writes those bytes and makes nothing.
bool body_kept(const tarv_graph::merged::MergedGraph& graph);

// Large indexes are made at once under huge pages.
using tarv_core::huge_pages::prefer_huge_pages;
using tarv_core::huge_pages::resize_on_huge_pages;

// ---- the sections, each written and read by the module of its index ---------

inline constexpr std::string_view kLiveSection = "live";
inline constexpr std::string_view kLocatorSection = "locator";
inline constexpr std::string_view kFindSection = "find";
inline constexpr std::string_view kGramSection = "find-grams";

// What the sections of one body share while they are made: the locator's
// index, which the name sections read too, and whether an index was built
// that the graph does not hold. An index the graph holds is written from;
// one it does not is made for the body and let go with it.
struct Making {
  std::shared_ptr<const LocatorIndex> locator;
  // The same index when it was made for the body: what only the locator's
  // section reads is let go once that section is made.
  std::shared_ptr<LocatorIndex> made_locator;
  // The sections are made one after another, so none reads the index while
  // another lets a part of it go.
  bool one_at_a_time = false;
  // Set by whichever section builds an index; side by side, several may.
  std::atomic<bool> built = false;
};

void write_live(const tarv_graph::merged::MergedGraph& graph, Writer& w, Making& m);     // live.cpp
void write_locator(const tarv_graph::merged::MergedGraph& graph, Writer& w, Making& m);  // locator.cpp
void write_find(const tarv_graph::merged::MergedGraph& graph, Writer& w, Making& m);     // find.cpp
void write_grams(const tarv_graph::merged::MergedGraph& graph, Writer& w, Making& m);    // find.cpp
// The locator's index the body's sections read: the graph's when it holds
// one, else made once for the body.
std::shared_ptr<const LocatorIndex> locator_of(const tarv_graph::merged::MergedGraph& graph, Making& m);  // locator.cpp

}  // namespace tarv_engine::answers::stored
