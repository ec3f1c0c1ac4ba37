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
  auto is_self = [&](size_t i) { return namesakes_[order_[i]].node == self; };
  auto score_at = [&](size_t i) { return shared_scope(name, namesakes_[order_[i]].name); };
  // Per group, the place the test's scope sorts to and the best score of
  // the candidates beside it, the nearest on either side that is not the
  // test itself.
  struct Side {
    size_t begin, end, at, score;
  };
  std::vector<Side> sides;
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
    if (any) sides.push_back(s);
  }
  if (sides.empty()) return {};
  size_t top = 0;
  for (const Side& s : sides) top = std::max(top, s.score);
  // The candidates sharing at least `top` segments stand together around
  // the place; with `top` the best, they share exactly that many.
  std::vector<size_t> out;
  for (const Side& s : sides) {
    if (s.score != top) continue;
    size_t lo = s.at, hi = s.at;
    while (lo > s.begin && (is_self(lo - 1) || score_at(lo - 1) >= top)) --lo;
    while (hi < s.end && (is_self(hi) || score_at(hi) >= top)) ++hi;
    for (size_t i = lo; i < hi; ++i)
      if (!is_self(i)) out.push_back(order_[i]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarv_engine::passes
