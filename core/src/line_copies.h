#pragma once
// Where a stretch of one long line first occurs in that line. Code is
// shared with its file's text where its first copy on its line stands, and
// searching the line's start for every declaration on it costs the square
// of the line: a bundled script of one line and a hundred thousand small
// functions would take minutes. `LineCopies` sorts the line's suffixes once
// (a suffix array with its neighbours' common prefixes), after which the
// first copy of a stretch is found in time that does not grow with the
// column. It costs about twenty bytes per byte of the line, so it is made
// only for lines too long to search.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarv_core {

class LineCopies {
 public:
  // `line` is held by view and must outlive the index; it holds no '\n'
  // (copies of a text with one never start on the line but at one place).
  explicit LineCopies(std::string_view line);
  // Its tables point into one another.
  LineCopies(const LineCopies&) = delete;
  LineCopies& operator=(const LineCopies&) = delete;

  // The first place in the line where the bytes [at, at + size) also
  // start: `at` itself when they start nowhere before it. `size` is at
  // least 1 and the stretch lies within the line.
  size_t first_copy(size_t at, size_t size) const;

  // The first place `needle` starts in the line; npos when it does not, or
  // when it is empty.
  size_t find(std::string_view needle) const;

 private:
  // Minimums of a fixed array over any range: each block's scanned, blocks
  // of blocks looked up in powers of two.
  class RangeMin {
   public:
    RangeMin() = default;
    explicit RangeMin(const std::vector<uint32_t>& values);
    // Minimum of values[lo..hi], both ends included.
    uint32_t min(size_t lo, size_t hi) const;
    // The largest i <= at with values[i] < bound; npos when none.
    size_t last_below(size_t at, uint32_t bound) const;
    // The smallest i >= at with values[i] < bound; npos when none.
    size_t first_below(size_t at, uint32_t bound) const;

   private:
    static constexpr size_t kBlock = 32;
    uint32_t scan(size_t lo, size_t hi) const;
    const std::vector<uint32_t>* values_ = nullptr;
    std::vector<std::vector<uint32_t>> levels_;  // levels_[k][b]: blocks [b, b + 2^k)
  };

  // The first place among the suffixes ranked [lo, hi].
  size_t first_in(size_t lo, size_t hi) const;

  std::string_view line_;
  std::vector<uint32_t> suffixes_;  // the line's suffixes in byte order
  std::vector<uint32_t> rank_;      // each place's index in `suffixes_`
  std::vector<uint32_t> common_;    // common prefix of suffixes_[i - 1] and suffixes_[i]; 0 at 0
  RangeMin common_min_, place_min_;
};

}  // namespace tarv_core
