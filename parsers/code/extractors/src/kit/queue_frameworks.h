#pragma once
// The queue extractor's detection rules as data: the frameworks with their
// words, the three ordered needle tables (consumer sites, producer sites,
// queue declarations) and the broker signal list derived from them. Row
// order is meaning: rows run in order, a row's index orders its callbacks
// and placeholders, and an earlier row keeps a span that a later JMS, MQTT
// or Redis publish/subscribe row would also match. Fixing a rule is one row.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "parsers/code/extractors/src/kit/queue_topic.h"

namespace tarv_code_extractors::queues {

enum class QueueFramework : uint8_t {
  Celery,
  Dramatiq,
  BullMQ,
  Sidekiq,
  Oban,
  Nats,
  RabbitMQ,
  Kafka,
  RedisList,
  Sqs,
  Sns,
  PubSub,
  AzureServiceBus,
  Mqtt,
  RedisPubSub,
  Jms,
  JobRunr,
  Hangfire,
  Asynq,
};

// "Kafka": in keys of topic records, the CODE cell and diagnostics.
std::string_view variant_name(QueueFramework f);
// "kafka", "redis" ...: the CODE cell's "family", which the resolver pairs on.
std::string_view family_word(QueueFramework f);
// The variant name in lower case, after "unresolved:".
std::string_view placeholder_word(QueueFramework f);
// Nats through Jms.
bool is_broker(QueueFramework f);
// Sqs, Sns, PubSub, AzureServiceBus.
bool is_cloud(QueueFramework f);

struct QueueNeedle {
  std::string_view needle;
  // Lower-case words of which one must occur in the lower-cased file; the
  // empty entries at the end are unused.
  std::array<std::string_view, 6> imports{};
  QueueFramework framework = QueueFramework::Kafka;
  queue_topic::TopicRule rule;

  bool gated() const { return !imports[0].empty(); }
};

std::span<const QueueNeedle> consumer_table();
std::span<const QueueNeedle> producer_table();
std::span<const QueueNeedle> declaration_table();

// The import words of every broker row (consumer, producer, then
// declaration table, row order, no repeats). Built once.
const std::vector<std::string_view>& broker_signals();

// TARV_QUEUE_DEBUG, read once; the queue and the event bus extractors both
// print their detail lines under it.
bool debug_enabled();

}  // namespace tarv_code_extractors::queues
