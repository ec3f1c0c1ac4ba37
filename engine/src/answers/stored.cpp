#include "engine/src/answers/stored.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <lz4.h>
#include <lz4hc.h>
#include <xxhash.h>

#include "core/src/atomic_file.h"
#include "core/src/file_read.h"
#include "core/src/pool.h"
#include "core/src/under_root.h"
#include "store/src/container.h"
#include "store/src/layout.h"

namespace tarv_engine::answers::stored {

namespace fs = std::filesystem;
using tarv_graph::merged::MergedGraph;

namespace {

constexpr std::string_view kMagic = "tarvidx\n";
constexpr std::string_view kSlot = "answers.stored";
// Marks a graph a body was made for from the indexes it holds; dropped
// with them.
constexpr std::string_view kMadeSlot = "answers.stored.made";
struct Made {};
// The body a save made by building indexes the graph does not hold, kept in
// their place; and its sections decompressed, once the answers read them.
// Neither moves with the graph, as the indexes built from it would not.
constexpr std::string_view kBodySlot = "answers.stored.body";
constexpr std::string_view kUnpackedSlot = "answers.stored.unpacked";
// Magic, version and padding, the manifest's hash and the body's (16 hex
// digits each); the body follows.
constexpr size_t kHashChars = 16;
constexpr size_t kHeader = 16 + 2 * kHashChars;
// A file larger than this is not read (it would not be one of ours).
constexpr size_t kCap = size_t{4} << 30;
// Nor is a manifest larger than this.
constexpr size_t kManifestCap = size_t{64} << 20;

}  // namespace

// The file mapped read-only, its pages read in at once (one call instead of
// a fault per page, which on some machines is what reading it costs), then
// its sections decompressed into buffers of their own (every block of every
// section side by side) and the file let go.
struct StoredIndexes {
  const char* data = nullptr;
  size_t size = 0;
  std::map<std::string, std::string_view, std::less<>> sections;
  // 8-byte aligned, as the sections' arrays are read in place.
  std::vector<std::unique_ptr<uint64_t[]>> buffers;

