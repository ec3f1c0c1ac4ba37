#include "engine/src/answers/find.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "engine/src/answers/scope.h"
#include "engine/src/answers/stored.h"
#include "engine/src/answers/warm.h"
#include "graph/src/view.h"

namespace tarv_engine::find {

namespace {

namespace uni = tarv_core::unicode;
namespace stored = answers::stored;
using answers::lower_chars;
namespace nk = tarv_code_domain::node_kind;

constexpr std::array<std::string_view, kTierCount> kTierNames{
    "exact_qname", "exact_name", "exact_ci", "qname_suffix", "name_prefix",
    "name_word",   "name_substring", "qname_substring", "subsequence"};

// Appends the lower-case form of the character at `i`; returns its length in bytes.
size_t lower_one(std::string_view s, size_t i, std::string& out) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
    return 1;
  }
  auto d = uni::decode(s, i);
  std::string one;
  uni::append_utf8(one, d.ok ? d.cp : uni::kReplacement);
  out += uni::to_lower(one);
  return d.len;
}

bool is_lower(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return true;
  return cp >= 0xAA && uni::general_category(cp) == "Ll";
}

bool is_upper(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return true;
  return cp >= 0xC0 && uni::general_category(cp) == "Lu";
}

bool is_separator(char32_t cp) { return cp == ' ' || cp == '-' || cp == '.' || cp == '/' || cp == ':' || cp == '_'; }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// The lower-cased name as characters, each with the word-start flag of the
// character it came from (only the first of several produced characters).
bool name_word(const Query& q, std::string_view name) {
  std::vector<std::string> chars;
  std::vector<bool> starts;
  char32_t prev = 0;
  size_t idx = 0;
  for (size_t i = 0; i < name.size(); ++idx) {
    auto d = uni::decode(name, i);
    char32_t cp = d.ok ? d.cp : uni::kReplacement;
    bool start = idx > 0 && (is_separator(prev) || (is_lower(prev) && is_upper(cp)));
    std::string lowered;
    lower_one(name, i, lowered);
    bool first = true;
    for (size_t j = 0; j < lowered.size();) {
      auto ld = uni::decode(lowered, j);
      chars.push_back(lowered.substr(j, ld.len));
      starts.push_back(first && start);
      first = false;
      j += ld.len;
    }
    prev = cp;
    i += d.len;
  }
  size_t s = q.chars.size();
  size_t w = chars.size();
  if (s < 1 || w <= s) return false;
  for (size_t j = 1; j <= w - s; ++j) {
    if (!starts[j]) continue;
    bool eq = true;
    for (size_t k = 0; k < s && eq; ++k) eq = chars[j + k] == q.chars[k];
    if (eq) return true;
  }
  return false;
}

bool subsequence(const Query& q, std::string_view name_lower) {
  if (q.chars.size() < 3) return false;
  size_t pos = 0;
  for (const auto& c : q.chars) {
    size_t at = name_lower.find(c, pos);
    if (at == std::string_view::npos) return false;
    pos = at + c.size();
  }
  return true;
}

bool is_declaration(const tarv_graph::view::GraphView& view, uint32_t graph, NodeId id) {
  const std::optional<tarv_core::NodeKindId> k = view.kind_in(graph, id);
  if (!k) return false;
  auto kind = *k;
  return !(kind == nk::MODULE || kind == nk::PACKAGE || kind == nk::REGION || kind == nk::DOC_SPACE ||
           kind == nk::PROJECT);
}


// ---- the name index ---------------------------------------------------------
//
// Every test of every tier implies one of two weaker facts: the lower-cased
// qname contains a lower-cased query form, or the query's characters occur
// in order in the lower-cased short name (as a substring, for queries of
// fewer than three characters). The index finds the rows that satisfy either
// fact; the tier tests then run on those rows alone, exactly as on a scan.

constexpr size_t kGramBits = 20;

// A byte trigram's bucket.
uint32_t gram(std::string_view s, size_t i) {
  uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(s[i + 2]));
  return (v * 2654435761u) >> (32 - kGramBits);
}

