#include "graph/src/resolvers/queue.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/queue_family.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/split.h"
#include "graph/src/resolvers/keyed_calls.h"

namespace tarv_graph::resolvers {

namespace queue {

namespace {


std::optional<Segments> segments_of(std::string_view family) {
  if (family == "jms" || family == "nats" || family == "rabbitmq") return Segments{"*", "#", ">", '.'};
  if (family == "mqtt") return Segments{"+", "#", std::nullopt, '/'};
  return std::nullopt;
}

PatternRead read_segments(const Segments& shape, std::string_view topic) {
  auto segs = tarv_core::text::split(topic, shape.separator);
  auto is_wild = [&](std::string_view s) { return s == shape.multi || s == shape.single || s == shape.trailing; };
  if (std::none_of(segs.begin(), segs.end(), is_wild)) return {};
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string_view s = segs[i];
    if (s.empty() || s == shape.multi || s == shape.single) continue;
    // A trailing wildcard is never the literal, in the middle or at the end.
    if (shape.trailing && s == *shape.trailing) continue;
    return {Pattern(shape), false};
  }
  return {std::nullopt, true};
}

PatternRead read_kafka(std::string_view topic) {
  constexpr std::string_view kMeta = "?*+[(\\|";
  if (!topic.starts_with('^') && topic.find_first_of(kMeta) == std::string_view::npos) return {};
  std::string_view rest = topic;
  if (rest.starts_with('^')) rest.remove_prefix(1);
  if (rest.find('|') != std::string_view::npos) return {std::nullopt, true};
  auto stops = [](char c) { return std::string_view("()*+.?[]^{}").find(c) != std::string_view::npos; };
  auto quantifier = [](char c) { return c == '*' || c == '?' || c == '{'; };
  std::string literal;
  bool exact = true;
  size_t i = 0;
  while (i < rest.size()) {
    char c = rest[i];
    if (c == '$') {
      exact = i + 1 == rest.size();
      break;
    }
    if (stops(c)) {
      exact = false;
      break;
    }
    size_t next = i + 1;
    if (c == '\\') {
      if (i + 1 == rest.size() || tarv_core::ascii::is_alnum(rest[i + 1])) {
        exact = false;
        break;
      }
      c = rest[i + 1];
      next = i + 2;
    }
    if (next < rest.size() && quantifier(rest[next])) {
      exact = false;
      break;
    }
    literal.push_back(c);
    i = next;
  }
  if (literal.empty()) return {std::nullopt, true};
  return {Pattern(Prefix{std::move(literal), exact}), false};
}

// Whether the topic segments `t` match the pattern segments `p`. "#" takes
// zero or more segments, the single wildcard one, the trailing wildcard one
// or more at the end only. Solved over (topic position, pattern position)
// rather than by trying every split of every "#": a subscription such as
// "#.#.#.#.x" against a long topic would otherwise take exponential time.
bool seg_walk(std::span<const std::string_view> t, std::span<const std::string_view> p, const Segments& shape) {
  const size_t nt = t.size(), np = p.size();
  // next[i]: whether t[i..] matches p[j+1..]; cur[i]: the same for p[j..].
  std::vector<char> next(nt + 1, 0), cur(nt + 1, 0);
  next[nt] = 1;  // the empty pattern matches only the empty topic
  for (size_t j = np; j-- > 0;) {
    const std::string_view ps = p[j];
    if (ps == shape.multi) {
      char any = 0;
      for (size_t i = nt + 1; i-- > 0;) {
        any = static_cast<char>(any | next[i]);
        cur[i] = any;
      }
    } else {
      cur[nt] = 0;
      for (size_t i = 0; i < nt; ++i) {
        if (shape.trailing && ps == *shape.trailing)
          cur[i] = j + 1 == np ? 1 : 0;
        else
          cur[i] = (ps == shape.single || ps == t[i]) ? next[i + 1] : 0;
      }
    }
    std::swap(next, cur);
  }
  return next[0] != 0;
}

}  // namespace

std::vector<std::string_view> node_families(std::span<const tarv_core::Cell> cells) {
  std::vector<std::string_view> out;
  for (const auto& cell : cells) {
    std::optional<std::string_view> family = tarv_code_domain::cells::queue_family(cell);
    if (!family) continue;
    std::string_view word = *family;
    if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
  }
  return out;
}

PatternRead read_pattern(std::string_view family, std::string_view topic) {
  if (auto shape = segments_of(family)) return read_segments(*shape, topic);
  if (family == "kafka") return read_kafka(topic);
  return {};
}

bool matches(std::string_view producer_topic, std::string_view consumer_topic, const Pattern& pattern) {
  if (const auto* prefix = std::get_if<Prefix>(&pattern))
    return prefix->exact ? producer_topic == prefix->literal : producer_topic.starts_with(prefix->literal);
  const auto& shape = std::get<Segments>(pattern);
  auto t = tarv_core::text::split(producer_topic, shape.separator);
  auto p = tarv_core::text::split(consumer_topic, shape.separator);
  return seg_walk(t, p, shape);
}

}  // namespace queue

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace naming = tarv_code_domain::naming;
using queue::Pattern;

