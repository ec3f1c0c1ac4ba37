#include "engine/src/answers/pack.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <compare>
#include <cstdio>

#include <absl/container/flat_hash_set.h>

#include "activation/src/blast_radius.h"
#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/scope.h"
#include "graph/src/view.h"
#include "projection-text/src/ladder.h"

namespace tarv_engine::pack {

namespace {

namespace ladder = tarv_projection_text::ladder;
using u128 = unsigned __int128;

constexpr uint64_t kSeedPriority = 2000000000;

uint32_t rate(uint32_t tenths) { return std::max<uint32_t>(tenths, 10); }

std::string rate_text(uint32_t tenths) {
  uint32_t t = rate(tenths);
  return std::to_string(t / 10) + "." + std::to_string(t % 10);
}

uint64_t value(std::optional<ladder::Level> level) {
  if (!level) return 0;
  static constexpr uint64_t kValues[] = {1, 3, 6, 10};
  return kValues[*level];
}

std::optional<ladder::Level> top_level(const Cand& c) {
  for (int l = 3; l >= 0; --l)
    if (c.costs[static_cast<size_t>(l)]) return static_cast<ladder::Level>(l);
  return std::nullopt;
}

uint64_t cost_at(const Cand& c, std::optional<ladder::Level> level) {
  return level ? c.costs[*level].value_or(0) : 0;
}

// The highest seed level, a seed at its own top level counting as full; -1
// when no seed has a level.
int seed_ceiling(const std::vector<Cand>& cands, const std::vector<std::optional<ladder::Level>>& choice) {
  int ceiling = -1;
  for (size_t i = 0; i < cands.size(); ++i) {
    if (!cands[i].is_seed || !choice[i]) continue;
    int l = *choice[i] == top_level(cands[i]) ? 3 : *choice[i];
    ceiling = std::max(ceiling, l);
  }
  return ceiling;
}

std::optional<ladder::Level> lower_step(const Cand& c, ladder::Level level) {
  for (int l = static_cast<int>(level) - 1; l >= 0; --l)
    if (c.costs[static_cast<size_t>(l)]) return static_cast<ladder::Level>(l);
  return std::nullopt;
}

// A move of one candidate from its level (or none) up to a higher level.
struct Move {
  u128 gain;
  uint64_t extra;
  uint32_t cand;
  ladder::Level level;
};

// The better gain per extra token, a move without extra tokens above any
// with some; on equal ratios the earlier candidate, then the lower level.
bool beats(const Move& a, const Move& b) {
  const u128 l = a.gain * b.extra, r = b.gain * a.extra;
  if (l != r) return l > r;
  return a.cand != b.cand ? a.cand < b.cand : a.level < b.level;
}

constexpr uint32_t kNoMove = UINT32_MAX;

// The best of the open moves among the first leaves: the moves sit in
// ascending order of extra tokens, so those the budget left allows are a
// prefix.
class MoveTree {
 public:
  explicit MoveTree(const std::vector<Move>& moves) : moves_(moves), size_(moves.size()), best_(2 * size_, kNoMove) {}

  void set(uint32_t leaf, bool open) {
    size_t i = leaf + size_;
    best_[i] = open ? leaf : kNoMove;
    for (i >>= 1; i >= 1; i >>= 1) best_[i] = pick(best_[2 * i], best_[2 * i + 1]);
  }

  uint32_t best_of_first(size_t count) const {
    uint32_t best = kNoMove;
    for (size_t l = size_, r = size_ + count; l < r; l >>= 1, r >>= 1) {
      if (l & 1) best = pick(best, best_[l++]);
      if (r & 1) best = pick(best, best_[--r]);
    }
    return best;
  }

 private:
  uint32_t pick(uint32_t a, uint32_t b) const {
    if (a == kNoMove) return b;
    if (b == kNoMove) return a;
    return beats(moves_[b], moves_[a]) ? b : a;
  }

