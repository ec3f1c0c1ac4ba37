// The name index and its trigram lists as the stored file holds them:
// read back against the locator's rows, and written from the indexes
// the graph holds or, for the trigrams, straight from the rows.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>

#include "core/src/pool.h"
#include "engine/src/answers/find_index.h"
#include "engine/src/answers/stored.h"

namespace tarv_engine::find {

namespace {

namespace stored = answers::stored;

}  // namespace

// ---- the stored forms ----------------------------------------------------------
//
// The name index as what the locator's rows do not give: the distinct name
// count, per row whether it declares and per distinct name its byte mask
// (both read where they lie in the file), per row how many bytes its qname
// has past its characters (or the character counts) and its degree (a
// varint); per distinct name its row count, then each name's rows
// ascending, as gaps. The degrees and the gaps come with where each of
// their blocks starts. A distinct name is the name of its first row, and a
// row's kind is the locator row's. The trigram lists are packed (below). Both are read
// against the locator's rows, and only when those come from the same file.

namespace {


template <typename T>
bool read_in_place(stored::Reader& r, List<T>& out, size_t n) {
  const auto items = r.array<T>();
  if (!r.ok() || items.size() != n) return false;
  out.view = items;
  return true;
}

// How the rows' qname characters are stored: as the bytes each qname has
// past its characters, when every qname has fewer than 256 of them, else as
// they are.
enum : uint64_t { kCharsShort = 0, kCharsCounted = 1 };
// The degrees and the names' rows are kept with where each block of this
// many rows (or names) starts in their bytes, so that blocks read side by side.
constexpr size_t kListBlock = 4096;

// `n` varints of `in`, each at most `most(i)`, into `out`, using `in` exactly.
template <typename T, typename Most>
bool read_varints(std::string_view in, size_t n, std::vector<T>& out, Most&& most) {
  out.resize(n);
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    if (!stored::take_varint(in, at, v) || v > most(i)) return false;
    out[i] = static_cast<T>(v);
  }
  return at == in.size();
}

}  // namespace