// One bit per byte class: a text containing another contains its bits.
uint64_t byte_mask(std::string_view s) {
  uint64_t m = 0;
  for (unsigned char b : s) {
    unsigned bit;
    if (b >= 'a' && b <= 'z') bit = b - 'a';
    else if (b >= '0' && b <= '9') bit = 26 + (b - '0');
    else if (b == '_') bit = 36;
    else bit = 37 + b % 27;
    m |= uint64_t{1} << bit;
  }
  return m;
}

constexpr uint32_t kNoKind = UINT32_MAX;

// One list of the index: the values a build made (`own`), or those of a
// stored file read in place; readers read `view`, which is one or the other.
// A move hands the built values over with their buffer, so `view` stays
// valid; a copy would not, and is refused.
template <typename T>
struct List {
  std::vector<T> own;
  std::span<const T> view;

  List() = default;
  List(List&&) noexcept = default;
  List& operator=(List&&) noexcept = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // Readers read what was built.
  void seal() { view = own; }
  const T& operator[](size_t i) const { return view[i]; }
  size_t size() const { return view.size(); }
  const T& front() const { return view.front(); }
  const T& back() const { return view.back(); }
  auto begin() const { return view.begin(); }
  auto end() const { return view.end(); }
  operator std::span<const T>() const { return view; }
};

struct FindIndex {
  std::shared_ptr<const answers::LocatorIndex> locator;  // owns the texts below
  // The stored file the lists are read from in place, when they are.
  std::shared_ptr<const void> backing;
  // Per name row: what the ranking compares besides the tier.
  List<uint64_t> qname_chars;
  List<uint8_t> declaration;
  List<uint64_t> degree;
  List<uint32_t> kind;  // kNoKind for a node without one
  // Distinct short names (word starts depend on case), their lower-cased
  // forms and byte masks, and their rows.
  std::vector<std::string_view> names;
  std::vector<std::string_view> names_lower;
  List<uint64_t> name_masks;
  List<uint32_t> name_offsets;
  List<uint32_t> name_rows;
};

// Lower-cased qname trigrams -> name rows holding them, ascending. Kept
// apart from the rest of the index: it is the costly part (every byte of
// every qname), and a search does without it, by reading every row, until
// it is built.
struct GramIndex {
  std::vector<uint32_t> gram_offsets;
  std::vector<uint32_t> gram_rows;
};

// Per row, independent of every other row: whether it declares, its kind
// and its qname's character count; in blocks on the pool.
void fill_row_facts(FindIndex& ix, const MergedGraph& graph, const std::vector<answers::NameRow>& rows) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  constexpr size_t kBlock = 8192;
  std::vector<uint32_t> blocks;
  for (uint32_t at = 0; at < n; at += kBlock) blocks.push_back(at);
  // Lookups within one repository graph keep nothing: the blocks share the view.
  const tarv_graph::view::GraphView view(graph);
  tarv_core::pool::par_map_ordered(blocks, [&](uint32_t at) {
    for (uint32_t r = at; r < std::min<uint32_t>(at + kBlock, n); ++r) {
      ix.declaration.own[r] = is_declaration(view, rows[r].graph, rows[r].id);
      ix.kind.own[r] = rows[r].kind ? rows[r].kind->value : kNoKind;
      ix.qname_chars.own[r] = uni::char_count(rows[r].qname);
    }
    return 0;
  });
}

// Each row's degree: the edges touching its id (a self edge once), counted
// in blocks of edges on the pool. Counts add up the same in any order.
void fill_degrees(FindIndex& ix, const MergedGraph& graph, const answers::LocatorIndex& locator,
                  const std::vector<answers::NameRow>& rows) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  // One repository graph: its rows are its node positions, which the
  // locator has mapped already.
  absl::flat_hash_map<NodeId, uint32_t> own;
  if (!locator.single) {
    own.reserve(n);
    for (uint32_t r = 0; r < n; ++r) own.emplace(rows[r].id, r);
  }
  const absl::flat_hash_map<NodeId, uint32_t>& row_of = locator.single ? locator.rows_by_graph[0] : own;
  constexpr size_t kBlock = 16384;

  auto count = [&](NodeId id) {
    if (auto it = row_of.find(id); it != row_of.end())
      std::atomic_ref<uint64_t>(ix.degree.own[it->second]).fetch_add(1, std::memory_order_relaxed);
  };
  tarv_core::pool::par_map_ordered(tarv_graph::view::GraphView(graph).edge_blocks(kBlock),
                                   [&](std::span<const tarv_core::Edge> block) {
    for (const tarv_core::Edge& e : block) {
      count(e.from);
      if (e.to != e.from) count(e.to);
    }
    return 0;
  });
}

