#include "engine/src/pipeline/steps/build_snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <lz4.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/file_parse.h"
#include "core/src/atomic_file.h"
#include "core/src/build_stamp.h"
#include "core/src/compact.h"
#include "core/src/file_read.h"
#include "core/src/huge_pages.h"
#include "core/src/under_root.h"
#include "engine/src/pipeline/steps/parallel.h"

namespace tarv_engine::build::snapshot {

namespace {

using tarv_graph::types::RepoGraph;

constexpr char kMagic[8] = {'T', 'A', 'R', 'V', 'S', 'N', 'A', 'P'};
constexpr char kEndMark[8] = {'T', 'A', 'R', 'V', 'S', 'E', 'N', 'D'};
constexpr uint32_t kVersion = kFormatVersion;
// The file is the lead, the blocks, the meta and the tail. The lead: magic,
// version, zero word. The tail: fingerprint (two words), meta length,
// checksum, end mark.
constexpr size_t kLeadSize = 16;
constexpr size_t kTailSize = 40;
constexpr size_t kMaxFileBytes = size_t{16} << 30;
constexpr size_t kMaxInputBytes = size_t{256} << 20;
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
// LZ4's speed over ratio. With the numbers written as varints and the
// nodes named by their places, the default setting compresses about as fast
// as a faster one and gives a file about a tenth smaller.
constexpr int kAcceleration = 1;
// No list of a stored graph is longer.
constexpr uint64_t kMaxList = uint64_t{1} << 40;
// The environment settings that change what a build makes.
constexpr const char* kEnvInputs[] = {"TARV_API_PREFIXES", "TARV_PARSE_BUDGET_MS"};

// ---- fingerprint -----------------------------------------------------------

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

// A file's text by its length and the checksum the walk took of it.
void hash_file(Hasher& h, const walk::WalkedFile& f) {
  h.bytes(f.path);
  h.u64(static_cast<uint64_t>(f.cls));
  h.bytes(f.language ? std::string_view(f.language->word) : std::string_view());
  h.u64(f.text().size());
  h.u64(f.sum.lo);
  h.u64(f.sum.hi);
}

// A file read as the build's readers read it: its content, or the fact that
// it could not be read.
void hash_input(Hasher& h, const std::filesystem::path& path) {
  h.bytes(path.string());
  auto r = tarv_core::file_read::read_unlinked(path, kMaxInputBytes);
  h.u64(static_cast<uint64_t>(r.status));
  if (r.status == tarv_core::file_read::ReadStatus::Ok) h.bytes(r.text);
}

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

// ---- blocks ------------------------------------------------------------------

using tarv_core::CompactWriter;
using tarv_core::NodeId;
using tarv_graph::types::NameMap;

struct Range {
  size_t begin = 0, end = 0;
  size_t size() const { return end - begin; }
};

Range slice(size_t size, size_t piece, size_t pieces) { return {size * piece / pieces, size * (piece + 1) / pieces}; }

// Numbers in the blocks are varints (seven bits a byte, the low ones first)
// unless they are fixed by another codec: most are small, and LZ4 finds
// little to share among wide zero-padded words.
constexpr size_t kMaxVarint = 10;
void put_varint(CompactWriter& w, uint64_t v) {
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
  explicit BlockReader(std::string_view buf) : buf_(buf) {}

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
  [[gnu::always_inline]] bool varint(uint64_t& v) {
    if (pos_ < buf_.size() && error_.empty()) {
      const auto b = static_cast<unsigned char>(buf_[pos_]);
      if (b < 0x80) {
        v = b;
        ++pos_;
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
void put_text(CompactWriter& w, std::string_view s) {
  put_varint(w, s.size());
  w.raw(s.data(), s.size());
}
bool get_bytes_view(BlockReader& r, std::string_view& out) {
  uint64_t n = 0;
  if (!get_varint(r, n)) return false;
  if (n > r.remaining()) return r.fail("a text runs past its block");
  return r.take(static_cast<size_t>(n), out);
}
bool get_text_view(BlockReader& r, std::string_view& out) {
  if (!get_bytes_view(r, out)) return false;
  if (!tarv_core::codec::utf8_ok(out)) return r.fail("invalid UTF-8 in a text");
  return true;
}

// A graph's nodes by id, for the positions the blocks name them by: a node
// of the graph is named by its position in the graph's list of ids (one
// block of its own, read before the others), any other id in full.
using NodeIndex = absl::flat_hash_map<NodeId, uint32_t>;
using NodeIds = std::vector<NodeId>;

NodeIndex index_of(const std::vector<tarv_core::Node>& nodes) {
  NodeIndex index;
  index.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) index.try_emplace(nodes[i].id, static_cast<uint32_t>(i));
  return index;
}

// A reference: its position plus one, or 0 and the id.
constexpr size_t kMaxRef = 9;
void write_ref(CompactWriter& w, NodeId id, const NodeIndex* index) {
  if (index) {
    auto it = index->find(id);
    if (it != index->end()) {
      put_varint(w, uint64_t{it->second} + 1);
      return;
    }
  }
  w.u8(0);
  w.u64(id.value);
}
bool read_ref(BlockReader& r, NodeId& id, const NodeIds* ids) {
  uint64_t v = 0;
  if (!get_varint(r, v)) return false;
  if (v == 0) return r.u64(id.value);
  if (!ids || v - 1 >= ids->size()) return r.fail("a node reference out of range");
  id = (*ids)[static_cast<size_t>(v - 1)];
  return true;
}

// The keys of a table written in the order of the graph's nodes: the step
// from the position after the last key's, plus one, so that a run of nodes
// costs a byte each; 0 and the id for an id no node carries.
class KeyWriter {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  void put(CompactWriter& w, NodeId id, uint32_t pos) {
    if (pos == kNone || pos < next_) {
      w.u8(0);
      w.u64(id.value);
      return;
    }
    put_varint(w, uint64_t{pos} - next_ + 1);
    next_ = uint64_t{pos} + 1;
  }

 private:
  uint64_t next_ = 0;
};
class KeyReader {
 public:
  explicit KeyReader(const NodeIds& ids) : ids_(ids) {}
  bool get(BlockReader& r, NodeId& id) {
    uint64_t v = 0;
    if (!get_varint(r, v)) return false;
    if (v == 0) return r.u64(id.value);
    if (v - 1 >= ids_.size() - std::min<uint64_t>(next_, ids_.size())) return r.fail("a table key out of range");
    next_ += v - 1;
    id = ids_[static_cast<size_t>(next_)];
    ++next_;
    return true;
  }

 private:
  const NodeIds& ids_;
  uint64_t next_ = 0;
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

size_t text_slices(const Shape& s) {
  return std::clamp<size_t>(static_cast<size_t>(s.nodes / kTextSliceEntries), 1, kMaxTextSlices);
}
size_t table_parts(const Shape& s) { return 2 * text_slices(s) + 4; }
TablePart table_part(const Shape& s, size_t part) {
  const size_t n = text_slices(s);
  if (part < 2 * n) return {part < n ? TablePart::Names : TablePart::Qnames, part % n, n};
  return {static_cast<TablePart::Kind>(TablePart::Kinds + (part - 2 * n)), 0, 1};
}

// A block's job: the ids of graph `graph`'s nodes, a part of its tables, a
// slice of its lists, or the cross edges; `piece` numbers the part or the
// slice.
struct Job {
  enum Kind : uint8_t { Ids, Tables, Piece, Cross } kind = Tables;
  size_t graph = 0, piece = 0;
};

std::vector<Job> jobs_of(const std::vector<Shape>& shapes) {
  std::vector<Job> jobs;
  for (size_t g = 0; g < shapes.size(); ++g) {
    jobs.push_back({Job::Ids, g, 0});
    for (size_t t = 0; t < table_parts(shapes[g]); ++t) jobs.push_back({Job::Tables, g, t});
    for (size_t p = 0; p < shapes[g].pieces; ++p) jobs.push_back({Job::Piece, g, p});
  }
  jobs.push_back({Job::Cross, 0, 0});
  return jobs;
}

// Each job's share of the work, roughly: a table walks all of its graph's
// nodes (a slice of the names or qnames its share of them), a slice of the
// lists its own records. The table parts of a large graph far outweigh any
// slice of the lists; started first, they run side by side.
std::vector<uint64_t> job_costs(const std::vector<Job>& jobs, const std::vector<Shape>& shapes, uint64_t cross) {
  std::vector<uint64_t> costs;
  costs.reserve(jobs.size());
  for (const Job& job : jobs) {
    if (job.kind == Job::Cross) {
      costs.push_back(cross);
      continue;
    }
    const Shape& s = shapes[job.graph];
    if (job.kind == Job::Ids) {
      costs.push_back(s.nodes / 8);
      continue;
    }
    if (job.kind == Job::Tables) {
      const TablePart part = table_part(s, job.piece);
      costs.push_back(part.texts() ? s.nodes * 4 / part.slices : s.nodes * 2);
      continue;
    }
    costs.push_back(slice(s.nodes, job.piece, s.pieces).size() + slice(s.edges, job.piece, s.pieces).size() +
                    slice(s.calls, job.piece, s.pieces).size() + slice(s.refs, job.piece, s.pieces).size());
  }
  return costs;
}

// ---- code texts ------------------------------------------------------------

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

CodeFiles code_files_of(const tarv_graph::merged::MergedGraph& g, const FileTexts* known) {
  CodeFiles out;
  absl::flat_hash_set<std::string> paths;
  for (const RepoGraph& rg : g.repos)
    for (const tarv_core::Node& n : rg.nodes)
      for (const tarv_core::Cell& c : n.cells) {
        const std::string* text = c.cell_type == ct::CODE ? c.payload.shared_text() : nullptr;
        if (!text || out.index.contains(text)) continue;
        const tarv_core::Cell* pos = n.cell(ct::POSITION);
        // The path as the walk has it, escapes read.
        std::optional<std::string> file = pos ? tarv_code_domain::cells::position_file(*pos) : std::nullopt;
        if (!file || text->size() > UINT32_MAX || !paths.insert(*file).second) {
          out.index.emplace(text, CodeFiles::kNoFile);
          continue;
        }
        out.index.emplace(text, static_cast<uint32_t>(out.files.size()));
        out.files.push_back({text, std::move(*file), {}});
      }
  // A text the walk read carries its checksum; any other is hashed here.
  std::vector<walk::TextSum> sums = parallel::par_map_ordered(out.files, [&](const CodeFile& f) {
    std::optional<walk::TextSum> s = known ? known->sum_of(f.path, f.text) : std::nullopt;
    return s ? *s : walk::text_sum(*f.text);
  });
  for (size_t i = 0; i < sums.size(); ++i) out.files[i].sum = sums[i];
  return out;
}

// A cell's payload kind with one of these bits set is stored in the form the
// graph holds it: a slice as file, offset and length (three 4-byte words);
// a spelt payload as its template's number in the block (its text after
// the number at its first use), its count of holes and each hole's place
// and number (4-byte words), so that neither is spelt out and parsed again.
constexpr uint32_t kSliceTag = 0x10;
constexpr uint32_t kSpeltTag = 0x20;

// The spelt form a decoding would give a cell held as plain JSON bytes, so
// that a graph gives the same file whether it was built or decoded.
std::optional<tarv_core::CellPayload> spelt_form(const tarv_core::Cell& c) {
  if (c.payload.is_spelt() || !c.payload.is_json() || (c.cell_type != ct::POSITION && c.cell_type != ct::EVIDENCE))
    return std::nullopt;
  tarv_core::CellPayload p =
      tarv_code_domain::cells::stored_payload(c.cell_type, c.payload.kind, *tarv_code_domain::cells::stored_text(c));
  if (!p.is_spelt()) return std::nullopt;
  return p;
}

// The spelt templates a block has written, numbered in the order first
// written: a template's text is written at its first use in the block and
// every later use names its number, so that a block repeats no template and
// its decoding makes each one once.
class TemplateNumbers {
 public:
  struct Number {
    uint32_t n = 0;
    bool first = false;  // the first use: the text follows the number
  };
  // `shared`: the template the graph holds, alive while the block is written;
  // null for a template made for this one cell.
  Number of(std::string_view tmpl, const std::string* shared) {
    if (shared) {
      auto [at, fresh] = by_shared_.try_emplace(shared, 0);
      if (!fresh) return {at->second, false};
      const Number n = by_text(tmpl, false);
      at->second = n.n;
      return n;
    }
    return by_text(tmpl, true);
  }

 private:
  Number by_text(std::string_view tmpl, bool temporary) {
    auto found = by_text_.find(tmpl);
    if (found != by_text_.end()) return {found->second, false};
    // A template made for one cell dies with it: its key is kept here.
    const std::string_view key = temporary ? std::string_view(kept_.emplace_back(tmpl)) : tmpl;
    const auto n = static_cast<uint32_t>(by_text_.size());
    by_text_.emplace(key, n);
    return {n, true};
  }
  absl::flat_hash_map<const std::string*, uint32_t> by_shared_;
  absl::flat_hash_map<std::string_view, uint32_t> by_text_;
  std::deque<std::string> kept_;
};

// What a block's cells are written against: the files the code slices read
// (none for edges), the block's templates and the graph's nodes.
struct CellSinks {
  const CodeFiles* files = nullptr;
  TemplateNumbers* templates = nullptr;
  const NodeIndex* index = nullptr;
  tarv_core::RepoId repo;
};

// At most: the tag, the number, the template as a text, the count of holes
// and the holes.
size_t spelt_size(const tarv_core::CellPayload& p) {
  return 3 * kMaxVarint + p.spelling().tmpl.size() + 2 * kMaxVarint * p.spelling().holes;
}

size_t cells_size(const std::vector<tarv_core::Cell>& cells, const CodeFiles* files) {
  size_t size = kMaxVarint;
  for (const tarv_core::Cell& c : cells) {
    size += kMaxVarint;
    if (files && c.cell_type == ct::CODE && files->find(c.payload) != CodeFiles::kNoFile)
      size += 4 * kMaxVarint;
    else if (c.payload.is_spelt())
      size += spelt_size(c.payload);
    else if (auto spelt = spelt_form(c))
      size += spelt_size(*spelt);
    else
      size += 2 * kMaxVarint + 12 + c.payload.size();
  }
  return size;
}
void write_spelt(CompactWriter& w, const tarv_core::CellPayload& p, TemplateNumbers& templates, bool temporary) {
  const tarv_core::CellPayload::Spelling sp = p.spelling();
  put_varint(w, static_cast<uint32_t>(p.kind) | kSpeltTag);
  const TemplateNumbers::Number n = templates.of(sp.tmpl, temporary ? nullptr : p.template_text());
  put_varint(w, n.n);
  if (n.first) put_text(w, sp.tmpl);
  put_varint(w, sp.holes);
  for (uint32_t i = 0; i < sp.holes; ++i) {
    put_varint(w, sp.hole[i].at);
    put_varint(w, sp.hole[i].value);
  }
}
void write_cells(CompactWriter& w, const std::vector<tarv_core::Cell>& cells, const CellSinks& to) {
  put_varint(w, cells.size());
  for (const tarv_core::Cell& c : cells) {
    put_varint(w, c.cell_type.value);
    const uint32_t kind = static_cast<uint32_t>(c.payload.kind);
    const uint32_t file = to.files && c.cell_type == ct::CODE ? to.files->find(c.payload) : CodeFiles::kNoFile;
    if (file != CodeFiles::kNoFile) {
      // A payload found among the files slices one of them.
      const tarv_code_domain::cells::SlicePlace place = *tarv_code_domain::cells::slice_place(c.payload);
      put_varint(w, kind | kSliceTag);
      put_varint(w, file);
      put_varint(w, place.offset);
      put_varint(w, place.length);
    } else if (c.payload.is_spelt()) {
      write_spelt(w, c.payload, *to.templates, false);
    } else if (auto spelt = spelt_form(c)) {
      write_spelt(w, *spelt, *to.templates, true);
    } else if (std::optional<std::string_view> text = tarv_code_domain::cells::stored_text(c)) {
      put_varint(w, kind);
      put_text(w, *text);
    } else {
      // Bytes follow in the compact form: the kind again, 8-byte length.
      put_varint(w, kind);
      tarv_core::compact_write(w, c.payload);
    }
  }
}

// A node's first byte: its confidence, and this bit when its repository is
// not its graph's (the repository's id follows).
constexpr uint8_t kOtherRepo = 0x10;

size_t record_size(const tarv_core::Node& n, const CodeFiles& files) { return 9 + cells_size(n.cells, &files); }
// A node's id is its graph's list of ids' at its position.
void write_record(CompactWriter& w, const tarv_core::Node& n, const CellSinks& to) {
  const bool other = n.repo != to.repo;
  w.u8(static_cast<uint8_t>(tarv_core::ordinal(n.confidence) | (other ? kOtherRepo : 0)));
  if (other) w.u64(n.repo.value);
  write_cells(w, n.cells, to);
}
size_t record_size(const tarv_core::Edge& e, const CodeFiles&) {
  return 2 * kMaxRef + kMaxVarint + 1 + cells_size(e.cells, nullptr);
}
void write_record(CompactWriter& w, const tarv_core::Edge& e, const CellSinks& to) {
  write_ref(w, e.from, to.index);
  write_ref(w, e.to, to.index);
  put_varint(w, e.category.value);
  w.u8(static_cast<uint8_t>(tarv_core::ordinal(e.confidence)));
  write_cells(w, e.cells, CellSinks{nullptr, to.templates, to.index, to.repo});
}
template <typename T>
size_t records_size(const std::vector<T>& v, Range r, const CodeFiles& files) {
  size_t n = 8;
  for (size_t i = r.begin; i < r.end; ++i) n += record_size(v[i], files);
  return n;
}
template <typename T>
void write_records(CompactWriter& w, const std::vector<T>& v, Range r, const CellSinks& to) {
  w.u64(r.size());
  for (size_t i = r.begin; i < r.end; ++i) write_record(w, v[i], to);
}

// A call site and a reference as the blocks write them: their nodes as
// references, their qualifier as its variant number and texts, their
// numbers as varints.
size_t qualifier_size(const tarv_code_domain::CallQualifier& q) {
  size_t n = kMaxVarint;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, tarv_code_domain::CallQualifier::Attribute>)
          n += 2 * kMaxVarint + x.base.size() + x.name.size();
        else if constexpr (std::is_same_v<T, tarv_code_domain::CallQualifier::ComplexReceiver>)
          n += 2 * kMaxVarint + x.receiver.size() + x.name.size();
        else
          n += kMaxVarint + x.name.size();
      },
      q.v);
  return n;
}
void write_qualifier(CompactWriter& w, const tarv_code_domain::CallQualifier& q) {
  put_varint(w, q.index());
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, tarv_code_domain::CallQualifier::Attribute>) {
          put_text(w, x.base);
          put_text(w, x.name);
        } else if constexpr (std::is_same_v<T, tarv_code_domain::CallQualifier::ComplexReceiver>) {
          put_text(w, x.receiver);
          put_text(w, x.name);
        } else {
          put_text(w, x.name);
        }
      },
      q.v);
}
size_t record_size(const tarv_code_domain::CallSite& c, const CodeFiles&) {
  return kMaxRef + qualifier_size(c.qualifier) + kMaxVarint;
}
void write_record(CompactWriter& w, const tarv_code_domain::CallSite& c, const CellSinks& to) {
  write_ref(w, c.from, to.index);
  write_qualifier(w, c.qualifier);
  put_varint(w, c.line);
}
size_t record_size(const tarv_code_domain::UnresolvedRef& u, const CodeFiles&) {
  return 2 * kMaxRef + qualifier_size(u.qualifier) + 2 * kMaxVarint;
}
void write_record(CompactWriter& w, const tarv_code_domain::UnresolvedRef& u, const CellSinks& to) {
  write_ref(w, u.from, to.index);
  write_ref(w, u.from_module, to.index);
  write_qualifier(w, u.qualifier);
  put_varint(w, u.category.value);
  put_varint(w, u.line);
}