  const std::vector<Move>& moves_;
  size_t size_;
  std::vector<uint32_t> best_;
};

}  // namespace

// Every move a candidate can ever make is made once, with its gain and extra
// tokens; a move is open while its candidate stands at the move's starting
// level and the seed ceiling admits it. Each step takes the best open move
// the budget left allows from the tree, so a step costs a logarithm of the
// moves and not a scan of the candidates. The seed ceiling only rises (seeds
// only climb), at most four times.
void choose(const std::vector<Cand>& cands, std::vector<std::optional<ladder::Level>>& choice, uint64_t budget) {
  // slot[at(cand, from, to)]: the move's place in the sorted moves.
  std::vector<uint32_t> slot(cands.size() * 16, kNoMove);
  auto at = [](size_t cand, std::optional<ladder::Level> from, int to) {
    return (cand * 4 + static_cast<size_t>(from ? *from + 1 : 0)) * 4 + static_cast<size_t>(to);
  };
  std::vector<Move> moves;
  std::vector<size_t> slots;
  for (size_t i = 0; i < cands.size(); ++i) {
    const Cand& c = cands[i];
    for (int f = -1; f <= 2; ++f) {
      std::optional<ladder::Level> from;
      if (f >= 0) {
        if (!c.costs[static_cast<size_t>(f)]) continue;
        from = static_cast<ladder::Level>(f);
      }
      const uint64_t cur_cost = cost_at(c, from);
      for (int l = f + 1; l <= 3; ++l) {
        auto cost = c.costs[static_cast<size_t>(l)];
        if (!cost) continue;
        u128 gain = static_cast<u128>(value(static_cast<ladder::Level>(l)) - value(from)) * c.priority;
        if (gain == 0) continue;
        moves.push_back(Move{gain, *cost > cur_cost ? *cost - cur_cost : 0, static_cast<uint32_t>(i),
                             static_cast<ladder::Level>(l)});
        slots.push_back(at(i, from, l));
      }
    }
  }
  std::vector<uint32_t> order(moves.size());
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return moves[a].extra < moves[b].extra; });
  std::vector<Move> sorted;
  std::vector<uint64_t> extras;
  sorted.reserve(moves.size());
  extras.reserve(moves.size());
  for (uint32_t k : order) {
    slot[slots[k]] = static_cast<uint32_t>(sorted.size());
    sorted.push_back(moves[k]);
    extras.push_back(moves[k].extra);
  }
  MoveTree tree(sorted);

  int ceiling = seed_ceiling(cands, choice);
  // Opens (or closes) the moves of a candidate from its level up to the
  // levels in (low, high] that the ceiling admits.
  auto mark = [&](size_t i, int low, int high, bool open) {
    const Cand& c = cands[i];
    if (!c.is_seed) high = std::min(high, ceiling);
    for (int l = std::max(low, choice[i] ? static_cast<int>(*choice[i]) : -1) + 1; l <= high; ++l)
      if (uint32_t m = slot[at(i, choice[i], l)]; m != kNoMove) tree.set(m, open);
  };
  for (size_t i = 0; i < cands.size(); ++i) mark(i, -1, 3, true);
  uint64_t spent = 0;
  while (true) {
    const size_t allowed = static_cast<size_t>(
        std::upper_bound(extras.begin(), extras.end(), budget - spent) - extras.begin());
    const uint32_t best = tree.best_of_first(allowed);
    if (best == kNoMove) return;
    const Move& m = sorted[best];
    const Cand& c = cands[m.cand];
    mark(m.cand, -1, 3, false);
    spent = spent - cost_at(c, choice[m.cand]) + cost_at(c, m.level);
    choice[m.cand] = m.level;
    const int old = ceiling;
    if (c.is_seed) ceiling = std::max(ceiling, m.level == top_level(c) ? 3 : static_cast<int>(m.level));
    mark(m.cand, -1, 3, true);
    if (ceiling > old)
      for (size_t i = 0; i < cands.size(); ++i)
        if (!cands[i].is_seed) mark(i, old, ceiling, true);
  }
}