// The distinct names with their rows.
void fill_names(FindIndex& ix, const std::vector<answers::NameRow>& rows) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  absl::flat_hash_map<std::string_view, uint32_t> name_id;
  std::vector<uint32_t> name_of(n);
  for (uint32_t r = 0; r < n; ++r) {
    auto [it, fresh] = name_id.try_emplace(rows[r].name, static_cast<uint32_t>(ix.names.size()));
    if (fresh) {
      ix.names.push_back(rows[r].name);
      ix.names_lower.push_back(rows[r].name_lower);
      ix.name_masks.own.push_back(byte_mask(rows[r].name_lower));
    }
    name_of[r] = it->second;
  }
  // Rows per distinct name, ascending (a counting sort keeps row order).
  std::vector<uint32_t>& offsets = ix.name_offsets.own;
  offsets.assign(ix.names.size() + 1, 0);
  for (uint32_t r = 0; r < n; ++r) ++offsets[name_of[r] + 1];
  for (size_t i = 0; i < ix.names.size(); ++i) offsets[i + 1] += offsets[i];
  ix.name_rows.own.resize(n);
  std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
  for (uint32_t r = 0; r < n; ++r) ix.name_rows.own[next[name_of[r]]++] = r;
}

constexpr uint32_t kNoRow = UINT32_MAX;

// Every row's trigram buckets, each bucket once per row and the rows in
// order: `f(row, bucket, previous)`, with the last row before it that held
// the bucket (kNoRow for none). `last` holds the last row each bucket was
// met in, so repeats are skipped without sorting each row's grams.
template <typename F>
void each_row_gram(const std::vector<answers::NameRow>& rows, F&& f) {
  std::vector<uint32_t> last(size_t{1} << kGramBits, kNoRow);
  const uint32_t n = static_cast<uint32_t>(rows.size());
  for (uint32_t r = 0; r < n; ++r) {
    std::string_view q = rows[r].qname_lower;
    for (size_t i = 0; i + 3 <= q.size(); ++i) {
      const uint32_t g = gram(q, i);
      if (last[g] == r) continue;
      f(r, g, last[g]);
      last[g] = r;
    }
  }
}

// `f(row, bucket)` for every trigram of the qnames of rows [from, to), in
// order, repeats included; the same buckets as `gram`, one byte read each.
template <typename F>
void each_gram_in(const std::vector<answers::NameRow>& rows, uint32_t from, uint32_t to, F&& f) {
  for (uint32_t r = from; r < to; ++r) {
    const std::string_view q = rows[r].qname_lower;
    if (q.size() < 3) continue;
    const auto* b = reinterpret_cast<const unsigned char*>(q.data());
    uint32_t v = uint32_t{b[0]} << 8 | b[1];
    for (size_t i = 2; i < q.size(); ++i) {
      v = (v << 8 | b[i]) & 0xFFFFFF;
      f(r, (v * 2654435761u) >> (32 - kGramBits));
    }
  }
}

// Trigram buckets of every qname, each bucket once per row.
GramIndex make_gram_index(const std::vector<answers::NameRow>& rows) {
  GramIndex ix;
  const size_t buckets = size_t{1} << kGramBits;
  ix.gram_offsets.assign(buckets + 1, 0);
  each_row_gram(rows, [&](uint32_t, uint32_t g, uint32_t) { ++ix.gram_offsets[g + 1]; });
  for (size_t i = 0; i + 1 < ix.gram_offsets.size(); ++i) ix.gram_offsets[i + 1] += ix.gram_offsets[i];
  ix.gram_rows.resize(ix.gram_offsets.back());
  std::vector<uint32_t> next(ix.gram_offsets.begin(), ix.gram_offsets.end() - 1);
  each_row_gram(rows, [&](uint32_t r, uint32_t g, uint32_t) { ix.gram_rows[next[g]++] = r; });
  return ix;
}

