// Suspected edges: learning the pairings, finding orphans and candidates,
// scoring them and writing the rows.
#include "engine/src/rules/suspected.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/category_set.h"
#include "activation/src/algo/linkpred.h"
#include "activation/src/profile.h"
#include "activation/src/traversal.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/rules/gap_view.h"
#include "graph/src/cross_links.h"
#include "graph/src/view.h"

namespace tarv_engine::suspected {

using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
namespace ec = tarv_code_domain::edge_category;

namespace {

bool is_cross_category(EdgeCategoryId c) {
  return (c.value >= 10 && c.value <= 15) || c.value == 17 || c.value == 34;
}

// Thousandths shown with two decimals, truncated: 734 -> "0.73".
std::string thousandths(uint64_t v) { return fmt::format("{}.{:02}", v / 1000, (v % 1000) / 10); }

struct Target {
  uint32_t record;
  std::optional<std::string> method;
  std::vector<Tok> toks;
};

struct Cand {
  uint32_t orphan, target, triple;
  size_t pairs_begin, pairs_end;
  uint32_t channel;
  bool target_unpaired;
};

struct Scored {
  uint32_t target, triple;
  uint64_t aa, ra;
  uint32_t common;
  uint64_t score, channel;
  bool cochange, target_unpaired;
};

size_t word_count(const std::vector<Tok>& t) {
  return std::count_if(t.begin(), t.end(), [](const Tok& x) { return !x.is_wild(); });
}

uint32_t channel_score(const std::vector<Tok>& orphan, const std::vector<Tok>& target) {
  size_t i = orphan.size(), j = target.size();
  uint64_t matches = 0;
  while (i > 0 && j > 0) {
    const Tok& a = orphan[--i];
    const Tok& b = target[--j];
    if (a.is_wild() || b.is_wild()) continue;
    if (a.word != b.word) break;
    ++matches;
  }
  size_t ow = word_count(orphan);
  size_t denom = !orphan.empty() && orphan.front().is_wild() ? ow : std::max(ow, word_count(target));
  if (denom == 0) return 0;
  return static_cast<uint32_t>(matches * 1000 / denom);
}

using FactSet = absl::flat_hash_set<std::pair<NodeId, uint32_t>>;
}  // namespace

std::string SuspectedStats::text() const {
  std::string list;
  for (const auto& [name, n] : by) {
    if (!list.empty()) list += ',';
    list += fmt::format("{}:{}", name, n);
  }
  return fmt::format("[suspected] triples={} orphans={} candidates={} kept={} by={}", triples, orphans, candidates,
                     kept, list);
}

std::string toml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04X}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[i + 1]));  // U+0080..U+009F
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::vector<gaps::GapRow> compute(const tarv_graph::merged::MergedGraph& graph, const answers::Locator& locator,
                                  gaps::Ids& ids, SuspectedStats& stats) {
  // Node records, first repository of an id wins. Their channels are read
  // below, for the kinds the learnt triples pair only.
  std::vector<NodeRef> recs;
  std::vector<std::string_view> names;  // parallel to `recs`: the short name, the channel's fallback
  absl::flat_hash_map<NodeId, uint32_t> rec_of;
  const tarv_graph::view::GraphView view(graph);
  {
    const size_t total = view.node_count();
    recs.reserve(total);
    names.reserve(total);
    rec_of.reserve(total);
  }
  for (const tarv_graph::view::NodeRef n : view.nodes()) {
    if (rec_of.contains(n.id())) continue;
    const std::optional<std::string_view> q = n.qname_if();
    const std::optional<tarv_core::NodeKindId> k = n.kind();
    if (!q || !k) continue;
    names.push_back(n.name());
    rec_of.emplace(n.id(), static_cast<uint32_t>(recs.size()));
    recs.push_back({std::string(), *q, n.cells(), n.id(), view.repo_of(n.graph()), *k});
  }

  // Learning: kind triples seen on at least two distinct cross edges.
  std::set<std::tuple<uint64_t, uint64_t, uint32_t>> distinct;
  for (const tarv_core::Edge& e : view.cross_edges())
    if (is_cross_category(e.category) && e.from != e.to) distinct.emplace(e.from.value, e.to.value, e.category.value);
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint64_t> counted;
  for (const auto& [from, to, cat] : distinct) {
    auto f = rec_of.find(NodeId(from));
    auto t = rec_of.find(NodeId(to));
    if (f == rec_of.end() || t == rec_of.end()) continue;
    ++counted[{recs[f->second].kind.value, cat, recs[t->second].kind.value}];
  }
  std::vector<Triple> triples;
  for (const auto& [key, n] : counted)
    if (n >= 2)
      triples.push_back({n, tarv_core::NodeKindId(std::get<0>(key)), EdgeCategoryId(std::get<1>(key)),
                         tarv_core::NodeKindId(std::get<2>(key))});
  stats.triples = triples.size();
  if (triples.empty()) return {};
  absl::flat_hash_set<uint32_t> paired_kinds;
  for (const Triple& tr : triples) {
    paired_kinds.insert(tr.from_kind.value);
    paired_kinds.insert(tr.to_kind.value);
  }
  std::vector<bool> can_pair(recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    if (!paired_kinds.contains(recs[i].kind.value)) continue;
    recs[i].channel = tarv_graph::merged::channel_of(recs[i].qname, names[i]);
    can_pair[i] = pairable(recs[i]);
  }

  // Edge facts.
  absl::flat_hash_map<NodeId, std::vector<NodeId>> callers, handlers;
  FactSet has_out, has_in;
  std::vector<std::pair<NodeId, NodeId>> cochange_edges;
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.category == ec::CALLS || e.category == ec::USES) callers[e.to].push_back(e.from);
    else if (e.category == ec::HANDLED_BY) handlers[e.from].push_back(e.to);
    else if (e.category == ec::CO_CHANGES && e.from != e.to) cochange_edges.emplace_back(e.from, e.to);
    if (is_cross_category(e.category)) {
      has_out.emplace(e.from, e.category.value);
      has_in.emplace(e.to, e.category.value);
    }
  }
  auto anchors = [&](NodeId id) {
    std::vector<NodeId> out;
    for (const auto* list : {&gaps::list_of(callers, id), &gaps::list_of(handlers, id)})
      for (NodeId a : *list) {
        if (out.size() == 5) break;
        if (a != id && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
      }
    if (out.empty()) out.push_back(id);
    return out;
  };

  // Matching.
  std::vector<Cand> cands;
  std::vector<std::pair<NodeId, NodeId>> pairs;
  absl::flat_hash_set<uint32_t> orphan_set;
  for (uint32_t ti = 0; ti < triples.size(); ++ti) {
    const Triple& tr = triples[ti];
    bool http = tr.category == ec::HTTP_CALLS;
    std::vector<Target> targets;
    absl::flat_hash_map<std::string, std::vector<uint32_t>> word_index;
    for (uint32_t r = 0; r < recs.size(); ++r) {
      if (recs[r].kind != tr.to_kind || !can_pair[r]) continue;
      auto sc = split_channel(recs[r].channel, http);
      uint32_t pos = static_cast<uint32_t>(targets.size());
      std::set<std::string_view> seen;
      for (const Tok& t : sc.tokens)
        if (!t.is_wild() && seen.insert(t.word).second) word_index[t.word].push_back(pos);
      targets.push_back({r, std::move(sc.method), std::move(sc.tokens)});
    }
    if (targets.empty()) continue;
    for (uint32_t r = 0; r < recs.size(); ++r) {
      if (recs[r].kind != tr.from_kind || !can_pair[r] || has_out.contains({recs[r].id, tr.category.value})) continue;
      auto sc = split_channel(recs[r].channel, http);
      if (word_count(sc.tokens) == 0) continue;
      orphan_set.insert(r);
      std::vector<uint32_t> positions;
      for (const Tok& t : sc.tokens) {
        if (t.is_wild()) continue;
        auto it = word_index.find(t.word);
        if (it != word_index.end()) positions.insert(positions.end(), it->second.begin(), it->second.end());
      }
      std::sort(positions.begin(), positions.end());
      positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
      std::vector<NodeId> orphan_anchors;
      for (uint32_t p : positions) {
        const Target& t = targets[p];
        if (t.record == r) continue;
        if (http && sc.method && t.method && *sc.method != *t.method && *sc.method != "ANY" && *t.method != "ANY")
          continue;
        ++stats.candidates;
        uint32_t ch = channel_score(sc.tokens, t.toks);
        if (ch < 500) continue;
        if (orphan_anchors.empty()) orphan_anchors = anchors(recs[r].id);
        size_t begin = pairs.size();
        auto target_anchors = anchors(recs[t.record].id);
        for (NodeId a : orphan_anchors)
          for (NodeId b : target_anchors) pairs.emplace_back(a, b);
        bool unpaired = !has_in.contains({recs[t.record].id, tr.category.value});
        cands.push_back({r, t.record, ti, begin, pairs.size(), ch, unpaired});
      }
    }
  }
  stats.orphans = orphan_set.size();
  if (cands.empty()) return {};

  // Scoring.
  namespace algo = tarv_activation::algo;
  std::vector<EdgeCategoryId> carry(tarv_activation::profile::kCarryCategories.begin(),
                                    tarv_activation::profile::kCarryCategories.end());
  // The graph's shared adjacency of these categories, built once per graph.
  auto adj = tarv_activation::traversal::adjacency_of(graph, algo::CategorySet::of(std::move(carry)));
  auto hoods = algo::linkpred::Neighbourhoods::from_adjacency(*adj);
  auto scores = algo::linkpred::score_pairs(hoods, pairs);

  auto file_key = [&](NodeId id) -> std::optional<std::pair<uint64_t, std::string>> {
    auto r = rec_of.find(id);
    if (r == rec_of.end()) return std::nullopt;
    auto f = locator.file_of(id);
    if (!f) return std::nullopt;
    return std::make_pair(recs[r->second].repo.value, std::move(*f));
  };
  std::set<std::pair<std::pair<uint64_t, std::string>, std::pair<uint64_t, std::string>>> cochanging;
  for (const auto& [a, b] : cochange_edges) {
    auto fa = file_key(a), fb = file_key(b);
    if (!fa || !fb || *fa == *fb) continue;
    cochanging.emplace(*fa, *fb);
    cochanging.emplace(*fb, *fa);
  }

  std::map<uint32_t, std::vector<Scored>> by_orphan;
  for (const Cand& c : cands) {
    size_t best = c.pairs_begin;
    for (size_t i = c.pairs_begin + 1; i < c.pairs_end; ++i) {
      const auto& s = scores[i];
      const auto& b = scores[best];
      if (s.adamic_adar > b.adamic_adar || (s.adamic_adar == b.adamic_adar && s.resource_allocation > b.resource_allocation))
        best = i;
    }
    bool cochange = false;
    if (!cochanging.empty())
      for (size_t i = c.pairs_begin; i < c.pairs_end && !cochange; ++i) {
        auto fa = file_key(pairs[i].first), fb = file_key(pairs[i].second);
        cochange = fa && fb && cochanging.contains({*fa, *fb});
      }
    const auto& b = scores[best];
    uint64_t total = (cochange ? 150000 : 0) + 150 * std::min<uint64_t>(b.adamic_adar / 2, 1000) +
                     600 * uint64_t{c.channel} + (c.target_unpaired ? 100000 : 0);
    if (total < 500000) continue;
    by_orphan[c.orphan].push_back(
        {c.target, c.triple, b.adamic_adar, b.resource_allocation, b.common, total / 1000, c.channel, cochange,
         c.target_unpaired});
  }

  // Rows.
  std::vector<gaps::GapRow> rows;
  for (auto& [orphan, list] : by_orphan) {
    std::stable_sort(list.begin(), list.end(), [&](const Scored& x, const Scored& y) {
      if (x.score != y.score) return x.score > y.score;
      if (x.channel != y.channel) return x.channel > y.channel;
      if (recs[x.target].qname != recs[y.target].qname) return recs[x.target].qname < recs[y.target].qname;
      return recs[x.target].id < recs[y.target].id;
    });
    const NodeRef& o = recs[orphan];
    auto located = locator.locate(o.id);
    for (size_t i = 0; i < list.size() && i < 3; ++i) {
      const Scored& s = list[i];
      const NodeRef& t = recs[s.target];
      const Triple& tr = triples[s.triple];
      std::string_view cat = ec::name(tr.category);
      std::string id = ids.id("suspected_edge", std::to_string(o.id.value) + '\x1f' + std::to_string(t.id.value));
      auto tl = locator.locate(t.id);
      std::string where = !tl.file ? std::string("unlocated")
                          : tl.line ? fmt::format("{}:{}", *tl.file, *tl.line)
                                    : *tl.file;
      gaps::GapRow row;
      row.detail = fmt::format(
          "{0} -> `{1}` ({2}) score={3} channel={4} aa={5} ra={6} cochange={7} target_unpaired={8} "
          "triple={9}-{0}->{10} seen {11}x",
          cat, t.qname, where, thousandths(s.score), thousandths(s.channel), s.aa, s.ra, s.cochange ? "yes" : "no",
          s.target_unpaired ? "yes" : "no", tarv_code_domain::node_kind::name(tr.from_kind),
          tarv_code_domain::node_kind::name(tr.to_kind), tr.support);
      row.draft = fmt::format(
          "# gap: {}\n[[edge]]\nfrom = \"{}\"\nto = \"{}\"\ncategory = \"{}\"\nnote = \"tarv suspected_edge score={}\"\n",
          id, toml_escape(o.qname), toml_escape(t.qname), cat, thousandths(s.score));
      row.id = std::move(id);
      row.category = "suspected_edge";
      row.qname = std::string(o.qname);
      row.kind = located.kind;
      row.file = located.file;
      row.line = located.line;
      row.suggest = "edge";
      row.tier = "heuristic";
      rows.push_back(std::move(row));
      ++stats.by[std::string(cat)];
      ++stats.kept;
    }
  }
  return rows;
}

}  // namespace tarv_engine::suspected
