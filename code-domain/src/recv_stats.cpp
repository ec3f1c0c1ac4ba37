#include "code-domain/src/recv_stats.h"

#include <algorithm>
#include <array>

#include "core/src/diag.h"

namespace tarv_code_domain::recv_stats {

namespace {

thread_local uint64_t tl_bound = 0;

constexpr std::array<std::string_view, 8> kFixed{"csharp", "java", "typescript", "python",
                                                 "ruby",   "go",   "dart",       "rust"};

// Sums `rows` per word and writes "w=n" items: the fixed words always, the
// others when non-zero. Adds the total to `sum`.
std::string render(const Rows& rows, uint64_t& sum) {
  std::vector<std::pair<std::string, uint64_t>> acc;
  for (auto w : kFixed) acc.emplace_back(std::string(w), 0);
  for (const auto& row : rows) {
    const auto& word = row.first;
    const uint64_t n = row.second;
    sum += n;
    auto it = std::find_if(acc.begin(), acc.end(), [&](const auto& e) { return e.first == word; });
    if (it == acc.end())
      acc.emplace_back(word, n);
    else
      it->second += n;
  }
  std::string out;
  for (size_t i = 0; i < acc.size(); ++i) {
    if (i >= kFixed.size() && acc[i].second == 0) continue;
    if (!out.empty()) out.push_back(' ');
    out += fmt::format("{}={}", acc[i].first, acc[i].second);
  }
  return out;
}

}  // namespace

void record() { ++tl_bound; }
void add(uint64_t n) { tl_bound += n; }
void reset() { tl_bound = 0; }
uint64_t take() {
  uint64_t n = tl_bound;
  tl_bound = 0;
  return n;
}

std::optional<std::string> marker(const Rows& bound, const Rows& fields, std::string_view repo_label) {
  uint64_t sum = 0;
  std::string b = render(bound, sum);
  std::string f = render(fields, sum);
  if (sum == 0) return std::nullopt;
  return fmt::format("[recv] receiver-typed calls bound: {} (fields: {}) repo={}", b, f, repo_label);
}

void flush_marker(const Rows& bound, const Rows& fields, std::string_view repo_label) {
  if (auto line = marker(bound, fields, repo_label)) tarv_core::diag::line(*line);
}

}  // namespace tarv_code_domain::recv_stats
