// The build snapshot's file: its framing (lead, blocks, meta and tail), the
// writing of the blocks as the pool makes them, the mapping the decoding
// reads, and the entry points that save, load and purge a snapshot.
#include "engine/src/pipeline/steps/build_snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <lz4.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "core/src/atomic_file.h"
#include "core/src/huge_pages.h"
#include "core/src/under_root.h"
#include "engine/src/pipeline/steps/build_snapshot_codec.h"
#include "engine/src/pipeline/steps/parallel.h"
#include "graph/src/build_tasks.h"

namespace tarv_engine::build::snapshot {

using namespace detail;

namespace {

constexpr char kMagic[8] = {'T', 'A', 'R', 'V', 'S', 'N', 'A', 'P'};
constexpr char kEndMark[8] = {'T', 'A', 'R', 'V', 'S', 'E', 'N', 'D'};
constexpr uint32_t kVersion = kFormatVersion;
// The file is the lead, the blocks, the meta and the tail. The lead: magic,
// version, zero word. The meta: its raw length, then its LZ4 bytes. The
// tail: fingerprint (two words), meta length, checksum, end mark.
constexpr size_t kLeadSize = 16;
constexpr size_t kTailSize = 40;
constexpr size_t kMaxFileBytes = size_t{16} << 30;
// LZ4's speed over ratio. With the numbers written as varints and the
// nodes named by their places, the default setting compresses about as fast
// as a faster one and gives a file about a tenth smaller.
constexpr int kAcceleration = 1;
// No list of a stored graph is longer.
constexpr uint64_t kMaxList = uint64_t{1} << 40;
// Nodes per stretch of a name table's order, found side by side.
constexpr size_t kOrderStretch = 32768;
// ---- meta ------------------------------------------------------------------

class Out {
 public:
  std::string buf;
  void u64(uint64_t v) { buf.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void str(std::string_view s) {
    u64(s.size());
    buf.append(s);
  }
};

class In {
 public:
  explicit In(std::string_view b) : b_(b) {}
  bool u64(uint64_t& v) {
    if (b_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, b_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  bool str(std::string& s) {
    uint64_t n = 0;
    if (!u64(n) || n > b_.size() - at_) return false;
    s.assign(b_.data() + at_, n);
    at_ += n;
    return true;
  }
  // A count of records of at least `min_bytes` each, bounded by what is left.
  bool count(uint64_t& n, size_t min_bytes) { return u64(n) && n <= (b_.size() - at_) / min_bytes; }
  bool done() const { return at_ == b_.size(); }

 private:
  std::string_view b_;
  size_t at_ = 0;
};

// A block compressed into its worker's buffer.
struct Block {
  size_t bytes = 0;  // the LZ4 bytes at the start of the buffer
  uint64_t raw = 0;  // the decompressed size
  std::string error;
};

Block compress(std::string_view raw, Buffers::Buf& buf) {
  Block b;
  if (raw.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    b.error = "a block is too large to compress";
    return b;
  }
  b.raw = raw.size();
  const int bound = LZ4_compressBound(static_cast<int>(raw.size()));
  char* out = buf.get(static_cast<size_t>(bound));
  const int n = LZ4_compress_fast(raw.data(), out, static_cast<int>(raw.size()), bound, kAcceleration);
  if (n <= 0 && !raw.empty()) b.error = "a block does not compress";
  b.bytes = static_cast<size_t>(std::max(n, 0));
  return b;
}

}  // namespace

// The snapshot file mapped read-only, reached without following a link.
class Mapped {
 public:
  ~Mapped() {
    if (data_) ::munmap(data_, size_);
  }
  Mapped() = default;
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;