namespace {

std::string render(const MergedGraph& subset, const std::string& title, const std::vector<Cand>& cands,
                   const std::vector<std::optional<ladder::Level>>& choice, ladder::RenderMemo& memo) {
  std::vector<ladder::Pick> picks;
  for (size_t i = 0; i < cands.size(); ++i)
    if (choice[i]) picks.push_back({cands[i].id, *choice[i]});
  return ladder::render_pack(subset, title, picks, &memo);
}

std::string words(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

}  // namespace

uint64_t estimate(uint64_t bytes, uint32_t tenths) {
  uint64_t t = rate(tenths);
  u128 scaled = static_cast<u128>(bytes) * 10;
  uint64_t n = scaled > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(scaled);
  return n / t + (n % t != 0);
}

namespace {

std::optional<Costs> costs_in(ladder::RenderMemo& memo, const MergedGraph& graph, NodeId id, uint32_t tenths) {
  Costs out;
  for (ladder::Level l = 0; l <= 3; ++l) {
    auto as = memo.rendered_as(graph, id, l);
    if (!as) return std::nullopt;
    if (*as != l) continue;
    out[l] = estimate(memo.render_node(graph, id, l)->size() + 1, tenths);
  }
  return out;
}

}  // namespace

std::optional<Costs> costs(const MergedGraph& graph, NodeId id, uint32_t tenths) {
  ladder::RenderMemo memo;
  return costs_in(memo, graph, id, tenths);
}

void marker(const Pack& p, uint64_t seeds) {
  uint64_t counts[4] = {0, 0, 0, 0};
  for (const auto& n : p.nodes) {
    if (n.fidelity == "full") ++counts[0];
    else if (n.fidelity == "preview") ++counts[1];
    else if (n.fidelity == "outline") ++counts[2];
    else ++counts[3];
  }
  std::fprintf(stderr,
               "[pack] query=%s seeds=%llu candidates=%llu packed=%zu (full=%llu preview=%llu outline=%llu qname=%llu) "
               "tokens=%llu/%llu bytes=%llu bpt=%s rerenders=%llu\n",
               words(p.query).c_str(), static_cast<unsigned long long>(seeds),
               static_cast<unsigned long long>(p.candidates), p.nodes.size(), static_cast<unsigned long long>(counts[0]),
               static_cast<unsigned long long>(counts[1]), static_cast<unsigned long long>(counts[2]),
               static_cast<unsigned long long>(counts[3]), static_cast<unsigned long long>(p.used_tokens),
               static_cast<unsigned long long>(p.budget_tokens), static_cast<unsigned long long>(p.bytes),
               p.bytes_per_token.c_str(), static_cast<unsigned long long>(p.rerenders));
}

Pack empty(std::string_view query, uint64_t budget, uint32_t tenths, uint64_t seeds, uint64_t candidates,
           absence::Absence absence) {
  Pack p;
  p.query = query;
  p.budget_tokens = budget;
  p.bytes_per_token = rate_text(tenths);
  p.candidates = candidates;
  p.dropped = candidates;
  p.absence = std::move(absence);
  marker(p, seeds);
  return p;
}

namespace {

// Best first: score descending in the total order of doubles, then id.
bool ranks_before(const std::pair<NodeId, double>& a, const std::pair<NodeId, double>& b) {
  const auto o = std::strong_order(b.second, a.second);
  if (o != 0) return o < 0;
  return a.first.value < b.first.value;
}

}  // namespace

// Only the best of `scored` are put in order, more if too few of them
// qualify: a pack's few hundred candidates need no sort of the whole
// neighbourhood.
void pick_neighbours(std::vector<std::pair<NodeId, double>>& scored, const absl::flat_hash_set<NodeId>& seeds,
                     size_t want, std::vector<NodeId>& ids, std::vector<double>& scores) {
  const size_t n = scored.size();
  size_t sorted = want >= n ? n : std::min(n, want + seeds.size() + 64);
  for (;;) {
    if (sorted == n) std::sort(scored.begin(), scored.end(), ranks_before);
    else std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(sorted), scored.end(), ranks_before);
    ids.clear();
    scores.clear();
    absl::flat_hash_set<NodeId> kept;
    for (size_t i = 0; i < sorted && ids.size() < want; ++i) {
      const auto& [id, score] = scored[i];
      if (!(score > 0) || seeds.contains(id) || !kept.insert(id).second) continue;
      ids.push_back(id);
      scores.push_back(score);
    }
    // Enough, all in order, or the rest ranks at or below a score of zero.
    if (ids.size() == want || sorted == n || scored[sorted - 1].second <= 0) return;
    sorted = std::min(n, sorted * 4);
  }
}

