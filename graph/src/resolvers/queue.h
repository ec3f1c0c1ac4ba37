#pragma once
// Pairs message producers with the consumers that listen on the same queue or
// topic: by literal equality of the topic, or through the broker's wildcard
// syntax in the consumer's subscription (RabbitMQ, NATS and JMS segments,
// MQTT levels, Kafka regular-expression subscriptions).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/cell.h"
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class QueueStackResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

namespace queue {

// The broker family words of a node's CODE cells, first seen first.
std::vector<std::string_view> node_families(std::span<const tarv_core::Cell> cells);

// A subscription split into segments with wildcards.
struct Segments {
  std::string_view single;                  // one segment
  std::string_view multi = "#";             // zero or more segments
  std::optional<std::string_view> trailing;  // one or more, last only
  char separator = '.';
};
// A regular-expression subscription reduced to its literal head.
struct Prefix {
  std::string literal;
  bool exact = false;  // the whole topic must equal the literal
};
using Pattern = std::variant<Segments, Prefix>;

// What one family makes of a consumer topic: a pattern, nothing (the topic
// is literal for it) or a catch-all (it matches everything, so it says
// nothing about what it pairs with).
struct PatternRead {
  std::optional<Pattern> pattern;
  bool catch_all = false;
};
PatternRead read_pattern(std::string_view family, std::string_view topic);

// Whether the producer's topic matches the consumer subscription's pattern.
bool matches(std::string_view producer_topic, std::string_view consumer_topic, const Pattern& pattern);

}  // namespace queue

}  // namespace tarv_graph::resolvers