// The listed files' texts, taken from the walk and checked against the list.
using CodeTexts = std::vector<tarv_core::SharedText>;

// What a block's cells are read against: the files' texts, and the spelt
// templates met so far in the block by their numbers, shared as a build
// shares them.
struct CellSources {
  const CodeTexts& texts;
  const NodeIds* ids = nullptr;
  tarv_core::RepoId repo;
  std::vector<tarv_core::SharedText> templates;
};

// The templates this thread made last, by their text: a template every
// block of a graph uses is made once per thread rather than once per block.
// A fixed set of slots keeps the table from growing with the graph.
class SharedTemplates {
 public:
  tarv_core::SharedText get(std::string_view text) {
    tarv_core::SharedText& slot = slots_[std::hash<std::string_view>()(text) % kSlots];
    if (!slot || *slot != text) slot = std::make_shared<const std::string>(text);
    return slot;
  }

 private:
  static constexpr size_t kSlots = 4096;
  std::vector<tarv_core::SharedText> slots_ = std::vector<tarv_core::SharedText>(kSlots);
};

bool read_spelt(BlockReader& r, tarv_core::PayloadKind kind, tarv_core::CellPayload& p, CellSources& from) {
  uint32_t number = 0;
  if (!get_varint(r, number)) return false;
  if (number > from.templates.size()) return r.fail("a spelt cell's template out of order");
  if (number == from.templates.size()) {
    std::string_view text;
    if (!get_text_view(r, text)) return false;
    // On the heap, made by the threads that decode only.
    thread_local std::unique_ptr<SharedTemplates> t_shared;
    if (!t_shared) t_shared = std::make_unique<SharedTemplates>();
    from.templates.push_back(t_shared->get(text));
  }
  const tarv_core::SharedText& shared = from.templates[number];
  const std::string_view tmpl = *shared;
  uint32_t holes = 0;
  tarv_core::Hole hole[2];
  if (!get_varint(r, holes)) return false;
  if (holes > 2) return r.fail("a spelt cell with more than two holes");
  for (uint32_t i = 0; i < holes; ++i) {
    if (!get_varint(r, hole[i].at) || !get_varint(r, hole[i].value)) return false;
    // In order, inside the template and between its characters.
    if (hole[i].at > tmpl.size() || (i && hole[i].at < hole[i - 1].at) ||
        (hole[i].at < tmpl.size() && (static_cast<unsigned char>(tmpl[hole[i].at]) & 0xC0) == 0x80))
      return r.fail("a spelt cell's hole out of place");
  }
  switch (holes) {
    case 0: p = tarv_core::CellPayload::spelt(kind, shared, {}); break;
    case 1: p = tarv_core::CellPayload::spelt(kind, shared, {hole[0]}); break;
    default: p = tarv_core::CellPayload::spelt(kind, shared, {hole[0], hole[1]}); break;
  }
  return true;
}