FindIndex make_find_index(const MergedGraph& graph, std::shared_ptr<const answers::LocatorIndex> locator) {
  FindIndex ix;
  const auto& rows = locator->names;
  const size_t n = rows.size();
  ix.qname_chars.own.resize(n);
  ix.declaration.own.resize(n);
  ix.degree.own.assign(n, 0);
  ix.kind.own.resize(n);
  // The three parts fill separate members, so they run side by side: the
  // first question after a load waits for the longest, not for their sum.
  const std::vector<int> parts = {0, 1, 2};
  tarv_core::pool::par_map_ordered(parts, [&](int part) {
    if (part == 0) fill_names(ix, rows);
    else if (part == 1) fill_row_facts(ix, graph, rows);
    else fill_degrees(ix, graph, *locator, rows);
    return 0;
  });
  ix.qname_chars.seal();
  ix.declaration.seal();
  ix.degree.seal();
  ix.kind.seal();
  ix.name_masks.seal();
  ix.name_offsets.seal();
  ix.name_rows.seal();
  ix.locator = std::move(locator);
  return ix;
}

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
  GramIndex ix;
  ix.gram_offsets.assign(buckets + 1, 0);
  size_t held_at = 0, counts_at = 0;
  uint64_t g = 0;
  for (uint64_t i = 0; i < held_count; ++i) {
    uint64_t step = 0, count = 0;
    if (!stored::take_varint(held, held_at, step) || !stored::take_varint(counts, counts_at, count) ||
        (i > 0 && step == 0) || step >= buckets - g || count == 0 || count > n)
      return std::nullopt;
    g += step;
    ix.gram_offsets[g + 1] = static_cast<uint32_t>(count);
  }
  if (held_at != held.size() || counts_at != counts.size()) return std::nullopt;
  const uint64_t room = gram_room(locator.names);
  uint64_t total = 0;
  for (size_t i = 0; i < buckets; ++i) {
    total += ix.gram_offsets[i + 1];
    if (total > room || total > UINT32_MAX) return std::nullopt;
    ix.gram_offsets[i + 1] = static_cast<uint32_t>(total);
  }
  const auto& offsets = ix.gram_offsets;
  stored::resize_on_huge_pages(ix.gram_rows, offsets.back());
  std::vector<size_t> starts(blocks);
  for (size_t b = 0; b < blocks; ++b) starts[b] = b;
  // Each block's lists: every run within the rows and within its list's
  // count, the counts filled exactly, and the block's bytes used exactly.
  auto ok = tarv_core::pool::par_map_ordered(starts, [&](size_t b) -> int {
    if (skips_at[b] > skips_at[b + 1] || lens_at[b] > lens_at[b + 1]) return 0;
    const std::string_view skip_in = skips.substr(0, skips_at[b + 1]), len_in = lens.substr(0, lens_at[b + 1]);
    size_t skip_at = skips_at[b], len_at = lens_at[b];
    for (size_t g = b * kGramBlock; g < std::min(buckets, (b + 1) * kGramBlock); ++g) {
      uint64_t from = 0;
      for (uint32_t k = offsets[g]; k < offsets[g + 1];) {
        uint64_t skip = 0, len = 0;
        if (!stored::take_varint(skip_in, skip_at, skip) || !stored::take_varint(len_in, len_at, len)) return 0;
        if (from > n || skip >= n - from || len >= offsets[g + 1] - k || len >= n - from - skip) return 0;
        const uint32_t first = static_cast<uint32_t>(from + skip), end = first + static_cast<uint32_t>(len) + 1;
        for (uint32_t row = first; row < end; ++row) ix.gram_rows[k++] = row;
        from = uint64_t{end} + 1;
      }
    }
    return skip_at == skips_at[b + 1] && len_at == lens_at[b + 1] ? 1 : 0;
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
  return ix;
}

constexpr std::string_view kFindKey = "answers.find";
constexpr std::string_view kGramKey = "answers.find-grams";

FindIndex made_find_index(const MergedGraph& graph, std::shared_ptr<const answers::LocatorIndex> locator) {
  if (auto stored = find_from_stored(graph, locator)) return std::move(*stored);
  return make_find_index(graph, std::move(locator));
}

GramIndex made_gram_index(const MergedGraph& graph, const answers::LocatorIndex& locator) {
  if (auto stored = grams_from_stored(graph, locator)) return std::move(*stored);
  return make_gram_index(locator.names);
}

std::shared_ptr<const FindIndex> find_index(const MergedGraph& graph) {
  auto locator = answers::shared_locator_index(graph);
  return graph.derived().get<FindIndex>(std::string(kFindKey), graph.shape(),
                                        [&] { return made_find_index(graph, std::move(locator)); });
}

std::shared_ptr<const GramIndex> gram_index(const MergedGraph& graph) {
  auto locator = answers::shared_locator_index(graph);
  return graph.derived().get<GramIndex>(std::string(kGramKey), graph.shape(),
                                        [&] { return made_gram_index(graph, *locator); });
}

// Sorted `a` keeps only what sorted `b` holds; a long `b` is searched, not walked.
void intersect(std::vector<uint32_t>& a, std::span<const uint32_t> b) {
  size_t w = 0;
  auto at = b.begin();
  const bool search = b.size() > a.size() * 8;
  for (uint32_t x : a) {
    if (search) at = std::lower_bound(at, b.end(), x);
    else
      while (at != b.end() && *at < x) ++at;
    if (at == b.end()) break;
    if (*at == x) a[w++] = x;
  }
  a.resize(w);
}

constexpr uint8_t kNoTier = 0xFF;

// The first of the short-name tests a name passes: exact_name, exact_ci,
// name_prefix, name_word, name_substring, subsequence.
uint8_t name_tier(const Query& q, std::string_view name, std::string_view n) {
  Tier t;
  if (name == q.raw) t = Tier::ExactName;
  else if (n == q.lower) t = Tier::ExactCi;
  else if (n.starts_with(q.lower)) t = Tier::NamePrefix;
  else if (n.find(q.lower) != std::string_view::npos) t = name_word(q, name) ? Tier::NameWord : Tier::NameSubstring;
  else if (subsequence(q, n)) t = Tier::Subsequence;
  else return kNoTier;
  return static_cast<uint8_t>(t);
}

// The first of the qname tests a row passes, for a lower-cased qname known
// to contain a form: exact_qname, exact_ci, qname_suffix, else qname_substring.
uint8_t qname_tier(const Query& q, std::string_view qname, std::string_view ql) {
  for (const auto& f : q.forms)
    if (qname == f) return static_cast<uint8_t>(Tier::ExactQname);
  for (const auto& f : q.forms_lower)
    if (ql == f) return static_cast<uint8_t>(Tier::ExactCi);
  for (const auto& s : q.suffixes)
    if (ql.ends_with(s)) return static_cast<uint8_t>(Tier::QnameSuffix);
  return static_cast<uint8_t>(Tier::QnameSubstring);
}

// Per-thread best tier per name row, all kNoTier between calls.
struct TierScratch {
  std::vector<uint8_t> best;
};

// The name rows with their tier, each row once, in no particular order: a
// row's tier is the better of its name's and its qname's, which is the first
// test in tier order it passes. None when a query form is under three bytes,
// too short for the trigrams; the caller then scans.
std::optional<std::vector<std::pair<uint32_t, uint8_t>>> indexed_tiers(const FindIndex& ix, const GramIndex& grams,
                                                                       const Query& q) {
  const auto& rows = ix.locator->names;
  for (const auto& f : q.forms_lower)
    if (f.size() < 3) return std::nullopt;
  thread_local TierScratch scratch;
  if (scratch.best.size() != rows.size()) scratch.best.assign(rows.size(), kNoTier);
  std::vector<uint8_t>& best = scratch.best;
  std::vector<uint32_t> touched;
  auto offer = [&](uint32_t r, uint8_t t) {
    if (best[r] == kNoTier) touched.push_back(r);
    best[r] = std::min(best[r], t);
  };
  for (const auto& f : q.forms_lower) {
    std::vector<std::span<const uint32_t>> lists;
    for (size_t i = 0; i + 3 <= f.size(); ++i) {
      uint32_t g = gram(f, i);
      lists.emplace_back(grams.gram_rows.data() + grams.gram_offsets[g],
                         grams.gram_rows.data() + grams.gram_offsets[g + 1]);
    }
    std::sort(lists.begin(), lists.end(), [](auto a, auto b) { return a.size() < b.size(); });
    std::vector<uint32_t> hits(lists[0].begin(), lists[0].end());
    // Narrowing further costs more than testing once the list is short.
    for (size_t i = 1; i < lists.size() && hits.size() > 32; ++i) intersect(hits, lists[i]);
    for (uint32_t r : hits)
      if (rows[r].qname_lower.find(f) != std::string::npos) offer(r, qname_tier(q, rows[r].qname, rows[r].qname_lower));
  }
  const uint64_t mask = byte_mask(q.lower);
  for (size_t i = 0; i < ix.names.size(); ++i) {
    if ((ix.name_masks[i] & mask) != mask) continue;
    uint8_t t = name_tier(q, ix.names[i], ix.names_lower[i]);
    if (t == kNoTier) continue;
    for (uint32_t k = ix.name_offsets[i]; k < ix.name_offsets[i + 1]; ++k) offer(ix.name_rows[k], t);
  }
  std::vector<std::pair<uint32_t, uint8_t>> out;
  out.reserve(touched.size());
  for (uint32_t r : touched) {
    out.emplace_back(r, best[r]);
    best[r] = kNoTier;
  }
  return out;
}

}  // namespace

