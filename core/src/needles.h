#pragma once
// Multi-needle substring search. The text extractors each gate their work on
// a handful of fixed needles ("grpc.Dial", "createTRPCRouter", ...); testing
// every needle of every extractor with its own search would read each file
// dozens of times. A `NeedleSet` compiles all needles into one automaton
// (Aho-Corasick over byte classes), so a file is read once and the result
// says which needles occur anywhere in it.
//
// Needles are added in groups; a group is a contiguous range of needle
// indexes, and `NeedleHits::any(group)` answers "does any needle of the
// group occur", which is what a pre-filter asks. Matching is byte-exact
// (case-sensitive); an empty needle never matches.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_core::needles {

// Which needles of a set occurred: a fixed bitset, so a scan allocates nothing.
class NeedleHits {
 public:
  static constexpr size_t kMaxNeedles = 1024;

  bool test(size_t needle) const { return needle < kMaxNeedles && ((words_[needle / 64] >> (needle % 64)) & 1U) != 0; }
  void set(size_t needle) { words_[needle / 64] |= uint64_t{1} << (needle % 64); }
  // Whether any needle with an index in [begin, end) occurred.
  bool any_in(size_t begin, size_t end) const;
  bool none() const;

 private:
  std::array<uint64_t, kMaxNeedles / 64> words_{};
};

// A contiguous range of needle indexes added together.
struct NeedleGroup {
  uint32_t begin = 0;
  uint32_t end = 0;
};

class NeedleSet {
 public:
  NeedleSet() = default;

  // Adds needles; they take the next indexes in order. Add every group, then
  // compile once, before the set is shared between threads.
  NeedleGroup add_group(std::span<const std::string_view> needles);
  NeedleGroup add_group(std::initializer_list<std::string_view> needles) {
    return add_group(std::span<const std::string_view>(needles.begin(), needles.size()));
  }
  // Builds the automaton; an uncompiled set finds nothing.
  void compile();

  size_t size() const { return needles_.size(); }
  std::string_view needle(size_t i) const { return needles_[i]; }

  // Every needle that occurs in `text`, in one pass.
  NeedleHits scan(std::string_view text) const;

  static constexpr uint32_t kOutputs = uint32_t{1} << 31;

  static bool any(const NeedleHits& hits, NeedleGroup g) { return hits.any_in(g.begin, g.end); }

 private:
  std::vector<std::string> needles_;
  std::array<uint16_t, 256> byte_class_{};
  uint32_t classes_ = 1;
  // (state * classes_ + class) -> the next state's row (state * classes_),
  // with kOutputs set when entering it matches a needle.
  std::vector<uint32_t> delta_;
  std::vector<uint32_t> out_begin_;     // per state, into out_; size states + 1
  std::vector<uint32_t> out_;           // needle indexes matched on entering a state
  size_t longest_ = 0;                  // bytes of the longest needle
  bool compiled_ = false;
};

}  // namespace tarv_core::needles