struct Consumer {
  std::vector<std::string_view> families;
  NodeId id;
  Confidence confidence;
};

struct WildcardConsumer {
  std::vector<std::pair<std::string_view, Pattern>> patterns;
  std::string_view topic;
  NodeId id;
};

struct QueueIndex {
  absl::flat_hash_map<std::string_view, std::vector<Consumer>> exact;
  std::vector<WildcardConsumer> wildcard;
  uint64_t unresolved = 0;
  uint64_t catch_all = 0;
};

// What a producer topic must hold for a pattern to match it, so that each
// producer meets only the wildcard consumers it can pair with rather than
// all of them. A segment key is a literal segment of the subscription, with
// its place when only one-segment parts stand before it and the segment
// count when no part takes a varying number of segments. A prefix key
// (separator '\0') is the literal head of a regular expression.
constexpr uint32_t kAnywhere = UINT32_MAX;

struct TopicKey {
  char separator = '\0';
  uint32_t position = kAnywhere;
  uint32_t count = kAnywhere;
  std::string_view text;
  friend bool operator==(const TopicKey&, const TopicKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const TopicKey& k) {
    return H::combine(std::move(h), k.separator, k.position, k.count, k.text);
  }
};

// Every key a topic matched by `pattern` holds.
std::vector<TopicKey> keys_of(std::string_view consumer_topic, const Pattern& pattern) {
  if (const auto* prefix = std::get_if<queue::Prefix>(&pattern))
    return {TopicKey{'\0', 0, kAnywhere, prefix->literal}};
  const auto& shape = std::get<queue::Segments>(pattern);
  auto segs = tarv_core::text::split(consumer_topic, shape.separator);
  auto varying = [&](std::string_view s) { return s == shape.multi || s == shape.trailing; };
  const uint32_t count =
      std::any_of(segs.begin(), segs.end(), varying) ? kAnywhere : static_cast<uint32_t>(segs.size());
  std::vector<TopicKey> out;
  bool placed = true;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (varying(segs[i])) {
      placed = false;
      continue;
    }
    if (segs[i].empty() || segs[i] == shape.single) continue;
    out.push_back({shape.separator, placed ? static_cast<uint32_t>(i) : kAnywhere, count, segs[i]});
  }
  return out;
}

// The wildcard consumers by key, each pattern filed once under the key that
// the fewest patterns share. Lists hold positions in the wildcard list,
// ascending.
struct WildcardIndex {
  absl::flat_hash_map<TopicKey, std::vector<uint32_t>> by_key;
  std::vector<uint32_t> unkeyed;       // patterns no key narrows: met by every producer
  std::vector<size_t> prefix_lengths;  // ascending, distinct
  std::vector<char> separators;
};

WildcardIndex index_wildcards(const std::vector<WildcardConsumer>& wildcard) {
  std::vector<std::pair<uint32_t, std::vector<TopicKey>>> filed;
  absl::flat_hash_map<TopicKey, uint32_t> uses;
  for (size_t c = 0; c < wildcard.size(); ++c)
    for (const auto& entry : wildcard[c].patterns) {
      auto keys = keys_of(wildcard[c].topic, entry.second);
      for (const auto& key : keys) ++uses[key];
      filed.emplace_back(static_cast<uint32_t>(c), std::move(keys));
    }
  WildcardIndex index;
  auto file = [](std::vector<uint32_t>& list, uint32_t c) {
    if (list.empty() || list.back() != c) list.push_back(c);
  };
  for (const auto& [c, keys] : filed) {
    if (keys.empty()) {
      file(index.unkeyed, c);
      continue;
    }
    const TopicKey& key = *std::min_element(keys.begin(), keys.end(), [&](const TopicKey& a, const TopicKey& b) {
      return uses.at(a) < uses.at(b);
    });
    file(index.by_key[key], c);
    if (key.separator == '\0')
      index.prefix_lengths.push_back(key.text.size());
    else if (std::find(index.separators.begin(), index.separators.end(), key.separator) == index.separators.end())
      index.separators.push_back(key.separator);
  }
  std::sort(index.prefix_lengths.begin(), index.prefix_lengths.end());
  index.prefix_lengths.erase(std::unique(index.prefix_lengths.begin(), index.prefix_lengths.end()),
                             index.prefix_lengths.end());
  return index;
}