std::optional<FindIndex> find_from_stored(const MergedGraph& graph,
                                          std::shared_ptr<const answers::LocatorIndex> locator) {
  auto s = stored::section(graph, stored::kFindSection);
  if (!s || !locator->backing) return std::nullopt;
  stored::Reader r(s->bytes);
  FindIndex ix;
  const auto& rows = locator->names;
  const size_t n = rows.size();
  const uint64_t distinct = r.u64();
  if (!r.ok() || distinct > n || !read_in_place(r, ix.declaration, n) || !read_in_place(r, ix.name_masks, distinct))
    return std::nullopt;
  const uint64_t chars_how = r.u64();
  std::span<const uint8_t> short_of;
  if (chars_how == kCharsShort) {
    short_of = r.array<uint8_t>();
    if (short_of.size() != n) return std::nullopt;
  } else if (chars_how != kCharsCounted || !read_in_place(r, ix.qname_chars, n)) {
    return std::nullopt;
  }
  const auto degree_at = r.array<uint64_t>();
  const std::string_view degrees = r.text(), counts = r.text();
  const auto gaps_at = r.array<uint64_t>();
  const std::string_view gaps = r.text();
  const size_t row_blocks = (n + kListBlock - 1) / kListBlock, name_blocks = (distinct + kListBlock - 1) / kListBlock;
  if (!r.done() || degree_at.size() != row_blocks + 1 || gaps_at.size() != name_blocks + 1 ||
      degree_at.back() != degrees.size() || gaps_at.back() != gaps.size())
    return std::nullopt;
  // Each name's row count, at least one, and every row once between them.
  std::vector<uint32_t>& offsets = ix.name_offsets.own;
  if (!read_varints(counts, distinct, offsets, [&](size_t) { return n; })) return std::nullopt;
  offsets.push_back(0);
  uint64_t total = 0;
  for (size_t i = 0; i < distinct; ++i) {
    const uint32_t c = offsets[i];
    if (c == 0 || c > n - total) return std::nullopt;
    offsets[i] = static_cast<uint32_t>(total);
    total += c;
  }
  if (total != n) return std::nullopt;
  offsets[distinct] = static_cast<uint32_t>(n);
  if (chars_how == kCharsShort) ix.qname_chars.own.resize(n);
  ix.kind.own.resize(n);
  ix.degree.own.resize(n);
  ix.name_rows.own.resize(n);
  ix.names.resize(distinct);
  ix.names_lower.resize(distinct);
  // Blocks of rows and blocks of names, side by side.
  std::vector<std::pair<bool, size_t>> tasks;  // (names, block)
  for (size_t b = 0; b < row_blocks; ++b) tasks.emplace_back(false, b);
  for (size_t b = 0; b < name_blocks; ++b) tasks.emplace_back(true, b);
  const std::vector<int> ok = tarv_core::pool::par_map_ordered(tasks, [&](const std::pair<bool, size_t>& t) -> int {
    const size_t b = t.second;
    if (!t.first) {
      const size_t first = b * kListBlock, last = std::min(n, first + kListBlock);
      if (degree_at[b] > degree_at[b + 1] || degree_at[b + 1] > degrees.size()) return 0;
      const std::string_view mine = degrees.substr(degree_at[b], degree_at[b + 1] - degree_at[b]);
      size_t at = 0;
      for (size_t i = first; i < last; ++i) {
        if (!stored::take_varint(mine, at, ix.degree.own[i])) return 0;
        ix.kind.own[i] = rows[i].kind ? rows[i].kind->value : kNoKind;
        if (short_of.empty()) continue;
        if (short_of[i] > rows[i].qname.size()) return 0;
        ix.qname_chars.own[i] = rows[i].qname.size() - short_of[i];
      }
      return at == mine.size() ? 1 : 0;
    }
    // Each name's rows ascending and below the row count.
    const size_t first = b * kListBlock, last = std::min<size_t>(distinct, first + kListBlock);
    if (gaps_at[b] > gaps_at[b + 1] || gaps_at[b + 1] > gaps.size()) return 0;
    const std::string_view mine = gaps.substr(gaps_at[b], gaps_at[b + 1] - gaps_at[b]);
    size_t at = 0;
    for (size_t i = first; i < last; ++i) {
      uint64_t row = 0;
      for (uint32_t k = offsets[i]; k < offsets[i + 1]; ++k) {
        uint64_t gap = 0;
        if (!stored::take_varint(mine, at, gap) || (k > offsets[i] && gap == 0) || gap >= n - row) return 0;
        row += gap;
        ix.name_rows.own[k] = static_cast<uint32_t>(row);
      }
      const answers::NameRow& row_of = rows[ix.name_rows.own[offsets[i]]];
      ix.names[i] = row_of.name;
      ix.names_lower[i] = row_of.name_lower;
    }
    return at == mine.size() ? 1 : 0;
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  if (chars_how == kCharsShort) ix.qname_chars.seal();
  ix.degree.seal();
  ix.kind.seal();
  ix.name_offsets.seal();
  ix.name_rows.seal();
  ix.backing = std::move(s->owner);
  ix.locator = std::move(locator);
  return ix;
}

namespace {

// The trigram lists are stored as the buckets that hold rows, as steps (the
// first bucket, then the distance to each next), with each one's row count;
// then each list as its runs of consecutive rows. A run is its skip (the
// rows left out before it: from row 0 for a list's first run, else from the
// row after the one that ended the run before, which no list holds) and its
// length less one, the two in streams of varints of their own so that each
// compresses on its own. Where each block of buckets starts in both streams
// lets the blocks be read side by side.
constexpr size_t kGramBlock = 4096;

// Trigrams of the rows' qnames, repeats included: no list of a sound file
// holds more rows between them.
uint64_t gram_room(const std::vector<answers::NameRow>& rows) {
  uint64_t room = 0;
  for (const answers::NameRow& r : rows) room += r.qname_lower.size() < 3 ? 0 : r.qname_lower.size() - 2;
  return room;
}

}  // namespace

std::optional<GramIndex> grams_from_stored(const MergedGraph& graph, const answers::LocatorIndex& locator) {
  auto s = stored::section(graph, stored::kGramSection);
  if (!s || !locator.backing) return std::nullopt;
  stored::Reader r(s->bytes);
  const uint64_t held_count = r.u64();
  const std::string_view held = r.text();
  const std::string_view counts = r.text();
  const auto skips_at = r.array<uint64_t>();
  const auto lens_at = r.array<uint64_t>();
  const std::string_view skips = r.text();
  const std::string_view lens = r.text();
  const size_t buckets = size_t{1} << kGramBits;
  const size_t blocks = (buckets + kGramBlock - 1) / kGramBlock;
  if (!r.done() || held_count > held.size() || held_count > counts.size() || skips_at.size() != blocks + 1 ||
      lens_at.size() != blocks + 1 || skips_at.back() != skips.size() || lens_at.back() != lens.size())
    return std::nullopt;
  const uint32_t n = static_cast<uint32_t>(locator.names.size());
  // Each held bucket's rows, then where each bucket's rows start.
  std::vector<uint32_t> row_starts(buckets + 1, 0);
  size_t held_at = 0, counts_at = 0;
  uint64_t g = 0;
  for (uint64_t i = 0; i < held_count; ++i) {
    uint64_t step = 0, count = 0;
    if (!stored::take_varint(held, held_at, step) || !stored::take_varint(counts, counts_at, count) ||
        (i > 0 && step == 0) || step >= buckets - g || count == 0 || count > n)
      return std::nullopt;
    g += step;
    row_starts[g + 1] = static_cast<uint32_t>(count);
  }
  if (held_at != held.size() || counts_at != counts.size()) return std::nullopt;
  const uint64_t room = gram_room(locator.names);
  uint64_t total = 0;
  for (size_t i = 0; i < buckets; ++i) {
    total += row_starts[i + 1];
    if (total > room || total > UINT32_MAX) return std::nullopt;
    row_starts[i + 1] = static_cast<uint32_t>(total);
  }
  GramIndex ix;
  ix.run_offsets.assign(buckets + 1, 0);
  std::vector<size_t> starts(blocks);
  for (size_t b = 0; b < blocks; ++b) starts[b] = b;
  // Each block's lists, read twice: first checked and their runs counted
  // (every run within the rows and within its list's count, the counts
  // filled exactly, and the block's bytes used exactly), then placed.
  auto read_block = [&](size_t b, bool place) -> bool {
    if (skips_at[b] > skips_at[b + 1] || lens_at[b] > lens_at[b + 1]) return false;
    const std::string_view skip_in = skips.substr(0, skips_at[b + 1]), len_in = lens.substr(0, lens_at[b + 1]);
    size_t skip_at = skips_at[b], len_at = lens_at[b];
    for (size_t g = b * kGramBlock; g < std::min(buckets, (b + 1) * kGramBlock); ++g) {
      uint64_t from = 0;
      uint32_t runs = 0, next = place ? ix.run_offsets[g] : 0;
      for (uint32_t k = row_starts[g]; k < row_starts[g + 1]; ++runs) {
        uint64_t skip = 0, len = 0;
        if (!stored::take_varint(skip_in, skip_at, skip) || !stored::take_varint(len_in, len_at, len)) return false;
        if (from > n || skip >= n - from || len >= row_starts[g + 1] - k || len >= n - from - skip) return false;
        const uint32_t first = static_cast<uint32_t>(from + skip), end = first + static_cast<uint32_t>(len) + 1;
        if (place) ix.runs[next++] = GramRun{first, end};
        k += end - first;
        from = uint64_t{end} + 1;
      }
      if (!place) ix.run_offsets[g + 1] = runs;
    }
    return skip_at == skips_at[b + 1] && len_at == lens_at[b + 1];
  };
  auto ok = tarv_core::pool::par_map_ordered(starts, [&](size_t b) -> int { return read_block(b, false) ? 1 : 0; });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  for (size_t i = 0; i < buckets; ++i) ix.run_offsets[i + 1] += ix.run_offsets[i];
  stored::resize_on_huge_pages(ix.runs, ix.run_offsets.back());
  tarv_core::pool::par_map_ordered(starts, [&](size_t b) -> int { return read_block(b, true) ? 1 : 0; });
  return ix;
}

}  // namespace tarv_engine::find

namespace tarv_engine::answers {

void stored::write_find(const MergedGraph& graph, Writer& w, Making& m) {
  auto ix = graph.derived().ready<find::FindIndex>(std::string(find::kFindKey), graph.shape());
  if (!ix) {
    ix = std::make_shared<const find::FindIndex>(find::made_find_index(graph, locator_of(graph, m)));
    m.built = true;
  }
  const std::vector<NameRow>& rows = ix->locator->names;
  const size_t n = ix->names.size();
  if (rows.size() != ix->qname_chars.size()) throw std::length_error("a name index of other rows");
  std::vector<uint8_t> short_of(rows.size());
  bool short_fits = true;
  for (size_t r = 0; r < rows.size() && short_fits; ++r) {
    const uint64_t past = rows[r].qname.size() - ix->qname_chars[r];
    short_fits = ix->qname_chars[r] <= rows[r].qname.size() && past < 256;
    short_of[r] = static_cast<uint8_t>(past);
  }
  // The degrees and the names' rows made side by side.
  std::string degrees, counts, gaps;
  std::vector<uint64_t> degree_at, gaps_at;
  const std::vector<int> parts = {0, 1};
  tarv_core::pool::par_map_ordered(parts, [&](int part) {
    if (part == 0) {
      degrees.reserve(rows.size() * 2);
      for (size_t r = 0; r < rows.size(); ++r) {
        if (r % find::kListBlock == 0) degree_at.push_back(degrees.size());
        put_varint(degrees, ix->degree[r]);
      }
      degree_at.push_back(degrees.size());
    } else {
      counts.reserve(n);
      gaps.reserve(rows.size() * 2);
      for (size_t i = 0; i < n; ++i) {
        if (i % find::kListBlock == 0) gaps_at.push_back(gaps.size());
        put_varint(counts, ix->name_offsets[i + 1] - ix->name_offsets[i]);
        uint32_t previous = 0;
        for (uint32_t k = ix->name_offsets[i]; k < ix->name_offsets[i + 1]; ++k) {
          put_varint(gaps, ix->name_rows[k] - previous);
          previous = ix->name_rows[k];
        }
      }
      gaps_at.push_back(gaps.size());
    }
    return 0;
  });
  w.reserve(8 * 18 + ix->declaration.size() + ix->name_masks.size() * 8 + rows.size() * 8 + degrees.size() +
            counts.size() + gaps.size() + (degree_at.size() + gaps_at.size()) * 8);
  w.u64(n);
  w.array<uint8_t>(ix->declaration);
  w.array<uint64_t>(ix->name_masks);
  w.u64(short_fits ? find::kCharsShort : find::kCharsCounted);
  if (short_fits) w.array<uint8_t>(short_of);
  else w.array<uint64_t>(ix->qname_chars);
  w.array<uint64_t>(degree_at);
  w.text(degrees);
  w.text(counts);
  w.array<uint64_t>(gaps_at);
  w.text(gaps);
}

namespace {

using stored::put_varint;

// How hard the section is packed, and in blocks of how many bytes.
constexpr int kGramPackLevel = 4;
constexpr uint64_t kGramPackBlock = uint64_t{256} << 10;

// One block of buckets' runs, in the section's two streams.
struct GramBlock {
  std::string skips, lens;
};

// Appends one list's runs, in order: each run's skip from the row after the
// run before (row 0 for the first) and its length less one.
struct RunWriter {
  GramBlock& out;
  uint64_t from = 0;
  void run(uint32_t first, uint32_t end) {
    put_varint(out.skips, first - from);
    put_varint(out.lens, end - first - 1);
    from = uint64_t{end} + 1;
  }
};

// The section from the buckets that hold rows (ascending), their row counts
// and each block of buckets' runs, which it lets go as it copies them.
void write_gram_section(stored::Writer& w, std::span<const uint32_t> held, std::span<const uint32_t> held_counts,
                        std::vector<GramBlock>& made) {
  std::string steps, counts;
  uint32_t previous = 0;
  for (size_t i = 0; i < held.size(); ++i) {
    put_varint(steps, held[i] - previous);
    previous = held[i];
    put_varint(counts, held_counts[i]);
  }
  std::vector<uint64_t> skips_at{0}, lens_at{0};
  for (const GramBlock& b : made) {
    skips_at.push_back(skips_at.back() + b.skips.size());
    lens_at.push_back(lens_at.back() + b.lens.size());
  }
  w.reserve(8 * 9 + steps.size() + counts.size() + (skips_at.size() + lens_at.size()) * 8 + skips_at.back() +
            lens_at.back());
  // The runs are few bytes for the rows they give: packed harder, in blocks
  // small enough to pack side by side.
  w.pack_harder(kGramPackLevel, kGramPackBlock);
  w.u64(held.size());
  w.text(steps);
  w.text(counts);
  w.array<uint64_t>(skips_at);
  w.array<uint64_t>(lens_at);
  for (const bool skips : {true, false}) {
    w.u64(skips ? skips_at.back() : lens_at.back());
    for (GramBlock& b : made) {
      std::string& part = skips ? b.skips : b.lens;
      if (!part.empty()) std::memcpy(w.grow(part.size()), part.data(), part.size());
      std::string().swap(part);
    }
    w.pad();
  }
}

// What one chunk of rows holds in one bucket that some row's qname falls
// in: its rows there, its first run once a later one began, the runs
// between as (skip, length less one) pairs, and its last run, open while
// the chunk is read. Joined in chunk order, a chunk's first run may carry
// on the run the chunks before it ended with; the runs between it and the
// last one stand as they are.
struct InBucket {
  uint32_t first = find::kNoRow, first_end = 0;
  uint32_t open = find::kNoRow, open_end = 0;
  uint32_t closed_end = 0;  // where the run before the open one ended
  uint32_t count = 0;
  std::string between;
};

// The bytes `a` and `b` start with alike.
size_t common_prefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, sizeof x);
    std::memcpy(&y, b.data() + i, sizeof y);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
      break;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// `f(bucket)` for the trigrams of the qnames of rows [from, to), every
// bucket among them at least once: a row's trigrams within the bytes its
// qname starts with alike with the row before's are that row's too, and
// are left out (neighbouring qnames mostly share their package's path).
template <typename F>
void each_gram_met_in(const std::vector<answers::NameRow>& rows, uint32_t from, uint32_t to, F&& f) {
  for (uint32_t r = from; r < to; ++r) {
    const std::string_view q = rows[r].qname_lower;
    if (q.size() < 3) continue;
    // The trigram ending at byte i is the row before's when i is within
    // the shared bytes.
    const size_t start = std::max<size_t>(2, r > from ? common_prefix(q, rows[r - 1].qname_lower) : 0);
    const auto* b = reinterpret_cast<const unsigned char*>(q.data());
    uint32_t v = uint32_t{b[start - 2]} << 8 | b[start - 1];
    for (size_t i = start; i < q.size(); ++i) {
      v = (v << 8 | b[i]) & 0xFFFFFF;
      f((v * 2654435761u) >> (32 - find::kGramBits));
    }
  }
}

// Chunks of rows read side by side, and what they may hold between them
// (beside the runs themselves): a graph whose qnames fall in many buckets
// is read in fewer chunks.
constexpr size_t kMostChunks = 8;
constexpr size_t kChunksBytes = size_t{16} << 20;

// The section from the locator's rows, for a graph that holds no trigram
// index, without ever holding the index's row lists. The rows are read in
// chunks side by side on the pool: once for the buckets they fall in, which
// are far fewer than all buckets and are given places of their own; then
// once for each chunk's runs in each, which are joined per block of buckets
// on the pool, chunk after chunk.
void write_grams_from_rows(const std::vector<answers::NameRow>& rows, stored::Writer& w) {
  const size_t buckets = size_t{1} << find::kGramBits;
  const uint32_t n = static_cast<uint32_t>(rows.size());
  struct Chunk {
    uint32_t from = 0, to = 0;
    std::vector<InBucket> held;
  };
  std::vector<Chunk> chunks;
  std::vector<size_t> numbers;
  auto cut = [&](size_t count) {
    chunks.assign(std::max<size_t>(1, std::min<size_t>(count, n)), Chunk{});
    numbers.resize(chunks.size());
    for (size_t c = 0; c < chunks.size(); ++c) {
      chunks[c].from = static_cast<uint32_t>(uint64_t{n} * c / chunks.size());
      chunks[c].to = static_cast<uint32_t>(uint64_t{n} * (c + 1) / chunks.size());
      numbers[c] = c;
    }
  };
  // Each bucket's place among those some row falls in, in bucket order
  // (first marked 1 for met).
  std::vector<uint32_t> place(buckets, 0);
  cut(kMostChunks);
  tarv_core::pool::par_map_ordered(numbers, [&](size_t c) {
    each_gram_met_in(rows, chunks[c].from, chunks[c].to, [&](uint32_t g) {
      const std::atomic_ref<uint32_t> met(place[g]);
      if (met.load(std::memory_order_relaxed) == 0) met.store(1, std::memory_order_relaxed);
    });
    return 0;
  });
  std::vector<uint32_t> held_buckets;
  for (size_t g = 0; g < buckets; ++g) {
    if (place[g] == 0) {
      place[g] = find::kNoRow;
      continue;
    }
    place[g] = static_cast<uint32_t>(held_buckets.size());
    held_buckets.push_back(static_cast<uint32_t>(g));
  }
  const size_t d = held_buckets.size();
  cut(std::min(kMostChunks, kChunksBytes / (std::max<size_t>(d, 1) * sizeof(InBucket))));
  tarv_core::pool::par_map_ordered(numbers, [&](size_t i) {
    Chunk& c = chunks[i];
    c.held.assign(d, InBucket{});
    find::each_gram_in(rows, c.from, c.to, [&](uint32_t r, uint32_t g) {
      InBucket& b = c.held[place[g]];
      if (b.open != find::kNoRow) {
        if (b.open_end == r + 1) return;  // met in this row already
        ++b.count;
        if (b.open_end == r) {
          b.open_end = r + 1;
          return;
        }
        if (b.first == find::kNoRow) {
          b.first = b.open;
          b.first_end = b.open_end;
        } else {
          put_varint(b.between, b.open - b.closed_end - 1);
          put_varint(b.between, b.open_end - b.open - 1);
        }
        b.closed_end = b.open_end;
      } else {
        ++b.count;
      }
      b.open = r;
      b.open_end = r + 1;
    });
    return 0;
  });
  std::vector<uint32_t>().swap(place);
  // Each block's buckets joined, chunk after chunk.
  const size_t blocks = (buckets + find::kGramBlock - 1) / find::kGramBlock;
  std::vector<size_t> block_from(blocks + 1);
  for (size_t b = 0, s = 0; b <= blocks; ++b) {
    const size_t g = std::min(buckets, b * find::kGramBlock);
    while (s < d && held_buckets[s] < g) ++s;
    block_from[b] = s;
  }
  std::vector<uint32_t> held_counts(d, 0);
  std::vector<size_t> block_numbers(blocks);
  for (size_t b = 0; b < blocks; ++b) block_numbers[b] = b;
  std::vector<GramBlock> made = tarv_core::pool::par_map_ordered(block_numbers, [&](size_t block) {
    GramBlock out;
    for (size_t s = block_from[block]; s < block_from[block + 1]; ++s) {
      RunWriter runs{out};
      uint32_t run = find::kNoRow, run_end = 0;  // the run not written yet
      for (Chunk& c : chunks) {
        InBucket& b = c.held[s];
        if (b.open == find::kNoRow) continue;
        held_counts[s] += b.count;
        const bool more = b.first != find::kNoRow;
        const uint32_t first = more ? b.first : b.open, first_end = more ? b.first_end : b.open_end;
        if (run != find::kNoRow && run_end == first) {
          run_end = first_end;
        } else {
          if (run != find::kNoRow) runs.run(run, run_end);
          run = first;
          run_end = first_end;
        }
        if (!more) continue;
        runs.run(run, run_end);
        uint64_t skip = 0, len = 0;
        for (size_t at = 0; stored::take_varint(b.between, at, skip) && stored::take_varint(b.between, at, len);) {
          put_varint(out.skips, skip);
          put_varint(out.lens, len);
        }
        std::string().swap(b.between);
        runs.from = uint64_t{b.closed_end} + 1;
        run = b.open;
        run_end = b.open_end;
      }
      if (run != find::kNoRow) runs.run(run, run_end);
    }
    return out;
  });
  chunks.clear();
  write_gram_section(w, held_buckets, held_counts, made);
}

}  // namespace

void stored::write_grams(const MergedGraph& graph, Writer& w, Making& m) {
  auto ix = graph.derived().ready<find::GramIndex>(std::string(find::kGramKey), graph.shape());
  if (!ix) {
    m.built = true;
    return write_grams_from_rows(locator_of(graph, m)->names, w);
  }
  const size_t buckets = ix->run_offsets.size() - 1;
  const size_t blocks = (buckets + find::kGramBlock - 1) / find::kGramBlock;
  std::vector<size_t> starts(blocks);
  for (size_t b = 0; b < blocks; ++b) starts[b] = b;
  // Runs that meet (where a build cut the rows) are stored as one.
  std::vector<GramBlock> made = tarv_core::pool::par_map_ordered(starts, [&](size_t b) {
    GramBlock out;
    for (size_t g = b * find::kGramBlock; g < std::min(buckets, (b + 1) * find::kGramBlock); ++g) {
      RunWriter runs{out};
      const std::span<const find::GramRun> list = ix->bucket(static_cast<uint32_t>(g));
      for (size_t k = 0; k < list.size();) {
        const uint32_t first = list[k].first;
        uint32_t end = list[k++].end;
        while (k < list.size() && list[k].first == end) end = list[k++].end;
        runs.run(first, end);
      }
    }
    return out;
  });
  std::vector<uint32_t> held, held_counts;
  for (size_t g = 0; g < buckets; ++g) {
    uint32_t count = 0;
    for (const find::GramRun& r : ix->bucket(static_cast<uint32_t>(g))) count += r.end - r.first;
    if (count == 0) continue;
    held.push_back(static_cast<uint32_t>(g));
    held_counts.push_back(count);
  }
  write_gram_section(w, held, held_counts, made);
}

}  // namespace tarv_engine::answers
