#include "core/src/line_copies.h"

#include <algorithm>
#include <bit>

namespace tarv_core {

namespace {

constexpr size_t kNone = std::string_view::npos;

}  // namespace

LineCopies::RangeMin::RangeMin(const std::vector<uint32_t>& values) : values_(&values) {
  const size_t n = values.size();
  const size_t blocks = (n + kBlock - 1) / kBlock;
  if (blocks == 0) return;
  std::vector<uint32_t>& first = levels_.emplace_back(blocks);
  for (size_t b = 0; b < blocks; ++b) first[b] = scan(b * kBlock, std::min(n, (b + 1) * kBlock) - 1);
  for (size_t k = 1; (size_t{1} << k) <= blocks; ++k) {
    const size_t half = size_t{1} << (k - 1);
    std::vector<uint32_t> level(blocks - (size_t{1} << k) + 1);
    const std::vector<uint32_t>& below = levels_[k - 1];
    for (size_t b = 0; b < level.size(); ++b) level[b] = std::min(below[b], below[b + half]);
    levels_.push_back(std::move(level));
  }
}

uint32_t LineCopies::RangeMin::scan(size_t lo, size_t hi) const {
  const std::vector<uint32_t>& v = *values_;
  uint32_t m = v[lo];
  for (size_t i = lo + 1; i <= hi; ++i) m = std::min(m, v[i]);
  return m;
}

uint32_t LineCopies::RangeMin::min(size_t lo, size_t hi) const {
  const size_t bl = lo / kBlock, bh = hi / kBlock;
  if (bh - bl <= 1) return scan(lo, hi);
  uint32_t m = std::min(scan(lo, (bl + 1) * kBlock - 1), scan(bh * kBlock, hi));
  const size_t count = bh - bl - 1;
  const size_t k = static_cast<size_t>(std::bit_width(count)) - 1;
  return std::min({m, levels_[k][bl + 1], levels_[k][bh - (size_t{1} << k)]});
}

size_t LineCopies::RangeMin::last_below(size_t at, uint32_t bound) const {
  const std::vector<uint32_t>& v = *values_;
  const size_t block = at / kBlock;
  for (size_t i = at + 1; i-- > block * kBlock;)
    if (v[i] < bound) return i;
  // Skip the run of whole blocks before it that hold nothing below the bound.
  size_t pos = block;
  for (size_t k = levels_.size(); k-- > 0;)
    if (pos >= (size_t{1} << k) && levels_[k][pos - (size_t{1} << k)] >= bound) pos -= size_t{1} << k;
  if (pos == 0) return kNone;
  for (size_t i = pos * kBlock; i-- > (pos - 1) * kBlock;)
    if (v[i] < bound) return i;
  return kNone;
}

size_t LineCopies::RangeMin::first_below(size_t at, uint32_t bound) const {
  const std::vector<uint32_t>& v = *values_;
  const size_t n = v.size(), blocks = levels_.empty() ? 0 : levels_[0].size();
  const size_t block = at / kBlock;
  for (size_t i = at; i < std::min(n, (block + 1) * kBlock); ++i)
    if (v[i] < bound) return i;
  size_t pos = block + 1;
  for (size_t k = levels_.size(); k-- > 0;)
    if (pos + (size_t{1} << k) <= blocks && levels_[k][pos] >= bound) pos += size_t{1} << k;
  if (pos >= blocks) return kNone;
  for (size_t i = pos * kBlock; i < std::min(n, (pos + 1) * kBlock); ++i)
    if (v[i] < bound) return i;
  return kNone;
}

// Suffixes sorted by doubling: ordered by their first k bytes, then by
// their first 2k from the ranks of the two halves, each round two counting
// sorts, until every suffix has a rank of its own.
LineCopies::LineCopies(std::string_view line) : line_(line) {
  const size_t n = line.size();
  if (n == 0) return;
  suffixes_.resize(n);
  rank_.resize(n);
  std::vector<uint32_t> count(std::max<size_t>(n, 256) + 1, 0);
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(line[i]); };
  for (size_t i = 0; i < n; ++i) ++count[byte(i) + 1];
  for (size_t c = 1; c <= 256; ++c) count[c] += count[c - 1];
  for (size_t i = 0; i < n; ++i) suffixes_[count[byte(i)]++] = static_cast<uint32_t>(i);
  size_t classes = 1;
  rank_[suffixes_[0]] = 0;
  for (size_t i = 1; i < n; ++i) {
    if (byte(suffixes_[i]) != byte(suffixes_[i - 1])) ++classes;
    rank_[suffixes_[i]] = static_cast<uint32_t>(classes - 1);
  }
  std::vector<uint32_t> order(n), next(n);
  for (size_t k = 1; classes < n; k <<= 1) {
    // By the second half: the suffixes that have none come first.
    size_t p = 0;
    for (size_t i = k < n ? n - k : 0; i < n; ++i) order[p++] = static_cast<uint32_t>(i);
    for (size_t j = 0; j < n; ++j)
      if (suffixes_[j] >= k) order[p++] = static_cast<uint32_t>(suffixes_[j] - k);
    // Then, keeping that order, by the first.
    std::fill(count.begin(), count.begin() + static_cast<std::ptrdiff_t>(classes) + 1, 0);
    for (size_t i = 0; i < n; ++i) ++count[rank_[order[i]] + 1];
    for (size_t c = 1; c <= classes; ++c) count[c] += count[c - 1];
    for (size_t i = 0; i < n; ++i) suffixes_[count[rank_[order[i]]]++] = order[i];
    const auto second = [&](size_t i) { return i + k < n ? rank_[i + k] + 1 : 0; };
    classes = 1;
    next[suffixes_[0]] = 0;
    for (size_t i = 1; i < n; ++i) {
      const uint32_t a = suffixes_[i - 1], b = suffixes_[i];
      if (rank_[a] != rank_[b] || second(a) != second(b)) ++classes;
      next[b] = static_cast<uint32_t>(classes - 1);
    }
    rank_.swap(next);
  }
  // Each suffix's common prefix with the one ranked before it; a suffix's
  // is at most one shorter than the suffix a place before it had.
  common_.assign(n, 0);
  size_t h = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r = rank_[i];
    if (r == 0) {
      h = 0;
      continue;
    }
    const size_t j = suffixes_[r - 1];
    while (i + h < n && j + h < n && line[i + h] == line[j + h]) ++h;
    common_[r] = static_cast<uint32_t>(h);
    if (h > 0) --h;
  }
  common_min_ = RangeMin(common_);
  place_min_ = RangeMin(suffixes_);
}

size_t LineCopies::first_in(size_t lo, size_t hi) const { return place_min_.min(lo, hi); }

size_t LineCopies::first_copy(size_t at, size_t size) const {
  // The suffixes that start with the stretch are the ranks around its own
  // whose common prefixes with their neighbours are at least as long.
  const size_t r = rank_[at];
  const uint32_t bound = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
  const size_t lo = common_min_.last_below(r, bound);  // rank 0's is 0
  const size_t end = r + 1 < rank_.size() ? common_min_.first_below(r + 1, bound) : kNone;
  return first_in(lo == kNone ? 0 : lo, (end == kNone ? rank_.size() : end) - 1);
}

size_t LineCopies::find(std::string_view needle) const {
  if (needle.empty() || needle.size() > line_.size()) return kNone;
  auto it = std::partition_point(suffixes_.begin(), suffixes_.end(),
                                 [&](uint32_t p) { return line_.substr(p, needle.size()) < needle; });
  if (it == suffixes_.end() || line_.substr(*it, needle.size()) != needle) return kNone;
  return first_copy(*it, needle.size());
}

}  // namespace tarv_core