// The wildcard consumers that may match `topic`, in wildcard-list order.
void candidates_of(const WildcardIndex& index, std::string_view topic, std::vector<uint32_t>& out) {
  out = index.unkeyed;
  auto take = [&](const TopicKey& key) {
    if (auto hit = index.by_key.find(key); hit != index.by_key.end())
      out.insert(out.end(), hit->second.begin(), hit->second.end());
  };
  for (size_t len : index.prefix_lengths) {
    if (len > topic.size()) break;
    take({'\0', 0, kAnywhere, topic.substr(0, len)});
  }
  for (char separator : index.separators) {
    auto segs = tarv_core::text::split(topic, separator);
    const auto count = static_cast<uint32_t>(segs.size());
    for (size_t i = 0; i < segs.size(); ++i) {
      if (segs[i].empty()) continue;
      const auto at = static_cast<uint32_t>(i);
      take({separator, at, count, segs[i]});
      take({separator, at, kAnywhere, segs[i]});
      take({separator, kAnywhere, kAnywhere, segs[i]});
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool has(const std::vector<std::string_view>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// The topic of a queue node of `kind` behind its `prefix`, owner split off.
struct QueueSide {
  view::NodeRef node;
  std::string_view topic;
  bool unresolved;
};

template <typename Visit>
void for_each_side(const merged::MergedGraph& graph, tarv_core::NodeKindId kind, std::string_view prefix,
                   Visit&& visit) {
  for_each_keyed_node(
      view::GraphView(graph), kind, prefix,
      [&](const view::NodeRef& node, std::string_view topic) {
        visit(QueueSide{node, topic, topic.starts_with(naming::kUnresolvedTopicPrefix)});
      },
      nodes_by_kind(graph).get());
}

}  // namespace

void QueueStackResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  QueueIndex index;
  for_each_side(graph, nk::QUEUE_CONSUMER, naming::kQueueConsumerPrefix, [&](const QueueSide& side) {
    if (side.unresolved) {
      ++index.unresolved;
      return;
    }
    auto families = queue::node_families(side.node.cells());
    bool catch_all = false;
    std::vector<std::pair<std::string_view, Pattern>> patterns;
    for (std::string_view family : families) {
      auto read = queue::read_pattern(family, side.topic);
      catch_all = catch_all || read.catch_all;
      if (read.pattern) patterns.emplace_back(family, std::move(*read.pattern));
    }
    if (catch_all) ++index.catch_all;
    if (!patterns.empty()) index.wildcard.push_back({std::move(patterns), side.topic, side.node.id()});
    index.exact[side.topic].push_back({std::move(families), side.node.id(), side.node.confidence()});
  });

  RuleTally tally("queue", std::array<std::string_view, 2>{"exact", "pattern"});
  uint64_t paired = 0, skipped_unresolved = index.unresolved, family_mismatch = 0, wildcard = 0;
  std::vector<tarv_core::Edge> edges;
  LinkedPairs linked;
  const WildcardIndex by_key = index_wildcards(index.wildcard);
  std::vector<uint32_t> candidates;
  for_each_side(graph, nk::QUEUE_PRODUCER, naming::kQueueProducerPrefix, [&](const QueueSide& side) {
    if (side.unresolved) {
      ++skipped_unresolved;
      return;
    }
    const auto families = queue::node_families(side.node.cells());
    const bool producer_open = families.empty() || has(families, "generic");
    if (auto hit = index.exact.find(side.topic); hit != index.exact.end()) {
      for (const auto& consumer : hit->second) {
        if (linked.contains({side.node.id(), consumer.id})) continue;
        bool compatible = producer_open || consumer.families.empty() || has(consumer.families, "generic") ||
                          std::any_of(families.begin(), families.end(),
                                      [&](std::string_view f) { return has(consumer.families, f); });
        if (!compatible) {
          ++family_mismatch;
          continue;
        }
        linked.insert({side.node.id(), consumer.id});
        edges.push_back(tarv_core::Edge{side.node.id(), consumer.id, tarv_code_domain::edge_category::QUEUE_FLOWS,
                                        weaker(side.node.confidence(), consumer.confidence), {}}
                            .with_cell(tally.cell("exact")));
        ++paired;
      }
    }
    candidates_of(by_key, side.topic, candidates);
    for (uint32_t at : candidates) {
      const auto& consumer = index.wildcard[at];
      if (consumer.topic == side.topic || linked.contains({side.node.id(), consumer.id})) continue;
      bool matched = false, paired_here = false;
      for (const auto& [family, pattern] : consumer.patterns) {
        if (!queue::matches(side.topic, consumer.topic, pattern)) continue;
        matched = true;
        if (producer_open || family == "generic" || has(families, family)) {
          paired_here = true;
          break;
        }
      }
      if (paired_here) {
        linked.insert({side.node.id(), consumer.id});
        edges.push_back(tarv_core::Edge{side.node.id(), consumer.id, tarv_code_domain::edge_category::QUEUE_FLOWS,
                                        Confidence::Weak, {}}
                            .with_cell(tally.cell("pattern")));
        ++paired;
        ++wildcard;
      } else if (matched) {
        ++family_mismatch;
      }
    }
  });
  out.edges.insert(out.edges.end(), std::make_move_iterator(edges.begin()), std::make_move_iterator(edges.end()));
  if (paired + skipped_unresolved + family_mismatch + index.catch_all != 0)
    out.linef("[queues] resolver paired={} skipped_unresolved={} family_mismatch={} wildcard={} skipped_catchall={}",
              paired, skipped_unresolved, family_mismatch, wildcard, index.catch_all);
  tally.report(out);
}

}  // namespace tarv_graph::resolvers