std::string_view tier_name(Tier t) { return kTierNames[static_cast<size_t>(t)]; }

Query Query::of(std::string_view text) {
  Query q;
  q.raw = std::string(uni::trim(text));
  q.forms.push_back(q.raw);
  if (q.raw.find_first_of("./") != std::string::npos)
    q.forms.push_back(replace_all(replace_all(q.raw, ".", "::"), "/", "::"));
  q.lower = lower_chars(q.raw);
  for (size_t i = 0; i < q.lower.size();) {
    auto d = uni::decode(q.lower, i);
    q.chars.push_back(q.lower.substr(i, d.len));
    i += d.len;
  }
  for (const auto& f : q.forms) {
    q.forms_lower.push_back(lower_chars(f));
    q.suffixes.push_back("::" + q.forms_lower.back());
  }
  return q;
}

std::optional<Tier> tier_of(const Query& q, std::string_view name, std::string_view qname) {
  for (const auto& f : q.forms)
    if (qname == f) return Tier::ExactQname;
  if (name == q.raw) return Tier::ExactName;
  return lowered_tier(q, name, lower_chars(name), lower_chars(qname));
}

std::optional<Tier> lowered_tier(const Query& q, std::string_view name, std::string_view n, std::string_view ql) {
  if (n == q.lower) return Tier::ExactCi;
  for (const auto& f : q.forms_lower)
    if (ql == f) return Tier::ExactCi;
  for (const auto& s : q.suffixes)
    if (ql.ends_with(s)) return Tier::QnameSuffix;
  if (n.starts_with(q.lower)) return Tier::NamePrefix;
  // A word start match is also a substring match, so the word test only
  // runs on names that contain the query.
  if (n.find(q.lower) != std::string::npos) return name_word(q, name) ? Tier::NameWord : Tier::NameSubstring;
  for (const auto& f : q.forms_lower)
    if (ql.find(f) != std::string::npos) return Tier::QnameSubstring;
  if (subsequence(q, n)) return Tier::Subsequence;
  return std::nullopt;
}

