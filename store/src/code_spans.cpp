#include "store/src/code_spans.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <variant>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <absl/container/node_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/spelt.h"
#include "code-domain/src/cells/code_span.h"
#include "core/src/unicode.h"
#include "core/src/file_read.h"
#include "core/src/huge_pages.h"
#include "core/src/json_reader.h"
#include "core/src/pool.h"
#include "core/src/rel_path.h"
#include "store/src/chunks.h"
#include "store/src/load_clock.h"
#include "store/src/strings.h"

namespace tarv_store::code_section {

using tarv_code_domain::code_span::CodeSpan;
using tarv_code_domain::code_span::SpanRef;
using tarv_core::Cell;
using tarv_core::CellPayload;

namespace {

// Source files larger than this are not re-read for spans.
constexpr size_t kSourceCap = size_t{256} << 20;
// A line is searched from its start for a text up to this far into it;
// past that, its index answers.
constexpr uint64_t kSearchedColumns = 4096;
constexpr uint8_t kSpanTag = 2;

int open_dir(const std::string& root) { return ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Cleared once the kernel answers that it has no openat2 (an old kernel, or
// a sandbox that refuses the call): every later open goes straight to the
// walk by hand instead of asking again for each file.
std::atomic<bool> openat2_known_missing{false};

// `path` NUL-terminated in `buf` when it fits, else in `spill`; the one
// place a path is copied on its way to the kernel, and for the paths of a
// repository it costs no allocation.
const char* c_path(std::string_view path, std::span<char> buf, std::string& spill) {
  if (path.size() < buf.size()) {
    std::memcpy(buf.data(), path.data(), path.size());
    buf[path.size()] = '\0';
    return buf.data();
  }
  spill.assign(path);
  return spill.c_str();
}

// Opens `path` below the open directory `dir` without ever leaving it: the
// kernel resolves every component, links included, and refuses a step that
// would climb out. -1 with errno set when it cannot; EXDEV then means only
// that this walk could not vouch for the path (an absolute link, or one that
// leaves the root).
int open_beneath(int dir, std::string_view path) {
  if (openat2_known_missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  char buf[PATH_MAX];
  std::string spill;
  open_how how{};
  how.flags = static_cast<uint64_t>(tarv_core::file_read::open_flags(true));
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, dir, c_path(path, buf, spill), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS) openat2_known_missing.store(true, std::memory_order_relaxed);
  return fd;
}

// The same below the directory `root`, opened for this one call.
int open_beneath(const std::string& root, std::string_view path) {
  const int dir = open_dir(root);
  if (dir < 0) return -1;
  const int fd = open_beneath(dir, path);
  const int err = errno;
  ::close(dir);
  errno = err;
  return fd;
}

// `path` below `root` resolved by hand, every link followed, and opened only
// when what it resolves to lies under `root`; -1 otherwise.
int open_resolved_under(const std::string& root, std::string_view path) {
  std::string joined;
  joined.reserve(root.size() + 1 + path.size());
  joined.append(root);
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(path);
  char full[PATH_MAX];
  if (!::realpath(joined.c_str(), full)) return -1;
  if (!path_under(full, root)) return -1;
  return ::open(full, tarv_core::file_read::open_flags(true));
}

}  // namespace

bool path_under(std::string_view path, std::string_view root) {
  if (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

FsCodeSource::FsCodeSource(std::map<tarv_core::RepoId, std::string> roots) : roots_(std::move(roots)) {
  for (const auto& [id, root] : roots_) dirs_.emplace(id, open_dir(root));
}

FsCodeSource::~FsCodeSource() {
  for (const auto& [id, dir] : dirs_)
    if (dir >= 0) ::close(dir);
}

bool CodeSource::read_into(tarv_core::RepoId repo, std::string_view path, std::string& out) const {
  std::optional<std::string> text = read(repo, path);
  if (!text) {
    out.clear();
    return false;
  }
  out.assign(*text);
  return true;
}

int FsCodeSource::open_file(tarv_core::RepoId repo, std::string_view path) const {
  auto it = roots_.find(repo);
  if (it == roots_.end() || !tarv_core::rel_path::is_confined(path)) return -1;
  // The kernel's walk below the root answers most paths with one call; a
  // path it will not vouch for is resolved by hand below, link by link. A
  // root that could not be opened up front is tried again here.
  const int dir = dirs_.at(repo);
  const int fd = dir >= 0 ? open_beneath(dir, path) : open_beneath(it->second, path);
  if (fd >= 0 || errno == ENOENT || errno == ENOTDIR) return fd;
  return open_resolved_under(it->second, path);
}

std::optional<std::string> FsCodeSource::read(tarv_core::RepoId repo, std::string_view path) const {
  const int fd = open_file(repo, path);
  if (fd < 0) return std::nullopt;
  tarv_core::file_read::ReadResult r = tarv_core::file_read::read_open(fd, kSourceCap);
  if (r.status != tarv_core::file_read::ReadStatus::Ok) return std::nullopt;
  return std::move(r.text);
}

bool FsCodeSource::read_into(tarv_core::RepoId repo, std::string_view path, std::string& out) const {
  const int fd = open_file(repo, path);
  if (fd < 0) {
    out.clear();
    return false;
  }
  return tarv_core::file_read::read_open_into(fd, kSourceCap, out).status == tarv_core::file_read::ReadStatus::Ok;
}

void SourceFile::index_lines() {
  if (lines_ready) return;
  line_starts.push_back(0);
  const char* const begin = text.data();
  const size_t size = text.size();
  size_t at = 0;
#ifdef __SSE2__
  // Sixty-four bytes at a time, a bit for each newline: a file's lines are
  // short, and a call per line to find the next costs more than the lines.
  const __m128i nl = _mm_set1_epi8('\n');
  const auto newlines = [&](size_t from) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + from));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, nl))));
  };
  for (; at + 64 <= size; at += 64) {
    uint64_t mask = newlines(at) | newlines(at + 16) << 16 | newlines(at + 32) << 32 | newlines(at + 48) << 48;
    for (; mask != 0; mask &= mask - 1) line_starts.push_back(at + static_cast<uint64_t>(std::countr_zero(mask)) + 1);
  }