// Reads cells written by `write_cells`: slices into the files' texts, spelt
// payloads as they were, other CODE owned, and the rest as a build makes
// them from their bytes.
bool read_cells(BlockReader& r, std::vector<tarv_core::Cell>& cells, CellSources& from) {
  uint64_t count = 0;
  if (!get_varint(r, count)) return false;
  // Three bytes are the least a cell takes.
  if (count > r.remaining() / 3) return r.fail("more cells than the block holds");
  cells.clear();
  cells.reserve(tarv_core::capped_reserve(count, sizeof(tarv_core::Cell)));
  for (uint64_t i = 0; i < count; ++i) {
    tarv_core::Cell& c = cells.emplace_back();
    uint32_t tag = 0;
    if (!get_varint(r, c.cell_type.value) || !get_varint(r, tag)) return false;
    const uint32_t form = tag & (kSliceTag | kSpeltTag);
    const uint32_t ordinal = tag & ~form;
    if (ordinal >= tarv_core::kPayloadKindCount || form == (kSliceTag | kSpeltTag) ||
        (form == kSliceTag && c.cell_type != ct::CODE))
      return r.fail(fmt::format("invalid cell tag {}", tag));
    const auto kind = static_cast<tarv_core::PayloadKind>(ordinal);
    if (form == kSliceTag) {
      uint64_t file = 0, offset = 0, length = 0;
      if (!get_varint(r, file) || !get_varint(r, offset) || !get_varint(r, length)) return false;
      if (file >= from.texts.size() || offset > from.texts[file]->size() ||
          length > from.texts[file]->size() - offset)
        return r.fail("a code slice outside its file");
      c.payload = tarv_core::CellPayload::slice(kind, from.texts[static_cast<size_t>(file)], static_cast<size_t>(offset),
                                                static_cast<size_t>(length));
      continue;
    }
    if (form == kSpeltTag) {
      if (!read_spelt(r, kind, c.payload, from)) return false;
      continue;
    }
    std::string_view view;
    if (kind == tarv_core::PayloadKind::Bytes) {
      uint32_t again = 0;
      if (!r.u32(again) || !r.bytes_view(view)) return false;
      if (again != ordinal) return r.fail("a byte cell's kind differs");
    } else if (!get_text_view(r, view)) {
      return false;
    }
    if (c.cell_type == ct::CODE) {
      c.payload = tarv_core::CellPayload(kind, std::string(view));
      continue;
    }
    c.payload = tarv_code_domain::cells::stored_payload(c.cell_type, kind, view);
  }
  return true;
}

