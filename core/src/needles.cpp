#include "core/src/needles.h"

#include <algorithm>
#include <deque>

namespace tarv_core::needles {

bool NeedleHits::any_in(size_t begin, size_t end) const {
  if (end > kMaxNeedles) end = kMaxNeedles;
  for (size_t i = begin; i < end;) {
    const size_t word = i / 64;
    const size_t bit = i % 64;
    const size_t span = std::min<size_t>(64 - bit, end - i);
    const uint64_t mask = (span == 64 ? ~uint64_t{0} : ((uint64_t{1} << span) - 1)) << bit;
    if ((words_[word] & mask) != 0) return true;
    i += span;
  }
  return false;
}

bool NeedleHits::none() const {
  for (uint64_t w : words_)
    if (w != 0) return false;
  return true;
}

NeedleGroup NeedleSet::add_group(std::span<const std::string_view> needles) {
  NeedleGroup g{static_cast<uint32_t>(needles_.size()), 0};
  for (std::string_view n : needles) needles_.emplace_back(n);
  if (needles_.size() > NeedleHits::kMaxNeedles) needles_.resize(NeedleHits::kMaxNeedles);
  g.end = static_cast<uint32_t>(needles_.size());
  compiled_ = false;
  return g;
}

void NeedleSet::compile() {
  // Bytes that occur in no needle share class 0, which keeps the table
  // narrow: a state's row is as wide as the needles' alphabet.
  byte_class_.fill(0);
  classes_ = 1;
  for (const auto& n : needles_)
    for (unsigned char c : n)
      if (byte_class_[c] == 0) byte_class_[c] = static_cast<uint16_t>(classes_++);

  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> trie(classes_, kNone);  // goto function of the trie
  std::vector<std::vector<uint32_t>> outputs(1);
  for (size_t i = 0; i < needles_.size(); ++i) {
    if (needles_[i].empty()) continue;
    uint32_t s = 0;
    for (unsigned char c : needles_[i]) {
      const size_t slot = size_t{s} * classes_ + byte_class_[c];
      if (trie[slot] == kNone) {
        trie[slot] = static_cast<uint32_t>(outputs.size());
        outputs.emplace_back();
        trie.resize(trie.size() + classes_, kNone);
      }
      s = trie[slot];
    }
    outputs[s].push_back(static_cast<uint32_t>(i));
  }

  // Breadth-first: each state's failure target is complete before its
  // children are visited, so the full transition table fills in one pass.
  const size_t states = outputs.size();
  delta_.assign(states * classes_, 0);
  std::vector<uint32_t> fail(states, 0);
  std::deque<uint32_t> queue;
  for (uint32_t k = 0; k < classes_; ++k) {
    const uint32_t t = trie[k];
    if (t == kNone) continue;
    delta_[k] = t;
    queue.push_back(t);
  }
  while (!queue.empty()) {
    const uint32_t s = queue.front();
    queue.pop_front();
    for (uint32_t o : outputs[fail[s]]) outputs[s].push_back(o);
    for (uint32_t k = 0; k < classes_; ++k) {
      const uint32_t t = trie[size_t{s} * classes_ + k];
      if (t == kNone) {
        delta_[size_t{s} * classes_ + k] = delta_[size_t{fail[s]} * classes_ + k];
      } else {
        delta_[size_t{s} * classes_ + k] = t;
        fail[t] = delta_[size_t{fail[s]} * classes_ + k];
        queue.push_back(t);
      }
    }
  }

  out_begin_.assign(states + 1, 0);
  out_.clear();
  for (size_t s = 0; s < states; ++s) {
    out_begin_[s] = static_cast<uint32_t>(out_.size());
    out_.insert(out_.end(), outputs[s].begin(), outputs[s].end());
  }
  out_begin_[states] = static_cast<uint32_t>(out_.size());
  // A scan follows rows, not states, and looks for matches only on entering a
  // state that has some: one load per byte. At most 1024 needles make far
  // fewer rows than the flag leaves room for.
  for (uint32_t& t : delta_) t = t * classes_ | (outputs[t].empty() ? 0 : kOutputs);
  longest_ = 0;
  for (const auto& n : needles_) longest_ = std::max(longest_, n.size());
  compiled_ = true;
}

NeedleHits NeedleSet::scan(std::string_view text) const {
  NeedleHits hits;
  if (!compiled_ || delta_.empty() || longest_ == 0) return hits;
  const uint32_t* delta = delta_.data();
  const uint16_t* cls = byte_class_.data();
  auto found = [&](uint32_t row) {
    const uint32_t s = row / classes_;
    for (uint32_t i = out_begin_[s]; i < out_begin_[s + 1]; ++i) hits.set(out_[i]);
  };
  auto step = [&](uint32_t& row, unsigned char c) {
    const uint32_t t = delta[row + cls[c]];
    row = t & ~kOutputs;
    if ((t & kOutputs) != 0) [[unlikely]]
      found(row);
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Each byte costs a load that waits for the one before, so a long text is
  // read as four lanes at once, each from its own start. A lane starts
  // `longest_ - 1` bytes before its quarter, so a needle that crosses a cut
  // is read whole by the lane of the quarter it ends in.
  constexpr size_t kLanes = 4;
  const size_t overlap = longest_ - 1;
  const size_t quarter = text.size() / kLanes;
  if (quarter < 4 * overlap + 256) {
    uint32_t row = 0;
    for (size_t i = 0; i < text.size(); ++i) step(row, bytes[i]);
    return hits;
  }
  size_t at[kLanes], end[kLanes];
  for (size_t l = 0; l < kLanes; ++l) {
    at[l] = l == 0 ? 0 : l * quarter - overlap;
    end[l] = l + 1 == kLanes ? text.size() : (l + 1) * quarter;
  }
  // The first lane is the shortest; every lane reads that many bytes together,
  // then each reads the rest of its own.
  const size_t together = end[0] - at[0];
  uint32_t row[kLanes] = {0, 0, 0, 0};
  for (size_t k = 0; k < together; ++k) {
    step(row[0], bytes[at[0] + k]);
    step(row[1], bytes[at[1] + k]);
    step(row[2], bytes[at[2] + k]);
    step(row[3], bytes[at[3] + k]);
  }
  for (size_t l = 0; l < kLanes; ++l)
    for (size_t i = at[l] + together; i < end[l]; ++i) step(row[l], bytes[i]);
  return hits;
}

}  // namespace tarv_core::needles