#endif
  while (at < size) {
    const void* found = std::memchr(begin + at, '\n', size - at);
    if (!found) break;
    at = static_cast<size_t>(static_cast<const char*>(found) - begin) + 1;
    line_starts.push_back(at);
  }
  lines_ready = true;
}

std::optional<uint64_t> SourceFile::first_in(uint64_t from, uint64_t to, std::string_view needle) const {
  if (needle.size() > text.size()) return std::nullopt;
  // The last place the needle fits at.
  to = std::min<uint64_t>(to, text.size() - needle.size());
  const char* const begin = text.data();
  for (uint64_t o = from; o <= to;) {
    const void* hit = std::memchr(begin + o, needle[0], static_cast<size_t>(to - o + 1));
    if (!hit) break;
    o = static_cast<uint64_t>(static_cast<const char*>(hit) - begin);
    if (std::memcmp(begin + o, needle.data(), needle.size()) == 0) return o;
    ++o;
  }
  return std::nullopt;
}

const tarv_core::LineCopies& SourceFile::long_line(uint64_t start, uint64_t end) {
  for (const auto& [at, copies] : long_lines)
    if (at == start) return *copies;
  const std::string_view line =
      std::string_view(text).substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  return *long_lines.emplace_back(start, std::make_unique<const tarv_core::LineCopies>(line)).second;
}

std::optional<uint64_t> SourceFile::first_on_line(uint64_t start, uint64_t end, std::string_view needle) {
  if (end - start <= kSearchedColumns) return first_in(start, end, needle);
  // Text with a line break can start on the line only where its first break
  // falls on the line's own.
  if (const size_t brk = needle.find('\n'); brk != std::string_view::npos) {
    if (end - start < brk) return std::nullopt;
    const uint64_t at = end - brk;
    return first_in(at, at, needle);
  }
  const size_t at = long_line(start, end).find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return start + at;
}

std::optional<uint64_t> SourceFile::find_on_line(uint64_t line, std::string_view needle) {
  index_lines();
  if (needle.empty() || line >= line_starts.size()) return std::nullopt;
  const uint64_t start = line_starts[line];
  const uint64_t end = line + 1 < line_starts.size() ? line_starts[line + 1] - 1 : text.size();
  return first_on_line(start, end, needle);
}

std::optional<uint64_t> SourceFile::find_on_line(uint64_t line, std::string_view needle, uint64_t known) {
  index_lines();
  if (needle.empty() || line >= line_starts.size()) return std::nullopt;
  const uint64_t start = line_starts[line];
  const uint64_t end = line + 1 < line_starts.size() ? line_starts[line + 1] - 1 : text.size();
  // A place off the line is no answer; the line is searched whole.
  if (known < start || known > end) return first_on_line(start, end, needle);
  if (known == start) return known;
  if (known - start <= kSearchedColumns) return first_in(start, known - 1, needle).value_or(known);
  // Text that runs past the line's end starts nowhere earlier on it.
  if (known + needle.size() > end) return known;
  return start + long_line(start, end).first_copy(static_cast<size_t>(known - start), needle.size());
}

SourceFile* ShardFiles::get(std::string_view path) {
  auto it = files_.find(absl::string_view(path.data(), path.size()));
  if (it != files_.end()) return it->second.get();
  ++reads_;
  std::unique_ptr<SourceFile> file;
  if (std::optional<std::string> text = source_->read(repo_, path)) {
    file = std::make_unique<SourceFile>();
    file->text = std::move(*text);
  }
  SourceFile* out = file.get();
  files_.emplace(std::string(path), std::move(file));
  return out;
}

