"""Queues, event buses and WebSockets: a producer and its consumer in two
repositories, and the messaging sites of real Go and Python packages."""
import json
import os
import subprocess
import sys

import pytest

import tarv_py

QUEUE_CONSUMER, QUEUE_PRODUCER, WS_HANDLER, WS_CLIENT, EVENT_HANDLER, EVENT_EMITTER = 13, 14, 17, 18, 19, 20

GOCODE = "/usr/share/gocode/src/github.com"
KAFKA_GO = GOCODE + "/segmentio/kafka-go"
AMQP = GOCODE + "/streadway/amqp"
GORILLA = GOCODE + "/gorilla/websocket"
CELERY = "/usr/lib/python3/dist-packages/celery"


def qnames(graph, kind):
    return {n["qname"] for n in json.loads(graph.nodes_json()) if n["kind"] == kind}


def links(graph):
    nodes = {n["id"]: n for n in json.loads(graph.nodes_json())}
    return {(nodes[e["from"]]["qname"], nodes[e["to"]]["qname"]) for e in json.loads(graph.edges_json())
            if e["from"] in nodes and e["to"] in nodes}


def write(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def test_producer_and_consumer_in_two_repositories(tmp_path, capfd):
    orders, shop = tmp_path / "orders", tmp_path / "shop"
    write(orders, "go.mod", "module example.com/orders\n\ngo 1.21\n")
    write(orders, "publish.go",
          'package main\n\nimport "github.com/segmentio/kafka-go"\n\n'
          "func publish() {\n"
          '\tw := &kafka.Writer{Addr: kafka.TCP("kafka:9092"), Topic: "orders"}\n'
          "\t_ = w\n}\n")
    write(orders, "web/bus.js",
          "const EventEmitter = require('events');\nconst bus = new EventEmitter();\n"
          "function place() { bus.emit('order.placed', {}); }\n"
          "function listen() { bus.on('order.placed', (o) => handle(o)); }\n")
    write(orders, "web/server.js",
          "import { WebSocketServer } from 'ws';\n"
          "export function serve() { return new WebSocketServer({ path: '/chat' }); }\n")
    write(shop, "src/main/java/shop/OrderListener.java",
          "package shop;\n\nimport org.springframework.kafka.annotation.KafkaListener;\n\n"
          "public class OrderListener {\n"
          '  static final String ORDERS_TOPIC = "orders";\n'
          "  @KafkaListener(topics = ORDERS_TOPIC)\n"
          "  public void onOrder(String msg) {}\n}\n")
    write(shop, "ui/socket.ts", "export function connect() { return new WebSocket('ws://chat-svc/chat'); }\n")

    g = tarv_py.generate_many([str(orders), str(shop)])
    err = capfd.readouterr().err
    assert "queue_producer:orders" in qnames(g, QUEUE_PRODUCER)
    assert qnames(g, QUEUE_CONSUMER) == {"queue_consumer:orders"}, err
    assert "event_emit:order.placed" in qnames(g, EVENT_EMITTER)
    assert "event_handle:order.placed" in qnames(g, EVENT_HANDLER)
    assert "ws:/chat" in qnames(g, WS_HANDLER)
    assert "ws_client:/chat" in qnames(g, WS_CLIENT)
    linked = links(g)
    assert ("queue_producer:orders", "queue_consumer:orders") in linked, err
    assert ("event_emit:order.placed", "event_handle:order.placed") in linked
    assert ("ws_client:/chat", "ws:/chat") in linked or ("ws:/chat", "ws_client:/chat") in linked


def test_events_of_two_projects_pair_through_their_dependency(tmp_path, capfd):
    write(tmp_path, "svc/api/package.json",
          '{"name": "api", "version": "1.0.0", "dependencies": {"@shop/events": "1.0.0"}}\n')
    write(tmp_path, "libs/events/package.json", '{"name": "@shop/events", "version": "1.0.0"}\n')
    write(tmp_path, "svc/web/package.json", '{"name": "web", "version": "1.0.0"}\n')
    write(tmp_path, "svc/api/index.js",
          "const EventEmitter = require('events');\nconst bus = new EventEmitter();\n"
          "function place() { bus.emit('order.placed', {}); }\n")
    write(tmp_path, "svc/web/index.js",
          "const EventEmitter = require('events');\nconst bus = new EventEmitter();\n"
          "function place() { bus.emit('order.placed', {}); }\n")
    write(tmp_path, "libs/events/handlers.js",
          "const EventEmitter = require('events');\nconst bus = new EventEmitter();\n"
          "function listen() { bus.on('order.placed', (o) => handle(o)); }\n")
    g = tarv_py.generate(str(tmp_path))
    err = capfd.readouterr().err
    flows = {(a, b) for a, b in links(g) if a.startswith("event_emit:")}
    # The web project does not depend on the events library: no process joins them.
    assert flows == {("event_emit:order.placed @svc/api", "event_handle:order.placed @libs/events")}, err
    assert "same-process=1 cross-owner-dropped=1" in err


@pytest.mark.parametrize("root,kind,expected", [
    (KAFKA_GO, QUEUE_PRODUCER, "queue_producer:Topic-1"),
    (AMQP + "/_examples", QUEUE_PRODUCER, None),
    # The package ships no example servers or clients: a clean build is all.
    (GORILLA, None, None),
    (CELERY, QUEUE_PRODUCER, None),
])
def test_real_packages(root, kind, expected, capfd):
    if not os.path.isdir(root):
        pytest.skip(root + " not installed")
    g = tarv_py.generate(root)
    capfd.readouterr()
    assert g.node_count() > 0
    if kind is None:
        return
    found = qnames(g, kind)
    assert found, f"no sites of kind {kind} in {root}"
    if expected:
        assert expected in found


def test_verb_gate_line_names_no_reason_when_no_site_was_kept(tmp_path):
    # The receiver passes the gate, but the event has no name: nothing is kept, so no reason word either.
    write(tmp_path, "web/bus.js", "const bus = new EventEmitter();\nfunction place(x) { bus.emit(x); }\n")
    env = dict(os.environ, TARV_EVENT_DEBUG="1")
    run = subprocess.run([sys.executable, "-c", "import sys, tarv_py; tarv_py.generate(sys.argv[1])", str(tmp_path)],
                         env=env, capture_output=True, text=True, check=True)
    gate = [line for line in run.stderr.splitlines() if line.startswith("[eventbus] verb-gate needle='.emit('")]
    assert gate == ["[eventbus] verb-gate needle='.emit(' kept=0 rejected decl=0 no_bus=0 type_site=0 via=-"], \
        run.stderr


PY_PIKA = ("py", "",
           "import pika\n\n\ndef {h}(ch, method, props, body):\n    print(body)\n\n\n"
           "def main(channel):\n    channel.basic_consume(queue='order.paid', on_message_callback={h})\n",
           "import pika\n\n\ndef pay(channel, order):\n"
           "    channel.basic_publish(exchange='', routing_key='order.paid', body=order)\n")
PY_KAFKA = ("py", "",
            "from kafka import KafkaConsumer\n\n\ndef {h}():\n    for m in KafkaConsumer('order.paid'):\n"
            "        print(m)\n",
            "from kafka import KafkaProducer\n\nproducer = KafkaProducer()\n\n\n"
            "def pay(order):\n    producer.send('order.paid', order)\n")
NODE_KAFKAJS = ("js", "",
                "const {{ Kafka }} = require('kafkajs');\nconst consumer = kafka.consumer({{ groupId: '{h}' }});\n"
                "async function {h}({{ message }}) {{ console.log(message); }}\n"
                "async function start() {{\n  await consumer.subscribe({{ topic: 'order.paid' }});\n"
                "  await consumer.run({{ eachMessage: {h} }});\n}}\nmodule.exports = {{ start }};\n",
                "const {{ Kafka }} = require('kafkajs');\nconst producer = kafka.producer();\n"
                "async function pay(o) {{ await producer.send({{ topic: 'order.paid', messages: [o] }}); }}\n"
                "module.exports = {{ pay }};\n")
GO_KAFKA = ("go", "module example.com/shop\n\ngo 1.21\n",
            'package {pkg}\n\nimport "github.com/segmentio/kafka-go"\n\nfunc {h}() {{\n'
            '\tr := kafka.NewReader(kafka.ReaderConfig{{Brokers: []string{{"k:9092"}}, Topic: "order.paid"}})\n'
            "\t_ = r\n}}\n",
            'package {pkg}\n\nimport "github.com/segmentio/kafka-go"\n\nfunc Pay() {{\n'
            '\tw := &kafka.Writer{{Addr: kafka.TCP("k:9092"), Topic: "order.paid"}}\n\t_ = w\n}}\n')


@pytest.mark.parametrize("shape", [PY_PIKA, PY_KAFKA, NODE_KAFKAJS, GO_KAFKA], ids=["pika", "kafka-python", "kafkajs", "go"])
def test_one_topic_in_two_files_keeps_both_files(tmp_path, shape, capfd):
    ext, gomod, consumer, producer = shape
    if gomod:
        write(tmp_path, "go.mod", gomod)
    consumers = {"audit/log": "onAudit", "mailer/receipts": "onReceipt"}
    producers = ["billing/pay", "shipping/pay"]
    for stem, h in consumers.items():
        write(tmp_path, f"{stem}.{ext}", consumer.format(h=h, pkg=stem.split("/")[0]))
    for stem in producers:
        write(tmp_path, f"{stem}.{ext}", producer.format(pkg=stem.split("/")[0]))
    g = tarv_py.generate(str(tmp_path))
    err = capfd.readouterr().err
    nodes = {n["id"]: n for n in json.loads(g.nodes_json())}
    by_qname = {n["qname"]: n for n in nodes.values()}
    edges = json.loads(g.edges_json())
    for side, stems in (("queue_consumer:order.paid", list(consumers)), ("queue_producer:order.paid", producers)):
        node = by_qname[side]
        files = {json.loads(text)["file"] for kind, text in g.node_cells(node["id"]) if kind == 3}
        assert files == {f"{s}.{ext}" for s in stems}, err
        assert node["path"] == f"{stems[0]}.{ext}"
        contained = {nodes[e["from"]]["qname"] for e in edges if e["to"] == node["id"] and e["category"] == 2}
        assert contained == {s.replace("/", "::") for s in stems}
    assert ("queue_producer:order.paid", "queue_consumer:order.paid") in links(g), err
    # Every file's handler is served, whichever file locates the node.
    served = g.serves("order.paid")["results"]
    assert {h["file"] for r in served for h in r["handlers"]} == {f"{s}.{ext}" for s in consumers}, served
    # A side names the module of the file it is located in.
    [row] = g.contracts()
    for side, stem in (("producer", producers[0]), ("consumer", "audit/log")):
        assert (row[side]["file"], row[side]["module"]) == (f"{stem}.{ext}", stem.replace("/", "::")), row