void write_found(tarv_core::json::Writer& w, const FoundNode& row) {
  w.begin_object();
  w.member_u64("id", row.id.value).member("qname", row.qname).member("name", row.name).member("kind", row.kind);
  w.member_bool("live", row.live);
  w.member_or_null("file", row.file);
  w.member_or_null("line", row.line);
  w.member("match", row.match).end_object();
}

namespace {

void log_counts(std::string_view query, const std::array<uint64_t, kTierCount>& counts, uint64_t matched,
                uint64_t top_k) {
  std::string tiers;
  for (size_t i = 0; i < kTierCount; ++i) {
    if (counts[i] == 0) continue;
    if (!tiers.empty()) tiers += ',';
    tiers += std::string(kTierNames[i]) + ":" + std::to_string(counts[i]);
  }
  if (tiers.empty()) tiers = "-";
  std::fprintf(stderr, "[find] query='%.*s' matched=%llu tiers=%s top_k=%llu\n", static_cast<int>(query.size()),
               query.data(), static_cast<unsigned long long>(matched), tiers.c_str(),
               static_cast<unsigned long long>(top_k));
}

}  // namespace

void log_marker(std::string_view query, const std::vector<Candidate>& candidates, uint64_t top_k) {
  std::array<uint64_t, kTierCount> counts{};
  for (const auto& c : candidates) ++counts[static_cast<size_t>(c.tier)];
  log_counts(query, counts, candidates.size(), top_k);
}