// What a search for spans holds until its paths are numbered; named, as a
// search outlives the call that made it.
namespace spans_found {

// A file named by a POSITION and the 0-based line it gives; the path is
// held by the `Paths` of whoever read the position.
struct Place {
  std::string_view file;
  uint64_t line = 0;
};

// The paths a run of nodes names, each held once: the nodes of one file
// share its path instead of copying it each.
class Paths {
 public:
  Paths() = default;
  // Moved, the set keeps its nodes and `last_` stays good; a copy's would
  // point into the set it was copied from.
  Paths(Paths&&) noexcept = default;
  Paths& operator=(Paths&&) noexcept = default;
  Paths(const Paths&) = delete;
  Paths& operator=(const Paths&) = delete;

  std::string_view hold(std::string_view path) {
    // A file's nodes come one after another: the path held last answers
    // them without a lookup.
    if (last_ && *last_ == path) return *last_;
    const absl::string_view key(path.data(), path.size());
    auto it = paths_.find(key);
    if (it == paths_.end()) it = paths_.emplace(key).first;
    last_ = &*it;
    return *it;
  }

 private:
  absl::node_hash_set<std::string> paths_;
  const std::string* last_ = nullptr;  // stable: the set's nodes never move
};

}  // namespace spans_found

using spans_found::Paths;
using spans_found::Place;