  // Nothing on success; "none" when there is no file; else why not.
  std::optional<std::string> open(std::string_view repo_path, std::string_view rel_path = kSnapshotRel) {
    const std::filesystem::path rel(rel_path);
    auto dir = tarv_core::under_root::open_dir(std::string(repo_path), rel.parent_path(), false);
    if (dir.fault) return dir.fault->missing() ? std::string("none") : dir.fault->text();
    const int fd = ::openat(dir.dir.fd(), rel.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? std::string("none") : std::string(std::strerror(errno));
    struct stat st {};
    std::optional<std::string> err;
    if (::fstat(fd, &st) != 0) {
      err = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      err = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
      err = "too large";
    } else if (st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        err = std::strerror(errno);
      } else {
        data_ = p;
        size_ = static_cast<size_t>(st.st_size);
        written_ = st.st_mtim;
        ::madvise(p, size_, MADV_WILLNEED);
      }
    }
    ::close(fd);
    if (!err) {
      repo_ = repo_path;
      rel_ = rel;
    }
    return err;
  }
  // Marks the file as written now; a failure is only a later open's lost
  // hint.
  void renew() const {
    if (!data_) return;
    const std::filesystem::path rel(rel_);
    auto dir = tarv_core::under_root::open_dir(repo_, rel.parent_path(), false);
    if (!dir.fault) ::utimensat(dir.dir.fd(), rel.filename().c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  // When the file was last written.
  const timespec& written() const { return written_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  timespec written_{};
  std::string repo_;
  std::string rel_;
};

namespace {

// The blocks are stored costliest first (equal costs in job order): the
// order they are made in, so that they can be written as they come, and the
// order the decoding takes them up.
std::vector<size_t> file_order(const std::vector<uint64_t>& costs) {
  std::vector<size_t> order(costs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return costs[a] > costs[b]; });
  return order;
}

// Writes the blocks to the file in their order as the pool makes them. The
// worker whose block is next writes it straight from its buffer, then any
// blocks made ahead of it; a block made ahead is parked with its compressed
// bytes, and no worker starts a block more than `kAhead` places ahead of
// the next one to write, so that a bounded number of blocks is held at once.
// The first blocks, a large graph's tables, take a dozen times as long as
// a slice of its lists: the window lets the other workers go on with the
// slices meanwhile rather than wait for the first table to be written. What
// a parked block holds is its compressed bytes, a tenth of a megabyte or so.
class BlockStream {
 public:
  static constexpr size_t kAhead = 64;

  BlockStream(tarv_core::atomic_file::AtomicWriter& file, Hasher::Sum& sum, size_t count)
      : file_(file), sum_(sum), parked_(count), sizes_(count) {}

  // Waits until block `k` may be made; false when the stream has failed.
  bool may_make(size_t k) {
    std::unique_lock lock(mu_);
    turn_.wait(lock, [&] { return !error_.empty() || k < next_ + kAhead; });
    return error_.empty();
  }

  // Block `k`, compressed into `out` (`raw` bytes before), or its error.
  void put(size_t k, Buffers::Buf& out, size_t bytes, uint64_t raw, std::string error) {
    std::unique_lock lock(mu_);
    if (!error.empty()) return fail(std::move(error));
    sizes_[k] = {bytes, raw};
    if (k != next_) {
      parked_[k] = {std::exchange(out, {}), bytes, true};
      return;
    }
    std::string_view now(out.p.get(), bytes);
    Buffers::Buf held;
    while (error_.empty()) {
      lock.unlock();
      sum_.add(now);
      std::optional<std::string> err = file_.write(now);
      held = {};
      lock.lock();
      if (err) return fail(std::move(*err));
      ++next_;
      turn_.notify_all();
      if (next_ == parked_.size() || !parked_[next_].ready) return;
      held = std::exchange(parked_[next_].buf, {});
      now = std::string_view(held.p.get(), parked_[next_].bytes);
    }
  }

  // The error that stopped the stream, if any.
  std::optional<std::string> error() {
    std::lock_guard lock(mu_);
    if (error_.empty()) return std::nullopt;
    return error_;
  }
  // Each block's compressed and raw sizes, in file order.
  const std::vector<std::pair<uint64_t, uint64_t>>& sizes() const { return sizes_; }

 private:
  struct Parked {
    Buffers::Buf buf;
    size_t bytes = 0;
    bool ready = false;
  };
  void fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    turn_.notify_all();
  }

  tarv_core::atomic_file::AtomicWriter& file_;
  Hasher::Sum& sum_;
  std::mutex mu_;
  std::condition_variable turn_;
  size_t next_ = 0;
  std::string error_;
  std::vector<Parked> parked_;
  std::vector<std::pair<uint64_t, uint64_t>> sizes_;
};

// Writes the snapshot to `file`: the lead (magic and version), the blocks
// as they are made, the meta, then the tail (fingerprint, meta length, the
// checksum of everything before it, the end mark). A file cut short lacks
// the end mark; one damaged anywhere else fails the checksum.
std::optional<std::string> encode_to(tarv_core::atomic_file::AtomicWriter& file, const Fingerprint& fp,
                                     const PartsView& parts, const FileTexts* known) {
  const auto& g = *parts.graph;
  std::vector<Shape> shapes;
  for (const auto& rg : g.repos) {
    if (has_binder_tables(rg.nav)) return "the graph still holds binder tables";
    shapes.push_back(Shape::of(rg));
  }
  const std::vector<Job> jobs = jobs_of(shapes);
  // The code files and the nodes' places read the graph alone: they are
  // found side by side.
  CodeFiles files;
  std::vector<NodeIndex> indexes;
  std::vector<TextOrders> texts(g.repos.size());
  // Each graph's index and the orders of its name tables are made side by
  // side, a large graph's orders in stretches of its nodes joined in node
  // order: an order needs the index only for the entries no node carries,
  // added once the index is made.
  auto places = [&] {
    const size_t n = g.repos.size();
    indexes.resize(n);
    auto table_of = [&](size_t t) -> const TextMap& {
      const RepoGraph& rg = g.repos[t / 2];
      return t % 2 ? rg.nav.node_qnames : rg.nav.node_names;
    };
    // A task: a graph's index, or a stretch of one of its name tables' order.
    struct Task {
      size_t table = SIZE_MAX;  // SIZE_MAX: the index of graph `at`
      size_t at = 0;
    };
    std::vector<Task> tasks;
    for (size_t i = 0; i < n; ++i) tasks.push_back({SIZE_MAX, i});
    for (size_t t = 0; t < 2 * n; ++t)
      for (size_t at = 0; at == 0 || at < g.repos[t / 2].nodes.size(); at += kOrderStretch) tasks.push_back({t, at});
    // The ids block's hashes are taken with the qnames' stretches, as each
    // node's qname is met, and so are the nodes' kinds.
    for (size_t i = 0; i < n; ++i) {
      texts[i].made.assign(g.repos[i].nodes.size(), 0);
      texts[i].kinds.assign(g.repos[i].nodes.size(), 0);
    }
    std::vector<TextOrder> stretches = parallel::par_map_ordered(tasks, [&](const Task& task) {
      TextOrder out;
      if (task.table == SIZE_MAX) {
        indexes[task.at] = index_of(g.repos[task.at].nodes);
      } else {
        const RepoGraph& rg = g.repos[task.table / 2];
        const std::span<const tarv_core::Node> nodes(rg.nodes);
        const auto stretch = nodes.subspan(task.at, std::min(kOrderStretch, nodes.size() - task.at));
        out = task.table % 2 ? qname_order_met(rg, stretch, task.at, texts[task.table / 2].made, texts[task.table / 2].kinds)
                             : node_order_met(table_of(task.table), stretch, task.at);
      }
      return out;
    });
    // Each order is sized once for its stretches, each let go once joined.
    std::vector<TextOrder> text_orders(2 * n);
    std::vector<size_t> met(2 * n);
    for (size_t k = n; k < tasks.size(); ++k) met[tasks[k].table] += stretches[k].size();
    for (size_t t = 0; t < 2 * n; ++t) text_orders[t].reserve(std::max(met[t], table_of(t).size()));
    for (size_t k = n; k < tasks.size(); ++k) {
      TextOrder& whole = text_orders[tasks[k].table];
      whole.insert(whole.end(), stretches[k].begin(), stretches[k].end());
      TextOrder().swap(stretches[k]);
    }
    std::vector<size_t> tables(2 * n);
    std::iota(tables.begin(), tables.end(), size_t{0});
    parallel::par_map_ordered(tables, [&](size_t t) {
      const auto& nodes = g.repos[t / 2].nodes;
      const NodeIndex& index = indexes[t / 2];
      if (index.size() == nodes.size()) {
        node_order_rest(text_orders[t], table_of(t), index);
      } else {
        // Nodes that share an id: the table's entry goes to the first of
        // them alone, and so does a made id.
        text_orders[t] = node_order(table_of(t), nodes, index);
        if (t % 2) {
          std::vector<uint32_t>& made = texts[t / 2].made;
          std::fill(made.begin(), made.end(), 0);
          mark_made_ids(g.repos[t / 2], text_orders[t], made);
        }
      }
      return t;
    });
    for (size_t i = 0; i < texts.size(); ++i) {
      texts[i].names = std::move(text_orders[2 * i]);
      texts[i].qnames = std::move(text_orders[2 * i + 1]);
    }
  };
  tarv_graph::build::tasks::run_all([&] { files = code_files_of(g, known); }, places);
  const std::vector<size_t> order = file_order(job_costs(jobs, shapes, g.cross_edges.size()));

  Hasher::Sum sum;
  std::string lead(kMagic, sizeof kMagic);
  lead.append(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
  lead.append(4, '\0');
  sum.add(lead);
  if (auto err = file.write(lead)) return err;

  BlockStream stream(file, sum, jobs.size());
  Buffers buffers;
  std::vector<size_t> ranks(jobs.size());
  std::iota(ranks.begin(), ranks.end(), size_t{0});
  // Equal costs: the workers take the blocks in file order.
  parallel::par_map_costliest_first(ranks, std::vector<uint64_t>(ranks.size(), 0), [&](size_t k) {
    if (!stream.may_make(k)) return k;
    Buffers::Lease lease(buffers);
    // A failure stops the stream rather than leaving the other workers
    // waiting for this block.
    auto made = parallel::quiet(
        [&] { return compress(raw_block(jobs[order[k]], g, shapes, indexes, texts, files, *lease), lease->out); });
    if (!made) {
      stream.put(k, lease->out, 0, 0, "a block could not be made: " + made.failure().message);
      return k;
    }
    const Block& b = made.value();
    stream.put(k, lease->out, b.bytes, b.raw, b.error);
    return k;
  });
  if (auto err = stream.error()) return err;

  Out meta;
  auto table = [&](const std::map<tarv_core::RepoId, std::string>& m) {
    meta.u64(m.size());
    for (const auto& [repo, text] : m) {
      meta.u64(repo.value);
      meta.str(text);
    }
  };
  table(*parts.labels);
  table(*parts.roots);
  meta.u64(parts.parse_errors->size());
  for (const auto& e : *parts.parse_errors) meta.str(e);
  meta.u64(g.pass_undo.size());
  for (const auto& [id, c] : g.pass_undo) {
    meta.u64(id.value);
    meta.u64(tarv_core::ordinal(c));
  }
  meta.u64(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    for (uint64_t v : {g.repos[i].repo.value, s.nodes, s.edges, s.calls, s.refs, s.pieces}) meta.u64(v);
  }
  meta.u64(g.cross_edges.size());
  meta.u64(files.files.size());
  for (const CodeFile& f : files.files) {
    meta.str(f.path);
    meta.u64(f.text->size());
    meta.u64(f.sum.lo);
    meta.u64(f.sum.hi);
  }
  for (const auto& [bytes, raw] : stream.sizes()) {
    meta.u64(bytes);
    meta.u64(raw);
  }
  // The meta is stored compressed behind its raw length: its paths and
  // zero-padded words share most of their bytes.
  Buffers::Buf packed;
  const Block b = compress(meta.buf, packed);
  if (!b.error.empty()) return b.error;
  Out out;
  out.u64(b.raw);
  out.buf.append(packed.p.get(), b.bytes);
  for (uint64_t v : {fp.lo, fp.hi, uint64_t{out.buf.size()}}) out.u64(v);
  sum.add(out.buf);
  out.u64(sum.digest());
  out.buf.append(kEndMark, sizeof kEndMark);
  return file.write(out.buf);
}

}  // namespace

namespace {

// Hands the whole pages within `range` of a read-only file mapping back to
// the system: the pages of a block already decompressed are not needed
// again (a private mapping never written would read them from the file if
// they were), so the mapping shrinks as the graph grows.
void release_mapped(std::string_view range) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(range.data());
  const uintptr_t first = (begin + page - 1) / page * page;
  const uintptr_t last = (begin + range.size()) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace

FileTexts::FileTexts(const walk::WalkResult& walk, bool hold) {
  by_path_.reserve(walk.files.size());
  for (const auto& f : walk.files)
    if (f.shared) by_path_.try_emplace(f.path, Known{hold ? f.shared : nullptr, f.shared, f.sum});
}

void FileTexts::let_go() {
  for (auto& [path, known] : by_path_) known.text.reset();
}

FileTexts::Held FileTexts::held(std::string_view path) const {
  auto it = by_path_.find(absl::string_view(path.data(), path.size()));
  if (it == by_path_.end()) return {};
  return {it->second.text ? &it->second.text : nullptr, &it->second.sum};
}

std::optional<walk::TextSum> FileTexts::sum_of(std::string_view path, const std::string* text) const {
  auto it = by_path_.find(absl::string_view(path.data(), path.size()));
  if (it == by_path_.end()) return std::nullopt;
  // Held here or elsewhere, the walk's text is alive while `text` is it, so
  // its address cannot have been given to another text.
  const tarv_core::SharedText alive = it->second.seen.lock();
  if (!alive || alive.get() != text) return std::nullopt;
  return it->second.sum;
}

namespace {

using Result = std::variant<Parts, std::string>;

Result failed(std::string why) { return Result(std::in_place_index<1>, std::move(why)); }

}  // namespace

// A snapshot file taken as far as it goes without the walk: its framing and
// checksum checked, its meta read, its lists sized and its graphs' ids read.
// The faults found are kept with the stage they were met at, so that the
// finishing reports the first in the order a whole decoding meets them: the
// framing, the fingerprint, the checksum, the meta before the file list, the
// file list (which needs the walk's texts), the rest.
struct Opened {
  Mapped file;
  std::string_view bytes;
  bool mapped = false;
  // A fault of the framing, or "none" for no file: before the fingerprint.
  std::string framing;
  Fingerprint stored;
  bool sum_ok = false;
  // A fault of the meta; `before_files` when the file list was not reached.
  std::string meta;
  bool before_files = false;
  size_t meta_at = 0;
  Parts parts;
  std::vector<Shape> shapes;
  uint64_t cross = 0;
  struct Listed {
    std::string path;
    uint64_t size = 0;
    walk::TextSum sum;
  };
  std::vector<Listed> files;
  std::vector<Job> jobs;
  std::vector<uint64_t> costs;
  struct Slot {
    std::string_view bytes;
    uint64_t raw = 0;
  };
  std::vector<Slot> slots;
  // The graphs' ids, read with the meta: every other block names nodes by
  // their places among them. Most are made from the qnames, read with them
  // and put into their tables with the rest. The first fault of their
  // blocks, if any.
  std::vector<NodeIds> ids;
  std::unique_ptr<GraphTexts[]> texts;
  std::string ids_fault;
  // The ids read and the lists sized: not yet when the open left them to
  // the finishing, or stopped for a stale snapshot.
  bool lists_read = false;
  // A file the code reads was found changed since the file was written.
  bool changed = false;
};

void OpenedDeleter::operator()(Opened* o) const { delete o; }

namespace {

// Block `i` of `o` decompressed and given to `read`; its fault if any.
template <typename Read>
std::string with_block(const Opened& o, size_t i, Buffers& buffers, Read&& read) {
  const Opened::Slot& s = o.slots[i];
  Buffers::Lease lease(buffers);
  char* raw = lease->raw.get(std::max<uint64_t>(s.raw, 1));
  const int got = LZ4_decompress_safe(s.bytes.data(), raw, static_cast<int>(s.bytes.size()), static_cast<int>(s.raw));
  if (o.mapped) release_mapped(s.bytes);
  if (got < 0 || static_cast<uint64_t>(got) != s.raw) return "a block does not decompress";
  return read(std::string_view(raw, s.raw));
}

// The blocks read with the meta: the ids, and the qnames they are made from.
bool reads_first(const Opened& o, const Job& job) {
  return job.kind == Job::Ids ||
         (job.kind == Job::Tables && table_part(o.shapes[job.graph], job.piece).kind == TablePart::Qnames);
}

// The meta of `o`'s checked bytes: the tables, the file list and the block
// table read; the first fault, if any, left in `o.meta`.
void read_meta(Opened& o) {
  const std::string_view bytes = o.bytes;
  const size_t tail = bytes.size() - kTailSize;
  uint64_t meta_len = 0;
  std::memcpy(&meta_len, bytes.data() + tail + 16, sizeof meta_len);
  auto fault = [&](std::string why, bool before_files) {
    o.meta = std::move(why);
    o.before_files = before_files;
  };
  if (meta_len > tail - kLeadSize || meta_len < 8) return fault("truncated meta", true);
  const size_t meta_at = o.meta_at = tail - meta_len;
  uint64_t meta_raw = 0;
  std::memcpy(&meta_raw, bytes.data() + meta_at, sizeof meta_raw);
  const std::string_view packed = bytes.substr(meta_at + 8, meta_len - 8);
  if (meta_raw > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE) || meta_raw > packed.size() * 255 + 64)
    return fault("damaged meta", true);
  std::string raw_meta(static_cast<size_t>(meta_raw), '\0');
  if (LZ4_decompress_safe(packed.data(), raw_meta.data(), static_cast<int>(packed.size()),
                          static_cast<int>(raw_meta.size())) != static_cast<int>(raw_meta.size()))
    return fault("damaged meta", true);
  In in(raw_meta);

  Parts& parts = o.parts;
  auto table = [&](std::map<tarv_core::RepoId, std::string>& m) {
    uint64_t n = 0;
    if (!in.count(n, 16)) return false;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t repo = 0;
      std::string text;
      if (!in.u64(repo) || !in.str(text)) return false;
      m.emplace(tarv_core::RepoId(repo), std::move(text));
    }
    return true;
  };
  if (!table(parts.labels) || !table(parts.roots)) return fault("damaged repository tables", true);
  uint64_t n = 0;
  if (!in.count(n, 8)) return fault("damaged parse errors", true);
  parts.parse_errors.resize(n);
  for (auto& e : parts.parse_errors)
    if (!in.str(e)) return fault("damaged parse errors", true);
  if (!in.count(n, 16)) return fault("damaged pass log", true);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t id = 0, c = 0;
    if (!in.u64(id) || !in.u64(c)) return fault("damaged pass log", true);
    auto conf = tarv_core::confidence_from_ordinal(static_cast<uint32_t>(std::min<uint64_t>(c, 3)));
    if (!conf) return fault("damaged pass log", true);
    parts.graph.pass_undo.emplace_back(tarv_core::NodeId(id), *conf);
  }
  // The lists are sized from the graph table before any block is read, so
  // the table is held to the blocks: a block's declared size is within what
  // LZ4 can expand its bytes to, and large enough for the shortest encoding
  // of every element of its slice. No count thus sizes more memory than
  // the blocks would decode to.
  std::vector<Shape>& shapes = o.shapes;
  std::vector<uint64_t> repos;
  if (!in.count(n, 48)) return fault("damaged graph table", true);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t repo = 0;
    Shape s;
    if (!in.u64(repo) || !in.u64(s.nodes) || !in.u64(s.edges) || !in.u64(s.calls) || !in.u64(s.refs) ||
        !in.u64(s.pieces) || s.pieces == 0 || s.pieces > kMaxPieces)
      return fault("damaged graph table", true);
    // Bounded so that neither the slices nor the sizes below can wrap.
    if (std::max({s.nodes, s.edges, s.calls, s.refs}) > kMaxList) return fault("damaged graph table", true);
    repos.push_back(repo);
    shapes.push_back(s);
  }
  uint64_t& cross = o.cross;
  if (!in.u64(cross) || cross > kMaxList) return fault("damaged graph table", true);
  // The files the code slices read, checked against the walk when it is done.
  if (!in.count(n, 32)) return fault("damaged file list", true);
  o.files.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    Opened::Listed f;
    if (!in.str(f.path) || !in.u64(f.size) || !in.u64(f.sum.lo) || !in.u64(f.sum.hi))
      return fault("damaged file list", false);
    o.files.push_back(std::move(f));
  }
  o.jobs = jobs_of(shapes);
  o.costs = job_costs(o.jobs, shapes, cross);
  o.slots.resize(o.jobs.size());
  uint64_t at = kLeadSize;
  for (size_t j : file_order(o.costs)) {
    const Job& job = o.jobs[j];
    uint64_t len = 0, raw = 0;
    if (!in.u64(len) || !in.u64(raw)) return fault("damaged block table", false);
    if (len > meta_at - at || raw > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE) || raw > len * 255 + 64)
      return fault("damaged block table", false);
    // The least bytes of a node, edge, call site and reference: 2, 5, 16,
    // 28; a graph's ids take a byte each.
    uint64_t least = 0;
    if (job.kind == Job::Piece) {
      const PieceRanges r = PieceRanges::of(shapes[job.graph], job.piece);
      least = 32 + 2 * r.nodes.size() + 5 * r.edges.size() + 16 * r.calls.size() + 28 * r.refs.size();
    } else if (job.kind == Job::Cross) {
      least = 8 + 5 * cross;
    } else if (job.kind == Job::Ids) {
      least = shapes[job.graph].nodes;
    }
    if (least > raw) return fault("lists longer than their blocks hold", false);
    o.slots[j] = {bytes.substr(at, len), raw};
    at += len;
  }
  if (!in.done() || at != meta_at) return fault("damaged block table", false);
  auto& graphs = parts.graph.repos;
  graphs.resize(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) graphs[i].repo = tarv_core::RepoId(repos[i]);
}

// The ids blocks and the qnames of `o`'s read meta read, the ids made, and
// the lists sized; the first fault of those blocks, if any, left in
// `o.ids_fault`. False when `stopped` said so first: the steps met after
// that are skipped, and a later call starts again.
template <typename Stopped>
bool read_lists(Opened& o, Stopped&& stopped) {
  // Once told to stop, it stays stopped: `stopped` may turn false again (a
  // touched file, then the fingerprint found the same), and a block or list
  // skipped before that must not be taken for read.
  std::atomic<bool> halted{false};
  auto stop = [&] {
    if (halted.load(std::memory_order_relaxed)) return true;
    if (!stopped()) return false;
    halted.store(true, std::memory_order_relaxed);
    return true;
  };
  const std::vector<Shape>& shapes = o.shapes;
  auto& graphs = o.parts.graph.repos;
  Parts& parts = o.parts;
  o.ids_fault.clear();
  // The ids blocks first, with the qnames slices the most of them are made
  // from.
  o.texts = std::make_unique<GraphTexts[]>(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i)
    for (TextSlices* t : {&o.texts[i].names, &o.texts[i].qnames}) {
      t->slices.resize(text_slices(shapes[i]));
      t->left = t->slices.size();
    }
  std::vector<size_t> first;
  std::vector<uint64_t> first_costs;
  for (size_t i = 0; i < o.jobs.size(); ++i)
    if (reads_first(o, o.jobs[i])) {
      first.push_back(i);
      first_costs.push_back(o.costs[i]);
    }
  std::vector<ReadIds> read(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    read[i].ids.resize(static_cast<size_t>(shapes[i].nodes));
    read[i].made.resize(static_cast<size_t>(shapes[i].nodes));
  }
  Buffers buffers;
  const std::vector<std::string> errors = parallel::par_map_costliest_first(first, first_costs, [&](size_t i) {
    const Job& job = o.jobs[i];
    if (stop()) return std::string();
    return with_block(o, i, buffers, [&](std::string_view block) -> std::string {
      if (job.kind == Job::Ids) return read_ids(block, read[job.graph], shapes[job.graph]);
      BlockReader r(block, o.slots[i].bytes.size());
      const TablePart part = table_part(shapes[job.graph], job.piece);
      if (!read_texts(r, o.texts[job.graph].qnames.slices[part.slice], static_cast<size_t>(shapes[job.graph].nodes)))
        return r.error().empty() ? std::string("damaged block") : r.error();
      if (r.remaining() != 0) return "trailing bytes in a block";
      return {};
    });
  });
  if (stop()) return false;
  for (const std::string& e : errors)
    if (!e.empty()) {
      o.ids_fault = e;
      return true;
    }
  o.ids.resize(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    if (std::string e = make_ids(read[i], graphs[i].repo, o.texts[i].qnames.slices); !e.empty()) {
      o.ids_fault = std::move(e);
      return true;
    }
    o.ids[i] = std::move(read[i].ids);
  }
  if (stop()) return false;
  // Last, the lists, made on the pool, each list's fresh pages touched by
  // one worker while the others make theirs.
  std::vector<size_t> lists(shapes.size() * 4 + 1);
  for (size_t i = 0; i < lists.size(); ++i) lists[i] = i;
  parallel::par_map_ordered(lists, [&](size_t i) {
    if (stop()) return i;
    if (i == lists.size() - 1) {
      tarv_core::huge_pages::resize_on_huge_pages(parts.graph.cross_edges, o.cross);
      return i;
    }
    RepoGraph& rg = graphs[i / 4];
    const Shape& s = shapes[i / 4];
    switch (i % 4) {
      case 0: tarv_core::huge_pages::resize_on_huge_pages(rg.nodes, s.nodes); break;
      case 1: tarv_core::huge_pages::resize_on_huge_pages(rg.edges, s.edges); break;
      case 2: rg.unresolved_calls.open_parts(s.pieces); break;
      default: tarv_core::huge_pages::resize_on_huge_pages(rg.unresolved_refs, s.refs); break;
    }
    return i;
  });
  return !stop();
}

// Whether a file the code of `o` reads, or a directory holding one, is gone
// from `tree` or was written since the snapshot was.
bool likely_changed(const Opened& o, const std::string& tree) {
  const timespec written = o.file.written();
  const tarv_core::under_root::Dir root(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return true;
  auto newer = [&](const struct stat& st) {
    return st.st_mtim.tv_sec != written.tv_sec ? st.st_mtim.tv_sec > written.tv_sec
                                               : st.st_mtim.tv_nsec >= written.tv_nsec;
  };
  // Each file is looked at in its directory, opened beneath the tree with no
  // link on the way: a stored path that would leave the tree or pass a link
  // counts as changed, and the fingerprint decides. A file added beside the
  // others changes their directory. The files are listed in node order, so
  // a directory mostly follows itself.
  tarv_core::under_root::Dir at;
  std::string dir;
  std::string last_dir;
  for (const Opened::Listed& f : o.files) {
    if (f.path.empty() || f.path.front() == '/') return true;
    const size_t slash = f.path.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(f.path).substr(name_at);
    if (name.empty() || name == "." || name == "..") return true;
    dir.assign(f.path, 0, name_at == 0 ? 0 : slash);
    if (!at || dir != last_dir) {
      tarv_core::under_root::Opened opened = tarv_core::under_root::open_dir_at(root.fd(), dir);
      struct stat st {};
      if (opened.fault || ::fstat(opened.dir.fd(), &st) != 0 || newer(st)) return true;
      at = std::move(opened.dir);
      last_dir.swap(dir);
    }
    struct stat st {};
    if (::fstatat(at.fd(), f.path.c_str() + name_at, &st, AT_SYMLINK_NOFOLLOW) != 0 || newer(st)) return true;
  }
  return false;
}

// `mapped`: `bytes` are a read-only file mapping whose pages may be released
// as the decoding passes them.
// With `beside`, the ids and lists are read only when the snapshot does not
// look stale.
void take_bytes(Opened& o, std::string_view bytes, bool mapped, const Beside* beside) {
  o.bytes = bytes;
  o.mapped = mapped;
  if (bytes.size() < kLeadSize + kTailSize) return void(o.framing = "truncated header");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return void(o.framing = "not a build snapshot");
  uint32_t version = 0;
  std::memcpy(&version, bytes.data() + 8, sizeof version);
  if (version != kVersion) return void(o.framing = fmt::format("format {} (this engine reads {})", version, kVersion));
  // A file cut short, by a writer stopped half way or otherwise, ends in
  // something other than the end mark.
  if (std::memcmp(bytes.data() + bytes.size() - sizeof kEndMark, kEndMark, sizeof kEndMark) != 0)
    return void(o.framing = "truncated file");
  const size_t tail = bytes.size() - kTailSize;
  uint64_t words[4];
  std::memcpy(words, bytes.data() + tail, sizeof words);
  o.stored = Fingerprint{words[0], words[1]};
  o.sum_ok = XXH3_64bits(bytes.data(), tail + 24) == words[3];
  if (!o.sum_ok) return;
  read_meta(o);
  if (!o.meta.empty()) return;
  if (!beside) {
    o.lists_read = read_lists(o, [] { return false; });
    return;
  }
  // The files are looked at beside the reading, which stops once one is
  // found changed: only a snapshot that proves current is read on then.
  std::atomic<bool> changed{false};
  auto looked = std::async(std::launch::async, [&] {
    if (likely_changed(o, beside->tree())) changed.store(true, std::memory_order_relaxed);
  });
  o.lists_read = read_lists(o, [&] {
    return beside->given() ? beside->stale(o.stored) : changed.load(std::memory_order_relaxed);
  });
  looked.get();
  o.changed = changed.load(std::memory_order_relaxed);
}

Pending opened_from(std::string_view bytes, bool mapped) {
  Pending o(new Opened);
  take_bytes(*o, bytes, mapped, nullptr);
  return o;
}

}  // namespace

Pending open(std::string_view repo_path, std::string_view rel, const Beside* beside) {
  Pending o(new Opened);
  if (auto err = o->file.open(repo_path, rel)) {
    o->framing = std::move(*err);
    return o;
  }
  take_bytes(*o, o->file.bytes(), true, beside);
  return o;
}

std::variant<Parts, std::string> finish(Pending pending, const Fingerprint& fp, const FileTexts* texts) {
  return finish_keeping(pending, fp, texts);
}

std::variant<Parts, std::string> finish_keeping(Pending& pending, const Fingerprint& fp, const FileTexts* texts) {
  Opened& o = *pending;
  if (!o.framing.empty()) return failed(std::move(o.framing));
  if (o.stored != fp) return failed("fingerprint differs");
  if (!o.sum_ok) return failed("checksum mismatch");
  if (!o.meta.empty() && o.before_files) return failed(std::move(o.meta));
  // Each file the code slices is the walk's text of its path, the same bytes
  // as when the snapshot was written. The walk took each file's checksum as
  // it read it; none is hashed again.
  CodeTexts code_texts;
  code_texts.reserve(o.files.size());
  for (const Opened::Listed& f : o.files) {
    if (!texts) return failed("no file texts to read code from");
    const auto [text, walked] = texts->held(f.path);
    if (!text || !*text || (*text)->size() != f.size || !walked || *walked != f.sum)
      return failed("a file the code reads differs");
    code_texts.push_back(*text);
  }
  if (!o.meta.empty()) return failed(std::move(o.meta));
  if (!o.lists_read) o.lists_read = read_lists(o, [] { return false; });
  if (!o.ids_fault.empty()) return failed(std::move(o.ids_fault));
  Parts& parts = o.parts;
  const std::vector<Shape>& shapes = o.shapes;
  // The other blocks, then each graph's qnames put into its table: a task
  // past the blocks' numbers puts graph (task - blocks)'s.
  std::vector<size_t> rest;
  std::vector<uint64_t> rest_costs;
  for (size_t i = 0; i < o.jobs.size(); ++i)
    if (!reads_first(o, o.jobs[i])) {
      rest.push_back(i);
      rest_costs.push_back(o.costs[i]);
    }
  for (size_t i = 0; i < shapes.size(); ++i) {
    rest.push_back(o.jobs.size() + i);
    rest_costs.push_back(shapes[i].nodes * 2);
  }
  GraphTexts* graph_texts = o.texts.get();
  Buffers buffers;
  const std::vector<std::string> errors = parallel::par_map_costliest_first(rest, rest_costs, [&](size_t i) {
    if (i >= o.jobs.size()) {
      const size_t g = i - o.jobs.size();
      put_texts(parts.graph.repos[g].nav.node_qnames, graph_texts[g].qnames.slices, o.ids[g]);
      return std::string();
    }
    return with_block(o, i, buffers, [&](std::string_view block) {
      return read_block(o.jobs[i], block, o.slots[i].bytes.size(), parts.graph, shapes, o.ids, code_texts, graph_texts);
    });
  });
  for (const std::string& e : errors)
    if (!e.empty()) return failed(e);
  for (RepoGraph& rg : parts.graph.repos) rg.unresolved_calls.close_parts();
  // Current for the tree as it is now, though some of its files were
  // written since (touched, or put back as they were): the next open
  // compares them with now, not with when the snapshot was written.
  if (o.changed) o.file.renew();
  return std::move(parts);
}

std::variant<Parts, std::string> decode(std::string_view bytes, const Fingerprint& fp, const FileTexts* texts) {
  return finish(opened_from(bytes, false), fp, texts);
}

std::optional<std::string> save(std::string_view repo_path, const Fingerprint& fp, const PartsView& parts,
                                const FileTexts* known) {
  return save_at(repo_path, kSnapshotRel, fp, parts, known);
}

std::optional<std::string> save_at(std::string_view repo_path, std::string_view rel, const Fingerprint& fp,
                                   const PartsView& parts, const FileTexts* known) {
  tarv_core::atomic_file::WriteOptions opts;
  opts.root = std::filesystem::path(std::string(repo_path));
  // A lost snapshot only costs the next build its shortcut.
  opts.durable = false;
  tarv_core::atomic_file::AtomicWriter w;
  if (auto err = w.open(*opts.root / std::string(rel), opts)) return err;
  if (auto err = encode_to(w, fp, parts, known)) return err;
  return w.commit();
}

std::variant<Parts, std::string> load(std::string_view repo_path, const Fingerprint& fp, const FileTexts* texts) {
  return load_at(repo_path, kSnapshotRel, fp, texts);
}

std::variant<Parts, std::string> load_at(std::string_view repo_path, std::string_view rel, const Fingerprint& fp,
                                         const FileTexts* texts) {
  return finish(open(repo_path, rel), fp, texts);
}

bool of_repository(const Parts& parts, tarv_core::RepoId repo, std::string_view root, std::string_view label) {
  auto only = [&](const std::map<tarv_core::RepoId, std::string>& m, std::string_view text) {
    return m.size() == 1 && m.begin()->first == repo && m.begin()->second == text;
  };
  if (!only(parts.roots, root) || !only(parts.labels, label)) return false;
  return std::all_of(parts.graph.repos.begin(), parts.graph.repos.end(),
                     [&](const tarv_graph::types::RepoGraph& g) { return g.repo == repo; });
}

std::string answers_key(const Fingerprint& fp) { return fmt::format("build snapshot {:016x}{:016x}", fp.hi, fp.lo); }

std::optional<std::string> purge(std::string_view repo_path) {
  // Without the snapshot, the answers' file beside it serves nothing.
  (void)tarv_core::under_root::remove_file(std::string(repo_path),
                                           std::filesystem::path(kSnapshotRel).parent_path() / kAnswersName);
  auto fault = tarv_core::under_root::remove_file(std::string(repo_path), kSnapshotRel);
  if (!fault) return std::nullopt;
  return fault->error != 0 ? std::string(std::strerror(fault->error)) : fault->what;
}

}  // namespace tarv_engine::build::snapshot