bool read_confidence(BlockReader& r, uint8_t byte, tarv_core::Confidence& c) {
  const std::optional<tarv_core::Confidence> conf = tarv_core::confidence_from_ordinal(byte);
  if (!conf) return r.fail(fmt::format("invalid confidence {}", byte));
  c = *conf;
  return true;
}
// A node; its id is set from the graph's ids by the caller.
bool read_record(BlockReader& r, tarv_core::Node& n, CellSources* from) {
  uint8_t head = 0;
  if (!r.u8(head)) return false;
  if (head & kOtherRepo) {
    if (!r.u64(n.repo.value)) return false;
  } else {
    n.repo = from->repo;
  }
  return read_confidence(r, static_cast<uint8_t>(head & ~kOtherRepo), n.confidence) && read_cells(r, n.cells, *from);
}
bool read_record(BlockReader& r, tarv_core::Edge& e, CellSources* from) {
  uint8_t conf = 0;
  return read_ref(r, e.from, from->ids) && read_ref(r, e.to, from->ids) && get_varint(r, e.category.value) &&
         r.u8(conf) && read_confidence(r, conf, e.confidence) && read_cells(r, e.cells, *from);
}
bool read_text(BlockReader& r, std::string& out) {
  std::string_view v;
  if (!get_text_view(r, v)) return false;
  out.assign(v);
  return true;
}
bool read_qualifier(BlockReader& r, tarv_code_domain::CallQualifier& q) {
  using Q = tarv_code_domain::CallQualifier;
  uint32_t i = 0;
  if (!get_varint(r, i)) return false;
  switch (i) {
    case 0: return read_text(r, q.v.emplace<Q::Bare>().name);
    case 1: return read_text(r, q.v.emplace<Q::SelfMethod>().name);
    case 2: return read_text(r, q.v.emplace<Q::SuperMethod>().name);
    case 3: {
      auto& x = q.v.emplace<Q::Attribute>();
      return read_text(r, x.base) && read_text(r, x.name);
    }
    case 4: {
      auto& x = q.v.emplace<Q::ComplexReceiver>();
      return read_text(r, x.receiver) && read_text(r, x.name);
    }
    default:
      return r.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", i,
                                tarv_code_domain::kCallQualifierVariants));
  }
}
bool read_record(BlockReader& r, tarv_code_domain::CallSite& c, CellSources* from) {
  return read_ref(r, c.from, from->ids) && read_qualifier(r, c.qualifier) && get_varint(r, c.line);
}
bool read_record(BlockReader& r, tarv_code_domain::UnresolvedRef& u, CellSources* from) {
  return read_ref(r, u.from, from->ids) && read_ref(r, u.from_module, from->ids) &&
         read_qualifier(r, u.qualifier) && get_varint(r, u.category.value) && get_varint(r, u.line);
}