Pack run(const MergedGraph& graph, std::string_view query, const std::vector<Seed>& seeds,
         const PackOptions& options) {
  uint32_t t = rate(options.bytes_per_token);
  answers::Locator locator(graph);
  std::vector<NodeId> seed_ids;
  absl::flat_hash_set<NodeId> seed_set;
  for (const auto& s : seeds) {
    seed_ids.push_back(s.id);
    seed_set.insert(s.id);
  }
  auto config = tarv_activation::profile::code_tables().activation_config(options.preset);
  config.top_k = UINT64_MAX;
  config.direction = tarv_activation::algo::Walk::Both;
  // The seeds' neighbourhood holds every node with a score; the whole-graph
  // run is the fallback for graphs and presets the neighbourhood run cannot
  // serve.
  tarv_activation::plan::Ranked scored;
  if (auto reached = tarv_activation::blast::seeded_scores(graph, config, seed_ids))
    scored = std::move(*reached);
  else if (!seed_ids.empty())
    scored = tarv_activation::traversal::activate(graph, seed_ids, config).ranked;
  const size_t room = options.candidates > seeds.size() ? options.candidates - seeds.size() : 0;
  std::vector<NodeId> neighbours;
  std::vector<double> scores;
  pick_neighbours(scored, seed_set, options.scope ? SIZE_MAX : room, neighbours, scores);
  if (options.scope) {
    const answers::Scope resolved = answers::scope_of(graph, *options.scope);
    size_t before = neighbours.size();
    uint64_t unlocatable = 0;
    std::vector<NodeId> in;
    std::vector<double> in_scores;
    // Each file is tested against the scope once (as `apply_scope` does).
    answers::FileNumbers files;
    std::vector<int8_t> file_in;  // per file number: -1 not asked yet, else whether it is in scope
    auto file_in_scope = [&](uint32_t f) {
      if (file_in.size() <= f) file_in.resize(files.names().size(), -1);
      if (file_in[f] < 0) file_in[f] = answers::in_scope(files.names()[f], resolved.path) ? 1 : 0;
      return file_in[f] == 1;
    };
    for (size_t i = 0; i < neighbours.size(); ++i) {
      const std::optional<uint32_t> file = locator.file_number(neighbours[i], files);
      if (!file) ++unlocatable;
      if (!file || (file_in_scope(*file) && answers::in_repo(locator, neighbours[i], resolved))) {
        in.push_back(neighbours[i]);
        in_scores.push_back(scores[i]);
      }
    }
    answers::log_scope("pack", resolved.path, before, in.size(), unlocatable);
    neighbours = std::move(in);
    scores = std::move(in_scores);
  }
  if (neighbours.size() > room) {
    neighbours.resize(room);
    scores.resize(room);
  }
  std::vector<NodeId> keep_ids = seed_ids;
  keep_ids.insert(keep_ids.end(), neighbours.begin(), neighbours.end());
  MergedGraph subset = tarv_graph::view::subset_of(graph, keep_ids);
  // Each node is costed at every level and rendered again on every pass of
  // the lowering loop: its texts are made once.
  ladder::RenderMemo memo;
  {
    std::vector<ladder::Pick> all;
    for (NodeId id : keep_ids) all.push_back({id, ladder::kQname});
    memo.find_all(subset, all);
  }

  std::vector<Cand> cands;
  for (size_t i = 0; i < seeds.size(); ++i) {
    auto c = costs_in(memo, subset, seeds[i].id, t);
    if (!c) continue;
    cands.push_back(Cand{*c, seeds[i].tier, seeds[i].id, kSeedPriority - (i + 1), seeds[i].matched, true});
  }
  for (size_t i = 0; i < neighbours.size(); ++i) {
    auto c = costs_in(memo, subset, neighbours[i], t);
    if (!c) continue;
    double clamped = std::clamp(scores[i], 0.0, 1.0);
    auto priority = static_cast<uint64_t>(std::llround(clamped * 1e9));
    cands.push_back(Cand{*c, "derived", neighbours[i], priority, std::nullopt, false});
  }
  std::vector<std::optional<ladder::Level>> choice(cands.size());
  choose(cands, choice, options.budget);
  std::string title = "context for " + std::string(query);
  std::string text = render(subset, title, cands, choice, memo);
  uint64_t limit = 4 * static_cast<uint64_t>(std::count_if(choice.begin(), choice.end(), [](auto& c) { return c.has_value(); }));
  uint64_t passes = 0;
  while (estimate(text.size(), t) > options.budget && passes < limit) {
    int neighbour_max = -1;
    for (size_t i = 0; i < cands.size(); ++i)
      if (!cands[i].is_seed && choice[i]) neighbour_max = std::max(neighbour_max, static_cast<int>(*choice[i]));
    std::vector<size_t> eligible;
    for (size_t i = 0; i < cands.size(); ++i) {
      if (!choice[i]) continue;
      if (neighbour_max < 0) {
        if (cands[i].is_seed) eligible.push_back(i);
      } else if (!cands[i].is_seed) {
        eligible.push_back(i);
      } else {
        auto saved = choice[i];
        choice[i] = lower_step(cands[i], *saved);
        int ceiling = seed_ceiling(cands, choice);
        choice[i] = saved;
        if (ceiling >= 0 && ceiling >= neighbour_max) eligible.push_back(i);
      }
    }
    if (eligible.empty()) break;
    size_t victim = eligible.back();
    for (auto it = eligible.rbegin() + 1; it != eligible.rend(); ++it) {
      size_t i = *it;
      u128 vi = static_cast<u128>(value(choice[i])) * cands[i].priority;
      u128 vv = static_cast<u128>(value(choice[victim])) * cands[victim].priority;
      uint64_t ti = std::max<uint64_t>(cost_at(cands[i], choice[i]), 1);
      uint64_t tv = std::max<uint64_t>(cost_at(cands[victim], choice[victim]), 1);
      if (vi * tv < vv * ti) victim = i;
    }
    choice[victim] = lower_step(cands[victim], *choice[victim]);
    text = render(subset, title, cands, choice, memo);
    ++passes;
  }

  Pack p;
  p.query = query;
  p.budget_tokens = options.budget;
  p.bytes_per_token = rate_text(t);
  p.candidates = cands.size();
  for (size_t i = 0; i < cands.size(); ++i) {
    if (!choice[i]) continue;
    answers::Located l = locator.locate(cands[i].id);
    auto as = memo.rendered_as(subset, cands[i].id, *choice[i]).value_or(*choice[i]);
    p.nodes.push_back(PackedNode{l.id, l.qname, l.kind, l.file, l.line, std::string(ladder::level_name(as)),
                                 cost_at(cands[i], choice[i]), i + 1, cands[i].tier,
                                 cands[i].is_seed ? "seed" : "neighbour", cands[i].matched});
  }
  if (p.nodes.empty()) {
    std::string note;
    std::optional<size_t> smallest;
    for (size_t i = 0; i < cands.size(); ++i) {
      if (!cands[i].costs[0]) continue;
      if (!smallest || *cands[i].costs[0] < *cands[*smallest].costs[0] ||
          (*cands[i].costs[0] == *cands[*smallest].costs[0] && cands[i].id.value < cands[*smallest].id.value))
        smallest = i;
    }
    std::string budget = std::to_string(options.budget);
    if (!smallest) {
      note = "a budget of " + budget + " tokens packs no node: there is no candidate to pack";
    } else {
      NodeId id = cands[*smallest].id;
      std::string smallest_pack = ladder::render_pack(subset, title, {{id, ladder::kQname}});
      std::string qname = ladder::render_node(subset, id, ladder::kQname).value_or("");
      note = "a budget of " + budget + " tokens packs no node: the smallest pack, the title and `" + qname +
             "` as a bare qname, is " + std::to_string(estimate(smallest_pack.size(), t)) + " tokens at " +
             rate_text(t) + " bytes per token";
    }
    auto a = absence::build(graph, query, "budget_too_small", note, {}, std::nullopt);
    absence::log(a, "pack");
    return empty(query, options.budget, t, seeds.size(), cands.size(), std::move(a));
  }
  p.text = std::move(text);
  p.used_tokens = estimate(p.text.size(), t);
  p.bytes = p.text.size();
  p.dropped = p.candidates - p.nodes.size();
  p.rerenders = passes;
  marker(p, seeds.size());
  return p;
}

