#include "engine/src/build/cache.h"

#include <fcntl.h>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "code-domain/src/file_parse_compact.h"
#include "core/src/file_read.h"
#include "core/src/atomic_file.h"
#include "core/src/build_stamp.h"
#include "core/src/compact.h"
#include "core/src/diag.h"
#include "core/src/under_root.h"

namespace tarv_engine::cache {

namespace {

constexpr std::string_view kMagic{"TARVPCv\n", 8};
constexpr uint32_t kFormatVersion = 1;
// Raw bytes per LZ4 block: small enough for LZ4's input limit and for a
// bounded allocation per chunk when reading an untrusted file.
constexpr size_t kChunk = 16 << 20;
// A context list longer than this is not one this engine wrote.
constexpr uint64_t kMaxContextTexts = 64;
// Cache files are read whole; anything larger is not a cache we wrote.
constexpr size_t kMaxFileBytes = size_t{8} << 30;

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

std::string os_error(int err) { return std::strerror(err); }

size_t entry_size(const std::string& path, const CacheEntry& e) {
  return 8 + path.size() + 8 + 8 + e.lang.size() + 8 + e.module_qname.size() +
         tarv_code_domain::compact_size(e.parse);
}

}  // namespace

uint64_t content_hash(std::string_view text) { return XXH64(text.data(), text.size(), 0); }

std::string ParseCache::encode() const {
  // Large buffers are left uninitialised: every byte is written before use,
  // and zero-filling hundreds of megabytes would cost as much as encoding.
  size_t body_size = 0;
  for (const auto& [path, e] : entries_) body_size += entry_size(path, e);
  std::unique_ptr<char[]> body(new char[std::max<size_t>(body_size, 1)]);
  tarv_core::CompactWriter bw(body.get());
  for (const auto& [path, e] : entries_) {
    bw.text(path);
    bw.u64(e.content_hash);
    bw.text(e.lang);
    bw.text(e.module_qname);
    tarv_code_domain::compact_write(bw, e.parse);
  }

  const uint64_t chunk_count = (body_size + kChunk - 1) / kChunk;
  size_t bound = 0;
  for (size_t off = 0; off < body_size; off += kChunk)
    bound += 8 + static_cast<size_t>(LZ4_compressBound(static_cast<int>(std::min(kChunk, body_size - off))));
  std::unique_ptr<char[]> chunks(new char[std::max<size_t>(bound, 1)]);
  size_t used = 0;
  for (size_t off = 0; off < body_size; off += kChunk) {
    int raw = static_cast<int>(std::min(kChunk, body_size - off));
    int comp = LZ4_compress_default(body.get() + off, chunks.get() + used + 8, raw, LZ4_compressBound(raw));
    tarv_core::CompactWriter cw(chunks.get() + used);
    cw.u32(static_cast<uint32_t>(raw));
    cw.u32(static_cast<uint32_t>(comp));
    used += 8 + static_cast<size_t>(comp);
  }
  body.reset();

  std::string_view stamp = tarv_core::build_stamp();
  size_t head_size = kMagic.size() + 8 + 8 + stamp.size() + 8;
  for (const auto& t : context_) head_size += 8 + t.size();
  head_size += 8 * 4;
  std::string out(head_size, '\0');
  tarv_core::CompactWriter w(out.data());
  w.raw(kMagic.data(), kMagic.size());
  w.u32(kFormatVersion);
  w.u32(0);
  w.text(stamp);
  w.u64(context_.size());
  for (const auto& t : context_) w.text(t);
  w.u64(entries_.size());
  w.u64(body_size);
  w.u64(chunk_count);
  w.u64(XXH64(chunks.get(), used, 0));
  out.append(chunks.get(), used);
  return out;
}

std::optional<ParseCache> ParseCache::decode(std::string_view bytes, std::string& error) {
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
  uint64_t nentries = 0, body_size = 0, chunk_count = 0, hash = 0;
  if (!r.u64(nentries) || !r.u64(body_size) || !r.u64(chunk_count) || !r.u64(hash)) return fail(r.error());
  std::string_view chunks = bytes.substr(r.pos());
  if (XXH64(chunks.data(), chunks.size(), 0) != hash) return fail("checksum mismatch (truncated or damaged)");
  if (chunk_count != (body_size + kChunk - 1) / kChunk) return fail("damaged header");

  // Bounded by the chunk count checked above and by what LZ4 can expand the
  // compressed bytes to; never zero-filled (every byte is decompressed into).
  if (body_size > uint64_t{255} * chunks.size() + kChunk) return fail("damaged header");
  std::unique_ptr<char[]> body_buf(new char[std::max<size_t>(static_cast<size_t>(body_size), 1)]);
  std::string_view body(body_buf.get(), static_cast<size_t>(body_size));
  size_t filled = 0;
  tarv_core::CompactReader cr(chunks);
  for (uint64_t c = 0; c < chunk_count; ++c) {
    uint32_t raw = 0, comp = 0;
    if (!cr.u32(raw) || !cr.u32(comp)) return fail(cr.error());
    if (raw > kChunk || raw > body.size() - filled || comp > cr.remaining()) return fail("damaged chunk table");
    int got = LZ4_decompress_safe(chunks.data() + cr.pos(), body_buf.get() + filled, static_cast<int>(comp),
                                  static_cast<int>(raw));
    if (got < 0 || static_cast<uint32_t>(got) != raw) return fail("damaged compressed block");
    filled += raw;
    cr = tarv_core::CompactReader(chunks, cr.pos() + comp);
  }
  if (filled != body.size() || cr.remaining() != 0) return fail("damaged chunk table");

  tarv_core::CompactReader br(body);
  const std::string* prev = nullptr;
  for (uint64_t i = 0; i < nentries; ++i) {
    std::string path;
    CacheEntry e;
    if (!br.text(path) || !br.u64(e.content_hash) || !br.text(e.lang) || !br.text(e.module_qname) ||
        !tarv_code_domain::compact_read(br, e.parse))
      return fail(br.error().empty() ? std::string("damaged entry") : br.error());
    if (prev && !(*prev < path)) return fail("entries out of order");
    auto it = cache.entries_.emplace_hint(cache.entries_.end(), std::move(path), std::move(e));
    prev = &it->first;
  }
  if (br.remaining() != 0) return fail("trailing bytes after the entries");
  return cache;
}

namespace {

// An open directory descriptor, closed with its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The cache file of a repository, read. The repository path may itself be
// reached through a link; below it `.tarv`, `graph` and the file are each
// opened without following one, so a link never brings in a cache from
// elsewhere. `link` names the first component that was a link.
struct CacheRead {
  tarv_core::file_read::ReadResult read;
  std::string link;
};

CacheRead read_cache_file(std::string_view repo_path) {
  using tarv_core::file_read::ReadStatus;
  CacheRead out;
  auto failed = [&](int err) {
    out.read.error = err;
    out.read.status = err == ENOENT || err == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
    return std::move(out);
  };
  std::string root(repo_path.empty() ? std::string_view(".") : repo_path);
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return failed(errno);
  std::string_view rel = kCacheRel;
  std::string walked;
  for (;;) {
    size_t slash = rel.find('/');
    std::string part(rel.substr(0, slash));
    walked += walked.empty() ? part : "/" + part;
    struct stat st {};
    if (::fstatat(dir.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      out.link = walked;
      out.read.status = ReadStatus::NotRegular;
      return out;
    }
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
    Fd next(::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return failed(errno);
    std::swap(dir.fd, next.fd);
  }
  out.read = tarv_core::file_read::read_regular_at(dir.fd, std::string(rel).c_str(), kMaxFileBytes, false);
  return out;
}

}  // namespace

ParseCache ParseCache::load(std::string_view repo_path) {
  CacheRead cr = read_cache_file(repo_path);
  const auto& r = cr.read;
  ParseCache empty;
  empty.dirty_ = true;  // the first save writes a file even when nothing gets parsed
  using tarv_core::file_read::ReadStatus;
  if (r.status == ReadStatus::Missing) {
    tarv_core::diag::linef("[incremental] {}: no parse cache; starting empty", repo_path);
    return empty;
  }
  if (r.status != ReadStatus::Ok) {
    std::string why = !cr.link.empty()                      ? cr.link + " is a symbolic link"
                      : r.status == ReadStatus::TooLarge   ? std::string("too large")
                      : r.status == ReadStatus::NotRegular ? std::string("not a regular file")
                                                           : os_error(r.error);
    tarv_core::diag::linef("[incremental] {}: parse cache unreadable ({}); starting empty", repo_path, why);
    return empty;
  }
  std::string error;
  auto cache = decode(r.text, error);
  if (!cache) {
    tarv_core::diag::linef("[incremental] {}: parse cache ignored ({}); starting empty", repo_path, error);
    return empty;
  }
  return std::move(*cache);
}

std::optional<std::string> ParseCache::save_changed(std::string_view repo_path) {
  if (!dirty_) return std::nullopt;
  struct stat st {};
  std::string root(repo_path);
  if (::stat(root.c_str(), &st) != 0) return fmt::format("{}: {}", root, os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fmt::format("{}: not a directory", root);
  // Rooted writes: no directory between the repository and the file may be
  // a link, so nothing is written outside the repository.
  tarv_core::atomic_file::WriteOptions opts;
  opts.root = std::filesystem::path(root);
  std::string ignore = join(root, ".tarv/graph/.gitignore");
  if (::lstat(ignore.c_str(), &st) != 0) {
    auto w = tarv_core::atomic_file::write_file(ignore, "*\n", opts);
    if (!w) return w.error;
  }
  auto w = tarv_core::atomic_file::write_file(join(root, kCacheRel), encode(), opts);
  if (!w) return w.error;
  dirty_ = false;
  return std::nullopt;
}

std::optional<std::string> ParseCache::purge(std::string_view repo_path) {
  if (repo_path.empty()) return "empty repository path";
  // Removal walks `.tarv` and `graph` without following links, as the writer does.
  auto fault = tarv_core::under_root::remove_file(std::string(repo_path), kCacheRel);
  if (!fault) return std::nullopt;
  return fault->error != 0 ? os_error(fault->error) : fault->what;
}

bool ParseCache::check_context(const std::vector<std::string>& texts, std::string_view repo_label) {
  if (texts == context_) return false;
  bool had = !entries_.empty();
  if (had)
    tarv_core::diag::linef("[incremental] {}: build context changed; dropping {} cached parses", repo_label,
                           entries_.size());
  entries_.clear();
  context_ = texts;
  dirty_ = true;
  return had;
}

const CacheEntry* ParseCache::lookup(std::string_view path, uint64_t hash, std::string_view lang,
                                     std::string_view module_qname) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  const CacheEntry& e = it->second;
  if (e.content_hash != hash || e.lang != lang || e.module_qname != module_qname) return nullptr;
  return &e;
}

void ParseCache::apply_build(std::vector<std::string> reused,
                             std::vector<std::pair<std::string, CacheEntry>> fresh) {
  CacheDiff diff;
  std::unordered_set<std::string_view> seen;
  seen.reserve(reused.size() + fresh.size());
  for (const auto& p : reused) seen.insert(p);
  for (const auto& f : fresh) seen.insert(f.first);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (seen.count(it->first)) {
      ++it;
      continue;
    }
    diff.evicted.push_back(it->first);
    it = entries_.erase(it);
  }
  diff.reparsed.reserve(fresh.size());
  for (auto& [path, entry] : fresh) {
    diff.reparsed.push_back(path);
    entries_.insert_or_assign(std::move(path), std::move(entry));
  }
  if (!diff.reparsed.empty() || !diff.evicted.empty()) dirty_ = true;
  diff.reused = std::move(reused);
  diff_ = std::move(diff);
}

}  // namespace tarv_engine::cache
