#pragma once
// The name index a search reads, shared by the code that builds it and
// the code that stores it: its in-memory lists, the trigram buckets both
// compute alike, and the keys the graph keeps the indexes under.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/answers/locator.h"
#include "graph/src/merged.h"

namespace tarv_engine::find {

using tarv_graph::merged::MergedGraph;

inline constexpr size_t kGramBits = 20;

// A byte trigram's bucket.
inline uint32_t gram(std::string_view s, size_t i) {
  uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(s[i + 2]));
  return (v * 2654435761u) >> (32 - kGramBits);
}

inline constexpr uint32_t kNoKind = UINT32_MAX;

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
// A bucket's rows are kept as runs of consecutive rows, a tenth as many
// as the rows on real trees (qnames sorted, so a package's share its
// trigrams). Two runs of a bucket may meet where a build cut the rows.
struct GramRun {
  uint32_t first = 0;
  uint32_t end = 0;  // one past the run's last row
};

struct GramIndex {
  std::vector<uint32_t> run_offsets;  // per bucket, into `runs`
  std::vector<GramRun> runs;

  std::span<const GramRun> bucket(uint32_t g) const {
    return {runs.data() + run_offsets[g], runs.data() + run_offsets[g + 1]};
  }
};

inline constexpr uint32_t kNoRow = UINT32_MAX;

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

inline constexpr std::string_view kFindKey = "answers.find";
inline constexpr std::string_view kGramKey = "answers.find-grams";

// The indexes read from the sections of the stored file attached to
// `graph`, when it holds them and they fit the locator's rows.
std::optional<FindIndex> find_from_stored(const MergedGraph& graph,
                                          std::shared_ptr<const answers::LocatorIndex> locator);
std::optional<GramIndex> grams_from_stored(const MergedGraph& graph, const answers::LocatorIndex& locator);
// The name index read from the stored file, else built.
FindIndex made_find_index(const MergedGraph& graph, std::shared_ptr<const answers::LocatorIndex> locator);

}  // namespace tarv_engine::find
