#include "engine/src/build/snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "core/src/atomic_file.h"
#include "core/src/build_stamp.h"
#include "core/src/file_read.h"
#include "core/src/under_root.h"
#include "engine/src/build/parallel.h"
#include "store/src/code_section.h"
#include "store/src/container.h"

namespace tarv_engine::build::snapshot {

namespace {

namespace cs = tarv_store::code_section;
using tarv_graph::types::RepoGraph;

constexpr char kMagic[8] = {'T', 'A', 'R', 'V', 'S', 'N', 'A', 'P'};
constexpr uint32_t kVersion = 1;
// magic, version, zero word, fingerprint (two words), checksum, meta length.
constexpr size_t kHeaderSize = 48;
constexpr size_t kAlign = 16;
constexpr size_t kMaxFileBytes = size_t{16} << 30;
constexpr size_t kMaxInputBytes = size_t{256} << 20;
// Nodes per piece: enough pieces to keep every worker busy on a large graph,
// few enough that each piece's fixed costs stay small.
constexpr size_t kPieceNodes = 16384;
constexpr size_t kMaxPieces = 512;
// The environment settings that change what a build makes.
constexpr const char* kEnvInputs[] = {"TARV_API_PREFIXES", "TARV_PARSE_BUDGET_MS"};

// ---- fingerprint -----------------------------------------------------------

class Hasher {
 public:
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

void hash_file(Hasher& h, const walk::WalkedFile& f) {
  h.bytes(f.path);
  h.u64(static_cast<uint64_t>(f.cls));
  h.bytes(f.language ? std::string_view(f.language->word) : std::string_view());
  h.bytes(f.text);
}

// A file read as the build's readers read it: its content, or the fact that
// it could not be read.
void hash_input(Hasher& h, const std::filesystem::path& path) {
  h.bytes(path.string());
  auto r = tarv_core::file_read::read_regular(path, kMaxInputBytes);
  h.u64(static_cast<uint64_t>(r.status));
  if (r.status == tarv_core::file_read::ReadStatus::Ok) h.bytes(r.text);
}

// ---- byte writing and reading ------------------------------------------------

class Out {
 public:
  std::string buf;
  void u64(uint64_t v) { buf.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void str(std::string_view s) {
    u64(s.size());
    buf.append(s);
  }
  void pad() { buf.resize((buf.size() + kAlign - 1) / kAlign * kAlign, '\0'); }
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

// ---- the walked texts as the code source of spans ----------------------------

class WalkSource : public cs::CodeSource {
 public:
  explicit WalkSource(const walk::WalkResult& walk) {
    texts_.reserve(walk.files.size() + walk.docs.size());
    for (const auto& f : walk.files) texts_.emplace(f.path, f.text);
    for (const auto& f : walk.docs) texts_.emplace(f.path, f.text);
  }
  std::optional<std::string> read(tarv_core::RepoId, std::string_view path) const override {
    auto it = texts_.find(path);
    if (it == texts_.end()) return std::nullopt;
    return std::string(it->second);
  }

 private:
  absl::flat_hash_map<std::string_view, std::string_view> texts_;
};

// ---- pieces ----------------------------------------------------------------

struct Range {
  size_t begin = 0, end = 0;
};

Range slice(size_t size, size_t piece, size_t pieces) { return {size * piece / pieces, size * (piece + 1) / pieces}; }

size_t piece_count(const RepoGraph& g) {
  const size_t n = std::max({g.nodes.size(), g.edges.size() / 2, g.unresolved_calls.size()});
  return std::clamp<size_t>((n + kPieceNodes - 1) / kPieceNodes, 1, kMaxPieces);
}

// Piece `i` of `pieces`: a slice of each list; the first piece also holds the
// tables that are not lists (navigation, symbols, accessors).
RepoGraph piece_of(const RepoGraph& g, size_t i, size_t pieces) {
  RepoGraph p;
  p.repo = g.repo;
  auto take = [&](const auto& list, auto& into) {
    const Range r = slice(list.size(), i, pieces);
    into.assign(list.begin() + static_cast<std::ptrdiff_t>(r.begin), list.begin() + static_cast<std::ptrdiff_t>(r.end));
  };
  take(g.nodes, p.nodes);
  take(g.edges, p.edges);
  take(g.unresolved_calls, p.unresolved_calls);
  take(g.unresolved_refs, p.unresolved_refs);
  if (i == 0) {
    p.nav.node_names = g.nav.node_names;
    p.nav.node_qnames = g.nav.node_qnames;
    p.nav.node_kinds = g.nav.node_kinds;
    p.nav.parents = g.nav.parents;
    p.nav.children = g.nav.children;
    p.symbols = g.symbols;
    p.accessors = g.accessors;
  }
  return p;
}

struct PieceJob {
  const RepoGraph* graph = nullptr;  // null: the cross edges
  const std::vector<tarv_core::Edge>* cross = nullptr;
  size_t index = 0, pieces = 1;
};

struct Slot {
  uint64_t offset = 0, length = 0;
};

template <typename T>
void move_append(std::vector<T>& into, std::vector<T>& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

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
  std::optional<std::string> open(std::string_view repo_path) {
    const std::filesystem::path rel(kSnapshotRel);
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
        ::madvise(p, size_, MADV_WILLNEED);
      }
    }
    ::close(fd);
    return err;
  }
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

Fingerprint fingerprint(const Inputs& in, const walk::WalkResult& walk) {
  Hasher h;
  h.bytes("tarv build snapshot");
  h.bytes(tarv_core::build_stamp());
  h.bytes(in.repo_path);
  h.bytes(in.tree);
  std::error_code ec;
  h.bytes(std::filesystem::canonical(std::filesystem::path(std::string(in.tree)), ec).string());
  h.u64(in.repo.value);
  h.bytes(in.label);
  h.u64(in.overlay ? 1 : 0);
  if (in.overlay_text && *in.overlay_text) {
    h.u64(1);
    h.bytes(**in.overlay_text);
  } else {
    h.u64(0);
    hash_input(h, std::filesystem::path(std::string(in.tree)) / ".tarv" / "overlay.toml");
  }
  for (const char* name : kEnvInputs) {
    const char* v = std::getenv(name);
    h.u64(v ? 1 : 0);
    if (v) h.bytes(v);
  }
  h.u64(walk.files.size());
  for (const auto& f : walk.files) hash_file(h, f);
  h.u64(walk.docs.size());
  for (const auto& f : walk.docs) hash_file(h, f);
  h.u64(walk.roots.size());
  for (const auto& r : walk.roots) {
    h.bytes(r.dir);
    h.bytes(r.label);
    h.bytes(r.ecosystem);
    h.bytes(r.manifest);
  }
  h.u64(walk.anchors.size());
  for (const auto& a : walk.anchors) {
    h.bytes(a.dir);
    h.u64(static_cast<uint64_t>(a.gate));
  }
  h.u64(in.files.size());
  for (const auto& f : in.files) hash_input(h, f);
  return h.digest();
}

std::variant<std::string, std::string> encode(const Fingerprint& fp, const PartsView& parts,
                                              const walk::WalkResult& walk) {
  const auto& g = *parts.graph;
  std::vector<PieceJob> jobs;
  std::vector<size_t> counts;
  for (const auto& repo : g.repos) {
    const size_t n = piece_count(repo);
    counts.push_back(n);
    for (size_t i = 0; i < n; ++i) jobs.push_back({&repo, nullptr, i, n});
  }
  jobs.push_back({nullptr, &g.cross_edges, 0, 1});

  const WalkSource source(walk);
  auto encoded = parallel::par_map_ordered(jobs, [&](const PieceJob& job) {
    return job.graph ? cs::encode_repo_graph_counted(piece_of(*job.graph, job.index, job.pieces), &source, false)
                     : cs::encode_cross_edges(*job.cross);
  });
  for (const auto& e : encoded)
    if (!e) return std::variant<std::string, std::string>(std::in_place_index<1>, e.error().message);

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
  // Piece offsets follow the header and the meta, each 16-aligned.
  uint64_t meta_size = meta.buf.size() + sizeof(uint64_t) * (1 + counts.size() + 2 * encoded.size());
  uint64_t at = (kHeaderSize + meta_size + kAlign - 1) / kAlign * kAlign;
  std::vector<Slot> slots;
  for (const auto& e : encoded) {
    slots.push_back({at, e->bytes.size()});
    at = (at + e->bytes.size() + kAlign - 1) / kAlign * kAlign;
  }
  meta.u64(counts.size());
  for (size_t c : counts) meta.u64(c);
  for (const Slot& s : slots) {
    meta.u64(s.offset);
    meta.u64(s.length);
  }

  Out file;
  file.buf.reserve(at);
  file.buf.append(kMagic, sizeof kMagic);
  file.buf.append(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
  file.buf.append(4, '\0');
  file.u64(fp.lo);
  file.u64(fp.hi);
  file.u64(0);  // the checksum, set below
  file.u64(meta.buf.size());
  file.buf += meta.buf;
  for (size_t i = 0; i < encoded.size(); ++i) {
    file.pad();
    file.buf += encoded[i]->bytes;
  }
  file.pad();
  const uint64_t sum = XXH3_64bits(file.buf.data() + kHeaderSize, file.buf.size() - kHeaderSize);
  std::memcpy(file.buf.data() + 32, &sum, sizeof sum);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(file.buf));
}

std::variant<Parts, std::string> decode(std::string_view bytes, const Fingerprint& fp, const walk::WalkResult& walk) {
  using Result = std::variant<Parts, std::string>;
  auto fail = [](std::string why) { return Result(std::in_place_index<1>, std::move(why)); };
  if (bytes.size() < kHeaderSize) return fail("truncated header");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return fail("not a build snapshot");
  uint32_t version = 0;
  std::memcpy(&version, bytes.data() + 8, sizeof version);
  if (version != kVersion) return fail(fmt::format("format {} (this engine reads {})", version, kVersion));
  uint64_t words[4];
  std::memcpy(words, bytes.data() + 16, sizeof words);
  if (Fingerprint{words[0], words[1]} != fp) return fail("fingerprint differs");
  if (XXH3_64bits(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize) != words[2])
    return fail("checksum mismatch");
  if (words[3] > bytes.size() - kHeaderSize) return fail("truncated meta");
  In in(bytes.substr(kHeaderSize, words[3]));

  Parts parts;
  auto table = [&](std::map<tarv_core::RepoId, std::string>& m) {
    uint64_t n = 0;
    if (!in.count(n, 16)) return false;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t repo = 0;
      std::string text;
      if (!in.u64(repo) || !in.str(text)) return false;
      m.emplace(tarv_core::RepoId{repo}, std::move(text));
    }
    return true;
  };
  if (!table(parts.labels) || !table(parts.roots)) return fail("damaged repository tables");
  uint64_t n = 0;
  if (!in.count(n, 8)) return fail("damaged parse errors");
  parts.parse_errors.resize(n);
  for (auto& e : parts.parse_errors)
    if (!in.str(e)) return fail("damaged parse errors");
  if (!in.count(n, 16)) return fail("damaged pass log");
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t id = 0, c = 0;
    if (!in.u64(id) || !in.u64(c)) return fail("damaged pass log");
    auto conf = tarv_core::confidence_from_ordinal(static_cast<uint32_t>(std::min<uint64_t>(c, 3)));
    if (!conf) return fail("damaged pass log");
    parts.graph.pass_undo.emplace_back(tarv_core::NodeId(id), *conf);
  }
  std::vector<size_t> counts;
  if (!in.count(n, 8)) return fail("damaged piece table");
  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t c = 0;
    if (!in.u64(c) || c == 0 || c > kMaxPieces) return fail("damaged piece table");
    counts.push_back(c);
    total += c;
  }
  std::vector<std::string_view> pieces;
  for (uint64_t i = 0; i < total + 1; ++i) {
    uint64_t off = 0, len = 0;
    if (!in.u64(off) || !in.u64(len)) return fail("damaged piece table");
    if (off % kAlign != 0 || off > bytes.size() || len > bytes.size() - off) return fail("piece outside the file");
    pieces.push_back(bytes.substr(off, len));
  }
  if (!in.done()) return fail("trailing meta bytes");