  StoredIndexes() = default;
  StoredIndexes(const StoredIndexes&) = delete;
  StoredIndexes& operator=(const StoredIndexes&) = delete;
  ~StoredIndexes() { unmap(); }
  std::string_view bytes() const { return {data, size}; }
  void unmap() {
    if (data) ::munmap(const_cast<char*>(data), size);
    data = nullptr;
    size = 0;
  }
};

namespace {

// The kept body's sections decompressed, or none when they could not be.
struct Unpacked {
  std::shared_ptr<const StoredIndexes> indexes;
};

// A section as its blocks are packed, read from a file or a kept body.
struct Packed {
  std::string_view name;
  uint64_t raw = 0;
  uint64_t block = 0;              // raw bytes per block
  std::span<const uint64_t> ends;  // where each block's packed bytes end
  std::string_view bytes;          // the packed blocks
};

// Decompresses `packed` into `s`'s buffers, every block of every section
// side by side, and names the sections. Each section's buffer is written
// once, block by block: under huge pages a large one costs a few faults
// rather than one per page. A block that does not give back exactly its
// size fails it all.
bool unpack(StoredIndexes& s, const std::vector<Packed>& packed) {
  // (section, block) for every block of every section.
  std::vector<std::pair<size_t, size_t>> blocks;
  for (size_t i = 0; i < packed.size(); ++i)
    for (size_t b = 0; b < packed[i].ends.size(); ++b) blocks.emplace_back(i, b);
  s.buffers.resize(packed.size());
  for (size_t i = 0; i < packed.size(); ++i) {
    s.buffers[i] = std::make_unique_for_overwrite<uint64_t[]>((packed[i].raw + 7) / 8 + 1);
    prefer_huge_pages(s.buffers[i].get(), packed[i].raw);
  }
  const std::vector<int> ok = tarv_core::pool::par_map_ordered(blocks, [&](const std::pair<size_t, size_t>& at) {
    const Packed& p = packed[at.first];
    const size_t b = at.second;
    const uint64_t from = b == 0 ? 0 : p.ends[b - 1];
    const uint64_t raw = std::min(p.block, p.raw - b * p.block);
    char* out = reinterpret_cast<char*>(s.buffers[at.first].get()) + b * p.block;
    const int got = LZ4_decompress_safe(p.bytes.data() + from, out, static_cast<int>(p.ends[b] - from),
                                        static_cast<int>(raw));
    return got >= 0 && static_cast<uint64_t>(got) == raw ? 1 : 0;
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
  for (size_t i = 0; i < packed.size(); ++i)
    s.sections.emplace(std::string(packed[i].name),
                       std::string_view(reinterpret_cast<const char*>(s.buffers[i].get()), packed[i].raw));
  return true;
}

// The graph's list lengths: repository graphs, per graph its nodes, edges
// and name, qname and kind tables, then the cross edges.
std::vector<uint64_t> lengths(const MergedGraph& graph) {
  std::vector<uint64_t> out = graph.shape();
  // The shape's second entry is where the repository graphs are held, which
  // says nothing across processes.
  if (out.size() > 1) out.erase(out.begin() + 1);
  return out;
}

// The file's bytes and its sections, checked as far as they can be without
// the graph: a failure found before the graph's lengths are compared is
// `early`; the lengths the file was written for are kept, and a failure of
// what follows them is `late`.
void parse(Prepared& p, std::string_view manifest_bytes) {
  StoredIndexes& s = *p.indexes;
  std::string_view all = s.bytes();
  if (all.size() < kHeader || all.substr(0, kMagic.size()) != kMagic) {
    p.early = Attach::Damaged;
    return;
  }
  uint32_t version = 0;
  std::memcpy(&version, all.data() + kMagic.size(), sizeof version);
  if (version != kVersion) {
    p.early = Attach::OtherVersion;
    return;
  }
  const std::string_view manifest_hash = all.substr(16, kHashChars);
  const std::string_view body_hash = all.substr(16 + kHashChars, kHashChars);
  const std::string_view body = all.substr(kHeader);
  if (tarv_store::container::hex_xxhash64(body) != body_hash) {
    p.early = Attach::Damaged;
    return;
  }
  if (tarv_store::container::hex_xxhash64(manifest_bytes) != manifest_hash) {
    p.early = Attach::Stale;
    return;
  }
  Reader r(body);
  const auto stored_lengths = r.array<uint64_t>();
  if (!r.ok()) {
    p.early = Attach::Damaged;
    return;
  }
  p.lengths.assign(stored_lengths.begin(), stored_lengths.end());
  p.late = Attach::Damaged;
  const uint64_t count = r.u64();
  std::vector<Packed> packed;
  for (uint64_t i = 0; i < count && r.ok(); ++i) {
    Packed pk;
    pk.name = r.text();
    pk.raw = r.u64();
    pk.block = r.u64();
    pk.ends = r.array<uint64_t>();
    pk.bytes = r.text();
    if (!r.ok()) break;
    // The blocks tile the section and its packed bytes, each in LZ4's
    // reach; a block gives back at most 255 bytes for each of its own.
    if (pk.block == 0 || pk.block > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE) ||
        pk.ends.size() != pk.raw / pk.block + (pk.raw % pk.block != 0) ||
        pk.raw / 256 > pk.bytes.size() + 64 * pk.ends.size())
      return;
    uint64_t at = 0;
    for (const uint64_t end : pk.ends) {
      if (end < at || end - at > static_cast<uint64_t>(INT32_MAX)) return;
      at = end;
    }
    if (at != pk.bytes.size()) return;
    packed.push_back(pk);
  }
  if (!r.done() || !unpack(s, packed)) return;
  s.unmap();
  p.late = Attach::Attached;
}

// `raw`'s blocks of `block_bytes` (the last one shorter), each compressed
// alone, so that the largest section does not decompress on one thread
// while the others wait (LZ4 looks back no further than 64 KiB, so blocks
// of a quarter megabyte or more compress about as well as the whole), on
// the pool in a buffer of the worst case's size that is never cleared,
// so only the pages it fills are touched, and copied out at its own size.
std::vector<std::string> compress(std::string_view raw, int level, uint64_t block_bytes) {
  const size_t blocks = (raw.size() + block_bytes - 1) / block_bytes;
  std::vector<size_t> order(blocks);
  for (size_t i = 0; i < blocks; ++i) order[i] = i;
  return tarv_core::pool::par_map_ordered(order, [&](size_t i) {
    const std::string_view part = raw.substr(i * block_bytes, block_bytes);
    const int bound = LZ4_compressBound(static_cast<int>(part.size()));
    const auto block = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(bound));
    const int n = level > 0 ? LZ4_compress_HC(part.data(), block.get(), static_cast<int>(part.size()), bound, level)
                            : LZ4_compress_default(part.data(), block.get(), static_cast<int>(part.size()), bound);
    if (n <= 0) throw std::runtime_error("an index section does not compress");
    return std::string(block.get(), static_cast<size_t>(n));
  });
}

// Opens `name` in `dir` to read it. In a repository's own directory
// (`.tarv/graph`) no link on the way is followed, as no write there follows
// one: a link planted in the tree must not make a read leave it. In any
// other layout directory a link at the file itself is not followed either.
int open_in(const fs::path& dir, std::string_view name) {
  const tarv_store::layout::WriteRoot w = tarv_store::layout::write_root(dir);
  if (w.rel.empty()) return ::open((dir / name).c_str(), tarv_core::file_read::open_flags(false));
  tarv_core::under_root::Opened d = tarv_core::under_root::open_dir(w.root, w.rel, false);
  if (d.fault) {
    errno = d.fault->error != 0 ? d.fault->error : ELOOP;
    return -1;
  }
  return ::openat(d.dir.fd(), std::string(name).c_str(), tarv_core::file_read::open_flags(false));
}

// Whether `file` is the file a write with the manifest `manifest_bytes`
// would give, and whole. The manifest names every shard by its content hash
// and the engine by its build stamp, so the same manifest is the same graph
// written by the same code: a file written for it holds the indexes this
// graph gives, and a layout saved again unchanged keeps it without making
// them again.
bool current_for(const fs::path& dir, std::string_view name, std::string_view manifest_bytes) {
  const int fd = open_in(dir, name);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= kHeader &&
            static_cast<uint64_t>(st.st_size) <= kCap;
  void* p = MAP_FAILED;
  if (ok) p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return false;
  const std::string_view all(static_cast<const char*>(p), static_cast<size_t>(st.st_size));
  uint32_t version = 0;
  std::memcpy(&version, all.data() + kMagic.size(), sizeof version);
  try {
    ok = all.substr(0, kMagic.size()) == kMagic && version == kVersion &&
         all.substr(16, kHashChars) == tarv_store::container::hex_xxhash64(manifest_bytes) &&
         all.substr(16 + kHashChars, kHashChars) == tarv_store::container::hex_xxhash64(all.substr(kHeader));
  } catch (const std::exception&) {
    ok = false;  // not known to be current: written anew
  }
  ::munmap(p, static_cast<size_t>(st.st_size));
  return ok;
}

}  // namespace

void Writer::settle() {
  const size_t whole = out_.size() / block_ * block_;
  if (whole == 0) return;
  std::vector<std::string> made = compress(std::string_view(out_).substr(0, whole), level_, block_);
  for (std::string& m : made) blocks_.push_back(std::move(m));
  out_.erase(0, whole);
  settled_ += whole;
}

PackedBytes Writer::finish() {
  std::vector<std::string> made = compress(out_, level_, block_);
  for (std::string& m : made) blocks_.push_back(std::move(m));
  PackedBytes out;
  out.raw = size();
  out.block = block_;
  std::string().swap(out_);
  size_t total = 0;
  out.ends.reserve(blocks_.size());
  for (const std::string& m : blocks_) out.ends.push_back(total += m.size());
  out.packed.reserve(total + 8);  // room for the padding the body adds
  for (std::string& m : blocks_) {
    out.packed += m;
    std::string().swap(m);
  }
  blocks_.clear();
  return out;
}

std::string_view attach_name(Attach a) {
  switch (a) {
    case Attach::Attached: return "attached";
    case Attach::Missing: return "missing";
    case Attach::Damaged: return "damaged";
    case Attach::OtherVersion: return "other version";
    case Attach::Stale: return "stale";
  }
  return "";
}

namespace {

// The sections of a body the graph keeps, decompressed.
Unpacked unpacked(const BodyBytes& body) {
  std::vector<Packed> packed;
  for (const BodyBytes::Part& p : body.parts) {
    const uint64_t size = p.ends.empty() ? 0 : p.ends.back();
    packed.push_back(Packed{p.name, p.raw, p.block, p.ends, std::string_view(body.pieces[p.piece]).substr(0, size)});
  }
  auto s = std::make_shared<StoredIndexes>();
  if (!unpack(*s, packed)) return {};
  return {std::move(s)};
}

}  // namespace

std::optional<Section> section(const MergedGraph& graph, std::string_view name) {
  const std::vector<uint64_t> shape = graph.shape();
  std::shared_ptr<const StoredIndexes> s = graph.derived().ready<StoredIndexes>(std::string(kSlot), shape);
  if (!s) {
    auto kept = graph.derived().ready<BodyBytes>(std::string(kBodySlot), shape);
    if (!kept) return std::nullopt;
    try {
      s = graph.derived().get<Unpacked>(std::string(kUnpackedSlot), shape, [&] { return unpacked(*kept); })->indexes;
    } catch (const std::exception&) {
      return std::nullopt;  // the index is built from the graph instead
    }
    if (!s) return std::nullopt;
  }
  auto it = s->sections.find(name);
  if (it == s->sections.end()) return std::nullopt;
  return Section{s, it->second};
}

std::shared_ptr<Prepared> prepare(const fs::path& dir, std::string_view manifest_bytes, std::string_view name) {
  auto p = std::make_shared<Prepared>();
  try {
    const int fd = open_in(dir, name);
    if (fd < 0) {
      p->early = errno == ENOENT ? Attach::Missing : Attach::Damaged;
      return p;
    }
    struct stat st {};
    p->indexes = std::make_shared<StoredIndexes>();
    StoredIndexes& s = *p->indexes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kCap) {
      void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (m != MAP_FAILED) {
        s.data = static_cast<const char*>(m);
        s.size = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
    if (!s.data) {
      p->early = Attach::Damaged;
      return p;
    }
    parse(*p, manifest_bytes);
  } catch (const std::exception&) {
    p->early = Attach::Damaged;
  }
  // Only a file that may still be attached is held.
  if (p->early != Attach::Attached || p->late != Attach::Attached) p->indexes.reset();
  return p;
}

Attach attach_prepared(const MergedGraph& graph, Prepared& prepared) {
  try {
    if (prepared.early != Attach::Attached) return prepared.early;
    if (!std::ranges::equal(prepared.lengths, lengths(graph))) return Attach::Stale;
    if (prepared.late != Attach::Attached || !prepared.indexes) return Attach::Damaged;
    graph.derived().install<StoredIndexes>(std::string(kSlot), graph.shape(), std::move(prepared.indexes));
    return Attach::Attached;
  } catch (const std::exception&) {
    return Attach::Damaged;
  }
}

Attach attach(const MergedGraph& graph, const fs::path& dir, std::string_view manifest_bytes, std::string_view name) {
  return attach_prepared(graph, *prepare(dir, manifest_bytes, name));
}

Body make_body(const MergedGraph& graph, bool alongside) {
  Body body;
  const std::vector<uint64_t> shape = graph.shape();
  if (auto kept = graph.derived().ready<BodyBytes>(std::string(kBodySlot), shape)) {
    body.bytes = std::move(kept);
    return body;
  }
  try {
    // Each section builds its index and compresses on the pool. Alone, the
    // sections are made side by side; alongside other work, one after
    // another, so that the body holds one section's raw bytes and one
    // index at a time (and the locator's, which the name sections read,
    // until they are made) and leaves the other work the pool's threads
    // between its parallel steps.
    using Part = void (*)(const MergedGraph&, Writer&, Making&);
    const std::vector<std::pair<std::string_view, Part>> parts = {
        {kLiveSection, &write_live},
        {kLocatorSection, &write_locator},
        {kFindSection, &write_find},
        {kGramSection, &write_grams},
    };
    Making making;
    auto one = [&](const std::pair<std::string_view, Part>& p) {
      Writer w;
      p.second(graph, w, making);
      return w.finish();
    };
    std::vector<PackedBytes> written;
    making.one_at_a_time = alongside;
    if (alongside) {
      for (const auto& p : parts) {
        written.push_back(one(p));
        // What the section freed (its index, its temporaries) lies in the
        // arenas of the threads that made it, where the next section's
        // threads may not reuse it: handed back, it does not add to the
        // next section's pages.
        tarv_core::huge_pages::give_back_free_pages();
      }
    } else {
      // Made first, or the name sections would each make it.
      (void)locator_of(graph, making);
      written = tarv_core::pool::par_map_ordered(parts, one);
    }
    making.locator.reset();
    making.made_locator.reset();
    // The body is the lengths, the section count, then each section's name
    // and bytes, as a Writer lays them out; it is hashed and written piece
    // by piece, never gathered in one buffer beside the sections.
    BodyBytes made;
    std::vector<std::string>& pieces = made.pieces;
    {
      Writer head;
      const std::vector<uint64_t> now = lengths(graph);
      head.array<uint64_t>(now);
      head.u64(parts.size());
      pieces.push_back(head.take());
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      Writer frame;
      frame.text(parts[i].first);
      frame.u64(written[i].raw);
      frame.u64(written[i].block);
      frame.array<uint64_t>(written[i].ends);
      std::string& packed = written[i].packed;
      frame.u64(packed.size());
      pieces.push_back(frame.take());
      packed.append((8 - packed.size() % 8) % 8, '\0');
      made.parts.push_back(BodyBytes::Part{parts[i].first, written[i].raw, written[i].block, std::move(written[i].ends),
                                           pieces.size()});
      pieces.push_back(std::move(packed));
    }
    XXH64_state_t* state = XXH64_createState();
    if (!state) throw std::bad_alloc();
    XXH64_reset(state, 0);
    for (const std::string& p : pieces) XXH64_update(state, p.data(), p.size());
    made.hash = XXH64_digest(state);
    XXH64_freeState(state);
    if (making.built) {
      // The graph keeps these bytes in place of the indexes built for them.
      body.bytes = graph.derived().get<BodyBytes>(std::string(kBodySlot), shape, [&] { return std::move(made); });
    } else {
      body.bytes = std::make_shared<const BodyBytes>(std::move(made));
      (void)graph.derived().get<Made>(std::string(kMadeSlot), shape, [] { return Made{}; });
    }
  } catch (const std::exception& e) {
    body.bytes.reset();
    body.error = e.what();
  }
  return body;
}

namespace {

// Writes `file` from `body`, for the manifest `manifest_bytes`; on failure
// removes it and says why.
std::optional<std::string> put(const Body& body, const fs::path& file, const fs::path& dir,
                               std::string_view manifest_bytes) {
  std::string error;
  try {
    if (body.error) throw std::runtime_error(*body.error);
    if (!body.bytes) throw std::runtime_error("the index's body was not made");
    std::string header(kMagic);
    const uint32_t version = kVersion, pad = 0;
    header.append(reinterpret_cast<const char*>(&version), sizeof version);
    header.append(reinterpret_cast<const char*>(&pad), sizeof pad);
    header += tarv_store::container::hex_xxhash64(manifest_bytes);
    header += fmt::format("{:016x}", body.bytes->hash);
    tarv_core::atomic_file::WriteOptions options;
    options.root = tarv_store::layout::write_root(dir).root;
    options.durable = false;  // a torn file fails its hash and is rebuilt from the graph
    tarv_core::atomic_file::AtomicWriter out;
    std::optional<std::string> failed = out.open(file, options);
    if (!failed) failed = out.write(header);
    for (const std::string& p : body.bytes->pieces) {
      if (failed) break;
      failed = out.write(p);
    }
    if (!failed) failed = out.commit();
    if (!failed) return std::nullopt;
    error = *failed;
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::error_code ec;
  fs::remove(file, ec);
  return error;
}

}  // namespace

std::optional<std::string> write_body(Body body, const fs::path& dir, std::string_view manifest_bytes,
                                      std::string_view name) {
  const fs::path file = dir / name;
  if (current_for(dir, name, manifest_bytes)) return std::nullopt;
  return put(body, file, dir, manifest_bytes);
}

std::optional<std::string> write(const MergedGraph& graph, const fs::path& dir, std::string_view manifest_bytes) {
  const fs::path file = dir / kStoredFile;
  if (current_for(dir, kStoredFile, manifest_bytes)) return std::nullopt;
  // One section after another: the save's peak then holds one section's
  // raw bytes, not the four of them, and each section is still made and
  // compressed on the pool.
  return put(make_body(graph, true), file, dir, manifest_bytes);
}

bool body_made(const MergedGraph& graph) {
  return body_kept(graph) || graph.derived().ready<Made>(std::string(kMadeSlot), graph.shape()) != nullptr;
}

bool body_kept(const MergedGraph& graph) {
  return graph.derived().ready<BodyBytes>(std::string(kBodySlot), graph.shape()) != nullptr;
}

bool kept_on_save(const MergedGraph& graph, const fs::path& dir) {
  try {
    const tarv_core::file_read::ReadResult manifest =
        tarv_core::file_read::read_unlinked(dir / tarv_store::layout::kManifestFile, kManifestCap);
    if (manifest.status != tarv_core::file_read::ReadStatus::Ok) return false;
    // The header and the lengths the body starts with; the body's own hash
    // is left to the write, which checks the whole file again.
    const std::vector<uint64_t> now = lengths(graph);
    std::string head(kHeader + 8 * (now.size() + 1), '\0');
    const int fd = open_in(dir, kStoredFile);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::pread(fd, head.data(), head.size(), 0) : -1;
    ::close(fd);
    if (got != static_cast<ssize_t>(head.size())) return false;
    uint32_t version = 0;
    std::memcpy(&version, head.data() + kMagic.size(), sizeof version);
    if (std::string_view(head).substr(0, kMagic.size()) != kMagic || version != kVersion ||
        std::string_view(head).substr(16, kHashChars) != tarv_store::container::hex_xxhash64(manifest.text))
      return false;
    Reader r(std::string_view(head).substr(kHeader));
    const auto stored_lengths = r.array<uint64_t>();
    return r.done() && std::equal(stored_lengths.begin(), stored_lengths.end(), now.begin(), now.end());
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarv_engine::answers::stored
