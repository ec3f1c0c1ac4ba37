// Queue producers and consumers: the needle families, topic reading,
// placeholders and their suppression, declared queues, message types and
// the constant resolver.
#include <gtest/gtest.h>

#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/node_kind.h"
#include "core/src/json_reader.h"
#include "parsers/code/extractors/src/queues/message_type.h"
#include "parsers/code/extractors/src/kit/queue_topic.h"
#include "parsers/code/extractors/src/queues/queues.h"

namespace tarv_code_extractors::queues {
namespace queues_test {

namespace ct = tarv_code_domain::cell_type;
using tarv_core::NodeId;
using tarv_core::RepoId;

std::string framework_of(const tarv_core::Node& n) {
  const tarv_core::Cell* code = n.cell(ct::CODE);
  if (!code) return "?";
  std::string_view d = code->payload.view();
  const size_t at = d.find("\"framework\":\"") + 13;
  return std::string(d.substr(at, d.find('"', at) - at));
}

// One line per node: qname, framework, confidence, and its anchor lines.
std::string render(const QueueNodes& r) {
  std::string out;
  for (const auto& n : r.nodes) {
    out += std::string(r.nav.node_qnames.at(n.id)) + " " + framework_of(n);
    if (n.confidence == tarv_core::Confidence::Weak) out += " weak";
    out += " @";
    for (const auto& a : r.anchors)
      if (a.node == n.id) out += " " + std::to_string(a.line);
    out += "\n";
  }
  return out;
}

std::string both(std::string_view text, std::string_view path) {
  return render(extract_queue_consumer_nodes(text, path, NodeId(1), RepoId(7))) + "--\n" +
         render(extract_queue_producer_nodes(text, path, NodeId(1), RepoId(7)));
}

struct FamilyCase {
  const char* name;
  const char* path;
  const char* text;
  const char* want;  // consumers, "--", producers
};

TEST(QueueFamiliesTest, EachFamilyReadsItsTopics) {
  const FamilyCase cases[] = {
      {"kafkajs", "src/bus.ts",
       "import { Kafka } from 'kafkajs';\n"
       "await consumer.subscribe({ topic: 'orders', fromBeginning: true });\n"
       "await producer.send({ topic: 'orders', messages: [] });\n",
       "queue_consumer:orders Kafka @ 1\n--\nqueue_producer:orders Kafka @ 2\n"},
      {"kafka-go", "main.go",
       "import \"github.com/segmentio/kafka-go\"\n"
       "w := &kafka.Writer{Addr: kafka.TCP(\"b:9092\"), Topic: \"orders\"}\n"
       "w.WriteMessages(ctx, kafka.Message{Value: v})\n"
       "r := kafka.NewReader(kafka.ReaderConfig{Brokers: b, Topic: \"payments\"})\n"
       "m, _ := r.ReadMessage(ctx)\n",
       "queue_consumer:payments Kafka @ 3 3\n--\nqueue_producer:orders Kafka @ 1\n"},
      {"spring-kafka", "Listener.java",
       "import org.springframework.kafka.annotation.KafkaListener;\n"
       "class L {\n"
       "  @KafkaListener(topics = \"orders\", groupId = \"g\")\n"
       "  void on(String m) {}\n"
       "  void send() { kafkaTemplate.send(\"audit\", m); }\n"
       "}\n",
       "queue_consumer:orders Kafka @ 2\n--\nqueue_producer:audit Kafka @ 4\n"},
      {"amqplib", "worker.js",
       "const amqp = require('amqplib');\n"
       "channel.consume('jobs', onMessage);\n"
       "ch.sendToQueue('jobs', Buffer.from(x));\n"
       "channel.publish('events', '', buf);\n",
       // Records follow the table: channel.publish is an earlier row than sendToQueue.
       "queue_consumer:jobs RabbitMQ @ 1\n--\nqueue_producer:events RabbitMQ @ 3\nqueue_producer:jobs RabbitMQ @ 2\n"},
      {"streadway amqp", "pub.go",
       "import \"github.com/streadway/amqp\"\n"
       "ch.Publish(\"\", \"tasks\", false, false, msg)\n"
       "msgs, _ := ch.Consume(\"tasks\", \"\", true, false, false, false, nil)\n",
       "queue_consumer:tasks RabbitMQ @ 2\n--\nqueue_producer:tasks RabbitMQ @ 1\n"},
      {"nats", "n.ts",
       "import { connect } from 'nats';\n"
       "nc.subscribe('orders.*', { callback: onOrder });\n"
       "nc.publish('orders.created', data);\n",
       "queue_consumer:orders.* Nats @ 1\n--\nqueue_producer:orders.created Nats @ 2\n"},
      {"sqs and sns", "aws.py",
       "import boto3\n"
       "sqs.send_message(QueueUrl='https://sqs.us-east-1.amazonaws.com/123/orders?x=1', MessageBody=b)\n"
       "sns.publish(TopicArn='arn:aws:sns:us-east-1:123456789012:alerts', Message=m)\n"
       "sqs.receive_message(QueueUrl=QUEUE_URL)\n",
       "queue_consumer:unresolved:sqs Sqs weak @ 3\n--\nqueue_producer:orders Sqs @ 1\nqueue_producer:alerts Sns @ 2\n"},
      {"pubsub", "p.js",
       "const {PubSub} = require('@google-cloud/pubsub');\n"
       "pubsub.topic('projects/p/topics/orders').publishMessage({data});\n"
       "pubsub.subscription('orders-sub').on('message', h);\n",
       "queue_consumer:orders-sub PubSub @ 2\n--\nqueue_producer:orders PubSub @ 1\n"},
      {"redis", "r.py",
       "import redis\n"
       "r.lpush('jobs', x)\n"
       "r.publish('chan', m)\n"
       "r.subscribe(channel_name)\n",
       "queue_consumer:unresolved:redispubsub RedisPubSub weak @ 3\n--\n"
       "queue_producer:jobs RedisList @ 1\nqueue_producer:chan RedisPubSub @ 2\n"},
      {"celery", "tasks.py",
       "from celery import shared_task\n"
       "@shared_task\n"
       "def send_email(to):\n"
       "    pass\n"
       "send_email.delay('a@b')\n",
       "queue_consumer:send_email Celery @ 1\n--\nqueue_producer:send_email Celery @ 4\n"},
      {"asynq", "worker.go",
       "import \"github.com/hibiken/asynq\"\n"
       "task := asynq.NewTask(\"email:send\", payload)\n"
       "mux.HandleFunc(\"email:send\", handleEmail)\n"
       "mux.HandleFunc(\"/health\", health)\n",
       "queue_consumer:email:send Asynq @ 2\n--\nqueue_producer:email:send Asynq @ 1\n"},
      {"jms beside rabbit", "J.java",
       "import org.springframework.jms.annotation.JmsListener;\n"
       "import org.springframework.amqp.core.X;\n"
       "@JmsListener(destination = \"orders.q\")\n"
       "void f() { rabbitTemplate.convertAndSend(\"rq\", m); }\n",
       "queue_consumer:orders.q Jms @ 2\n--\nqueue_producer:rq RabbitMQ @ 3\n"},
      {"jms alone", "J.java",
       "import org.springframework.jms.core.JmsTemplate;\n"
       "void f() { jmsTemplate.convertAndSend(\"q1\", m); }\n",
       "--\nqueue_producer:q1 Jms @ 1\n"},
      {"mqtt", "m.js",
       "const mqtt = require('mqtt');\n"
       "client.subscribe(['sensors/temp']);\n"
       "client.publish('sensors/cmd', '1');\n",
       "queue_consumer:sensors/temp Mqtt @ 1\n--\nqueue_producer:sensors/cmd Mqtt @ 2\n"},
      {"redis channels as arguments", "r.py",
       "import redis\n"
       "p.subscribe('news', \"music\")\n"
       "sub.psubscribe('a.*', 'b.*', handler)\n"
       "p.subscribe('x', prefix + 'y')\n",
       "queue_consumer:news RedisPubSub @ 1\nqueue_consumer:music RedisPubSub @ 1\nqueue_consumer:x RedisPubSub @ 3\n"
       "queue_consumer:a.* RedisPubSub @ 2\nqueue_consumer:b.* RedisPubSub @ 2\n--\n"},
      {"redis and mqtt on one subscribe", "m.js",
       "const redis = require('redis'); const mqtt = require('mqtt');\n"
       "sub.subscribe('news');\n",
       "queue_consumer:news RedisPubSub @ 1\n--\n"},
      {"kafka claims the redis span", "k.js",
       "const { Kafka } = require('kafkajs'); const redis = require('redis');\n"
       "consumer.subscribe(['orders']);\n",
       "queue_consumer:orders Kafka @ 1\n--\n"},
      {"kafka-python: the broker address is no topic", "consume.py",
       "from kafka import KafkaConsumer\n"
       "consumer = KafkaConsumer(bootstrap_servers=\"k:9092\", group_id=\"g\")\n"
       "consumer.subscribe(topics=[\"orders.shipped\"])\n"
       "legacy = KafkaConsumer('orders.legacy', bootstrap_servers='k:9092')\n",
       "queue_consumer:orders.legacy Kafka @ 3\nqueue_consumer:orders.shipped Kafka @ 2\n--\n"},
      {"no needle", "a.py", "print('hello')\n", "--\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(both(c.text, c.path), c.want) << c.name;
}

// Literals that stand in a producer call without naming its topic: a
// record's key or value, a message field; and a call that names nothing
// for one framework leaves its literal to the next.
TEST(QueueFamiliesTest, OtherLiteralsAreNoTopic) {
  const FamilyCase cases[] = {
      {"kafka record key", "P.java",
       "import org.apache.kafka.clients.producer.ProducerRecord;\n"
       "void f() { producer.send(new ProducerRecord<>(TOPIC, \"key1\", value)); }\n",
       "--\nqueue_producer:unresolved:kafka Kafka weak @ 1 1\n"},
      {"spring record value", "P.java",
       "import org.springframework.kafka.core.KafkaTemplate;\n"
       "void g() { kafkaTemplate.send(new ProducerRecord<>(TOPIC, \"hello\")); }\n",
       "--\nqueue_producer:unresolved:kafka Kafka weak @ 1 1\n"},
      {"kafka record topic", "P.java",
       "import org.apache.kafka.clients.producer.ProducerRecord;\n"
       "void h() { producer.send(new ProducerRecord<>(\"orders\", \"key2\", value)); }\n",
       "--\nqueue_producer:orders Kafka @ 1 1\n"},
      {"confluent go message fields", "p.go",
       "import \"github.com/confluentinc/confluent-kafka-go/kafka\"\n"
       "producer.Produce(&kafka.Message{\n"
       "\tTopicPartition: kafka.TopicPartition{Topic: &topic, Partition: kafka.PartitionAny},\n"
       "\tKey:            []byte(\"k1\"),\n"
       "}, nil)\n",
       "--\nqueue_producer:unresolved:kafka Kafka weak @ 1\n"},
      {"redis publish beside boto3", "r.py",
       "import boto3\nimport redis\n"
       "r.publish('chan', m)\n"
       "sns.publish(TopicArn='arn:aws:sns:us-east-1:123456789012:alerts', Message=m)\n",
       "--\nqueue_producer:alerts Sns @ 3\nqueue_producer:chan RedisPubSub @ 2\n"},
      {"nats publish beside an amqp client", "bridge.go",
       "import (\n\t\"github.com/nats-io/nats.go\"\n\tamqp \"github.com/streadway/amqp\"\n)\n"
       "func f() {\n"
       "\tnc.Publish(\"updates\", []byte(\"hi\"))\n"
       "\tnc.Subscribe(\"updates\", handle)\n"
       "\tch.Publish(\"\", \"jobs\", false, false, amqp.Publishing{Body: []byte(\"x\")})\n"
       "}\n",
       "queue_consumer:updates Nats @ 6\n--\nqueue_producer:updates Nats @ 5\nqueue_producer:jobs RabbitMQ @ 7\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(both(c.text, c.path), c.want) << c.name;
}

// Listener annotations take one topic or an array of them; every literal
// of the array is a topic of the site, and constant elements are left to
// the constant resolver.
TEST(QueueFamiliesTest, ArrayValuedKeysReadEveryElement) {
  const FamilyCase cases[] = {
      {"java array", "L.java",
       "import org.springframework.kafka.annotation.KafkaListener;\n"
       "class L {\n"
       "  @KafkaListener(topics = {\"orders\", \"refunds\"}, groupId = \"g\")\n"
       "  void on(String m) {}\n"
       "}\n",
       "queue_consumer:orders Kafka @ 2\nqueue_consumer:refunds Kafka @ 2\n--\n"},
      {"kotlin array", "L.kt",
       "import org.springframework.kafka.annotation.KafkaListener\n"
       "@KafkaListener(topics = [\"orders\"])\n"
       "fun on(m: String) {}\n",
       "queue_consumer:orders Kafka @ 1\n--\n"},
      {"rabbit queues", "R.java",
       "import org.springframework.amqp.rabbit.annotation.RabbitListener;\n"
       "@RabbitListener(queues = { \"mail\", })\n"
       "void on(String m) {}\n",
       "queue_consumer:mail RabbitMQ @ 1\n--\n"},
      {"not a plain list", "L.java",
       "import org.springframework.kafka.annotation.KafkaListener;\n"
       "@KafkaListener(topics = {\"a\" + SUFFIX})\n"
       "void on(String m) {}\n",
       "queue_consumer:unresolved:kafka Kafka weak @ 1\n--\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(both(c.text, c.path), c.want) << c.name;

  // A subscription to a list of topics in one call.
  const FamilyCase calls[] = {
      {"confluent python", "c.py",
       "from confluent_kafka import Consumer\n"
       "consumer.subscribe([\"orders\", 'payments'])\n",
       "queue_consumer:orders Kafka @ 1\nqueue_consumer:payments Kafka @ 1\n--\n"},
      {"kafka-python keyword", "c.py",
       "from kafka import KafkaConsumer\n"
       "consumer = KafkaConsumer(bootstrap_servers=[\"k1:9092\", \"k2:9092\"])\n"
       "consumer.subscribe(topics=[\"orders.shipped\", \"orders.returned\"])\n",
       "queue_consumer:orders.shipped Kafka @ 2\nqueue_consumer:orders.returned Kafka @ 2\n--\n"},
      {"confluent go", "c.go",
       "import \"github.com/confluentinc/confluent-kafka-go/kafka\"\n"
       "c.SubscribeTopics([]string{\"orders\", \"payments\"}, nil)\n",
       "queue_consumer:orders Kafka @ 1\nqueue_consumer:payments Kafka @ 1\n--\n"},
      {"java collection builders", "C.java",
       "import org.apache.kafka.clients.consumer.KafkaConsumer;\n"
       "consumer.subscribe(Arrays.asList(\"orders\", \"payments\"));\n"
       "consumer.subscribe(List.of(\"audit\", Topics.REFUNDS));\n",
       "queue_consumer:orders Kafka @ 1\nqueue_consumer:payments Kafka @ 1\nqueue_consumer:audit Kafka @ 2\n--\n"},
      {"kotlin list", "C.kt",
       "import org.apache.kafka.clients.consumer.KafkaConsumer\n"
       "consumer.subscribe(listOf(\"orders\", \"payments\"))\n",
       "queue_consumer:orders Kafka @ 1\nqueue_consumer:payments Kafka @ 1\n--\n"},
      {"c# arrays and lists", "C.cs",
       "using Confluent.Kafka;\n"
       "consumer.Subscribe(new[] { \"orders\", \"payments\" });\n"
       "consumer.Subscribe(new List<string> { \"audit\", \"refunds\" });\n",
       "queue_consumer:orders Kafka @ 1\nqueue_consumer:payments Kafka @ 1\n"
       "queue_consumer:audit Kafka @ 2\nqueue_consumer:refunds Kafka @ 2\n--\n"},
      {"kafkajs topics", "c.js",
       "const { Kafka } = require('kafkajs');\n"
       "await consumer.subscribe({ topics: ['orders', 'payments'], fromBeginning: true });\n",
       "queue_consumer:orders Kafka @ 1\nqueue_consumer:payments Kafka @ 1\n--\n"},
      {"a call that is no collection", "C.java",
       "import org.apache.kafka.clients.consumer.KafkaConsumer;\n"
       "consumer.subscribe(topicsFor(\"orders\", \"eu\"));\n",
       "queue_consumer:orders Kafka @ 1\n--\n"},
      {"a list of tuples is no topic list", "m.py",
       "import paho.mqtt.client as mqtt\n"
       "client.subscribe([(\"a/b\", 0), (\"c/d\", 1)])\n",
       "queue_consumer:unresolved:mqtt Mqtt weak @ 1\n--\n"},
  };
  for (const auto& c : calls) EXPECT_EQ(both(c.text, c.path), c.want) << c.name;

  const std::string text =
      "import org.springframework.kafka.annotation.KafkaListener;\n"
      "@KafkaListener(topics = {Topics.ORDERS, \"audit\", Topics.GONE})\n"
      "void on(String m) {}\n";
  ConstResolver resolve = [](std::string_view expr) -> std::optional<std::string> {
    if (expr == "Topics.ORDERS") return "orders";
    return std::nullopt;
  };
  ConstFold f = extract_queue_nodes_with_consts(text, "L.java", NodeId(1), RepoId(1), &resolve);
  EXPECT_EQ(render(f.consumers), "queue_consumer:orders Kafka @ 1\nqueue_consumer:audit Kafka @ 1\n");
  EXPECT_EQ(f.folded, 1u);
  EXPECT_EQ(f.unresolved, 1u);

  // A list of one constant topic is that constant's topic.
  const struct {
    const char* path;
    const char* text;
  } single[] = {
      {"c.py", "from confluent_kafka import Consumer\nconsumer.subscribe([Topics.ORDERS])\n"},
      {"c.ts", "import { Kafka } from 'kafkajs';\nawait consumer.subscribe({ topics: [Topics.ORDERS] });\n"},
      {"c.go", "import \"github.com/confluentinc/confluent-kafka-go/kafka\"\nc.SubscribeTopics([]string{Topics.ORDERS}, nil)\n"},
      {"C.java", "import org.apache.kafka.clients.consumer.Consumer;\nconsumer.subscribe(Arrays.asList(Topics.ORDERS));\n"},
  };
  for (const auto& c : single) {
    ConstFold one = extract_queue_nodes_with_consts(c.text, c.path, NodeId(1), RepoId(1), &resolve);
    EXPECT_EQ(render(one.consumers), "queue_consumer:orders Kafka @ 1\n") << c.text;
  }
}

TEST(QueueSitesTest, LinesRepeatsAndFrameworks) {
  std::string text = "import { Kafka } from 'kafkajs';\n";
  for (int i = 0; i < 20; ++i) text += "producer.send({ topic: 'orders' }); producer.send({ topic: 'orders' });\n";
  QueueNodes r = extract_queue_producer_nodes(text, "a.js", NodeId(1), RepoId(1));
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.anchors.size(), 32u);  // 32 hits per needle, two per line
  const std::string code = r.nodes[0].cell(ct::CODE)->payload.str();
  EXPECT_TRUE(code.starts_with(R"({"framework":"Kafka","family":"kafka","sites":[{"file":"a.js","line":1},)")) << code;
  size_t sites = 0;
  for (size_t at = code.find("\"line\""); at != std::string::npos; at = code.find("\"line\"", at + 1)) ++sites;
  EXPECT_EQ(sites, 16u);
  EXPECT_EQ(r.nodes[0].cell(ct::POSITION)->payload.str(), R"({"file":"a.js","start_line":1,"end_line":1})");
  ASSERT_EQ(r.edges.size(), 1u);
  EXPECT_EQ(r.edges[0].from, NodeId(1));

  // One topic under two frameworks: two records, one node id.
  QueueNodes two = extract_queue_producer_nodes(
      "import redis\nimport boto3\nr.lpush('q', 1)\nsqs.send_message(QueueName='q')\n", "b.py", NodeId(1),
      RepoId(1));
  ASSERT_EQ(two.nodes.size(), 2u);
  EXPECT_EQ(two.nodes[0].id, two.nodes[1].id);
  EXPECT_EQ(framework_of(two.nodes[0]), "RedisList");
  EXPECT_EQ(framework_of(two.nodes[1]), "Sqs");
}

TEST(QueueSitesTest, PathWithControlCharactersStaysValidJson) {
  QueueNodes r = extract_queue_producer_nodes("import redis\nr.lpush('q', 1)\n", "we\"ird\npath.py", NodeId(1),
                                              RepoId(1));
  ASSERT_EQ(r.nodes.size(), 1u);
  for (const auto& c : r.nodes[0].cells) EXPECT_TRUE(tarv_core::json::parse(c.payload.view()).ok()) << c.payload.view();
  EXPECT_NE(r.nodes[0].cell(ct::CODE)->payload.str().find(R"("file":"we\"ird\npath.py")"), std::string::npos);
}

TEST(QueueSitesTest, ImportGatedDelay) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"from t import send\nsend.delay(1)\n", "--\nqueue_producer:send Celery @ 1\n"},
      // A task imported under another name is queued by its own name.
      {"from t import mail as send\nsend.delay(1)\n", "--\nqueue_producer:mail Celery @ 1\n"},
      {"from celery import shared_task\nfrom t import (mail as send_mail,\n  bill)\n"
       "send_mail.apply_async(args=[1])\nbill.delay(2)\nx.send_mail.delay(3)\n",
       "--\nqueue_producer:bill Celery @ 4\nqueue_producer:send_mail Celery @ 5\nqueue_producer:mail Celery @ 3\n"},
      {"from t import (a,\n  send)  # tasks\nsend.delay(1)\n", "--\nqueue_producer:send Celery @ 2\n"},
      {"from t import send\ntasks.send.delay(1)\n", "--\n"},
      {"import send\nsend.delay(1)\n", "--\n"},
      {"from t import a, \\\n  send\nsend.delay(1)\n", "--\nqueue_producer:send Celery @ 2\n"},
      // An unclosed list stops before the next from-import, which reads its own.
      {"DOC = \"\"\"\nfrom a import (\nfrom b import (send,\n\"\"\"\nsend.delay(1)\n",
       "--\nqueue_producer:send Celery @ 4\n"},
      {"from a import (x,\nfrom b import y\nsend.delay(1)\n", "--\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(both(c.text, "jobs.py"), c.want) << c.text;
  EXPECT_EQ(both("from t import send\nsend.delay(1)\n", "jobs.js"), "--\n");
}

TEST(QueueSitesTest, JobFrameworksAndReceivers) {
  EXPECT_EQ(both("import org.jobrunr.jobs.annotations.Job;\n@Job(name = \"x\")\npublic class Mailer {}\n"
                 "@Job(name = \"y\")\npublic void sendMail(String id) {}\n"
                 "BackgroundJob.enqueue(() -> service.sendMail(id));\n",
                 "M.java"),
            // The class-level @Job reads no name, but its row read one elsewhere:
            // no placeholder.
            "queue_consumer:sendMail JobRunr @ 3\n--\nqueue_producer:sendMail JobRunr @ 5\n");
  EXPECT_EQ(both("class HardWorker\n  include Sidekiq::Worker\n  sidekiq_options queue: :critical\nend\n"
                 "HardWorker.perform_async(1)\nX.perform_async_later(1)\n",
                 "w.rb"),
            "queue_consumer:HardWorker Sidekiq @ 1\nqueue_consumer:critical Sidekiq @ 2\n--\n"
            "queue_producer:HardWorker Sidekiq @ 4\n");
  // A worker module's name must end where the needle does: a class that
  // includes a longer module (Sidekiq::JobUtil, Oban.Workers.Helpers) is no
  // worker.
  EXPECT_EQ(both("class Client\n  include Sidekiq::JobUtil\nend\n"
                 "class Setter\n  include Sidekiq::Worker::Options\nend\n"
                 "class HardJob\n  include Sidekiq::Job\nend\n",
                 "c.rb"),
            "queue_consumer:HardJob Sidekiq @ 7\n--\n");
  EXPECT_EQ(both("defmodule MyApp.Helpers do\n  use Oban.Workers.Helpers\nend\n"
                 "defmodule MyApp.Mailer do\n  use Oban.Worker, queue: :mailers\nend\n",
                 "w.ex"),
            "queue_consumer:Mailer Oban @ 4\n--\n");
}

TEST(QueuePlaceholdersTest, DeclaredQueuesAndSuppression) {
  const std::string pika =
      "import pika\n"
      "ch.queue_declare(queue='jobs')\n"
      "ch.basic_consume(queue=q, on_message_callback=worker.process)\n";
  QueueNodes r = extract_queue_consumer_nodes(pika, "c.py", NodeId(1), RepoId(1));
  EXPECT_EQ(render(r), "queue_consumer:jobs RabbitMQ @ 2\n");
  ASSERT_EQ(r.callbacks.size(), 1u);
  EXPECT_EQ(r.callbacks[0].handler, (HandlerExpr{HandlerExpr::Kind::Member, "worker", "process"}));

  const std::string two =
      "import pika\n"
      "ch.queue_declare(queue='a')\nch.queue_declare(queue='b')\n"
      "ch.basic_consume(queue=q, on_message_callback=cb)\n";
  EXPECT_EQ(render(extract_queue_consumer_nodes(two, "c.py", NodeId(1), RepoId(1))),
            "queue_consumer:unresolved:rabbitmq RabbitMQ weak @ 3\n");

  // A no-identity row overlapping the unread one explains it.
  EXPECT_EQ(both("import kafka\nm := reader.ReadMessage(ctx)\n", "r.go"), "--\n");
  // Two unread Kafka rows share one placeholder listing both.
  EXPECT_EQ(both("import kafka\nproducer.send(t)\nproducer.produce(t)\n", "p.py"),
            "--\nqueue_producer:unresolved:kafka Kafka weak @ 1 2\n");
  // A row with one read topic never makes a placeholder.
  EXPECT_EQ(both("import kafka\nproducer.send(t)\nproducer.send('a')\n", "p.py"),
            "--\nqueue_producer:a Kafka @ 2\n");
  EXPECT_TRUE(is_framework_tag("unresolved:"));
  EXPECT_TRUE(is_framework_tag("unresolved:x"));
  EXPECT_FALSE(is_framework_tag("unresolved"));
}

TEST(QueuePlaceholdersTest, NamedRecordTakesTheCallbacks) {
  const std::string head =
      "import { RabbitSubscribe } from '@golevelup/nestjs-rabbitmq';\n"
      "@RabbitSubscribe({ queue: 'jobs' })\n";
  const std::string consume = "channel.consume(queues[0], onMessage);\n";
  QueueNodes one = extract_queue_consumer_nodes(head + consume, "a.ts", NodeId(1), RepoId(1));
  EXPECT_EQ(render(one), "queue_consumer:jobs RabbitMQ @ 1\n");
  ASSERT_EQ(one.callbacks.size(), 1u);
  EXPECT_EQ(one.callbacks[0].handler.name, "onMessage");
  EXPECT_EQ(one.callbacks[0].consumer, one.nodes[0].id);
  // With two named records the callbacks have no home and are dropped.
  QueueNodes two = extract_queue_consumer_nodes(head + "@RabbitSubscribe({ queue: 'more' })\n" + consume, "a.ts",
                                                NodeId(1), RepoId(1));
  EXPECT_EQ(two.nodes.size(), 2u);
  EXPECT_TRUE(two.callbacks.empty());
}

TEST(QueueConstFoldTest, ResolverNamesConstantTopics) {
  const std::string text =
      "import { Kafka } from 'kafkajs';\n"
      "producer.send({ topic: ORDERS_TOPIC, messages });\n"
      "producer.send({ topic: OTHER, messages });\n"
      "producer.send({ topic: ORDERS_TOPIC, messages: [{ key: 'k1', value: 'x' }] });\n";
  ConstResolver resolve = [](std::string_view expr) -> std::optional<std::string> {
    if (expr == "ORDERS_TOPIC") return "orders";
    return std::nullopt;
  };
  ConstFold f = extract_queue_nodes_with_consts(text, "p.ts", NodeId(1), RepoId(1), &resolve);
  // A message key further on in the call is not the topic.
  EXPECT_EQ(render(f.producers), "queue_producer:orders Kafka @ 1 3\n");
  EXPECT_EQ(f.folded, 2u);
  EXPECT_EQ(f.unresolved, 1u);
  // Without a resolver the site is a placeholder.
  EXPECT_EQ(render(extract_queue_producer_nodes(text, "p.ts", NodeId(1), RepoId(1))),
            "queue_producer:unresolved:kafka Kafka weak @ 1\n");
}

TEST(QueueTopicTest, FoldTopic) {
  const struct {
    const char* raw;
    const char* want;  // "name form" or "-"
  } cases[] = {
      {"arn:aws:sqs:us-east-1:123456789012:orders", "orders arn"},
      {"arn:a:b:orders", "arn:a:b:orders literal"},
      {"https://sqs.us-east-1.amazonaws.com/123456789012/orders?x=1", "orders url"},
      {"https://host", "-"},
      // User information, whose password may hold '/', '?' or '#', is no path.
      {"https://user:pa/ss@sqs.us-east-1.amazonaws.com/123456789012/orders", "orders url"},
      {"https://user:pa/ss@host", "-"},
      {"https://user:p#s?s@sqs.x/1/orders", "orders url"},
      {"amqp://user:pa/ss@host/vhost", "amqp://***@host/vhost literal"},
      {"nats://tok3n@nats:4222", "nats://***@nats:4222 literal"},
      {"https://host/${name}", "-"},
      {"projects/p/topics/orders", "orders path"},
      {"projects/p/topics", "projects/p/topics literal"},
      {"projects/p/subscriptions/${sub}", "-"},
      {"orders.${env}", "orders.${env} literal"},
      {"", "-"},
      {"a\nb", "-"},
      {" 'orders'), ", "orders literal"},
  };
  for (const auto& c : cases) {
    auto f = queue_topic::fold_topic(c.raw);
    EXPECT_EQ(f ? f->name + " " + std::string(queue_topic::form_text(f->form)) : "-", c.want) << c.raw;
  }
  EXPECT_FALSE(queue_topic::fold_topic(std::string(129, 'a')));
  EXPECT_TRUE(queue_topic::fold_topic(std::string(128, 'a')));
}

TEST(QueueTopicTest, LiteralsArgumentsAndKeys) {
  using namespace queue_topic;
  auto lit = [](std::string_view t) {
    auto f = read_literal(t, 0);
    return f ? f->name : std::string("-");
  };
  EXPECT_EQ(lit("f\"jobs\""), "jobs");
  EXPECT_EQ(lit("r'jobs'"), "jobs");
  EXPECT_EQ(lit(":orders_queue"), "orders_queue");
  EXPECT_EQ(lit("'open"), "-");
  // A literal names the text the program holds: an escaped backslash or
  // quote is one character, so a subscription pattern written
  // "orders\\..*" is the pattern orders\..*. Raw and verbatim strings and
  // backtick literals stay as written, and so do other escapes.
  const struct {
    const char* literal;
    const char* want;
  } escapes[] = {
      {"\"orders\\\\..*\"", "orders\\..*"},
      {"'^pay\\\\.(a)$'", "^pay\\.(a)$"},
      {"\"a\\\"b\"", "a\"b"},
      {"'it\\'s'", "it's"},
      {"\"a\\.b\"", "a\\.b"},
      {"r\"orders\\\\.x\"", "orders\\\\.x"},
      {"@\"orders\\\\.x\"", "orders\\\\.x"},
      {"`orders\\\\.x`", "orders\\\\.x"},
  };
  for (const auto& c : escapes) EXPECT_EQ(lit(c.literal), c.want) << c.literal;
  EXPECT_EQ(arg_literal("r'a\\\\b', 1", 0)->name, "a\\\\b");
  EXPECT_EQ(arg_literal("topic=\"orders\"", 0)->name, "orders");
  // Connection and consumer-identity settings name no topic.
  for (std::string_view setting : {"bootstrap_servers=\"k:9092\"", "brokers: 'k:9092'", "Host = \"mq\"", "url='amqp://x'",
                                   "group_id='billing'", "clientId: 'svc'", "auto_offset_reset='earliest'"})
    EXPECT_FALSE(arg_literal(setting, 0)) << setting;
  EXPECT_EQ(arg_literal("host == \"a\" ? 'x' : 'y'", 0)->name, "a");
  EXPECT_EQ(arg_literal("'', 'orders', buf", 1)->name, "orders");
  EXPECT_TRUE(empty_literal_arg("'', 'x'", 0));
  EXPECT_EQ(arg_expr(" $this->queue ", 0).value_or("-"), "$this->queue");
  EXPECT_EQ(arg_expr("topics.orders()", 0).value_or("-"), "topics.orders()");
  EXPECT_FALSE(arg_expr("topic=x", 0));
  EXPECT_FALSE(arg_expr("prefix + \"x\"", 0));
  constexpr std::string_view kTopic[] = {"topic"};
  EXPECT_EQ(keyed_expr("{ topic, messages }", kTopic).value_or("-"), "topic");
  EXPECT_EQ(keyed_expr("{ topic: cfg.TOPIC }", kTopic).value_or("-"), "cfg.TOPIC");
  constexpr std::string_view kQueueUrl[] = {"queueurl"};
  EXPECT_EQ(keyed_literal("QueueUrl: aws.String(\"q1\")", kQueueUrl)->name, "q1");
  // A builder chain over several lines, ended by ";".
  const std::string_view chain =
      "SendMessageRequest.builder()\n    .queueUrl(\"https://h/1/orders\")\n    .build();\nx.queueUrl(\"no\")";
  Region r = chain_region(chain, 28);
  EXPECT_EQ(keyed_literal(r.of(chain), kQueueUrl)->name, "orders");
  EXPECT_EQ(escape_json("a\"b\\c"), "a\\\"b\\\\c");
  EXPECT_EQ(escape_json("x\ny"), "x\\ny");
  std::string text(2047, 'a');
  text += "\xc3\xa9";
  EXPECT_EQ(clip(text, 2048).size(), 2047u);
}

TEST(QueueTopicTest, DeclaredAndEnclosingSymbols) {
  using namespace queue_topic;
  EXPECT_EQ(declared_line("@task\n\ndef process_order(order_id):\n", 0)->name, "process_order");
  EXPECT_EQ(declared_line("[Queue(\"x\")]\npublic void Run() {}\n", 0)->name, "Run");
  EXPECT_EQ(declared_line("@x\npublic class Mailer {\n", 0)->name, "Mailer");
  std::string text = "class Far\n";
  for (int i = 0; i < 199; ++i) text += "\n";
  text += "include Sidekiq::Worker\n";
  code_guard::LazyGuard guard("w.rb", text);
  constexpr TopicRule kEnclosing{RuleKind::EnclosingSymbol, 0, 0, {}};
  auto hits = scan_guarded(text, "include Sidekiq::Worker", kEnclosing, guard);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FALSE(hits[0].topic);
}

TEST(QueueTopicTest, GuardAndHitCap) {
  std::string text = "import redis\n# r.lpush('commented', 1)\n";
  for (int i = 0; i < 40; ++i) text += "r.lpush('q" + std::to_string(i) + "', 1)\n";
  QueueNodes r = extract_queue_producer_nodes(text, "a.py", NodeId(1), RepoId(1));
  EXPECT_EQ(r.nodes.size(), 32u);
  EXPECT_EQ(r.nav.node_qnames.at(r.nodes[0].id), "queue_producer:q0");
}

// A keyed rule whose needle opens no argument list reads the rest of the
// line, up to the window a region keeps to.
TEST(QueueTopicTest, KeyedLineKeepsToTheWindow) {
  using namespace queue_topic;
  constexpr std::string_view kQueue[] = {"queue"};
  const TopicRule keyed{RuleKind::Keyed, 0, 0, kQueue};
  const std::string pad(1900, 'x');
  const struct {
    std::string line;
    const char* want;  // "-" for no topic
  } cases[] = {
      {"sidekiq_options queue: :critical\n", "critical"},
      {"sidekiq_options retry: 5, " + pad + ", queue: 'low'\n", "low"},
      {"sidekiq_options retry: 5, " + pad + std::string(200, 'y') + ", queue: 'low'\n", "-"},
      {"sidekiq_options retry: 5\n  queue: 'next_line'\n", "-"},
  };
  for (const auto& c : cases) {
    code_guard::LazyGuard guard("w.rb", c.line);
    auto hits = scan_guarded(c.line, "sidekiq_options", keyed, guard);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].topic.value_or("-"), c.want) << c.line.substr(0, 40);
  }
}

// The channels a Redis subscription names as arguments count toward the
// row's cap like the calls that name them.
TEST(QueueTopicTest, ChannelListsKeepTheHitCap) {
  auto channels = [](int from, int n) {
    std::string args;
    for (int i = from; i < from + n; ++i) args += (i > from ? ", 'c" : "'c") + std::to_string(i) + "'";
    return args;
  };
  const struct {
    std::string text;
    size_t want;
  } cases[] = {
      {"import redis\np.subscribe(" + channels(0, 500) + ")\n", 32},
      {"import redis\np.subscribe(" + channels(0, 20) + ")\nq.subscribe(" + channels(20, 20) + ")\n", 32},
      {"import redis\np.subscribe(" + channels(0, 5) + ")\nq.subscribe(" + channels(5, 5) + ")\n", 10},
  };
  for (const auto& c : cases) {
    QueueNodes r = extract_queue_consumer_nodes(c.text, "a.py", NodeId(1), RepoId(1));
    EXPECT_EQ(r.nodes.size(), c.want) << c.text.substr(0, 60);
    ASSERT_FALSE(r.nodes.empty());
    EXPECT_EQ(r.nav.node_qnames.at(r.nodes[0].id), "queue_consumer:c0");
  }
}

TEST(QueueMessageTypeTest, NearGenericStructLiteralAndFile) {
  const std::string kafka =
      "@KafkaListener(topics = \"orders\")\n"
      "public void on(ConsumerRecord<String, OrderCreated> record) {}\n";
  auto t = message_type_at(kafka, std::vector<size_t>{0});
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (MessageType{"OrderCreated", "OrderCreated", "generic", "near"}));
  auto list = scan_generic("KafkaTemplate<String, List<Order>> t;");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].raw, "List<Order>");
  EXPECT_EQ(list[0].type, "List");
  EXPECT_TRUE(scan_generic("Message<String,\n Order>").empty());
  const std::string go = "js.Publish(subject, &events.OrderCreated{ID: id})\n&nats.Msg{}\n";
  t = message_type_at(go, std::vector<size_t>{0});
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (MessageType{"OrderCreated", "events.OrderCreated", "struct_literal", "near"}));
  EXPECT_FALSE(message_type_at("x := &sarama.ProducerMessage{}; y := http.Request{}", std::vector<size_t>{0}));
  const std::string far = std::string(5000, ' ') + "Message<Invoice> m;";
  t = message_type_at(far, std::vector<size_t>{0});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->window, "file");
}

