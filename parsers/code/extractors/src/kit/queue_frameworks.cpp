#include "parsers/code/extractors/src/kit/queue_frameworks.h"

#include <algorithm>

#include "core/src/diag.h"

namespace tarv_code_extractors::queues {

namespace {

using F = QueueFramework;
using queue_topic::RuleKind;
using queue_topic::TopicRule;

constexpr TopicRule rule(RuleKind k) { return TopicRule{k, 0, 0, {}}; }
constexpr TopicRule rule_index(uint32_t i) { return TopicRule{RuleKind::ArgIndex, i, 0, {}}; }
constexpr TopicRule rule_index_or(uint32_t i, uint32_t fallback) { return TopicRule{RuleKind::ArgIndexOr, i, fallback, {}}; }
constexpr TopicRule rule_keys(RuleKind k, std::span<const std::string_view> keys) { return TopicRule{k, 0, 0, keys}; }

constexpr std::string_view kDestination[] = {"destination"};
constexpr std::string_view kQueue[] = {"queue"};
constexpr std::string_view kQueueName[] = {"queue_name"};
constexpr std::string_view kQueueRoutingkey[] = {"queue", "routingkey"};
constexpr std::string_view kQueuenameTopicname[] = {"queuename", "topicname"};
constexpr std::string_view kQueuesValue[] = {"queues", "value"};
constexpr std::string_view kQueueurl[] = {"queueurl"};
constexpr std::string_view kQueueurlQueuename[] = {"queueurl", "queuename"};
constexpr std::string_view kRoutingKeyQueue[] = {"routing_key", "queue"};
constexpr std::string_view kTopic[] = {"topic"};
constexpr std::string_view kTopicName[] = {"topic_name"};
constexpr std::string_view kTopicarn[] = {"topicarn"};
constexpr std::string_view kTopicsTopicTopicpattern[] = {"topics", "topic", "topicpattern"};
constexpr std::string_view kValueQueuenames[] = {"value", "queuenames"};
constexpr std::string_view kWithtopic[] = {"withtopic"};

// The Google Cloud Pub/Sub client for Go is imported as cloud.google.com/go/pubsub;
// the real paths of the AMQP and Asynq packages stand beside the others.
constexpr QueueNeedle kConsumers[] = {
    {"@celery.task", {}, F::Celery, rule(RuleKind::DeclaredSymbol)},  // 0
    {"@shared_task", {}, F::Celery, rule(RuleKind::DeclaredSymbol)},  // 1
    {"@dramatiq.actor", {}, F::Dramatiq, rule(RuleKind::DeclaredSymbol)},  // 2
    {"new Worker(", {"bullmq", "@nestjs/bullmq"}, F::BullMQ, rule(RuleKind::ArgLiteral)},  // 3
    {"BullModule", {}, F::BullMQ, rule(RuleKind::ArgLiteral)},  // 4
    {"include Sidekiq::Worker", {}, F::Sidekiq, rule(RuleKind::EnclosingSymbol)},  // 5
    {"include Sidekiq::Job", {}, F::Sidekiq, rule(RuleKind::EnclosingSymbol)},  // 6
    {"use Oban.Worker", {}, F::Oban, rule(RuleKind::EnclosingSymbol)},  // 7
    {"use Oban.Pro.Worker", {}, F::Oban, rule(RuleKind::EnclosingSymbol)},  // 8
    {"sidekiq_options", {}, F::Sidekiq, rule_keys(RuleKind::Keyed, kQueue)},  // 9
    {"nc.subscribe", {"nats"}, F::Nats, rule(RuleKind::ArgLiteral)},  // 10
    {"nc.Subscribe", {"nats"}, F::Nats, rule(RuleKind::ArgLiteral)},  // 11
    {"nc.QueueSubscribe", {"nats"}, F::Nats, rule(RuleKind::ArgLiteral)},  // 12
    {"channel.consume", {"amqp", "amqplib", "rabbitmq"}, F::RabbitMQ, rule(RuleKind::ArgLiteral)},  // 13
    {"KafkaConsumer", {}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 14
    {"consumer.subscribe", {"kafka", "confluent"}, F::Kafka, rule_keys(RuleKind::KeyedOrArg, kTopic)},  // 15
    {"reader.ReadMessage", {"kafka", "segmentio"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 16
    {"consumer.ReadMessage", {"kafka", "confluent"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 17
    {".blpop(", {"redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 18
    {".brpop(", {"redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 19
    {".lpop(", {"redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 20
    {".rpop(", {"redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 21
    {"ListLeftPop(", {"stackexchange.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 22
    {"ListLeftPopAsync(", {"stackexchange.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 23
    {"ListRightPop(", {"stackexchange.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 24
    {"ListRightPopAsync(", {"stackexchange.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 25
    {".Subscribe(", {"confluent.kafka"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 26
    {"@KafkaListener", {"springframework.kafka"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopicsTopicTopicpattern)},  // 27
    {"kafka.NewReader(", {"kafka-go", "segmentio"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopic)},  // 28
    {"kafka.ReaderConfig{", {"kafka-go"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopic)},  // 29
    {".ReadMessage(", {"kafka"}, F::Kafka, rule(RuleKind::NoIdentity)},  // 30
    {"Subscriptions.topics(", {"akka.kafka"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 31
    {".subscribe(&[", {"rdkafka"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 32
    {"basic_consume(", {"pika", "amqp"}, F::RabbitMQ, rule_keys(RuleKind::KeyedOrArg, kQueue)},  // 33
    {".BasicConsume(", {"rabbitmq.client"}, F::RabbitMQ, rule_keys(RuleKind::KeyedOrArg, kQueue)},  // 34
    {".BasicConsumeAsync(", {"rabbitmq.client"}, F::RabbitMQ, rule_keys(RuleKind::KeyedOrArg, kQueue)},  // 35
    {".receive_message(", {"boto3", "botocore"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurl)},  // 36
    {"ReceiveMessageCommand(", {"@aws-sdk/client-sqs"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurl)},  // 37
    {".receiveMessage(", {"aws-sdk", "awssdk.services.sqs", "amazonaws.services.sqs"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurl)},  // 38
    {".ReceiveMessageAsync(", {"amazon.sqs", "awssdk"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurl)},  // 39
    {".subscription(", {"@google-cloud/pubsub"}, F::PubSub, rule(RuleKind::ArgLiteral)},  // 40
    {".subscription_path(", {"google.cloud"}, F::PubSub, rule_index(1)},  // 41
    {"CreateProcessor(", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule(RuleKind::ArgLiteral)},  // 42
    {"CreateReceiver(", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule(RuleKind::ArgLiteral)},  // 43
    {".createReceiver(", {"@azure/service-bus"}, F::AzureServiceBus, rule(RuleKind::ArgLiteral)},  // 44
    {"get_queue_receiver(", {"azure.servicebus"}, F::AzureServiceBus, rule_keys(RuleKind::KeyedOrArg, kQueueName)},  // 45
    {"get_subscription_receiver(", {"azure.servicebus"}, F::AzureServiceBus, rule_keys(RuleKind::KeyedOrArg, kTopicName)},  // 46
    {"@RabbitListener(", {"springframework.amqp"}, F::RabbitMQ, rule_keys(RuleKind::Keyed, kQueuesValue)},  // 47
    {"@JmsListener(", {"springframework.jms"}, F::Jms, rule_keys(RuleKind::Keyed, kDestination)},  // 48
    {"@SqsListener(", {"awspring", "springframework.cloud.aws"}, F::Sqs, rule_keys(RuleKind::KeyedOrArg, kValueQueuenames)},  // 49
    {"@Processor(", {"@nestjs/bull", "bullmq"}, F::BullMQ, rule(RuleKind::ArgLiteral)},  // 50
    {"@RabbitSubscribe(", {"golevelup", "rabbitmq"}, F::RabbitMQ, rule_keys(RuleKind::Keyed, kQueueRoutingkey)},  // 51
    {"[ServiceBusTrigger(", {"webjobs", "azure.functions.worker", "azure.messaging.servicebus"}, F::AzureServiceBus, rule(RuleKind::ArgLiteral)},  // 52
    {".Consume(", {"pellinor/amqp", "streadway/amqp", "amqp091-go"}, F::RabbitMQ, rule(RuleKind::ArgLiteral)},  // 53
    {".ConsumeWithContext(", {"amqp091-go"}, F::RabbitMQ, rule_index(1)},  // 54
    {".NewReceiverForQueue(", {"azservicebus"}, F::AzureServiceBus, rule(RuleKind::ArgLiteral)},  // 55
    {".NewReceiverForSubscription(", {"azservicebus"}, F::AzureServiceBus, rule(RuleKind::ArgLiteral)},  // 56
    {".Subscription(", {"cloud.google.com/go/pubsub"}, F::PubSub, rule(RuleKind::ArgLiteral)},  // 57
    {".Subscriber(", {"cloud.google.com/go/pubsub"}, F::PubSub, rule(RuleKind::ArgLiteral)},  // 58
    {".BLPop(", {"go-redis"}, F::RedisList, rule_index(2)},  // 59
    {".BRPop(", {"go-redis"}, F::RedisList, rule_index(2)},  // 60
    {".LPop(", {"go-redis"}, F::RedisList, rule_index(1)},  // 61
    {".RPop(", {"go-redis"}, F::RedisList, rule_index(1)},  // 62
    {".ReceiveMessage(", {"aws-sdk-go/service/sqs", "aws-sdk-go-v2/service/sqs"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurl)},  // 63
    {".SubscribeTopics(", {"confluent-kafka-go"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 64
    {".SubscribeTopic(", {"confluent-kafka-go"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 65
    {".receiver()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule_keys(RuleKind::Chain, kQueuenameTopicname)},  // 66
    {".processor()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule_keys(RuleKind::Chain, kQueuenameTopicname)},  // 67
    {".sessionReceiver()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule_keys(RuleKind::Chain, kQueuenameTopicname)},  // 68
    {".sessionProcessor()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule_keys(RuleKind::Chain, kQueuenameTopicname)},  // 69
    {"Template.subscribe(", {"cloud.spring.pubsub", "cloud.gcp.pubsub"}, F::PubSub, rule(RuleKind::ArgLiteral)},  // 70
    {".leftPop(", {"springframework.data.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 71
    {".rightPop(", {"springframework.data.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 72
    {"ReceiveMessageRequest.builder()", {"awssdk.services.sqs"}, F::Sqs, rule_keys(RuleKind::Chain, kQueueurl)},  // 73
    {".SubscribeAsync", {"nats.client", "nats.net"}, F::Nats, rule(RuleKind::ArgLiteral)},  // 74
    {"MqttTopicFilterBuilder()", {"mqttnet"}, F::Mqtt, rule_keys(RuleKind::Chain, kWithtopic)},  // 75
    {".SubscribeAsync(", {"mqttnet"}, F::Mqtt, rule(RuleKind::ArgLiteral)},  // 76
    {".WithTopicFilter(", {"mqttnet"}, F::Mqtt, rule(RuleKind::ArgLiteral)},  // 77
    {"SubscriptionName.FromProjectSubscription(", {"google.cloud.pubsub"}, F::PubSub, rule_index(1)},  // 78
    {"@Job(", {"org.jobrunr"}, F::JobRunr, rule(RuleKind::DeclaredSymbol)},  // 79
    {"[Queue(", {"hangfire"}, F::Hangfire, rule(RuleKind::DeclaredSymbol)},  // 80
    {"[AutomaticRetry(", {"hangfire"}, F::Hangfire, rule(RuleKind::DeclaredSymbol)},  // 81
    {"[JobDisplayName(", {"hangfire"}, F::Hangfire, rule(RuleKind::DeclaredSymbol)},  // 82
    {".HandleFunc(", {"tavolen/asynq", "hibiken/asynq"}, F::Asynq, rule(RuleKind::ArgLiteral)},  // 83
    {".Handle(", {"tavolen/asynq", "hibiken/asynq"}, F::Asynq, rule(RuleKind::ArgLiteral)},  // 84
    {".subscribe(", {"redis"}, F::RedisPubSub, rule(RuleKind::ArgLiteral)},  // 85
    {".psubscribe(", {"redis"}, F::RedisPubSub, rule(RuleKind::ArgLiteral)},  // 86
    {".subscribe(", {"mqtt", "paho"}, F::Mqtt, rule(RuleKind::ArgLiteral)},  // 87
    {".Subscribe(", {"paho.mqtt"}, F::Mqtt, rule(RuleKind::ArgLiteral)},  // 88
};

constexpr QueueNeedle kProducers[] = {
    {".delay(", {"celery", "@shared_task"}, F::Celery, rule(RuleKind::Receiver)},  // 0
    {".apply_async(", {}, F::Celery, rule(RuleKind::Receiver)},  // 1
    {".send(", {"dramatiq"}, F::Dramatiq, rule(RuleKind::Receiver)},  // 2
    {"queue.add(", {"bullmq", "@nestjs/bullmq"}, F::BullMQ, rule(RuleKind::NoIdentity)},  // 3
    {"new Queue(", {"bullmq", "@nestjs/bullmq"}, F::BullMQ, rule(RuleKind::ArgLiteral)},  // 4
    {"@InjectQueue(", {"@nestjs/bull"}, F::BullMQ, rule(RuleKind::ArgLiteral)},  // 5
    {"perform_async", {}, F::Sidekiq, rule(RuleKind::Receiver)},  // 6
    {"perform_in", {}, F::Sidekiq, rule(RuleKind::Receiver)},  // 7
    {"Oban.insert", {}, F::Oban, rule(RuleKind::ArgReceiver)},  // 8
    {"nc.publish", {"nats"}, F::Nats, rule(RuleKind::ArgLiteral)},  // 9
    {"nc.Publish", {"nats"}, F::Nats, rule(RuleKind::ArgLiteral)},  // 10
    {"channel.publish", {"amqp", "amqplib", "rabbitmq"}, F::RabbitMQ, rule_index_or(1, 0)},  // 11
    {".sendToQueue(", {"amqplib"}, F::RabbitMQ, rule(RuleKind::ArgLiteral)},  // 12
    {"channel.basic_publish", {}, F::RabbitMQ, rule(RuleKind::ArgLiteral)},  // 13
    {"producer.send", {"kafka", "confluent"}, F::Kafka, rule_keys(RuleKind::KeyedOrArg, kTopic)},  // 14
    {"producer.produce", {"kafka", "confluent"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 15
    {"producer.Produce(", {"kafka", "confluent"}, F::Kafka, rule_keys(RuleKind::KeyedOrArg, kTopic)},  // 16
    {"writer.WriteMessages", {"kafka", "segmentio"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopic)},  // 17
    {".lpush(", {"redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 18
    {".rpush(", {"redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 19
    {"ListLeftPush(", {"stackexchange.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 20
    {"ListLeftPushAsync(", {"stackexchange.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 21
    {"ListRightPush(", {"stackexchange.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 22
    {"ListRightPushAsync(", {"stackexchange.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 23
    {".ProduceAsync(", {"confluent.kafka"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 24
    {".Produce(", {"confluent.kafka"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 25
    {"Template.send(", {"springframework.kafka"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 26
    {"ProducerRecord<>(", {"kafka"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 27
    {".WriteMessages(", {"kafka-go", "segmentio"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopic)},  // 28
    {"kafka.NewWriter(", {"kafka-go", "segmentio"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopic)},  // 29
    {"FutureRecord::to(", {"rdkafka"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 30
    {"newTopic(", {"rdkafka"}, F::Kafka, rule(RuleKind::ArgLiteral)},  // 31
    {"->produce(", {"rdkafka"}, F::Kafka, rule(RuleKind::NoIdentity)},  // 32
    {".produce_async(", {"waterdrop", "karafka", "rdkafka"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopic)},  // 33
    {"rd_kafka_topic_new(", {"rdkafka", "librdkafka"}, F::Kafka, rule_index(1)},  // 34
    {"send!", {"kafka"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopic)},  // 35
    {"Template.convertAndSend(", {"springframework.amqp"}, F::RabbitMQ, rule(RuleKind::ArgLiteral)},  // 36
    {".BasicPublish(", {"rabbitmq.client"}, F::RabbitMQ, rule_index(1)},  // 37
    {".BasicPublishAsync(", {"rabbitmq.client"}, F::RabbitMQ, rule_index(1)},  // 38
    {"AMQP.Basic.publish(", {"amqp"}, F::RabbitMQ, rule_index(2)},  // 39
    {"basic_publish(", {"pika", "amqp"}, F::RabbitMQ, rule_keys(RuleKind::Keyed, kRoutingKeyQueue)},  // 40
    {".send_message(", {"boto3", "botocore"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurlQueuename)},  // 41
    {"SendMessageCommand(", {"@aws-sdk/client-sqs"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurl)},  // 42
    {".SendMessageAsync(", {"amazon.sqs", "awssdk"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurl)},  // 43
    {".sendMessage(", {"aws-sdk", "awssdk.services.sqs", "amazonaws.services.sqs"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurl)},  // 44
    {".publish(", {"boto3", "aws-sdk", "amazon.simplenotification", "awssdk.services.sns", "amazonaws.services.sns"}, F::Sns, rule_keys(RuleKind::Keyed, kTopicarn)},  // 45
    {"PublishCommand(", {"@aws-sdk/client-sns"}, F::Sns, rule_keys(RuleKind::Keyed, kTopicarn)},  // 46
    {".topic(", {"@google-cloud/pubsub"}, F::PubSub, rule(RuleKind::ArgLiteral)},  // 47
    {".topic_path(", {"google.cloud"}, F::PubSub, rule_index(1)},  // 48
    {"CreateSender(", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule(RuleKind::ArgLiteral)},  // 49
    {".createSender(", {"@azure/service-bus"}, F::AzureServiceBus, rule(RuleKind::ArgLiteral)},  // 50
    {"get_queue_sender(", {"azure.servicebus"}, F::AzureServiceBus, rule_keys(RuleKind::KeyedOrArg, kQueueName)},  // 51
    {"get_topic_sender(", {"azure.servicebus"}, F::AzureServiceBus, rule_keys(RuleKind::KeyedOrArg, kTopicName)},  // 52
    {".Publish(", {"pellinor/amqp", "streadway/amqp", "amqp091-go"}, F::RabbitMQ, rule_index_or(1, 0)},  // 53
    {".PublishWithContext(", {"pellinor/amqp", "streadway/amqp", "amqp091-go"}, F::RabbitMQ, rule_index_or(2, 1)},  // 54
    {".PublishWithDeferredConfirm(", {"amqp091-go"}, F::RabbitMQ, rule_index_or(1, 0)},  // 55
    {".PublishWithDeferredConfirmWithContext(", {"amqp091-go"}, F::RabbitMQ, rule_index_or(2, 1)},  // 56
    {".Publish(", {"aws-sdk-go/service/sns", "aws-sdk-go-v2/service/sns"}, F::Sns, rule_keys(RuleKind::Keyed, kTopicarn)},  // 57
    {".SendMessage(", {"aws-sdk-go/service/sqs", "aws-sdk-go-v2/service/sqs"}, F::Sqs, rule_keys(RuleKind::Keyed, kQueueurl)},  // 58
    {".Topic(", {"cloud.google.com/go/pubsub"}, F::PubSub, rule(RuleKind::ArgLiteral)},  // 59
    {".Publisher(", {"cloud.google.com/go/pubsub"}, F::PubSub, rule(RuleKind::ArgLiteral)},  // 60
    {".NewSender(", {"azservicebus"}, F::AzureServiceBus, rule(RuleKind::ArgLiteral)},  // 61
    {".LPush(", {"go-redis"}, F::RedisList, rule_index(1)},  // 62
    {".RPush(", {"go-redis"}, F::RedisList, rule_index(1)},  // 63
    {"kafka.Writer{", {"kafka-go", "segmentio"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopic)},  // 64
    {"kafka.WriterConfig{", {"kafka-go", "segmentio"}, F::Kafka, rule_keys(RuleKind::Keyed, kTopic)},  // 65
    {".sender()", {"azure.messaging.servicebus"}, F::AzureServiceBus, rule_keys(RuleKind::Chain, kQueuenameTopicname)},  // 66
    {"Template.publish(", {"cloud.spring.pubsub", "cloud.gcp.pubsub"}, F::PubSub, rule(RuleKind::ArgLiteral)},  // 67
    {".leftPush(", {"springframework.data.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 68
    {".rightPush(", {"springframework.data.redis"}, F::RedisList, rule(RuleKind::ArgLiteral)},  // 69
    {"SendMessageRequest.builder()", {"awssdk.services.sqs"}, F::Sqs, rule_keys(RuleKind::Chain, kQueueurl)},  // 70
    {"PublishRequest.builder()", {"awssdk.services.sns"}, F::Sns, rule_keys(RuleKind::Chain, kTopicarn)},  // 71
    {".PublishAsync", {"nats.client", "nats.net"}, F::Nats, rule(RuleKind::ArgLiteral)},  // 72
    {"MqttApplicationMessageBuilder()", {"mqttnet"}, F::Mqtt, rule_keys(RuleKind::Chain, kWithtopic)},  // 73
    {"TopicName.FromProjectTopic(", {"google.cloud.pubsub"}, F::PubSub, rule_index(1)},  // 74
    {"BackgroundJob.enqueue", {"org.jobrunr"}, F::JobRunr, rule(RuleKind::LambdaCallee)},  // 75
    {"BackgroundJob.schedule", {"org.jobrunr"}, F::JobRunr, rule(RuleKind::LambdaCallee)},  // 76
    {"Scheduler.enqueue", {"org.jobrunr"}, F::JobRunr, rule(RuleKind::LambdaCallee)},  // 77
    {">enqueue(", {"org.jobrunr"}, F::JobRunr, rule(RuleKind::LambdaCallee)},  // 78
    {">schedule(", {"org.jobrunr"}, F::JobRunr, rule(RuleKind::LambdaCallee)},  // 79
    {".Enqueue", {"hangfire"}, F::Hangfire, rule(RuleKind::LambdaCallee)},  // 80
    {".Schedule", {"hangfire"}, F::Hangfire, rule(RuleKind::LambdaCallee)},  // 81
    {".ContinueJobWith", {"hangfire"}, F::Hangfire, rule(RuleKind::LambdaCallee)},  // 82
    {"asynq.NewTask(", {"tavolen/asynq", "hibiken/asynq"}, F::Asynq, rule(RuleKind::ArgLiteral)},  // 83
    {".publish(", {"redis"}, F::RedisPubSub, rule(RuleKind::ArgLiteral)},  // 84
    {".publish(", {"mqtt", "paho"}, F::Mqtt, rule(RuleKind::ArgLiteral)},  // 85
    {".Publish(", {"paho.mqtt"}, F::Mqtt, rule(RuleKind::ArgLiteral)},  // 86
    {"Template.convertAndSend(", {"springframework.jms"}, F::Jms, rule(RuleKind::ArgLiteral)},  // 87
};

constexpr QueueNeedle kDeclarations[] = {
    {"queue_declare(", {"pika", "amqp"}, F::RabbitMQ, rule_keys(RuleKind::KeyedOrArg, kQueue)},  // 0
    {".QueueDeclare(", {"rabbitmq.client", "pellinor/amqp", "streadway/amqp", "amqp091-go"}, F::RabbitMQ, rule_keys(RuleKind::KeyedOrArg, kQueue)},  // 1
    {".QueueDeclareAsync(", {"rabbitmq.client"}, F::RabbitMQ, rule_keys(RuleKind::KeyedOrArg, kQueue)},  // 2
};

struct Words {
  std::string_view variant, family, placeholder;
};

constexpr Words kWords[] = {
    {"Celery", "celery", "celery"},
    {"Dramatiq", "dramatiq", "dramatiq"},
    {"BullMQ", "bullmq", "bullmq"},
    {"Sidekiq", "sidekiq", "sidekiq"},
    {"Oban", "oban", "oban"},
    {"Nats", "nats", "nats"},
    {"RabbitMQ", "rabbitmq", "rabbitmq"},
    {"Kafka", "kafka", "kafka"},
    {"RedisList", "redis", "redislist"},
    {"Sqs", "sqs", "sqs"},
    {"Sns", "sns", "sns"},
    {"PubSub", "pubsub", "pubsub"},
    {"AzureServiceBus", "azureservicebus", "azureservicebus"},
    {"Mqtt", "mqtt", "mqtt"},
    {"RedisPubSub", "redis", "redispubsub"},
    {"Jms", "jms", "jms"},
    {"JobRunr", "jobrunr", "jobrunr"},
    {"Hangfire", "hangfire", "hangfire"},
    {"Asynq", "asynq", "asynq"},
};

}  // namespace

std::string_view variant_name(QueueFramework f) { return kWords[static_cast<size_t>(f)].variant; }
std::string_view family_word(QueueFramework f) { return kWords[static_cast<size_t>(f)].family; }
std::string_view placeholder_word(QueueFramework f) { return kWords[static_cast<size_t>(f)].placeholder; }
bool is_broker(QueueFramework f) { return f >= F::Nats && f <= F::Jms; }
bool is_cloud(QueueFramework f) { return f >= F::Sqs && f <= F::AzureServiceBus; }

std::span<const QueueNeedle> consumer_table() { return kConsumers; }
std::span<const QueueNeedle> producer_table() { return kProducers; }
std::span<const QueueNeedle> declaration_table() { return kDeclarations; }

const std::vector<std::string_view>& broker_signals() {
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> out;
    for (auto table : {consumer_table(), producer_table(), declaration_table()})
      for (const QueueNeedle& row : table) {
        if (!is_broker(row.framework)) continue;
        for (std::string_view w : row.imports)
          if (!w.empty() && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
      }
    return out;
  }();
  return words;
}

bool debug_enabled() {
  static const bool on = tarv_core::diag::debug_switch("QUEUE", tarv_core::diag::SwitchRule::NotZero);
  return on;
}

}  // namespace tarv_code_extractors::queues