// Reads a slice written by `write_records` into its place in `v`; `more` are
// passed on to each record's reader.
template <typename T, typename... More>
bool read_span(BlockReader& r, std::vector<T>& v, Range at, More... more) {
  uint64_t n = 0;
  if (!r.u64(n)) return false;
  if (n != at.size()) return r.fail("slice length differs from the table");
  for (size_t i = at.begin; i < at.end; ++i)
    if (!read_record(r, v[i], more...)) return false;
  return true;
}
// The same for nodes, whose ids the graph's list of ids holds.
bool read_nodes(BlockReader& r, std::vector<tarv_core::Node>& v, Range at, CellSources* from) {
  if (!read_span(r, v, at, from)) return false;
  for (size_t i = at.begin; i < at.end; ++i) v[i].id = (*from->ids)[i];
  return true;
}

// Name maps as (key, id) pairs sorted by key, so that equal tables give equal
// bytes whatever their order in memory.
std::vector<std::pair<std::string_view, NodeId>> sorted_names(const NameMap& m) {
  std::vector<std::pair<std::string_view, NodeId>> v(m.begin(), m.end());
  std::sort(v.begin(), v.end());
  return v;
}
template <typename V>
std::vector<std::pair<NodeId, const V*>> sorted_by_id(const absl::flat_hash_map<NodeId, V>& m) {
  std::vector<std::pair<NodeId, const V*>> v;
  v.reserve(m.size());
  for (const auto& [id, value] : m) v.emplace_back(id, &value);
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return v;
}

// What a table is written against: the graph's nodes and their positions.
struct TableSinks {
  const std::vector<tarv_core::Node>& nodes;
  const NodeIndex& index;
};

// A table keyed by id in the order of the graph's nodes, each entry with its
// node's position; the entries of ids no node carries follow by ascending id.
// The tables are far larger than the caches and are met in node order, at
// random places: the places a few nodes ahead are fetched early.
template <typename V>
std::vector<std::pair<const std::pair<const NodeId, V>*, uint32_t>> node_order(
    const absl::flat_hash_map<NodeId, V>& m, const std::vector<tarv_core::Node>& nodes) {
  using Entry = std::pair<const NodeId, V>;
  std::vector<std::pair<const Entry*, uint32_t>> order;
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
    if (it != m.end() && placed.insert(id).second) order.emplace_back(&*it, static_cast<uint32_t>(i));
  }
  if (order.size() < m.size()) {
    const size_t first = order.size();
    for (const Entry& e : m)
      if (!placed.contains(e.first)) order.emplace_back(&e, KeyWriter::kNone);
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.end(),
              [](const auto& a, const auto& b) { return a.first->first < b.first->first; });
  }
  return order;
}