  const WalkSource source(walk);
  struct Decoded {
    std::optional<RepoGraph> graph;
    std::string error;
  };
  auto decoded = parallel::par_map_ordered(pieces, [&](std::string_view piece) {
    Decoded d;
    auto view = tarv_store::container::MmapContainer::view(piece);
    if (!view) {
      d.error = view.error().message;
      return d;
    }
    auto g = cs::decode_repo_graph_counted(*view, &source);
    if (!g) {
      d.error = g.error().message;
    } else if (g->second.unresolved != 0) {
      d.error = fmt::format("{} code spans no longer found", g->second.unresolved);
    } else {
      d.graph = std::move(g->first);
    }
    return d;
  });
  for (const auto& d : decoded)
    if (!d.graph) return fail(d.error);

  size_t at = 0;
  for (size_t c : counts) {
    RepoGraph g = std::move(*decoded[at].graph);
    size_t nodes = 0, edges = 0, calls = 0, refs = 0;
    for (size_t i = 0; i < c; ++i) {
      const RepoGraph& p = *decoded[at + i].graph;
      nodes += p.nodes.size();
      edges += p.edges.size();
      calls += p.unresolved_calls.size();
      refs += p.unresolved_refs.size();
    }
    g.nodes.reserve(nodes);
    g.edges.reserve(edges);
    g.unresolved_calls.reserve(calls);
    g.unresolved_refs.reserve(refs);
    for (size_t i = 1; i < c; ++i) {
      RepoGraph& p = *decoded[at + i].graph;
      if (p.repo != g.repo) return fail("pieces of different repositories");
      move_append(g.nodes, p.nodes);
      move_append(g.edges, p.edges);
      move_append(g.unresolved_calls, p.unresolved_calls);
      move_append(g.unresolved_refs, p.unresolved_refs);
    }
    at += c;
    parts.graph.repos.push_back(std::move(g));
  }
  parts.graph.cross_edges = std::move(decoded[at].graph->edges);
  return parts;
}

std::optional<std::string> save(std::string_view repo_path, const Fingerprint& fp, const PartsView& parts,
                                const walk::WalkResult& walk) {
  auto bytes = encode(fp, parts, walk);
  if (bytes.index() == 1) return std::get<1>(bytes);
  tarv_core::atomic_file::WriteOptions opts;
  opts.root = std::filesystem::path(std::string(repo_path));
  // A lost snapshot only costs the next build its shortcut.
  opts.durable = false;
  auto w = tarv_core::atomic_file::write_file(*opts.root / kSnapshotRel, std::get<0>(bytes), opts);
  if (!w) return w.error;
  return std::nullopt;
}

std::variant<Parts, std::string> load(std::string_view repo_path, const Fingerprint& fp,
                                      const walk::WalkResult& walk) {
  Mapped file;
  if (auto err = file.open(repo_path)) return std::move(*err);
  return decode(file.bytes(), fp, walk);
}

std::optional<std::string> purge(std::string_view repo_path) {
  auto fault = tarv_core::under_root::remove_file(std::string(repo_path), kSnapshotRel);
  if (!fault) return std::nullopt;
  return fault->error != 0 ? std::string(std::strerror(fault->error)) : fault->what;
}

}  // namespace tarv_engine::build::snapshot