void build_find_index(const MergedGraph& graph) { (void)find_index(graph); }

void build_find_grams(const MergedGraph& graph) { (void)gram_index(graph); }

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
    find::each_gram_in(rows, chunks[c].from, chunks[c].to, [&](uint32_t, uint32_t g) {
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
  const size_t buckets = ix->gram_offsets.size() - 1;
  const size_t blocks = (buckets + find::kGramBlock - 1) / find::kGramBlock;
  std::vector<size_t> starts(blocks);
  for (size_t b = 0; b < blocks; ++b) starts[b] = b;
  std::vector<GramBlock> made = tarv_core::pool::par_map_ordered(starts, [&](size_t b) {
    GramBlock out;
    const uint32_t* rows = ix->gram_rows.data();
    for (size_t g = b * find::kGramBlock; g < std::min(buckets, (b + 1) * find::kGramBlock); ++g) {
      RunWriter runs{out};
      for (uint32_t k = ix->gram_offsets[g], end = ix->gram_offsets[g + 1]; k < end;) {
        const uint32_t first = rows[k++];
        uint32_t last = first + 1;
        while (k < end && rows[k] == last) {
          ++k;
          ++last;
        }
        runs.run(first, last);
      }
    }
    return out;
  });
  std::vector<uint32_t> held, held_counts;
  for (size_t g = 0; g < buckets; ++g) {
    const uint32_t count = ix->gram_offsets[g + 1] - ix->gram_offsets[g];
    if (count == 0) continue;
    held.push_back(static_cast<uint32_t>(g));
    held_counts.push_back(count);
  }
  write_gram_section(w, held, held_counts, made);
}

}  // namespace tarv_engine::answers