size_t names_size(const NameMap& m) {
  size_t n = kMaxVarint;
  for (const auto& [k, id] : m) n += kMaxVarint + kMaxRef + k.size();
  return n;
}
void write_names(CompactWriter& w, const NameMap& m, const NodeIndex& index) {
  put_varint(w, m.size());
  for (const auto& [k, id] : sorted_names(m)) {
    put_text(w, k);
    write_ref(w, id, &index);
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

// What a table is read against: the graph's ids.
struct TableSources {
  const NodeIds& ids;
};

bool read_names(BlockReader& r, NameMap& m, const TableSources& from) {
  return read_sized(r, m, 2, [&] {
    std::string_view k;
    NodeId id;
    if (!get_text_view(r, k) || !read_ref(r, id, &from.ids)) return false;
    m.insert_or_assign(std::string(k), id);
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
  for (const auto& [e, pos] : node_order(m, to.nodes)) {
    keys.put(w, e->first, pos);
    write_names(w, e->second, to.index);
  }
}
bool read_owners(BlockReader& r, absl::flat_hash_map<NodeId, NameMap>& m, const TableSources& from) {
  KeyReader keys(from.ids);
  PutAhead ahead(m);
  const bool ok = read_sized(r, m, 2, [&] {
    NodeId id;
    NameMap names;
    if (!keys.get(r, id) || !read_names(r, names, from)) return false;
    ahead.put(id, std::move(names));
    return true;
  });
  if (ok) ahead.finish();
  return ok;
}

// ---- tables ----------------------------------------------------------------

// The binders' working tables are dropped after every build; a graph that
// still holds them is not stored.
bool has_binder_tables(const tarv_code_domain::CodeNav& nav) {
  return !nav.field_types.empty() || !nav.local_types.empty() || !nav.facts.empty() || !nav.return_types.empty() ||
         !nav.method_sigs.empty();
}

// A table of node texts (names, qnames) in the order of the graph's nodes,
// where neighbours come from one file and so share the start of their
// texts: each is written as its key, the length it shares with the text
// before it (cut at a character) and the rest. A large table is written in
// slices of that order, each standing alone (its keys and shared starts
// counted from its own first entry), so that the slices are read side by
// side; the entries go into the table in the order of the slices.
using TextMap = absl::flat_hash_map<NodeId, std::string>;
using TextOrder = std::vector<std::pair<const std::pair<const NodeId, std::string>*, uint32_t>>;

size_t texts_size(const TextOrder& order, Range r) {
  size_t n = kMaxVarint;
  for (size_t i = r.begin; i < r.end; ++i) n += kMaxRef + 2 * kMaxVarint + order[i].first->second.size();
  return n;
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

void write_texts(CompactWriter& w, const TextOrder& order, Range r) {
  put_varint(w, r.size());
  KeyWriter keys;
  std::string_view prev;
  for (size_t i = r.begin; i < r.end; ++i) {
    if (i + kFetchAhead / 2 < r.end) __builtin_prefetch(order[i + kFetchAhead / 2].first->second.data());
    const auto& [e, pos] = order[i];
    const std::string_view text = e->second;
    const size_t most = std::min(prev.size(), text.size());
    size_t shared = common_start(text, prev, most);
    while (shared > 0 && shared < text.size() && (static_cast<unsigned char>(text[shared]) & 0xC0) == 0x80) --shared;
    keys.put(w, e->first, pos);
    put_varint(w, shared);
    put_text(w, text.substr(shared));
    prev = text;
  }
}
// A slice of a text table, read into `out` in its order.
using TextEntries = std::vector<std::pair<NodeId, std::string>>;
bool read_texts(BlockReader& r, TextEntries& out, const TableSources& from) {
  uint64_t n = 0;
  if (!get_varint(r, n)) return false;
  // An entry takes three bytes or more.
  out.clear();
  out.reserve(static_cast<size_t>(std::min<uint64_t>(n, r.remaining() / 3)));
  std::string prev;
  KeyReader keys(from.ids);
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id;
    uint64_t shared = 0;
    std::string_view rest;
    if (!keys.get(r, id) || !get_varint(r, shared) || !get_text_view(r, rest)) return false;
    if (shared > prev.size() ||
        (shared < prev.size() && (static_cast<unsigned char>(prev[shared]) & 0xC0) == 0x80))
      return r.fail("a node text's shared start out of place");
    prev.resize(static_cast<size_t>(shared));
    prev.append(rest);
    out.emplace_back(id, prev);
  }
  return true;
}

// A text table's slices as they are read: the one read last puts them all
// into the table.
struct TextSlices {
  std::vector<TextEntries> slices;
  std::atomic<size_t> left{0};
};

// Puts the slices' entries into `m` in their order, a later entry of a key
// replacing an earlier one; the place of each is fetched a few entries
// ahead, as the keys come at random places in a table far larger than the
// caches.
void put_texts(TextMap& m, std::vector<TextEntries>& slices) {
  size_t total = 0;
  for (const TextEntries& s : slices) total += s.size();
  m.clear();
  m.reserve(total);
  for (TextEntries& s : slices) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (i + kFetchAhead < s.size()) m.prefetch(s[i + kFetchAhead].first);
      m.insert_or_assign(s[i].first, std::move(s[i].second));
    }
    TextEntries().swap(s);
  }
}

// The navigation tables' values.
size_t value_size(tarv_core::NodeKindId) { return kMaxVarint; }
size_t value_size(NodeId) { return kMaxRef; }
size_t value_size(const std::vector<NodeId>& v) { return kMaxVarint + kMaxRef * v.size(); }
void write_value(CompactWriter& w, tarv_core::NodeKindId k, const NodeIndex&) { put_varint(w, k.value); }
void write_value(CompactWriter& w, NodeId id, const NodeIndex& index) { write_ref(w, id, &index); }
void write_value(CompactWriter& w, const std::vector<NodeId>& v, const NodeIndex& index) {
  put_varint(w, v.size());
  for (NodeId id : v) write_ref(w, id, &index);
}
bool read_value(BlockReader& r, tarv_core::NodeKindId& k, const NodeIds&) { return get_varint(r, k.value); }
bool read_value(BlockReader& r, NodeId& id, const NodeIds& ids) { return read_ref(r, id, &ids); }
bool read_value(BlockReader& r, std::vector<NodeId>& v, const NodeIds& ids) {
  uint64_t n = 0;
  if (!get_varint(r, n)) return false;
  if (n > r.remaining()) return r.fail("a list longer than its block");
  v.resize(static_cast<size_t>(n));
  for (NodeId& id : v)
    if (!read_ref(r, id, &ids)) return false;
  return true;
}

// A table keyed by id, in node order.
template <typename V>
size_t id_map_size(const absl::flat_hash_map<NodeId, V>& m) {
  size_t n = kMaxVarint;
  for (const auto& [id, v] : m) n += kMaxRef + value_size(v);
  return n;
}
template <typename V>
void write_id_map(CompactWriter& w, const absl::flat_hash_map<NodeId, V>& m, const TableSinks& to) {
  put_varint(w, m.size());
  KeyWriter keys;
  for (const auto& [e, pos] : node_order(m, to.nodes)) {
    keys.put(w, e->first, pos);
    write_value(w, e->second, to.index);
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
    if (!keys.get(r, id) || !read_value(r, v, from.ids)) return false;
    ahead.put(id, std::move(v));
    return true;
  });
  if (ok) ahead.finish();
  return ok;
}

// A graph's names and qnames in the order they are written.
struct TextOrders {
  TextOrder names, qnames;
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

size_t table_size(const RepoGraph& g, const TableWrite& t) {
  const auto& s = g.symbols;
  switch (t.part.kind) {
    case TablePart::Names:
    case TablePart::Qnames: return texts_size(t.texts.of(t.part), t.range());
    case TablePart::Kinds: return id_map_size(g.nav.node_kinds);
    case TablePart::Parents: return id_map_size(g.nav.parents);
    case TablePart::Children:
      return id_map_size(g.nav.children) + names_size(s.modules) + owners_size(s.module_members);
    default:
      return owners_size(s.type_members) + owners_size(s.interface_members) + owners_size(s.import_bindings) +
             id_map_size(s.home_modules) + kMaxVarint + kMaxRef * g.accessors.size();
  }
}

void write_table(CompactWriter& w, const RepoGraph& g, const TableWrite& t, const TableSinks& to) {
  const auto& s = g.symbols;
  switch (t.part.kind) {
    case TablePart::Names:
    case TablePart::Qnames: return write_texts(w, t.texts.of(t.part), t.range());
    case TablePart::Kinds: return write_id_map(w, g.nav.node_kinds, to);
    case TablePart::Parents: return write_id_map(w, g.nav.parents, to);
    case TablePart::Children:
      write_id_map(w, g.nav.children, to);
      write_names(w, s.modules, to.index);
      return write_owners(w, s.module_members, to);
    default: {
      write_owners(w, s.type_members, to);
      write_owners(w, s.interface_members, to);
      write_owners(w, s.import_bindings, to);
      write_id_map(w, s.home_modules, to);
      std::vector<NodeId> ids(g.accessors.begin(), g.accessors.end());
      std::sort(ids.begin(), ids.end());
      put_varint(w, ids.size());
      for (NodeId id : ids) write_ref(w, id, &to.index);
    }
  }
}

// A graph's names and qnames slices while they are read.
struct GraphTexts {
  TextSlices names, qnames;
  TextSlices& of(const TablePart& part) { return part.kind == TablePart::Names ? names : qnames; }
};

bool read_table(BlockReader& r, RepoGraph& g, const TablePart& part, const TableSources& from,
                GraphTexts& texts) {
  auto& s = g.symbols;
  switch (part.kind) {
    case TablePart::Names:
    case TablePart::Qnames: {
      TextSlices& slices = texts.of(part);
      if (!read_texts(r, slices.slices[part.slice], from)) return false;
      // The last slice read sees every other slice's entries.
      if (slices.left.fetch_sub(1, std::memory_order_acq_rel) == 1)
        put_texts(part.kind == TablePart::Names ? g.nav.node_names : g.nav.node_qnames, slices.slices);
      return true;
    }
    case TablePart::Kinds: return read_id_map(r, g.nav.node_kinds, from);
    case TablePart::Parents: return read_id_map(r, g.nav.parents, from);
    case TablePart::Children:
      return read_id_map(r, g.nav.children, from) && read_names(r, s.modules, from) &&
             read_owners(r, s.module_members, from);
    default: {
      if (!read_owners(r, s.type_members, from) || !read_owners(r, s.interface_members, from) ||
          !read_owners(r, s.import_bindings, from) || !read_id_map(r, s.home_modules, from))
        return false;
      std::vector<NodeId> ids;
      if (!read_value(r, ids, from.ids)) return false;
      g.accessors.insert(ids.begin(), ids.end());
      return true;
    }
  }
}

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
  };
  struct Pair {
    Buf raw, out;
  };
  class Lease {
   public:
    explicit Lease(Buffers& b) : owner_(b), pair_(b.take()) {}
    ~Lease() { owner_.give(std::move(pair_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Pair* operator->() const { return pair_.get(); }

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

// One block's raw bytes, written into `buf` sized first for the most they
// can take.
std::string_view raw_block(const Job& job, const tarv_graph::merged::MergedGraph& g, const std::vector<Shape>& shapes,
                           const std::vector<NodeIndex>& indexes, const std::vector<TextOrders>& texts,
                           const CodeFiles& files, Buffers::Buf& buf) {
  TemplateNumbers templates;
  if (job.kind == Job::Cross) {
    // Cross edges join graphs: their ends are named in full.
    const CellSinks to{&files, &templates, nullptr, {}};
    const Range all{0, g.cross_edges.size()};
    char* begin = buf.get(records_size(g.cross_edges, all, files));
    CompactWriter w(begin);
    write_records(w, g.cross_edges, all, to);
    return {begin, static_cast<size_t>(w.ptr() - begin)};
  }
  const RepoGraph& rg = g.repos[job.graph];
  const NodeIndex& index = indexes[job.graph];
  if (job.kind == Job::Ids) {
    char* begin = buf.get(8 * rg.nodes.size() + 1);
    CompactWriter w(begin);
    for (const tarv_core::Node& n : rg.nodes) w.u64(n.id.value);
    return {begin, static_cast<size_t>(w.ptr() - begin)};
  }
  if (job.kind == Job::Tables) {
    const TableWrite table{table_part(shapes[job.graph], job.piece), texts[job.graph]};
    char* begin = buf.get(table_size(rg, table));
    CompactWriter w(begin);
    write_table(w, rg, table, TableSinks{rg.nodes, index});
    return {begin, static_cast<size_t>(w.ptr() - begin)};
  }
  const CellSinks to{&files, &templates, &index, rg.repo};
  const PieceRanges r = PieceRanges::of(shapes[job.graph], job.piece);
  const size_t n = records_size(rg.nodes, r.nodes, files) + records_size(rg.edges, r.edges, files) +
                   records_size(rg.unresolved_calls, r.calls, files) + records_size(rg.unresolved_refs, r.refs, files);
  char* begin = buf.get(n);
  CompactWriter w(begin);
  write_records(w, rg.nodes, r.nodes, to);
  write_records(w, rg.edges, r.edges, to);
  write_records(w, rg.unresolved_calls, r.calls, to);
  write_records(w, rg.unresolved_refs, r.refs, to);
  return {begin, static_cast<size_t>(w.ptr() - begin)};
}

// Reads a graph's ids block into `ids`.
std::string read_ids(std::string_view raw, NodeIds& ids, const Shape& shape) {
  if (raw.size() != 8 * shape.nodes) return "an ids block of another length than its graph's";
  ids.resize(static_cast<size_t>(shape.nodes));
  BlockReader r(raw);
  for (NodeId& id : ids) r.u64(id.value);
  return {};
}

// Fills the block's share of `g` from its raw bytes; the error text on
// failure. The graphs' ids are read already.
std::string read_block(const Job& job, std::string_view raw, tarv_graph::merged::MergedGraph& g,
                       const std::vector<Shape>& shapes, const std::vector<NodeIds>& ids, const CodeTexts& texts,
                       GraphTexts* graph_texts) {
  BlockReader r(raw);
  bool ok = false;
  if (job.kind == Job::Cross) {
    CellSources from{texts, nullptr, {}, {}};
    ok = read_span(r, g.cross_edges, Range{0, g.cross_edges.size()}, &from);
  } else if (job.kind == Job::Tables) {
    ok = read_table(r, g.repos[job.graph], table_part(shapes[job.graph], job.piece), TableSources{ids[job.graph]},
                    graph_texts[job.graph]);
  } else {
    RepoGraph& rg = g.repos[job.graph];
    const PieceRanges p = PieceRanges::of(shapes[job.graph], job.piece);
    CellSources from{texts, &ids[job.graph], rg.repo, {}};
    ok = read_nodes(r, rg.nodes, p.nodes, &from) && read_span(r, rg.edges, p.edges, &from) &&
         read_span(r, rg.unresolved_calls, p.calls, &from) && read_span(r, rg.unresolved_refs, p.refs, &from);
  }
  if (!ok) return r.error().empty() ? std::string("damaged block") : r.error();
  if (r.remaining() != 0) return "trailing bytes in a block";
  return {};
}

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
// the next one to write, so that few blocks are ever held at once.
class BlockStream {
 public:
  static constexpr size_t kAhead = 16;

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
  const CodeFiles files = code_files_of(g, known);
  std::vector<size_t> graphs(g.repos.size());
  std::iota(graphs.begin(), graphs.end(), size_t{0});
  const std::vector<NodeIndex> indexes =
      parallel::par_map_ordered(graphs, [&](size_t i) { return index_of(g.repos[i].nodes); });
  std::vector<size_t> text_tables(2 * g.repos.size());
  std::iota(text_tables.begin(), text_tables.end(), size_t{0});
  std::vector<TextOrder> text_orders = parallel::par_map_ordered(text_tables, [&](size_t i) {
    const RepoGraph& rg = g.repos[i / 2];
    return node_order(i % 2 ? rg.nav.node_qnames : rg.nav.node_names, rg.nodes);
  });
  std::vector<TextOrders> texts(g.repos.size());
  for (size_t i = 0; i < texts.size(); ++i)
    texts[i] = {std::move(text_orders[2 * i]), std::move(text_orders[2 * i + 1])};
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
        [&] { return compress(raw_block(jobs[order[k]], g, shapes, indexes, texts, files, lease->raw), lease->out); });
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
  for (uint64_t v : {fp.lo, fp.hi, uint64_t{meta.buf.size()}}) meta.u64(v);
  sum.add(meta.buf);
  meta.u64(sum.digest());
  meta.buf.append(kEndMark, sizeof kEndMark);
  return file.write(meta.buf);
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

// `mapped`: `bytes` are a read-only file mapping whose pages may be released
// as the decoding passes them.
std::variant<Parts, std::string> decode_bytes(std::string_view bytes, const Fingerprint& fp, bool mapped,
                                              const FileTexts* texts);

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

std::variant<Parts, std::string> decode(std::string_view bytes, const Fingerprint& fp, const FileTexts* texts) {
  return decode_bytes(bytes, fp, false, texts);
}

namespace {

std::variant<Parts, std::string> decode_bytes(std::string_view bytes, const Fingerprint& fp, bool mapped,
                                              const FileTexts* texts) {
  using Result = std::variant<Parts, std::string>;
  auto fail = [](std::string why) { return Result(std::in_place_index<1>, std::move(why)); };
  if (bytes.size() < kLeadSize + kTailSize) return fail("truncated header");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return fail("not a build snapshot");
  uint32_t version = 0;
  std::memcpy(&version, bytes.data() + 8, sizeof version);
  if (version != kVersion) return fail(fmt::format("format {} (this engine reads {})", version, kVersion));
  // A file cut short, by a writer stopped half way or otherwise, ends in
  // something other than the end mark.
  if (std::memcmp(bytes.data() + bytes.size() - sizeof kEndMark, kEndMark, sizeof kEndMark) != 0)
    return fail("truncated file");
  const size_t tail = bytes.size() - kTailSize;
  uint64_t words[4];
  std::memcpy(words, bytes.data() + tail, sizeof words);
  if (Fingerprint{words[0], words[1]} != fp) return fail("fingerprint differs");
  if (XXH3_64bits(bytes.data(), tail + 24) != words[3]) return fail("checksum mismatch");
  if (words[2] > tail - kLeadSize) return fail("truncated meta");
  const size_t meta_at = tail - words[2];
  In in(bytes.substr(meta_at, words[2]));

  Parts parts;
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
  // The lists are sized from the graph table before any block is read, so
  // the table is held to the blocks: a block's declared size is within what
  // LZ4 can expand its bytes to, and large enough for the shortest encoding
  // of every element of its slice. No count thus sizes more memory than
  // the blocks would decode to.
  std::vector<Shape> shapes;
  std::vector<uint64_t> repos;
  if (!in.count(n, 48)) return fail("damaged graph table");
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t repo = 0;
    Shape s;
    if (!in.u64(repo) || !in.u64(s.nodes) || !in.u64(s.edges) || !in.u64(s.calls) || !in.u64(s.refs) ||
        !in.u64(s.pieces) || s.pieces == 0 || s.pieces > kMaxPieces)
      return fail("damaged graph table");
    // Bounded so that neither the slices nor the sizes below can wrap.
    if (std::max({s.nodes, s.edges, s.calls, s.refs}) > kMaxList) return fail("damaged graph table");
    repos.push_back(repo);
    shapes.push_back(s);
  }
  uint64_t cross = 0;
  if (!in.u64(cross) || cross > kMaxList) return fail("damaged graph table");
  // The files the code slices read: each the walk's text of its path, the
  // same bytes as when the snapshot was written.
  // The walk took each file's checksum as it read it; none is hashed again.
  if (!in.count(n, 32)) return fail("damaged file list");
  CodeTexts code_texts;
  code_texts.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    std::string path;
    uint64_t size = 0;
    walk::TextSum sum;
    if (!in.str(path) || !in.u64(size) || !in.u64(sum.lo) || !in.u64(sum.hi)) return fail("damaged file list");
    if (!texts) return fail("no file texts to read code from");
    const auto [text, walked] = texts->held(path);
    if (!text || !*text || (*text)->size() != size || !walked || *walked != sum)
      return fail("a file the code reads differs");
    code_texts.push_back(*text);
  }
  const std::vector<Job> jobs = jobs_of(shapes);
  const std::vector<uint64_t> costs = job_costs(jobs, shapes, cross);
  struct Slot {
    std::string_view bytes;
    uint64_t raw = 0;
  };
  std::vector<Slot> slots(jobs.size());
  uint64_t at = kLeadSize;
  for (size_t j : file_order(costs)) {
    const Job& job = jobs[j];
    uint64_t len = 0, raw = 0;
    if (!in.u64(len) || !in.u64(raw)) return fail("damaged block table");
    if (len > meta_at - at || raw > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE) || raw > len * 255 + 64)
      return fail("damaged block table");
    // The least bytes of a node, edge, call site and reference: 2, 5, 16,
    // 28; a graph's ids take 8 bytes each.
    uint64_t least = 0;
    if (job.kind == Job::Piece) {
      const PieceRanges r = PieceRanges::of(shapes[job.graph], job.piece);
      least = 32 + 2 * r.nodes.size() + 5 * r.edges.size() + 16 * r.calls.size() + 28 * r.refs.size();
    } else if (job.kind == Job::Cross) {
      least = 8 + 5 * cross;
    } else if (job.kind == Job::Ids) {
      least = 8 * shapes[job.graph].nodes;
    }
    if (least > raw) return fail("lists longer than their blocks hold");
    slots[j] = {bytes.substr(at, len), raw};
    at += len;
  }
  if (!in.done() || at != meta_at) return fail("damaged block table");
  auto& graphs = parts.graph.repos;
  graphs.resize(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) graphs[i].repo = tarv_core::RepoId(repos[i]);
  // The lists are made on the pool, each list's fresh pages touched by one
  // worker while the others make theirs.
  std::vector<size_t> lists(shapes.size() * 4 + 1);
  for (size_t i = 0; i < lists.size(); ++i) lists[i] = i;
  parallel::par_map_ordered(lists, [&](size_t i) {
    if (i == lists.size() - 1) {
      tarv_core::huge_pages::resize_on_huge_pages(parts.graph.cross_edges, cross);
      return i;
    }
    RepoGraph& rg = graphs[i / 4];
    const Shape& s = shapes[i / 4];
    switch (i % 4) {
      case 0: tarv_core::huge_pages::resize_on_huge_pages(rg.nodes, s.nodes); break;
      case 1: tarv_core::huge_pages::resize_on_huge_pages(rg.edges, s.edges); break;
      case 2: tarv_core::huge_pages::resize_on_huge_pages(rg.unresolved_calls, s.calls); break;
      default: tarv_core::huge_pages::resize_on_huge_pages(rg.unresolved_refs, s.refs); break;
    }
    return i;
  });

  // The graphs' ids first: every other block names nodes by their places
  // among them.
  std::vector<size_t> first, rest;
  std::vector<uint64_t> first_costs, rest_costs;
  for (size_t i = 0; i < jobs.size(); ++i) {
    (jobs[i].kind == Job::Ids ? first : rest).push_back(i);
    (jobs[i].kind == Job::Ids ? first_costs : rest_costs).push_back(costs[i]);
  }
  std::vector<NodeIds> ids(shapes.size());
  const auto graph_texts = std::make_unique<GraphTexts[]>(shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i)
    for (TextSlices* t : {&graph_texts[i].names, &graph_texts[i].qnames}) {
      t->slices.resize(text_slices(shapes[i]));
      t->left = t->slices.size();
    }
  Buffers buffers;
  auto run = [&](size_t i) -> std::string {
    const Slot& s = slots[i];
    Buffers::Lease lease(buffers);
    char* raw = lease->raw.get(std::max<uint64_t>(s.raw, 1));
    const int got =
        LZ4_decompress_safe(s.bytes.data(), raw, static_cast<int>(s.bytes.size()), static_cast<int>(s.raw));
    if (mapped) release_mapped(s.bytes);
    if (got < 0 || static_cast<uint64_t>(got) != s.raw) return "a block does not decompress";
    const std::string_view block(raw, s.raw);
    if (jobs[i].kind == Job::Ids) return read_ids(block, ids[jobs[i].graph], shapes[jobs[i].graph]);
    return read_block(jobs[i], block, parts.graph, shapes, ids, code_texts, graph_texts.get());
  };
  for (const auto* batch : {&first, &rest}) {
    const std::vector<std::string> errors =
        parallel::par_map_costliest_first(*batch, batch == &first ? first_costs : rest_costs, run);
    for (const std::string& e : errors)
      if (!e.empty()) return fail(e);
  }
  return parts;
}

}  // namespace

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
  Mapped file;
  if (auto err = file.open(repo_path, rel)) return std::move(*err);
  return decode_bytes(file.bytes(), fp, true, texts);
}

std::optional<std::string> purge(std::string_view repo_path) {
  auto fault = tarv_core::under_root::remove_file(std::string(repo_path), kSnapshotRel);
  if (!fault) return std::nullopt;
  return fault->error != 0 ? std::string(std::strerror(fault->error)) : fault->what;
}

}  // namespace tarv_engine::build::snapshot
