#pragma once
// Per-thread count of calls bound through a receiver type. Call binding
// records on whatever thread builds a language graph; the engine takes the
// count around each language build and reports the sums per repository.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_domain::recv_stats {

// Adds one to the calling thread's count.
void record();
// Adds `n` to the calling thread's count.
void add(uint64_t n);
// Clears the calling thread's count.
void reset();
// The calling thread's count, cleared.
uint64_t take();

using Rows = std::vector<std::pair<std::string, uint64_t>>;

// The "[recv]" line: each list summed per language word into rows that start
// with the eight fixed languages (always shown) followed by other words in
// the order met (shown when non-zero). None when every count is zero.
std::optional<std::string> marker(const Rows& bound, const Rows& fields, std::string_view repo_label);
void flush_marker(const Rows& bound, const Rows& fields, std::string_view repo_label);

}  // namespace tarv_code_domain::recv_stats
