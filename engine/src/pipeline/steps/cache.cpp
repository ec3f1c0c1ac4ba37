#include "engine/src/pipeline/steps/cache.h"

#include <fcntl.h>
#include <lz4.h>
#include <lz4hc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "code-domain/src/file_parse_stored.h"
#include "core/src/file_read.h"
#include "core/src/atomic_file.h"
#include "core/src/build_stamp.h"
#include "core/src/codec_text.h"
#include "core/src/compact.h"
#include "core/src/diag.h"
#include "core/src/under_root.h"
#include "engine/src/pipeline/steps/build_snapshot.h"
#include "engine/src/pipeline/steps/group_reuse.h"
#include "engine/src/pipeline/grafts/rpc_needles.h"

namespace tarv_engine::cache {

namespace {

constexpr std::string_view kMagic{"TARVPCv\n", 8};
// Each layout takes a new number.
constexpr uint32_t kFormatVersion = 15;
// A context list longer than this is not one this engine wrote.
constexpr uint64_t kMaxContextTexts = 64;
// Cache files are read whole; anything larger is not a cache we wrote.
constexpr size_t kMaxFileBytes = size_t{8} << 30;
// Records are compressed once, on the worker that parsed the file, and read
// many times: LZ4's high-compression form at its lightest level makes them
// about a fifth smaller than its fast one for about twice the time, and reads
// them as fast.
constexpr int kCompressionLevel = 2;
// A record alone is a few kilobytes, too little for LZ4 to find most of what
// it repeats: the records of a file share their field names, kinds and
// texts with the records of other files. The file's records are compressed
// against a dictionary it holds, made of the starts of records sampled
// evenly in path order, which makes a large Go tree's cache about a third
// smaller. LZ4 looks back no further than 64 KiB.
constexpr size_t kDictSamples = 32;
constexpr size_t kDictPiece = 4096;
constexpr size_t kMaxDict = size_t{64} << 10;
// A dictionary is stored only for records whose blocks take at least this
// many times its bytes: it then saves several times what it takes (a third
// of them on Go), and costs at most this share of them where it saves
// nothing.
constexpr size_t kDictPays = 8;
// Records packed against the dictionary are packed when the file is
// written, beside the build: a level harder than the workers' for a few
// percent less.
constexpr int kDictLevel = 4;
// The old cache file's name while a new one is put in its place.
constexpr const char* kAsideName = "parse_cache.bin.old";
// LZ4 expands a block at most about 255 times; a record size beyond that of
// its block is damage, and refusing it bounds what one entry may allocate.
constexpr uint64_t kMaxExpansion = 255;
// A path or module qname that repeats the start of the one before it takes
// a byte or two however long that start is, so the entries' texts could
// otherwise grow with the square of their number. An honest file repeats
// far less than a byte for each of its own (a twentieth on a large Go tree,
// whose records outweigh the texts); one that claims more than this many
// is damage.
constexpr uint64_t kMaxRepeatPerByte = 64;
constexpr uint64_t kRepeatSlack = uint64_t{1} << 16;

// An entry's numbers are varints (seven bits a byte, the low ones first)
// and its texts a varint length and their bytes; its path is the length it
// shares with the path before it and the rest.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void put_bytes(std::string& out, std::string_view s) {
  put_varint(out, s.size());
  out.append(s);
}
// The bytes `a` and `b` start with, cut back to a character of `b`.
size_t shared_start(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  while (n > 0 && n < b.size() && (static_cast<unsigned char>(b[n]) & 0xC0) == 0x80) --n;
  return n;
}
// A text after `last` (which it then replaces): the length it shares with
// it and the rest.
void put_shared(std::string& out, std::string_view& last, std::string_view text) {
  const size_t shared = shared_start(last, text);
  put_varint(out, shared);
  put_bytes(out, text.substr(shared));
  last = text;
}
// Reads an entry section as `each_body_piece` writes it.
struct EntryReader {
  std::string_view b;
  size_t at = 0;
  size_t left() const { return b.size() - at; }
  bool varint(uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (at >= b.size()) return false;
      const auto byte = static_cast<unsigned char>(b[at++]);
      if (shift == 63 && byte > 1) return false;
      v |= uint64_t{byte & 0x7Fu} << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }
  bool bytes(std::string_view& out) {
    uint64_t n = 0;
    if (!varint(n) || n > left()) return false;
    out = b.substr(at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return true;
  }
  bool u64(uint64_t& v) {
    if (left() < 8) return false;
    std::memcpy(&v, b.data() + at, 8);
    at += 8;
    return true;
  }
};

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

std::string os_error(int err) { return std::strerror(err); }

// Records are decompressed into a buffer of the worker's, kept from record
// to record so its pages are touched once, not once per record; one grown
// past this for a large record is let go after it.
constexpr size_t kKeptRecordBuffer = size_t{4} << 20;

// A record's CODE texts as the build keeps them: the ones stored as places
// in the file slices of the file's text walked now, whose hash the entry's
// key matched; the others, which were no slice of it when the record was
// stored, copies.
class FileCode final : public tarv_code_domain::CodeTexts {
 public:
  explicit FileCode(const tarv_core::SharedText& file) : file_(file) {}
  tarv_core::CellPayload payload(std::string_view code, const tarv_core::Cell*) override {
    return tarv_core::CellPayload::text(code);
  }
  std::optional<tarv_core::CellPayload> at(uint64_t offset, uint64_t length) override {
    const size_t size = file_->size();
    if (offset > size || length > size - offset) return std::nullopt;
    return tarv_core::CellPayload::slice(tarv_core::PayloadKind::Text, file_, offset, length);
  }
  bool file_text(std::string_view& text) override {
    text = *file_;
    return true;
  }