Pack pack(const MergedGraph& graph, std::string_view query, const PackOptions& options) {
  auto live = answers::entrypoint_reachable_shared(graph);
  find::FindOptions fo;
  fo.top_k = std::max<uint64_t>(options.seeds, 1);
  fo.scope = options.scope;
  auto found = find::find_nodes_with_live(graph, *live, query, fo);
  if (found.absence) return empty(query, options.budget, options.bytes_per_token, 0, 0, std::move(*found.absence));
  auto anchor = [](const std::string& m) {
    return m == "exact_qname" || m == "exact_name" || m == "exact_ci" || m == "qname_suffix";
  };
  bool anchored = std::any_of(found.results.begin(), found.results.end(), [&](auto& r) { return anchor(r.match); });
  std::vector<Seed> seeds;
  for (const auto& r : found.results) {
    if (anchored && !anchor(r.match)) continue;
    seeds.push_back(Seed{anchor(r.match) ? "fact" : "heuristic", r.id, r.match});
  }
  return run(graph, query, seeds, options);
}

Pack pack_ids(const MergedGraph& graph, const std::vector<NodeId>& ids, const PackOptions& options) {
  const tarv_graph::view::GraphView view(graph);
  std::vector<NodeId> distinct;
  absl::flat_hash_set<NodeId> seen;
  for (NodeId id : ids)
    if (seen.insert(id).second) distinct.push_back(id);
  answers::Locator locator(graph);
  std::string label;
  for (size_t i = 0; i < distinct.size() && i < 3; ++i) {
    if (i) label += ", ";
    label += view.node(distinct[i]) ? locator.locate(distinct[i]).qname : "id:" + std::to_string(distinct[i].value);
  }
  if (distinct.size() > 3) label += " +" + std::to_string(distinct.size() - 3) + " more";
  std::vector<Seed> seeds;
  for (NodeId id : distinct)
    if (view.node(id)) seeds.push_back(Seed{"fact", id, std::nullopt});
  if (seeds.empty()) {
    std::string note = distinct.empty() ? "no seed id was given"
                                        : "none of the " + std::to_string(distinct.size()) + " seed " +
                                              (distinct.size() == 1 ? "id" : "ids") + " names a node in this graph";
    auto a = absence::build(graph, label, "no_match", note, {}, std::nullopt);
    absence::log(a, "pack");
    return empty(label, options.budget, options.bytes_per_token, 0, 0, std::move(a));
  }
  return run(graph, label, seeds, options);
}

std::string pack_json(const Pack& p) {
  tarv_core::json::Writer w;
  w.begin_object().member("query", p.query).member("text", p.text);
  w.member_u64("budget_tokens", p.budget_tokens).member_u64("used_tokens", p.used_tokens).member_u64("bytes", p.bytes);
  w.member("bytes_per_token", p.bytes_per_token).member_u64("candidates", p.candidates);
  w.key("nodes").begin_array();
  for (const auto& n : p.nodes) {
    w.begin_object().member_u64("id", n.id.value).member("qname", n.qname).member("kind", n.kind);
    w.member_or_null("file", n.file);
    w.member_or_null("line", n.line);
    w.member("fidelity", n.fidelity).member_u64("tokens", n.tokens).member_u64("rank", n.rank);
    w.member("tier", n.tier).member("reason", n.reason).key("matched");
    if (n.matched) w.string(*n.matched);
    else w.null();
    w.end_object();
  }
  w.end_array().member_u64("dropped", p.dropped).member_u64("rerenders", p.rerenders).key("absence");
  absence::write_absence(w, p.absence);
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::pack
