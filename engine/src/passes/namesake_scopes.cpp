#include "engine/src/passes/namesake_scopes.h"

#include <algorithm>
#include <numeric>

namespace tarv_engine::passes {
namespace {

// The scopes of two qnames compared segment by segment, bytes within a
// segment; a scope sorts before the longer ones it begins.
int scope_compare(std::string_view a, std::string_view b) {
  for (size_t pa = 0, pb = 0;;) {
    const size_t ea = a.find("::", pa), eb = b.find("::", pb);
    if (ea == std::string_view::npos || eb == std::string_view::npos)
      return (ea == std::string_view::npos ? 0 : 1) - (eb == std::string_view::npos ? 0 : 1);
    if (int c = a.substr(pa, ea - pa).compare(b.substr(pb, eb - pb)); c != 0) return c;
    pa = ea + 2;
    pb = eb + 2;
  }
}

// The first `k` scope segments of `a` against those of `b`, which has at
// least `k`; a scope of fewer sorts first, as in the scope order.
int scope_prefix_compare(std::string_view a, std::string_view b, size_t k) {
  for (size_t pa = 0, pb = 0, i = 0; i < k; ++i) {
    const size_t ea = a.find("::", pa), eb = b.find("::", pb);
    if (ea == std::string_view::npos) return -1;
    if (int c = a.substr(pa, ea - pa).compare(b.substr(pb, eb - pb)); c != 0) return c;
    pa = ea + 2;
    pb = eb + 2;
  }
  return 0;
}

}  // namespace

size_t shared_scope(std::string_view a, std::string_view b) {
  size_t score = 0;
  for (size_t pa = 0, pb = 0;; ++score) {
    const size_t ea = a.find("::", pa), eb = b.find("::", pb);
    if (ea == std::string_view::npos || eb == std::string_view::npos) return score;
    if (a.substr(pa, ea - pa) != b.substr(pb, eb - pb)) return score;
    pa = ea + 2;
    pb = eb + 2;
  }
}

NamesakeScopes::NamesakeScopes(std::vector<Namesake> namesakes)
    : namesakes_(std::move(namesakes)), order_(namesakes_.size()) {
  std::iota(order_.begin(), order_.end(), size_t{0});
  std::sort(order_.begin(), order_.end(), [&](size_t x, size_t y) {
    const Namesake &a = namesakes_[x], &b = namesakes_[y];
    if (a.group != b.group) return a.group < b.group;
    const int c = scope_compare(a.name, b.name);
    return c != 0 ? c < 0 : x < y;
  });
  by_node_.reserve(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) by_node_.emplace_back(namesakes_[order_[i]].node, i);
  std::sort(by_node_.begin(), by_node_.end());
}

size_t NamesakeScopes::candidates(uint64_t group) const {
  auto of = [&](uint64_t g) {
    const auto lo = std::partition_point(order_.begin(), order_.end(), [&](size_t i) { return namesakes_[i].group < g; });
    const auto hi = std::partition_point(lo, order_.end(), [&](size_t i) { return namesakes_[i].group <= g; });
    return static_cast<size_t>(hi - lo);
  };
  return of(0) + (group == 0 ? 0 : of(group));
}

std::vector<size_t> NamesakeScopes::best(std::string_view name, uint64_t group, tarv_core::NodeId self) const {
  return members(best_block(name, group, self), self);
}

NamesakeScopes::Block NamesakeScopes::best_block(std::string_view name, uint64_t group, tarv_core::NodeId self) const {
  auto is_self = [&](size_t i) { return namesakes_[order_[i]].node == self; };
  auto score_at = [&](size_t i) { return shared_scope(name, namesakes_[order_[i]].name); };
  // Per group, the place the test's scope sorts to and the best score of
  // the candidates beside it, the nearest on either side that is not the
  // test itself.
  struct Side {
    size_t begin, end, at, score;
  };
  Side sides[2];
  size_t n = 0;
  const uint64_t groups[] = {0, group};
  for (size_t k = 0; k < (group == 0 ? 1 : 2); ++k) {
    const uint64_t g = groups[k];
    const auto lo = std::partition_point(order_.begin(), order_.end(), [&](size_t i) { return namesakes_[i].group < g; });
    const auto hi = std::partition_point(lo, order_.end(), [&](size_t i) { return namesakes_[i].group <= g; });
    const auto at = std::partition_point(lo, hi, [&](size_t i) { return scope_compare(namesakes_[i].name, name) < 0; });
    Side s{static_cast<size_t>(lo - order_.begin()), static_cast<size_t>(hi - order_.begin()),
           static_cast<size_t>(at - order_.begin()), 0};
    bool any = false;
    for (size_t i = s.at; i > s.begin; --i)
      if (!is_self(i - 1)) {
        s.score = score_at(i - 1);
        any = true;
        break;
      }
    for (size_t i = s.at; i < s.end; ++i)
      if (!is_self(i)) {
        s.score = any ? std::max(s.score, score_at(i)) : score_at(i);
        any = true;
        break;
      }
    if (any) sides[n++] = s;
  }
  Block out;
  if (n == 0) return out;
  size_t top = 0;
  for (size_t k = 0; k < n; ++k) top = std::max(top, sides[k].score);
  // The candidates sharing at least `top` segments stand together around
  // the place; with `top` the best, they share exactly that many.
  size_t runs = 0;
  for (size_t k = 0; k < n; ++k) {
    const Side& s = sides[k];
    if (s.score != top) continue;
    const auto first = order_.begin() + static_cast<std::ptrdiff_t>(s.begin);
    const auto last = order_.begin() + static_cast<std::ptrdiff_t>(s.end);
    auto prefix = [&](size_t i) { return scope_prefix_compare(namesakes_[i].name, name, top); };
    const auto lo = std::partition_point(first, last, [&](size_t i) { return prefix(i) < 0; });
    const auto hi = std::partition_point(lo, last, [&](size_t i) { return prefix(i) == 0; });
    Block::Run run{static_cast<size_t>(lo - order_.begin()), static_cast<size_t>(hi - order_.begin())};
    out.runs[runs++] = run;
    out.count += run.end - run.begin;
  }
  // The test's own node stands in a run when one of its places does.
  const auto own = std::lower_bound(by_node_.begin(), by_node_.end(), std::make_pair(self, size_t{0}));
  for (auto at = own; at != by_node_.end() && at->first == self; ++at)
    for (size_t k = 0; k < runs; ++k)
      if (at->second >= out.runs[k].begin && at->second < out.runs[k].end) {
        out.self_inside = true;
        --out.count;
      }
  return out;
}

std::vector<size_t> NamesakeScopes::members(const Block& block, tarv_core::NodeId self) const {
  std::vector<size_t> out;
  out.reserve(block.count);
  for (const Block::Run& run : block.runs)
    for (size_t i = run.begin; i < run.end; ++i)
      if (!block.self_inside || namesakes_[order_[i]].node != self) out.push_back(order_[i]);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarv_engine::passes