 private:
  const tarv_core::SharedText& file_;
};

// A record read without its file: CODE texts stored as places in it read
// empty.
class NoFile final : public tarv_code_domain::CodeTexts {
 public:
  tarv_core::CellPayload payload(std::string_view code, const tarv_core::Cell*) override {
    return tarv_core::CellPayload::text(code);
  }
  std::optional<tarv_core::CellPayload> at(uint64_t, uint64_t) override { return tarv_core::CellPayload::text({}); }
};

enum class Places : uint8_t {
  Refuse,  // a CODE text stored as a place is damage
  Empty,   // read as an empty text
  File,    // read from the file given
};

// Decompresses and decodes one record; nothing when the block or the record
// is damaged (`error` says why). The block holds the record and then the
// entry's `consts_size` bytes of constants, which `consts` (when given) is
// set to. With `Places::File`, the record is read as a build keeps it, its
// CODE places slices of `file`'s text.
// Decompresses `block`, compressed against `dict`, into `out`'s
// `record_size` bytes; false when the block does not give back exactly them.
bool decompress(std::string_view block, uint32_t record_size, std::string_view dict, char* out) {
  const int got = LZ4_decompress_safe_usingDict(block.data(), out, static_cast<int>(block.size()),
                                                static_cast<int>(record_size), dict.data(), static_cast<int>(dict.size()));
  return got >= 0 && static_cast<uint32_t>(got) == record_size;
}

std::optional<tarv_code_domain::FileParse> unpack(std::string_view block, uint32_t record_size, uint32_t consts_size,
                                                  std::string_view dict, std::string& error,
                                                  Places places = Places::Refuse,
                                                  const tarv_core::SharedText* file = nullptr,
                                                  std::string* consts = nullptr) {
  thread_local std::unique_ptr<char[]> buffer;
  thread_local size_t capacity = 0;
  if (record_size > capacity || !buffer) {
    buffer.reset();
    capacity = std::max<size_t>(record_size, 4096);
    buffer.reset(new char[capacity]);
  }
  struct Trim {
    ~Trim() {
      if (capacity > kKeptRecordBuffer) {
        buffer.reset();
        capacity = 0;
      }
    }
  } trim;
  if (!decompress(block, record_size, dict, buffer.get())) {
    error = "damaged compressed block";
    return std::nullopt;
  }
  // The entry's reader holds `consts_size` within `record_size`.
  const std::string_view record(buffer.get(), record_size - consts_size);
  tarv_code_domain::FileParse fp;
  bool ok = false;
  if (places == Places::File && file && *file) {
    FileCode code(*file);
    ok = tarv_code_domain::read_stored(record, fp, &code, error);
  } else if (places == Places::Empty) {
    NoFile code;
    ok = tarv_code_domain::read_stored(record, fp, &code, error);
  } else {
    ok = tarv_code_domain::read_stored(record, fp, nullptr, error);
  }
  if (!ok) return std::nullopt;
  if (consts) consts->assign(buffer.get() + record.size(), consts_size);
  return fp;
}

// The cache file mapped read-only: its pages are the page cache's, so a
// re-run copies nothing to read the records it reuses. Writers replace the
// file by renaming over it, never in place, so the mapping stays whole.
class CacheFileMapping {
 public:
  CacheFileMapping(void* data, size_t size) : data_(data), size_(size) {}
  ~CacheFileMapping() {
    if (data_) ::munmap(data_, size_);
  }
  CacheFileMapping(const CacheFileMapping&) = delete;
  CacheFileMapping& operator=(const CacheFileMapping&) = delete;
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

struct CacheFileMap {
  tarv_core::file_read::ReadStatus status = tarv_core::file_read::ReadStatus::Ok;
  int error = 0;
  std::shared_ptr<const CacheFileMapping> map;  // set when Ok
};

// Maps `.tarv/graph/parse_cache.bin` under `root`, reached as the rooted
// reader reaches it: a link anywhere on the way reads as not regular.
CacheFileMap map_cache_file(const std::string& root) {
  using tarv_core::file_read::ReadStatus;
  CacheFileMap out;
  const std::filesystem::path rel(kCacheRel);
  auto dir = tarv_core::under_root::open_dir(root, rel.parent_path(), false);
  if (dir.fault) {
    if (dir.fault->missing()) {
      out.status = ReadStatus::Missing;
    } else if (dir.fault->error == 0 || dir.fault->error == ENOTDIR) {
      out.status = ReadStatus::NotRegular;
    } else {
      out.status = ReadStatus::Unreadable;
      out.error = dir.fault->error;
    }
    return out;
  }
  const int fd = ::openat(dir.dir.fd(), rel.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    out.error = errno;
    out.status = out.error == ENOENT ? ReadStatus::Missing
                 : out.error == ELOOP || out.error == ENXIO ? ReadStatus::NotRegular
                                                            : ReadStatus::Unreadable;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.status = ReadStatus::Unreadable;
    out.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    out.status = ReadStatus::NotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    out.status = ReadStatus::TooLarge;
  } else if (st.st_size == 0) {
    out.map = std::make_shared<const CacheFileMapping>(nullptr, 0);
  } else {
    const size_t size = static_cast<size_t>(st.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      out.status = ReadStatus::Unreadable;
      out.error = errno;
    } else {
      // The checksum reads every byte at once.
      ::madvise(p, size, MADV_WILLNEED);
      out.map = std::make_shared<const CacheFileMapping>(p, size);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

uint64_t content_hash(std::string_view text) { return XXH3_128bits(text.data(), text.size()).low64; }

PackedEntry PackedEntry::pack(uint64_t content_hash, std::string lang, std::string module_qname,
                              const tarv_code_domain::FileParse& parse, std::string side,
                              const std::string* file, std::string_view consts) {
  PackedEntry e;
  e.content_hash = content_hash;
  e.lang = std::move(lang);
  e.module_qname = std::move(module_qname);
  e.side = std::move(side);
  // The worker's buffer serves record after record; one grown past the
  // kept size for a large record is let go after it.
  thread_local std::string raw;
  tarv_code_domain::write_stored(raw, parse, file);
  // The constants follow the record in its block: they name the same texts.
  raw.append(consts);
  const size_t size = raw.size();
  if (size > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    std::string().swap(raw);
    throw std::length_error(fmt::format("parse record of {} bytes is too large to cache", size));
  }
  const int bound = LZ4_compressBound(static_cast<int>(size));
  e.block.resize(static_cast<size_t>(bound));
  const int comp = LZ4_compress_HC(raw.data(), e.block.data(), static_cast<int>(size), bound, kCompressionLevel);
  e.block.resize(static_cast<size_t>(comp));
  e.block.shrink_to_fit();
  e.record_size = static_cast<uint32_t>(size);
  e.consts_size = static_cast<uint32_t>(consts.size());
  if (raw.capacity() > kKeptRecordBuffer) std::string().swap(raw);
  return e;
}

void ParseCache::changed_now() {
  dirty_ = true;
  view_.reset();
}

const std::map<std::string, CacheEntry, std::less<>>& ParseCache::entries() const {
  if (!view_) {
    auto view = std::make_shared<std::map<std::string, CacheEntry, std::less<>>>();
    for (const auto& [path, slot] : slots_) {
      std::string error;
      std::string consts;
      auto parse = unpack(slot.block(), slot.record_size, slot.consts_size, dict_of(slot), error, Places::Empty,
                          nullptr, &consts);
      if (!parse) continue;
      view->emplace_hint(view->end(), path,
                         CacheEntry{slot.content_hash, slot.lang, slot.module_qname, std::move(*parse), slot.side,
                                    std::move(consts)});
    }
    view_ = std::move(view);
  }
  return *view_;
}

void ParseCache::pack_against_dict() {
  std::vector<Slot*> plain;
  for (auto& [path, slot] : slots_)
    if (slot.plain) plain.push_back(&slot);
  std::string raw;
  if (plain.size() == slots_.size()) {
    // Every record is written anew: so is the dictionary, from them. One
    // that could not pay for itself, on a small tree, is left out.
    dict_.clear();
    const size_t n = plain.size(), samples = std::min(n, kDictSamples);
    for (size_t i = 0; i < samples && dict_.size() < kMaxDict; ++i) {
      const Slot& s = *plain[(2 * i + 1) * n / (2 * samples)];
      raw.resize(s.record_size);
      if (decompress(s.block(), s.record_size, {}, raw.data())) dict_.append(raw, 0, kDictPiece);
    }
    if (dict_.size() > kMaxDict) dict_.erase(0, dict_.size() - kMaxDict);
    size_t bytes = 0;
    for (const Slot* s : plain) bytes += s->block().size();
    if (bytes < kDictPays * dict_.size()) dict_.clear();
  }
  // Otherwise the records read from the file keep their bytes, and so the
  // dictionary they were compressed against. Without one the records stand
  // as they were packed.
  if (dict_.empty()) return;
  using StreamPtr = std::unique_ptr<LZ4_streamHC_t, decltype(&LZ4_freeStreamHC)>;
  StreamPtr loaded(LZ4_createStreamHC(), &LZ4_freeStreamHC), work(LZ4_createStreamHC(), &LZ4_freeStreamHC);
  if (!loaded || !work) throw std::bad_alloc();
  // The dictionary is loaded once; each record starts from a copy of that
  // state, which costs far less than loading it again.
  LZ4_resetStreamHC_fast(loaded.get(), kDictLevel);
  LZ4_loadDictHC(loaded.get(), dict_.data(), static_cast<int>(dict_.size()));
  std::string packed;
  for (Slot* s : plain) {
    raw.resize(s->record_size);
    if (decompress(s->block(), s->record_size, {}, raw.data())) {
      const int bound = LZ4_compressBound(static_cast<int>(raw.size()));
      packed.resize(static_cast<size_t>(bound));
      std::memcpy(work.get(), loaded.get(), sizeof(LZ4_streamHC_t));
      const int n = LZ4_compress_HC_continue(work.get(), raw.data(), packed.data(), static_cast<int>(raw.size()), bound);
      // A block that packs no smaller is kept as it is: a block made without
      // a dictionary, whose copies never reach back before its start, reads
      // the same with one.
      if (n > 0 && static_cast<size_t>(n) < s->block().size()) {
        s->owned = std::string(packed.data(), static_cast<size_t>(n));  // the plain block's bytes go
        s->is_owned = true;
      }
    }
    s->plain = false;
  }
}

template <typename Sink>
void ParseCache::each_body_piece(Sink&& sink) const {
  std::string head;
  put_bytes(head, dict_);
  sink(std::string_view(head));
  std::string_view last, last_module;
  for (const auto& [path, slot] : slots_) {
    head.clear();
    put_shared(head, last, path);
    head.append(reinterpret_cast<const char*>(&slot.content_hash), 8);
    put_bytes(head, slot.lang);
    put_shared(head, last_module, slot.module_qname);
    put_bytes(head, slot.side);
    put_varint(head, slot.consts_size);
    put_varint(head, slot.record_size);
    put_varint(head, slot.block().size());
    sink(std::string_view(head));
    sink(slot.block());
  }
}

std::string ParseCache::header(uint64_t body_hash) const {
  std::string_view stamp = tarv_core::build_stamp();
  size_t size = kMagic.size() + 8 + 8 + stamp.size() + 8 + 8 * 2;
  for (const auto& t : context_) size += 8 + t.size();
  std::string out(size, '\0');
  tarv_core::CompactWriter w(out.data());
  w.raw(kMagic.data(), kMagic.size());
  w.u32(kFormatVersion);
  w.u32(0);
  w.text(stamp);
  w.u64(context_.size());
  for (const auto& t : context_) w.text(t);
  w.u64(slots_.size());
  w.u64(body_hash);
  return out;
}

std::string ParseCache::encode() const {
  for (const auto& [path, slot] : slots_)
    if (slot.plain) {
      // The records parsed since the cache was read are packed against the
      // dictionary as a save packs them, here in a copy.
      ParseCache packed(*this);
      packed.pack_against_dict();
      return packed.encode_as_is();
    }
  return encode_as_is();
}

std::string ParseCache::encode_as_is() const {
  std::string body;
  each_body_piece([&](std::string_view piece) { body.append(piece); });
  return header(XXH64(body.data(), body.size(), 0)) + body;
}

std::optional<ParseCache> ParseCache::decode(std::string_view bytes, std::string& error) {
  auto copy = std::make_shared<const std::string>(bytes);
  return read(copy, *copy, true, error);
}

std::optional<ParseCache> ParseCache::read(std::shared_ptr<const void> owner, std::string_view bytes, bool check,
                                           std::string& error) {
  auto fail = [&](std::string msg) -> std::optional<ParseCache> {
    error = std::move(msg);
    return std::nullopt;
  };
  if (bytes.size() < kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic) return fail("not a parse cache file");
  tarv_core::CompactReader r(bytes, kMagic.size());
  uint32_t version = 0, zero = 0;
  if (!r.u32(version) || !r.u32(zero)) return fail(r.error());
  if (version != kFormatVersion) return fail(fmt::format("format version {} (this engine reads {})", version, kFormatVersion));
  std::string stamp;
  if (!r.text(stamp)) return fail(r.error());
  if (stamp != tarv_core::build_stamp())
    return fail(fmt::format("written by another engine build ({}; this is {})", stamp, tarv_core::build_stamp()));
  ParseCache cache;
  uint64_t nctx = 0;
  if (!r.u64(nctx)) return fail(r.error());
  if (nctx > kMaxContextTexts) return fail("damaged header");
  for (uint64_t i = 0; i < nctx; ++i) {
    std::string t;
    if (!r.text(t)) return fail(r.error());
    cache.context_.push_back(std::move(t));
  }
  uint64_t nentries = 0, hash = 0;
  if (!r.u64(nentries) || !r.u64(hash)) return fail(r.error());
  const std::string_view body = bytes.substr(r.pos());
  if (XXH64(body.data(), body.size(), 0) != hash) return fail("checksum mismatch (truncated or damaged)");

  EntryReader br{body};
  std::string_view dict;
  if (!br.bytes(dict) || dict.size() > kMaxDict) return fail("damaged dictionary");
  cache.dict_.assign(dict);
  const std::string* prev = nullptr;
  const std::string* prev_module = nullptr;
  // A path and a module qname share their start with the entry's before,
  // cut at a character.
  auto joined = [](const std::string* before, uint64_t shared, std::string_view rest, std::string& out) {
    const std::string_view b = before ? std::string_view(*before) : std::string_view();
    if (shared > b.size() || (shared < b.size() && (static_cast<unsigned char>(b[shared]) & 0xC0) == 0x80))
      return false;
    out.assign(b.substr(0, static_cast<size_t>(shared)));
    out.append(rest);
    return true;
  };
  uint64_t repeat_left = kMaxRepeatPerByte * body.size() + kRepeatSlack;
  for (uint64_t i = 0; i < nentries; ++i) {
    Slot slot;
    uint64_t shared = 0, module_shared = 0, consts_size = 0, record_size = 0, block_size = 0;
    std::string_view rest, lang, module_rest, side;
    if (!br.varint(shared) || !br.bytes(rest) || !br.u64(slot.content_hash) || !br.bytes(lang) ||
        !br.varint(module_shared) || !br.bytes(module_rest) || !br.bytes(side) || !br.varint(consts_size) ||
        !br.varint(record_size) || !br.varint(block_size))
      return fail(fmt::format("damaged entry: unexpected end of input at byte {}", br.at));
    if (!tarv_core::codec::utf8_ok(rest) || !tarv_core::codec::utf8_ok(lang) ||
        !tarv_core::codec::utf8_ok(module_rest))
      return fail("damaged entry: invalid UTF-8");
    if (shared > repeat_left || module_shared > repeat_left - shared)
      return fail("damaged entry: texts repeat more than the file could hold");
    repeat_left -= shared + module_shared;
    std::string path;
    if (!joined(prev, shared, rest, path)) return fail("damaged entry: path");
    if (!joined(prev_module, module_shared, module_rest, slot.module_qname))
      return fail("damaged entry: module qname");
    slot.lang.assign(lang);
    slot.side.assign(side);
    if (block_size > br.left()) return fail("damaged entry: block runs past the end");
    if (record_size > kMaxExpansion * block_size + 16 || record_size > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE))
      return fail("damaged entry: record size");
    if (consts_size > record_size) return fail("damaged entry: constants size");
    slot.record_size = static_cast<uint32_t>(record_size);
    slot.consts_size = static_cast<uint32_t>(consts_size);
    slot.read = body.substr(br.at, static_cast<size_t>(block_size));
    br.at += static_cast<size_t>(block_size);
    if (check) {
      std::string why;
      if (!unpack(slot.read, slot.record_size, slot.consts_size, cache.dict_, why, Places::Empty)) return fail(why);
    }
    if (prev && !(*prev < path)) return fail("entries out of order");
    auto it = cache.slots_.emplace_hint(cache.slots_.end(), std::move(path), std::move(slot));
    prev = &it->first;
    prev_module = &it->second.module_qname;
  }
  if (br.left() != 0) return fail("trailing bytes after the entries");
  cache.file_ = std::move(owner);
  return cache;
}

ParseCache ParseCache::load(std::string_view repo_path) {
  // `.tarv`, `graph` and the file are opened without following a link, so a
  // link never brings in a cache from elsewhere (it reads as not regular).
  std::string root(repo_path.empty() ? std::string_view(".") : repo_path);
  CacheFileMap r = map_cache_file(root);
  ParseCache empty;
  empty.dirty_ = true;  // the first save writes a file even when nothing gets parsed
  using tarv_core::file_read::ReadStatus;
  if (r.status == ReadStatus::Missing) {
    tarv_core::diag::linef("[incremental] {}: no parse cache; starting empty", repo_path);
    return empty;
  }
  if (r.status != ReadStatus::Ok) {
    std::string why = r.status == ReadStatus::TooLarge     ? std::string("too large")
                      : r.status == ReadStatus::NotRegular ? std::string("not a regular file")
                                                           : os_error(r.error);
    tarv_core::diag::linef("[incremental] {}: parse cache unreadable ({}); starting empty", repo_path, why);
    return empty;
  }
  std::string error;
  // Records are decoded when a build asks for them: the checksum has
  // vouched for every byte already.
  auto cache = read(r.map, r.map->bytes(), false, error);
  if (!cache) {
    tarv_core::diag::linef("[incremental] {}: parse cache ignored ({}); starting empty", repo_path, error);
    return empty;
  }
  return std::move(*cache);
}

StagedSave ParseCache::stage_save(std::string_view repo_path) {
  StagedSave out;
  if (!dirty_) return out;
  out.pending_ = true;
  out.root_ = std::string(repo_path);
  struct stat st {};
  if (::stat(out.root_.c_str(), &st) != 0) {
    out.error_ = fmt::format("{}: {}", out.root_, os_error(errno));
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.error_ = fmt::format("{}: not a directory", out.root_);
    return out;
  }
  // The entry section is hashed first, then written after the header that
  // holds its checksum: the records are never copied into one buffer.
  pack_against_dict();
  XXH64_state_t* state = XXH64_createState();
  XXH64_reset(state, 0);
  each_body_piece([&](std::string_view piece) { XXH64_update(state, piece.data(), piece.size()); });
  const uint64_t body_hash = XXH64_digest(state);
  XXH64_freeState(state);
  // Rooted writes: no directory between the repository and the file may be
  // a link, so nothing is written outside the repository.
  tarv_core::atomic_file::WriteOptions opts;
  opts.root = std::filesystem::path(out.root_);
  // A cache lost or torn by a crash only costs the next build its reuse: the
  // checksum turns a damaged file away.
  opts.durable = false;
  std::optional<std::string> err = out.writer_.open(join(out.root_, kCacheRel), opts);
  if (!err) err = out.writer_.write(header(body_hash));
  if (!err)
    each_body_piece([&](std::string_view piece) {
      if (!err) err = out.writer_.write(piece);
    });
  if (err) {
    out.writer_.abort();
    out.error_ = std::move(err);
  }
  return out;
}

std::optional<std::string> StagedSave::commit() {
  if (!pending_) return std::nullopt;
  pending_ = false;
  if (error_) return error_;
  // `.tarv/graph/` ignores itself.
  struct stat st {};
  std::string ignore = join(root_, ".tarv/graph/.gitignore");
  if (::lstat(ignore.c_str(), &st) != 0) {
    tarv_core::atomic_file::WriteOptions opts;
    opts.root = std::filesystem::path(root_);
    auto w = tarv_core::atomic_file::write_file(ignore, "*\n", opts);
    if (!w) {
      writer_.abort();
      return w.error;
    }
  }
  // Renamed over the old file, the new one would wait while the file system
  // starts writing it out and frees the old one's blocks: the old file is
  // moved aside first and removed once the new one stands in its place. A
  // process stopped in between leaves no cache, a miss, and the old file
  // under the aside name, which the next save replaces.
  const std::filesystem::path rel(kCacheRel);
  auto dir = tarv_core::under_root::open_dir(root_, rel.parent_path(), false);
  const std::string name = rel.filename().string();
  const bool aside = !dir.fault && ::renameat(dir.dir.fd(), name.c_str(), dir.dir.fd(), kAsideName) == 0;
  std::optional<std::string> err = writer_.commit();
  if (err && aside) ::renameat(dir.dir.fd(), kAsideName, dir.dir.fd(), name.c_str());
  else if (!err && !dir.fault) ::unlinkat(dir.dir.fd(), kAsideName, 0);
  return err;
}

std::optional<std::string> ParseCache::save_changed(std::string_view repo_path) {
  StagedSave staged = stage_save(repo_path);
  if (auto err = staged.commit()) return err;
  dirty_ = false;
  return std::nullopt;
}

std::optional<std::string> ParseCache::purge(std::string_view repo_path) {
  if (repo_path.empty()) return "empty repository path";
  // Removal walks `.tarv` and `graph` without following links, as the writer does.
  auto fault = tarv_core::under_root::remove_file(std::string(repo_path), kCacheRel);
  if (!fault)
    fault = tarv_core::under_root::remove_file(std::string(repo_path),
                                               std::filesystem::path(kCacheRel).parent_path() / kAsideName);
  if (fault) return fault->error != 0 ? os_error(fault->error) : fault->what;
  // The build snapshot, the kept group graphs and the kept RPC search
  // verdicts stand on the parses: they go with them.
  build::group_reuse::purge(repo_path);
  if (auto memo = tarv_core::under_root::remove_file(std::string(repo_path), build::rpc_needles::kNeedleMemoRel))
    return memo->error != 0 ? os_error(memo->error) : memo->what;
  return build::snapshot::purge(repo_path);
}

bool ParseCache::check_context(const std::vector<std::string>& texts, std::string_view repo_label) {
  if (texts == context_) return false;
  bool had = !slots_.empty();
  if (had)
    tarv_core::diag::linef("[incremental] {}: build context changed; dropping {} cached parses", repo_label,
                           slots_.size());
  slots_.clear();
  file_.reset();
  dict_.clear();
  context_ = texts;
  changed_now();
  return had;
}

const ParseCache::Slot* ParseCache::slot_of(std::string_view path, uint64_t hash,
                                            std::string_view module_qname) const {
  auto it = slots_.find(path);
  if (it == slots_.end()) return nullptr;
  const Slot& s = it->second;
  if (s.content_hash != hash || s.module_qname != module_qname) return nullptr;
  return &s;
}

std::optional<tarv_code_domain::FileParse> ParseCache::lookup(std::string_view path, uint64_t hash,
                                                              std::string_view lang, std::string_view module_qname,
                                                              const tarv_core::SharedText* file,
                                                              std::string* consts) const {
  const Slot* s = slot_of(path, hash, module_qname);
  if (!s || s->lang != lang) return std::nullopt;
  std::string error;
  return unpack(s->block(), s->record_size, s->consts_size, dict_of(*s), error, file ? Places::File : Places::Refuse,
                file, consts);
}

std::optional<Hit> ParseCache::lookup_any(std::string_view path, uint64_t hash, std::string_view module_qname) const {
  const Slot* s = slot_of(path, hash, module_qname);
  if (!s) return std::nullopt;
  std::string error;
  auto parse = unpack(s->block(), s->record_size, s->consts_size, dict_of(*s), error);
  if (!parse) return std::nullopt;
  return Hit{s->lang, s->side, std::move(*parse)};
}

void ParseCache::apply_build(std::vector<std::string> reused, std::vector<std::pair<std::string, CacheEntry>> fresh) {
  std::vector<std::pair<std::string, PackedEntry>> packed;
  packed.reserve(fresh.size());
  for (auto& [path, e] : fresh) {
    PackedEntry p = PackedEntry::pack(e.content_hash, std::move(e.lang), std::move(e.module_qname), e.parse,
                                      std::move(e.side), nullptr, e.consts);
    packed.emplace_back(std::move(path), std::move(p));
  }
  apply_build(std::move(reused), std::move(packed));
}

void ParseCache::apply_build(std::vector<std::string> reused,
                             std::vector<std::pair<std::string, PackedEntry>> fresh) {
  CacheDiff diff;
  std::unordered_set<std::string_view> seen;
  seen.reserve(reused.size() + fresh.size());
  for (const auto& p : reused) seen.insert(p);
  for (const auto& f : fresh) seen.insert(f.first);
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (seen.count(it->first)) {
      ++it;
      continue;
    }
    diff.evicted.push_back(it->first);
    it = slots_.erase(it);
  }
  diff.reparsed.reserve(fresh.size());
  for (auto& [path, entry] : fresh) {
    diff.reparsed.push_back(path);
    Slot slot;
    slot.content_hash = entry.content_hash;
    slot.lang = std::move(entry.lang);
    slot.module_qname = std::move(entry.module_qname);
    slot.side = std::move(entry.side);
    slot.record_size = entry.record_size;
    slot.consts_size = entry.consts_size;
    slot.owned = std::move(entry.block);
    slot.is_owned = true;
    slot.plain = true;
    slots_.insert_or_assign(std::move(path), std::move(slot));
  }
  if (!diff.reparsed.empty() || !diff.evicted.empty()) changed_now();
  diff.reused = std::move(reused);
  diff_ = std::move(diff);
}

}  // namespace tarv_engine::cache