namespace tarv_engine::find {

SearchResult search(const MergedGraph& graph, std::string_view text, const FindOptions& options) {
  Query q = Query::of(text);
  SearchResult out;
  if (q.raw.empty()) {
    log_marker("", {}, options.top_k);
    return out;
  }
  std::vector<Candidate> candidates;
  answers::Locator locator(graph);
  auto index = find_index(graph);
  const auto& rows = locator.index().names;
  auto kept = [&](uint32_t i) {
    if (!options.kinds) return true;
    return index->kind[i] != kNoKind &&
           std::find(options.kinds->begin(), options.kinds->end(), tarv_core::NodeKindId(index->kind[i])) != options.kinds->end();
  };
  auto add = [&](uint32_t i, Tier tier) {
    candidates.push_back(
        Candidate{rows[i].qname, rows[i].id, index->qname_chars[i], index->declaration[i] != 0, tier, index->degree[i]});
  };
  // Matches per tier, when they are counted without being listed.
  std::optional<std::array<uint64_t, kTierCount>> counted;
  uint64_t matched = 0;
  // The trigrams when they are built; until then every row is tested, with
  // the same rows and tiers as a result.
  auto grams = graph.derived().ready<GramIndex>(std::string(kGramKey), graph.shape());
  std::optional<std::vector<std::pair<uint32_t, uint8_t>>> found;
  if (grams) found = indexed_tiers(*index, *grams, q);
  if (found) {
    std::erase_if(*found, [&](const auto& f) { return !kept(f.first); });
    matched = found->size();
    // Without a scope the first top_k rows come from the best tiers that
    // hold top_k rows between them; rows of later tiers are only counted.
    uint8_t last = kNoTier;
    if (!options.scope && options.top_k != 0 && options.top_k < found->size()) {
      std::array<uint64_t, kTierCount> counts{};
      for (const auto& f : *found) ++counts[f.second];
      uint64_t sum = 0;
      for (size_t t = 0; t < kTierCount && last == kNoTier; ++t)
        if ((sum += counts[t]) >= options.top_k) last = static_cast<uint8_t>(t);
      counted = counts;
    }
    for (const auto& [i, t] : *found)
      if (t <= last) add(i, static_cast<Tier>(t));
  } else {
    // Every row tested, in blocks on the pool; the matches come back in row order.
    constexpr uint32_t kBlock = 8192;
    std::vector<uint32_t> starts;
    for (uint32_t at = 0; at < rows.size(); at += kBlock) starts.push_back(at);
    auto blocks = tarv_core::pool::par_map_ordered(starts, [&](uint32_t at) {
      std::vector<std::pair<uint32_t, Tier>> hits;
      for (uint32_t i = at; i < std::min<size_t>(size_t{at} + kBlock, rows.size()); ++i) {
        const auto& r = rows[i];
        if (!kept(i)) continue;
        std::optional<Tier> tier;
        for (const auto& f : q.forms)
          if (r.qname == f) tier = Tier::ExactQname;
        if (!tier && r.name == q.raw) tier = Tier::ExactName;
        if (!tier) tier = lowered_tier(q, r.name, r.name_lower, r.qname_lower);
        if (tier) hits.emplace_back(i, *tier);
      }
      return hits;
    });
    for (const auto& block : blocks)
      for (const auto& [i, tier] : block) add(i, tier);
    matched = candidates.size();
  }
  if (options.scope) {
    std::string resolved = answers::resolve_scope(graph, *options.scope);
    size_t before = candidates.size();
    uint64_t unlocatable = answers::apply_scope(candidates, locator, resolved, [](const Candidate& c) { return c.id; });
    answers::log_scope("find", resolved, before, candidates.size(), unlocatable);
    out.scope_dropped = before - candidates.size();
    matched = candidates.size();
  }
  // Degrees rank only between several candidates; a lone one is not compared.
  if (matched < 2)
    for (auto& c : candidates) c.degree = 0;
  auto before = [&](const Candidate& a, const Candidate& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    if (a.tier == Tier::ExactQname || a.tier == Tier::ExactName) {
      if (a.declaration != b.declaration) return a.declaration;
      if (a.degree != b.degree) return a.degree > b.degree;
      return a.id.value < b.id.value;
    }
    if (a.degree != b.degree) return a.degree > b.degree;
    if (a.qname_chars != b.qname_chars) return a.qname_chars < b.qname_chars;
    if (a.qname != b.qname) return a.qname < b.qname;
    return a.id.value < b.id.value;
  };
  // The ranking is total, so only the rows kept need ordering.
  if (options.top_k != 0 && options.top_k < candidates.size())
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(options.top_k),
                      candidates.end(), before);
  else
    std::stable_sort(candidates.begin(), candidates.end(), before);
  if (counted) log_counts(q.raw, *counted, matched, options.top_k);
  else log_marker(q.raw, candidates, options.top_k);
  size_t keep = options.top_k == 0 ? candidates.size() : std::min<uint64_t>(options.top_k, candidates.size());
  out.rows.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    auto l = locator.locate(candidates[i].id);
    out.rows.push_back(FoundNode{l.id, std::move(l.qname), std::move(l.name), std::move(l.kind), false,
                                 std::move(l.file), l.line, std::string(tier_name(candidates[i].tier))});
  }
  return out;
}

absence::Answer<FoundNode> find_nodes_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                                std::string_view query, const FindOptions& options) {
  SearchResult found = search(graph, query, options);
  size_t live_rows = 0;
  for (auto& r : found.rows) {
    r.live = live.contains(r.id);
    live_rows += r.live;
  }
  answers::log_live_annotation("find", found.rows.size(), live_rows);
  return absence::Answer<FoundNode>::from_results(std::move(found.rows), [&] {
    if (found.scope_dropped > 0 && options.scope)
      return absence::scope_emptied(graph, "find", query, found.scope_dropped, *options.scope);
    std::string_view trimmed = uni::trim(query);
    std::string note;
    if (trimmed.empty()) {
      note = "the query is empty, so it matches nothing";
    } else {
      std::string phrase = "no node";
      if (options.kinds) {
        std::string names;
        for (auto k : *options.kinds) {
          if (!names.empty()) names += " / ";
          names += nk::name(k);
        }
        phrase = "no " + names + " node";
      }
      note = phrase + " matches `" + std::string(trimmed) + "` by name or qname in any find tier";
    }
    absence::Absence a = absence::build(graph, query, "no_match", note, {}, std::nullopt);
    absence::log(a, "find");
    return a;
  });
}

std::string find_json(const MergedGraph& graph, const answers::LiveSet& live, std::string_view query,
                      const FindOptions& options) {
  return find_nodes_with_live(graph, live, query, options).to_json(write_found);
}

}  // namespace tarv_engine::find