namespace {

// Digits of a JSON number the reader takes as an unsigned integer: no sign,
// no leading zero, no fraction or exponent, and few enough to fit.
std::optional<uint64_t> plain_digits(std::string_view s) {
  if (s.empty() || s.size() > 19 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The place of a POSITION payload in exactly the compact form producers
// write, {"file":F,"start_line":S,"end_line":E} with a plain ASCII F, read
// without a parse; nothing for any other text, which the parse then reads.
// Both give one place for a payload of that form.
std::optional<Place> compact_place(std::string_view p, Paths& paths) {
  static constexpr std::string_view kHead = "{\"file\":\"", kStart = "\",\"start_line\":", kEnd = ",\"end_line\":";
  if (!p.starts_with(kHead) || !p.ends_with('}')) return std::nullopt;
  p.remove_prefix(kHead.size());
  p.remove_suffix(1);
  size_t f = 0;
  while (f < p.size() && p[f] != '"') {
    const unsigned char c = static_cast<unsigned char>(p[f]);
    if (c < 0x20 || c >= 0x80 || c == '\\') return std::nullopt;
    ++f;
  }
  if (f == 0 || p.substr(f, kStart.size()) != kStart) return std::nullopt;
  const std::string_view file = p.substr(0, f);
  p.remove_prefix(f + kStart.size());
  const size_t comma = p.find(',');
  if (comma == std::string_view::npos || p.substr(comma, kEnd.size()) != kEnd) return std::nullopt;
  const std::optional<uint64_t> start = plain_digits(p.substr(0, comma));
  if (!start || !plain_digits(p.substr(comma + kEnd.size()))) return std::nullopt;
  return Place{paths.hold(file), *start};
}

std::optional<Place> position_of(const std::vector<Cell>& cells, Paths& paths) {
  // Spelt payloads are read into a scratch buffer: asking one for its view
  // would keep its spelling on the graph's cell for good.
  thread_local std::string scratch;
  for (const Cell& c : cells) {
    if (c.cell_type != tarv_code_domain::cell_type::POSITION || c.payload.is_bytes()) continue;
    const std::string_view text = c.payload.view_in(scratch);
    if (std::optional<Place> quick = compact_place(text, paths)) return quick;
    auto doc = tarv_core::json::parse(text);
    if (!doc || !doc->is_object()) continue;
    const tarv_core::json::Value* file = doc->find("file");
    const tarv_core::json::Value* line = doc->find("start_line");
    if (!file || !file->is_string() || file->text.empty() || !line) continue;
    std::optional<uint64_t> l = line->as_u64();
    if (!l) continue;
    return Place{paths.hold(file->text), *l};
  }
  return std::nullopt;
}

}  // namespace

void span_node_code(std::vector<Cell>& cells, ShardFiles& files, Interner& interner, SpanCounts& counts) {
  Paths paths;
  std::optional<Place> place = position_of(cells, paths);
  for (Cell& c : cells) {
    if (c.cell_type != tarv_code_domain::cell_type::CODE) continue;
    if (!place || !c.payload.is_text()) {
      ++counts.inline_;
      continue;
    }
    SourceFile* file = files.get(place->file);
    std::optional<uint64_t> at = file ? file->find_on_line(place->line, c.payload.view()) : std::nullopt;
    if (!at) {
      ++counts.inline_;
      continue;
    }
    const CodeSpan span = CodeSpan::of(place->file, *at, c.payload.view());
    std::string payload = span.encode(interner.ix(place->file));
    counts.saved_bytes += static_cast<int64_t>(c.payload.view().size()) - static_cast<int64_t>(payload.size());
    c.payload = CellPayload::bytes(std::move(payload));
    ++counts.spanned;
  }
}

namespace spans_found {

// Where a text was found on its line, once its file was searched.
struct FoundAt {
  uint64_t start = 0, end = 0, xxh64 = 0;
  bool found = false;
};

// A text CODE cell to find: its place among its node's cells and its text,
// read once while the node's cells are at hand, so that neither the search
// nor the numbering goes back to the cells.
struct CodeWant {
  std::string_view code;
  // The file text the payload slices, when it is a slice: the text is where
  // the search would find it unless the file on disk now differs.
  const std::string* shared = nullptr;
  uint32_t cell = 0;
};

// A node whose POSITION places it in a file, with its text CODE cells: the
// slice's `cells[first, first + count)` name them and `spans` holds, at the
// same places, each one's span (not found where the text is not on its
// line).
struct SpanWant {
  uint32_t node = 0;
  uint32_t first = 0, count = 0;
  Place place;
};

struct SpanSlice {
  std::vector<SpanWant> wants;
  std::vector<CodeWant> cells;
  std::vector<FoundAt> spans;
  Paths paths;
  uint64_t inline_ = 0;
};

}  // namespace spans_found

using spans_found::CodeWant;
using spans_found::FoundAt;
using spans_found::SpanSlice;
using spans_found::SpanWant;

struct SpanSearch::Found {
  std::vector<SpanSlice> slices;
};

SpanSearch::SpanSearch() = default;
SpanSearch::~SpanSearch() = default;
SpanSearch::SpanSearch(SpanSearch&&) noexcept = default;
SpanSearch& SpanSearch::operator=(SpanSearch&&) noexcept = default;

// What `span_node_code` gives over every node in order, with the work spread
// on the pool: the places are read slice by slice, each file is read and
// searched by one task (so only the files being searched are in memory),
// and the texts are numbered and the span payloads made in node order.
SpanPlan plan_spans(std::span<const tarv_core::Node> nodes, const CodeSource& source, tarv_core::RepoId repo,
                    Interner& interner) {
  return number_spans(search_spans(nodes, source, repo), nodes, interner);
}

SpanSearch search_spans(std::span<const tarv_core::Node> nodes, const CodeSource& source, tarv_core::RepoId repo) {
  SpanSearch search;
  search.found_ = std::make_unique<SpanSearch::Found>();
  std::vector<SpanSlice>& slices = search.found_->slices;
  slices = chunks::map_slices(nodes.size(), [&](size_t b, size_t e) {
    SpanSlice out;
    for (size_t i = b; i < e; ++i) {
      const std::vector<Cell>& cells = nodes[i].cells;
      bool code = false;
      for (const Cell& c : cells) code = code || c.cell_type == tarv_code_domain::cell_type::CODE;
      if (!code) continue;
      std::optional<Place> place = position_of(cells, out.paths);
      SpanWant want;
      want.first = static_cast<uint32_t>(out.cells.size());
      for (size_t k = 0; k < cells.size(); ++k) {
        if (cells[k].cell_type != tarv_code_domain::cell_type::CODE) continue;
        if (!place || !cells[k].payload.is_text())
          ++out.inline_;
        else
          out.cells.push_back(
              CodeWant{cells[k].payload.view(), cells[k].payload.shared_text(), static_cast<uint32_t>(k)});
      }
      want.count = static_cast<uint32_t>(out.cells.size()) - want.first;
      if (want.count == 0) continue;
      want.node = static_cast<uint32_t>(i);
      want.place = *place;
      out.wants.push_back(want);
    }
    out.spans.resize(out.cells.size());
    return out;
  });
  // The wants of each file, in node order. A slice holds each path once, so
  // a run of one file's wants names it by the same view and is grouped
  // without hashing the path again.
  absl::flat_hash_map<std::string_view, size_t> file_ix;
  std::vector<std::vector<std::pair<SpanSlice*, const SpanWant*>>> by_file;
  for (SpanSlice& slice : slices) {
    std::string_view last;
    size_t last_ix = 0;
    for (const SpanWant& w : slice.wants) {
      if (last.data() == nullptr || w.place.file.data() != last.data() || w.place.file.size() != last.size()) {
        auto [it, added] = file_ix.try_emplace(w.place.file, by_file.size());
        if (added) by_file.emplace_back();
        last = w.place.file;
        last_ix = it->second;
      }
      by_file[last_ix].emplace_back(&slice, &w);
    }
  }
  // The files are read into a few buffers handed from task to task, each
  // as large as the largest file it held: a fresh text per file, of every
  // size and freed on whichever thread, leaves tens of megabytes idle in the
  // threads' heaps once the search is done.
  std::mutex spare_lock;
  std::vector<std::unique_ptr<SourceFile>> spare;
  tarv_core::pool::par_map_ordered(by_file, [&](const std::vector<std::pair<SpanSlice*, const SpanWant*>>& wants) {
    std::unique_ptr<SourceFile> held;
    {
      const std::lock_guard<std::mutex> lock(spare_lock);
      if (!spare.empty()) {
        held = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (!held) held = std::make_unique<SourceFile>();
    SourceFile& file = *held;
    file.line_starts.clear();
    file.lines_ready = false;
    file.long_lines.clear();
    // A file that cannot be read has no spans found.
    const bool read = source.read_into(repo, wants.front().second->place.file, file.text);
    // A text the build read is compared with the file once: while the two
    // are the same, a slice of it stands in the file where it stands in the
    // text, and is not compared with the file again. A file's nodes mostly
    // slice one text, so the last one compared answers them.
    const std::string* last_shared = nullptr;
    bool last_same = false;
    // A span found just before holds the same bytes when it starts at the
    // same place and is as long: the cells that name one text come one after
    // the other, and its bytes are hashed once for all of them.
    FoundAt last_found;
    for (const auto& [slice, w] : read ? std::span(wants) : std::span(wants).first(0)) {
      for (size_t k = w->first; k < w->first + w->count; ++k) {
        const CodeWant& want = slice->cells[k];
        const std::string_view code = want.code;
        if (want.shared && want.shared != last_shared) {
          last_shared = want.shared;
          last_same = *want.shared == file.text;
        }
        const std::optional<uint64_t> at =
            want.shared && last_same
                ? file.find_on_line(w->place.line, code, static_cast<uint64_t>(code.data() - want.shared->data()))
                : file.find_on_line(w->place.line, code);
        // Only the place and the hash are kept: the payload names the file
        // by its number, so no copy of the path is made per span.
        if (!at) continue;
        if (!last_found.found || last_found.start != *at || last_found.end - last_found.start != code.size()) {
          const CodeSpan span = CodeSpan::of(std::string_view(), *at, code);
          last_found = FoundAt{span.start, span.end, span.xxh64, true};
        }
        slice->spans[k] = last_found;
      }
    }
    const std::lock_guard<std::mutex> lock(spare_lock);
    spare.push_back(std::move(held));
    return true;
  });
  return search;
}

// The cells' texts were taken by the search: the nodes are not read again.
SpanPlan number_spans(SpanSearch search, std::span<const tarv_core::Node> /*nodes*/, Interner& interner) {
  std::vector<SpanSlice> slices;
  if (search.found_) slices = std::move(search.found_->slices);
  // The paths are numbered in node order, as one pass meeting each found
  // span would number them (a run of one file's nodes asks once); the
  // payloads are then made slice by slice on the pool, each slice into an
  // arena of its own, which its overrides point into once it is complete.
  std::vector<std::vector<uint64_t>> file_of(slices.size());
  std::optional<std::string_view> last;
  uint64_t last_ix = 0;
  for (size_t s = 0; s < slices.size(); ++s) {
    file_of[s].reserve(slices[s].wants.size());
    for (const SpanWant& w : slices[s].wants) {
      const auto spans = std::span<const FoundAt>(slices[s].spans).subspan(w.first, w.count);
      const bool found = std::any_of(spans.begin(), spans.end(), [](const FoundAt& sp) { return sp.found; });
      if (found && (!last || *last != w.place.file)) {
        last_ix = interner.ix(w.place.file);
        last = w.place.file;
      }
      file_of[s].push_back(found ? last_ix : 0);
    }
  }
  struct Made {
    container::CellOverrides overrides;
    SpanCounts counts;
    bool too_large = false;
  };
  std::vector<size_t> order(slices.size());
  for (size_t s = 0; s < order.size(); ++s) order[s] = s;
  std::vector<Made> made = tarv_core::pool::par_map_ordered(order, [&](size_t s) {
    SpanSlice& slice = slices[s];
    Made out;
    out.counts.inline_ = slice.inline_;
    size_t found_count = 0;
    for (const FoundAt& found : slice.spans) found_count += found.found;
    out.overrides.places.reserve(found_count);
    out.overrides.bytes.reserve(found_count * 16);  // a typical span's bytes
    for (size_t i = 0; i < slice.wants.size(); ++i) {
      const SpanWant& w = slice.wants[i];
      for (size_t k = w.first; k < w.first + w.count; ++k) {
        const FoundAt& found = slice.spans[k];
        if (!found.found) {
          ++out.counts.inline_;
          continue;
        }
        char buffer[CodeSpan::kEncodedMax];
        const std::string_view payload =
            CodeSpan::encode_to(buffer, file_of[s][i], found.start, found.end, found.xxh64);
        const CodeWant& cell = slice.cells[k];
        out.counts.saved_bytes += static_cast<int64_t>(cell.code.size()) - static_cast<int64_t>(payload.size());
        out.too_large = out.too_large || !out.overrides.add(w.node, cell.cell, payload);
        ++out.counts.spanned;
      }
    }
    // Held at its size until joined.
    out.overrides.places.shrink_to_fit();
    out.overrides.bytes.shrink_to_fit();
    std::vector<SpanWant>().swap(slice.wants);
    std::vector<CodeWant>().swap(slice.cells);
    std::vector<FoundAt>().swap(slice.spans);
    return out;
  });
  SpanPlan plan;
  std::vector<container::CellOverrides> parts;
  parts.reserve(made.size());
  for (Made& m : made) {
    plan.counts.inline_ += m.counts.inline_;
    plan.counts.spanned += m.counts.spanned;
    plan.counts.saved_bytes += m.counts.saved_bytes;
    plan.too_large = plan.too_large || m.too_large;
    parts.push_back(std::move(m.overrides));
  }
  made.clear();
  plan.too_large = plan.too_large || !container::CellOverrides::join(parts, plan.overrides);
  return plan;
}

SpanCounts span_nodes_code(std::vector<tarv_core::Node>& nodes, const CodeSource& source, tarv_core::RepoId repo,
                           Interner& interner) {
  const SpanPlan plan = plan_spans(nodes, source, repo, interner);
  const container::CellOverrides& o = plan.overrides;
  for (size_t i = 0; i < o.size(); ++i)
    nodes[o.places[i].record].cells[o.places[i].cell].payload = CellPayload::bytes(o.bytes_of(i));
  return plan.counts;
}

namespace {

// A span CODE cell and the span its bytes name. The path is a view into the
// strings table, which outlives the decoding: a span holds no heap of its
// own while the files are read.
struct Found {
  Cell* cell;
  std::string_view file;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t xxh64 = 0;

  CodeSpan span() const { return CodeSpan{std::string(file), start, end, xxh64}; }
};
using Decoded = std::variant<std::vector<Found>, error::StoreError>;

bool is_span_cell(tarv_core::CellTypeId type, tarv_core::PayloadKind kind, std::string_view data) {
  return type == tarv_code_domain::cell_type::CODE && kind == tarv_core::PayloadKind::Bytes && !data.empty() &&
         static_cast<uint8_t>(data[0]) == kSpanTag;
}

// The file index whose path was last seen to stay inside the repository,
// and that path: a file's nodes come one after another, so its path is
// looked up and checked once rather than once per span.
struct KnownFile {
  std::optional<uint64_t> index;
  std::string_view path;
};

// The span of node `i`'s span CODE cell `c` with bytes `data`, added to
// `found`. A well-formed span of the known file is read in place; any other
// goes through the span decoder, which checks its path and names its fault.
std::optional<error::StoreError> add_span(std::vector<Found>& found, Cell& c, std::string_view data,
                                          const ArchivedStringTable& table, size_t i, const tarv_core::Node& node,
                                          KnownFile& known) {
  if (known.index) {
    size_t at = 1;
    uint64_t index = 0, start = 0, len = 0;
    if (quick_varint(data, at, index) && index == *known.index && quick_varint(data, at, start) &&
        quick_varint(data, at, len) && start <= UINT64_MAX - len && data.size() - at == 8) {
      uint64_t hash = 0;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&hash, data.data() + at, sizeof hash);
      } else {
        for (int b = 0; b < 8; ++b) hash |= static_cast<uint64_t>(static_cast<uint8_t>(data[at + b])) << (8 * b);
      }
      found.push_back({&c, known.path, start, start + len, hash});
      return std::nullopt;
    }
  }
  auto span = CodeSpan::decode_ref(data, table.size(), [&](uint64_t ix) { return table.lookup(ix); }, &known.index);
  if (const std::string* err = std::get_if<std::string>(&span))
    return error::StoreError::corrupt(fmt::format("CODE span of node {} ({}): {}", i, node.id.value, *err));
  const SpanRef& decoded = std::get<SpanRef>(span);
  known.path = decoded.file;
  found.push_back({&c, decoded.file, decoded.start, decoded.end, decoded.xxh64});
  return std::nullopt;
}

// Which of one file's spans the file's text still holds: in range, the
// bytes the span's hash names, and UTF-8. All the spans of a file in a shard
// were found in one reading of it, so a span that lies inside another the
// text holds is held too, bar its ends falling inside a character: only the
// spans no held span covers are hashed and checked for UTF-8. A file's spans
// nest (the file's own, its types, their methods), and hashing each would
// hash the inner text once per level. A span whose bytes changed lies inside
// no held span, since its cover's bytes changed with it, and is refused by
// its own hash. Spans that overlap without nesting are each hashed, so what
// one file's spans may have hashed is bounded by the file's size: real spans
// hash the file about once (the file's own span covers the rest), and the
// spans past the bound are left unproven, to come back unresolved.
constexpr uint64_t kHashedPerByte = 64;
constexpr uint64_t kHashedSlack = uint64_t{1} << 20;

struct SpanProof {
  std::vector<uint32_t> by_start;  // span indices, outer spans before the spans they cover
  std::vector<uint8_t> held;       // by span index

  void check(std::string_view text, std::span<const Found* const> spans) {
    by_start.resize(spans.size());
    for (uint32_t k = 0; k < by_start.size(); ++k) by_start[k] = k;
    std::sort(by_start.begin(), by_start.end(), [&](uint32_t a, uint32_t b) {
      const Found& x = *spans[a];
      const Found& y = *spans[b];
      if (x.start != y.start) return x.start < y.start;
      if (x.end != y.end) return x.end > y.end;
      return a < b;
    });
    held.assign(spans.size(), 0);
    // Of the held spans met so far, the one reaching furthest: in order of
    // starts, a span lies inside some held span exactly when it lies inside
    // this one. Its bytes are UTF-8, so a place inside it starts a
    // character unless its byte continues one.
    bool covered = false;
    uint64_t cover_start = 0;
    uint64_t cover_end = 0;
    const auto starts_char = [&](uint64_t at) {
      return at == cover_start || at == cover_end || (static_cast<uint8_t>(text[at]) & 0xC0) != 0x80;
    };
    uint64_t may_hash = kHashedPerByte * text.size() + kHashedSlack;
    for (const uint32_t k : by_start) {
      const Found& f = *spans[k];
      // An empty span costs nothing to hash and proves nothing.
      if (covered && f.start < f.end && f.start >= cover_start && f.end <= cover_end) {
        held[k] = starts_char(f.start) && starts_char(f.end);
        continue;
      }
      if (f.end < f.start || f.end > text.size() || f.end - f.start > may_hash) continue;
      may_hash -= f.end - f.start;
      const std::string_view bytes = text.substr(f.start, f.end - f.start);
      if (tarv_code_domain::code_span::xxh64(bytes) != f.xxh64 || !tarv_core::unicode::is_valid_utf8(bytes)) continue;
      held[k] = 1;
      if (!covered || f.end > cover_end) {
        covered = true;
        cover_start = f.start;
        cover_end = f.end;
      }
    }
  }
};

// A span names its file by a table index of a few bytes, and a span that
// cannot be re-read is handed back in its JSON form, path and all: the spans
// of one file may spell only so much JSON, each credited the smallest
// payload a span takes (a tag, three one-byte varints, the hash), so what a
// file's spans may spend depends on their count alone. Even a 4 KiB path
// spells under four hundred bytes for each stored byte.
constexpr uint64_t kLeastSpan = 12;

// Every found span back to text, file by file: each file is read, its texts
// put back and its bytes freed in one task, so only the files in flight are
// held and a thread's next read reuses the memory of its last. Each file is
// read once, and `source` is read from several threads at once.
error::StoreResult<CodeLoadCounts> rehydrate(const std::vector<Decoded>& decoded, const CodeSource* source,
                                             tarv_core::RepoId repo) {
  for (const Decoded& d : decoded)
    if (const auto* err = std::get_if<error::StoreError>(&d)) return *err;
  // The spans are grouped by file in one pass (a file's spans keep their
  // node order), without sorting them by their paths.
  // A file's spans mostly come one after another, each path a view of the
  // same table entry: a run of them is grouped without hashing the path.
  absl::flat_hash_map<std::string_view, uint32_t> file_ix;
  std::vector<uint32_t> group_of;
  std::vector<size_t> sizes;
  size_t spans = 0;
  for (const Decoded& d : decoded) spans += std::get<std::vector<Found>>(d).size();
  group_of.reserve(spans);
  std::string_view last;
  uint32_t last_group = 0;
  for (const Decoded& d : decoded)
    for (const Found& f : std::get<std::vector<Found>>(d)) {
      if (sizes.empty() || f.file.data() != last.data() || f.file.size() != last.size()) {
        auto [it, fresh] = file_ix.try_emplace(f.file, static_cast<uint32_t>(sizes.size()));
        if (fresh) sizes.push_back(0);
        last = f.file;
        last_group = it->second;
      }
      ++sizes[last_group];
      group_of.push_back(last_group);
    }
  std::vector<std::pair<size_t, size_t>> groups;
  groups.reserve(sizes.size());
  size_t at = 0;
  for (size_t n : sizes) {
    groups.emplace_back(at, at);
    at += n;
  }
  std::vector<const Found*> order(at);
  size_t k = 0;
  for (const Decoded& d : decoded)
    for (const Found& f : std::get<std::vector<Found>>(d)) order[groups[group_of[k++]].second++] = &f;
  struct Counted {
    CodeLoadCounts counts;
    bool overspent = false;
  };
  const std::vector<Counted> counted =
      tarv_core::pool::par_map_ordered(groups, [&](const std::pair<size_t, size_t>& g) {
        // The file's text is read once and shared by the cells that slice
        // it; it lives as long as one of them does.
        tarv_core::SharedText file;
        if (source)
          if (std::optional<std::string> read = source->read(repo, order[g.first]->file))
            file = tarv_core::make_shared_text(std::move(*read));
        Counted out;
        SpellAllowance budget;
        budget.earn(kLeastSpan * (g.second - g.first));
        thread_local SpanProof proof;
        const std::span<const Found* const> spans = std::span(order).subspan(g.first, g.second - g.first);
        if (file) proof.check(*file, spans);
        for (size_t i = 0; i < spans.size(); ++i) {
          const Found& f = *spans[i];
          if (file && proof.held[i]) {
            f.cell->payload = CellPayload::slice(tarv_core::PayloadKind::Text, file, static_cast<size_t>(f.start),
                                                 static_cast<size_t>(f.end - f.start));
            ++out.counts.rehydrated;
            continue;
          }
          // The path alone is shorter than its JSON: a payload that could not
          // be afforded is refused before it is made.
          if (!budget.affords(f.file.size())) {
            out.overspent = true;
            break;
          }
          f.cell->payload = f.span().to_payload();
          if (!budget.spend(f.cell->payload.size())) {
            out.overspent = true;
            break;
          }
          ++out.counts.unresolved;
        }
        return out;
      });
  CodeLoadCounts counts;
  for (const Counted& c : counted) {
    if (c.overspent) return error::StoreError::corrupt("CODE spans of one file spell more than their cells could hold");
    counts.rehydrated += c.counts.rehydrated;
    counts.unresolved += c.counts.unresolved;
  }
  return counts;
}

}  // namespace

error::StoreResult<CodeLoadCounts> expand_code_spans(std::vector<tarv_core::Node>& nodes,
                                                     const ArchivedStringTable& table, const CodeSource* source,
                                                     tarv_core::RepoId repo) {
  // The spans are decoded slice by slice on the pool, then put back.
  std::vector<Decoded> decoded = chunks::map_slices(nodes.size(), [&](size_t b, size_t e) -> Decoded {
    std::vector<Found> found;
    KnownFile known;
    for (size_t i = b; i < e; ++i)
      for (Cell& c : nodes[i].cells)
        if (is_span_cell(c.cell_type, c.payload.kind, c.payload.view()))
          if (auto err = add_span(found, c, c.payload.view(), table, i, nodes[i], known)) return *err;
    return found;
  });
  return rehydrate(decoded, source, repo);
}

error::StoreResult<NodesWithCode> owned_nodes_expanded(const container::ArchivedContainer& core,
                                                       const ArchivedStringTable& table, const CodeSource* source,
                                                       const std::function<void()>& records_read) {
  // The records are copied slice by slice on the pool; a span cell's bytes
  // are decoded where they lie instead of being copied first.
  NodesWithCode out;
  // Sized once under huge pages: a few faults for the whole list instead of
  // one per page.
  tarv_core::huge_pages::resize_on_huge_pages(out.nodes, core.node_count());
  std::vector<Decoded> decoded = chunks::map_slices(out.nodes.size(), [&](size_t b, size_t e) -> Decoded {
    std::vector<Found> found;
    found.reserve(e - b);
    KnownFile known;
    RunSpeller speller;
    for (size_t i = b; i < e; ++i) {
      const tarv_core::ArchivedNode a = core.node(i);
      tarv_core::Node& n = out.nodes[i];
      n.id = a.id();
      n.repo = a.repo();
      n.confidence = a.confidence();
      const tarv_core::ArchivedList cells = a.cells();
      n.cells.reserve(cells.count);
      for (uint32_t k = 0; k < cells.count; ++k) {
        const tarv_core::ArchivedCell cell = a.cell(k);
        const tarv_core::PayloadKind kind = cell.kind();
        const std::string_view data = cell.data();
        // The payload is moved into the list's cell, not assigned over an
        // empty one.
        const tarv_core::CellTypeId type = cell.cell_type();
        if (!is_span_cell(type, kind, data)) {
          n.cells.push_back(Cell{type, speller.payload(type, kind, data)});
          continue;
        }
        n.cells.push_back(Cell{type, CellPayload(kind, std::string())});
        if (auto err = add_span(found, n.cells.back(), data, table, i, n, known)) return *err;
      }
    }
    return found;
  });
  if (records_read) records_read();
  load_clock::Phase phase("nodes.rehydrate");
  auto counts = rehydrate(decoded, source, core.repo());
  if (!counts) return counts.error();
  out.counts = counts.value();
  return out;
}

error::StoreResult<CodeLoadCounts> expand_file_code_spans(const container::MmapContainer& file,
                                                          std::vector<tarv_core::Node>& nodes,
                                                          const CodeSource* source, tarv_core::RepoId repo) {
  auto table = file_strings(file);
  if (!table) return table.error();
  return expand_code_spans(nodes, table.value(), source, repo);
}

}  // namespace tarv_store::code_section
