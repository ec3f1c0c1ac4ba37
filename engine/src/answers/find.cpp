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
#include <unicode/uchar.h>

#include "code-domain/src/node_kind.h"
#include "core/src/huge_pages.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "engine/src/answers/find_index.h"
#include "engine/src/answers/scope.h"
#include "engine/src/answers/warm.h"
#include "graph/src/build_tasks.h"
#include "graph/src/view.h"

namespace tarv_engine::find {

namespace {

namespace uni = tarv_core::unicode;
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

// Case by the Unicode Lowercase and Uppercase properties, which also hold
// for letters outside Ll and Lu (º, ª, Roman numerals, modifier letters).
bool is_lower(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return true;
  return cp >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

bool is_upper(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return true;
  return cp >= 0xC0 && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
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

bool is_ascii_text(std::string_view s) {
  for (unsigned char b : s)
    if (b >= 0x80) return false;
  return true;
}

// `name_word` of an ASCII name: each byte is one character lowering to one,
// so the word starts and the comparison read the bytes in place. A query
// whose lower-cased form is not ASCII never equals a stretch of them.
bool ascii_name_word(const Query& q, std::string_view name) {
  const std::string_view want = q.lower;
  if (!is_ascii_text(want)) return false;
  const size_t s = want.size(), w = name.size();
  if (s < 1 || w <= s) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (size_t j = 1; j <= w - s; ++j) {
    const char prev = name[j - 1], cur = name[j];
    const bool start = is_separator(static_cast<unsigned char>(prev)) ||
                       (prev >= 'a' && prev <= 'z' && cur >= 'A' && cur <= 'Z');
    if (!start) continue;
    size_t k = 0;
    while (k < s && lower(name[j + k]) == want[k]) ++k;
    if (k == s) return true;
  }
  return false;
}

// The lower-cased name as characters, each with the word-start flag of the
// character it came from (only the first of several produced characters).
bool name_word(const Query& q, std::string_view name) {
  if (is_ascii_text(name)) return ascii_name_word(q, name);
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

bool is_declaration(std::optional<tarv_core::NodeKindId> k) {
  if (!k) return false;
  auto kind = *k;
  return !(kind == nk::MODULE || kind == nk::PACKAGE || kind == nk::REGION || kind == nk::DOC_SPACE ||
           kind == nk::PROJECT);
}

// The characters of `s`: its ASCII head a word at a time, one each, then
// the rest as the full count reads it.
uint64_t char_count(std::string_view s) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    if ((w & kHigh) != 0) break;
  }
  return i + uni::char_count(s.substr(i));
}


// ---- the name index ---------------------------------------------------------
//
// Every test of every tier implies one of two weaker facts: the lower-cased
// qname contains a lower-cased query form, or the query's characters occur
// in order in the lower-cased short name (as a substring, for queries of
// fewer than three characters). The index finds the rows that satisfy either
// fact; the tier tests then run on those rows alone, exactly as on a scan.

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

// Per row, independent of every other row: whether it declares, its kind
// and its qname's character count; in blocks on the pool. A row's kind is
// its node's in the repository graph that holds it, the one both read.
void fill_row_facts(FindIndex& ix, const std::vector<answers::NameRow>& rows) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  constexpr size_t kBlock = 8192;
  std::vector<uint32_t> blocks;
  for (uint32_t at = 0; at < n; at += kBlock) blocks.push_back(at);
  tarv_core::pool::par_map_ordered(blocks, [&](uint32_t at) {
    for (uint32_t r = at; r < std::min<uint32_t>(at + kBlock, n); ++r) {
      ix.declaration.own[r] = is_declaration(rows[r].kind);
      ix.kind.own[r] = rows[r].kind ? rows[r].kind->value : kNoKind;
      ix.qname_chars.own[r] = char_count(rows[r].qname);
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

// The buckets met so far in one row, so that its repeats are skipped
// without sorting its grams: a small open table, cleared by a new stamp.
class RowBuckets {
 public:
  void start(size_t grams) {
    const size_t want = std::bit_ceil(std::max<size_t>(256, 2 * grams));
    if (want > bucket_.size() || ++stamp_ == 0) {
      bucket_.assign(std::max(want, bucket_.size()), 0);
      stamp_of_.assign(bucket_.size(), 0);
      stamp_ = 1;
    }
    mask_ = want - 1;
  }
  // Whether `g` is met for the first time in the row.
  bool first(uint32_t g) {
    for (size_t h = (g * 2654435761u) & mask_;; h = (h + 1) & mask_) {
      if (stamp_of_[h] != stamp_) {
        stamp_of_[h] = stamp_;
        bucket_[h] = g;
        return true;
      }
      if (bucket_[h] == g) return false;
    }
  }

 private:
  std::vector<uint32_t> bucket_, stamp_of_;
  uint32_t stamp_ = 0;
  size_t mask_ = 0;
};

// `f(row, bucket)` for each bucket of the qnames of rows [from, to), once a
// row, the rows in order.
template <typename F>
void each_row_bucket(const std::vector<answers::NameRow>& rows, uint32_t from, uint32_t to, F&& f) {
  RowBuckets seen;
  for (uint32_t r = from; r < to; ++r) {
    seen.start(rows[r].qname_lower.size());
    each_gram_in(rows, r, r + 1, [&](uint32_t row, uint32_t g) {
      if (seen.first(g)) f(row, g);
    });
  }
}

// Where a cut of rows stands in one bucket: the last row it met there
// (kNoRow for none), and its runs' count, then where its next run goes.
struct CutBucket {
  uint32_t last = kNoRow;
  uint32_t at = 0;
};

// Trigram buckets of every qname, each bucket once per row, its rows
// ascending as runs. The rows are cut into a few parts, each counting its
// runs into a table of its own on the pool; a part then places its runs
// from where the parts before it end in each bucket, so the rows are those
// of one pass, whatever the cut (a run that crosses a cut is two runs).
GramIndex make_gram_index(const std::vector<answers::NameRow>& rows) {
  GramIndex ix;
  const size_t buckets = size_t{1} << kGramBits;
  const uint32_t n = static_cast<uint32_t>(rows.size());
  // A part's table is as large as the bucket space: a few parts keep the
  // pool busy without holding many.
  const size_t parts = std::clamp<size_t>(std::min<size_t>(tarv_core::pool::global().size(), 4), 1, std::max(n, 1u));
  std::vector<uint32_t> part_numbers(parts);
  for (uint32_t k = 0; k < parts; ++k) part_numbers[k] = k;
  auto first_row = [&](size_t k) { return static_cast<uint32_t>(uint64_t{n} * k / parts); };
  // Whether row `r` starts a run in the bucket `b` stands for.
  auto starts_run = [](const CutBucket& b, uint32_t r) { return b.last == kNoRow || b.last + 1 != r; };
  std::vector<std::vector<CutBucket>> at(parts);
  tarv_core::pool::par_map_ordered(part_numbers, [&](uint32_t k) {
    tarv_core::huge_pages::resize_on_huge_pages(at[k], buckets);
    each_row_bucket(rows, first_row(k), first_row(k + 1), [&](uint32_t r, uint32_t g) {
      CutBucket& b = at[k][g];
      b.at += starts_run(b, r) ? 1 : 0;
      b.last = r;
    });
    return 0;
  });
  // Each bucket's count, then each part's start in it, a range of buckets a
  // task.
  ix.run_offsets.assign(buckets + 1, 0);
  constexpr size_t kBucketGrain = size_t{1} << 14;
  tarv_graph::build::tasks::for_chunks(buckets, kBucketGrain, [&](size_t begin, size_t end) {
    for (size_t g = begin; g < end; ++g)
      for (const std::vector<CutBucket>& part : at) ix.run_offsets[g + 1] += part[g].at;
  });
  for (size_t g = 0; g < buckets; ++g) ix.run_offsets[g + 1] += ix.run_offsets[g];
  tarv_graph::build::tasks::for_chunks(buckets, kBucketGrain, [&](size_t begin, size_t end) {
    for (size_t g = begin; g < end; ++g) {
      uint32_t next = ix.run_offsets[g];
      for (std::vector<CutBucket>& part : at) {
        next += std::exchange(part[g].at, next);
        part[g].last = kNoRow;
      }
    }
  });
  const size_t total = ix.run_offsets.back();
  tarv_core::huge_pages::reserve_on_huge_pages(ix.runs, total);
  tarv_graph::build::tasks::populate(ix.runs.data(), ix.runs.data() + total);
  ix.runs.resize(total);
  tarv_core::pool::par_map_ordered(part_numbers, [&](uint32_t k) {
    each_row_bucket(rows, first_row(k), first_row(k + 1), [&](uint32_t r, uint32_t g) {
      CutBucket& b = at[k][g];
      if (starts_run(b, r)) ix.runs[b.at++] = GramRun{r, r + 1};
      else ix.runs[b.at - 1].end = r + 1;
      b.last = r;
    });
    std::vector<CutBucket>().swap(at[k]);
    return 0;
  });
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
    else if (part == 1) fill_row_facts(ix, rows);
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

}  // namespace

FindIndex made_find_index(const MergedGraph& graph, std::shared_ptr<const answers::LocatorIndex> locator) {
  if (auto stored = find_from_stored(graph, locator)) return std::move(*stored);
  return make_find_index(graph, std::move(locator));
}

namespace {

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

// The rows runs hold.
uint64_t rows_in(std::span<const GramRun> runs) {
  uint64_t rows = 0;
  for (const GramRun& r : runs) rows += r.end - r.first;
  return rows;
}

// Sorted runs `a` keep only the rows sorted runs `b` hold; a long `b` is
// searched, not walked. `out` is scratch.
void intersect(std::vector<GramRun>& a, std::span<const GramRun> b, std::vector<GramRun>& out) {
  out.clear();
  auto at = b.begin();
  const bool search = b.size() > a.size() * 8;
  for (const GramRun x : a) {
    // The first run of `b` that ends after `x` starts.
    if (search) at = std::partition_point(at, b.end(), [&](const GramRun& y) { return y.end <= x.first; });
    else
      while (at != b.end() && at->end <= x.first) ++at;
    if (at == b.end()) break;
    for (auto y = at; y != b.end() && y->first < x.end; ++y)
      out.push_back(GramRun{std::max(x.first, y->first), std::min(x.end, y->end)});
  }
  a.swap(out);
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
    // Each distinct bucket's runs with the rows they hold, fewest rows
    // first. A bucket met again narrows nothing: a long query that repeats
    // its trigrams ("xxxx...") reads each of them once.
    std::vector<uint32_t> buckets;
    buckets.reserve(f.size() - 2);
    for (size_t i = 0; i + 3 <= f.size(); ++i) buckets.push_back(gram(f, i));
    std::sort(buckets.begin(), buckets.end());
    buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
    std::vector<std::pair<uint64_t, std::span<const GramRun>>> lists;
    lists.reserve(buckets.size());
    for (uint32_t b : buckets) {
      const std::span<const GramRun> runs = grams.bucket(b);
      lists.emplace_back(rows_in(runs), runs);
    }
    std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<GramRun> hits(lists[0].second.begin(), lists[0].second.end()), scratch_runs;
    uint64_t held = lists[0].first;
    // Narrowing further costs more than testing once the list is short.
    for (size_t i = 1; i < lists.size() && held > 32; ++i) {
      intersect(hits, lists[i].second, scratch_runs);
      held = rows_in(hits);
    }
    for (const GramRun run : hits)
      for (uint32_t r = run.first; r < run.end; ++r)
        if (rows[r].qname_lower.find(f) != std::string::npos)
          offer(r, qname_tier(q, rows[r].qname, rows[r].qname_lower));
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
    const answers::Scope resolved = answers::scope_of(graph, *options.scope);
    size_t before = candidates.size();
    uint64_t unlocatable = answers::apply_scope(candidates, locator, resolved, [](const Candidate& c) { return c.id; });
    answers::log_scope("find", resolved.path, before, candidates.size(), unlocatable);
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