// The file's generic types are read once and shared by every topic of the
// file; each site still gets the one nearest to it, the earlier on a tie.
TEST(QueueMessageTypeTest, FileWindowSharedByTopicsFindsTheNearest) {
  const std::string gap(2000, ' ');
  // Candidates start at 2000 (A), 4014 (B) and 6028 (C); each ends 14 bytes on.
  const std::string text = gap + "Message<A> a;\n" + gap + "Message<B> b;\n" + gap + "Message<C> c;\n" + gap;
  ASSERT_EQ(text.find("Message<B>"), 4014u);
  const struct {
    size_t site;
    const char* want;
  } cases[] = {{0, "A"},    {3007, "A"}, {3008, "B"}, {3020, "B"}, {5021, "B"},
               {5022, "C"}, {8000, "C"}, {90000, "C"}};
  FileTypes shared(text);
  for (const auto& c : cases) {
    auto alone = message_type_at(text, std::vector<size_t>{c.site});
    auto with_shared = message_type_at(text, std::vector<size_t>{c.site}, shared);
    ASSERT_TRUE(with_shared) << c.site;
    EXPECT_EQ(with_shared->type, c.want) << c.site;
    EXPECT_EQ(with_shared->window, "file") << c.site;
    EXPECT_EQ(alone, with_shared) << c.site;
  }
  FileTypes none("no types here");
  EXPECT_FALSE(message_type_at("no types here", std::vector<size_t>{0}, none));
}

TEST(QueueMessageTypeTest, AnnotatedListenerReadsOnlyItsOwnDeclaration) {
  const std::string spring =
      "class Listeners {\n"
      "  @KafkaListener(topics = \"refunds\")\n"
      "  public void onRefund(ConsumerRecord<String, RefundIssued> record) {\n"
      "    log.info(\"refund\");\n"
      "  }\n"
      "  @KafkaListener(topics = \"orders.shipped\")\n"
      "  @Transactional\n"
      "  public void onShipped(String payload) {\n"
      "    ProducerRecord<String, Audit> audit = null;\n"
      "  }\n"
      "}\n";
  const size_t refund = spring.find("@KafkaListener");
  const size_t shipped = spring.find("@KafkaListener", refund + 1);
  auto t = message_type_at(spring, std::vector<size_t>{refund});
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (MessageType{"RefundIssued", "RefundIssued", "generic", "near"}));
  // Neither the neighbour above nor the body below, nor the whole file.
  EXPECT_FALSE(message_type_at(spring, std::vector<size_t>{shipped}));
  // A site that is no annotated method keeps the window and the file fallback.
  const std::string field = std::string(5000, ' ') + "@Value(\"x\") String t = \"a\";\n" + std::string(700, ' ') +
                            "KafkaTemplate<String, Invoice> template;\n";
  t = message_type_at(field, std::vector<size_t>{5000});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->window, "file");
  // A call site is no annotation: the template declared above it names the type.
  const std::string producer =
      "private KafkaTemplate<String, OrderEvent> kafkaTemplate;\n"
      "public void send(OrderEvent e) {\n  kafkaTemplate.send(\"orders\", e);\n}\n";
  t = message_type_at(producer, std::vector<size_t>{producer.find("Template.send(")});
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (MessageType{"OrderEvent", "OrderEvent", "generic", "near"}));
}

}  // namespace queues_test
}  // namespace tarv_code_extractors::queues
